#include "surface/deviation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "files/o3d.h"
#include "tests/support/course.h"
#include "tests/support/error_text.h"
#include "tests/surface/chord_bound.h"
#include "tools/support/builders.h"

namespace lapsmith {
namespace {

using support::kTexturedAsphalt;
using support::O3dBuilder;
using testing::Course;
using testing::error_text;

// A level straight along +x, 40000 long, lines at -2000, 0, 2000: w is y, s is x.
TRK level_straight() {
    return Course({-2000, 0, 2000}).straight(40000).finish();
}

struct Model {
    O3dBuilder b;
    std::vector<std::int32_t> entries;

    Model() { b.add({0}); }  // nothing real at body offset 0, where a pointer would read as empty

    std::int32_t quad(double x0, double y0, double x1, double y1, std::int32_t z,
                      std::uint32_t attr = kTexturedAsphalt) {
        const auto X0 = static_cast<std::int32_t>(x0), Y0 = static_cast<std::int32_t>(y0);
        const auto X1 = static_cast<std::int32_t>(x1), Y1 = static_cast<std::int32_t>(y1);
        const std::int32_t p = b.polygon2(
            attr, 0, {b.vertex(X0, Y0, z), b.vertex(X1, Y0, z), b.vertex(X1, Y1, z), b.vertex(X0, Y1, z)});
        entries.push_back(p);
        return p;
    }

    O3D build() {
        const std::int32_t root = b.list(entries);
        return O3D(b.build(root));
    }
};

DeviationStats measure(const O3D& model, const TRK& trk) {
    Inverse inv(trk);
    return measure_road(model, trk, inv);
}

TEST(Percentile, InterpolatesBetweenTheClosestRanks) {
    const struct {
        std::vector<double> values;
        double p, want;
    } cases[] = {
        {{0.1, 0.3, 0.2}, 50, 0.2}, {{0.1, 0.3, 0.2}, 90, 0.28}, {{0.7}, 50, 0.7},     {{0.7}, 90, 0.7},
        {{1, 2}, 50, 1.5},          {{2, 1}, 90, 1.9},           {{5, 1, 3, 2}, 0, 1}, {{5, 1, 3, 2}, 100, 5},
    };
    for (const auto& c : cases) EXPECT_NEAR(percentile(c.values, c.p), c.want, 1e-12) << "p " << c.p;
}

TEST(MeasureRoad, FlatQuadAboveOrBelowAFlatSurface) {
    const TRK trk = level_straight();
    for (const std::int32_t z : {250, -250}) {
        Model m;
        m.quad(1000, -500, 3000, 500, z);
        const DeviationStats stats = measure(m.build(), trk);
        EXPECT_DOUBLE_EQ(stats.median, 0.5) << "z " << z;
        EXPECT_DOUBLE_EQ(stats.p90, 0.5) << "z " << z;
        EXPECT_DOUBLE_EQ(stats.max, 0.5) << "z " << z;
    }
}

TEST(MeasureRoad, QuadIsSampledOnItsFanTriangles) {
    const TRK trk = level_straight();
    Model m;
    m.quad(0, 0, 400, 400, 0);  // lattice points a whole 100 units apart
    Inverse inv(trk);
    measure_road(m.build(), trk, inv);
    EXPECT_EQ(inv.cache.size(), 25u);  // 30 lattice points, the shared diagonal twice
    for (const std::int64_t x : {0, 100, 200, 300, 400}) {
        for (const std::int64_t y : {0, 100, 200, 300, 400}) {
            EXPECT_NE(inv.cache.find(x, y), nullptr) << x << ", " << y;
        }
    }
}

TEST(MeasureRoad, PolygonsOfTooFewVerticesAndOffTheBandCountZero) {
    const TRK trk = level_straight();
    {
        Model m;
        const std::int32_t a = m.b.vertex(100, 0, 900), b = m.b.vertex(200, 0, 900);
        m.entries.push_back(m.b.polygon2(kTexturedAsphalt, 0, {a, b}));
        const DeviationStats stats = measure(m.build(), trk);
        EXPECT_EQ(stats.median, 0);
        EXPECT_EQ(stats.p90, 0);
        EXPECT_EQ(stats.max, 0);
    }
    {
        // Figures 0.5, 1 and a far-off polygon's 0, which takes part in the median.
        Model m;
        m.quad(1000, -500, 3000, 500, 250);
        m.quad(5000, -500, 7000, 500, -500);
        m.quad(9000, 3100, 11000, 5000, 2000);  // every sample beyond 2000 + 1000
        const DeviationStats stats = measure(m.build(), trk);
        EXPECT_DOUBLE_EQ(stats.median, 0.5);
        EXPECT_DOUBLE_EQ(stats.max, 1);
    }
}

TEST(MeasureRoad, BandBoundsAreInclusive) {
    const TRK trk = level_straight();
    const struct {
        std::int32_t y;
        double want;
    } cases[] = {{3000, 1}, {3001, 0}, {-3000, 1}, {-3001, 0}};
    for (const auto& c : cases) {
        // A sliver along the line y = c.y: every sample has w = c.y.
        Model m;
        m.entries.push_back(m.b.polygon2(
            kTexturedAsphalt, 0,
            {m.b.vertex(1000, c.y, 500), m.b.vertex(2000, c.y, 500), m.b.vertex(3000, c.y, 500)}));
        EXPECT_DOUBLE_EQ(measure(m.build(), trk).max, c.want) << "y " << c.y;
    }
}

TEST(MeasureRoad, SharedPolygonCountsOnce) {
    const TRK trk = level_straight();
    Model m;
    const std::int32_t raised = m.quad(1000, -500, 3000, 500, 250);
    m.quad(5000, -500, 7000, 500, 0);
    const std::int32_t first = m.b.list(m.entries);
    const std::int32_t second = m.b.list({raised, m.b.wrapper(0, 0, raised)});
    m.entries = {first, second};
    // Figures 0.5 and 0: the median is 0.25, not the 0.5 of a double count.
    EXPECT_DOUBLE_EQ(measure(m.build(), trk).median, 0.25);
}

TEST(MeasureRoad, OnlyTexturedAsphaltCounts) {
    const TRK trk = level_straight();
    Model m;
    m.quad(1000, -500, 3000, 500, 250, 0);  // flavor 2, bit 0 clear
    m.quad(5000, -500, 7000, 500, 250, 2);  // another attribute bit
    m.entries.push_back(m.b.polygon1(1, {m.b.vertex(0, 0, 9), m.b.vertex(9, 0, 9), m.b.vertex(9, 9, 9)}));
    const O3D model = m.build();
    EXPECT_EQ(error_text([&] { measure(model, trk); }), "no textured asphalt polygons found in the 3DO");
}

TEST(MeasureRoad, BrokenModelsAndSurfacesFail) {
    const TRK trk = level_straight();
    struct Case {
        const char* what;
        std::string message;
        O3D (*make)();
    };
    const Case cases[] = {
        {"bad flavor", "bad flavor at 116",
         [] {
             // Pad word at 0, four vertices of 20 bytes from 4, the polygon's 32 bytes from 84.
             Model m;
             m.quad(1000, -500, 3000, 500, 0);
             m.entries.push_back(m.b.add({0x80000020u}));
             return m.build();
         }},
        {"bad pointer", "bad offset -16",
         [] {
             Model m;
             m.entries.push_back(static_cast<std::int32_t>(0xFFFFFFF0u));
             return m.build();
         }},
        {"negative vertex pointer", "bad offset -20",
         [] {
             // The walk follows every pointer before any vertex is read, so a negative vertex
             // offset is reported as a bad offset rather than a bad vertex offset.
             Model m;
             m.entries.push_back(
                 m.b.polygon2(kTexturedAsphalt, 0, {m.b.vertex(0, 0, 0), -20, m.b.vertex(9, 9, 0)}));
             return m.build();
         }},
        {"too many vertices", "bad record count",
         [] {
             Model m;
             m.entries.push_back(m.b.add({0x80000002u, kTexturedAsphalt, 0, 1000000}));
             return m.build();
         }},
        {"vertex cut short", "read past end of data at 60",
         [] {
             // Pad word at 0, polygon (5 words) at 4, list (3 words) at 24, then the vertex at 36 whose
             // zero word is the body's last: x would be at file position 20 + 36 + 4.
             Model m;
             const std::int32_t poly = m.b.add({0x80000002u, kTexturedAsphalt, 0, 0, 36});
             m.entries.push_back(poly);
             O3dBuilder& b = m.b;
             const std::int32_t root = b.list(m.entries);
             b.add({0});
             return O3D(b.build(root));
         }},
        {"texture coordinates cut short", "read past end of data",
         [] {
             Model m;
             const std::int32_t poly = m.b.add({0x80000002u, kTexturedAsphalt, 0, 0, 36});
             m.entries.push_back(poly);
             O3dBuilder& b = m.b;
             const std::int32_t root = b.list(m.entries);
             b.add({0, 1, 2, 3});  // zero word, x, y, z; u and v missing
             return O3D(b.build(root));
         }},
    };
    for (const Case& c : cases) {
        const O3D model = c.make();
        EXPECT_EQ(error_text([&] { measure(model, trk); }), c.message) << c.what;
    }

    // A lookup that lands in a zero-length section: [1000, 3000) has length 0, no sample station in it.
    TRK gap = Course({-2000, 0, 2000}).straight(1000).straight(2000).straight(5000).finish();
    gap.sections[1].length = 0;
    Model m;
    m.quad(1500, -500, 2500, 500, 0);
    const O3D model = m.build();
    EXPECT_EQ(error_text([&] { measure(model, gap); }), "zero-length TRK section");
}

TEST(MeasureRoad, MeshOnTheSurfaceMeasuresItsChordError) {
    // Level tracks: on the surface within the rounding of the lookup, raised 250 units 0.5 in.
    for (const TRK& trk :
         {testing::oval({-1500, 0, 1500}, 30000, 12000), Course({-2000, 0, 2000}).straight(30000).finish()}) {
        const DeviationStats on = measure(testing::road_mesh(trk, 1000, 0), trk);
        EXPECT_LE(on.max, 0.002);
        const DeviationStats raised = measure(testing::road_mesh(trk, 1000, 250), trk);
        EXPECT_NEAR(raised.median, 0.5, 0.002);
        EXPECT_NEAR(raised.max, 0.5, 0.002);
    }

    // Banked and hilly: within the bound the mesh spacing allows, and that bound is tight enough
    // to mean something.
    const TRK tracks[] = {testing::oval({-1500, 0, 1500}, 30000, 12000, 80),
                          testing::road_course({-2000, -1000, 0, 1000, 2000})};
    for (const TRK& trk : tracks) {
        for (const double step : {500.0, 1000.0, 2000.0}) {
            const double bound = testing::chord_bound(trk, step);
            if (step <= 1000) {
                EXPECT_LT(bound, 0.1) << "step " << step;
            }
            const DeviationStats stats = measure(testing::road_mesh(trk, step, 0), trk);
            EXPECT_LE(stats.max, bound) << "step " << step;
            EXPECT_LE(stats.median, stats.p90);
            EXPECT_LE(stats.p90, stats.max);
        }
    }
}

}  // namespace
}  // namespace lapsmith
