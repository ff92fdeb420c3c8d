#pragma once
// Rebuilding the road and wall polygons of a 3DO against the TRK surface.

#include "files/o3d.h"
#include "files/work_share.h"
#include "retessellation/retess.h"
#include "surface/inverse.h"
#include "surface/trk.h"

namespace lapsmith {

/// Fills a freshly constructed `out`, or one that holds the model's walk already in out.nodes and
/// out.refs (its collect_nodes), which is then not walked again. tolerance is in track units. Throws Error;
/// `out` is then to be discarded. With a share, the polygons are classified, planned, cut, finished and
/// stitched on its idle workers too; the result and the error are exactly those of the one-thread rebuild
/// (see Inverse::order_may_matter for the one exception).
void retessellate(const O3D& model, const TRK& trk, Inverse& inverse, double tolerance, bool asphalt_only,
                  bool walls, Retess& out, WorkShare* share = nullptr);

}  // namespace lapsmith
