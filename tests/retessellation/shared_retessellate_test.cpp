// The re-tessellation spread over a work share rebuilds exactly the bytes of the one-thread
// re-tessellation, and fails with its messages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/o3d.h"
#include "files/o3d_writer.h"
#include "retessellation/retessellate.h"
#include "tests/support/error_text.h"
#include "tests/support/helpers.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

using testing::Helpers;

Bytes rebuilt(const support::SynthTrack& track, double tolerance, WorkShare* share) {
    const O3D model(track.model_bytes);
    Inverse inverse(track.trk);
    Retess out;
    retessellate(model, track.trk, inverse, tolerance, false, true, out, share);
    return build_3do(model, out);
}

// Banking, hills over coarse rows, six lanes with walls and kerbs, and the long course; at the
// default tolerance and a finer one that cuts several times as much.
TEST(SharedRetessellate, RebuildsTheLoopsBytes) {
    support::SynthOptions hills = support::coarse_hills();
    hills.seed = 5;
    const std::vector<support::SynthOptions> tracks{support::banked_oval(), hills, support::hilly_course(),
                                                    support::long_course()};
    for (const support::SynthOptions& options : tracks) {
        const support::SynthTrack track = support::synthesize(options);
        for (const double inches : {0.25, 0.1}) {
            if (options.name == "long" && inches != 0.25) continue;
            const Bytes serial = rebuilt(track, inches * 500, nullptr);
            ASSERT_GT(serial.size(), track.model_bytes.size()) << track.name;
            for (const std::size_t helpers : {1u, 7u}) {
                Helpers h(helpers);
                EXPECT_TRUE(rebuilt(track, inches * 500, h.share()) == serial)
                    << track.name << " at " << inches << " in, " << helpers << " helpers";
            }
        }
    }
}

// The plan's totals are summed in polygon order after the shared planning, so a tolerance far too
// fine fails with the loop's figures to the last digit, before anything is cut.
TEST(SharedRetessellate, TooMuchCuttingGivesTheLoopsFigures) {
    const support::SynthTrack track = support::synthesize(support::small_oval());
    const O3D model(track.model_bytes);
    for (const std::size_t helpers : {0u, 1u, 5u}) {
        Helpers h(helpers);
        Inverse inverse(track.trk);
        Retess out;
        EXPECT_EQ(testing::error_text([&] {
                      retessellate(model, track.trk, inverse, 1e-8 * 500, false, true, out,
                                   helpers ? h.share() : nullptr);
                  }),
                  "too much to cut at tolerance 1e-08 in (2297791256 cut steps, 489737 new polygons)")
            << helpers;
        for (const PolyRef& entry : out.polys) EXPECT_FALSE(entry.replaced);
    }
}

}  // namespace
}  // namespace lapsmith
