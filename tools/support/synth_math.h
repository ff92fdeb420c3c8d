#pragma once
// Arithmetic the synthesizer's parts share: rounding that refuses to wrap, a random sequence that is
// the same on every platform, plane vectors and heading units.

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace lapsmith::support {

inline constexpr double kTurn = 4294967296.0;  // heading units per full turn

/// Every field of both files goes through here, so that extreme options are refused rather than wrapped.
inline std::int32_t round_i32(double v) {
    const double r = std::nearbyint(v);
    if (!(r >= std::numeric_limits<std::int32_t>::min() && r <= std::numeric_limits<std::int32_t>::max()))
        throw std::invalid_argument("synthesized value outside the 32-bit range");
    return static_cast<std::int32_t>(r);
}
inline std::int64_t round_i64(double v) {
    return static_cast<std::int64_t>(std::nearbyint(v));
}

// splitmix64: the standard library's distributions differ between implementations, and the tracks
// must come out the same wherever they are built.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    std::uint32_t word() { return static_cast<std::uint32_t>(next() >> 32); }
};

struct Vec2 {
    double x = 0, y = 0;
};

/// Half of a turn in heading units: arcs store half their heading change, so the change stays even.
inline std::int64_t half_turn_units(double degrees) {
    return round_i64(degrees / 720.0 * kTurn);
}

}  // namespace lapsmith::support
