#pragma once
// The report's colours: a diverging scale of signed figures centred on 0, one neutral colour within
// the tolerance, and a cap beyond which the strongest colour stands for everything further off.

#include <cstddef>
#include <string>
#include <vector>

#include "surface/deviation.h"

namespace lapsmith::report {

/// Classes 0 .. 2 * kSteps: 0 is the farthest below (at or beyond -cap), kSteps within +-tol, 2 *
/// kSteps the farthest above.
inline constexpr int kSteps = 5;
inline constexpr int kClasses = 2 * kSteps + 1;

struct ColourScale {
    double tol = 0.25;  // inches
    double cap = 1.0;   // inches, > tol
};

/// A cap that suits the figures: the 95th percentile of |figure| rounded up to a round number, and at
/// least 4 * tol; tol in inches (> 0).
ColourScale scale_for(const RoadFigures& figures, double tol);

/// The class of a signed figure in inches.
int colour_class(const ColourScale& scale, double figure);

/// "#rrggbb" of a class.
const char* class_colour(int colour_class);

/// The signed figures at the edges of a class: {lower, upper}; the outermost classes reach infinity.
std::pair<double, double> class_bounds(const ColourScale& scale, int colour_class);

}  // namespace lapsmith::report
