// Synthesized tracks whose road comes back over or beside itself: the Inverse finds their crossings,
// and a lookup with a road vertex's own height answers from the pass the synthesizer laid it on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "files/o3d.h"
#include "surface/inverse.h"
#include "surface/trk.h"
#include "tools/support/synth.h"

namespace lapsmith::support {
namespace {

struct Crossing {
    const char* label;
    SynthOptions options;
    std::int32_t crossings;
    // Both passes at exactly one height there: either answers a vertex of the crossing rightly.
    bool one_height = false;
};

std::vector<Crossing> crossings() {
    return {{"figure-eight, 7.5 m bridge", figure_eight_bridge_7m5(), 1},
            {"figure-eight, 2 m bridge", figure_eight_bridge_2m(), 1},
            {"level crossing", level_crossing(), 1, true},
            {"sloped passes 2 to 6 cm apart", sloped_crossing(), 1},
            {"straight 7.5 m over a banked curve", overpass(), 1}};
}

// Whether s lies on the pass, or within `margin` of its ends (a vertex at the far end of a polygon
// whose row straddles the end lies on the polygon's pass too).
bool within(const LapStretch& pass, double s, double length, double margin = 0) {
    const double from = pass.from - margin, to = pass.to + margin;
    return (s >= from && s < to) || (s + length >= from && s + length < to) ||
           (s - length >= from && s - length < to);
}

TEST(SynthCrossings, InverseFindsEachCrossing) {
    for (const Crossing& c : crossings()) {
        SCOPED_TRACE(c.label);
        const SynthTrack t = synthesize(c.options);
        const Inverse inverse(t.trk);
        EXPECT_EQ(inverse.crossings, c.crossings);
        EXPECT_TRUE(
            std::any_of(inverse.zone.begin(), inverse.zone.end(), [](std::uint8_t z) { return z != 0; }));
    }
}

struct Meeting {
    const char* label;
    SynthOptions options;
    double ground = 0;  // between the passes' centre lines where they meet
    double rise = 0;    // of the second pass's centre line over the first's there
    double cross = 0;   // the cosine of the angle between their headings there
};

// The passes meet where the layout says, as far apart as asked.
TEST(SynthCrossings, PassesMeetAsLaidOut) {
    const std::vector<Meeting> meetings{
        {"figure-eight, 7.5 m bridge", figure_eight_bridge_7m5(), 0, 147638, 0},
        {"figure-eight, 2 m bridge", figure_eight_bridge_2m(), 0, 39370, 0},
        {"level crossing", level_crossing(), 0, 0, 0},
        {"sloped passes", sloped_crossing(), 0, 800, 0},
        {"straight 7.5 m over a banked curve", overpass(), 0, 147638, 0},
        {"near miss", near_miss(), 240000 + 9843, 0, -1}};
    for (const Meeting& m : meetings) {
        SCOPED_TRACE(m.label);
        const SynthTrack t = synthesize(m.options);
        ASSERT_EQ(t.meetings.size(), 2u);
        const SurfacePoint a = t.trk.eval(t.meetings[0], 0), b = t.trk.eval(t.meetings[1], 0);
        const SurfacePoint a1 = t.trk.eval(t.meetings[0] + 100, 0), b1 = t.trk.eval(t.meetings[1] + 100, 0);
        EXPECT_NEAR(std::hypot(a.x - b.x, a.y - b.y), m.ground, 5);
        EXPECT_NEAR(b.z - a.z, m.rise, 0.01 * m.rise + 5);
        EXPECT_NEAR(((a1.x - a.x) * (b1.x - b.x) + (a1.y - a.y) * (b1.y - b.y)) / 1e4, m.cross, 1e-3);
    }
}

// Over the sloped crossing the passes climb along themselves, the second 2 to 6 cm over the first.
TEST(SynthCrossings, SlopedPassesStayCentimetresApart) {
    const SynthTrack t = synthesize(sloped_crossing());
    Inverse inverse(t.trk);
    const double m = t.meetings[0];
    EXPECT_NEAR(t.trk.eval(m + 100000, 0).z - t.trk.eval(m - 100000, 0).z, 0.0015 * 200000, 10);
    for (int i = -4; i <= 4; ++i)
        for (int j = -4; j <= 4; ++j) {
            const SurfacePoint low = t.trk.eval(m + 28000 * i, 28000 * j);
            const TrackPoint high = inverse.lookup_at(low.x, low.y, low.z + 1e6);
            EXPECT_TRUE(within(t.passes[1], high.s, t.trk.length)) << i << ", " << j;
            EXPECT_GE(high.z - low.z, 394) << i << ", " << j;
            EXPECT_LE(high.z - low.z, 1181) << i << ", " << j;
        }
}

// The passes split the lap in two, each polygon on the pass that holds its row.
TEST(SynthCrossings, EveryRoadPolygonKnowsItsPass) {
    for (const Crossing& c : crossings()) {
        SCOPED_TRACE(c.label);
        const SynthTrack t = synthesize(c.options);
        ASSERT_EQ(t.passes.size(), 2u);
        const double length = t.trk.length;
        EXPECT_NEAR(t.passes[0].to - t.passes[0].from + t.passes[1].to - t.passes[1].from, length, 1e-6);
        EXPECT_EQ(t.road_polygons.size(),
                  static_cast<std::size_t>(t.counts.road_quads + t.counts.road_triangles));
        for (const RoadPolygon& p : t.road_polygons) {
            ASSERT_GE(p.pass, 0);
            ASSERT_LT(p.pass, 2);
            EXPECT_TRUE(
                within(t.passes[static_cast<std::size_t>(p.pass)], 0.5 * (p.s_from + p.s_to), length));
        }
    }
}

// Every vertex and the centre of every road polygon, looked up with its own height, land on the
// polygon's own pass; without the height, some centres by a bridge are sent to the road below or above.
TEST(SynthCrossings, LookupWithTheVertexHeightKeepsItsPass) {
    for (const Crossing& c : crossings()) {
        SCOPED_TRACE(c.label);
        const SynthTrack t = synthesize(c.options);
        const O3D model(t.model_bytes);
        Inverse inverse(t.trk);
        const double length = t.trk.length;
        std::int64_t vertices = 0, off_pass_by_ground = 0;
        for (const RoadPolygon& p : t.road_polygons) {
            const LapStretch& pass = t.passes[static_cast<std::size_t>(p.pass)];
            for (const std::int32_t offset : model.polygon_vertices(p.node)) {
                const ModelVertex v = model.read_vertex(offset);
                const TrackPoint a = inverse.lookup_at(v.x, v.y, v.z);
                ++vertices;
                if (c.one_height && std::abs(a.z - v.z) <= 1.0) continue;
                ASSERT_TRUE(within(pass, a.s, length, p.s_to - p.s_from))
                    << "vertex (" << v.x << ", " << v.y << ", " << v.z << ") of the polygon at " << p.node
                    << " on s " << p.s_from << " to " << p.s_to << " answered s " << a.s << ", z " << a.z;
            }
        }
        EXPECT_GT(vertices, 0);
        // A polygon's centre lies between the samples, where the ground position alone can find the
        // other pass's sample nearest; its height still finds its own.
        for (const RoadPolygon& p : t.road_polygons) {
            const LapStretch& pass = t.passes[static_cast<std::size_t>(p.pass)];
            double x = 0, y = 0, z = 0;
            const std::vector<std::int32_t> corners = model.polygon_vertices(p.node);
            for (const std::int32_t offset : corners) {
                const ModelVertex v = model.read_vertex(offset);
                x += v.x, y += v.y, z += v.z;
            }
            const double k = double(corners.size());
            x /= k, y /= k, z /= k;
            const TrackPoint a = inverse.lookup_at(x, y, z);
            if (c.one_height && std::abs(a.z - z) <= 1.0) continue;
            EXPECT_TRUE(within(pass, a.s, length, p.s_to - p.s_from))
                << "centre (" << x << ", " << y << ", " << z << ") of the polygon at " << p.node
                << " answered s " << a.s << ", z " << a.z;
            if (!within(pass, inverse.lookup(x, y).s, length, p.s_to - p.s_from)) ++off_pass_by_ground;
        }
        if (c.options.bridge_height >= 10000) {
            EXPECT_GT(off_pass_by_ground, 0) << "the check would pass without the heights too";
        }
    }
}

// Two straights half a metre apart edge to edge: samples of both lie within the reach of each other,
// and the other leg's surface runs on under the first one, but only beyond its own band; so no sample
// is double, there is no zone and no crossing.
TEST(SynthCrossings, NearMissHasNeighboursButNoCrossing) {
    const SynthTrack t = synthesize(near_miss());
    Inverse inverse(t.trk);
    EXPECT_EQ(inverse.crossings, 0);
    EXPECT_TRUE(
        std::none_of(inverse.zone.begin(), inverse.zone.end(), [](std::uint8_t z) { return z != 0; }));
    ASSERT_EQ(t.passes.size(), 2u);

    // The sample on the first straight's inner edge (the left, w highest) nearest its middle.
    const double target = std::fmod(0.5 * (t.passes[0].from + t.passes[0].to), double(t.trk.length));
    std::size_t best = 0;
    double best_d = 1e300;
    const std::size_t n = inverse.tree.points.size();
    for (std::size_t i = Inverse::kLateralSamples - 1; i < n; i += Inverse::kLateralSamples) {
        const double d = std::abs(inverse.sample(i).first - target);
        if (d < best_d) best = i, best_d = d;
    }
    const auto [s, w] = inverse.sample(best);
    ASSERT_TRUE(within(t.passes[0], s, t.trk.length));
    const SurfacePoint q = t.trk.eval_ground(s, w);
    std::vector<std::int32_t> near;
    inverse.tree.radius_query({q.x, q.y}, inverse.reach * inverse.reach, near);
    std::sort(near.begin(), near.end());
    const auto stations = static_cast<std::int64_t>(n / Inverse::kLateralSamples);
    EXPECT_GE(sample_passes(near, stations).size(), 2u) << "the legs lie within reach of each other";

    const auto own = static_cast<std::int64_t>(best / Inverse::kLateralSamples);
    EXPECT_TRUE(inverse.other_passes(q.x, q.y, own, s, Inverse::PassSearch::build).empty());
    const std::vector<TrackPoint> beyond =
        inverse.other_passes(q.x, q.y, own, s, Inverse::PassSearch::lookup);
    ASSERT_EQ(beyond.size(), 1u) << "the other leg's surface runs on under this one";
    EXPECT_GT(beyond[0].w, double(t.trk.lines.back()) + 1000);
}

}  // namespace
}  // namespace lapsmith::support
