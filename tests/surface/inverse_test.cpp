#include "surface/inverse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <latch>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/course.h"

namespace lapsmith {
namespace {

using testing::Course;

void expect_same(const TrackPoint& a, const TrackPoint& b) {
    EXPECT_EQ(a.s, b.s);
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.z, b.z);
}

// An 800-unit straight along +x with lines at -400, 0, 400 and a tilted surface z = w / 4.
TRK short_straight() {
    TRK trk = Course({-400, 0, 400}).straight(800).finish();
    for (std::size_t g = 0; g < 3; ++g) trk.line_records[g].c0 = trk.lines[g] / 4;
    return trk;
}

TEST(Inverse, SamplesAStationEvery4000UnitsAcrossTheLines) {
    TRK trk = Course({-1000, -200, 1000}).straight(8001).finish();
    const Inverse inv(trk);
    ASSERT_EQ(inv.tree.points.size(), 3u * 25);  // stations 0, 4000, 8000
    for (std::size_t k = 0; k < inv.tree.points.size(); ++k) {
        const auto [s, w] = inv.sample(k);
        EXPECT_EQ(s, 4000.0 * static_cast<double>(k / 25));
        EXPECT_EQ(w, k % 25 == 24 ? 1000 : -1000 + static_cast<double>(k % 25) * 2000 / 24);
        EXPECT_EQ(inv.tree.points[k][0], trk.eval(s, w).x);
        EXPECT_EQ(inv.tree.points[k][1], trk.eval(s, w).y);
    }
    trk.sections[0].length = 8000;
    trk.length = 8000;
    EXPECT_EQ(Inverse(trk).tree.points.size(), 2u * 25);
}

// Laps of up to 160,000 steps keep the 4000-unit step; a longer one spreads 160,000 stations over
// the lap (rounded up to whole units, so a few fewer fit), and the longest lap a TRK holds
// (2^31 - 1) samples 4 million points, not 13.4 million.
TEST(Inverse, SampleGridIsBounded) {
    const std::pair<std::int32_t, std::int64_t> steps[] = {
        {1, 4000},         {8001, 4000},      {640000000, 4000},  {640000001, 4001},
        {640160000, 4001}, {640160001, 4002}, {INT32_MAX, 13422},
    };
    for (const auto& [lap, step] : steps) EXPECT_EQ(sample_step(lap), step) << lap;

    const TRK trk = Course({-1000, 1000}).straight(INT32_MAX).finish();
    const Inverse inv(trk);
    ASSERT_EQ(inv.tree.points.size(), 159998u * 25);
    EXPECT_EQ(inv.sample(25).first, 13422.0);
    EXPECT_EQ(inv.sample(159998u * 25 - 1).first, 13422.0 * 159997);
    const SurfacePoint p = trk.eval(1e9 + 123, 500);
    const TrackPoint t = Inverse(trk).lookup(p.x, p.y);
    EXPECT_NEAR(t.s, 1e9 + 123, 1);
    EXPECT_NEAR(t.w, 500, 1);
}

TEST(Inverse, RoundsToNearestEvenAndMemoises) {
    const TRK trk = short_straight();
    Inverse inv(trk);

    const TrackPoint a = inv.lookup(10.4, 20.6);
    EXPECT_EQ(inv.cache.size(), 1u);
    const TrackPoint b = inv.lookup(9.6, 21.4);
    EXPECT_EQ(inv.cache.size(), 1u);  // answered from the cache
    expect_same(a, b);
    EXPECT_NEAR(a.s, 10, 0.5);
    EXPECT_NEAR(a.w, 21, 0.5);
    EXPECT_NEAR(a.z, a.w / 4, 1e-9);

    const struct {
        double x, y;
        std::int64_t kx, ky;
    } ties[] = {{10.5, 20, 10, 20}, {11.5, 20, 12, 20}, {-2.5, -0.5, -2, 0}, {100.49, 7.5, 100, 8}};
    for (const auto& t : ties) {
        inv.lookup(t.x, t.y);
        EXPECT_NE(inv.cache.find(t.kx, t.ky), nullptr) << t.x << ", " << t.y;
    }
    EXPECT_EQ(inv.cache.size(), 5u);
}

TEST(Inverse, QueryOnASampleNeedsNoNewtonStep) {
    const TRK trk = testing::oval({-1000, 0, 1000}, 30000, 12000);
    Inverse inv(trk);
    for (const std::size_t k : {0u, 7u, 24u, 25u * 9 + 3, 25u * 20 + 12}) {
        const auto [s, w] = inv.sample(k);
        const SurfacePoint p = trk.eval(s, w);
        // Only samples whose position is within 0.5 of its rounded point are exact starts.
        if (std::fabs(p.x - std::nearbyint(p.x)) + std::fabs(p.y - std::nearbyint(p.y)) >= 0.5) continue;
        const TrackPoint r = inv.lookup(p.x, p.y);
        EXPECT_EQ(r.s, s) << "sample " << k;
        EXPECT_EQ(r.w, w) << "sample " << k;
        EXPECT_EQ(r.z, p.z) << "sample " << k;
    }
}

TEST(Inverse, HintShiftsOnlyTheReturnedCopy) {
    const TRK trk = short_straight();
    Inverse inv(trk);
    const struct {
        double x, hint, want;
    } cases[] = {{5, 790, 805}, {790, 10, -10}, {5, 400, 5}, {790, 400, 790}, {5, 405.1, 805}, {5, 405, 5}};
    for (const auto& c : cases) {
        const TrackPoint r = inv.lookup(c.x, 0, &c.hint);
        EXPECT_NEAR(r.s, c.want, 1e-6) << "x " << c.x << ", hint " << c.hint;
    }
    const TrackPoint* five = inv.cache.find(5, 0);
    const TrackPoint* end = inv.cache.find(790, 0);
    ASSERT_NE(five, nullptr);
    ASSERT_NE(end, nullptr);
    EXPECT_NEAR(five->s, 5, 1e-6);
    EXPECT_NEAR(end->s, 790, 1e-6);
}

TEST(Inverse, OneLineTrack) {
    TRK trk = testing::oval({300}, 20000, 9000);
    Inverse inv(trk);
    for (std::size_t k = 1; k < 25; ++k) EXPECT_EQ(inv.tree.points[k], inv.tree.points[0]);
    for (const double s : {1000.0, 25000.0, 50000.0}) {
        for (const double w : {-500.0, 300.0, 900.0}) {
            const SurfacePoint p = trk.eval(s, w);
            const TrackPoint r = inv.lookup(p.x, p.y);
            EXPECT_NEAR(r.s, s, 2) << "s " << s << ", w " << w;
            EXPECT_NEAR(r.w, w, 2) << "s " << s << ", w " << w;
        }
    }
}

void expect_error(const std::function<void()>& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no error, expected \"" << message << "\"";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), message);
    }
}

// Every sample of a circle is equally far from its centre, so a search from there compares the
// whole tree; a model of such points is refused once the searches have done 100 million
// comparisons, instead of running for hours on a long lap.
TEST(Inverse, ModelFarFromTheTrackIsRefused) {
    constexpr std::int32_t kRadius = 2546479;  // a lap of 16 million units: 100,000 samples
    TRK trk = Course({0}).arc(kRadius, 2).arc(kRadius, 2).finish();
    Inverse inv(trk);
    std::string message;
    int lookups = 0;
    try {
        for (; lookups < 2000; ++lookups) inv.lookup(lookups % 50, kRadius + lookups / 50);
    } catch (const Error& e) {
        message = e.what();
    }
    EXPECT_GT(lookups, 900);  // about 100,000 comparisons each
    const std::string prefix = "model too far from the track to look up (";
    ASSERT_TRUE(message.starts_with(prefix)) << message;
    EXPECT_GT(std::stoll(message.substr(prefix.size())), 100000000);
    EXPECT_TRUE(message.ends_with(" points searched)")) << message;

    // Points on the road of the same track compare a few each and are never refused.
    Inverse on_road(trk);
    for (int k = 0; k < 2000; ++k) {
        const SurfacePoint p = trk.eval(8000.0 * k, 0);
        on_road.lookup(p.x, p.y);
    }
    EXPECT_LT(on_road.searched, 100 * on_road.searches);
}

TEST(Inverse, ZeroLengthSectionFailsExactlyWhenSelected) {
    // Section 1 has length 0 but owns [1000, 3000): no sample station lands in it.
    TRK trk = Course({-100, 100}).straight(1000).straight(2000).straight(5000).finish();
    trk.sections[1].length = 0;
    Inverse inv(trk);
    EXPECT_NO_THROW(inv.lookup(500, 0));
    EXPECT_NO_THROW(inv.lookup(6000, 0));
    const std::size_t cached = inv.cache.size();
    expect_error([&] { inv.lookup(2000, 0); }, "zero-length TRK section");
    EXPECT_EQ(inv.cache.size(), cached);
    EXPECT_EQ(inv.cache.find(2000, 0), nullptr);

    trk.sections[1].start = 4000;
    trk.starts[1] = 4000;
    trk.sections[2].start = 4500;
    trk.starts[2] = 4500;
    expect_error(
        [&] {
            const Inverse built(trk);
            (void)built;
        },
        "zero-length TRK section");

    // One that shares its start with the next section is never selected.
    trk.sections[1].start = 4500;
    trk.starts[1] = 4500;
    EXPECT_NO_THROW(Inverse{trk}.lookup(4600, 0));
}

TEST(PointCache, AgreesWithAMapAcrossReservesAndTheKeyRange) {
    const unsigned seed = 4242;
    std::mt19937_64 rng(seed);
    PointCache cache;
    std::map<std::pair<std::int64_t, std::int64_t>, TrackPoint> oracle;
    // Dense neighbours (the usual case), whole-range 32-bit keys, the 32-bit edges, and keys beyond.
    std::vector<std::pair<std::int64_t, std::int64_t>> keys;
    for (std::int64_t x = -50; x < 50; ++x) {
        for (std::int64_t y = 0; y < 40; ++y) keys.push_back({x, y});
    }
    for (int i = 0; i < 3000; ++i)
        keys.push_back({static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng())});
    for (const std::int64_t edge :
         {std::int64_t{INT32_MIN}, std::int64_t{INT32_MIN} + 1, std::int64_t{INT32_MAX},
          std::int64_t{INT32_MAX} + 1, std::int64_t{INT32_MIN} - 1, std::int64_t{1} << 40}) {
        keys.push_back({edge, 7});
        keys.push_back({7, edge});
        keys.push_back({edge, edge});
        keys.push_back({edge, 0});
    }
    std::shuffle(keys.begin(), keys.end(), rng);
    // Reserved in three steps, so that two rehashes move stored keys.
    const std::size_t steps[] = {0, 500, 2500, keys.size()};
    double tag = 0;
    for (std::size_t r = 0; r + 1 < std::size(steps); ++r) {
        cache.reserve(steps[r + 1] - steps[r]);
        for (std::size_t k = steps[r]; k < steps[r + 1]; ++k) {
            const auto [x, y] = keys[k];
            if (oracle.count({x, y})) continue;
            ASSERT_EQ(cache.find(x, y), nullptr) << "seed " << seed << ", key " << x << ", " << y;
            const TrackPoint p{tag, -tag, tag / 2};
            tag += 1;
            cache.insert(x, y, p);
            oracle[{x, y}] = p;
        }
    }
    EXPECT_EQ(cache.size(), oracle.size());
    const PointCache copy = cache;
    for (const PointCache* c : {static_cast<const PointCache*>(&cache), &copy}) {
        for (const auto& [key, p] : oracle) {
            const TrackPoint* got = c->find(key.first, key.second);
            ASSERT_NE(got, nullptr) << "seed " << seed << ", key " << key.first << ", " << key.second;
            EXPECT_EQ(got->s, p.s);
            EXPECT_EQ(got->w, p.w);
            EXPECT_EQ(got->z, p.z);
        }
        EXPECT_EQ(c->find(1000, 1000), nullptr);
    }
}

// Past what was reserved the table keeps nothing more (its probes stay short), the side map still
// does, and what it holds is still found.
TEST(PointCache, AFullTableKeepsWhatItHolds) {
    PointCache cache;
    cache.reserve(10);
    const std::size_t capacity = cache.capacity();
    ASSERT_GE(capacity, 10u);
    for (std::size_t i = 0; i < capacity + 100; ++i) {
        cache.insert(static_cast<std::int64_t>(i), 3, TrackPoint{static_cast<double>(i), 0, 0});
    }
    EXPECT_EQ(cache.size(), capacity);
    for (std::size_t i = 0; i < capacity + 100; ++i) {
        const TrackPoint* got = cache.find(static_cast<std::int64_t>(i), 3);
        if (i < capacity) {
            ASSERT_NE(got, nullptr) << i;
            EXPECT_EQ(got->s, static_cast<double>(i));
        } else {
            EXPECT_EQ(got, nullptr) << i;
        }
    }
    cache.insert(std::int64_t{1} << 40, 0, TrackPoint{1, 2, 3});
    ASSERT_NE(cache.find(std::int64_t{1} << 40, 0), nullptr);
    EXPECT_EQ(cache.size(), capacity + 1);

    // A reserve between phases makes room again without losing anything.
    cache.reserve(1);
    cache.insert(-1, 3, TrackPoint{-1, 0, 0});
    EXPECT_NE(cache.find(-1, 3), nullptr);
    EXPECT_NE(cache.find(0, 3), nullptr);
    EXPECT_EQ(cache.size(), capacity + 2);
}

TEST(Inverse, FarOffQueriesAreAnsweredAndCached) {
    const TRK trk = testing::oval({-1000, 0, 1000}, 30000, 12000);
    Inverse inv(trk);
    const TrackPoint a = inv.lookup(3.0e9, -2.5e9);
    const TrackPoint b = inv.lookup(3.0e9 + 0.3, -2.5e9);
    EXPECT_EQ(inv.cache.size(), 1u);
    EXPECT_EQ(a.s, b.s);
    EXPECT_EQ(a.w, b.w);
    EXPECT_NE(inv.cache.find(3000000000, -2500000000), nullptr);

    // Nothing to round to: still an answer, not undefined behaviour.
    EXPECT_NO_THROW(inv.lookup(std::nan(""), 1e300));
    EXPECT_NO_THROW(inv.lookup(-1e19, std::numeric_limits<double>::infinity()));
}

// eval then lookup gives back (s, w): s modulo the lap and both within 2 track units.
void expect_inverts(const TRK& trk, unsigned seed, int count) {
    Inverse inv(trk);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> along(0, trk.length);
    std::uniform_real_distribution<double> across(trk.lines.front(), trk.lines.back());
    for (int i = 0; i < count; ++i) {
        const double s = along(rng), w = across(rng);
        const SurfacePoint p = trk.eval(s, w);
        const TrackPoint r = inv.lookup(p.x, p.y);
        const double ds = std::remainder(r.s - s, trk.length);
        ASSERT_LE(std::fabs(ds), 2) << "seed " << seed << ", s " << s << ", w " << w << ", got s " << r.s;
        ASSERT_LE(std::fabs(r.w - w), 2)
            << "seed " << seed << ", s " << s << ", w " << w << ", got w " << r.w;
        ASSERT_GE(r.s, 0);
        ASSERT_LT(r.s, trk.length);
        ASSERT_EQ(r.z, trk.eval(r.s, r.w).z);
    }
}

// Threads sharing one Inverse get exactly a serial Inverse's answers: when they miss the same points
// at once, when the table fills up under them (then answers are computed and not kept), and for
// keys of the side map.
TEST(Inverse, SharedByThreadsAnswersAsASerialOne) {
    const TRK trk = testing::road_course({-1500, -500, 500, 1500});
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> along(0, trk.length), across(-1600, 1600);
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < 3000; ++i) {
        const SurfacePoint p = trk.eval(along(rng), across(rng));
        points.push_back({p.x, p.y});
    }
    points.push_back({3.0e9, -2.5e9});
    points.push_back({-4.0e9, 12});

    Inverse serial(trk);
    std::vector<TrackPoint> want;
    for (const auto& [x, y] : points) want.push_back(serial.lookup(x, y));

    constexpr int kThreads = 4;
    for (const std::size_t room : {std::size_t{100000}, std::size_t{600}}) {
        Inverse shared(trk);
        shared.cache = PointCache{};
        shared.reserve_cache(room);
        std::vector<std::vector<TrackPoint>> got(kThreads);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Threads 0 and 1 go the same way, so they often miss the same point together;
                // 2 and 3 start at other places and go backwards, overlapping both.
                const std::size_t n = points.size();
                std::vector<TrackPoint>& mine = got[static_cast<std::size_t>(t)];
                mine.resize(n);
                start.arrive_and_wait();
                for (std::size_t k = 0; k < n; ++k) {
                    const std::size_t i = t < 2 ? k : (n - 1 - k + static_cast<std::size_t>(t) * 700) % n;
                    shared.prefetch(points[i].first, points[i].second);
                    mine[i] = shared.lookup(points[i].first, points[i].second);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (int t = 0; t < kThreads; ++t) {
            for (std::size_t i = 0; i < points.size(); ++i) {
                const TrackPoint& a = got[static_cast<std::size_t>(t)][i];
                ASSERT_EQ(a.s, want[i].s) << "room " << room << ", thread " << t << ", point " << i;
                ASSERT_EQ(a.w, want[i].w) << "room " << room << ", thread " << t << ", point " << i;
                ASSERT_EQ(a.z, want[i].z) << "room " << room << ", thread " << t << ", point " << i;
            }
        }
        EXPECT_LE(shared.cache.size(), std::min(serial.cache.size(), shared.cache.capacity() + 2));
        EXPECT_GE(shared.searches.load(), static_cast<std::int64_t>(serial.cache.size()));
    }
}

TEST(Inverse, InvertsTheSurface) {
    expect_inverts(testing::oval({-1000, 0, 1000}, 30000, 12000, 60), 1, 4000);
    expect_inverts(testing::oval({-2500, -1000, 0, 1000, 2500}, 120000, 25000), 2, 4000);
    expect_inverts(testing::road_course({-1500, -500, 500, 1500}), 3, 6000);
    expect_inverts(testing::road_course({-2000, -1000, 0, 1000, 2000}), 4, 6000);
}

}  // namespace
}  // namespace lapsmith
