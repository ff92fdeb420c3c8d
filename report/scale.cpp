/*
 * Maps signed figures to eleven colour classes. scale_for picks the cap from a model's figures;
 * colour_class and class_bounds then split the range from tol to cap into kSteps equal steps on
 * each side of the neutral class. Those two must keep the same step formula, or the legend would
 * describe other colours than the map shows.
 */
#include "report/scale.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lapsmith::report {

namespace {

// Below the surface in blues, above it in reds, darkest the farthest off (ColorBrewer's RdBu).
constexpr const char* kColours[kClasses] = {"#053061", "#2166ac", "#4393c3", "#92c5de", "#d1e5f0", "#d9d9d9",
                                            "#fddbc7", "#f4a582", "#d6604d", "#b2182b", "#67001f"};

// Needs a value above 0 because of the logarithm. For 0.3 the decade is 0.1, and the first step
// that reaches it is 0.5.
double round_up(double value) {
    constexpr double kSteps125[] = {1, 2, 2.5, 5, 10};
    const double decade = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : kSteps125) {
        if (step * decade >= value) return step * decade;
    }
    return 10 * decade;
}

}  // namespace

ColourScale scale_for(const RoadFigures& figures, double tol) {
    ColourScale scale;
    scale.tol = tol;
    std::vector<double> sizes;
    sizes.reserve(figures.polygons.size());
    for (const PolygonFigure& p : figures.polygons) sizes.push_back(std::fabs(p.figure));
    const double p95 = sizes.empty() ? 0 : percentile(std::move(sizes), 95);
    // With tol 0.25, a 95th percentile of 0.3 rounds up to 0.5, but the floor of 4 * tol makes the
    // cap 1. The floor also keeps cap above tol, so the step is never 0.
    scale.cap = std::max(4 * tol, round_up(std::max(p95, tol)));
    return scale;
}

int colour_class(const ColourScale& scale, double figure) {
    const double size = std::fabs(figure);
    if (!(size > scale.tol)) return kSteps;  // NaN too: it says nothing about either side
    const double step = (scale.cap - scale.tol) / kSteps;
    // With tol 0.25 and cap 1 the step is 0.15: a figure of 0.5 gives k = 2, so class 7, and -0.5
    // gives class 3. Figures past the cap are held at the outermost class.
    const int k = std::clamp(static_cast<int>(std::ceil((size - scale.tol) / step)), 1, kSteps);
    return figure > 0 ? kSteps + k : kSteps - k;
}

const char* class_colour(int colour_class) {
    return kColours[std::clamp(colour_class, 0, kClasses - 1)];
}

std::pair<double, double> class_bounds(const ColourScale& scale, int colour_class) {
    const double inf = std::numeric_limits<double>::infinity();
    const double step = (scale.cap - scale.tol) / kSteps;
    const int k = colour_class - kSteps;
    if (k == 0) return {-scale.tol, scale.tol};
    const int n = std::abs(k);
    // Class 7 has n = 2, so with tol 0.25 and cap 1 it runs from 0.40 to 0.55. Class 3 mirrors it.
    const double inner = scale.tol + step * (n - 1);
    const double outer = n == kSteps ? inf : scale.tol + step * n;
    return k > 0 ? std::pair{inner, outer} : std::pair{-outer, -inner};
}

}  // namespace lapsmith::report
