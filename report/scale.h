#pragma once
// The report's colours: one diverging scale of signed figures for every map and thumbnail of a run,
// centred on 0, one neutral colour within the tolerance, bands that double outward, and a cap beyond
// which the strongest colour stands for everything further off.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "surface/deviation.h"

namespace lapsmith::report {

/// Classes 0 .. 2 * kSteps: 0 is the farthest below (beyond -cap), kSteps within +-tol, 2 * kSteps
/// the farthest above.
inline constexpr int kSteps = 5;
inline constexpr int kClasses = 2 * kSteps + 1;

/// The cap in tolerances: with the bands doubling, tol, 2 tol, 4 tol, 8 tol and 16 tol bound them.
inline constexpr double kCapInTolerances = 16;

struct ColourScale {
    double tol = 0.25;  // inches, > 0
    double cap = 4.0;   // inches: kCapInTolerances * tol, where the last band begins
};

/// The scale of a run judged by tol (inches, > 0). It depends on nothing else, so that each page can
/// be written as its track finishes and still match every other page of the run (and of any run with
/// the same tolerance).
ColourScale run_scale(double tol);

/// The sizes where the bands on either side begin, from tol out to the cap: {tol, 2 tol, 4 tol, 8 tol,
/// cap}. Band k (1 .. kSteps) on either side holds the sizes in (edge k-1, edge k], the last all beyond
/// the cap.
std::array<double, kSteps> band_edges(const ColourScale& scale);

/// The class of a signed figure in inches.
int colour_class(const ColourScale& scale, double figure);

/// "#rrggbb" of a class.
const char* class_colour(int colour_class);

/// The signed figures at the edges of a class: {lower, upper}; the outermost classes reach infinity.
std::pair<double, double> class_bounds(const ColourScale& scale, int colour_class);

/// The reach of a track's histogram, which spreads its own figures rather than the run's: the 95th
/// percentile of |figure| rounded up to a round number, and at least 4 * tol; tol in inches (> 0).
double histogram_reach(const RoadFigures& figures, double tol);

}  // namespace lapsmith::report
