#include "retessellation/stitching.h"

namespace lapsmith {

// Placeholder until the seam stitching lands: pieces stay as finished.
void stitch_and_split(const O3D&, const std::vector<std::int32_t>&, Retess&) {}

std::vector<NewPolygon> fan_split(const NewPolygon& polygon) { return {polygon}; }

}  // namespace lapsmith
