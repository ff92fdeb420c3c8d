#pragma once
// How far the model's textured asphalt lies from the driving surface.

#include <vector>

#include "files/o3d.h"
#include "surface/inverse.h"
#include "surface/trk.h"

namespace lapsmith {

/// Inches.
struct DeviationStats {
    double median = 0;
    double p90 = 0;
    double max = 0;
};

/// Throws "no textured asphalt polygons found in the 3DO" and the 3DO and surface errors.
DeviationStats measure_road(const O3D& model, const TRK& trk, Inverse& inverse);

/// Linear interpolation between the two closest ranks; values must not be empty.
double percentile(std::vector<double> values, double p);

}  // namespace lapsmith
