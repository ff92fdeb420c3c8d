#include <cstddef>
#include <vector>

#include "files/bytes.h"
#include "retessellation/cutting.h"
#include "retessellation/finishing.h"
#include "retessellation/retess.h"
#include "retessellation/stitching.h"
#include "retessellation/walk.h"

namespace lapsmith {

namespace {

// Ten million new polygons make a 3DO of about a gigabyte, hundreds of times the largest real
// track model, and hold several gigabytes while they are built; stop before the memory runs out.
constexpr std::size_t kMostPieces = 10000000;

}  // namespace

void retessellate(const O3D& model, const TRK& trk, Inverse& inverse, double tolerance, bool asphalt_only,
                  bool walls, Retess& out) {
    model.collect_nodes(out.nodes, out.refs);

    const std::vector<std::int32_t> lists = select_lists(model, out.nodes);
    walk_lists(model, lists, out);

    const KeptEdges kept = classify(out, model, inverse, asphalt_only, walls);

    const std::vector<double> stations = trk.height_stations(tolerance);

    std::size_t pieces = 0;
    for (PolyRef& entry : out.polys) {
        if (entry.kind == PolyKind::Keep) continue;
        const std::vector<ModelVertex> vertices = read_polygon(model, entry.polygon);
        std::vector<Vec3> positions;
        positions.reserve(vertices.size());
        for (const ModelVertex& v : vertices) positions.push_back({double(v.x), double(v.y), double(v.z)});
        CutResult cut = cut_polygon(positions, entry.kind, stations, trk, inverse);
        finish_polygon(entry, std::move(cut.pieces), cut.reversed, vertices, kept, inverse);
        pieces += entry.pieces.size();
        if (pieces > kMostPieces) {
            throw Error(format_message("too many new polygons for this tolerance (%lld)",
                                       static_cast<long long>(pieces)));
        }
    }

    stitch_and_split(model, lists, out);
}

}  // namespace lapsmith
