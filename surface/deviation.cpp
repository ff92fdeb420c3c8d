#include "surface/deviation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "surface/geometry.h"

namespace lapsmith {

namespace {

constexpr std::int64_t kBandMargin = 1000;  // track units beyond the outermost lines that still count

struct Band {
    double lo, hi;
};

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
double polygon_deviation(const O3D& model, std::int32_t node, const Band& band, Inverse& inverse,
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
            const TrackPoint r = inverse.lookup(p.x, p.y);
            if (!(band.lo <= r.w && r.w <= band.hi)) {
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

void keep(RoadFigures& record, std::int32_t node, double figure, const Found& found,
          const std::vector<Vec3>& vertices) {
    PolygonFigure p;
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
    p.first_vertex = static_cast<std::uint32_t>(record.outline.size());
    p.vertex_count = static_cast<std::uint32_t>(vertices.size());
    // Vertex coordinates are whole track units read from the file, so the casts are exact.
    for (const Vec3& v : vertices)
        record.outline.push_back({static_cast<std::int32_t>(v.x), static_cast<std::int32_t>(v.y)});
    record.polygons.push_back(p);
}

// How many distinct points the measurement may look up: 15 for each fan triangle of a textured
// asphalt polygon, less the 5 of each diagonal that two of them share. A node that cannot be read
// ends the count; the measurement reports it in its turn.
std::size_t lattice_points(const O3D& model, const NodeSet& nodes) {
    std::size_t n = 0;
    try {
        for (const std::int32_t node : nodes) {
            if (model.word_at(node, 0) == 0) continue;
            if (model.flavor_at(node) != 2 || (model.word_at(node, 1) & 1u) == 0) continue;
            const std::size_t vertices = model.polygon_vertices(node).size();
            if (vertices > 2) n += 15 * (vertices - 2) - 5 * (vertices - 3);
        }
    } catch (const Error&) {
    }
    return n;
}

DeviationStats measure(const O3D& model, const TRK& trk, Inverse& inverse, RoadFigures* record) {
    NodeSet nodes;
    RefMap refs;
    model.collect_nodes(nodes, refs);
    inverse.reserve_cache(lattice_points(model, nodes));

    // 64-bit so that lines near the int32 limits do not overflow when widened.
    const Band band{static_cast<double>(std::int64_t{trk.lines.front()} - kBandMargin),
                    static_cast<double>(std::int64_t{trk.lines.back()} + kBandMargin)};

    // The set holds each reachable node once, so a polygon shared by several lists counts once.
    std::vector<double> figures;
    std::vector<Vec3> vertices;
    for (const std::int32_t node : nodes) {
        if (model.word_at(node, 0) == 0) continue;
        if (model.flavor_at(node) != 2 || (model.word_at(node, 1) & 1u) == 0) continue;
        Found found;
        const double best =
            polygon_deviation(model, node, band, inverse, vertices, record ? &found : nullptr);
        figures.push_back(std::fabs(best / kUnitsPerInch));
        if (record) keep(*record, node, best / kUnitsPerInch, found, vertices);
    }
    if (figures.empty()) throw Error("no textured asphalt polygons found in the 3DO");

    DeviationStats stats;
    stats.median = percentile(figures, 50);
    stats.p90 = percentile(figures, 90);
    stats.max = *std::max_element(figures.begin(), figures.end());
    return stats;
}

}  // namespace

DeviationStats measure_road(const O3D& model, const TRK& trk, Inverse& inverse) {
    return measure(model, trk, inverse, nullptr);
}

DeviationStats measure_road(const O3D& model, const TRK& trk, Inverse& inverse, RoadFigures& figures) {
    figures.polygons.clear();
    figures.outline.clear();
    return measure(model, trk, inverse, &figures);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double pos = (p / 100) * static_cast<double>(n - 1);
    const auto i = static_cast<std::size_t>(std::floor(pos));
    const double lo = values[i];
    const double hi = values[std::min(i + 1, n - 1)];
    return (hi - lo) * (pos - static_cast<double>(i)) + lo;
}

}  // namespace lapsmith
