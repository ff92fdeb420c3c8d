#pragma once
// Turning the cut pieces of one polygon into replacement polygons: merged, filtered, put on the
// surface, textured, rounded and wound like the original.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "files/o3d.h"
#include "retessellation/cutting.h"
#include "retessellation/retess.h"
#include "retessellation/walk.h"
#include "surface/inverse.h"

namespace lapsmith {

/// Vertices closer than this (3-D) are merged; a created road vertex closer than this to a kept edge's
/// line takes the edge's height.
inline constexpr double kNearVertex = 2;
/// Smallest |shoelace_sum| of a road piece that survives.
inline constexpr double kMinRoadShoelace = 4000;

/// The pair a < b of the points farthest apart in the ground plane, the first pair met on equal
/// distances: a wall's bottom edge, of which the rest of the wall keeps its height. At least two points.
std::pair<std::size_t, std::size_t> farthest_apart(const std::vector<Vec3>& points);

/// Where (x, y) lies along a -> b in the ground plane, as a fraction clamped to [0, 1]; 0 when a and b
/// share their ground position.
double along_base(const Vec3& a, const Vec3& b, double x, double y);

/// Rounds to nearest, ties to even, saturating at the int32 range (NaN gives 0).
std::int32_t round_to_int32(double value);

/// Finishes the pieces of entry (kind Road or Wall) cut from the polygon whose model vertices are
/// given, and stores them in entry.pieces with entry.replaced set when at least one survives.
/// Throws "wall polygon with fewer than two vertices on the surface".
void finish_polygon(PolyRef& entry, std::vector<Piece> pieces, bool reversed,
                    const std::vector<ModelVertex>& vertices, const KeptEdges& kept, Inverse& inverse);

}  // namespace lapsmith
