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

ColourScale run_scale(double tol) {
    return {tol, kCapInTolerances * tol};
}

std::array<double, kSteps> band_edges(const ColourScale& scale) {
    // Doubling from tol, with the last edge the cap itself, exactly.
    std::array<double, kSteps> edges{};
    const double ratio = std::pow(scale.cap / scale.tol, 1.0 / (kSteps - 1));
    edges[0] = scale.tol;
    for (int n = 1; n + 1 < kSteps; ++n)
        edges[static_cast<std::size_t>(n)] = edges[static_cast<std::size_t>(n - 1)] * ratio;
    edges[kSteps - 1] = scale.cap;
    return edges;
}

int colour_class(const ColourScale& scale, double figure) {
    const double size = std::fabs(figure);
    if (!(size > scale.tol)) return kSteps;  // NaN too: it says nothing about either side
    const std::array<double, kSteps> edges = band_edges(scale);
    // The number of edges the size lies beyond: 1 just past tol, kSteps past the cap.
    const auto k = static_cast<int>(std::lower_bound(edges.begin(), edges.end(), size) - edges.begin());
    return figure > 0 ? kSteps + k : kSteps - k;
}

const char* class_colour(int colour_class) {
    return kColours[std::clamp(colour_class, 0, kClasses - 1)];
}

std::pair<double, double> class_bounds(const ColourScale& scale, int colour_class) {
    const int k = colour_class - kSteps;
    if (k == 0) return {-scale.tol, scale.tol};
    const std::array<double, kSteps> edges = band_edges(scale);
    const int n = std::abs(k);
    const double inner = edges[static_cast<std::size_t>(n - 1)];
    const double outer =
        n == kSteps ? std::numeric_limits<double>::infinity() : edges[static_cast<std::size_t>(n)];
    return k > 0 ? std::pair{inner, outer} : std::pair{-outer, -inner};
}

double histogram_reach(const RoadFigures& figures, double tol) {
    std::vector<double> sizes;
    sizes.reserve(figures.polygons.size());
    for (const PolygonFigure& p : figures.polygons) sizes.push_back(std::fabs(p.figure));
    const double p95 = sizes.empty() ? 0 : percentile(std::move(sizes), 95);
    return std::max(4 * tol, round_up(std::max(p95, tol)));
}

}  // namespace lapsmith::report
