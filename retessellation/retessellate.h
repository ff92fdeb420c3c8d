#pragma once
// Rebuilding the road and wall polygons of a 3DO against the TRK surface.

#include "files/o3d.h"
#include "retessellation/retess.h"
#include "surface/inverse.h"
#include "surface/trk.h"

namespace lapsmith {

/// Fills a freshly constructed `out`. tolerance is in track units. Throws Error; `out` is then to be
/// discarded.
void retessellate(const O3D& model, const TRK& trk, Inverse& inverse, double tolerance, bool asphalt_only,
                  bool walls, Retess& out);

}  // namespace lapsmith
