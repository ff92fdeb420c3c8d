#pragma once
// The report's drawings as inline SVG: the top-down map of the road polygons, the histogram of their
// figures, the colour legend and the small map of the run's index. Their texts take their sizes from
// the page's style, so that they can grow where the drawings are shown small.

#include <string>
#include <utility>
#include <vector>

#include "report/scale.h"
#include "surface/deviation.h"
#include "surface/inverse.h"
#include "surface/stretches.h"
#include "surface/trk.h"

namespace lapsmith::report {

/// From model ground positions to SVG user units: x to the right, y up turned down, a margin round it.
struct MapFrame {
    double min_x = 0, max_y = 0;
    double scale = 1;  // SVG units per track unit
    double margin = 0;
    int width = 0, height = 0;
};

/// Ranges [from, to] of s along the lap, in track units; a range whose `to` lies before its `from`
/// runs over the start.
using LapRanges = std::vector<std::pair<double, double>>;

/// The colour that marks settled road, apart from every colour of the figures.
inline constexpr const char* kSettledColour = "#1b7837";

/// The colour that marks where the road passes over itself, apart from the figures' and settled road's.
inline constexpr const char* kCrossingColour = "#7b3294";

/// A frame holding every outline of the given models, its longer side `size` units long.
MapFrame frame_for(const std::vector<const RoadFigures*>& models, int size = 4000);

/// One model's map: each polygon with three or more vertices drawn in the colour of its figure (one
/// path per colour class, one subpath per polygon), the start line with the direction of travel, marks
/// along the lap, the stretches numbered in rank order at their worst points, and where settling
/// moved the road, as dashed bands labelled "settled" beside the road, and where the road passes over
/// itself, as dashed circles labelled "crossing" (numbered when there are several).
std::string road_map_svg(const RoadFigures& figures, const TRK& trk, const RoadSummary& summary,
                         const ColourScale& scale, const MapFrame& frame, const std::string& label,
                         const LapRanges& settled = {}, const std::vector<CrossingPlace>& crossings = {});

/// Counts of the signed figures in bins from -reach to +reach (the outermost bins take what lies
/// beyond), coloured by the scale, with +-tol marked; the after figures, when given, drawn over the
/// before ones (which are then outlines).
std::string histogram_svg(const RoadFigures& before, const RoadFigures* after, const ColourScale& scale,
                          double reach);

/// The colour classes side by side, each edge between two labelled with its signed size ("\u22124",
/// ..., "\u22120.25", "+0.25", ... "+4"), so that the labels of -x and +x stand in mirrored places and
/// the cap's where the darkest band begins. Text sizes come from the page's style.
std::string legend_svg(const ColourScale& scale);

/// A small map for the index: the centre line coloured by the figures along it.
std::string thumbnail_svg(const RoadFigures& figures, const TRK& trk, const ColourScale& scale);

/// The polygons drawn by road_map_svg: those of three or more vertices.
std::size_t drawn_polygons(const RoadFigures& figures);

}  // namespace lapsmith::report
