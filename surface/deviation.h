#pragma once
// How far the model's textured asphalt lies from the driving surface.

#include <cstdint>
#include <vector>

#include "files/o3d.h"
#include "files/work_share.h"
#include "surface/inverse.h"
#include "surface/trk.h"

namespace lapsmith {

/// Inches.
struct DeviationStats {
    double median = 0;
    double p90 = 0;
    double max = 0;
};

/// One measured polygon: its signed figure and the lattice point that gave it.
struct PolygonFigure {
    std::int32_t node = 0;       // node offset in the 3DO
    double figure = 0;           // inches, signed: + the model lies above the surface (cars sink into the
                                 // drawn road), - below it (cars float); |figure| is the polygon's figure
    bool located = false;        // a lattice point was looked up; false only for polygons of under 3 vertices
    bool counted = false;        // a lattice point fell within the band; figure is 0 when none did
    double x = 0, y = 0, z = 0;  // the lattice point (the first one when none counted)
    double s = 0, w = 0, surface_z = 0;  // track coordinates and surface height under it
    std::uint32_t first_vertex = 0;      // this polygon's outline: outline[first_vertex ...]
    std::uint32_t vertex_count = 0;
};

/// Ground position of one outline vertex, track units.
struct OutlinePoint {
    std::int32_t x = 0, y = 0;
};

/// Everything the measurement found, one entry per textured asphalt polygon in ascending node order.
struct RoadFigures {
    std::vector<PolygonFigure> polygons;
    std::vector<OutlinePoint> outline;
};

/// Track units beyond the outermost surface lines within which a point still counts as on the track.
inline constexpr std::int64_t kBandMargin = 1000;

/// The lateral positions w that count as on the track: the outermost lines widened by kBandMargin.
struct RoadBand {
    double lo = 0, hi = 0;
    bool contains(double w) const { return lo <= w && w <= hi; }
};

RoadBand road_band(const TRK& trk);

/// A flavor-2 polygon whose first attribute word has bit 0 set: the only road the measurement sees.
/// Throws "bad flavor at %lld" and the read errors for a node that is no valid one.
bool textured_asphalt(const O3D& model, std::int32_t node);

/// Throws "no textured asphalt polygons found in the 3DO" and the 3DO and surface errors. With a
/// share, chunks of the polygons are measured on its idle workers; the figures, the records and the
/// error are exactly those of the one-thread measurement (an Inverse that nothing was looked up in
/// before gives that whatever its searches compared; see Inverse::order_may_matter for another).
DeviationStats measure_road(const O3D& model, const TRK& trk, Inverse& inverse, WorkShare* share = nullptr);

/// measure_road that also keeps each polygon's record in `figures` (cleared first). The returned
/// figures are exactly those of the plain form.
DeviationStats measure_road(const O3D& model, const TRK& trk, Inverse& inverse, RoadFigures& figures,
                            WorkShare* share = nullptr);

/// The same for a model walked already: nodes is its collect_nodes.
DeviationStats measure_road(const O3D& model, const NodeSet& nodes, const TRK& trk, Inverse& inverse,
                            RoadFigures& figures, WorkShare* share = nullptr);

/// Linear interpolation between the two closest ranks; values must not be empty.
double percentile(std::vector<double> values, double p);

}  // namespace lapsmith
