// The measurement spread over a work share gives the one-thread measurement's figures, records and
// errors exactly.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/o3d.h"
#include "surface/deviation.h"
#include "tests/support/course.h"
#include "tests/support/error_text.h"
#include "tests/support/helpers.h"
#include "tools/support/builders.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

using testing::Helpers;

void expect_same_records(const RoadFigures& serial, const RoadFigures& shared) {
    ASSERT_EQ(serial.polygons.size(), shared.polygons.size());
    for (std::size_t i = 0; i < serial.polygons.size(); ++i) {
        const PolygonFigure& a = serial.polygons[i];
        const PolygonFigure& b = shared.polygons[i];
        SCOPED_TRACE("polygon " + std::to_string(i) + " at node " + std::to_string(a.node));
        EXPECT_EQ(a.node, b.node);
        // Bit for bit: the same lookups in the same polygon give the same doubles.
        EXPECT_EQ(a.figure, b.figure);
        EXPECT_EQ(a.located, b.located);
        EXPECT_EQ(a.counted, b.counted);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.z, b.z);
        EXPECT_EQ(a.s, b.s);
        EXPECT_EQ(a.w, b.w);
        EXPECT_EQ(a.surface_z, b.surface_z);
        EXPECT_EQ(a.first_vertex, b.first_vertex);
        EXPECT_EQ(a.vertex_count, b.vertex_count);
    }
    ASSERT_EQ(serial.outline.size(), shared.outline.size());
    for (std::size_t i = 0; i < serial.outline.size(); ++i) {
        EXPECT_EQ(serial.outline[i].x, shared.outline[i].x) << i;
        EXPECT_EQ(serial.outline[i].y, shared.outline[i].y) << i;
    }
}

// The tree an Inverse builds on a share: the same samples, order and nodes as on one thread.
void expect_same_tree(const KdTree2& serial, const KdTree2& shared) {
    EXPECT_EQ(serial.points, shared.points);
    EXPECT_EQ(serial.perm, shared.perm);
    ASSERT_EQ(serial.kd_nodes.size(), shared.kd_nodes.size());
    for (std::size_t i = 0; i < serial.kd_nodes.size(); ++i) {
        const KdNode& a = serial.kd_nodes[i];
        const KdNode& b = shared.kd_nodes[i];
        ASSERT_TRUE(a.split == b.split && a.index == b.index && a.axis == b.axis) << "node " << i;
    }
}

support::SynthOptions with_seed(support::SynthOptions options, std::uint64_t seed) {
    options.seed = seed;
    return options;
}

// Banking, hills over coarse rows, six lanes and the long course (75,000 polygons, many chunks; its
// 332,575 samples are the only ones enough for the tree to be built on the share).
TEST(SharedMeasurement, FiguresAndRecordsAreTheLoops) {
    const std::vector<support::SynthOptions> tracks{support::banked_oval(),
                                                    with_seed(support::coarse_hills(), 5),
                                                    support::hilly_course(), support::long_course()};
    for (const support::SynthOptions& options : tracks) {
        const support::SynthTrack track = support::synthesize(options);
        const O3D model(track.model_bytes);
        RoadFigures serial_records;
        Inverse serial_inverse(track.trk);
        const DeviationStats serial = measure_road(model, track.trk, serial_inverse, serial_records);
        for (const std::size_t helpers : {1u, 7u}) {
            SCOPED_TRACE(track.name + ", " + std::to_string(helpers) + " helpers");
            Helpers h(helpers);
            RoadFigures records;
            Inverse inverse(track.trk, h.share());
            expect_same_tree(serial_inverse.tree, inverse.tree);
            const DeviationStats shared = measure_road(model, track.trk, inverse, records, h.share());
            EXPECT_EQ(shared.median, serial.median);
            EXPECT_EQ(shared.p90, serial.p90);
            EXPECT_EQ(shared.max, serial.max);
            expect_same_records(serial_records, records);
            // The room made for the lookups is the loop's too: a smaller one would keep fewer answers
            // and search more.
            EXPECT_EQ(inverse.cache.capacity(), serial_inverse.cache.capacity());
            // The plain form gives the same figures on an Inverse that already holds the lookups.
            const DeviationStats again = measure_road(model, track.trk, inverse, h.share());
            EXPECT_EQ(again.median, serial.median);
            EXPECT_EQ(again.p90, serial.p90);
            EXPECT_EQ(again.max, serial.max);
        }
    }
}

// A grid of small textured quads around the centre of a circular lap of 16 million units: every
// sample is about equally far from there, so each search compares most of the 100,000 samples and
// the lookups are refused after about a thousand searches. The count in the message is that of the
// searches made up to the refusal, which depends on their order, so the shared measurement has to
// come out with the loop's count.
TEST(SharedMeasurement, AModelFarFromTheTrackGivesTheLoopsCount) {
    constexpr std::int32_t kRadius = 2546479;
    const TRK trk = testing::Course({0}).arc(kRadius, 2).arc(kRadius, 2).finish();
    support::O3dBuilder b;
    b.add({0});
    std::vector<std::int32_t> quads;
    for (std::int32_t row = 0; row < 32; ++row) {
        for (std::int32_t col = 0; col < 32; ++col) {
            const std::int32_t x = col * 10, y = kRadius + row * 10;
            quads.push_back(b.polygon2(support::kTexturedAsphalt, 0,
                                       {b.vertex(x, y, 0), b.vertex(x + 10, y, 0),
                                        b.vertex(x + 10, y + 10, 0), b.vertex(x, y + 10, 0)}));
        }
    }
    const O3D model(b.build(b.list(quads)));

    Inverse serial_inverse(trk);
    const std::string serial = testing::error_text([&] { measure_road(model, trk, serial_inverse); });
    ASSERT_TRUE(serial.starts_with("model too far from the track to look up (")) << serial;
    for (const std::size_t helpers : {1u, 5u}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        Helpers h(helpers);
        Inverse inverse(trk);
        RoadFigures records;
        EXPECT_EQ(testing::error_text([&] { measure_road(model, trk, inverse, records, h.share()); }),
                  serial);
        EXPECT_EQ(inverse.searched, serial_inverse.searched);
        EXPECT_EQ(inverse.searches, serial_inverse.searches);
    }
}

// A textured quad whose last vertex record is cut short by the end of the model, among a thousand
// good ones and in a later chunk than the first: it fails the measurement with the loop's message.
TEST(SharedMeasurement, AnUnreadablePolygonFailsAsInTheLoop) {
    const TRK trk = testing::Course({-2000, 0, 2000}).straight(40000).finish();
    support::O3dBuilder b;
    b.add({0});
    std::vector<std::int32_t> quads;
    std::int32_t broken = 0;
    for (std::int32_t k = 0; k < 1001; ++k) {
        const std::int32_t x = (k % 100) * 400, y = -2000 + (k / 100 % 10) * 400;
        quads.push_back(b.polygon2(support::kTexturedAsphalt, 0,
                                   {b.vertex(x, y, 50), b.vertex(x + 400, y, 50),
                                    b.vertex(x + 400, y + 400, 50), b.vertex(x, y + 400, 50)}));
        if (k == 600) broken = quads.back();
    }
    // The list comes next (2 words and one per entry), then the cut record, which ends the body.
    const std::int32_t cut_record = b.size() + 4 * (2 + static_cast<std::int32_t>(quads.size()));
    b.place(broken + 4 * 7, {static_cast<std::uint32_t>(cut_record)});
    const std::int32_t root = b.list(quads);
    ASSERT_EQ(b.add({0, 0}), cut_record);
    const O3D model(b.build(root));

    Inverse serial_inverse(trk);
    const std::string serial = testing::error_text([&] { measure_road(model, trk, serial_inverse); });
    ASSERT_TRUE(serial.starts_with("read past end of data")) << serial;
    for (const std::size_t helpers : {1u, 5u}) {
        Helpers h(helpers);
        Inverse inverse(trk);
        EXPECT_EQ(testing::error_text([&] { measure_road(model, trk, inverse, h.share()); }), serial)
            << helpers;
    }
}

}  // namespace
}  // namespace lapsmith
