#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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
            std::mt19937 rng(static_cast<unsigned>(seed));
            std::uniform_real_distribution<double> along(0, trk.length);
            std::uniform_real_distribution<double> across(trk.lines.front(), trk.lines.back());
            for (int i = 0; i < 3000; ++i) {
                const double s = along(rng), w = across(rng);
                const SurfacePoint p = trk.eval(s, w);
                const TrackPoint r = inv.lookup(p.x, p.y);
                const std::string where = std::string(preset.name) + ", seed " + std::to_string(seed) +
                                          ", s " + std::to_string(s) + ", w " + std::to_string(w);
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

}  // namespace
}  // namespace lapsmith
