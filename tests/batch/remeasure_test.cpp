// The rebuilt model is measured with the Inverse that measured and rebuilt the original. A lookup's
// answer must depend only on its rounded point for that to give the figures of a new Inverse: these
// cases hold the two side by side, polygon by polygon, to the last bit.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "files/o3d.h"
#include "files/o3d_writer.h"
#include "retessellation/retessellate.h"
#include "surface/deviation.h"
#include "surface/inverse.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

struct Case {
    const char* name;
    support::SynthOptions options;
    double tol_inches;
};

std::vector<Case> cases() {
    support::SynthOptions raised = support::banked_oval();
    raised.deviation = support::Deviation::offset;
    raised.offset = 900;
    support::SynthOptions other_seed = support::coarse_hills();
    other_seed.seed = 7;
    return {
        {"banked oval", support::banked_oval(), 0.25},
        {"banked oval 1.8 in above", raised, 0.1},
        {"hilly course", support::hilly_course(), 0.25},
        {"hilly course, fine", support::hilly_course(), 0.05},
        {"coarse hills", support::coarse_hills(), 0.25},
        {"coarse hills, another seed", other_seed, 0.25},
        {"long course", support::long_course(), 0.25},
    };
}

std::uint64_t bits(double v) {
    return std::bit_cast<std::uint64_t>(v);
}

void expect_same(const DeviationStats& reused, const DeviationStats& fresh) {
    EXPECT_EQ(bits(reused.median), bits(fresh.median));
    EXPECT_EQ(bits(reused.p90), bits(fresh.p90));
    EXPECT_EQ(bits(reused.max), bits(fresh.max));
}

void expect_same(const RoadFigures& reused, const RoadFigures& fresh) {
    ASSERT_EQ(reused.polygons.size(), fresh.polygons.size());
    for (std::size_t i = 0; i < fresh.polygons.size(); ++i) {
        const PolygonFigure& a = reused.polygons[i];
        const PolygonFigure& b = fresh.polygons[i];
        SCOPED_TRACE("polygon at node " + std::to_string(b.node));
        EXPECT_EQ(a.node, b.node);
        EXPECT_EQ(a.located, b.located);
        EXPECT_EQ(a.counted, b.counted);
        for (const auto& [x, y] : {std::pair{a.figure, b.figure},
                                   {a.x, b.x},
                                   {a.y, b.y},
                                   {a.z, b.z},
                                   {a.s, b.s},
                                   {a.w, b.w},
                                   {a.surface_z, b.surface_z}}) {
            EXPECT_EQ(bits(x), bits(y));
        }
        if (testing::Test::HasFailure()) return;  // one polygon's difference says enough
    }
}

TEST(Remeasure, TheFirstInverseGivesTheFiguresOfANewOne) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const support::SynthTrack track = support::synthesize(c.options);
        const O3D model(track.model_bytes);
        Inverse used(track.trk);
        RoadFigures before;
        measure_road(model, track.trk, used, before);
        Retess retess;
        retessellate(model, track.trk, used, c.tol_inches * kUnitsPerInch, false, true, retess);
        const O3D rebuilt(build_3do(model, retess));

        RoadFigures from_used, from_new;
        const std::int64_t searches_before = used.searches;
        const DeviationStats reused = measure_road(rebuilt, track.trk, used, from_used);
        Inverse fresh(track.trk);
        const DeviationStats renewed = measure_road(rebuilt, track.trk, fresh, from_new);
        expect_same(reused, renewed);
        expect_same(from_used, from_new);
        // The case holds the reuse to account only where the models share points.
        EXPECT_LT(used.searches - searches_before, fresh.searches);
    }
}

}  // namespace
}  // namespace lapsmith
