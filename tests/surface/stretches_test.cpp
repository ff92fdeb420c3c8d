#include "surface/stretches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/o3d.h"
#include "surface/deviation.h"
#include "surface/inverse.h"
#include "tests/support/course.h"
#include "tools/support/builders.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

using testing::Course;

constexpr std::int32_t kSection = 600000;  // 100 ft
constexpr std::int32_t kShort = 240000;    // 40 ft: closer than the 50 ft that joins two runs
constexpr std::int32_t kRow = 60000;       // 10 ft
constexpr double kFt = 6000;               // track units per foot

// A rectangle of 100-ft straight sections with four quarter turns, starting and ending on a straight:
// 5 straights, turn, 4 straights, a 40-ft straight, 4 straights, turn, 10, turn, 10, turn, 5.
TRK rectangle(std::int32_t hill = 0) {
    Course c({-12000, 0, 12000});
    int n = 0;
    // Heights alternate between +hill and -hill at the section ends, so a coarse mesh is off almost
    // everywhere, by turns high and low.
    auto h = [&] { return (n++ % 2 == 0) ? hill : -hill; };
    auto straights = [&](int count) {
        for (int i = 0; i < count; ++i) c.straight(kSection, h());
    };
    straights(5);
    c.arc(kSection, 1, h());
    straights(4);
    c.straight(kShort, h());
    straights(4);
    c.arc(kSection, 1, h());
    straights(10);
    c.arc(kSection, 1, h());
    straights(10);
    c.arc(kSection, 1, h());
    straights(5);
    return c.finish();
}

double start_of(const TRK& trk, std::size_t k) {
    return trk.sections[k].start;
}
double end_of(const TRK& trk, std::size_t k) {
    return static_cast<double>(trk.sections[k].start) + trk.sections[k].length;
}

// Moves the model's vertices off the surface by raise(s) track units.
using Raise = std::function<double(double s)>;

// Like testing::road_mesh, with rows every `step` and each row's vertices moved by raise(s).
O3D raised_mesh(const TRK& trk, double step, const Raise& raise) {
    support::O3dBuilder b;
    b.add({0});
    std::vector<double> rows;
    for (const TrkSection& sec : trk.sections) {
        const int n = static_cast<int>(std::ceil(sec.length / step));
        for (int j = 0; j < n; ++j) rows.push_back(sec.start + static_cast<double>(sec.length) * j / n);
    }
    rows.push_back(trk.length);
    const std::size_t lines = trk.lines.size();
    std::vector<std::int32_t> grid;
    for (const double s : rows) {
        for (const std::int32_t w : trk.lines) {
            const SurfacePoint p = trk.eval(s, w);
            grid.push_back(b.vertex(static_cast<std::int32_t>(std::lround(p.x)),
                                    static_cast<std::int32_t>(std::lround(p.y)),
                                    static_cast<std::int32_t>(std::lround(p.z + raise(s)))));
        }
    }
    std::vector<std::int32_t> polys;
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
        for (std::size_t g = 0; g + 1 < lines; ++g) {
            const auto at = [&](std::size_t rr, std::size_t gg) { return grid[rr * lines + gg]; };
            polys.push_back(b.polygon2(support::kTexturedAsphalt, 0,
                                       {at(r, g), at(r + 1, g), at(r + 1, g + 1), at(r, g + 1)}));
        }
    }
    return O3D(b.build(b.list(polys)));
}

// Vertices strictly between from and to (over the start line when to < from) moved by `by`: the
// polygons whose worst point moves all lie in the sections of [from, to).
struct Bump {
    double from, to, by;
};

Raise bumps(std::vector<Bump> list) {
    return [list](double s) {
        double r = 0;
        for (const Bump& b : list) {
            const bool inside = b.from < b.to ? (s > b.from && s < b.to) : (s > b.from || s < b.to);
            if (inside) r += b.by;
        }
        return r;
    };
}

struct Measured {
    DeviationStats stats;
    RoadFigures figures;
};

Measured measure(const O3D& model, const TRK& trk) {
    Measured m;
    Inverse inverse(trk);
    m.stats = measure_road(model, trk, inverse, m.figures);
    return m;
}

TEST(RoadFigures, KeepTheSignedFigureAndItsPlaceWithoutChangingTheStats) {
    const TRK trk = testing::road_course({-2000, 0, 2000});
    const O3D model = raised_mesh(trk, 3000, [](double s) { return s < 100000 ? -400.0 : 300.0; });
    Inverse plain_inverse(trk);
    const DeviationStats plain = measure_road(model, trk, plain_inverse);
    const Measured kept = measure(model, trk);
    EXPECT_EQ(kept.stats.median, plain.median);
    EXPECT_EQ(kept.stats.p90, plain.p90);
    EXPECT_EQ(kept.stats.max, plain.max);

    std::vector<double> sizes;
    std::size_t vertices = 0;
    for (const PolygonFigure& p : kept.figures.polygons) {
        sizes.push_back(std::fabs(p.figure));
        ASSERT_TRUE(p.located && p.counted) << "node " << p.node;
        // The figure is the lattice point's height over the surface there.
        EXPECT_NEAR(p.figure, (p.z - p.surface_z) / 500, 1e-12) << "node " << p.node;
        EXPECT_EQ(p.first_vertex, vertices);
        EXPECT_EQ(p.vertex_count, 4u);
        vertices += p.vertex_count;
        // Lowered rows come out negative (cars float), raised ones positive (cars sink in).
        // (The hills of the course add a little chord error to the 0.8 and 0.6 in.)
        if (p.s < 97000 || p.s > 103000) {
            EXPECT_NEAR(p.figure, p.s < 97000 ? -0.8 : 0.6, 0.05) << "s " << p.s;
        }
    }
    EXPECT_EQ(kept.figures.outline.size(), vertices);
    EXPECT_EQ(percentile(sizes, 90), plain.p90);
    EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), plain.max);
}

TEST(RoadFigures, PolygonsOffTheBandOrTooSmallStillHaveARecord) {
    const TRK trk = Course({-2000, 0, 2000}).straight(40000).finish();
    support::O3dBuilder b;
    b.add({0});
    const std::int32_t far = b.polygon2(
        support::kTexturedAsphalt, 0,
        {b.vertex(1000, 9000, 50), b.vertex(2000, 9000, 50), b.vertex(2000, 9500, 50)});  // w 9000+
    const std::int32_t line =
        b.polygon2(support::kTexturedAsphalt, 0, {b.vertex(0, 0, 9), b.vertex(10, 0, 9)});
    const O3D model(b.build(b.list({far, line})));
    const Measured m = measure(model, trk);
    ASSERT_EQ(m.figures.polygons.size(), 2u);
    for (const PolygonFigure& p : m.figures.polygons) {
        EXPECT_EQ(p.figure, 0);
        EXPECT_FALSE(p.counted);
        EXPECT_EQ(p.located, p.vertex_count == 3);
    }
    // Neither takes part in a section, and both are within any tolerance.
    const RoadSummary summary = summarize_road(m.figures, trk, 0.25);
    EXPECT_EQ(summary.within_tol, 1.0);
    EXPECT_TRUE(summary.stretches.empty());
}

struct Expect {
    double from, to;
    Lean lean;
    double worst;       // signed inches
    double within = 0;  // share within the tolerance: the polygons of a gap that was joined over
};

TEST(Stretches, FindTheFaultsAlongTheLap) {
    const TRK trk = rectangle();
    const double lap = trk.length;
    // Section k of the rectangle: 0-4 straights, 5 turn, 6-9 straights, 10 the 40-ft one, 11-14, 15
    // turn, 16-25, 26 turn, 27-36, 37 turn, 38-42.
    const auto s = [&](std::size_t k) { return start_of(trk, k); };
    const auto e = [&](std::size_t k) { return end_of(trk, k); };
    const struct {
        const char* name;
        std::vector<Bump> faults;
        std::vector<Expect> want;  // in rank order
    } cases[] = {
        {"within tolerance", {}, {}},
        {"one sunken 300-ft stretch", {{s(17), e(19), -1000}}, {{s(17), e(19), Lean::low, -2.0}}},
        {"two bad corners, the larger excess first",
         {{s(15), e(15), -600}, {s(26), e(26), 1500}},
         {{s(26), e(26), Lean::high, 3.0}, {s(15), e(15), Lean::low, -1.2}}},
        {"over the start line", {{s(41), e(1), -900}}, {{s(41), e(1), Lean::low, -1.8}}},
        {"raised next to sunken",
         {{s(28), e(29), 1200}, {s(30), e(31), -1000}},
         {{s(28), e(29), Lean::high, 2.4}, {s(30), e(31), Lean::low, -2.0}}},
        {"a gap under 50 ft joins",
         {{s(8), e(9), -800}, {s(11), e(12), -800}},
         {{s(8), e(12), Lean::low, -1.6, 8.0 / 88}}},
        {"a gap of 100 ft does not",
         {{s(20), e(20), -800}, {s(22), e(22), -1000}},
         {{s(22), e(22), Lean::low, -2.0}, {s(20), e(20), Lean::low, -1.6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Measured m = measure(raised_mesh(trk, kRow, bumps(c.faults)), trk);
        const RoadSummary summary = summarize_road(m.figures, trk, 0.25);
        ASSERT_EQ(summary.stretches.size(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            const Stretch& got = summary.stretches[i];
            EXPECT_EQ(got.from_s, c.want[i].from) << "rank " << i + 1;
            EXPECT_EQ(got.to_s, c.want[i].to == lap ? lap : c.want[i].to) << "rank " << i + 1;
            EXPECT_EQ(got.lean, c.want[i].lean) << "rank " << i + 1;
            EXPECT_NEAR(got.worst, c.want[i].worst, 0.01) << "rank " << i + 1;
            EXPECT_NEAR(got.within_tol, c.want[i].within, 1e-12) << "rank " << i + 1;
            EXPECT_GT(got.excess, 0) << "rank " << i + 1;
            // The worst point lies inside the stretch, and the stretch's polygons explain its excess.
            const bool wraps = got.to_s < got.from_s;
            EXPECT_TRUE(wraps ? (got.worst_s >= got.from_s || got.worst_s < got.to_s)
                              : (got.worst_s >= got.from_s && got.worst_s < got.to_s));
            const double beyond = got.polygons * (1 - got.within_tol);
            EXPECT_NEAR(got.excess, beyond * (std::fabs(c.want[i].worst) - 0.25), got.polygons * 0.02);
        }
        // within_tol is the share of all polygons within the tolerance, counted here directly.
        const auto within = std::count_if(m.figures.polygons.begin(), m.figures.polygons.end(),
                                          [](const PolygonFigure& p) { return std::fabs(p.figure) <= 0.25; });
        EXPECT_EQ(summary.within_tol,
                  static_cast<double>(within) / static_cast<double>(m.figures.polygons.size()));
    }
}

// The synthesizer's hills have smooth slopes across sections, so a mesh with rows far apart lies
// below the surface over every crest and above it in every dip, by more than the tolerance.
TEST(Stretches, ACoarseModelOffEverywhereStillRanksTheSunkenStretch) {
    const TRK trk = support::synthesize(support::coarse_hills()).trk;
    for (const std::size_t first : {std::size_t{3}, std::size_t{9}, std::size_t{14}}) {
        const double from = start_of(trk, first), to = end_of(trk, first + 2);
        const Measured m = measure(raised_mesh(trk, 200000, bumps({{from, to, -1000}})), trk);
        const RoadSummary summary = summarize_road(m.figures, trk, 0.25);
        const std::vector<SectionFigures> sections = section_figures(m.figures, trk, 0.25);
        const auto off =
            std::count_if(sections.begin(), sections.end(), [](const SectionFigures& f) { return f.off; });
        EXPECT_GE(off * 10, static_cast<long>(sections.size() * 8)) << "first " << first;
        const auto sunken =
            std::find_if(summary.stretches.begin(), summary.stretches.end(), [&](const Stretch& st) {
                return st.lean == Lean::low && st.worst < -1.8 && st.worst_s >= from && st.worst_s < to;
            });
        ASSERT_NE(sunken, summary.stretches.end()) << "first " << first;
        EXPECT_LT(sunken - summary.stretches.begin(), 3) << "first " << first;
    }
}

TEST(Stretches, AModelOffEverywhereTheSameWayIsOneStretchRoundTheLap) {
    const TRK trk = rectangle();
    const Measured m = measure(raised_mesh(trk, kRow, [](double) { return 700.0; }), trk);
    const RoadSummary summary = summarize_road(m.figures, trk, 0.25);
    ASSERT_EQ(summary.stretches.size(), 1u);
    EXPECT_EQ(summary.stretches[0].from_s, 0);
    EXPECT_EQ(summary.stretches[0].to_s, trk.length);
    EXPECT_EQ(summary.stretches[0].lean, Lean::high);
    EXPECT_EQ(summary.stretches[0].polygons, static_cast<std::int32_t>(m.figures.polygons.size()));
    EXPECT_EQ(summary.within_tol, 0.0);
}

TEST(Stretches, AtMostTenAreKeptLargestExcessFirst) {
    const TRK trk = rectangle();
    std::vector<Bump> faults;
    // Twelve straight sections (all 100 ft) two apart, each deeper than the one before.
    const std::size_t sections[] = {16, 18, 20, 22, 24, 28, 30, 32, 34, 36, 38, 40};
    for (std::size_t i = 0; i < 12; ++i)
        faults.push_back(
            {start_of(trk, sections[i]), end_of(trk, sections[i]), -400.0 - 50.0 * static_cast<double>(i)});
    const Measured m = measure(raised_mesh(trk, kRow, bumps(faults)), trk);
    const RoadSummary summary = summarize_road(m.figures, trk, 0.25);
    ASSERT_EQ(summary.stretches.size(), kMostStretches);
    for (std::size_t i = 0; i < kMostStretches; ++i)
        EXPECT_EQ(summary.stretches[i].from_s, start_of(trk, sections[11 - i])) << "rank " << i + 1;
}

TEST(Stretches, SectionLeanFollowsTheSignedMeanAgainstHalfTheP90) {
    const TRK trk = Course({-2000, 0, 2000}).straight(40000).finish();
    const struct {
        std::vector<double> figures;
        Lean want;
        bool off;
    } cases[] = {
        {{-1, -1, -1, 1}, Lean::low, true},         // mean -0.5, p90 1
        {{-1, -1, 1, 1}, Lean::mixed, true},        // mean 0
        {{0.4, 0.4, 0.4, -0.2}, Lean::high, true},  // mean 0.25, p90 0.4
        {{0.1, 0.2, 0.1, 0.2}, Lean::high, false}, {{0, 0, 0}, Lean::mixed, false},
    };
    for (const auto& c : cases) {
        RoadFigures f;
        for (const double figure : c.figures) {
            PolygonFigure p;
            p.figure = figure;
            p.located = p.counted = true;
            p.s = 100;
            f.polygons.push_back(p);
        }
        const std::vector<SectionFigures> sections = section_figures(f, trk, 0.25);
        ASSERT_EQ(sections.size(), 1u);
        EXPECT_EQ(sections[0].lean, c.want) << c.figures[0] << " " << c.figures[2];
        EXPECT_EQ(sections[0].off, c.off) << c.figures[0] << " " << c.figures[2];
    }
}

TEST(Stretches, TextSaysWhereAndHowFar) {
    const struct {
        double from_ft, to_ft, worst;
        Lean lean;
        const char* want;
    } cases[] = {
        {1250, 1610, -2.4, Lean::low, "1,250-1,610 ft from the start, 2.40 in low"},
        {0, 980.4, 0.5, Lean::high, "0-980 ft from the start, 0.50 in high"},
        {12300, 150, -1.25, Lean::mixed, "12,300-150 ft from the start, 1.25 in low (mixed)"},
        {1234567, 2000000, 3, Lean::high, "1,234,567-2,000,000 ft from the start, 3.00 in high"},
    };
    for (const auto& c : cases) {
        Stretch st;
        st.from_s = c.from_ft * kFt;
        st.to_s = c.to_ft * kFt;
        st.worst = c.worst;
        st.lean = c.lean;
        EXPECT_EQ(stretch_text(st), c.want);
    }
    EXPECT_STREQ(lean_name(Lean::high), "high");
    EXPECT_STREQ(lean_name(Lean::low), "low");
    EXPECT_STREQ(lean_name(Lean::mixed), "mixed");
    EXPECT_DOUBLE_EQ(units_to_metres(500 / 0.0254), 1.0);
}

}  // namespace
}  // namespace lapsmith
