#pragma once
// Finding the polygons below the polygon lists and deciding which are road, wall or kept.

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "files/o3d.h"
#include "files/work_share.h"
#include "retessellation/retess.h"
#include "surface/inverse.h"

namespace lapsmith {

/// Both ends of an edge as integer positions (x1, y1, z1, x2, y2, z2), the smaller point first, so
/// that an edge has one key whichever way it runs.
using EdgeKey = std::array<std::int32_t, 6>;
using KeptEdges = std::set<EdgeKey>;

EdgeKey edge_key(const ModelVertex& a, const ModelVertex& b);
EdgeKey edge_key(const NewVertex& a, const NewVertex& b);

/// The flavor-11 nodes in `nodes` whose first qualifying non-zero entry is a flavor-1, -2 or -4 node,
/// ascending. Throws "bad flavor at %lld" for an invalid target met on the way.
std::vector<std::int32_t> select_lists(const O3D& model, const NodeSet& nodes);

/// Walks the pointer slots of every list in order, recording one PolyRef per slot that leads to a
/// polygon. Throws "3DO nesting too deep", "bad flavor at %lld" and the 3DO read errors.
void walk_lists(const O3D& model, const std::vector<std::int32_t>& lists, Retess& out);

/// Depth first below one pointer slot; a list's child has depth 0, each flavor-8 node adds one, and
/// a node below depth 200 is refused before it is read.
void walk_node(const O3D& model, Retess& out, std::int32_t node, std::int32_t parent, std::int32_t index,
               std::int32_t depth);

/// Adds the entry of slot (parent, index), or points the existing one at node and polygon.
void record_poly_ref(Retess& out, std::int32_t parent, std::int32_t index, std::int32_t node,
                     std::int32_t polygon);

/// Sets the kind of every entry and returns the edges of the kept ones. Only polygons referenced
/// through exactly one slot (wrapper included) with 3 or more vertices are rebuilt. With a share,
/// chunks of the entries are classified on its idle workers, with the same kinds, edges and error.
KeptEdges classify(Retess& out, const O3D& model, Inverse& inverse, bool asphalt_only, bool walls,
                   WorkShare* share = nullptr);

/// The vertices of a polygon node as the model stores them.
std::vector<ModelVertex> read_polygon(const O3D& model, std::int32_t polygon);

/// The cosine of a polygon's slope, from the normal summed over its fan (1 level, 0 vertical, and 0
/// for fewer than 3 vertices or all of them on one line).
double polygon_cz(const std::vector<ModelVertex>& vertices);

/// Least cz of a polygon that can be road, and the cz below which a polygon stands like a wall; both
/// compared strictly.
inline constexpr double kRoadLevel = 0.5;
inline constexpr double kWallSteep = 0.3;

/// Height difference below which a vertex counts as lying on the TRK surface.
inline constexpr double kOnSurface = 250;

}  // namespace lapsmith
