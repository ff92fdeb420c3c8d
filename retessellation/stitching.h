#pragma once
// Seam stitching within the two stitch groups, then the fan split of polygons above 8 vertices.

#include <cstdint>
#include <vector>

#include "files/o3d.h"
#include "retessellation/retess.h"

namespace lapsmith {

/// The last step of retessellate. `lists` are the selected polygon lists, ascending.
/// Throws "polygon list without a parent".
void stitch_and_split(const O3D& model, const std::vector<std::int32_t>& lists, Retess& out);

/// Splits a polygon of more than 8 vertices into a fan of polygons of 3 to 8 vertices.
std::vector<NewPolygon> fan_split(const NewPolygon& polygon);

}  // namespace lapsmith
