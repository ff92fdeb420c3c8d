#pragma once
// The 3DO of a synthesized track: the road grid over its course, the walls, kerbs and start line
// beside and on it, and the node graph that holds them.

#include <vector>

#include "files/bytes.h"
#include "tools/support/course_geometry.h"
#include "tools/support/synth.h"
#include "tools/support/synth_math.h"

namespace lapsmith::support {

/// Builds the model's bytes for course and fills counts and road (every textured road polygon, its
/// pass left -1); the table records, the dead bytes and the triangle cuts draw on rng.
Bytes make_model(const SynthOptions& o, const Course& course, Rng& rng, SynthCounts& counts,
                 std::vector<RoadPolygon>& road);

}  // namespace lapsmith::support
