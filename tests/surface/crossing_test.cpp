#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <latch>
#include <numbers>
#include <thread>
#include <vector>

#include "surface/inverse.h"
#include "tests/support/course.h"
#include "tests/support/error_text.h"

namespace lapsmith {
namespace {

using testing::Course;
using testing::error_text;

// A road 10 m wide (lines 100,000 apart) and a loop radius of 400,123: the point where the passes
// cross lies halfway between two sample stations of the upper pass (see ZeroLengthSection...).
const std::vector<std::int32_t> kLines = {-100000, -50000, 0, 50000, 100000};
constexpr std::int32_t kRadius = 400123;
constexpr std::int32_t kBridge = 39370;  // 2 m

// A figure-eight crossing itself at right angles at (r, 0): east along y = 0 at height 0 (the lower
// pass), three quarters left while climbing to `bridge`, south along x = r at that height (the
// upper pass), three quarters right down to 0, back to the start. With a zero gap the upper
// straight's piece over the crossing (3400 units holding no sample station) has length 0.
struct FigureEight {
    TRK trk;
    double lower_end = 0;                   // the lower pass is s in [0, lower_end)
    double upper_start = 0, upper_end = 0;  // the upper pass
    double crossing_upper_s = 0;            // s of the upper pass at the crossing
};

FigureEight figure_eight(std::int32_t bridge, bool zero_gap = false) {
    const std::int32_t r = kRadius;
    const auto arc = static_cast<std::int32_t>(std::lround(1.5 * std::numbers::pi * r));
    FigureEight f;
    f.lower_end = 2.0 * r;
    f.upper_start = 2.0 * r + arc;
    f.upper_end = f.upper_start + 2.0 * r;
    f.crossing_upper_s = f.upper_start + r;
    Course course(kLines);
    course.straight(2 * r, 0).arc(r, 3, bridge);
    std::size_t gap_section = 0;
    if (zero_gap) {
        const auto crossing = static_cast<std::int32_t>(f.crossing_upper_s);
        const std::int32_t gap_start = crossing - crossing % 4000 + 300;
        const std::int32_t first = gap_start - static_cast<std::int32_t>(f.upper_start);
        course.straight(first, bridge).straight(3400, bridge).straight(2 * r - first - 3400, bridge);
        gap_section = 3;
    } else {
        course.straight(2 * r, bridge);
    }
    f.trk = course.arc(r, -3, 0).finish();
    if (zero_gap) f.trk.sections[gap_section].length = 0;
    return f;
}

bool on_lower(const FigureEight& f, const TrackPoint& p) {
    return p.s >= 0 && p.s < f.lower_end && p.z == 0;
}

bool on_upper(const FigureEight& f, const TrackPoint& p, double bridge) {
    return p.s >= f.upper_start && p.s < f.upper_end && p.z == bridge;
}

void expect_same(const TrackPoint& a, const TrackPoint& b, const char* what) {
    EXPECT_EQ(a.s, b.s) << what;
    EXPECT_EQ(a.w, b.w) << what;
    EXPECT_EQ(a.z, b.z) << what;
}

// Points over the crossing, well inside both roads.
std::vector<std::pair<double, double>> crossing_points() {
    std::vector<std::pair<double, double>> out;
    for (int i = -4; i <= 4; ++i) {
        for (int j = -4; j <= 4; ++j) out.push_back({kRadius + 21000.0 * i + 0.3 * j, 19500.0 * j + 0.2 * i});
    }
    return out;
}

TEST(Crossing, PassesSplitOnGapsAndJoinOverTheLapSeam) {
    constexpr std::int64_t kStations = 100;
    const auto samples = [](std::vector<std::int32_t> stations) {
        std::vector<std::int32_t> out;
        std::sort(stations.begin(), stations.end());
        for (const std::int32_t a : stations) {
            out.push_back(a * Inverse::kLateralSamples + 3);
            out.push_back(a * Inverse::kLateralSamples + 20);
        }
        return out;
    };
    const struct {
        std::vector<std::int32_t> stations;
        std::vector<std::vector<std::int32_t>> passes;  // by station
    } cases[] = {
        {{0, 1, 98, 99}, {{0, 1, 98, 99}}},
        {{0, 91}, {{0}, {91}}},
        {{0, 92}, {{0, 92}}},
        {{10, 18}, {{10, 18}}},
        {{10, 19}, {{10}, {19}}},
        {{10, 18, 27, 35}, {{10, 18}, {27, 35}}},
        {{2, 40, 50, 95}, {{2, 95}, {40}, {50}}},
        {{30}, {{30}}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::int32_t>> want;
        for (const auto& pass : c.passes) want.push_back(samples(pass));
        // The seam-joined pass keeps its samples ascending: the first run's, then the last run's.
        EXPECT_EQ(sample_passes(samples(c.stations), kStations), want)
            << ::testing::PrintToString(c.stations);
    }
}

TEST(Crossing, BridgePicksTheLevelNearestTheHeight) {
    const FigureEight f = figure_eight(kBridge);
    Inverse inv(f.trk);
    EXPECT_EQ(inv.crossings, 1);
    ASSERT_EQ(inv.zone.size(), inv.tree.points.size());
    EXPECT_GT(std::count(inv.zone.begin(), inv.zone.end(), 1), 0);
    // The place holds the point where the passes cross and the road around it, not the loops: the
    // samples on the other pass's band (1000 beyond its outer lines) and the rest of their cells'.
    ASSERT_EQ(inv.crossing_places.size(), 1u);
    const CrossingPlace& place = inv.crossing_places[0];
    EXPECT_LE(place.min_x, kRadius);
    EXPECT_GE(place.max_x, kRadius);
    EXPECT_LE(place.min_y, 0);
    EXPECT_GE(place.max_y, 0);
    const double half = f.trk.lines.back() + 1000 + inv.reach;
    EXPECT_GE(place.min_x, kRadius - half);
    EXPECT_LE(place.max_x, kRadius + half);
    EXPECT_GE(place.min_y, -half);
    EXPECT_LE(place.max_y, half);

    std::int64_t lookups = 0, off_ground = 0;
    for (const auto& [x, y] : crossing_points()) {
        const TrackPoint a0 = inv.lookup(x, y);
        ASSERT_TRUE(on_lower(f, a0) || on_upper(f, a0, kBridge)) << x << ", " << y;
        const bool a0_upper = on_upper(f, a0, kBridge);

        const struct {
            double z;
            bool upper;
        } heights[] = {{100, false}, {kBridge - 100, true}, {1e9, true}, {-1e9, false}, {3000, false}};
        for (const auto& h : heights) {
            const TrackPoint p = inv.lookup_at(x, y, h.z);
            ++lookups;
            if (h.upper != a0_upper) ++off_ground;
            if (h.upper) {
                EXPECT_TRUE(on_upper(f, p, kBridge)) << x << ", " << y << " at " << h.z << ": s " << p.s;
            } else {
                EXPECT_TRUE(on_lower(f, p)) << x << ", " << y << " at " << h.z << ": s " << p.s;
            }
            // The level's own answer: the point lies on it.
            const SurfacePoint back = f.trk.eval(p.s, p.w);
            EXPECT_LE(std::fabs(back.x - std::nearbyint(x)) + std::fabs(back.y - std::nearbyint(y)), 1);
        }
        // Exactly midway, and without a height: the ground-plane answer.
        expect_same(inv.lookup_at(x, y, kBridge / 2.0), a0, "midway");
        expect_same(inv.lookup(x, y), a0, "no height");
    }
    const auto points = static_cast<std::int64_t>(crossing_points().size());
    EXPECT_EQ(inv.resolved, lookups + points);
    EXPECT_EQ(inv.changed, off_ground);
    EXPECT_EQ(inv.ambiguous, points);  // only the midway ones
}

// The band decides whether a point counts, not which surface it belongs to: 2000 units beyond the
// lower road's edge, under the deck, the lower height still gets the lower pass, its w beyond the
// band (for the measurement to drop), and the deck's height the deck.
TEST(Crossing, LookupsLeaveTheBandToTheirCallers) {
    const FigureEight f = figure_eight(kBridge);
    Inverse inv(f.trk);
    const double band_hi = kLines.back() + 1000;
    for (const double x : {kRadius - 60000.0, kRadius + 0.0, kRadius + 45000.0}) {
        const double y = kLines.back() + 2000.0;
        const TrackPoint low = inv.lookup_at(x, y, 50);
        EXPECT_TRUE(on_lower(f, low)) << x << ": s " << low.s;
        EXPECT_NEAR(low.w, y, 1);
        EXPECT_GT(low.w, band_hi);
        const TrackPoint high = inv.lookup_at(x, y, kBridge);
        EXPECT_TRUE(on_upper(f, high, kBridge)) << x << ": s " << high.s;
        EXPECT_NEAR(high.w, x - kRadius, 1);
    }
}

TEST(Crossing, OneEntryAnswersEveryHeight) {
    const FigureEight f = figure_eight(kBridge);
    Inverse inv(f.trk);
    const double x = kRadius + 7000.1, y = -3000.2;
    const TrackPoint low = inv.lookup_at(x, y, 0);
    const std::size_t entries = inv.cache.size();
    const std::int64_t searches = inv.searches;
    const TrackPoint high = inv.lookup_at(x + 0.3, y, kBridge);  // the same rounded point
    EXPECT_EQ(inv.cache.size(), entries);
    EXPECT_EQ(inv.searches, searches);
    EXPECT_TRUE(on_lower(f, low));
    EXPECT_TRUE(on_upper(f, high, kBridge));

    const std::vector<TrackPoint>* others = nullptr;
    const TrackPoint* primary = inv.cache.find(std::lround(x), std::lround(y), others);
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(others, nullptr);
    ASSERT_EQ(others->size(), 1u);
    const TrackPoint a0 = inv.lookup(x, y);
    expect_same(*primary, a0, "primary");
    expect_same(on_lower(f, a0) ? high : low, others->front(), "other level");
}

TEST(Crossing, HintShiftsOnlyTheChosenAnswer) {
    const FigureEight f = figure_eight(kBridge);
    Inverse inv(f.trk);
    const double x = kRadius - 15000, y = 12000;
    const double lap = f.trk.length;
    const TrackPoint low = inv.lookup_at(x, y, 0);
    const TrackPoint high = inv.lookup_at(x, y, kBridge);
    const double ahead = high.s + lap;
    const TrackPoint shifted = inv.lookup_at(x, y, kBridge, &ahead);
    EXPECT_EQ(shifted.s, high.s + lap);
    EXPECT_EQ(shifted.w, high.w);
    EXPECT_EQ(shifted.z, high.z);
    const double behind = low.s - lap;
    EXPECT_EQ(inv.lookup_at(x, y, 0, &behind).s, low.s - lap);
    // The entry keeps both levels unshifted.
    expect_same(inv.lookup_at(x, y, kBridge), high, "upper level again");
    expect_same(inv.lookup_at(x, y, 0), low, "lower level again");
}

// Both passes at one height: every height ties, and ties keep the ground-plane answer.
TEST(Crossing, LevelCrossingKeepsTheGroundPlaneAnswer) {
    const FigureEight f = figure_eight(0);
    Inverse inv(f.trk);
    EXPECT_EQ(inv.crossings, 1);
    for (const auto& [x, y] : crossing_points()) {
        const TrackPoint a0 = inv.lookup(x, y);
        for (const double z : {-1e9, -100.0, 0.0, 250.0, 1e9})
            expect_same(inv.lookup_at(x, y, z), a0, "level");
    }
    EXPECT_GT(inv.resolved, 0);
    EXPECT_EQ(inv.changed, 0);
    EXPECT_EQ(inv.ambiguous, 0);
}

// The track moved by dy: the straights' lines and the arcs' centres.
TRK moved(TRK trk, std::int32_t dy) {
    for (TrkSection& sec : trk.sections) {
        if (sec.kind != 1) {
            sec.ay += dy;
            continue;
        }
        for (std::size_t g = 0; g < trk.lines.size(); ++g)
            trk.line_records[static_cast<std::size_t>(sec.first_line) + g].py += dy;
    }
    return trk;
}

// Two parallel legs (the straights of a narrow oval, one along y = 0 eastwards, one westwards above
// it) 0.5 m apart edge to edge: their inner edges lie in neighbouring rows of the build's cells,
// so those cells are near, but farther apart than any sample reaches, so no sample is double, there
// is no zone, and every answer is the ground-plane one.
TEST(Crossing, NearMissHasNoZone) {
    const std::vector<std::int32_t> lines = {-100000, 0, 100000};
    constexpr std::int32_t kGap = 19686;  // edge to edge
    constexpr std::int32_t kHairpin = (200000 + kGap) / 2;
    const TRK flat = testing::oval(lines, 300000, kHairpin);
    // A cell border 5000 above the lower leg's inner edge (y = 100,000).
    const double reach = Inverse(flat).reach;
    const auto dy = static_cast<std::int32_t>(std::ceil(std::ceil(105000 / reach) * reach)) - 105000;
    const TRK trk = moved(flat, dy);
    Inverse inv(trk);
    EXPECT_EQ(inv.crossings, 0);
    EXPECT_TRUE(inv.crossing_places.empty());
    EXPECT_TRUE(std::all_of(inv.zone.begin(), inv.zone.end(), [](std::uint8_t z) { return z == 0; }));

    const double lower_edge = trk.eval(150000, 100000).y;
    const double upper_edge = trk.eval(trk.sections[2].start + 150000.0, 100000).y;
    ASSERT_EQ(upper_edge - lower_edge, kGap);
    EXPECT_EQ(std::floor(lower_edge / inv.reach) + 1, std::floor(upper_edge / inv.reach));
    EXPECT_GT(kGap, inv.reach);

    for (double s = 0; s < trk.length; s += 7919) {
        for (const double w : {-100000.0, 60000.0, 100000.0, 101000.0, 110000.0}) {
            const SurfacePoint p = trk.eval(s, w);
            const TrackPoint want = inv.lookup(p.x, p.y);
            expect_same(inv.lookup_at(p.x, p.y, p.z + 30000), want, "near miss");
        }
    }
    EXPECT_EQ(inv.resolved, 0);
}

TEST(Crossing, TrackWithoutCrossingHasNoZone) {
    const TRK trk = testing::road_course({-1500, -500, 500, 1500});
    const Inverse inv(trk);
    EXPECT_EQ(inv.crossings, 0);
    EXPECT_TRUE(inv.crossing_places.empty());
    EXPECT_TRUE(std::all_of(inv.zone.begin(), inv.zone.end(), [](std::uint8_t z) { return z == 0; }));

    // R: the farthest neighbours along (over the seam too) and across, and 1000 beyond.
    const std::size_t stations = inv.tree.points.size() / Inverse::kLateralSamples;
    double along = 0, across = 0;
    for (std::size_t a = 0; a < stations; ++a) {
        for (std::size_t i = 0; i < Inverse::kLateralSamples; ++i) {
            const Point2& p = inv.tree.points[a * Inverse::kLateralSamples + i];
            const Point2& next = inv.tree.points[(a + 1) % stations * Inverse::kLateralSamples + i];
            along = std::max(along, std::hypot(next[0] - p[0], next[1] - p[1]));
            if (i == 0) continue;
            const Point2& before = inv.tree.points[a * Inverse::kLateralSamples + i - 1];
            across = std::max(across, std::hypot(p[0] - before[0], p[1] - before[1]));
        }
    }
    EXPECT_GT(along, 4000);  // the outer edges of the corners
    EXPECT_NEAR(across, 125, 1e-9);
    EXPECT_EQ(inv.reach, along + across + 1000);
}

// The upper pass's piece over the crossing has length 0 and owns no sample station: the build's
// trial solves that meet it skip that pass, and the build stands; a lookup in the zone that must
// solve there fails as any lookup there does, and keeps nothing.
TEST(Crossing, ZeroLengthSectionFailsTheLookupNotTheBuild) {
    const FigureEight f = figure_eight(kBridge, true);
    Inverse inv(f.trk);
    EXPECT_EQ(inv.crossings, 1);

    // The lower pass's sample at (400,000, 0): its own answer is found, the upper pass's is in the
    // zero-length piece.
    const std::size_t entries = inv.cache.size();
    EXPECT_EQ(error_text([&] { inv.lookup(400000, 0); }), "zero-length TRK section");
    EXPECT_EQ(error_text([&] { inv.lookup_at(400000, 0, kBridge); }), "zero-length TRK section");
    EXPECT_EQ(inv.cache.size(), entries);
    EXPECT_EQ(inv.cache.find(400000, 0), nullptr);

    // Beside the piece both levels are found.
    EXPECT_TRUE(on_upper(f, inv.lookup_at(400000, 20000, kBridge), kBridge));
    EXPECT_TRUE(on_lower(f, inv.lookup_at(400000, 20000, 0)));
}

// Copies carry the zones, the kept levels and the counts; forget clears the counts only.
TEST(Crossing, CopiesAndForgetKeepTheZones) {
    const FigureEight f = figure_eight(kBridge);
    Inverse inv(f.trk);
    const double x = kRadius + 3000, y = 4000;
    const TrackPoint high = inv.lookup_at(x, y, kBridge);
    Inverse copy = inv;
    EXPECT_EQ(copy.zone, inv.zone);
    EXPECT_EQ(copy.reach, inv.reach);
    EXPECT_EQ(copy.crossings, 1);
    ASSERT_EQ(copy.crossing_places.size(), 1u);
    EXPECT_EQ(copy.crossing_places[0].min_x, inv.crossing_places[0].min_x);
    EXPECT_EQ(copy.crossing_places[0].max_y, inv.crossing_places[0].max_y);
    EXPECT_EQ(copy.resolved, 1);
    const std::int64_t searches = copy.searches;
    expect_same(copy.lookup_at(x, y, kBridge), high, "copy");
    EXPECT_EQ(copy.searches, searches);

    const FigureEight level = figure_eight(0);
    Inverse assigned(level.trk);
    assigned = copy;
    expect_same(assigned.lookup_at(x, y, kBridge), high, "assigned");
    EXPECT_EQ(assigned.resolved, 3);

    assigned.forget();
    EXPECT_EQ(assigned.resolved, 0);
    EXPECT_EQ(assigned.changed, 0);
    EXPECT_EQ(assigned.ambiguous, 0);
    EXPECT_EQ(assigned.zone, inv.zone);
    expect_same(assigned.lookup_at(x, y, kBridge), high, "after forget");
}

// Threads sharing the Inverse get a serial one's answers at every height.
TEST(Crossing, SharedByThreadsAnswersAsASerialOne) {
    const FigureEight f = figure_eight(kBridge);
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < 600; ++i) points.push_back({kRadius - 90000 + 300.7 * i, 90000 - 290.3 * i});
    const double heights[] = {0, kBridge, kBridge / 2.0};

    Inverse serial(f.trk);
    std::vector<TrackPoint> want;
    for (const auto& [x, y] : points) {
        for (const double z : heights) want.push_back(serial.lookup_at(x, y, z));
    }

    Inverse shared(f.trk);
    constexpr int kThreads = 4;
    std::vector<std::vector<TrackPoint>> got(kThreads, std::vector<TrackPoint>(want.size()));
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (std::size_t k = 0; k < want.size(); ++k) {
                const std::size_t i = t % 2 == 0 ? k : want.size() - 1 - k;
                const auto& [x, y] = points[i / 3];
                got[static_cast<std::size_t>(t)][i] = shared.lookup_at(x, y, heights[i % 3]);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t i = 0; i < want.size(); ++i) {
            const TrackPoint& a = got[static_cast<std::size_t>(t)][i];
            ASSERT_EQ(a.s, want[i].s) << "thread " << t << ", lookup " << i;
            ASSERT_EQ(a.w, want[i].w) << "thread " << t << ", lookup " << i;
            ASSERT_EQ(a.z, want[i].z) << "thread " << t << ", lookup " << i;
        }
    }
    EXPECT_EQ(shared.resolved, kThreads * serial.resolved);
    EXPECT_EQ(shared.changed, kThreads * serial.changed);
    EXPECT_EQ(shared.ambiguous, kThreads * serial.ambiguous);
}

}  // namespace
}  // namespace lapsmith
