#pragma once
// The rebuild branch of the track job: re-tessellate, build, verify, re-measure, back up, write.

#include "batch/job.h"
#include "files/o3d.h"
#include "files/track.h"
#include "surface/inverse.h"
#include "surface/trk.h"

namespace lapsmith {

/// Sets result.after and result.status, or throws.
void rebuild_track(const Track& track, const TRK& trk, const O3D& model, Inverse& inverse,
                   const JobOptions& options, JobResult& result);

}  // namespace lapsmith
