#pragma once
// From a ground-plane position back to track coordinates, memoised per rounded point.

#include <climits>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "surface/kdtree.h"
#include "surface/trk.h"

namespace lapsmith {

struct TrackPoint {
    double s = 0, w = 0, z = 0;
};

/// Memo of every answer, keyed by the rounded query point. Entries are never removed.
/// Open addressing with linear probing in a power-of-two table kept at most half full; keys are
/// stored in 32 bits, so a slot is half a cache line. The rare key outside that range goes to a
/// side map.
class PointCache {
  public:
    /// The stored point, or null; valid until the next insert.
    const TrackPoint* find(std::int64_t x, std::int64_t y) const;
    /// Stores point under (x, y); the key must not be present yet.
    void insert(std::int64_t x, std::int64_t y, const TrackPoint& point);
    std::size_t size() const { return count_ + far_.size(); }
    /// A hint that (x, y) is about to be looked up: starts loading its slot.
    void prefetch(std::int64_t x, std::int64_t y) const;

  private:
    static constexpr std::int32_t kEmpty = INT32_MIN;  // x of an unused slot; such keys go to far_
    struct Slot {
        std::int32_t x = kEmpty, y = 0;
        TrackPoint point;
    };
    static bool near_key(std::int64_t x, std::int64_t y);
    std::size_t home(std::int32_t x, std::int32_t y) const;
    void grow();

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::map<std::pair<std::int64_t, std::int64_t>, TrackPoint> far_;
};

/// Track units between the sample stations of an Inverse: 4000, or for a lap longer than 160,000 such
/// steps the step that spreads 160,000 stations over it.
std::int64_t sample_step(std::int32_t lap_length);

/// Uses one thread at a time: every lookup may fill the cache.
class Inverse {
  public:
    /// The TRK must outlive the Inverse. Throws "zero-length TRK section".
    explicit Inverse(const TRK& trk);

    /// Track coordinates of the rounded point (x, y), s in [0, length); with a hint (an earlier s,
    /// so finite), the returned s is shifted by whole laps to lie within half a lap of *hint while
    /// the cache keeps the unshifted one. Throws "zero-length TRK section" (and then caches
    /// nothing), and "model too far from the track to look up (%lld points searched)" once the
    /// nearest-sample searches of this Inverse have compared more than 100 million points at an
    /// average above an eighth of the samples (and above 1,000) per search.
    TrackPoint lookup(double x, double y, const double* hint = nullptr);
    /// A hint that lookup(x, y) follows soon; several in a row let their memory loads overlap.
    void prefetch(double x, double y) const;

    const TRK* trk;
    KdTree2 tree;
    std::vector<std::pair<double, double>> samples;  // (s, w) of tree point i
    PointCache cache;
    std::int64_t searched = 0;  // points compared by all nearest-sample searches so far
    std::int64_t searches = 0;
};

}  // namespace lapsmith
