/*
 * Runs the track synthesizer over a table of option sets and checks its two outputs, the track
 * bytes and the model bytes, by reading them back with the parsers and comparing the result with
 * the struct and counts it returned. Geometry is measured through TRK::eval and the Inverse
 * lookup, so a failure there can come from those as well as from the synthesizer. The model tests
 * first collect the nodes reachable in the graph, then sort polygons into asphalt and the rest.
 * Separate tests cover seeds, the size of the long course and refused options. Tests share no
 * state: each one synthesizes its own tracks.
 */
#include "tools/support/synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/o3d.h"
#include "surface/inverse.h"
#include "surface/trk.h"

namespace lapsmith::support {
namespace {

// One row of the shared table; label goes into SCOPED_TRACE, so a failed check inside a loop names
// the option set it came from.
struct Case {
    const char* label;
    SynthOptions options;
};

// Takes the preset by value and returns the changed copy. Deviation and offset are overwritten
// even when the caller omits them, so a preset's own deviation does not survive a call that only
// means to change the line count.
SynthOptions with(SynthOptions o, std::int32_t lines, Deviation deviation = Deviation::on_surface,
                  std::int32_t offset = 0) {
    o.line_count = lines;
    o.deviation = deviation;
    o.offset = offset;
    return o;
}

// Covers both ends of the accepted line count, 2 and 10; the last test checks that 1 and 11 are
// refused. Offsets appear with both signs, so a lost sign would show.
std::vector<Case> cases() {
    return {
        {"small oval, 2 lines", small_oval()},
        {"banked oval, 3 lines", banked_oval()},
        {"banked oval, 10 lines, raised", with(banked_oval(), 10, Deviation::offset, 200)},
        {"hilly course, 6 lines", hilly_course()},
        {"hilly course, 2 lines, lowered", with(hilly_course(), 2, Deviation::offset, -400)},
        {"hilly course, 3 lines, banking flat", with(hilly_course(), 3, Deviation::flat_banking)},
        {"coarse hills", coarse_hills()},
        {"coarse banked oval", with(banked_oval(), 2, Deviation::coarse)},
    };
}

bool is_polygon(std::int32_t flavor) {
    return flavor == 1 || flavor == 2;
}
// Road polygons are those of flavor 2 with the lowest bit of word 1 set. The flavor is tested
// first, so word 1 is read only from nodes of that flavor.
bool is_asphalt(const O3D& m, std::int32_t node) {
    return m.flavor_at(node) == 2 && (m.word_at(node, 1) & 1u) != 0;
}

TEST(Synth, TrkBytesParseToTheReturnedStruct) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const SynthTrack t = synthesize(c.options);
        const TRK parsed = parse_trk(t.trk_bytes);
        // Nothing past the end of the section area, or a loose copy would not load.
        EXPECT_EQ(trk_extent(t.trk_bytes), static_cast<std::int64_t>(t.trk_bytes.size()));
        EXPECT_EQ(parsed.length, t.trk.length);
        // Compared with the requested option rather than the returned struct, which would hide a
        // wrong count that both outputs share.
        EXPECT_EQ(parsed.line_count, c.options.line_count);
        EXPECT_EQ(parsed.section_count, t.trk.section_count);
        EXPECT_EQ(parsed.lines, t.trk.lines);
        EXPECT_EQ(parsed.starts, t.trk.starts);
        // Must stop the test on a mismatch, since the loop below indexes both vectors with the
        // same k.
        ASSERT_EQ(parsed.sections.size(), t.trk.sections.size());
        for (std::size_t k = 0; k < parsed.sections.size(); ++k) {
            const TrkSection &a = parsed.sections[k], &b = t.trk.sections[k];
            // Fields are compared with ==, not within a tolerance: writing and parsing must give
            // back the same values.
            EXPECT_TRUE(a.kind == b.kind && a.start == b.start && a.length == b.length &&
                        a.heading == b.heading && a.ax == b.ax && a.ay == b.ay && a.bx == b.bx &&
                        a.by == b.by && a.first_line == b.first_line)
                << "section " << k;
        }
        ASSERT_EQ(parsed.line_records.size(), t.trk.line_records.size());
        for (std::size_t k = 0; k < parsed.line_records.size(); ++k) {
            const TrkLine &a = parsed.line_records[k], &b = t.trk.line_records[k];
            EXPECT_TRUE(a.c3 == b.c3 && a.c2 == b.c2 && a.c1 == b.c1 && a.c0 == b.c0 && a.px == b.px &&
                        a.py == b.py)
                << "line record " << k;
        }
    }
}

// Sections tile the lap, every line's height runs on across section ends, the chain of sections has no
// gap, and the lines are parallel: a point at w lies |w - w'| from the point at w' at the same s.
TEST(Synth, SurfaceIsAClosedChainOfParallelLines) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const TRK trk = synthesize(c.options).trk;
        const std::size_t n = trk.lines.size();
        // Strictly ascending lines also make front() and back() the two outermost ones, which the
        // samples below rely on.
        for (std::size_t g = 1; g < n; ++g) EXPECT_LT(trk.lines[g - 1], trk.lines[g]);
        std::int64_t end = 0;
        for (std::size_t k = 0; k < trk.sections.size(); ++k) {
            const TrkSection& sec = trk.sections[k];
            // The first section must start at 0 and each later one where the lengths so far add up
            // to: after lengths 100 and 250 the third has to start at 350.
            ASSERT_EQ(sec.start, end) << "section " << k;
            ASSERT_GT(sec.length, 0) << "section " << k;
            end += sec.length;
            // The modulo pairs the last section with the first, so the same checks also close the
            // lap.
            const TrkSection& next = trk.sections[(k + 1) % trk.sections.size()];
            for (std::size_t g = 0; g < n; ++g) {
                const TrkLine& a = trk.line_records[static_cast<std::size_t>(sec.first_line) + g];
                const TrkLine& b = trk.line_records[static_cast<std::size_t>(next.first_line) + g];
                // A height is a cubic whose value at the section's end, parameter 1, is the sum of
                // its coefficients; it must equal the next section's value at parameter 0, which
                // is c0. With 5, -3, 40 and 1000 the next c0 has to be 1042. Widening the first
                // term makes the whole sum 64-bit.
                EXPECT_EQ(std::int64_t(a.c3) + a.c2 + a.c1 + a.c0, b.c0) << "section " << k << " line " << g;
            }
            for (const double w : {double(trk.lines.front()), 0.0, double(trk.lines.back())}) {
                // Samples just before and exactly at the joint. For the last section the second
                // position is the full lap length, so eval is asked for that value too.
                const SurfacePoint before = trk.eval(sec.start + sec.length - 1e-3, w);
                const SurfacePoint after = trk.eval(double(sec.start + sec.length), w);
                EXPECT_LT(std::hypot(before.x - after.x, before.y - after.y), 2.0)
                    << "section " << k << " w " << w;
            }
        }
        EXPECT_EQ(end, trk.length);

        const std::uint64_t seed = c.options.seed;
        std::uint64_t state = seed;
        for (int i = 0; i < 200; ++i) {
            // A linear congruential step that relies on unsigned wrap-around. It starts from the
            // case's seed, so a failing sample comes back on the next run.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // The top 53 bits times 2^-53 give a fraction from 0 up to but not including 1; a
            // shifted state of 2^52 lands at half the lap.
            const double s = double(state >> 11) * 0x1.0p-53 * trk.length;
            // Both picks may be the same line; the expected distance is then 0 and the check still
            // holds.
            const double w0 = trk.lines[(state >> 3) % n], w1 = trk.lines[(state >> 7) % n];
            const SurfacePoint a = trk.eval(s, w0), b = trk.eval(s, w1);
            EXPECT_NEAR(std::hypot(a.x - b.x, a.y - b.y), std::abs(w1 - w0), 2.0)
                << "seed " << seed << " s " << s;
        }
    }
}

// Every polygon is reachable, referenced once, and climbs through wrappers and flavor-8 nodes to a
// polygon list; the counts the synthesizer reports are what the file holds.
TEST(Synth, ModelGraphHangsEveryPolygonBelowAList) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const SynthTrack t = synthesize(c.options);
        const O3D m(t.model_bytes);
        for (const std::int32_t count : m.table_counts) EXPECT_GT(count, 0);
        NodeSet nodes;
        RefMap refs;
        m.collect_nodes(nodes, refs);
        EXPECT_NE(m.flavor_at(m.root), 11) << "the root holds the lists, it is not one";

        SynthCounts found;
        for (const std::int32_t node : nodes) {
            // A node whose word 0 is zero gets -1, which matches none of the flavors below, so it
            // is neither counted nor treated as a polygon.
            const std::int32_t flavor = m.word_at(node, 0) == 0 ? -1 : m.flavor_at(node);
            if (flavor == 4) ++found.wrappers;
            if (flavor == 8 && node != m.root) ++found.branch_nodes;
            if (flavor == 11) {
                // A list counts when at least one child is a polygon or a flavor-4 wrapper. Zero
                // child offsets are skipped before their flavor is read.
                bool holds_polygon = false;
                for (const std::int32_t child : m.child_offsets(node))
                    if (child != 0 && (is_polygon(m.flavor_at(child)) || m.flavor_at(child) == 4))
                        holds_polygon = true;
                if (holds_polygon) ++found.polygon_lists;
            }
            if (!is_polygon(flavor)) continue;

            const std::size_t n = m.polygon_vertices(node).size();
            if (is_asphalt(m, node)) {
                (n == 4 ? found.road_quads : found.road_triangles) += 1;
                // The tally above puts anything but four vertices under triangles, so this check
                // is what catches a polygon of another size.
                EXPECT_TRUE(n == 3 || n == 4) << "polygon " << node;
            } else {
                ++found.walls;  // walls, kerbs and decals together
                EXPECT_EQ(n, 4u) << "polygon " << node;
            }

            const auto parents = refs.find(node);
            // Has to be an ASSERT, because parents[0] is read next.
            ASSERT_EQ(parents.size(), 1u) << "polygon " << node;
            std::int32_t up = parents[0].parent;
            int steps = 0;
            // Climbs one parent at a time. A polygon in a wrapper in a list starts at the wrapper,
            // moves up once and stops. The step limit ends the test if the parents form a loop.
            while (m.flavor_at(up) != 11) {
                ASSERT_TRUE(m.flavor_at(up) == 4 || m.flavor_at(up) == 8) << "polygon " << node;
                ASSERT_EQ(refs.find(up).size(), 1u) << "node " << up;
                up = refs.find(up)[0].parent;
                ASSERT_LT(++steps, 10) << "polygon " << node;
            }
        }
        EXPECT_EQ(found.road_quads, t.counts.road_quads);
        EXPECT_EQ(found.road_triangles, t.counts.road_triangles);
        EXPECT_EQ(found.walls, t.counts.walls + t.counts.kerbs + t.counts.decals);
        EXPECT_EQ(found.wrappers, t.counts.wrappers);
        EXPECT_EQ(found.branch_nodes, t.counts.branch_nodes);
        EXPECT_EQ(found.polygon_lists, t.counts.polygon_lists);
        // Without these lower bounds a synthesizer that made none of a kind and reported zero
        // would pass the equalities above.
        EXPECT_GT(t.counts.wrappers, 0);
        EXPECT_GT(t.counts.branch_nodes, 0);
        EXPECT_GT(t.counts.walls, 0);
        EXPECT_GT(t.counts.kerbs, 0);
        EXPECT_GT(t.counts.road_triangles, 0);
    }
}

// The asphalt's vertices sit where the deviation puts them, measured against TRK::eval at the track
// coordinates the inverse lookup finds; wall bottoms stand on the modelled road edge.
TEST(Synth, ModelHeightsFollowTheChosenDeviation) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const SynthTrack t = synthesize(c.options);
        const O3D m(t.model_bytes);
        NodeSet nodes;
        RefMap refs;
        m.collect_nodes(nodes, refs);
        Inverse inverse(t.trk);
        // Halfway between the outermost lines; with lines at -5000 and 7000 this is 1000. In the
        // flat banking case the height at this w is expected across the whole width.
        const double mid = 0.5 * (double(t.trk.lines.front()) + t.trk.lines.back());

        std::vector<ModelVertex> edge_vertices;
        for (const std::int32_t node : nodes) {
            if (m.word_at(node, 0) == 0 || !is_polygon(m.flavor_at(node))) continue;
            const bool asphalt = is_asphalt(m, node);
            for (const std::int32_t v : m.polygon_vertices(node)) {
                const ModelVertex mv = m.read_vertex(v);
                if (!asphalt) continue;
                const TrackPoint r = inverse.lookup(mv.x, mv.y);
                const SurfacePoint p = t.trk.eval(r.s, r.w);
                // The lookup has to lead back to the vertex first, otherwise the height below
                // would be compared with another place on the surface.
                ASSERT_NEAR(p.x, mv.x, 1.0) << "vertex " << v;
                ASSERT_NEAR(p.y, mv.y, 1.0) << "vertex " << v;
                // On-surface and coarse cases keep this value: even a coarse model has its
                // vertices on the surface.
                double expected = p.z;
                if (c.options.deviation == Deviation::offset) expected += c.options.offset;
                if (c.options.deviation == Deviation::flat_banking) expected = t.trk.eval(r.s, mid).z;
                ASSERT_NEAR(mv.z, expected, 2.0) << "vertex " << v << " at s " << r.s << " w " << r.w;
                // Collects road vertices on either outer line for the wall check. Vertices stored
                // more than once do no harm, as they are only searched for a match.
                if (std::abs(r.w - t.trk.lines.front()) < 1 || std::abs(r.w - t.trk.lines.back()) < 1)
                    edge_vertices.push_back(mv);
            }
        }

        // Needs the finished edge_vertices, so it cannot be merged into the loop above: a wall may
        // be visited before the road beside it.
        std::int32_t walls = 0;
        for (const std::int32_t node : nodes) {
            if (m.word_at(node, 0) == 0 || m.flavor_at(node) != 2 || is_asphalt(m, node)) continue;
            std::vector<ModelVertex> vs;
            for (const std::int32_t v : m.polygon_vertices(node)) vs.push_back(m.read_vertex(v));
            // Walls stand upright: every vertex has another straight above or below it.
            bool upright = true;
            for (const ModelVertex& v : vs) {
                int same_place = 0;
                // The inner loop meets v itself too, so 2 means exactly one other vertex shares
                // its x and y.
                for (const ModelVertex& w : vs) same_place += w.x == v.x && w.y == v.y;
                upright &= same_place == 2;
            }
            if (!upright) continue;  // kerbs and decals
            ++walls;
            int on_edge = 0;
            for (const ModelVertex& v : vs) {
                bool standing = false;
                // Exact equality on purpose: a wall bottom has to coincide with a road edge
                // vertex, not merely lie near it.
                for (const ModelVertex& e : edge_vertices) standing |= e.x == v.x && e.y == v.y && e.z == v.z;
                bool top = false;
                for (const ModelVertex& w : vs)
                    top |= w.x == v.x && w.y == v.y && w.z + c.options.wall_height == v.z;
                on_edge += standing;
                EXPECT_TRUE(standing || top) << "wall " << node;
            }
            EXPECT_EQ(on_edge, 2) << "wall " << node;
        }
        // Here the upright test has removed kerbs and decals, so walls are matched alone and not
        // as part of a sum.
        EXPECT_EQ(walls, t.counts.walls);
    }
}

// One planar map over the whole road: u and v are an affine function of x and y within rounding, so
// they are on every polygon, and none wrapped in the 16-bit fields.
TEST(Synth, AsphaltTextureIsAffineInPosition) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const SynthTrack t = synthesize(c.options);
        const O3D m(t.model_bytes);
        NodeSet nodes;
        RefMap refs;
        m.collect_nodes(nodes, refs);
        std::vector<ModelVertex> vs;
        for (const std::int32_t node : nodes)
            if (m.word_at(node, 0) != 0 && is_asphalt(m, node))
                for (const std::int32_t v : m.polygon_vertices(node)) vs.push_back(m.read_vertex(v));
        // Also guards the reads of vs[0] below.
        ASSERT_GE(vs.size(), 3u);
        // Slope from the two vertices farthest apart in x (resp. y), then every vertex checked against it.
        auto check = [&](auto coord, auto tex) {
            const ModelVertex* lo = &vs[0];
            const ModelVertex* hi = &vs[0];
            for (const ModelVertex& v : vs) {
                if (coord(v) < coord(*lo)) lo = &v;
                if (coord(v) > coord(*hi)) hi = &v;
            }
            // Texture units per unit of position. Values 100 at x 0 and 2100 at x 8000 give 0.25,
            // so a vertex at x 4000 must have 1100, give or take 1.5 for rounding.
            const double k = double(tex(*hi) - tex(*lo)) / (coord(*hi) - coord(*lo));
            // Rules out a constant map, which would fit a line of slope 0 perfectly.
            EXPECT_GT(std::abs(tex(*hi) - tex(*lo)), 1000);
            for (const ModelVertex& v : vs)
                ASSERT_NEAR(tex(v), tex(*lo) + k * (coord(v) - coord(*lo)), 1.5) << v.x << " " << v.y;
        };
        // u is fitted against x alone and v against y alone, so a rotated or sheared map would
        // fail although it is affine.
        check([](const ModelVertex& v) { return double(v.x); }, [](const ModelVertex& v) { return v.u; });
        check([](const ModelVertex& v) { return double(v.y); }, [](const ModelVertex& v) { return v.v; });
    }
}

TEST(Synth, SameSeedSameBytesOtherSeedOtherModel) {
    SynthOptions o = hilly_course();
    const SynthTrack a = synthesize(o), b = synthesize(o);
    EXPECT_EQ(a.trk_bytes, b.trk_bytes);
    EXPECT_EQ(a.model_bytes, b.model_bytes);
    // Must differ from the preset's own seed, or the two inequalities below fail.
    o.seed = 2;
    const SynthTrack c = synthesize(o);
    EXPECT_NE(a.trk_bytes, c.trk_bytes);
    EXPECT_NE(a.model_bytes, c.model_bytes);
}

TEST(Synth, LongCourseHasTheBenchmarkSize) {
    const SynthTrack t = synthesize(long_course());
    EXPECT_GE(t.counts.road_quads, 50000);
    EXPECT_GE(t.trk.section_count, 2000);
    const O3D m(t.model_bytes);
    // Header and body together have to make up the whole file, with no bytes left over.
    EXPECT_EQ(m.body_size, static_cast<std::int64_t>(t.model_bytes.size()) - m.header_size);
}

TEST(Synth, OptionsOutOfRangeAreRefused) {
    struct Bad {
        const char* label;
        void (*change)(SynthOptions&);
    };
    // Captureless lambdas convert to the plain function pointer in Bad. Each row breaks an
    // otherwise accepted set of options.
    const Bad bad[] = {
        {"one line", [](SynthOptions& o) { o.line_count = 1; }},
        {"eleven lines", [](SynthOptions& o) { o.line_count = 11; }},
        {"no cells", [](SynthOptions& o) { o.cells_per_lane = 0; }},
        {"zero cell length", [](SynthOptions& o) { o.cell_length = 0; }},
        {"lap beyond 32 bits", [](SynthOptions& o) { o.scale = 200, o.layout = Layout::road_course; }},
        {"heights beyond 32 bits", [](SynthOptions& o) { o.bank = 100000; }},
        {"too many sections", [](SynthOptions& o) { o.section_length = 10; }},
        {"too many cells", [](SynthOptions& o) { o.cell_length = 1; }},
        {"stretch out of order", [](SynthOptions& o) { o.stretch_from = 0.6, o.stretch_to = 0.5; }},
        {"stretch beyond the lap", [](SynthOptions& o) { o.stretch_to = 1.5; }},
        {"no chord depth", [](SynthOptions& o) { o.chord_depth = 0; }},
    };
    for (const Bad& b : bad) {
        // A fresh copy per row keeps one row's change from causing the next row's refusal.
        SynthOptions o = small_oval();
        b.change(o);
        EXPECT_THROW(synthesize(o), std::invalid_argument) << b.label;
    }
}

}  // namespace
}  // namespace lapsmith::support
