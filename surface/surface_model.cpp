#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "surface/trk.h"

namespace lapsmith {

namespace {

// Most stations one section may ask for; the count per section is clamped to it.
constexpr std::int64_t kMaxSectionStations = 100000;

// A bound on the whole list that no real track comes near (the densest hand-made tracks need a few
// hundred thousand even at 0.001 in), but which a file with absurd cubics passes by orders of
// magnitude: 20 million stations are 160 MB of doubles before the sort, and a rebuilt road cut at
// that many stations would outgrow the 32-bit offsets of a 3DO anyway.
constexpr std::int64_t kMaxStations = 20000000;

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
