#include "surface/deviation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "surface/geometry.h"

namespace lapsmith {

namespace {

// Where a polygon's figure came from; filled only when a record is kept.
struct Found {
    bool located = false, counted = false;
    Vec3 at{0, 0, 0};
    TrackPoint surface;
};

void note(Found& found, const Vec3& p, const TrackPoint& r, bool counted) {
    found.located = true;
    found.counted = found.counted || counted;
    found.at = p;
    found.surface = r;
}

// Largest vertical distance (track units, signed) between the polygon and the surface under it,
// sampled on a 5-by-5 triangular lattice of each fan triangle. `v` is reused between polygons.
double polygon_deviation(const O3D& model, std::int32_t node, const RoadBand& band, Inverse& inverse,
                         std::vector<Vec3>& v, Found* found) {
    const std::vector<std::int32_t> offsets = model.polygon_vertices(node);
    v.clear();
    for (const std::int32_t off : offsets) {
        const ModelVertex mv = model.read_vertex(off);
        v.push_back({static_cast<double>(mv.x), static_cast<double>(mv.y), static_cast<double>(mv.z)});
    }

    double best = 0;
    std::array<Vec3, 15> lattice;
    for (std::size_t m = 2; m < v.size(); ++m) {
        const Vec3& o = v[0];
        const Vec3& a = v[m - 1];
        const Vec3& b = v[m];
        std::size_t n = 0;
        for (int g = 0; g <= 4; ++g) {
            for (int k = 0; k <= 4 - g; ++k) {
                lattice[n++] = {((a.x - o.x) * g) * 0.25 + o.x + ((b.x - o.x) * k) * 0.25,
                                ((a.y - o.y) * g) * 0.25 + o.y + ((b.y - o.y) * k) * 0.25,
                                ((a.z - o.z) * g) * 0.25 + o.z + ((b.z - o.z) * k) * 0.25};
            }
        }
        // The cache slots of a triangle's points lie anywhere in a large table: load them together.
        for (const Vec3& p : lattice) inverse.prefetch(p.x, p.y);
        for (const Vec3& p : lattice) {
            const TrackPoint r = inverse.lookup_at(p.x, p.y, p.z);
            if (!band.contains(r.w)) {
                if (found && !found->located) note(*found, p, r, false);
                continue;
            }
            const double dev = p.z - r.z;
            // The first counted point stands for the polygon until a larger one comes, so a polygon
            // lying exactly on the surface still has a place.
            if (found && !found->counted) note(*found, p, r, true);
            if (std::fabs(dev) > std::fabs(best)) {
                best = dev;
                if (found) note(*found, p, r, true);
            }
        }
    }
    return best;
}

// The polygon's record, its outline appended to its chunk's: first_vertex counts from the chunk's
// start until the chunks are joined.
void keep(PolygonFigure& p, std::vector<OutlinePoint>& outline, std::int32_t node, double figure,
          const Found& found, const std::vector<Vec3>& vertices) {
    p.node = node;
    p.figure = figure;
    p.located = found.located;
    p.counted = found.counted;
    p.x = found.at.x;
    p.y = found.at.y;
    p.z = found.at.z;
    p.s = found.surface.s;
    p.w = found.surface.w;
    p.surface_z = found.surface.z;
    p.first_vertex = static_cast<std::uint32_t>(outline.size());
    p.vertex_count = static_cast<std::uint32_t>(vertices.size());
    // Vertex coordinates are whole track units read from the file, so the casts are exact.
    for (const Vec3& v : vertices)
        outline.push_back({static_cast<std::int32_t>(v.x), static_cast<std::int32_t>(v.y)});
}

// The measurement's view of a run of the node set: its textured asphalt polygons, up to the first node
// whose kind cannot be read, and a bound on the distinct points their lattices look up: 15 for each
// fan triangle, less the 5 of each diagonal that two of them share. A node whose kind or vertices
// cannot be read ends the bound (the measurement reports it in its turn).
struct NodeScan {
    std::vector<std::int32_t> polygons;
    std::exception_ptr unreadable;
    std::size_t lattice = 0;
    bool lattice_ended = false;
};

void scan_nodes(const O3D& model, const NodeSet& nodes, std::size_t begin, std::size_t end, NodeScan& scan) {
    for (std::size_t i = begin; i < end; ++i) {
        const std::int32_t node = nodes.sorted[i];
        bool textured = false;
        try {
            textured = textured_asphalt(model, node);
        } catch (...) {
            scan.unreadable = std::current_exception();
            scan.lattice_ended = true;
            return;
        }
        if (!textured) continue;
        scan.polygons.push_back(node);
        if (scan.lattice_ended) continue;
        try {
            const std::size_t vertices = model.polygon_vertices(node).size();
            if (vertices > 2) scan.lattice += 15 * (vertices - 2) - 5 * (vertices - 3);
        } catch (const Error&) {
            scan.lattice_ended = true;
        }
    }
}

// The scans of contiguous chunks joined in node order: those of one loop over the nodes.
NodeScan scan_all(const O3D& model, const NodeSet& nodes, WorkShare* share) {
    const std::size_t chunks = chunk_count(share, nodes.size(), 4096);
    std::vector<NodeScan> scans(chunks);
    share_tasks(share, chunks, [&](std::size_t k) {
        scan_nodes(model, nodes, chunk_begin(k, chunks, nodes.size()),
                   chunk_begin(k + 1, chunks, nodes.size()), scans[k]);
    });
    NodeScan all;
    if (chunks > 0) all = std::move(scans.front());
    for (std::size_t k = 1; k < chunks && !all.unreadable; ++k) {
        NodeScan& scan = scans[k];
        all.polygons.insert(all.polygons.end(), scan.polygons.begin(), scan.polygons.end());
        all.unreadable = scan.unreadable;
        if (!all.lattice_ended) {
            all.lattice += scan.lattice;
            all.lattice_ended = scan.lattice_ended;
        }
    }
    return all;
}

// Room in the cache for the points the measurement looks up. An Inverse that has looked up before
// (the rebuilt model's re-measurement) holds most of them already: the rebuilt road's lattice lies
// largely on the original's, three quarters of it on the long course. It is given room for a
// quarter of the bound, past which the answers are still right, only not kept: growing the table
// would move every key into fresh memory, which takes longer than the searches it could save.
void make_room(Inverse& inverse, std::size_t bound) {
    inverse.reserve_cache(inverse.cache.size() == 0 ? bound : bound / 4);
}

void measure_one(const O3D& model, std::int32_t node, const RoadBand& band, Inverse& inverse,
                 std::vector<Vec3>& vertices, double& figure, PolygonFigure* record,
                 std::vector<OutlinePoint>& outline) {
    Found found;
    const double best = polygon_deviation(model, node, band, inverse, vertices, record ? &found : nullptr);
    figure = std::fabs(best / kUnitsPerInch);
    if (record) keep(*record, outline, node, best / kUnitsPerInch, found, vertices);
}

// Linear interpolation between the two closest ranks of sorted values.
double percentile_of_sorted(const std::vector<double>& sorted, double p) {
    const std::size_t n = sorted.size();
    const double pos = (p / 100) * static_cast<double>(n - 1);
    const auto i = static_cast<std::size_t>(std::floor(pos));
    const double lo = sorted[i];
    const double hi = sorted[std::min(i + 1, n - 1)];
    return (hi - lo) * (pos - static_cast<double>(i)) + lo;
}

// Both percentiles from one sorted copy: the one each would have sorted for itself.
DeviationStats stats_of(const std::vector<double>& figures) {
    if (figures.empty()) throw Error("no textured asphalt polygons found in the 3DO");
    std::vector<double> sorted = figures;
    std::sort(sorted.begin(), sorted.end());
    DeviationStats stats;
    stats.median = percentile_of_sorted(sorted, 50);
    stats.p90 = percentile_of_sorted(sorted, 90);
    stats.max = *std::max_element(figures.begin(), figures.end());
    return stats;
}

// The chunks' outlines in chunk order, each record's first vertex moved to its place in the whole.
void join_outlines(std::vector<std::vector<OutlinePoint>>& outlines, RoadFigures& record,
                   std::size_t polygons, WorkShare* share) {
    const std::size_t chunks = outlines.size();
    std::vector<std::size_t> base(chunks + 1, 0);
    for (std::size_t k = 0; k < chunks; ++k) base[k + 1] = base[k] + outlines[k].size();
    record.outline.assign(base[chunks], OutlinePoint{});
    share_tasks(share, chunks, [&](std::size_t k) {
        std::copy(outlines[k].begin(), outlines[k].end(),
                  record.outline.begin() + static_cast<std::ptrdiff_t>(base[k]));
        outlines[k] = {};
        const std::size_t end = chunk_begin(k + 1, chunks, polygons);
        for (std::size_t i = chunk_begin(k, chunks, polygons); i < end; ++i)
            record.polygons[i].first_vertex += static_cast<std::uint32_t>(base[k]);
    });
}

// The polygons in node order (the set holds each reachable node once, so a polygon shared by several
// lists counts once), split into contiguous chunks measured on their own; each polygon's figure and
// record go to its own place and the outlines are joined in chunk order, so all are those of one
// loop over them; without a share there is one chunk, which is that loop. A chunk stops at its first
// failing polygon, and share_tasks hands on the lowest chunk's failure: the loop's first.
// `walked` is the model's node set when the caller has it already.
DeviationStats measure(const O3D& model, const NodeSet* walked, const TRK& trk, Inverse& inverse,
                       RoadFigures* record, WorkShare* share) {
    NodeScan scan;
    if (walked) {
        scan = scan_all(model, *walked, share);
    } else {
        NodeSet nodes;
        model.collect_nodes(nodes);
        scan = scan_all(model, nodes, share);
    }
    // Sized before the lookups start: the workers share the cache, which cannot grow under them.
    make_room(inverse, scan.lattice);
    const RoadBand band = road_band(trk);
    // A node the loop could not have read fails only if no polygon before it does.
    const std::vector<std::int32_t>& polygons = scan.polygons;

    const std::size_t n = polygons.size();
    const std::size_t chunks = chunk_count(share, n, 256);
    std::vector<double> figures(n);
    if (record) record->polygons.assign(n, PolygonFigure{});
    std::vector<std::vector<OutlinePoint>> outlines(chunks);
    share_tasks(share, chunks, [&](std::size_t k) {
        std::vector<Vec3> vertices;
        const std::size_t end = chunk_begin(k + 1, chunks, n);
        for (std::size_t i = chunk_begin(k, chunks, n); i < end; ++i)
            measure_one(model, polygons[i], band, inverse, vertices, figures[i],
                        record ? &record->polygons[i] : nullptr, outlines[k]);
    });
    if (scan.unreadable) std::rethrow_exception(scan.unreadable);
    if (record) join_outlines(outlines, *record, n, share);
    return stats_of(figures);
}

// An Inverse that has looked nothing up yet: its searches are then all this measurement's.
bool fresh(const Inverse& inverse) {
    return inverse.searches == 0 && inverse.cache.size() == 0;
}

DeviationStats measure_with(const O3D& model, const NodeSet* walked, const TRK& trk, Inverse& inverse,
                            RoadFigures* record, WorkShare* share) {
    if (share == nullptr) return measure(model, walked, trk, inverse, record, nullptr);
    const bool from_scratch = fresh(inverse);
    std::exception_ptr failure;
    DeviationStats stats;
    try {
        stats = measure(model, walked, trk, inverse, record, share);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whether the lookups were judged too far from the track depends on the order of the searches
    // once enough points were compared; the measurement is then done again on its own thread, from
    // the same empty Inverse, which gives exactly the outcome of the loop.
    if (from_scratch && inverse.order_may_matter()) {
        inverse.forget();
        if (record) {
            record->polygons.clear();
            record->outline.clear();
        }
        return measure(model, walked, trk, inverse, record, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
    return stats;
}

}  // namespace

// 64-bit so that lines near the int32 limits do not overflow when widened.
RoadBand road_band(const TRK& trk) {
    return {static_cast<double>(std::int64_t{trk.lines.front()} - kBandMargin),
            static_cast<double>(std::int64_t{trk.lines.back()} + kBandMargin)};
}

bool textured_asphalt(const O3D& model, std::int32_t node) {
    return model.word_at(node, 0) != 0 && model.flavor_at(node) == 2 && (model.word_at(node, 1) & 1u) != 0;
}

DeviationStats measure_road(const O3D& model, const TRK& trk, Inverse& inverse, WorkShare* share) {
    return measure_with(model, nullptr, trk, inverse, nullptr, share);
}

DeviationStats measure_road(const O3D& model, const TRK& trk, Inverse& inverse, RoadFigures& figures,
                            WorkShare* share) {
    figures.polygons.clear();
    figures.outline.clear();
    return measure_with(model, nullptr, trk, inverse, &figures, share);
}

DeviationStats measure_road(const O3D& model, const NodeSet& nodes, const TRK& trk, Inverse& inverse,
                            RoadFigures& figures, WorkShare* share) {
    figures.polygons.clear();
    figures.outline.clear();
    return measure_with(model, &nodes, trk, inverse, &figures, share);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return percentile_of_sorted(values, p);
}

}  // namespace lapsmith
