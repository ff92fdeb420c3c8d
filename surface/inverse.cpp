#include "surface/inverse.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "files/bytes.h"

namespace lapsmith {

namespace {

constexpr std::int32_t kStationStep = 4000;  // track units between sample stations

// The grid is the bulk of an Inverse (about 60 bytes a sample with its tree), and a lap can be as
// long as 2^31 - 1 units: 537,000 stations, 13.4 million samples, a gigabyte. A lap of up to 160,000
// stations (640 million units, 20 miles, longer than any real course) keeps the 4000-unit step; a
// longer one spreads its 160,000 stations evenly, which keeps the grid within 250 MB.
constexpr std::int64_t kMostStations = 160000;
constexpr int kLateralSamples = 25;
constexpr int kNewtonIterations = 8;
constexpr double kStep = 200;  // forward-difference step of the Jacobian, track units

// A query near the centre of a long arc is almost equally far from every sample on it, so its
// search compares most of the tree (up to 13.4 million points, for the longest lap a TRK holds),
// and a model of such points is looked up for hours. Model points on or beside a real road compare
// about a dozen each; even a grid over a whole long course, infield included, averages under 2 %
// of the samples. So once 100 million points were compared, an average above an eighth of the
// samples (and above 1,000) per search means the model does not lie on this track.
constexpr std::int64_t kPointsBeforeJudging = 100000000;
constexpr std::int64_t kLeastPointsPerSearch = 1000;

// Round to nearest, ties to even (the default rounding mode). A NaN or a value beyond the int64 range
// has no integer to round to: it becomes INT64_MIN, which a conversion would give on x86 anyway, but
// without the undefined behaviour.
std::int64_t round_key(double v) {
    const double r = std::nearbyint(v);
    return r >= -9223372036854775808.0 && r < 9223372036854775808.0 ? static_cast<std::int64_t>(r)
                                                                    : INT64_MIN;
}

}  // namespace

std::int64_t sample_step(std::int32_t lap_length) {
    const std::int64_t spread = (std::int64_t{lap_length} + kMostStations - 1) / kMostStations;
    return std::max<std::int64_t>(kStationStep, spread);
}

bool PointCache::near_key(std::int64_t x, std::int64_t y) {
    return x > kEmpty && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX;
}

std::size_t PointCache::home(std::int32_t x, std::int32_t y) const {
    // Neighbouring rounded points differ in their low bits only; mix before masking.
    std::uint64_t h = (std::uint64_t{static_cast<std::uint32_t>(x)} << 32 | static_cast<std::uint32_t>(y)) *
                      0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h) & (slots_.size() - 1);
}

const TrackPoint* PointCache::find(std::int64_t x, std::int64_t y) const {
    if (!near_key(x, y)) {
        const auto it = far_.find({x, y});
        return it == far_.end() ? nullptr : &it->second;
    }
    if (slots_.empty()) return nullptr;
    const auto kx = static_cast<std::int32_t>(x), ky = static_cast<std::int32_t>(y);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(kx, ky);; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.x == kEmpty) return nullptr;
        if (slot.x == kx && slot.y == ky) return &slot.point;
    }
}

void PointCache::prefetch(std::int64_t x, std::int64_t y) const {
    if (slots_.empty() || !near_key(x, y)) return;
    // A real load, not a prefetch hint: in a table this size most of the cost is the page walk, and
    // a hint that misses the TLB may be dropped. Loads issued back to back overlap.
    const Slot& slot = slots_[home(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y))];
    (void)*static_cast<const volatile std::int32_t*>(&slot.x);
}

void PointCache::insert(std::int64_t x, std::int64_t y, const TrackPoint& point) {
    if (!near_key(x, y)) {
        far_.emplace(std::pair{x, y}, point);
        return;
    }
    if (2 * (count_ + 1) > slots_.size()) grow();
    const auto kx = static_cast<std::int32_t>(x), ky = static_cast<std::int32_t>(y);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(kx, ky);
    while (slots_[i].x != kEmpty) i = (i + 1) & mask;
    slots_[i] = Slot{kx, ky, point};
    ++count_;
}

void PointCache::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.x == kEmpty) continue;
        std::size_t i = home(slot.x, slot.y);
        while (slots_[i].x != kEmpty) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

Inverse::Inverse(const TRK& definition) : trk(&definition) {
    const double first = definition.lines.front();
    const double last = definition.lines.back();
    std::array<double, kLateralSamples> ws;
    for (int i = 0; i < kLateralSamples - 1; ++i)
        ws[static_cast<std::size_t>(i)] = first + (i * (last - first)) / 24;
    ws[kLateralSamples - 1] = last;

    const std::int64_t step = sample_step(definition.length);
    const std::int64_t stations = (std::int64_t{definition.length} + step - 1) / step;
    std::vector<Point2> points;
    points.reserve(static_cast<std::size_t>(stations * kLateralSamples));
    samples.reserve(points.capacity());
    for (std::int64_t s = 0; s < definition.length; s += step) {
        for (const double w : ws) {
            const SurfacePoint p = definition.eval_ground(static_cast<double>(s), w);
            points.push_back({p.x, p.y});
            samples.emplace_back(static_cast<double>(s), w);
        }
    }
    tree = KdTree2(std::move(points));
}

void Inverse::prefetch(double x, double y) const {
    cache.prefetch(round_key(x), round_key(y));
}

TrackPoint Inverse::lookup(double x, double y, const double* hint) {
    const std::int64_t qx = round_key(x);
    const std::int64_t qy = round_key(y);

    TrackPoint result;
    if (const TrackPoint* cached = cache.find(qx, qy)) {
        result = *cached;
    } else {
        const double tx = static_cast<double>(qx);
        const double ty = static_cast<double>(qy);
        std::int32_t best = -1;
        double best_d2 = 1e300;
        searched += tree.nearest({tx, ty}, best, best_d2);
        ++searches;
        const auto most_per_search =
            std::max(kLeastPointsPerSearch, static_cast<std::int64_t>(tree.points.size()) / 8);
        if (searched > kPointsBeforeJudging && searched > most_per_search * searches) {
            throw Error(format_message("model too far from the track to look up (%lld points searched)",
                                       static_cast<long long>(searched)));
        }
        auto [s, w] = samples[static_cast<std::size_t>(best)];

        for (int it = 0; it < kNewtonIterations; ++it) {
            const SurfacePoint p0 = trk->eval_ground(s, w);
            const double ex = tx - p0.x;
            const double ey = ty - p0.y;
            if (std::fabs(ex) + std::fabs(ey) < 0.5) break;
            const SurfacePoint p1 = trk->eval_ground(s + kStep, w);
            const SurfacePoint p2 = trk->eval_ground(s, w + kStep);
            const double xs = (p1.x - p0.x) / kStep, xw = (p2.x - p0.x) / kStep;
            const double ys = (p1.y - p0.y) / kStep, yw = (p2.y - p0.y) / kStep;

            // Partial pivoting on the s column; ties keep the x row.
            const bool y_pivot = std::fabs(ys) > std::fabs(xs);
            const double p1s = y_pivot ? ys : xs, p2w = y_pivot ? yw : xw, pr = y_pivot ? ey : ex;
            const double o1s = y_pivot ? xs : ys, o2w = y_pivot ? xw : yw, orr = y_pivot ? ex : ey;
            if (p1s == 0) break;
            const double f = o1s / p1s;
            const double den = o2w - p2w * f;
            if (den == 0) break;
            const double dw = (orr - f * pr) / den;
            const double ds = (pr - p2w * dw) / p1s;
            w += dw;
            s += ds;
        }

        const double sw = trk->wrap_along(s);
        result = TrackPoint{sw, w, trk->eval(sw, w).z};
        cache.insert(qx, qy, result);
    }

    if (hint) {
        const double lap = trk->length;
        while (result.s - *hint > lap / 2) result.s -= lap;
        while (*hint - result.s > lap / 2) result.s += lap;
    }
    return result;
}

}  // namespace lapsmith
