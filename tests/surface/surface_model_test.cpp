#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "surface/trk.h"
#include "tests/support/course.h"

namespace lapsmith {
namespace {

using testing::finish_trk;

constexpr std::int32_t kUnit = 1 << 30;

TrkLine line(std::int32_t c0, std::int32_t px = 0, std::int32_t py = 0) {
    TrkLine l;
    l.c0 = c0;
    l.px = px;
    l.py = py;
    return l;
}

TrkSection straight_x(std::int32_t start, std::int32_t length, std::int32_t first_line) {
    TrkSection sec;
    sec.kind = 1;
    sec.start = start;
    sec.length = length;
    sec.ax = kUnit;  // travel along +x
    sec.by = kUnit;  // w grows along +y
    sec.first_line = first_line;
    return sec;
}

// Three lines at -400, 0, 400 over one straight of length 8000, heights 100, 200, 600.
TRK three_lines() {
    TRK trk;
    trk.lines = {-400, 0, 400};
    trk.line_records = {line(100, 0, -400), line(200, 0, 0), line(600, 0, 400)};
    trk.sections = {straight_x(0, 8000, 0)};
    return finish_trk(trk, 8000);
}

TEST(WrapAlong, BringsEveryDistanceIntoOneLap) {
    const TRK trk = three_lines();
    const struct {
        double s, want;
    } cases[] = {{-1, 7999},       {8000, 0},  {2 * 8000 + 5, 5}, {0, 0},
                 {7999.5, 7999.5}, {-8000, 0}, {-16001, 7999}};
    for (const auto& c : cases) EXPECT_EQ(trk.wrap_along(c.s), c.want) << "s = " << c.s;
    EXPECT_TRUE(std::isnan(trk.wrap_along(std::nan(""))));
}

TEST(SectionAt, PicksTheLastStartAtOrBelow) {
    TRK trk;
    trk.lines = {0};
    trk.line_records = {line(0), line(0), line(0)};
    trk.sections = {straight_x(100, 900, 0), straight_x(1000, 500, 1), straight_x(1500, 500, 2)};
    trk = finish_trk(trk, 2000);
    const struct {
        double s;
        std::size_t want;
    } cases[] = {{0, 0}, {99.9, 0}, {100, 0}, {999.999, 0}, {1000, 1}, {1499, 1}, {1500, 2}, {1999, 2}};
    for (const auto& c : cases) EXPECT_EQ(trk.section_at(c.s), c.want) << "s = " << c.s;
}

TEST(SectionAt, AgreesWithASortedSearchOnEveryCount) {
    const unsigned seed = 99;
    std::mt19937 rng(seed);
    for (std::size_t n = 1; n <= 40; ++n) {
        TRK trk;
        std::uniform_int_distribution<std::int32_t> start(0, 60);  // repeated starts are common
        for (std::size_t k = 0; k < n; ++k) trk.starts.push_back(start(rng));
        std::sort(trk.starts.begin(), trk.starts.end());
        for (double s = -1; s <= 62; s += 0.5) {
            const auto upper = std::upper_bound(trk.starts.begin(), trk.starts.end(), s,
                                                [](double v, std::int32_t e) { return v < e; });
            const std::size_t want =
                upper == trk.starts.begin() ? 0 : std::size_t(upper - trk.starts.begin()) - 1;
            ASSERT_EQ(trk.section_at(s), want) << "seed " << seed << ", n " << n << ", s " << s;
        }
    }
}

// A hint may only ever save the bisection, never change its answer: with ascending starts (repeats
// included) every hint must give the bisection's section, and a file whose starts go back down must
// not be answered from a hint that a sorted search would accept.
TEST(SectionAt, AHintGivesTheBisectionsAnswer) {
    std::mt19937 rng(7);
    for (const bool sorted : {true, false}) {
        for (std::size_t n = 1; n <= 24; ++n) {
            TRK trk;
            std::uniform_int_distribution<std::int32_t> start(0, 40);
            for (std::size_t k = 0; k < n; ++k) trk.sections.push_back(TrkSection{.start = start(rng)});
            if (sorted) {
                std::sort(trk.sections.begin(), trk.sections.end(),
                          [](const TrkSection& a, const TrkSection& b) { return a.start < b.start; });
            }
            trk.index_sections();
            ASSERT_EQ(trk.starts_ascend, std::is_sorted(trk.starts.begin(), trk.starts.end()));
            for (double s = -1; s <= 42; s += 0.5) {
                for (std::size_t hint = 0; hint <= n; ++hint) {
                    ASSERT_EQ(trk.section_at(s, hint), trk.section_at(s))
                        << (sorted ? "sorted" : "shuffled") << ", n " << n << ", s " << s << ", hint "
                        << hint;
                }
            }
        }
    }
}

TEST(LineAt, LastLineAtOrLeftOfW) {
    const TRK trk = three_lines();
    const struct {
        double w;
        std::int32_t want;
    } cases[] = {{-1000, 0}, {-400, 0}, {-1, 0}, {0, 1}, {399.9, 1}, {400, 2}, {900, 2}};
    for (const auto& c : cases) EXPECT_EQ(trk.line_at(c.w), c.want) << "w = " << c.w;

    TRK unordered = trk;
    unordered.lines = {0, 500, 200};  // every entry is looked at; the last that passes wins
    EXPECT_EQ(unordered.line_at(600), 2);
    EXPECT_EQ(unordered.line_at(300), 2);
    EXPECT_EQ(unordered.line_at(100), 0);
}

TEST(Eval, HeightAcrossTheLines) {
    const TRK trk = three_lines();
    const struct {
        double w, z, y;
    } cases[] = {
        {200, 400, 200},    // halfway between lines 1 and 2
        {-200, 150, -200},  // halfway between lines 0 and 1
        {0, 200, 0},        // on line 1
        {400, 600, 400},    // exactly line 2
        {900, 600, 900},    // beyond the last line the height stays, the position moves on
        {-600, 100, -600},  // left of line 0: line 0's height, 200 beyond line 0
    };
    for (const auto& c : cases) {
        const SurfacePoint p = trk.eval(1000, c.w);
        EXPECT_DOUBLE_EQ(p.z, c.z) << "w = " << c.w;
        EXPECT_DOUBLE_EQ(p.x, 1000) << "w = " << c.w;
        EXPECT_DOUBLE_EQ(p.y, c.y) << "w = " << c.w;
    }
}

TEST(Eval, OneLineNeverInterpolates) {
    TRK trk;
    trk.lines = {100};
    TrkLine l = line(50);
    l.c1 = 30;
    trk.line_records = {l};
    trk.sections = {straight_x(0, 1000, 0)};
    trk = finish_trk(trk, 1000);
    for (const double w : {-5000.0, 100.0, 5000.0}) EXPECT_DOUBLE_EQ(trk.eval(500, w).z, 65) << "w = " << w;
}

TEST(Eval, CubicAlongTheSectionUnclampedInT) {
    TRK trk;
    trk.lines = {0};
    TrkLine l = line(7);
    l.c3 = 2;
    l.c2 = -3;
    l.c1 = 5;
    trk.line_records = {l, line(0)};
    trk.sections = {straight_x(1000, 1000, 0), straight_x(2000, 1000, 1)};
    trk = finish_trk(trk, 3000);
    const auto z = [](double t) { return ((2 * t - 3) * t + 5) * t + 7; };
    EXPECT_DOUBLE_EQ(trk.eval(1000, 0).z, 7);  // t = 0 at the start of the selected section
    EXPECT_DOUBLE_EQ(trk.eval(1500, 0).z, z(0.5));
    EXPECT_DOUBLE_EQ(trk.eval(500, 0).z, z(-0.5));  // before the first start: section 0, t < 0
}

TEST(Eval, StraightMovesAlongTravelAndLateralAxes) {
    TRK trk;
    trk.lines = {0};
    trk.line_records = {line(0, 300, -700)};
    trk.sections = {straight_x(0, 4000, 0)};
    trk = finish_trk(trk, 4000);
    const SurfacePoint p = trk.eval(1000, 500);
    EXPECT_DOUBLE_EQ(p.x, 300 + 1000);
    EXPECT_DOUBLE_EQ(p.y, -700 + 500);

    // Direction (0.6, 0.8) and lateral axis (-0.8, 0.6), both scaled by 2^30.
    trk.sections[0].ax = static_cast<std::int32_t>(0.6 * kUnit);
    trk.sections[0].ay = static_cast<std::int32_t>(0.8 * kUnit);
    trk.sections[0].bx = static_cast<std::int32_t>(-0.8 * kUnit);
    trk.sections[0].by = static_cast<std::int32_t>(0.6 * kUnit);
    const SurfacePoint q = trk.eval(1000, 500);
    EXPECT_NEAR(q.x, 300 + 600 - 400, 1e-5);
    EXPECT_NEAR(q.y, -700 + 800 + 300, 1e-5);
}

TEST(Eval, ArcSweepsAroundItsCentre) {
    TRK trk;
    trk.lines = {0, 200};
    TrkSection arc;
    arc.kind = 2;
    arc.length = 1000;
    arc.bx = 1 << 29;  // a quarter turn over the section
    trk.line_records = {line(0, 800), line(0, 600)};
    trk.sections = {arc};
    trk = finish_trk(trk, 1000);

    const struct {
        double s, w, x, y;
    } cases[] = {
        {0, 0, 0, -800},
        {999.999999, 0, 800, 0},
        {500, 0, 800 * std::sin(std::numbers::pi / 4), -800 * std::cos(std::numbers::pi / 4)},
        {0, 100, 0, -700},  // larger w lies closer to the centre
        {0, 300, 0, -500},  // beyond the last line the radius keeps shrinking
    };
    for (const auto& c : cases) {
        const SurfacePoint p = trk.eval(c.s, c.w);
        EXPECT_NEAR(p.x, c.x, 1e-3) << "s = " << c.s << ", w = " << c.w;
        EXPECT_NEAR(p.y, c.y, 1e-3) << "s = " << c.s << ", w = " << c.w;
    }

    // A half turn stores bx = 2^30, so 2 * bx is past the int32 range.
    trk.sections[0].bx = 1 << 30;
    trk.sections[0].heading = 1 << 30;  // start heading north
    const SurfacePoint start = trk.eval(0, 0);
    const SurfacePoint middle = trk.eval(500, 0);  // a quarter turn on from (800, 0)
    EXPECT_NEAR(start.x, 800, 1e-9);
    EXPECT_NEAR(start.y, 0, 1e-9);
    EXPECT_NEAR(middle.x, 0, 1e-9);
    EXPECT_NEAR(middle.y, 800, 1e-9);
}

TEST(Eval, ZeroLengthSectionFailsOnlyWhenSelected) {
    TRK trk;
    trk.lines = {0};
    trk.line_records = {line(0), line(0), line(0), line(0)};
    trk.sections = {straight_x(0, 1000, 0), straight_x(1000, 0, 1), straight_x(1000, 1000, 2),
                    straight_x(2000, 0, 3)};
    trk = finish_trk(trk, 3000);
    // Section 1 shares its start with section 2, which wins; section 3 owns [2000, 3000).
    EXPECT_NO_THROW(trk.eval(1000, 0));
    EXPECT_NO_THROW(trk.eval(999, 0));
    for (const double s : {2000.0, 2500.0, -1.0}) {
        try {
            trk.eval(s, 0);
            ADD_FAILURE() << "no error at s = " << s;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "zero-length TRK section");
        }
    }
}

// Evaluations at one station share its section and angle; each must still be exactly the full
// evaluation, on straights and arcs, across, between and beyond the lines, and for distances outside
// the lap (one just below 0 wraps to the lap's length).
TEST(Eval, StationEvaluationsAreTheFullOnes) {
    std::mt19937 rng(918);
    for (const TRK& trk : {testing::oval({-1000, 0, 1000}, 30000, 12000, 40),
                           testing::road_course({-1500, -500, 500, 1500}), three_lines()}) {
        std::uniform_real_distribution<double> along(-1.5 * trk.length, 2.5 * trk.length),
            across(-3000, 3000);
        for (int i = 0; i < 3000; ++i) {
            const double s = i == 0 ? -1e-30 : along(rng), w = across(rng);
            const TrkStation at = trk.station(s);
            EXPECT_EQ(at.wrapped, trk.wrap_along(s));
            const SurfacePoint ground = trk.ground_at(at, w), full = trk.eval(s, w);
            ASSERT_EQ(ground.x, full.x) << "s " << s << ", w " << w;
            ASSERT_EQ(ground.y, full.y) << "s " << s << ", w " << w;
            ASSERT_EQ(trk.height_at(at, w), full.z) << "s " << s << ", w " << w;
            ASSERT_EQ(trk.eval_ground(s, w).x, full.x) << "s " << s << ", w " << w;
        }
    }
    TRK trk;
    trk.lines = {0};
    trk.line_records = {line(0), line(0)};
    trk.sections = {straight_x(0, 1000, 0), straight_x(1000, 0, 1)};
    trk = finish_trk(trk, 2000);
    EXPECT_NO_THROW(trk.station(500));
    try {
        trk.station(1500);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "zero-length TRK section");
    }
}

TEST(Eval, ClosedCourseJoinsUp) {
    for (const TRK& trk : {testing::oval({-1000, 0, 1000}, 30000, 12000, 40),
                           testing::road_course({-1500, -500, 500, 1500})}) {
        for (const TrkSection& sec : trk.sections) {
            for (const double w : {-1500.0, -300.0, 0.0, 1500.0}) {
                const double s_end = sec.start + sec.length;
                const SurfacePoint before = trk.eval(s_end - 1e-6, w);
                const SurfacePoint after = trk.eval(s_end, w);
                EXPECT_NEAR(before.x, after.x, 1e-3) << "section end " << s_end << ", w = " << w;
                EXPECT_NEAR(before.y, after.y, 1e-3) << "section end " << s_end << ", w = " << w;
                EXPECT_NEAR(before.z, after.z, 1e-3) << "section end " << s_end << ", w = " << w;
            }
        }
    }
}

// One section per entry, with the second derivative magnitudes chosen through c2 (c3 = 0).
TRK curved(const std::vector<std::int32_t>& c2s, std::int32_t length) {
    TRK trk;
    trk.lines = {0};
    std::int32_t start = 0;
    for (std::size_t k = 0; k < c2s.size(); ++k) {
        TrkLine l;
        l.c2 = c2s[k];
        trk.line_records.push_back(l);
        trk.sections.push_back(straight_x(start, length, static_cast<std::int32_t>(k)));
        start += length;
    }
    return finish_trk(trk, start);
}

TEST(HeightStations, CountFollowsTheSecondDerivative) {
    const double tol = 125;
    const struct {
        std::int32_t c2;
        std::size_t want;
    } cases[] = {
        {0, 1},                 // linear: the start only
        {500, 1},               // M = 8 tol exactly
        {501, 2},   {2000, 2},  // M = 8 tol 2^2
        {-4500, 3},             // sign does not matter: M = 8 tol 3^2
        {4501, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(curved({c.c2}, 1000).height_stations(tol).size(), c.want) << "c2 = " << c.c2;
    }
}

TEST(HeightStations, LargestMagnitudeOverLinesAndEnds) {
    TRK trk;
    trk.lines = {0, 100};
    TrkLine flat;
    TrkLine bent;  // 2 c2 = 0 at t = 0, 6 c3 + 2 c2 = 9000 at t = 1 (8 tol 3^2 at tol 125)
    bent.c3 = 1500;
    trk.line_records = {flat, bent};
    trk.sections = {straight_x(0, 900, 0)};
    trk = finish_trk(trk, 900);
    EXPECT_EQ(trk.height_stations(125), (std::vector<double>{0, 300, 600}));
}

TEST(HeightStations, WholeUnitsSortedAndUnmerged) {
    // Lengths 10 and 7 with three stations each: 10 * j / 3 and 7 * j / 3 in integers.
    TRK trk = curved({4500, 4500}, 10);
    trk.sections[1].start = 4;
    trk.sections[1].length = 7;
    trk.starts[1] = 4;
    EXPECT_EQ(trk.height_stations(125), (std::vector<double>{0, 3, 4, 6, 6, 8}));

    // A zero-length section contributes n copies of its start; no station at the lap end.
    TRK zero = curved({4500}, 0);
    zero.length = 50;
    EXPECT_EQ(zero.height_stations(125), (std::vector<double>{0, 0, 0}));
}

TEST(HeightStations, SectionCountIsCappedAndNonPositiveToleranceIsFinest) {
    const TRK trk = curved({1}, 1000000);
    EXPECT_EQ(trk.height_stations(1e-30).size(), 100000u);
    EXPECT_EQ(trk.height_stations(0).size(), 100000u);
    EXPECT_EQ(trk.height_stations(-1).size(), 100000u);
    EXPECT_EQ(curved({0}, 1000).height_stations(0).size(), 1u);
}

TEST(HeightStations, RefusesAbsurdCountsBeforeAllocating) {
    // The largest second derivatives 32-bit cubics allow, on the most sections a TRK may have.
    TRK trk;
    trk.lines = {0};
    TrkLine extreme;
    extreme.c3 = std::numeric_limits<std::int32_t>::max();
    extreme.c2 = std::numeric_limits<std::int32_t>::max();
    trk.line_records = {extreme};
    for (std::int32_t k = 0; k < 100000; ++k) trk.sections.push_back(straight_x(k * 1000, 1000, 0));
    trk = finish_trk(trk, 100000 * 1000);

    const struct {
        double tol;
        const char* message;
    } cases[] = {
        {125, "too many cross-track stations for this tolerance (414500000)"},   // 0.25 in
        {0.5, "too many cross-track stations for this tolerance (6553600000)"},  // 0.001 in
    };
    for (const auto& c : cases) {
        try {
            trk.height_stations(c.tol);
            ADD_FAILURE() << "no error at tol " << c.tol;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }

    // 200 sections at the per-section cap plus one more station: one over the limit.
    TRK edge = curved(std::vector<std::int32_t>(201, 1), 1000000);
    edge.line_records[200].c2 = 0;
    try {
        edge.height_stations(1e-30);
        ADD_FAILURE() << "no error one station over the limit";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "too many cross-track stations for this tolerance (20000001)");
    }
}

}  // namespace
}  // namespace lapsmith
