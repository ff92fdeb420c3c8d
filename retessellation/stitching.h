#pragma once
// Seam stitching within the two stitch groups, then the fan split of polygons above 8 vertices.

#include <cstdint>
#include <vector>

#include "files/o3d.h"
#include "files/work_share.h"
#include "retessellation/retess.h"

namespace lapsmith {

/// The last step of retessellate. `lists` are the selected polygon lists, ascending.
/// Inserts into every edge of every replaced piece the vertices of its stitch group (entries below
/// lists that hold a flavor-4 wrapper, or below the others) that lie on that edge, then fan-splits
/// every piece of more than 8 vertices. Kept polygons are never changed. Works only on `out`'s
/// pieces, so it may be run on a copy of a Retess.
/// Throws "polygon list without a parent". With a share, the entries are stitched on its idle
/// workers too, with the same result.
void stitch_and_split(const O3D& model, const std::vector<std::int32_t>& lists, Retess& out,
                      WorkShare* share = nullptr);

/// The selected list above a PolyRef's parent, climbing through the first pointer to each node that
/// the walk met. Throws "polygon list without a parent" when the climb meets a node that nothing
/// refers to, or takes more than 1000 steps.
std::int32_t owning_list(const Retess& retess, const std::vector<std::int32_t>& lists, std::int32_t parent);

/// Splits a polygon of more than 8 vertices into a fan of polygons of 3 to 8 vertices around its
/// first vertex, keeping the winding: q0..q7, then q0 and q7..q13, and so on. A polygon of at most 8
/// vertices comes back as it is.
std::vector<NewPolygon> fan_split(const NewPolygon& polygon);

}  // namespace lapsmith
