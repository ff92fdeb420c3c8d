#pragma once
// Cutting one road or wall polygon along the station grid of the TRK surface.

#include <cstdint>
#include <vector>

#include "retessellation/retess.h"
#include "retessellation/texmap.h"
#include "surface/geometry.h"
#include "surface/inverse.h"
#include "surface/trk.h"

namespace lapsmith {

struct CutVertex {
    double x = 0, y = 0, z = 0;
    std::int32_t source = -1;  // position of the polygon vertex this copies; -1 when a cut made it
};

/// Vertices in polygon order, closed from the last back to the first.
using Piece = std::vector<CutVertex>;

struct GroundPoint {
    double x = 0, y = 0;
};

struct CutResult {
    std::vector<Piece> pieces;
    bool reversed = false;  // the working polygon was turned round (clockwise road)
};

/// The stations strictly between lo and hi, taken from the lap below, this lap and the lap above
/// (stations + o for o = -L, 0, +L), ascending. stations are ascending within [0, L).
std::vector<double> cut_stations(double lo, double hi, const std::vector<double>& stations,
                                 double lap_length);

/// The part of piece on the left of the directed line a->b, vertices on the line included. An edge
/// crossing the line gets the same crossing point, bit for bit, whichever way it is walked.
Piece clip_half_plane(const Piece& piece, GroundPoint a, GroundPoint b);

/// Twice the signed area in the ground plane; positive counter-clockwise, 0 for no vertices.
double shoelace_sum(const Piece& piece);

/// Splits piece by the line a->b into its left and right halves, appending those of at least 3
/// vertices to out. A piece lying wholly on the line is appended once.
void split_piece(const Piece& piece, GroundPoint a, GroundPoint b, std::vector<Piece>& out);

/// Where a polygon lies on the track, found by looking up its vertices, and the distinct stations
/// strictly inside its range of s, ascending: what cutting it works from.
struct CutPlan {
    double s_first = 0;  // s of the first vertex, the hint of every later lookup
    double lo = 0, hi = 0;
    double w_lo = 0, w_hi = 0;
    std::vector<double> cuts;
};

/// Plans the polygon's cuts; stations is the ascending list of TRK::height_stations. Empty for a
/// polygon without vertices. Throws "zero-length TRK section".
CutPlan plan_cut(const std::vector<Vec3>& vertices, const std::vector<double>& stations, const TRK& trk,
                 Inverse& inverse);

/// Cuts the polygon across the track at every station between its smallest and largest s and, for
/// road on a TRK of 3 or more lines, along the interior surface lines of each piece's station
/// interval. stations is the ascending list of TRK::height_stations.
/// Throws "zero-length TRK section", and "polygon crosses too many stations (%lld)" with the
/// number of distinct stations n when n (n + vertex count) exceeds 30 million (for a quad, more
/// than 5,475 stations).
CutResult cut_polygon(const std::vector<Vec3>& vertices, PolyKind kind, const std::vector<double>& stations,
                      const TRK& trk, Inverse& inverse);
/// The same with the polygon's plan_cut already made.
CutResult cut_polygon(const std::vector<Vec3>& vertices, PolyKind kind, const std::vector<double>& stations,
                      const TRK& trk, Inverse& inverse, const CutPlan& plan);

/// What cutting costs: cut steps (distinct stations n times n plus the vertices, summed over
/// polygons) and the new polygons it makes.
struct CutEstimate {
    double work = 0;
    double pieces = 0;
};

/// The cost of cutting a polygon of vertex_count vertices by its plan, before any cut is made: one
/// piece per station interval and, for road on a TRK of 3 or more lines, per lane between the
/// interior lines that run through it. An estimate of pieces, since a cut may split a piece that is
/// not convex into more than two.
CutEstimate estimate_cut(const CutPlan& plan, std::size_t vertex_count, PolyKind kind, const TRK& trk);

/// The bound of one rebuild: at most 30 million cut steps and a million new polygons.
bool within_cut_bound(const CutEstimate& plan);

/// Throws "too much to cut at tolerance %g in (%.0f cut steps, %.0f new polygons)" with the tolerance
/// in inches (tolerance is in track units) when the plan passes the bound of within_cut_bound.
void check_cut_plan(const CutEstimate& plan, double tolerance);

}  // namespace lapsmith
