#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "files/o3d.h"
#include "surface/deviation.h"
#include "surface/inverse.h"
#include "tests/surface/chord_bound.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

using support::Deviation;
using support::SynthOptions;

struct Preset {
    const char* name;
    SynthOptions (*make)();
};

const Preset kPresets[] = {
    {"small oval", support::small_oval},
    {"banked oval", support::banked_oval},
    {"hilly course", support::hilly_course},
};

TEST(SynthesizedTracks, LookupInvertsEval) {
    for (const Preset& preset : kPresets) {
        for (const std::uint64_t seed : {1u, 2u}) {
            SynthOptions options = preset.make();
            options.seed = seed;
            const TRK trk = support::synthesize(options).trk;
            Inverse inv(trk);
            // The sample points follow the track's seed, so a failure printed with its seed can be
            // run again.
            std::mt19937 rng(static_cast<unsigned>(seed));
            std::uniform_real_distribution<double> along(0, trk.length);
            std::uniform_real_distribution<double> across(trk.lines.front(), trk.lines.back());
            for (int i = 0; i < 3000; ++i) {
                const double s = along(rng), w = across(rng);
                const SurfacePoint p = trk.eval(s, w);
                const TrackPoint r = inv.lookup(p.x, p.y);
                const std::string where = std::string(preset.name) + ", seed " + std::to_string(seed) +
                                          ", s " + std::to_string(s) + ", w " + std::to_string(w);
                // Distances near the lap line may come back from its other side, so the difference
                // is taken modulo the lap. On a lap of 10000, s = 9999.5 found at 0.5 differs by
                // -9999, which the remainder turns into 1.
                ASSERT_LE(std::fabs(std::remainder(r.s - s, trk.length)), 2) << where << ", got s " << r.s;
                ASSERT_LE(std::fabs(r.w - w), 2) << where << ", got w " << r.w;
            }
        }
    }
}

DeviationStats measure(const support::SynthTrack& track) {
    const O3D model(track.model_bytes);
    Inverse inv(track.trk);
    return measure_road(model, track.trk, inv);
}

TEST(SynthesizedTracks, LevelModelOnAndAboveTheSurface) {
    SynthOptions options = support::small_oval();
    options.bank = 0;
    options.hill_height = 0;
    const DeviationStats on = measure(support::synthesize(options));
    EXPECT_LE(on.max, 0.002);

    options.deviation = Deviation::offset;
    for (const std::int32_t offset : {250, -250}) {
        options.offset = offset;
        const DeviationStats raised = measure(support::synthesize(options));
        // An offset of 250 units reads as 0.5, and so does -250, so the statistics hold
        // magnitudes. On a level road the whole model is off by the same amount, which makes
        // median, p90 and maximum agree.
        EXPECT_NEAR(raised.median, 0.5, 0.002) << "offset " << offset;
        EXPECT_NEAR(raised.p90, 0.5, 0.002) << "offset " << offset;
        EXPECT_NEAR(raised.max, 0.5, 0.002) << "offset " << offset;
    }
}

TEST(SynthesizedTracks, BankedAndHillyModelsStayWithinTheirChordError) {
    for (const Preset& preset : kPresets) {
        for (const std::uint64_t seed : {1u, 3u}) {
            SynthOptions options = preset.make();
            options.seed = seed;
            const support::SynthTrack track = support::synthesize(options);
            // Rows are at most cell_length apart along the track; columns lie within the line gaps.
            const double bound = testing::chord_bound(track.trk, options.cell_length);
            const DeviationStats stats = measure(track);
            EXPECT_LE(stats.max, bound) << preset.name << ", seed " << seed;
            EXPECT_LE(stats.median, stats.p90);
            EXPECT_LE(stats.p90, stats.max);
        }
    }
}

// The deck of a figure-eight's bridge lies 12.8 m over the road it crosses; a lattice point on the
// deck measured against the road below would be off by hundreds of inches. Each point is measured
// against its own pass, so every polygon, deck or not, stays within the mesh's chord error.
TEST(SynthesizedTracks, FigureEightPolygonsAreMeasuredOnTheirOwnPass) {
    for (const std::uint64_t seed : {1u, 2u}) {
        SynthOptions options = support::figure_eight();
        options.seed = seed;
        const support::SynthTrack track = support::synthesize(options);
        const double bound = testing::chord_bound(track.trk, options.cell_length);
        const O3D model(track.model_bytes);
        Inverse inv(track.trk);
        RoadFigures figures;
        const DeviationStats stats = measure_road(model, track.trk, inv, figures);
        EXPECT_EQ(inv.crossings, 1) << "seed " << seed;
        // Points of the deck whose ground-plane answer is the road below.
        EXPECT_GT(inv.changed.load(), 0) << "seed " << seed;
        EXPECT_LE(stats.max, bound) << "seed " << seed;
        for (const PolygonFigure& p : figures.polygons)
            ASSERT_LE(std::fabs(p.figure), bound)
                << "seed " << seed << ", node " << p.node << " at " << p.x << ", " << p.y << ", " << p.z;
    }
}

struct CrossingPreset {
    const char* name;
    SynthOptions (*make)();
    std::int32_t crossings;
    bool one_height;  // the passes lie at one height where they cross, so either is the point's own
};

const CrossingPreset kCrossingPresets[] = {
    {"eight", support::figure_eight, 1, false},
    {"eight75", support::figure_eight_bridge_7m5, 1, false},
    {"eight2", support::figure_eight_bridge_2m, 1, false},
    {"level", support::level_crossing, 1, true},
    {"sloped", support::sloped_crossing, 1, false},
    {"overpass", support::overpass, 1, false},
    {"nearmiss", support::near_miss, 0, false},
};

// Whether s lies on the polygon's row, give or take `slack` along the lap.
bool on_row(const support::RoadPolygon& row, double s, double slack, double length) {
    const double mid = 0.5 * (row.s_from + row.s_to);
    return std::fabs(std::remainder(s - mid, length)) <= 0.5 * (row.s_to - row.s_from) + slack;
}

// The model with every road polygon of the other passes turned into scenery (bit 0 of its first
// attribute word cleared): the same nodes at the same offsets, only one pass's road measured.
O3D own_pass_only(const support::SynthTrack& track, std::int32_t pass) {
    Bytes bytes = track.model_bytes;
    const O3D whole(track.model_bytes);
    for (const support::RoadPolygon& p : track.road_polygons) {
        if (p.pass == pass) continue;
        const std::size_t at = static_cast<std::size_t>(whole.header_size + p.node + 4);
        bytes[at] = static_cast<std::uint8_t>(bytes[at] & ~1u);
    }
    return O3D(bytes);
}

// A polygon's figure depends on its own lattice points and on the track alone, never on which other
// polygons share the model: the road of one pass measured by itself gives every polygon exactly the
// record it has in the whole model. And each counted lattice point is measured on its own row.
TEST(SynthesizedTracks, CrossingFiguresEqualTheirOwnPassMeasuredAlone) {
    for (const CrossingPreset& preset : kCrossingPresets) {
        const support::SynthTrack track = support::synthesize(preset.make());
        const O3D model(track.model_bytes);
        Inverse inv(track.trk);
        RoadFigures whole;
        measure_road(model, track.trk, inv, whole);
        EXPECT_EQ(inv.crossings, preset.crossings) << preset.name;
        ASSERT_EQ(whole.polygons.size(), track.road_polygons.size()) << preset.name;
        ASSERT_GE(track.passes.size(), 2u) << preset.name;

        std::map<std::int32_t, const support::RoadPolygon*> made;
        for (const support::RoadPolygon& p : track.road_polygons) made[p.node] = &p;
        std::map<std::int32_t, const PolygonFigure*> in_whole;
        for (const PolygonFigure& f : whole.polygons) in_whole[f.node] = &f;

        std::size_t compared = 0;
        for (std::int32_t pass = 0; pass < static_cast<std::int32_t>(track.passes.size()); ++pass) {
            const O3D alone = own_pass_only(track, pass);
            Inverse fresh(track.trk);
            RoadFigures own;
            measure_road(alone, track.trk, fresh, own);
            for (const PolygonFigure& f : own.polygons) {
                const std::string where = std::string(preset.name) + ", pass " + std::to_string(pass) +
                                          ", node " + std::to_string(f.node);
                ASSERT_EQ(made.at(f.node)->pass, pass) << where;
                const PolygonFigure& w = *in_whole.at(f.node);
                ASSERT_EQ(f.figure, w.figure) << where;
                ASSERT_EQ(f.counted, w.counted) << where;
                ASSERT_EQ(f.located, w.located) << where;
                ASSERT_EQ(f.x, w.x) << where;
                ASSERT_EQ(f.y, w.y) << where;
                ASSERT_EQ(f.z, w.z) << where;
                ASSERT_EQ(f.s, w.s) << where;
                ASSERT_EQ(f.w, w.w) << where;
                ASSERT_EQ(f.surface_z, w.surface_z) << where;
                if (f.counted && !preset.one_height) {
                    const support::RoadPolygon& row = *made.at(f.node);
                    ASSERT_TRUE(on_row(row, f.s, 1000, track.trk.length))
                        << where << " on the row from s " << row.s_from << " to " << row.s_to
                        << " measured at s " << f.s;
                }
                ++compared;
            }
        }
        EXPECT_EQ(compared, whole.polygons.size()) << preset.name;
    }
}

}  // namespace
}  // namespace lapsmith
