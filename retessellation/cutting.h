#pragma once
// Cutting one road or wall polygon along the station grid of the TRK surface.

#include <cstdint>
#include <vector>

#include "retessellation/retess.h"
#include "retessellation/texmap.h"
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

/// Cuts the polygon across the track at every station between its smallest and largest s and, for
/// road on a TRK of 3 or more lines, along the interior surface lines of each piece's station
/// interval. stations is the ascending list of TRK::height_stations.
/// Throws "zero-length TRK section", and "polygon crosses too many stations (%lld)" with the
/// number of distinct stations n when n (n + vertex count) exceeds 30 million (for a quad, more
/// than 5,475 stations).
CutResult cut_polygon(const std::vector<Vec3>& vertices, PolyKind kind, const std::vector<double>& stations,
                      const TRK& trk, Inverse& inverse);

}  // namespace lapsmith
