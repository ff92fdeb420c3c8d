#pragma once
// The track definition and the driving surface it describes.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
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
    // Whether the starts never decrease, so that a section found once can be tried first for a
    // nearby distance; a file may list them in any order, and then every search bisects.
    bool starts_ascend = false;

    /// The surface point at distance s along (wrapped) and lateral position w.
    /// Throws "zero-length TRK section" when the selected section has length 0.
    SurfacePoint eval(double s, double w) const;
    /// eval's x and y (z is left 0), for searches over ground positions; fails as eval does.
    SurfacePoint eval_ground(double s, double w) const;
    /// The section and angle at distance s (wrapped); fails as eval does.
    TrkStation station(double s) const;
    /// The same, found at once when s lies in the section of `nearby` (a station of this TRK).
    TrkStation station(double s, const TrkStation& nearby) const;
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
    /// The same, trying section `hint` before the bisection.
    std::size_t section_at(double wrapped_s, std::size_t hint) const;
    /// starts from the sections and starts_ascend from them, for a TRK made section by section.
    void index_sections();
    /// The surface line at or to the left of w (the last i with w >= lines[i]; 0 otherwise).
    std::int32_t line_at(double w) const;

  private:
    SurfacePoint ground_on(const TrkStation& at, std::size_t g, double w) const;
    double height_on(const TrkStation& at, std::size_t g, double w) const;
};

/// Throws Error with the messages of the TRK failure table.
TRK parse_trk(const Bytes& bytes);

/// The fixed header of a TRK file: everything the size of the rest depends on.
inline constexpr std::size_t kTrkHeaderSize = 68;

/// The size of the largest TRK file that begins with `head` (at least its first kTrkHeaderSize bytes):
/// the end of its section area, 68 + 4 S + 32 N S + G + A. Nothing the format defines lies past it, so
/// a larger file can be refused before it is read. -1 when head holds no valid header; parse_trk then
/// refuses the head alone with the message it gives for the whole file.
std::int64_t trk_extent(const Bytes& head);

// The evaluations below are defined here, not in a source file, because the inverse searches call
// them a few million times per model: inlined, their probes share loads and skip the calls.

inline double TRK::wrap_along(double s) const {
    const double len = length;
    // Within a lap either side of [0, length) the result is what fmod gives, without its cost:
    // s - length is exact there (Sterbenz), and fmod returns s itself when |s| < length.
    if (s >= 0 && s < len) return s;
    if (s >= len && s < 2 * len) return s - len;
    if (s < 0 && s > -len) return s + len;
    double r = std::fmod(s, len);
    if (r != 0 && (r < 0) != (len < 0)) r += len;
    return r;
}

inline std::size_t TRK::section_at(double wrapped_s) const {
    // Starts are whole units, so s < start exactly when floor(s) < start: in range, the bisection
    // compares integers and converts nothing per step. Both forms make the same comparisons.
    std::vector<std::int32_t>::const_iterator upper;
    if (wrapped_s >= -2147483648.0 && wrapped_s < 2147483648.0) {
        const auto key = static_cast<std::int64_t>(std::floor(wrapped_s));
        upper = std::upper_bound(starts.begin(), starts.end(), key,
                                 [](std::int64_t s, std::int32_t start) { return s < start; });
    } else {
        upper = std::upper_bound(starts.begin(), starts.end(), wrapped_s,
                                 [](double s, std::int32_t start) { return s < start; });
    }
    const auto k = upper - starts.begin() - 1;
    return k < 0 ? 0 : static_cast<std::size_t>(k);
}

inline std::size_t TRK::section_at(double wrapped_s, std::size_t hint) const {
    // With ascending starts the bisection's answer is the one section with start <= s < next
    // start (the last of equal starts), so a hint that passes this test is that answer.
    if (starts_ascend && hint < starts.size() && wrapped_s >= -2147483648.0 && wrapped_s < 2147483648.0) {
        const auto key = static_cast<std::int64_t>(std::floor(wrapped_s));
        if (starts[hint] <= key && (hint + 1 == starts.size() || key < starts[hint + 1])) return hint;
    }
    return section_at(wrapped_s);
}

inline void TRK::index_sections() {
    starts.clear();
    for (const TrkSection& sec : sections) starts.push_back(sec.start);
    starts_ascend = std::is_sorted(starts.begin(), starts.end());
}

inline std::int32_t TRK::line_at(double w) const {
    std::int32_t g = 0;
    const auto n = static_cast<std::int32_t>(lines.size());
    for (std::int32_t i = 1; i < n; ++i) g = w >= lines[static_cast<std::size_t>(i)] ? i : g;
    return g;
}

namespace trk_detail {

// The angle and offset of a station whose section is found.
inline TrkStation place_in(TrkStation at) {
    constexpr double kTurn = 1.0 / 4294967296.0;  // 2^-32: angles are 2^32 units per turn
    const TrkSection& sec = *at.section;
    if (sec.length == 0) throw Error("zero-length TRK section");
    at.d = at.wrapped - sec.start;
    if (sec.kind != 1) {
        const double t = at.d / sec.length;
        const double theta = ((2.0 * sec.bx * t + sec.heading) * kTurn * 2) * std::numbers::pi;
        at.sin = std::sin(theta);
        at.cos = std::cos(theta);
    }
    return at;
}

}  // namespace trk_detail

inline TrkStation TRK::station(double s) const {
    TrkStation at;
    at.wrapped = wrap_along(s);
    at.section = &sections[section_at(at.wrapped)];
    return trk_detail::place_in(at);
}

inline TrkStation TRK::station(double s, const TrkStation& nearby) const {
    TrkStation at;
    at.wrapped = wrap_along(s);
    at.section = &sections[section_at(at.wrapped, static_cast<std::size_t>(nearby.section - sections.data()))];
    return trk_detail::place_in(at);
}

// The ground position never depends on the height, so a search over (x, y) can skip the cubics.
inline SurfacePoint TRK::ground_on(const TrkStation& at, std::size_t g, double w) const {
    constexpr double kUnitVector = 1.0 / 1073741824.0;  // 2^-30: direction vectors are scaled by 2^30
    const TrkSection& sec = *at.section;
    const double wp = w - lines[g];
    const TrkLine& lg = line_records[static_cast<std::size_t>(sec.first_line) + g];
    SurfacePoint p;
    if (sec.kind == 1) {
        p.x = (sec.ax * at.d) * kUnitVector + lg.px + (sec.bx * wp) * kUnitVector;
        p.y = (sec.ay * at.d) * kUnitVector + lg.py + (sec.by * wp) * kUnitVector;
    } else {
        const double r = lg.px - wp;
        p.x = at.sin * r + sec.ax;
        p.y = sec.ay - at.cos * r;
    }
    return p;
}

inline double TRK::height_on(const TrkStation& at, std::size_t g, double w) const {
    const auto cubic = [](const TrkLine& line, double t) {
        return ((line.c3 * t + line.c2) * t + line.c1) * t + line.c0;
    };
    const TrkSection& sec = *at.section;
    const double wp = w - lines[g];
    const std::size_t first = static_cast<std::size_t>(sec.first_line);
    const double t = at.d / sec.length;
    const double z = cubic(line_records[first + g], t);
    if (wp >= 0 && g + 1 < lines.size()) {
        // Doubles for the gap: neighbouring int32 lines can lie more than 2^31 apart.
        const double gap = static_cast<double>(lines[g + 1]) - lines[g];
        return (cubic(line_records[first + g + 1], t) - z) * wp / gap + z;
    }
    return z;
}

inline SurfacePoint TRK::ground_at(const TrkStation& at, double w) const {
    return ground_on(at, static_cast<std::size_t>(line_at(w)), w);
}

inline double TRK::height_at(const TrkStation& at, double w) const {
    return height_on(at, static_cast<std::size_t>(line_at(w)), w);
}

inline SurfacePoint TRK::eval(double s, double w) const {
    const TrkStation at = station(s);
    const auto g = static_cast<std::size_t>(line_at(w));
    SurfacePoint p = ground_on(at, g, w);
    p.z = height_on(at, g, w);
    return p;
}

inline SurfacePoint TRK::eval_ground(double s, double w) const {
    return ground_at(station(s), w);
}

}  // namespace lapsmith
