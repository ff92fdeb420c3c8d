#include "surface/inverse.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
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

// The largest table: 2^28 slots (4 GB), whose answers' places still fit the slots' 32-bit index. A
// model that could ask for more has the answers that fit kept.
constexpr std::size_t kMostSlots = std::size_t{1} << 28;

// The packed key of a near point, top bit flipped so that the one excluded key (x = INT32_MIN, y = 0)
// is the zero of an unused slot.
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
        slots_ = static_cast<Slot*>(zeroed_table(other.slot_count_ * sizeof(Slot)));
        values_ = static_cast<TrackPoint*>(zeroed_table(other.value_limit_ * sizeof(TrackPoint)));
        slot_count_ = other.slot_count_;
        value_limit_ = other.value_limit_;
        const std::size_t used = std::min(other.next_.load(), other.value_limit_);
        std::memcpy(static_cast<void*>(slots_), other.slots_, slot_count_ * sizeof(Slot));
        std::memcpy(static_cast<void*>(values_), other.values_, used * sizeof(TrackPoint));
        next_.store(used);
        reset_lanes();
        lanes_[0].stored.store(other.stored_keys());
    }
    const std::lock_guard<std::mutex> lock(other.far_mutex_);
    far_ = other.far_;
    return *this;
}

PointCache::~PointCache() {
    release();
}

void PointCache::release() {
    free_table(slots_, slot_count_ * sizeof(Slot));
    free_table(values_, value_limit_ * sizeof(TrackPoint));
    slots_ = nullptr;
    values_ = nullptr;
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
        grown.slots_ = static_cast<Slot*>(zeroed_table(count * sizeof(Slot)));
        grown.slot_count_ = count;
        grown.values_ = static_cast<TrackPoint*>(zeroed_table(count / 4 * 3 * sizeof(TrackPoint)));
        grown.value_limit_ = count / 4 * 3;
    } catch (const std::bad_alloc&) {
        // Room is only a saving: without it the answers are computed again, and the same.
        return;
    }
    if (used > 0) std::memcpy(static_cast<void*>(grown.values_), values_, used * sizeof(TrackPoint));
    // Answers keep their places, so only the slots move.
    const std::size_t mask = count - 1;
    for (std::size_t i = 0; i < slot_count_; ++i) {
        const Slot& slot = slots_[i];
        if (slot.key == 0) continue;
        std::size_t j = grown.home(slot.key);
        while (grown.slots_[j].key != 0) j = (j + 1) & mask;
        grown.slots_[j] = slot;
    }
    std::swap(slots_, grown.slots_);
    std::swap(values_, grown.values_);
    std::swap(slot_count_, grown.slot_count_);
    std::swap(value_limit_, grown.value_limit_);
    // grown now holds the old table and frees it; the counts stay with this one.
}

const TrackPoint* PointCache::find(std::int64_t x, std::int64_t y) const {
    if (!near_key(x, y)) {
        const std::lock_guard<std::mutex> lock(far_mutex_);
        const auto it = far_.find({x, y});
        return it == far_.end() ? nullptr : &it->second;
    }
    if (slot_count_ == 0) return nullptr;
    const std::uint64_t key = packed_key(x, y);
    const std::size_t mask = slot_count_ - 1;
    for (std::size_t i = home(key);; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        const std::uint64_t k = std::atomic_ref<std::uint64_t>(slot.key).load(std::memory_order_relaxed);
        if (k == 0) return nullptr;
        if (k == key) {
            const std::uint32_t index =
                std::atomic_ref<std::uint32_t>(slot.index).load(std::memory_order_acquire);
            return index == 0 ? nullptr : &values_[index - 1];
        }
    }
}

void PointCache::prefetch(std::int64_t x, std::int64_t y) const {
    if (slot_count_ == 0 || !near_key(x, y)) return;
    // A real load, not a prefetch hint: here a hint measured no faster than nothing, while loads
    // issued back to back overlap and make a measurement about a tenth faster.
    (void)std::atomic_ref<std::uint64_t>(slots_[home(packed_key(x, y))].key).load(std::memory_order_relaxed);
}

void PointCache::insert(std::int64_t x, std::int64_t y, const TrackPoint& point) {
    if (!near_key(x, y)) {
        const std::lock_guard<std::mutex> lock(far_mutex_);
        far_.emplace(std::pair{x, y}, point);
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
    const std::size_t mask = slot_count_ - 1;
    for (std::size_t i = home(key);; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        std::atomic_ref<std::uint64_t> slot_key(slot.key);
        std::uint64_t k = slot_key.load(std::memory_order_relaxed);
        if (k == 0 && slot_key.compare_exchange_strong(k, key, std::memory_order_relaxed)) {
            const std::size_t place = take_place(lane);
            // Without a place the key keeps an unpublished answer, which every find takes for a miss.
            if (place >= value_limit_) return;
            values_[place] = point;
            std::atomic_ref<std::uint32_t>(slot.index)
                .store(static_cast<std::uint32_t>(place + 1), std::memory_order_release);
            lane.stored.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (k == key) return;  // another thread's answer, the same as this one
    }
}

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
    const std::size_t chunks = chunk_count(share, count, 1024);
    // Every sample is its own evaluation, so chunks of stations may fill their places in any order.
    share_tasks(share, chunks, [&](std::size_t k) {
        const std::size_t end = chunk_begin(k + 1, chunks, count);
        for (std::size_t station = chunk_begin(k, chunks, count); station < end; ++station) {
            const auto s = static_cast<double>(static_cast<std::int64_t>(station) * station_step);
            for (std::size_t j = 0; j < lateral.size(); ++j) {
                const SurfacePoint p = definition.eval_ground(s, lateral[j]);
                points[station * kLateralSamples + j] = {p.x, p.y};
            }
        }
    });
    tree = KdTree2(std::move(points), share);
    cache.reserve(std::max(kFirstKeys, tree.points.size()));
}

Inverse::Inverse(const Inverse& other)
    : trk(other.trk),
      tree(other.tree),
      station_step(other.station_step),
      lateral(other.lateral),
      cache(other.cache),
      searched(other.searched.load()),
      searches(other.searches.load()) {}

Inverse& Inverse::operator=(const Inverse& other) {
    trk = other.trk;
    tree = other.tree;
    station_step = other.station_step;
    lateral = other.lateral;
    cache = other.cache;
    searched.store(other.searched.load());
    searches.store(other.searches.load());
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
        const std::int64_t compared = tree.nearest({tx, ty}, best, best_d2);
        const std::int64_t all = searched.fetch_add(compared, std::memory_order_relaxed) + compared;
        const std::int64_t count = searches.fetch_add(1, std::memory_order_relaxed) + 1;
        const auto most_per_search =
            std::max(kLeastPointsPerSearch, static_cast<std::int64_t>(tree.points.size()) / 8);
        if (all > kPointsBeforeJudging && all > most_per_search * count) {
            throw Error(format_message("model too far from the track to look up (%lld points searched)",
                                       static_cast<long long>(all)));
        }
        auto [s, w] = sample(static_cast<std::size_t>(best));

        // The probes at one distance share its section and angle, and so does the height when the
        // last of them stands where the search ends.
        TrkStation at;
        bool at_end = false;
        for (int it = 0; it < kNewtonIterations; ++it) {
            at = trk->station(s);
            const SurfacePoint p0 = trk->ground_at(at, w);
            const double ex = tx - p0.x;
            const double ey = ty - p0.y;
            at_end = true;
            if (std::fabs(ex) + std::fabs(ey) < 0.5) break;
            const SurfacePoint p1 = trk->eval_ground(s + kStep, w);
            const SurfacePoint p2 = trk->ground_at(at, w + kStep);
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
            at_end = false;
        }

        // The answer's height is eval(sw, w).z, which wraps sw again: the station of s serves only
        // when that changes nothing (a distance just below 0 can wrap to the lap's length).
        const double sw = trk->wrap_along(s);
        const bool same = at_end && trk->wrap_along(sw) == sw;
        result = TrackPoint{sw, w, same ? trk->height_at(at, w) : trk->eval(sw, w).z};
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
