#include "retessellation/retessellate.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "files/bytes.h"
#include "retessellation/cutting.h"
#include "retessellation/finishing.h"
#include "retessellation/stitching.h"
#include "retessellation/walk.h"

namespace lapsmith {

namespace {

std::vector<Vec3> positions_of(const std::vector<ModelVertex>& vertices) {
    std::vector<Vec3> positions;
    positions.reserve(vertices.size());
    for (const ModelVertex& v : vertices) positions.push_back({double(v.x), double(v.y), double(v.z)});
    return positions;
}

// One polygon to rebuild as planned: its vertices, read once for the plan and the cutting.
struct Planned {
    std::vector<ModelVertex> vertices;
    std::vector<Vec3> positions;
    CutPlan plan;
};

Planned plan_one(const O3D& model, const PolyRef& entry, const std::vector<double>& stations, const TRK& trk,
                 Inverse& inverse) {
    Planned p;
    p.vertices = read_polygon(model, entry.polygon);
    p.positions = positions_of(p.vertices);
    p.plan = plan_cut(p.positions, stations, trk, inverse);
    return p;
}

void cut_one(PolyRef& entry, Planned& p, const std::vector<double>& stations, const TRK& trk,
             Inverse& inverse, const KeptEdges& kept) {
    CutResult cut = cut_polygon(p.positions, entry.kind, stations, trk, inverse, p.plan);
    finish_polygon(entry, std::move(cut.pieces), cut.reversed, p.vertices, kept, inverse);
    p = Planned{};
}

// Every polygon to rebuild is planned before any is cut, so that the whole rebuild's cost is known
// first and a tolerance far too fine for the model fails at once instead of after minutes and
// gigabytes. The plans are kept for the cutting, which would otherwise read and look up the
// vertices again.
std::vector<Planned> plan_cuts(const O3D& model, const Retess& out, const std::vector<double>& stations,
                               const TRK& trk, Inverse& inverse, CutEstimate& total) {
    std::vector<Planned> plans(out.polys.size());
    for (std::size_t i = 0; i < out.polys.size(); ++i) {
        const PolyRef& entry = out.polys[i];
        if (entry.kind == PolyKind::Keep) continue;
        Planned& p = plans[i];
        p = plan_one(model, entry, stations, trk, inverse);
        const CutEstimate one = estimate_cut(p.plan, p.vertices.size(), entry.kind, trk);
        total.work += one.work;
        total.pieces += one.pieces;
    }
    return plans;
}

// Cuts and finishes every entry that is not kept. The plans live only here, so they are gone
// before the stitching, which is where a rebuild's memory peaks.
void cut_entries(const O3D& model, const TRK& trk, Inverse& inverse, double tolerance,
                 const std::vector<double>& stations, const KeptEdges& kept, Retess& out) {
    CutEstimate total;
    std::vector<Planned> plans = plan_cuts(model, out, stations, trk, inverse, total);
    check_cut_plan(total, tolerance);

    // The plans count a piece per station interval; the pieces made are counted too, since a cut
    // may split a piece that is not convex into more than two. Each plan is let go once its pieces
    // are made.
    total.pieces = 0;
    for (std::size_t i = 0; i < out.polys.size(); ++i) {
        PolyRef& entry = out.polys[i];
        if (entry.kind == PolyKind::Keep) continue;
        cut_one(entry, plans[i], stations, trk, inverse, kept);
        total.pieces += static_cast<double>(entry.pieces.size());
        check_cut_plan(total, tolerance);
    }
}

// Where one chunk of the polygons stopped: at its first failure, or before a polygon once the
// pieces made by all chunks together passed the bound. end when it did every polygon.
struct ChunkStop {
    std::size_t at = 0;
    std::exception_ptr failure;
};

// plan_cuts on the share's workers. Each polygon's plan and estimate are its own; the totals are
// summed in polygon order afterwards, so they are the loop's to the last bit.
std::vector<Planned> plan_cuts_shared(const O3D& model, const Retess& out,
                                      const std::vector<double>& stations, const TRK& trk, Inverse& inverse,
                                      CutEstimate& total, WorkShare* share) {
    const std::size_t n = out.polys.size();
    std::vector<Planned> plans(n);
    std::vector<CutEstimate> estimates(n);
    const std::size_t chunks = chunk_count(share, n, 64);
    share_tasks(share, chunks, [&](std::size_t k) {
        const std::size_t end = chunk_begin(k + 1, chunks, n);
        for (std::size_t i = chunk_begin(k, chunks, n); i < end; ++i) {
            const PolyRef& entry = out.polys[i];
            if (entry.kind == PolyKind::Keep) continue;
            plans[i] = plan_one(model, entry, stations, trk, inverse);
            estimates[i] = estimate_cut(plans[i].plan, plans[i].vertices.size(), entry.kind, trk);
        }
    });
    for (std::size_t i = 0; i < n; ++i) {
        if (out.polys[i].kind == PolyKind::Keep) continue;
        total.work += estimates[i].work;
        total.pieces += estimates[i].pieces;
    }
    return plans;
}

// cut_entries on the share's workers. Each polygon is cut and finished into its own entry; what
// the loop would have stopped at is then found by going through the polygons in order: the
// pieces are counted and checked against the bound as the loop does, and a polygon the chunks
// left undone is cut here, or its failure rethrown. A chunk stops once the pieces made by all
// chunks pass the bound, since the loop stops at or before the last polygon they came from; so
// the bound keeps the memory of the parallel cutting small too.
void cut_entries_shared(const O3D& model, const TRK& trk, Inverse& inverse, double tolerance,
                        const std::vector<double>& stations, const KeptEdges& kept, Retess& out,
                        WorkShare* share) {
    CutEstimate total;
    std::vector<Planned> plans = plan_cuts_shared(model, out, stations, trk, inverse, total, share);
    check_cut_plan(total, tolerance);

    const std::size_t n = out.polys.size();
    const std::size_t chunks = chunk_count(share, n, 64);
    std::vector<ChunkStop> stops(chunks);
    std::atomic<std::uint64_t> made{0};
    share_tasks(share, chunks, [&](std::size_t k) {
        ChunkStop& stop = stops[k];
        stop.at = chunk_begin(k + 1, chunks, n);
        for (std::size_t i = chunk_begin(k, chunks, n); i < stop.at; ++i) {
            PolyRef& entry = out.polys[i];
            if (entry.kind == PolyKind::Keep) continue;
            if (!within_cut_bound({total.work, static_cast<double>(made.load())})) {
                stop.at = i;
                return;
            }
            try {
                cut_one(entry, plans[i], stations, trk, inverse, kept);
            } catch (...) {
                stop = {i, std::current_exception()};
                return;
            }
            made.fetch_add(entry.pieces.size());
        }
    });

    total.pieces = 0;
    for (std::size_t k = 0; k < chunks; ++k) {
        const std::size_t end = chunk_begin(k + 1, chunks, n);
        for (std::size_t i = chunk_begin(k, chunks, n); i < end; ++i) {
            PolyRef& entry = out.polys[i];
            if (entry.kind == PolyKind::Keep) continue;
            if (i == stops[k].at && stops[k].failure) std::rethrow_exception(stops[k].failure);
            if (i >= stops[k].at) cut_one(entry, plans[i], stations, trk, inverse, kept);
            total.pieces += static_cast<double>(entry.pieces.size());
            check_cut_plan(total, tolerance);
        }
    }
}

}  // namespace

void retessellate(const O3D& model, const TRK& trk, Inverse& inverse, double tolerance, bool asphalt_only,
                  bool walls, Retess& out, WorkShare* share) {
    // Every walk holds the root at least.
    if (out.nodes.empty()) model.collect_nodes(out.nodes, out.refs);

    const std::vector<std::int32_t> lists = select_lists(model, out.nodes);
    walk_lists(model, lists, out);

    const KeptEdges kept = classify(out, model, inverse, asphalt_only, walls, share);

    const std::vector<double> stations = trk.height_stations(tolerance);

    if (share)
        cut_entries_shared(model, trk, inverse, tolerance, stations, kept, out, share);
    else
        cut_entries(model, trk, inverse, tolerance, stations, kept, out);

    stitch_and_split(model, lists, out, share);
}

}  // namespace lapsmith
