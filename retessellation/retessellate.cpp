#include "retessellation/retessellate.h"

#include <cstddef>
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
        p.vertices = read_polygon(model, entry.polygon);
        p.positions = positions_of(p.vertices);
        p.plan = plan_cut(p.positions, stations, trk, inverse);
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
        Planned& p = plans[i];
        CutResult cut = cut_polygon(p.positions, entry.kind, stations, trk, inverse, p.plan);
        finish_polygon(entry, std::move(cut.pieces), cut.reversed, p.vertices, kept, inverse);
        p = Planned{};
        total.pieces += static_cast<double>(entry.pieces.size());
        check_cut_plan(total, tolerance);
    }
}

}  // namespace

void retessellate(const O3D& model, const TRK& trk, Inverse& inverse, double tolerance, bool asphalt_only,
                  bool walls, Retess& out) {
    model.collect_nodes(out.nodes, out.refs);

    const std::vector<std::int32_t> lists = select_lists(model, out.nodes);
    walk_lists(model, lists, out);

    const KeptEdges kept = classify(out, model, inverse, asphalt_only, walls);

    const std::vector<double> stations = trk.height_stations(tolerance);

    cut_entries(model, trk, inverse, tolerance, stations, kept, out);

    stitch_and_split(model, lists, out);
}

}  // namespace lapsmith
