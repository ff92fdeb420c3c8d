#pragma once
// From a ground-plane position back to track coordinates, memoised per rounded point.

#include <cstdint>
#include <utility>
#include <vector>

#include "surface/kdtree.h"
#include "surface/trk.h"

namespace lapsmith {

struct TrackPoint {
    double s = 0, w = 0, z = 0;
};

/// Memo of every answer, keyed by the rounded query point. Entries are never removed.
/// Open addressing with linear probing in a power-of-two table kept at most half full.
class PointCache {
public:
    /// The stored point, or null; valid until the next insert.
    const TrackPoint* find(std::int64_t x, std::int64_t y) const;
    /// Stores point under (x, y); the key must not be present yet.
    void insert(std::int64_t x, std::int64_t y, const TrackPoint& point);
    std::size_t size() const { return count_; }

private:
    struct Slot {
        std::int64_t x = 0, y = 0;
        TrackPoint point;
        bool used = false;
    };
    std::size_t home(std::int64_t x, std::int64_t y) const;
    void grow();

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

/// Uses one thread at a time: every lookup may fill the cache.
class Inverse {
public:
    /// The TRK must outlive the Inverse. Throws "zero-length TRK section".
    explicit Inverse(const TRK& trk);

    /// Track coordinates of the rounded point (x, y); with a hint, s is shifted to lie within half
    /// a lap of *hint. Throws "zero-length TRK section".
    TrackPoint lookup(double x, double y, const double* hint = nullptr);

    const TRK* trk;
    KdTree2 tree;
    std::vector<std::pair<double, double>> samples;  // (s, w) of tree point i
    PointCache cache;
};

}  // namespace lapsmith
