#pragma once
// The track definition and the driving surface it describes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/bytes.h"

namespace lapsmith {

/// Every TRK length and every 3DO coordinate is in track units, this many to the inch.
inline constexpr double kUnitsPerInch = 500;

struct TrkSection {
    std::int32_t kind = 0;  // 1 straight, anything else an arc
    std::int32_t start = 0;
    std::int32_t length = 0;
    std::int32_t heading = 0;
    std::int32_t ax = 0, ay = 0;
    std::int32_t bx = 0, by = 0;
    std::int32_t first_line = 0;
};

struct TrkLine {
    std::int32_t c3 = 0, c2 = 0, c1 = 0, c0 = 0;
    std::int32_t aux0 = 0, aux1 = 0;
    std::int32_t px = 0, py = 0;
};

struct SurfacePoint {
    double x = 0, y = 0, z = 0;
};

/// A distance along the track located once, with what every point across it shares: for several
/// evaluations at one distance.
struct TrkStation {
    double wrapped = 0;  // the distance brought into the lap
    const TrkSection* section = nullptr;
    double d = 0;             // distance into the section
    double sin = 0, cos = 0;  // of the angle on an arc; 0 on a straight
};

/// Immutable after parsing. All surface operations are const and allocate nothing but their result.
struct TRK {
    std::int32_t length = 0;
    std::int32_t line_count = 0;
    std::int32_t section_count = 0;
    std::vector<std::int32_t> lines;
    std::vector<TrkLine> line_records;
    std::vector<TrkSection> sections;
    std::vector<std::int32_t> starts;

    /// The surface point at distance s along (wrapped) and lateral position w.
    /// Throws "zero-length TRK section" when the selected section has length 0.
    SurfacePoint eval(double s, double w) const;
    /// eval's x and y (z is left 0), for searches over ground positions; fails as eval does.
    SurfacePoint eval_ground(double s, double w) const;
    /// The section and angle at distance s (wrapped); fails as eval does.
    TrkStation station(double s) const;
    /// Exactly eval_ground(s, w) for the s the station was made from.
    SurfacePoint ground_at(const TrkStation& at, double w) const;
    /// Exactly eval(s, w).z for the s the station was made from.
    double height_at(const TrkStation& at, double w) const;
    /// Ascending distances at which the height profile is sampled within tol track units (tol > 0;
    /// a smaller one samples as finely as the per-section limit allows). Every station is a whole
    /// track unit. Throws "too many cross-track stations for this tolerance (%lld)" with the count
    /// when the list would exceed 20 million, before allocating it.
    std::vector<double> height_stations(double tol) const;
    /// s brought into [0, length); NaN stays NaN.
    double wrap_along(double s) const;
    /// Index of the section holding the wrapped distance (0 before the first start).
    std::size_t section_at(double wrapped_s) const;
    /// The surface line at or to the left of w (the last i with w >= lines[i]; 0 otherwise).
    std::int32_t line_at(double w) const;
};

/// Throws Error with the messages of the TRK failure table.
TRK parse_trk(const Bytes& bytes);

}  // namespace lapsmith
