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
#include <vector>

#include "files/work_share.h"
#include "surface/kdtree.h"
#include "surface/trk.h"

namespace lapsmith {

struct TrackPoint {
    double s = 0, w = 0, z = 0;
};

/// Memo of answers keyed by the rounded query point; entries are never removed. An insert-only open
/// addressing table (linear probing, a power of two of 8-byte slots: a 32-bit tag from the key's hash
/// and the index of the answer in an array kept in insertion order, where the key is stored beside
/// the answer, so that a probe reads eight slots to a line and neighbouring points' answers share
/// cache lines). It is sized by reserve() and never grows on its
/// own: once full it keeps nothing more, and lookups compute what it cannot hold. A key outside the
/// 32-bit range goes to a side map.
///
/// An entry is a plain answer, or a level entry for a point over more than one pass of the road: the
/// ground-plane answer in the array like any other, and the other levels' answers in a side store
/// that a table beside the array refers to, whose pages only such points ever touch.
///
/// find, insert and prefetch may run on several threads at once: a slot is claimed by a
/// compare-and-swap on its tag and its answer published with release/acquire, so a key whose answer
/// is not published yet is simply not found (nor kept twice: an insert that meets an unpublished
/// slot of its tag leaves the key to it). Copying, assigning and reserve need the cache to
/// themselves.
class PointCache {
  public:
    PointCache() = default;
    PointCache(const PointCache& other);
    PointCache& operator=(const PointCache& other);
    ~PointCache();

    /// Makes room for `more` keys beyond those stored.
    void reserve(std::size_t more);
    /// The stored point, or null; valid until the next reserve. For a level entry it is the
    /// ground-plane answer.
    const TrackPoint* find(std::int64_t x, std::int64_t y) const;
    /// The same, and `others` set to the other levels' answers of a level entry, to null for a plain
    /// one (and when nothing is stored).
    const TrackPoint* find(std::int64_t x, std::int64_t y, const std::vector<TrackPoint>*& others) const;
    /// Stores point under (x, y) unless the key is stored already or the table is full.
    void insert(std::int64_t x, std::int64_t y, const TrackPoint& point);
    /// Stores a level entry: the ground-plane answer and the other levels' (not empty), in order.
    void insert(std::int64_t x, std::int64_t y, const TrackPoint& point, std::vector<TrackPoint> others);
    /// Keys stored.
    std::size_t size() const;
    /// Keys the table holds before it stops keeping answers (the side map not counted).
    std::size_t capacity() const { return value_limit_; }
    /// Bytes of the table's slots and of the answers stored (the side map and stores not counted).
    std::size_t table_bytes() const { return slot_count_ * sizeof(Slot) + stored_keys() * sizeof(Entry); }
    /// A hint that (x, y) is about to be looked up: starts bringing its slot's line into the cache,
    /// without waiting for it.
    void prefetch(std::int64_t x, std::int64_t y) const;

  private:
    struct Slot {
        std::uint32_t tag;    // from the key's hash, never 0; 0 in an unused slot
        std::uint32_t index;  // 1 + the answer's place in values_, with kLevelEntry for a level entry;
                              // 0 until it is published
    };
    struct Entry {
        TrackPoint point;
        std::uint64_t key;  // the packed coordinates: a slot's tag only narrows the search
    };
    static constexpr std::uint32_t kLevelEntry = std::uint32_t{1} << 31;
    static bool near_key(std::int64_t x, std::int64_t y);
    static std::uint32_t tag_of(std::uint64_t key);
    std::size_t home(std::uint64_t key) const;
    // The published index of (x, y), or 0.
    std::uint32_t published(std::int64_t x, std::int64_t y) const;
    // Zeroed tables for count slots; the cache must hold none.
    void allocate(std::size_t count);
    void insert_entry(std::int64_t x, std::int64_t y, const TrackPoint& point,
                      std::vector<TrackPoint>* others);
    void release();

    // The other levels of the few points that lie over more than one pass of the road, insert-only
    // like the table. Block b holds kFirstBlock << b lists and never moves once made, so a reader
    // needs no lock: an entry's list is written, and its block made, before its slot's index is
    // published with release, and a reader reaches the list only through that index (acquire).
    class LevelStore {
      public:
        LevelStore() = default;
        LevelStore(const LevelStore&) = delete;
        LevelStore& operator=(const LevelStore&) = delete;
        ~LevelStore() { clear(); }
        /// Keeps the list; returns 1 + its place.
        std::uint32_t add(std::vector<TrackPoint> others);
        const std::vector<TrackPoint>& at(std::uint32_t level) const;
        /// Needs both stores to itself.
        void copy_from(const LevelStore& other);
        void clear();

      private:
        static constexpr std::size_t kFirstBlock = 64;
        static constexpr std::size_t kBlocks = 26;  // room for more lists than a table has places
        static std::size_t block_of(std::size_t place);
        std::array<std::atomic<std::vector<TrackPoint>*>, kBlocks> blocks_{};
        std::atomic<std::uint32_t> next_{0};
        std::mutex grow_;
    };
    LevelStore levels_;

    Slot* slots_ = nullptr;
    std::size_t slot_count_ = 0;  // a power of two, or 0 before the first reserve
    Entry* values_ = nullptr;
    std::uint32_t* level_of_ = nullptr;  // by place: 1 + the place of a level entry's other levels
    std::size_t value_limit_ = 0;        // three quarters of the slots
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
    struct FarEntry {
        TrackPoint point;
        std::vector<TrackPoint> others;
    };
    std::map<std::pair<std::int64_t, std::int64_t>, FarEntry> far_;
};

/// The points an Inverse's searches must have compared before its lookups judge a model too far from
/// the track.
inline constexpr std::int64_t kPointsBeforeJudging = 100000000;

/// Track units between the sample stations of an Inverse: 4000, or for a lap longer than 160,000 such
/// steps the step that spreads 160,000 stations over it.
std::int64_t sample_step(std::int32_t lap_length);

/// Groups ascending sample indices of a grid of `stations` stations by the pass of the road they
/// belong to: their distinct stations ascending, a new pass where one lies more than 8 stations past
/// the one before, and the last pass joined to the first when they are at most 8 apart over the lap's
/// seam. Each pass holds its samples ascending; the passes come in the order of their first sample.
std::vector<std::vector<std::int32_t>> sample_passes(const std::vector<std::int32_t>& samples,
                                                     std::int64_t stations);

/// One place where the road passes over itself: the box, in model x and y, of the samples lying in
/// the cells where another pass of the road lands on a sample.
struct CrossingPlace {
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

/// lookup and prefetch may be called from several threads at once on one Inverse (the tree and the
/// zones are read-only and the cache insert-only; an answer depends only on its rounded key and the
/// height asked with it, so sharing never changes one); reserve_cache, copying, assigning and forget
/// need it to themselves.
///
/// Where the road passes over itself, two levels of road lie above one ground position. The build
/// finds such places (crossing zones), and inside them a lookup also solves for the other passes
/// under its point, so that a lookup with a height can pick the level that point belongs to.
class Inverse {
  public:
    static constexpr int kLateralSamples = 25;

    /// The TRK must outlive the Inverse. Throws "zero-length TRK section". With a share, the samples
    /// and the tree are made on its idle workers too; the Inverse is the same.
    explicit Inverse(const TRK& trk, WorkShare* share = nullptr);
    Inverse(const Inverse& other);
    Inverse& operator=(const Inverse& other);

    /// Track coordinates of the rounded point (x, y), s in [0, length), found from the ground
    /// position alone; with a hint (an earlier s, so finite), the returned s is shifted by whole laps
    /// to lie within half a lap of *hint while the cache keeps the unshifted one. Throws "zero-length
    /// TRK section" (and then caches nothing), and "model too far from the track to look up (%lld
    /// points searched)" once the nearest-sample searches of this Inverse have compared more than 100
    /// million points at an average above an eighth of the samples (and above 1,000) per search.
    /// In a crossing zone the first lookup of a point also solves for the other passes there, and
    /// fails (keeping nothing) where one of them meets a zero-length section.
    TrackPoint lookup(double x, double y, const double* hint = nullptr);
    /// The same for a point at height z: where another level of road lies under the rounded point,
    /// the level strictly nearest z in height (ties keep the ground-plane answer, then the level found
    /// first). Counts such lookups in resolved, changed and ambiguous. The same key asked with other
    /// heights is answered from the one entry.
    TrackPoint lookup_at(double x, double y, double z, const double* hint = nullptr);
    /// A hint that lookup(x, y) follows soon; several in a row let their memory loads overlap. A build
    /// with LAPSMITH_PREFETCH off ignores it, to measure what it gains.
    void prefetch(double x, double y) const;
    /// Makes the cache hold `lookups` more distinct points; call it before a phase of lookups (past
    /// that the answers are still right, just not kept).
    void reserve_cache(std::size_t lookups);
    /// Whether the lookups so far, made in another order, could have been judged otherwise: only once
    /// the searches compared more than kPointsBeforeJudging points can they be judged at all, and
    /// which search came first then matters. Below that, lookups spread over several threads end as
    /// the same lookups on one thread would.
    bool order_may_matter() const;
    /// Back to the state of a new Inverse: nothing kept, nothing searched or counted.
    void forget();

    /// (s, w) of tree point i: station i / 25, lateral position i % 25.
    std::pair<double, double> sample(std::size_t i) const;

    /// How a search for other passes treats what it finds: a lookup keeps every pass that lands on
    /// its point; the build keeps only those whose answer lies within the measured band, and skips a
    /// pass whose solve fails instead of failing.
    enum class PassSearch { lookup, build };
    /// The answers of the passes of the road other than the query's own (the one through station
    /// own_station, whose answer has s = own_s) that land on the ground position (qx, qy), in the
    /// order found, no two within 32,000 units along the lap of each other or of own_s. Throws
    /// "zero-length TRK section" in a lookup's search.
    std::vector<TrackPoint> other_passes(double qx, double qy, std::int64_t own_station, double own_s,
                                         PassSearch mode) const;

    const TRK* trk;
    KdTree2 tree;
    std::int64_t station_step = 0;
    std::array<double, kLateralSamples> lateral{};  // w of the samples across every station
    // R, the radius within which other passes' samples are sought: the largest distance between
    // neighbouring samples along the track plus the largest across it, plus 1000 units.
    double reach = 0;
    // Per sample, 1 where its lookups also solve for other passes; empty on a track without crossings.
    std::vector<std::uint8_t> zone;
    std::int32_t crossings = 0;                  // places where the road passes over itself
    std::vector<CrossingPlace> crossing_places;  // one per crossing, in the order found
    PointCache cache;
    std::atomic<std::int64_t> searched{0};  // points compared by all nearest-sample searches so far
    std::atomic<std::int64_t> searches{0};
    std::atomic<std::int64_t> resolved{0};   // lookups with a height of a point over two levels
    std::atomic<std::int64_t> changed{0};    // of those, answered by a level other than the ground-plane one
    std::atomic<std::int64_t> ambiguous{0};  // of those, lying midway between two levels

  private:
    template <bool kHeight>
    TrackPoint look_up(double x, double y, double z, const double* hint);
    // The entry of a point in a crossing zone, its ground-plane answer a0: solves for the other
    // passes, keeps the entry, and answers for height *z (or a0 without one). Out of the way of
    // lookups outside the zones.
    [[gnu::noinline]] TrackPoint keep_levels(std::int64_t qx, std::int64_t qy, std::int64_t own_station,
                                             const TrackPoint& a0, const double* z);
};

}  // namespace lapsmith
