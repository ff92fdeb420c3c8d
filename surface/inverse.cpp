#include "surface/inverse.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "files/bytes.h"

namespace lapsmith {

namespace {

constexpr std::int32_t kStationStep = 4000;  // track units between sample stations

// The grid is the bulk of an Inverse (about 60 bytes a sample with its tree), and a lap can be as
// long as 2^31 - 1 units: 537,000 stations, 13.4 million samples, a gigabyte. A lap of up to 160,000
// stations (640 million units, 20 miles, longer than any real course) keeps the 4000-unit step; a
// longer one spreads its 160,000 stations evenly, which keeps the grid within 250 MB.
constexpr std::int64_t kMostStations = 160000;
constexpr int kNewtonIterations = 8;
constexpr double kStep = 200;  // forward-difference step of the Jacobian, track units

// A query near the centre of a long arc is almost equally far from every sample on it, so its
// search compares most of the tree (up to 13.4 million points, for the longest lap a TRK holds),
// and a model of such points is looked up for hours. Model points on or beside a real road compare
// about a dozen each; even a grid over a whole long course, infield included, averages under 2 %
// of the samples. So once 100 million points were compared, an average above an eighth of the
// samples (and above 1,000) per search means the model does not lie on this track (kPointsBeforeJudging).
constexpr std::int64_t kLeastPointsPerSearch = 1000;

// What a fresh Inverse holds before anyone reserves: as many points as it has samples (a third of
// what the long course's measurement looks up), and at least 65,536, so that a caller that looks up
// without reserving (a test, a re-cut of a model measured elsewhere) still has its answers kept.
constexpr std::size_t kFirstKeys = std::size_t{1} << 16;

// Round to nearest, ties to even (the default rounding mode). A NaN or a value beyond the int64 range
// has no integer to round to: it becomes INT64_MIN, which a conversion would give on x86 anyway, but
// without the undefined behaviour.
std::int64_t round_key(double v) {
    const double r = std::nearbyint(v);
    return r >= -9223372036854775808.0 && r < 9223372036854775808.0 ? static_cast<std::int64_t>(r)
                                                                    : INT64_MIN;
}

// A table's slots are read in random order, so a large one misses the TLB on almost every lookup:
// on 2 MB pages it needs 512 times fewer entries. Linux gives them to a 2 MB-aligned mapping that
// asks; elsewhere (and for small tables) the memory is plain. Either way it comes zeroed.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

void* zeroed_table(std::size_t bytes) {
#if defined(__linux__)
    if (bytes >= kHugePage) {
        const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* const mapped =
            mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
        if (aligned > start) munmap(mapped, aligned - start);
        munmap(reinterpret_cast<void*>(aligned + size), kHugePage - (aligned - start));
        madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(aligned);
    }
#endif
    void* const p = std::calloc(bytes, 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void free_table(void* p, std::size_t bytes) {
    if (!p) return;
#if defined(__linux__)
    if (bytes >= kHugePage) {
        munmap(p, (bytes + kHugePage - 1) / kHugePage * kHugePage);
        return;
    }
#endif
    (void)bytes;
    std::free(p);
}

// The largest table: 2^28 slots (2 GB), whose answers' places still fit the slots' 31-bit index. A
// model that could ask for more has the answers that fit kept.
constexpr std::size_t kMostSlots = std::size_t{1} << 28;

// The packed key of a near point, top bit flipped so that the one excluded key (x = INT32_MIN, y = 0)
// is the zero of an unused entry.
std::uint64_t packed_key(std::int64_t x, std::int64_t y) {
    const std::uint64_t packed =
        std::uint64_t{static_cast<std::uint32_t>(x)} << 32 | static_cast<std::uint32_t>(y);
    return packed ^ (std::uint64_t{1} << 63);
}

}  // namespace

std::int64_t sample_step(std::int32_t lap_length) {
    const std::int64_t spread = (std::int64_t{lap_length} + kMostStations - 1) / kMostStations;
    return std::max<std::int64_t>(kStationStep, spread);
}

PointCache::PointCache(const PointCache& other) {
    *this = other;
}

PointCache& PointCache::operator=(const PointCache& other) {
    if (this == &other) return *this;
    release();
    if (other.slot_count_ > 0) {
        allocate(other.slot_count_);
        const std::size_t used = std::min(other.next_.load(), other.value_limit_);
        std::memcpy(static_cast<void*>(slots_), other.slots_, slot_count_ * sizeof(Slot));
        std::memcpy(static_cast<void*>(values_), other.values_, used * sizeof(Entry));
        std::memcpy(static_cast<void*>(level_of_), other.level_of_, used * sizeof(std::uint32_t));
        next_.store(used);
        reset_lanes();
        lanes_[0].stored.store(other.stored_keys());
    }
    levels_.copy_from(other.levels_);
    const std::lock_guard<std::mutex> lock(other.far_mutex_);
    far_ = other.far_;
    return *this;
}

PointCache::~PointCache() {
    release();
}

std::size_t PointCache::LevelStore::block_of(std::size_t place) {
    return static_cast<std::size_t>(std::bit_width(place / kFirstBlock + 1)) - 1;
}

std::uint32_t PointCache::LevelStore::add(std::vector<TrackPoint> others) {
    const std::uint32_t place = next_.fetch_add(1, std::memory_order_relaxed);
    const std::size_t b = block_of(place);
    std::vector<TrackPoint>* block = blocks_[b].load(std::memory_order_acquire);
    if (!block) {
        const std::lock_guard<std::mutex> lock(grow_);
        block = blocks_[b].load(std::memory_order_relaxed);
        if (!block) {
            block = new std::vector<TrackPoint>[kFirstBlock << b];
            blocks_[b].store(block, std::memory_order_release);
        }
    }
    block[place - kFirstBlock * ((std::size_t{1} << b) - 1)] = std::move(others);
    return place + 1;
}

const std::vector<TrackPoint>& PointCache::LevelStore::at(std::uint32_t level) const {
    const std::size_t place = level - 1;
    const std::size_t b = block_of(place);
    return blocks_[b].load(std::memory_order_acquire)[place - kFirstBlock * ((std::size_t{1} << b) - 1)];
}

void PointCache::LevelStore::copy_from(const LevelStore& other) {
    if (this == &other) return;
    clear();
    const std::uint32_t count = other.next_.load();
    for (std::uint32_t level = 1; level <= count; ++level) add(other.at(level));
}

void PointCache::LevelStore::clear() {
    for (std::atomic<std::vector<TrackPoint>*>& block : blocks_) delete[] block.exchange(nullptr);
    next_.store(0);
}

void PointCache::release() {
    levels_.clear();
    free_table(slots_, slot_count_ * sizeof(Slot));
    free_table(values_, value_limit_ * sizeof(Entry));
    free_table(level_of_, value_limit_ * sizeof(std::uint32_t));
    slots_ = nullptr;
    values_ = nullptr;
    level_of_ = nullptr;
    slot_count_ = value_limit_ = 0;
    next_.store(0);
    reset_lanes();
}

void PointCache::reset_lanes() {
    for (Lane& lane : lanes_) {
        lane.places.store(0);
        lane.stored.store(0);
    }
}

PointCache::Lane& PointCache::own_lane() const {
    // Thread ids are often addresses, alike in their low bits: the top bits of a mix pick the lane.
    const auto id = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    return lanes_[static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 60) % kLanes];
}

std::size_t PointCache::take_place(Lane& lane) {
    std::uint64_t places = lane.places.load(std::memory_order_relaxed);
    for (;;) {
        const auto next = static_cast<std::uint32_t>(places);
        const auto end = static_cast<std::uint32_t>(places >> 32);
        if (next < end) {
            if (lane.places.compare_exchange_weak(places, places + 1, std::memory_order_relaxed)) return next;
            continue;
        }
        const std::size_t block = next_.fetch_add(kBlock, std::memory_order_relaxed);
        if (block >= value_limit_) return value_limit_;
        const std::size_t block_end = std::min<std::size_t>(block + kBlock, value_limit_);
        const std::uint64_t refilled = std::uint64_t{block_end} << 32 | (block + 1);
        if (lane.places.compare_exchange_strong(places, refilled, std::memory_order_relaxed)) return block;
        // Another thread of the lane refilled it first: this block stays unused, and its places empty.
    }
}

bool PointCache::near_key(std::int64_t x, std::int64_t y) {
    return x > INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX;
}

std::size_t PointCache::home(std::uint64_t key) const {
    // Neighbouring rounded points differ in their low bits only; mix before masking.
    std::uint64_t h = key * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h) & (slot_count_ - 1);
}

std::size_t PointCache::size() const {
    const std::size_t stored = stored_keys();
    const std::lock_guard<std::mutex> lock(far_mutex_);
    return stored + far_.size();
}

std::size_t PointCache::stored_keys() const {
    std::size_t stored = 0;
    for (const Lane& lane : lanes_) stored += lane.stored.load(std::memory_order_relaxed);
    return stored;
}

void PointCache::reserve(std::size_t more) {
    const std::size_t used = std::min(next_.load(), value_limit_);
    if (more <= value_limit_ - used) return;
    // The lanes may hold up to a block each that is handed out but not filled yet.
    const std::size_t need = used + std::min(more, kMostSlots) + kLanes * kBlock;
    std::size_t count = 1024;
    while (count / 4 * 3 < need && count < kMostSlots) count *= 2;
    if (count <= slot_count_) return;

    PointCache grown;
    try {
        grown.allocate(count);
    } catch (const std::bad_alloc&) {
        // Room is only a saving: without it the answers are computed again, and the same.
        return;
    }
    if (used > 0) {
        std::memcpy(static_cast<void*>(grown.values_), values_, used * sizeof(Entry));
        std::memcpy(static_cast<void*>(grown.level_of_), level_of_, used * sizeof(std::uint32_t));
    }
    // Answers keep their places, so only the slots move; a slot claimed without a place (0 index)
    // holds nothing and stays behind.
    const std::size_t mask = count - 1;
    for (std::size_t i = 0; i < slot_count_; ++i) {
        const Slot& slot = slots_[i];
        if (slot.tag == 0) continue;
        const std::uint64_t key = slot.index == 0 ? 0 : values_[(slot.index & ~kLevelEntry) - 1].key;
        if (key == 0) continue;
        std::size_t j = grown.home(key);
        while (grown.slots_[j].tag != 0) j = (j + 1) & mask;
        grown.slots_[j] = slot;
    }
    std::swap(slots_, grown.slots_);
    std::swap(values_, grown.values_);
    std::swap(level_of_, grown.level_of_);
    std::swap(slot_count_, grown.slot_count_);
    std::swap(value_limit_, grown.value_limit_);
    // grown now holds the old table and frees it; the counts stay with this one.
}

void PointCache::allocate(std::size_t count) {
    slots_ = static_cast<Slot*>(zeroed_table(count * sizeof(Slot)));
    slot_count_ = count;
    values_ = static_cast<Entry*>(zeroed_table(count / 4 * 3 * sizeof(Entry)));
    // Touched only where the road passes over itself: elsewhere its pages are never made.
    level_of_ = static_cast<std::uint32_t*>(zeroed_table(count / 4 * 3 * sizeof(std::uint32_t)));
    value_limit_ = count / 4 * 3;
}

std::uint32_t PointCache::tag_of(std::uint64_t key) {
    // Not the bits home() masks: keys that share a home rarely share a tag.
    const std::uint64_t h = (key ^ (key >> 31)) * 0xD6E8FEB86659FD93ull;
    return static_cast<std::uint32_t>(h >> 32) | 1;
}

std::uint32_t PointCache::published(std::int64_t x, std::int64_t y) const {
    if (slot_count_ == 0) return 0;
    const std::uint64_t key = packed_key(x, y);
    const std::uint32_t tag = tag_of(key);
    const std::size_t mask = slot_count_ - 1;
    for (std::size_t i = home(key);; i = (i + 1) & mask) {
        const std::uint32_t t = std::atomic_ref<std::uint32_t>(slots_[i].tag).load(std::memory_order_relaxed);
        if (t == 0) return 0;
        if (t != tag) continue;
        // The index is published after its entry, so once it is seen the entry's key can be read.
        const std::uint32_t index =
            std::atomic_ref<std::uint32_t>(slots_[i].index).load(std::memory_order_acquire);
        if (index != 0 && values_[(index & ~kLevelEntry) - 1].key == key) return index;
    }
}

const TrackPoint* PointCache::find(std::int64_t x, std::int64_t y) const {
    if (!near_key(x, y)) {
        const std::lock_guard<std::mutex> lock(far_mutex_);
        const auto it = far_.find({x, y});
        return it == far_.end() ? nullptr : &it->second.point;
    }
    const std::uint32_t index = published(x, y);
    return index == 0 ? nullptr : &values_[(index & ~kLevelEntry) - 1].point;
}

const TrackPoint* PointCache::find(std::int64_t x, std::int64_t y,
                                   const std::vector<TrackPoint>*& others) const {
    others = nullptr;
    if (!near_key(x, y)) {
        const std::lock_guard<std::mutex> lock(far_mutex_);
        const auto it = far_.find({x, y});
        if (it == far_.end()) return nullptr;
        if (!it->second.others.empty()) others = &it->second.others;
        return &it->second.point;
    }
    const std::uint32_t index = published(x, y);
    if (index == 0) return nullptr;
    const std::size_t place = (index & ~kLevelEntry) - 1;
    // Written before the index that published read with acquire.
    if (index & kLevelEntry) others = &levels_.at(level_of_[place]);
    return &values_[place].point;
}

void PointCache::prefetch(std::int64_t x, std::int64_t y) const {
    if (slot_count_ == 0 || !near_key(x, y)) return;
    const Slot& slot = slots_[home(packed_key(x, y))];
#if defined(__GNUC__) && defined(__x86_64__)
    // The instruction itself: GCC 12 at -O3 drops a __builtin_prefetch whose result nothing uses once
    // this is inlined, and a load in its place waits for the line instead of letting it come.
    asm volatile("prefetcht0 %0" : : "m"(slot));
#elif defined(__GNUC__)
    __builtin_prefetch(&slot);
#else
    (void)slot;
#endif
}

void PointCache::insert(std::int64_t x, std::int64_t y, const TrackPoint& point) {
    insert_entry(x, y, point, nullptr);
}

void PointCache::insert(std::int64_t x, std::int64_t y, const TrackPoint& point,
                        std::vector<TrackPoint> others) {
    insert_entry(x, y, point, &others);
}

void PointCache::insert_entry(std::int64_t x, std::int64_t y, const TrackPoint& point,
                              std::vector<TrackPoint>* others) {
    if (!near_key(x, y)) {
        const std::lock_guard<std::mutex> lock(far_mutex_);
        far_.emplace(std::pair{x, y},
                     FarEntry{point, others ? std::move(*others) : std::vector<TrackPoint>{}});
        return;
    }
    // Once every place is handed out (the lane's own block used up too), a lookup's answer is
    // computed and not kept, and no more keys take slots: keys stay fewer than places plus the
    // inserts under way, so the probes end.
    Lane& lane = own_lane();
    if (next_.load(std::memory_order_relaxed) >= value_limit_) {
        const std::uint64_t places = lane.places.load(std::memory_order_relaxed);
        if (static_cast<std::uint32_t>(places) >= static_cast<std::uint32_t>(places >> 32)) return;
    }

    const std::uint64_t key = packed_key(x, y);
    const std::uint32_t tag = tag_of(key);
    const std::size_t mask = slot_count_ - 1;
    for (std::size_t i = home(key);; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        std::atomic_ref<std::uint32_t> slot_tag(slot.tag);
        std::uint32_t t = slot_tag.load(std::memory_order_relaxed);
        if (t == 0 && slot_tag.compare_exchange_strong(t, tag, std::memory_order_relaxed)) {
            const std::size_t place = take_place(lane);
            // Without a place the slot keeps no answer, which every find passes over.
            if (place >= value_limit_) return;
            values_[place] = Entry{point, key};
            // The slot is this thread's until its index is published: no reader looks at it before.
            std::uint32_t index = static_cast<std::uint32_t>(place + 1);
            if (others) {
                level_of_[place] = levels_.add(std::move(*others));
                index |= kLevelEntry;
            }
            std::atomic_ref<std::uint32_t>(slot.index).store(index, std::memory_order_release);
            lane.stored.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (t != tag) continue;
        const std::uint32_t index =
            std::atomic_ref<std::uint32_t>(slot.index).load(std::memory_order_acquire);
        // A slot of this tag still being filled may be this key's, from another thread: its answer is
        // the same, so this one need not be kept.
        if (index == 0 || values_[(index & ~kLevelEntry) - 1].key == key) return;
    }
}

namespace {

// What tells one pass of the road from another, and when a point lies on one.
constexpr std::int64_t kPassGap = 8;        // stations: a run of samples ends where the next is farther on
constexpr double kSameAnswer = 32000;       // along the lap: answers closer than this are one answer
constexpr double kLands = 50;               // |dx| + |dy|: a pass's solve within this lies on the point
constexpr std::int64_t kZoneCells = 3;      // cells around a crossing whose lookups look for other levels
constexpr double kReachBeyond = 1000;       // added to the neighbouring samples' spacing
constexpr std::int32_t kBandBeyond = 1000;  // the measured band: this beyond the outermost lines

// The refinement of (s, w) towards the ground position (tx, ty): Newton's method on eval_ground.
struct Solved {
    double s = 0, w = 0;
    TrkStation at;        // the station of the last probe
    bool at_end = false;  // whether (s, w) is where that probe stood
};

// Inlined: it is the bulk of a lookup that misses the cache.
[[gnu::always_inline]] inline Solved solve(const TRK& trk, double tx, double ty, double s, double w) {
    // The probes at one distance share its section and angle, and so does the height when the
    // last of them stands where the search ends.
    Solved r;
    for (int it = 0; it < kNewtonIterations; ++it) {
        // A probe lies near the one before, most often in its section.
        r.at = it == 0 ? trk.station(s) : trk.station(s, r.at);
        const SurfacePoint p0 = trk.ground_at(r.at, w);
        const double ex = tx - p0.x;
        const double ey = ty - p0.y;
        r.at_end = true;
        if (std::fabs(ex) + std::fabs(ey) < 0.5) break;
        const SurfacePoint p1 = trk.ground_at(trk.station(s + kStep, r.at), w);
        const SurfacePoint p2 = trk.ground_at(r.at, w + kStep);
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
        r.at_end = false;
    }
    r.s = s;
    r.w = w;
    return r;
}

std::int64_t station_gap(std::int64_t a, std::int64_t b, std::int64_t stations) {
    const std::int64_t d = a > b ? a - b : b - a;
    return std::min(d, stations - d);
}

double lap_distance(double s1, double s2, double length) {
    const double d = std::fmod(std::fabs(s1 - s2), length);
    return std::min(d, length - d);
}

// The level of a level entry nearest the height z: the ground-plane answer a0 unless another is
// strictly nearer, the earlier of equals. Counts the lookup.
TrackPoint nearest_level(const TrackPoint& a0, const std::vector<TrackPoint>& others, double z,
                         Inverse& inv) {
    const TrackPoint* best = &a0;
    const TrackPoint* second = nullptr;
    for (const TrackPoint& c : others) {
        if (std::fabs(z - c.z) < std::fabs(z - best->z)) {
            second = best;
            best = &c;
        } else if (!second || std::fabs(z - c.z) < std::fabs(z - second->z)) {
            second = &c;
        }
    }
    inv.resolved.fetch_add(1, std::memory_order_relaxed);
    if (best != &a0) inv.changed.fetch_add(1, std::memory_order_relaxed);
    // Midway: two levels at least 500 units (an inch) apart and z within 250 of halfway.
    if (second && std::fabs(best->z - second->z) >= 500 && std::fabs(2 * z - best->z - second->z) < 500)
        inv.ambiguous.fetch_add(1, std::memory_order_relaxed);
    return *best;
}

}  // namespace

namespace {

// A pass as the stations it spans: one range, or two for a pass joined over the lap's seam.
struct PassStations {
    std::int64_t lo, hi;
    std::int64_t seam_lo = -1, seam_hi = -1;  // the joined last run, or none
    bool holds(std::int64_t a) const { return (a >= lo && a <= hi) || (a >= seam_lo && a <= seam_hi); }
};

// The passes of distinct ascending stations, in order.
std::vector<PassStations> pass_stations(const std::vector<std::int64_t>& distinct, std::int64_t stations) {
    std::vector<PassStations> passes;
    for (const std::int64_t a : distinct) {
        if (passes.empty() || a - passes.back().hi > kPassGap) {
            passes.push_back({a, a});
        } else {
            passes.back().hi = a;
        }
    }
    if (passes.size() >= 2 && passes.front().lo + stations - passes.back().hi <= kPassGap) {
        passes.front().seam_lo = passes.back().lo;
        passes.front().seam_hi = passes.back().hi;
        passes.pop_back();
    }
    return passes;
}

// A search's samples span few stations, each many times: kept sorted as they come.
std::vector<std::int64_t> distinct_stations(const std::vector<std::int32_t>& samples) {
    std::vector<std::int64_t> out;
    std::int64_t last = -1;
    for (const std::int32_t k : samples) {
        const std::int64_t a = k / Inverse::kLateralSamples;
        if (a == last) continue;
        last = a;
        const auto at = std::lower_bound(out.begin(), out.end(), a);
        if (at == out.end() || *at != a) out.insert(at, a);
    }
    return out;
}

}  // namespace

std::vector<std::vector<std::int32_t>> sample_passes(const std::vector<std::int32_t>& samples,
                                                     std::int64_t stations) {
    std::vector<std::vector<std::int32_t>> passes;
    for (const PassStations& pass : pass_stations(distinct_stations(samples), stations)) {
        passes.emplace_back();
        for (const std::int32_t k : samples) {
            if (pass.holds(k / Inverse::kLateralSamples)) passes.back().push_back(k);
        }
    }
    return passes;
}

std::vector<TrackPoint> Inverse::other_passes(double qx, double qy, std::int64_t own_station, double own_s,
                                              PassSearch mode) const {
    // The samples within R in the tree's order: the passes need only their stations sorted, and the
    // start of each pass is the nearest of its samples, the smallest index of equals.
    std::vector<std::int32_t> near;
    near.reserve(256);
    tree.radius_query({qx, qy}, reach * reach, near);
    const auto stations = static_cast<std::int64_t>(tree.points.size()) / kLateralSamples;
    const std::vector<std::int64_t> distinct = distinct_stations(near);
    const bool build = mode == PassSearch::build;
    // Formed in integers, compared as doubles, as the measurement's band is.
    const auto band_lo = static_cast<double>(std::int64_t{trk->lines.front()} - kBandBeyond);
    const auto band_hi = static_cast<double>(std::int64_t{trk->lines.back()} + kBandBeyond);

    std::vector<TrackPoint> found;
    std::vector<double> known{own_s};
    for (const PassStations& pass : pass_stations(distinct, stations)) {
        const bool own = std::any_of(distinct.begin(), distinct.end(), [&](std::int64_t a) {
            return pass.holds(a) && station_gap(a, own_station, stations) <= kPassGap;
        });
        if (own) continue;
        std::int32_t start = -1;
        double start_d2 = std::numeric_limits<double>::infinity();
        for (const std::int32_t k : near) {
            if (!pass.holds(k / kLateralSamples)) continue;
            const Point2& p = tree.points[static_cast<std::size_t>(k)];
            const double dx = p[0] - qx;
            const double dy = p[1] - qy;
            const double d2 = dx * dx + dy * dy;
            if (start < 0 || d2 < start_d2 || (d2 == start_d2 && k < start)) {
                start_d2 = d2;
                start = k;
            }
        }
        const auto [s0, w0] = sample(static_cast<std::size_t>(start));
        double s = 0, w = 0;
        SurfacePoint p;
        try {
            const Solved r = solve(*trk, qx, qy, s0, w0);
            s = trk->wrap_along(r.s);
            w = r.w;
            p = trk->eval(s, w);
        } catch (const Error&) {
            // The build's searches only look: a section they cannot evaluate fails the lookups that
            // need it, never the build.
            if (build) continue;
            throw;
        }
        const double residual = std::fabs(qx - p.x) + std::fabs(qy - p.y);
        if (!(residual <= kLands)) continue;
        if (build && !(band_lo <= w && w <= band_hi)) continue;
        const bool apart = std::all_of(known.begin(), known.end(), [&](double other) {
            return lap_distance(s, other, trk->length) > kSameAnswer;
        });
        if (!apart) continue;
        found.push_back({s, w, p.z});
        known.push_back(s);
    }
    return found;
}

namespace {

// The bounds of one station's samples.
struct StationBox {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    void add(const Point2& p) {
        x0 = std::min(x0, p[0]);
        y0 = std::min(y0, p[1]);
        x1 = std::max(x1, p[0]);
        y1 = std::max(y1, p[1]);
    }
};

// The largest distance between neighbouring samples of one kind: the pair of the largest squared
// distance, among equals the one of the largest |dx|, then |dy|, so that whatever order the pairs
// come in (the build's chunks), the same pair wins.
struct Farthest {
    double d2 = 0, dx = 0, dy = 0;
    void take(double x, double y) {
        const double e2 = x * x + y * y;
        x = std::fabs(x);
        y = std::fabs(y);
        if (e2 < d2 || (e2 == d2 && (x < dx || (x == dx && y <= dy)))) return;
        d2 = e2;
        dx = x;
        dy = y;
    }
    void take(const Farthest& other) { take(other.dx, other.dy); }
    double distance() const { return std::hypot(dx, dy); }
};

struct Spread {
    Farthest along, across;
};

double squared_distance(const Point2& p, const Point2& q) {
    const double dx = q[0] - p[0], dy = q[1] - p[1];
    return dx * dx + dy * dy;
}

// Of the pairs (a[j], b[j]) for j in [first, 25), whose squared distances are d2[j] and the largest
// of them `most`: the first of the farthest into `farthest`. Within a station the pairs always come
// in this order, so only that one needs Farthest's rule, and only when it is as far as the farthest
// so far.
void take_first(const Point2* a, const Point2* b, const double* d2, std::size_t first, double most,
                Farthest& farthest) {
    if (most < farthest.d2) return;
    for (std::size_t j = first; j < Inverse::kLateralSamples; ++j) {
        if (d2[j] == most) {
            farthest.take(b[j][0] - a[j][0], b[j][1] - a[j][1]);
            return;
        }
    }
}

// The pairs (a[j], b[j]) along between two stations, into `along`.
void take_along(const Point2* a, const Point2* b, Farthest& along) {
    std::array<double, Inverse::kLateralSamples> d2;
    double most = -1;
    for (std::size_t j = 0; j < Inverse::kLateralSamples; ++j) {
        d2[j] = squared_distance(a[j], b[j]);
        most = std::max(most, d2[j]);
    }
    take_first(a, b, d2.data(), 0, most, along);
}

// The box of a station's samples, with its pairs across and (given the station before) along taken
// into spread: one plain pass over the samples, then at most one pair of each kind.
StationBox spread_of(const Point2* row, const Point2* before, Spread& spread) {
    StationBox box;
    std::array<double, Inverse::kLateralSamples> across{}, along{};
    double most_across = -1, most_along = -1;
    for (std::size_t j = 0; j < Inverse::kLateralSamples; ++j) {
        box.add(row[j]);
        if (j > 0) {
            across[j] = squared_distance(row[j - 1], row[j]);
            most_across = std::max(most_across, across[j]);
        }
        if (before) {
            along[j] = squared_distance(before[j], row[j]);
            most_along = std::max(most_along, along[j]);
        }
    }
    take_first(row - 1, row, across.data(), 1, most_across, spread.across);
    if (before) take_first(before, row, along.data(), 0, most_along, spread.along);
    return box;
}

// floor(v) as an integer; a value beyond the int64 range (never a sample's cell) becomes INT64_MIN.
std::int64_t floor_key(double v) {
    const double r = std::floor(v);
    return r >= -9223372036854775808.0 && r < 9223372036854775808.0 ? static_cast<std::int64_t>(r)
                                                                    : INT64_MIN;
}

// The build's grid of square cells of side R over the samples: for each cell that holds samples, the
// stations they belong to, as runs whose stations lie at most kPassGap apart.
class CellGrid {
  public:
    struct Run {
        std::int64_t lo, hi;  // stations present in the cell, both ends included
    };
    struct Cell {
        std::int64_t cx, cy;
        std::uint32_t first_run, run_count;
    };

    CellGrid(const std::vector<Point2>& points, const std::vector<StationBox>& boxes, double reach)
        : reach_(reach) {
        gather(points, boxes);
    }

    std::pair<std::int64_t, std::int64_t> cell_of(const Point2& p) const {
        return {floor_key(p[0] / reach_), floor_key(p[1] / reach_)};
    }

    /// Cells whose 3x3 block holds samples of two or more passes, ascending.
    std::vector<std::size_t> near_cells(std::int64_t stations) const;
    /// The samples in cell c, ascending, of the points the grid was made from.
    std::vector<std::int32_t> samples_in(const std::vector<Point2>& points, std::size_t c) const;
    /// The cell at (cx, cy), or cells.size().
    std::size_t find(std::int64_t cx, std::int64_t cy) const;

    std::vector<Cell> cells;  // by cy, then cx
    std::vector<Run> runs;

  private:
    struct Entry {
        std::uint32_t cx, cy;  // from the lowest cell
        std::int32_t lo, hi;   // consecutive stations with samples in the cell
    };
    using CellKey = std::pair<std::int64_t, std::int64_t>;
    void gather(const std::vector<Point2>& points, const std::vector<StationBox>& boxes);
    void station_cells(const std::vector<Point2>& points, std::int64_t a,
                       const std::array<std::int64_t, 4>& range, std::vector<CellKey>& out) const;
    bool block_is_one_pass(std::size_t c, const std::size_t* row_begin, const std::size_t* row_end,
                           std::int64_t stations) const;

    double reach_;
    std::int64_t min_cx_ = 0, min_cy_ = 0;
};

// The bounds (cx0, cx1, cy0, cy1) of the cells of a station's samples.
std::array<std::int64_t, 4> cell_range(const StationBox& box, double reach) {
    return {floor_key(box.x0 / reach), floor_key(box.x1 / reach), floor_key(box.y0 / reach),
            floor_key(box.y1 / reach)};
}

// Neighbouring samples lie less than R apart, so across a station the cell changes by at most one
// step on each axis: when one axis keeps one cell, the station fills every cell of the other's range.
bool fills_range(const std::array<std::int64_t, 4>& range) {
    return range[0] == range[1] || range[2] == range[3];
}

void CellGrid::station_cells(const std::vector<Point2>& points, std::int64_t a,
                             const std::array<std::int64_t, 4>& range, std::vector<CellKey>& out) const {
    out.clear();
    if (fills_range(range)) {
        for (std::int64_t cy = range[2]; cy <= range[3]; ++cy) {
            for (std::int64_t cx = range[0]; cx <= range[1]; ++cx) out.push_back({cx, cy});
        }
        return;
    }
    for (std::size_t i = 0; i < Inverse::kLateralSamples; ++i) {
        const CellKey c = cell_of(points[static_cast<std::size_t>(a) * Inverse::kLateralSamples + i]);
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
}

void CellGrid::gather(const std::vector<Point2>& points, const std::vector<StationBox>& boxes) {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const StationBox& box : boxes) {
        x0 = std::min(x0, box.x0);
        y0 = std::min(y0, box.y0);
        x1 = std::max(x1, box.x1);
        y1 = std::max(y1, box.y1);
    }
    min_cx_ = floor_key(x0 / reach_);
    min_cy_ = floor_key(y0 / reach_);
    // Any two samples are joined by at most half a lap of steps along and 24 across, each shorter
    // than R, so the cells span fewer than stations / 2 + 26 on either axis.
    const auto width = static_cast<std::size_t>(floor_key(x1 / reach_) - min_cx_ + 1);
    const auto height = static_cast<std::size_t>(floor_key(y1 / reach_) - min_cy_ + 1);

    // One entry for each cell and run of consecutive stations in it: a station whose cells are the
    // last one's lengthens their entries (R is longer than a step along, so that is the usual case).
    std::vector<Entry> entries;
    std::vector<std::size_t> open, next_open;  // the entries of the last station's cells
    std::vector<CellKey> now;
    std::array<std::int64_t, 4> last_range{};
    bool last_filled = false;
    for (std::size_t a = 0; a < boxes.size(); ++a) {
        const auto station = static_cast<std::int32_t>(a);
        const std::array<std::int64_t, 4> range = cell_range(boxes[a], reach_);
        const bool filled = fills_range(range);
        if (filled && last_filled && range == last_range) {
            for (const std::size_t e : open) entries[e].hi = station;
            continue;
        }
        station_cells(points, station, range, now);
        next_open.clear();
        for (const CellKey& c : now) {
            const auto cx = static_cast<std::uint32_t>(c.first - min_cx_);
            const auto cy = static_cast<std::uint32_t>(c.second - min_cy_);
            const auto same = std::find_if(open.begin(), open.end(), [&](std::size_t e) {
                return entries[e].cx == cx && entries[e].cy == cy;
            });
            if (same != open.end()) {
                entries[*same].hi = station;
                next_open.push_back(*same);
            } else {
                next_open.push_back(entries.size());
                entries.push_back({cx, cy, station, station});
            }
        }
        std::swap(open, next_open);
        last_range = range;
        last_filled = filled;
    }

    // By cy, then cx, then station: two stable counting sorts, cx first. The entries came in by
    // station.
    std::vector<Entry> sorted(entries.size());
    const auto counting_sort = [](const std::vector<Entry>& in, std::vector<Entry>& out, std::size_t keys,
                                  auto key) {
        std::vector<std::size_t> place(keys + 1, 0);
        for (const Entry& e : in) ++place[key(e) + 1];
        for (std::size_t k = 1; k <= keys; ++k) place[k] += place[k - 1];
        for (const Entry& e : in) out[place[key(e)]++] = e;
    };
    counting_sort(entries, sorted, width, [](const Entry& e) { return std::size_t{e.cx}; });
    counting_sort(sorted, entries, height, [](const Entry& e) { return std::size_t{e.cy}; });

    for (const Entry& e : entries) {
        const std::int64_t cx = e.cx + min_cx_, cy = e.cy + min_cy_;
        if (cells.empty() || cells.back().cx != cx || cells.back().cy != cy) {
            cells.push_back({cx, cy, static_cast<std::uint32_t>(runs.size()), 0});
        }
        Cell& cell = cells.back();
        if (cell.run_count > 0 && e.lo - runs.back().hi <= kPassGap) {
            runs.back().hi = e.hi;
        } else {
            runs.push_back({e.lo, e.hi});
            ++cell.run_count;
        }
    }
}

bool CellGrid::block_is_one_pass(std::size_t c, const std::size_t* row_begin, const std::size_t* row_end,
                                 std::int64_t stations) const {
    const std::int64_t x = cells[c].cx;
    const auto each_cell = [&](auto&& visit) {
        for (int r = 0; r < 3; ++r) {
            for (std::size_t i = row_begin[r]; i < row_end[r] && cells[i].cx <= x + 1; ++i) visit(cells[i]);
        }
    };
    // Most blocks: every cell one run, each overlapping the centre's or within kPassGap of it.
    const Run& own = runs[cells[c].first_run];
    bool simple = true;
    each_cell([&](const Cell& cell) {
        const Run& run = runs[cell.first_run];
        if (cell.run_count != 1 || run.lo - own.hi > kPassGap || own.lo - run.hi > kPassGap) simple = false;
    });
    if (simple) return true;

    std::vector<Run> all;
    each_cell([&](const Cell& cell) {
        for (std::uint32_t k = 0; k < cell.run_count; ++k) all.push_back(runs[cell.first_run + k]);
    });
    std::sort(all.begin(), all.end(), [](const Run& p, const Run& q) { return p.lo < q.lo; });
    std::int64_t passes = 1;
    std::int64_t hi = all.front().hi;
    for (std::size_t k = 1; k < all.size(); ++k) {
        if (all[k].lo - hi > kPassGap) ++passes;
        hi = std::max(hi, all[k].hi);
    }
    if (passes >= 2 && all.front().lo + stations - hi <= kPassGap) --passes;
    return passes < 2;
}

std::vector<std::size_t> CellGrid::near_cells(std::int64_t stations) const {
    std::vector<std::size_t> near;
    // Rows of cells, each a range of `cells`; the block of a cell reads three rows side by side.
    std::vector<std::size_t> row_starts;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i == 0 || cells[i].cy != cells[i - 1].cy) row_starts.push_back(i);
    }
    row_starts.push_back(cells.size());
    const std::size_t rows = row_starts.size() - 1;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::int64_t cy = cells[row_starts[r]].cy;
        std::size_t begin[3], end[3];
        const auto row = [&](std::size_t slot, bool present, std::size_t q) {
            begin[slot] = present ? row_starts[q] : 0;
            end[slot] = present ? row_starts[q + 1] : 0;
        };
        row(0, r > 0 && cells[row_starts[r - 1]].cy == cy - 1, r - 1);
        row(1, true, r);
        row(2, r + 1 < rows && cells[row_starts[r + 1]].cy == cy + 1, r + 1);
        for (std::size_t c = row_starts[r]; c < row_starts[r + 1]; ++c) {
            // Each row's cursor moves on to the block's first column, never back.
            for (int k = 0; k < 3; ++k) {
                while (begin[k] < end[k] && cells[begin[k]].cx < cells[c].cx - 1) ++begin[k];
            }
            if (!block_is_one_pass(c, begin, end, stations)) near.push_back(c);
        }
    }
    return near;
}

std::vector<std::int32_t> CellGrid::samples_in(const std::vector<Point2>& points, std::size_t c) const {
    std::vector<std::int32_t> out;
    const Cell& cell = cells[c];
    for (std::uint32_t k = 0; k < cell.run_count; ++k) {
        const Run& run = runs[cell.first_run + k];
        for (std::int64_t a = run.lo; a <= run.hi; ++a) {
            for (std::int64_t i = 0; i < Inverse::kLateralSamples; ++i) {
                const std::int64_t sample = a * Inverse::kLateralSamples + i;
                if (cell_of(points[static_cast<std::size_t>(sample)]) == std::pair{cell.cx, cell.cy})
                    out.push_back(static_cast<std::int32_t>(sample));
            }
        }
    }
    return out;
}

std::size_t CellGrid::find(std::int64_t cx, std::int64_t cy) const {
    const auto it = std::lower_bound(cells.begin(), cells.end(), std::pair{cy, cx},
                                     [](const Cell& cell, const std::pair<std::int64_t, std::int64_t>& key) {
                                         return std::pair{cell.cy, cell.cx} < key;
                                     });
    return it != cells.end() && it->cx == cx && it->cy == cy ? static_cast<std::size_t>(it - cells.begin())
                                                             : cells.size();
}

// Marks the crossing zones of a freshly sampled Inverse: the samples of every cell within kZoneCells
// of a cell holding a sample that lies on another pass's band, and counts the places where that
// happens (such cells joined through their 8 neighbours) with the box of each place's samples.
void find_crossings(Inverse& inv, const CellGrid& grid, const std::vector<std::size_t>& near,
                    WorkShare* share) {
    const std::vector<Point2>& points = inv.tree.points;

    // A cell holds a double sample when one of its samples has another pass landing on it.
    std::vector<std::uint8_t> holds(near.size(), 0);
    share_tasks(share, near.size(), [&](std::size_t n) {
        for (const std::int32_t k : grid.samples_in(points, near[n])) {
            const double s = inv.sample(static_cast<std::size_t>(k)).first;
            const Point2& p = points[static_cast<std::size_t>(k)];
            if (!inv.other_passes(p[0], p[1], k / Inverse::kLateralSamples, s, Inverse::PassSearch::build)
                     .empty()) {
                holds[n] = 1;
                return;
            }
        }
    });
    std::vector<std::uint8_t> crossing(grid.cells.size(), 0);
    std::vector<std::size_t> doubles;
    for (std::size_t n = 0; n < near.size(); ++n) {
        if (holds[n]) {
            crossing[near[n]] = 1;
            doubles.push_back(near[n]);
        }
    }

    if (doubles.empty()) return;

    std::vector<std::uint8_t> zoned(grid.cells.size(), 0);
    for (const std::size_t c : doubles) {
        for (std::int64_t dy = -kZoneCells; dy <= kZoneCells; ++dy) {
            for (std::int64_t dx = -kZoneCells; dx <= kZoneCells; ++dx) {
                const std::size_t z = grid.find(grid.cells[c].cx + dx, grid.cells[c].cy + dy);
                if (z < zoned.size()) zoned[z] = 1;
            }
        }
    }
    inv.zone.assign(points.size(), 0);
    for (std::size_t c = 0; c < zoned.size(); ++c) {
        if (!zoned[c]) continue;
        for (const std::int32_t k : grid.samples_in(points, c)) inv.zone[static_cast<std::size_t>(k)] = 1;
    }

    // Groups of crossing cells, joined through their 8 neighbours.
    std::vector<std::uint8_t> seen(grid.cells.size(), 0);
    for (const std::size_t first : doubles) {
        if (seen[first]) continue;
        ++inv.crossings;
        CrossingPlace place{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
        std::vector<std::size_t> stack{first};
        seen[first] = 1;
        while (!stack.empty()) {
            const std::size_t c = stack.back();
            stack.pop_back();
            for (const std::int32_t k : grid.samples_in(points, c)) {
                const Point2& p = points[static_cast<std::size_t>(k)];
                place.min_x = std::min(place.min_x, p[0]);
                place.min_y = std::min(place.min_y, p[1]);
                place.max_x = std::max(place.max_x, p[0]);
                place.max_y = std::max(place.max_y, p[1]);
            }
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::size_t n = grid.find(grid.cells[c].cx + dx, grid.cells[c].cy + dy);
                    if (n < seen.size() && crossing[n] && !seen[n]) {
                        seen[n] = 1;
                        stack.push_back(n);
                    }
                }
            }
        }
        inv.crossing_places.push_back(place);
    }
}

}  // namespace

Inverse::Inverse(const TRK& definition, WorkShare* share) : trk(&definition) {
    const double first = definition.lines.front();
    const double last = definition.lines.back();
    for (int i = 0; i < kLateralSamples - 1; ++i)
        lateral[static_cast<std::size_t>(i)] = first + (i * (last - first)) / 24;
    lateral[kLateralSamples - 1] = last;

    station_step = sample_step(definition.length);
    const std::int64_t stations = (std::int64_t{definition.length} + station_step - 1) / station_step;
    std::vector<Point2> points(static_cast<std::size_t>(stations * kLateralSamples));
    const auto count = static_cast<std::size_t>(stations);
    std::vector<StationBox> boxes(count);
    const std::size_t chunks = chunk_count(share, count, 1024);
    std::vector<Spread> spreads(chunks);
    // Every sample is its own evaluation, so chunks of stations may fill their places in any order.
    share_tasks(share, chunks, [&](std::size_t k) {
        const std::size_t begin = chunk_begin(k, chunks, count);
        const std::size_t end = chunk_begin(k + 1, chunks, count);
        Spread& spread = spreads[k];
        for (std::size_t station = begin; station < end; ++station) {
            const auto s = static_cast<double>(static_cast<std::int64_t>(station) * station_step);
            Point2* const row = &points[station * kLateralSamples];
            // ground_at is eval_ground for the station's s: its section and angle found once.
            const TrkStation at = definition.station(s);
            for (std::size_t j = 0; j < lateral.size(); ++j) {
                const SurfacePoint p = definition.ground_at(at, lateral[j]);
                row[j] = {p.x, p.y};
            }
            boxes[station] = spread_of(row, station > begin ? row - kLateralSamples : nullptr, spread);
        }
    });
    // The pairs along that the chunks did not see: across their borders and over the lap's seam.
    Spread spread;
    for (std::size_t k = 0; k < chunks; ++k) {
        spread.along.take(spreads[k].along);
        spread.across.take(spreads[k].across);
        const std::size_t next = chunk_begin(k + 1, chunks, count) % count;
        const std::size_t before = (next + count - 1) % count;
        take_along(&points[before * kLateralSamples], &points[next * kLateralSamples], spread.along);
    }
    reach = spread.along.distance() + spread.across.distance() + kReachBeyond;

    // The cells come before the tree, while the stations' boxes are at hand; only a track whose road
    // comes near itself needs more of them.
    std::optional<CellGrid> grid;
    std::vector<std::size_t> near;
    if (std::isfinite(reach)) {
        grid.emplace(points, boxes, reach);
        near = grid->near_cells(stations);
    }
    std::vector<StationBox>().swap(boxes);
    tree = KdTree2(std::move(points), share);
    cache.reserve(std::max(kFirstKeys, tree.points.size()));
    if (!near.empty()) find_crossings(*this, *grid, near, share);
}

Inverse::Inverse(const Inverse& other)
    : trk(other.trk),
      tree(other.tree),
      station_step(other.station_step),
      lateral(other.lateral),
      reach(other.reach),
      zone(other.zone),
      crossings(other.crossings),
      crossing_places(other.crossing_places),
      cache(other.cache),
      searched(other.searched.load()),
      searches(other.searches.load()),
      resolved(other.resolved.load()),
      changed(other.changed.load()),
      ambiguous(other.ambiguous.load()) {}

Inverse& Inverse::operator=(const Inverse& other) {
    trk = other.trk;
    tree = other.tree;
    station_step = other.station_step;
    lateral = other.lateral;
    reach = other.reach;
    zone = other.zone;
    crossings = other.crossings;
    crossing_places = other.crossing_places;
    cache = other.cache;
    searched.store(other.searched.load());
    searches.store(other.searches.load());
    resolved.store(other.resolved.load());
    changed.store(other.changed.load());
    ambiguous.store(other.ambiguous.load());
    return *this;
}

std::pair<double, double> Inverse::sample(std::size_t i) const {
    // The same double the grid was built from: the station is a whole number of steps.
    const auto station = static_cast<std::int64_t>(i / kLateralSamples);
    return {static_cast<double>(station * station_step), lateral[i % kLateralSamples]};
}

void Inverse::reserve_cache(std::size_t lookups) {
    cache.reserve(lookups);
}

bool Inverse::order_may_matter() const {
    return searched > kPointsBeforeJudging;
}

void Inverse::forget() {
    cache = PointCache{};
    cache.reserve(std::max(kFirstKeys, tree.points.size()));
    searched = 0;
    searches = 0;
    resolved = 0;
    changed = 0;
    ambiguous = 0;
}

void Inverse::prefetch(double x, double y) const {
#if defined(LAPSMITH_NO_PREFETCH)
    (void)x;
    (void)y;
#else
    cache.prefetch(round_key(x), round_key(y));
#endif
}

TrackPoint Inverse::keep_levels(std::int64_t qx, std::int64_t qy, std::int64_t own_station,
                                const TrackPoint& a0, const double* z) {
    // A solve that fails here fails the lookup before anything is kept.
    std::vector<TrackPoint> levels =
        other_passes(static_cast<double>(qx), static_cast<double>(qy), own_station, a0.s, PassSearch::lookup);
    if (levels.empty()) {
        cache.insert(qx, qy, a0);
        return a0;
    }
    cache.insert(qx, qy, a0, levels);
    return z ? nearest_level(a0, levels, *z, *this) : a0;
}

// Inlined into lookup and lookup_at, so that the one without a height runs as it always did.
template <bool kHeight>
[[gnu::always_inline]] inline TrackPoint Inverse::look_up(double x, double y, double z, const double* hint) {
    const std::int64_t qx = round_key(x);
    const std::int64_t qy = round_key(y);

    TrackPoint result;
    const std::vector<TrackPoint>* others = nullptr;
    const TrackPoint* cached = kHeight ? cache.find(qx, qy, others) : cache.find(qx, qy);
    if (cached) {
        result = *cached;
        if constexpr (kHeight) {
            if (others) result = nearest_level(result, *others, z, *this);
        }
    } else {
        const double tx = static_cast<double>(qx);
        const double ty = static_cast<double>(qy);
        std::int32_t best = -1;
        double best_d2 = 1e300;
        const std::int64_t compared = tree.nearest({tx, ty}, best, best_d2);
        const std::int64_t all = searched.fetch_add(compared, std::memory_order_relaxed) + compared;
        const std::int64_t count = searches.fetch_add(1, std::memory_order_relaxed) + 1;
        const auto most_per_search =
            std::max(kLeastPointsPerSearch, static_cast<std::int64_t>(tree.points.size()) / 8);
        if (all > kPointsBeforeJudging && all > most_per_search * count) {
            throw Error(format_message("model too far from the track to look up (%lld points searched)",
                                       static_cast<long long>(all)));
        }
        const auto [s, w] = sample(static_cast<std::size_t>(best));
        const Solved r = solve(*trk, tx, ty, s, w);

        // The answer's height is eval(sw, w).z, which wraps sw again: the station of s serves only
        // when that changes nothing (a distance just below 0 can wrap to the lap's length).
        const double sw = trk->wrap_along(r.s);
        const bool same = r.at_end && trk->wrap_along(sw) == sw;
        result = TrackPoint{sw, r.w, same ? trk->height_at(r.at, r.w) : trk->eval(sw, r.w).z};
        if (zone.empty() || zone[static_cast<std::size_t>(best)] == 0) [[likely]] {
            cache.insert(qx, qy, result);
        } else {
            result = keep_levels(qx, qy, best / kLateralSamples, result, kHeight ? &z : nullptr);
        }
    }

    if (hint) {
        const double lap = trk->length;
        while (result.s - *hint > lap / 2) result.s -= lap;
        while (*hint - result.s > lap / 2) result.s += lap;
    }
    return result;
}

TrackPoint Inverse::lookup(double x, double y, const double* hint) {
    return look_up<false>(x, y, 0, hint);
}

TrackPoint Inverse::lookup_at(double x, double y, double z, const double* hint) {
    return look_up<true>(x, y, z, hint);
}

}  // namespace lapsmith
