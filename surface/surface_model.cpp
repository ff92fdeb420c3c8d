#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "surface/trk.h"

namespace lapsmith {

namespace {

constexpr double kUnitVector = 1.0 / 1073741824.0;  // 2^-30: direction vectors are scaled by 2^30
constexpr double kTurn = 1.0 / 4294967296.0;        // 2^-32: angles are 2^32 units per turn

// Most stations one section may ask for; the count per section is clamped to it.
constexpr std::int64_t kMaxSectionStations = 100000;

// A bound on the whole list that no real track comes near (the densest hand-made tracks need a few
// hundred thousand even at 0.001 in), but which a file with absurd cubics passes by orders of
// magnitude: 20 million stations are 160 MB of doubles before the sort, and a rebuilt road cut at
// that many stations would outgrow the 32-bit offsets of a 3DO anyway.
constexpr std::int64_t kMaxStations = 20000000;

double cubic(const TrkLine& line, double t) {
    return ((line.c3 * t + line.c2) * t + line.c1) * t + line.c0;
}

// Stations for one section: enough equal steps of t that chords stay within tol of every cubic,
// since the second derivative of a cubic on [0, 1] is largest at one of the ends.
std::int64_t station_count(const TRK& trk, const TrkSection& sec, double tol) {
    double m = 0;
    for (std::size_t g = 0; g < trk.lines.size(); ++g) {
        const TrkLine& line = trk.line_records[static_cast<std::size_t>(sec.first_line) + g];
        m = std::max({m, std::fabs(2.0 * line.c2), std::fabs(6.0 * line.c3 + 2.0 * line.c2)});
    }
    const double n = std::ceil(std::sqrt(m / (8.0 * tol)));
    if (!(n >= 1)) return 1;  // also catches NaN
    if (n >= static_cast<double>(kMaxSectionStations)) return kMaxSectionStations;
    return static_cast<std::int64_t>(n);
}

}  // namespace

double TRK::wrap_along(double s) const {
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

std::size_t TRK::section_at(double wrapped_s) const {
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

std::int32_t TRK::line_at(double w) const {
    std::int32_t g = 0;
    const auto n = static_cast<std::int32_t>(lines.size());
    for (std::int32_t i = 1; i < n; ++i) g = w >= lines[static_cast<std::size_t>(i)] ? i : g;
    return g;
}

namespace {

// The ground position never depends on the height, so a search over (x, y) can skip the cubics.
SurfacePoint ground(const TRK& trk, const TrkStation& at, std::size_t g, double w) {
    const TrkSection& sec = *at.section;
    const double wp = w - trk.lines[g];
    const TrkLine& lg = trk.line_records[static_cast<std::size_t>(sec.first_line) + g];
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

double height(const TRK& trk, const TrkStation& at, std::size_t g, double w) {
    const TrkSection& sec = *at.section;
    const double wp = w - trk.lines[g];
    const std::size_t first = static_cast<std::size_t>(sec.first_line);
    const double t = at.d / sec.length;
    const double z = cubic(trk.line_records[first + g], t);
    if (wp >= 0 && g + 1 < trk.lines.size()) {
        // Doubles for the gap: neighbouring int32 lines can lie more than 2^31 apart.
        const double gap = static_cast<double>(trk.lines[g + 1]) - trk.lines[g];
        return (cubic(trk.line_records[first + g + 1], t) - z) * wp / gap + z;
    }
    return z;
}

}  // namespace

TrkStation TRK::station(double s) const {
    TrkStation at;
    at.wrapped = wrap_along(s);
    at.section = &sections[section_at(at.wrapped)];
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

SurfacePoint TRK::ground_at(const TrkStation& at, double w) const {
    return ground(*this, at, static_cast<std::size_t>(line_at(w)), w);
}

double TRK::height_at(const TrkStation& at, double w) const {
    return height(*this, at, static_cast<std::size_t>(line_at(w)), w);
}

SurfacePoint TRK::eval(double s, double w) const {
    const TrkStation at = station(s);
    const auto g = static_cast<std::size_t>(line_at(w));
    SurfacePoint p = ground(*this, at, g, w);
    p.z = height(*this, at, g, w);
    return p;
}

SurfacePoint TRK::eval_ground(double s, double w) const {
    return ground_at(station(s), w);
}

std::vector<double> TRK::height_stations(double tol) const {
    // A non-positive tolerance means the finest sampling there is.
    if (!(tol > 0)) tol = std::numeric_limits<double>::denorm_min();

    // Count before allocating: a file's cubics alone decide how many stations there are.
    std::int64_t total = 0;
    for (const TrkSection& sec : sections) total += station_count(*this, sec, tol);
    if (total > kMaxStations) {
        throw Error(format_message("too many cross-track stations for this tolerance (%lld)",
                                   static_cast<long long>(total)));
    }

    std::vector<double> stations;
    stations.reserve(static_cast<std::size_t>(total));
    for (const TrkSection& sec : sections) {
        const std::int64_t n = station_count(*this, sec, tol);
        for (std::int64_t j = 0; j < n; ++j) {
            // Integer division: every station is a whole track unit.
            stations.push_back(static_cast<double>(sec.start + (std::int64_t{sec.length} * j) / n));
        }
    }
    std::sort(stations.begin(), stations.end());
    return stations;
}

}  // namespace lapsmith
