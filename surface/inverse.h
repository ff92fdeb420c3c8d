#pragma once
// From a ground-plane position back to track coordinates, memoised per rounded point.

#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "files/work_share.h"
#include "surface/kdtree.h"
#include "surface/trk.h"

namespace lapsmith {

struct TrackPoint {
    double s = 0, w = 0, z = 0;
};

/// Memo of answers keyed by the rounded query point; entries are never removed. An insert-only open
/// addressing table (linear probing, a power of two of 16-byte slots: the two 32-bit coordinates
/// packed into one word and the index of the answer in an array kept in insertion order, so that
/// neighbouring points' answers share cache lines). It is sized by reserve() and never grows on its
/// own: once full it keeps nothing more, and lookups compute what it cannot hold. A key outside the
/// 32-bit range goes to a side map.
///
/// find, insert and prefetch may run on several threads at once: a slot is claimed by a
/// compare-and-swap on its key and its answer published with release/acquire, so a key whose answer
/// is not published yet is simply not found. Copying, assigning and reserve need the cache to
/// themselves.
class PointCache {
  public:
    PointCache() = default;
    PointCache(const PointCache& other);
    PointCache& operator=(const PointCache& other);
    ~PointCache();

    /// Makes room for `more` keys beyond those stored.
    void reserve(std::size_t more);
    /// The stored point, or null; valid until the next reserve.
    const TrackPoint* find(std::int64_t x, std::int64_t y) const;
    /// Stores point under (x, y) unless the key is stored already or the table is full.
    void insert(std::int64_t x, std::int64_t y, const TrackPoint& point);
    /// Keys stored.
    std::size_t size() const;
    /// Keys the table holds before it stops keeping answers (the side map not counted).
    std::size_t capacity() const { return value_limit_; }
    /// A hint that (x, y) is about to be looked up: starts loading its slot.
    void prefetch(std::int64_t x, std::int64_t y) const;

  private:
    struct Slot {
        std::uint64_t key;    // the packed coordinates with the top bit flipped; 0 in an unused slot
        std::uint32_t index;  // 1 + the answer's place in values_; 0 until it is published
        std::uint32_t spare;
    };
    static bool near_key(std::int64_t x, std::int64_t y);
    std::size_t home(std::uint64_t key) const;
    void release();

    Slot* slots_ = nullptr;
    std::size_t slot_count_ = 0;  // a power of two, or 0 before the first reserve
    TrackPoint* values_ = nullptr;
    std::size_t value_limit_ = 0;  // three quarters of the slots
    // Answers' places go out in blocks, a block at a time to each of a few lanes, a thread keeping to
    // one lane: threads that share the cache then rarely write the same counter.
    static constexpr std::size_t kLanes = 16;
    static constexpr std::uint32_t kBlock = 256;
    struct alignas(64) Lane {
        std::atomic<std::uint64_t> places{0};  // end of the lane's block << 32 | its next place
        std::atomic<std::size_t> stored{0};    // keys stored by the lane's inserts
    };
    Lane& own_lane() const;
    std::size_t stored_keys() const;     // in the table, the side map not counted
    std::size_t take_place(Lane& lane);  // value_limit_ when none is left
    void reset_lanes();

    mutable std::array<Lane, kLanes> lanes_;
    std::atomic<std::size_t> next_{0};  // values_ places handed out to the lanes (may pass the limit)
    mutable std::mutex far_mutex_;
    std::map<std::pair<std::int64_t, std::int64_t>, TrackPoint> far_;
};

/// The points an Inverse's searches must have compared before its lookups judge a model too far from
/// the track.
inline constexpr std::int64_t kPointsBeforeJudging = 100000000;

/// Track units between the sample stations of an Inverse: 4000, or for a lap longer than 160,000 such
/// steps the step that spreads 160,000 stations over it.
std::int64_t sample_step(std::int32_t lap_length);

/// lookup and prefetch may be called from several threads at once on one Inverse (the tree is
/// read-only and the cache insert-only; an answer depends only on its rounded key, so sharing never
/// changes one); reserve_cache, copying and assigning need it to themselves.
class Inverse {
  public:
    static constexpr int kLateralSamples = 25;

    /// The TRK must outlive the Inverse. Throws "zero-length TRK section". With a share, the samples
    /// and the tree are made on its idle workers too; the Inverse is the same.
    explicit Inverse(const TRK& trk, WorkShare* share = nullptr);
    Inverse(const Inverse& other);
    Inverse& operator=(const Inverse& other);

    /// Track coordinates of the rounded point (x, y), s in [0, length); with a hint (an earlier s,
    /// so finite), the returned s is shifted by whole laps to lie within half a lap of *hint while
    /// the cache keeps the unshifted one. Throws "zero-length TRK section" (and then caches
    /// nothing), and "model too far from the track to look up (%lld points searched)" once the
    /// nearest-sample searches of this Inverse have compared more than 100 million points at an
    /// average above an eighth of the samples (and above 1,000) per search.
    TrackPoint lookup(double x, double y, const double* hint = nullptr);
    /// A hint that lookup(x, y) follows soon; several in a row let their memory loads overlap.
    void prefetch(double x, double y) const;
    /// Makes the cache hold `lookups` more distinct points; call it before a phase of lookups (past
    /// that the answers are still right, just not kept).
    void reserve_cache(std::size_t lookups);
    /// Whether the lookups so far, made in another order, could have been judged otherwise: only once
    /// the searches compared more than kPointsBeforeJudging points can they be judged at all, and
    /// which search came first then matters. Below that, lookups spread over several threads end as
    /// the same lookups on one thread would.
    bool order_may_matter() const;
    /// Back to the state of a new Inverse: nothing kept, nothing searched.
    void forget();

    /// (s, w) of tree point i: station i / 25, lateral position i % 25.
    std::pair<double, double> sample(std::size_t i) const;

    const TRK* trk;
    KdTree2 tree;
    std::int64_t station_step = 0;
    std::array<double, kLateralSamples> lateral{};  // w of the samples across every station
    PointCache cache;
    std::atomic<std::int64_t> searched{0};  // points compared by all nearest-sample searches so far
    std::atomic<std::int64_t> searches{0};
};

}  // namespace lapsmith
