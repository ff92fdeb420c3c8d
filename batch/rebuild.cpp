#include "batch/rebuild.h"

namespace lapsmith {

// Placeholder until the 3DO writer lands: refuse rather than pretend a track was rebuilt.
void rebuild_track(const Track&, const TRK&, const O3D&, Inverse&, const JobOptions&, JobResult&) {
    throw Error("rebuilding is not available in this build");
}

}  // namespace lapsmith
