#pragma once
// Where along the lap the road is off: the measured polygons grouped by TRK section, and the runs of
// off sections ("stretches") ranked by how much they exceed the tolerance.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "surface/deviation.h"
#include "surface/trk.h"

namespace lapsmith {

/// Which way a section or stretch lies from the surface: "high" (the model above it), "low", "mixed".
enum class Lean { high, low, mixed };

/// "high", "low" or "mixed".
const char* lean_name(Lean lean);

/// The polygons whose worst point lies in one TRK section. Figures in inches.
struct SectionFigures {
    std::int32_t polygons = 0;
    double within_tol = 0;  // share with |figure| <= tol; 0 without polygons
    double p90 = 0;         // of |figure|
    double max = 0;         // of |figure|
    double mean = 0;        // of the signed figures
    Lean lean = Lean::mixed;
    bool off = false;  // p90 > tol
};

/// A maximal run of off sections of one lean. Distances along (`_s`) are in track units from the
/// start line, lateral positions (`_w`) on the scale of the surface lines; figures are in inches.
struct Stretch {
    std::size_t first_section = 0, last_section = 0;  // last < first: it runs over the start line
    double from_s = 0, to_s = 0;                      // to_s < from_s: it runs over the start line
    double min_w = 0, max_w = 0;                      // of the worst points of its polygons beyond tol
    Lean lean = Lean::mixed;
    double worst = 0;  // the signed figure of largest size
    double worst_s = 0, worst_w = 0, worst_x = 0, worst_y = 0;
    double p90 = 0;
    double within_tol = 0;
    std::int32_t polygons = 0;
    double excess = 0;  // sum over its polygons of max(0, |figure| - tol)
};

/// What a report keeps of one measured model once its polygons are dropped.
struct RoadSummary {
    double tol = 0;                  // inches, the tolerance the rest was judged by
    double within_tol = 0;           // share of all polygons with |figure| <= tol
    std::vector<Stretch> stretches;  // largest excess first, at most kMostStretches
};

inline constexpr std::size_t kMostStretches = 10;
/// Runs of one lean closer than this along the lap are one stretch: 50 ft in track units.
inline constexpr double kStretchJoin = 50.0 * 12 * kUnitsPerInch;

/// The section of each polygon with a located worst point; SIZE_MAX for the others.
std::vector<std::size_t> polygon_sections(const RoadFigures& figures, const TRK& trk);

/// One entry per TRK section, tol in inches.
std::vector<SectionFigures> section_figures(const RoadFigures& figures, const TRK& trk, double tol);

/// The share within tol and the worst stretches, tol in inches (> 0).
RoadSummary summarize_road(const RoadFigures& figures, const TRK& trk, double tol);

/// Track units to feet and to metres.
double units_to_feet(double units);
double units_to_metres(double units);

/// A distance in track units as whole feet with thousands separators: "1,250".
std::string feet_text(double units);

/// "1,250-1,610 ft from the start, 2.40 in low"
std::string stretch_text(const Stretch& stretch);

}  // namespace lapsmith
