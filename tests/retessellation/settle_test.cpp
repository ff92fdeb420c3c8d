/*
 * Exercises settle(), which moves road vertices of a binary model onto a track's surface and
 * carries along what stands or lies on the road. A Scene collects vertex records and polygon nodes
 * and is serialized last. run() then parses those bytes, settles them against a track and keeps
 * the bytes from before and after, so checks can look up heights by record offset. Most scenes are
 * small hand-built roads over one shared flat straight, where a settled road vertex ends at z = 0.
 * The later tests settle whole synthesized tracks or expect a thrown error naming the offending
 * record.
 */
#include "retessellation/settle.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "files/o3d_writer.h"
#include "retessellation/retessellate.h"
#include "surface/deviation.h"
#include "tests/retessellation/track_fixtures.h"
#include "tests/support/error_text.h"
#include "tools/support/builders.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

using support::kTexturedAsphalt;

// Heights are in units of 1/500 inch, so this reach is 6000 units. Both constants go to settle()
// unconverted, while the summary reports its extremes in inches.
constexpr double kReach12 = 12 * 500.0;
constexpr double kGrow = 125;  // a tolerance of a quarter inch

// Flat at z = 0 along +x for 200000 units, lines at y = -4000 and 4000: the band is |y| <= 5000.
const TRK& flat() {
    // Built on the first call and shared by the tests that follow; it is const, so one test cannot
    // alter the track another one sees.
    static const TRK trk = testing::straight_trk({-4000, 4000}, 2000, 100);
    return trk;
}

/// A model under construction: every polygon and extra node goes into one list at the end, and
/// every vertex record is remembered for the check that settling rewrites z fields only.
struct Scene {
    // The lead bytes come before the first vertex record and shift the offsets of all that follow.
    // An odd lead such as 5 gives records that are not aligned to four bytes.
    explicit Scene(std::size_t lead = 4) { b.add_bytes(Bytes(lead, 0)); }

    std::int32_t vertex(std::int32_t x, std::int32_t y, std::int32_t z) {
        // Texture coordinates are derived from the position by integer division, so a vertex at y
        // = 0 has v = 0. The returned value is the record's offset after the file header, and it
        // is how tests name a vertex from here on.
        const std::int32_t r = b.vertex(x, y, z, x / 8, y / 8);
        records.push_back(r);
        return r;
    }
    /// A textured asphalt polygon (flavor 2, bit 0 of word 1).
    std::int32_t road(const std::vector<std::int32_t>& vertices) {
        return keep(b.polygon2(kTexturedAsphalt, 0, vertices));
    }
    /// A flavor-1 polygon: never road, whatever its shape.
    std::int32_t plain(const std::vector<std::int32_t>& vertices) { return keep(b.polygon1(0, vertices)); }
    // Only nodes passed through here end up in the final list. A vertex record needs no entry of
    // its own, because the polygons point at it.
    std::int32_t keep(std::int32_t node) {
        entries.push_back(node);
        return node;
    }
    // Has to come after the last polygon, since the list takes the entries as they stand at this
    // moment.
    Bytes build() { return b.build(b.list(entries)); }

    support::O3dBuilder b;
    std::vector<std::int32_t> entries;
    std::vector<std::int32_t> records;
};

/// Road quads on a lattice of shared vertex records: column i at xs[i], row j at ys[j], height
/// z(i, j); quad (i, j) spans columns i, i + 1 and rows j, j + 1.
struct Lattice {
    // Holds record offsets, not coordinates. Adjacent quads use the same offset for a common
    // corner, which gives the road the connected edges that growth from a seed travels along.
    std::vector<std::vector<std::int32_t>> record;  // [i][j]
    std::int32_t at(std::size_t i, std::size_t j) const { return record[i][j]; }
};

// Creates all the vertices first, then the quads that refer to them. With xs and ys ascending,
// each quad runs counterclockwise seen from above. The height callback gets column and row
// indices, not coordinates, and callers look up xs[i] themselves when height depends on position.
Lattice road_lattice(Scene& s, const std::vector<std::int32_t>& xs, const std::vector<std::int32_t>& ys,
                     const std::function<std::int32_t(std::size_t, std::size_t)>& z) {
    Lattice l;
    l.record.resize(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i)
        for (std::size_t j = 0; j < ys.size(); ++j) l.record[i].push_back(s.vertex(xs[i], ys[j], z(i, j)));
    for (std::size_t i = 0; i + 1 < xs.size(); ++i)
        for (std::size_t j = 0; j + 1 < ys.size(); ++j)
            s.road({l.at(i, j), l.at(i + 1, j), l.at(i + 1, j + 1), l.at(i, j + 1)});
    return l;
}

// The usual road: 7 columns 2000 apart from x = 10000, rows at y = -3000, 0 and 3000.
const std::vector<std::int32_t> kXs{10000, 12000, 14000, 16000, 18000, 20000, 22000};
// Seven columns by three rows make 21 vertices and 12 quads, which is where the count of 21 in the
// summaries comes from. All rows lie well inside the band of 5000.
const std::vector<std::int32_t> kYs{-3000, 0, 3000};

Lattice flat_road(Scene& s, std::int32_t z = 0) {
    return road_lattice(s, kXs, kYs, [z](std::size_t, std::size_t) { return z; });
}

struct Outcome {
    // The input is kept beside the result so that a test can compare them byte by byte.
    Bytes in;
    Settled out;

    // Parses the output bytes anew on each call, so a height checked here is what a reader of the
    // settled file would get, not a number settle() reported. The same record offset works before
    // and after because settling keeps the file's size and layout.
    ModelVertex vertex(std::int32_t record) const { return O3D(out.bytes).read_vertex(record); }
    std::int32_t z(std::int32_t record) const { return vertex(record).z; }
};

// Each run gets its own Inverse, which settle() takes by mutable reference, so no state from one
// case reaches the next.
Outcome run(const Bytes& bytes, const TRK& trk = flat(), double reach_u = kReach12, double grow_u = kGrow) {
    const O3D model(bytes);
    Inverse inverse(trk);
    return {bytes, settle(model, trk, inverse, reach_u, grow_u)};
}

/// Every byte that differs lies in the z field of one of the records.
void expect_only_z_fields_changed(const Outcome& o, const std::vector<std::int32_t>& records) {
    // Equal sizes are a precondition of the loop below, which indexes both buffers with one
    // counter. A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(o.in.size(), o.out.bytes.size());
    const std::int64_t h = O3D(o.in).header_size;
    for (std::size_t k = 0; k < o.in.size(); ++k) {
        if (o.in[k] == o.out.bytes[k]) continue;
        bool in_z = false;
        for (const std::int32_t r : records) {
            // A record holds a zero word, then x, y and z, so z starts 12 bytes in. Offsets count
            // from the end of the header, hence the added h. The range is the four bytes from z up
            // to but not including z + 4, and it holds for unaligned records too.
            const std::int64_t z = h + r + 12;
            in_z = in_z || (static_cast<std::int64_t>(k) >= z && static_cast<std::int64_t>(k) < z + 4);
        }
        EXPECT_TRUE(in_z) << "byte " << k << " changed outside every z field";
    }
}

// Moved vertices split into road vertices and attached ones, so the attached count is derived and
// not passed. In a scene with only road, moved and road must be equal.
void expect_summary(const SettleSummary& s, std::int64_t moved, std::int64_t road, std::int64_t beyond) {
    EXPECT_EQ(s.moved_vertices, moved);
    EXPECT_EQ(s.road_vertices, road);
    EXPECT_EQ(s.attached_vertices, moved - road);
    EXPECT_EQ(s.beyond_reach, beyond);
}

// ---- The road itself, on the flat straight ----------------------------------------------------

using Spot = std::pair<std::size_t, std::size_t>;

// The expected height of a vertex is chosen in order: its entry in settled if it has one, else 0
// if all_on_surface is set, else the height it started with.
struct RoadCase {
    std::string name;
    std::int32_t base = 0;                 // height of every road vertex ...
    std::map<Spot, std::int32_t> heights;  // ... but these
    std::map<Spot, std::int32_t> settled;  // heights after; every other vertex keeps its own ...
    std::int64_t moved = 0, road = 0, beyond = 0;
    double reach_u = kReach12;
    bool all_on_surface = false;  // ... or ends on the surface
};

TEST(Settle, RoadVerticesOnTheFlatStraight) {
    // The surface is at 0, so a vertex's height is its distance off. A vertex at least 250 off,
    // either way, starts a move; 249 does not. From there the move spreads over road edges to
    // neighbours more than grow_u = 125 off, so 130 follows and 120 stays at 120. The reach is
    // inclusive: with a base of 6000, 20 vertices settle and the one at 6001 stays and counts as
    // beyond. That count remains 0 when nothing moves at all, as with the whole road at -6001.
    const std::vector<RoadCase> cases = {
        {"within 249 everywhere nothing moves", 249, {{{3, 1}, -249}, {{0, 0}, -100}}, {}, 0, 0, 0},
        {"250 off is a seed", 0, {{{3, 1}, 250}}, {{{3, 1}, 0}}, 1, 1, 0},
        {"249 off is not", 0, {{{3, 1}, 249}}, {}, 0, 0, 0},
        {"250 below is a seed too", 0, {{{3, 1}, -250}}, {{{3, 1}, 0}}, 1, 1, 0},
        // Whole stretches lifted, so that the road stays level around the vertex watched.
        {"exactly the reach settles, one unit more stays and is counted",
         6000,
         {{{5, 1}, 6001}},
         {{{5, 1}, 6001}},
         20,
         20,
         1,
         kReach12,
         true},
        {"only beyond the reach: nothing moves and nothing is counted", -6001, {}, {}, 0, 0, 0},
        {"a neighbour at grow_u + 5 follows, one at grow_u - 5 does not",
         0,
         {{{3, 1}, 300}, {{4, 1}, 130}, {{2, 1}, 120}},
         {{{3, 1}, 0}, {{4, 1}, 0}},
         2,
         2,
         0},
        {"growth runs on along road edges",
         0,
         {{{3, 1}, 300}, {{4, 1}, 200}, {{5, 1}, -200}},
         {{{3, 1}, 0}, {{4, 1}, 0}, {{5, 1}, 0}},
         3,
         3,
         0},
        {"200 off with no road edge to a seed stays",
         0,
         {{{0, 0}, 200}, {{5, 2}, 300}},
         {{{5, 2}, 0}},
         1,
         1,
         0},
        {"a growing neighbour beyond the reach stays",
         0,
         {{{3, 1}, 300}, {{4, 1}, 1200}},
         {{{3, 1}, 0}},
         1,
         1,
         1,
         1000},
        {"the whole road raised", 850, {}, {}, 21, 21, 0, kReach12, true},
    };
    for (const RoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        const Lattice l = road_lattice(s, kXs, kYs, [&](std::size_t i, std::size_t j) {
            const auto it = c.heights.find({i, j});
            return it == c.heights.end() ? c.base : it->second;
        });
        const Outcome o = run(s.build(), flat(), c.reach_u);
        expect_summary(o.out.summary, c.moved, c.road, c.beyond);
        // The lattice has one record per position, so records and vertices moved agree here. They
        // differ only once two records share a position.
        EXPECT_EQ(o.out.summary.moved_records, c.moved);
        EXPECT_EQ(o.out.summary.held_junctions, 0);
        // With nothing to move the output must equal the input in full, which is stricter than
        // comparing heights, so the vertex loop is skipped.
        if (c.moved == 0) {
            EXPECT_EQ(o.out.bytes, o.in);
            EXPECT_TRUE(o.out.summary.moved_spans.empty());
            continue;
        }
        for (std::size_t i = 0; i < kXs.size(); ++i) {
            for (std::size_t j = 0; j < kYs.size(); ++j) {
                const auto h = c.heights.find({i, j});
                const auto after = c.settled.find({i, j});
                const std::int32_t before = h == c.heights.end() ? c.base : h->second;
                // The explicit entry wins over all_on_surface. In the reach case this keeps (5, 1)
                // expected at 6001 while the other 20 vertices are expected at 0.
                const std::int32_t expected = after != c.settled.end() ? after->second
                                              : c.all_on_surface       ? 0
                                                                       : before;
                EXPECT_EQ(o.z(l.at(i, j)), expected) << "vertex " << i << ", " << j;
            }
        }
        expect_only_z_fields_changed(o, s.records);
    }
}

TEST(Settle, MovesAreReportedInInchesAndAlongTheLap) {
    Scene s;
    const Lattice near_start = road_lattice(s, kXs, kYs, [](std::size_t i, std::size_t j) {
        // The sign of a reported move is that of the change in height: from -500 to 0 is 500 units
        // up, or 1.0 in, and from 1000 to 0 is 1000 units down, or -2.0 in.
        if (i == 1 && j == 1) return -500;  // put 1 in up
        if (i == 5 && j == 1) return 1000;  // and 2 in down
        return 0;
    });
    // Another stretch far along the lap, its seed more than 10 ft beyond the others.
    const Lattice far_on = road_lattice(s, {100000, 104000, 108000}, kYs, [](std::size_t i, std::size_t j) {
        return i == 1 && j == 1 ? 300 : 0;
    });
    const Outcome o = run(s.build());
    expect_summary(o.out.summary, 3, 3, 0);
    EXPECT_EQ(o.out.summary.max_up_in, 1.0);
    EXPECT_EQ(o.out.summary.max_down_in, -2.0);
    // Ten feet are 60000 units. The moved vertices at 12000 and 20000 are 8000 apart and join into
    // one span, while 104000 is 84000 further on and starts its own. A span around a single vertex
    // has equal ends. On this straight, distance along the lap equals x.
    const std::vector<std::pair<double, double>> spans{{12000, 20000}, {104000, 104000}};
    EXPECT_EQ(o.out.summary.moved_spans, spans);
    EXPECT_EQ(o.z(near_start.at(1, 1)), 0);
    EXPECT_EQ(o.z(far_on.at(1, 1)), 0);
}

TEST(Settle, AllDownReportsNoUp) {
    Scene s;
    flat_road(s, 400);
    const Outcome o = run(s.build());
    // With no upward move the maximum stays at 0 and does not become the smallest downward move.
    // The 400 units down are 0.8 in.
    EXPECT_EQ(o.out.summary.max_up_in, 0.0);
    EXPECT_EQ(o.out.summary.max_down_in, -0.8);
}

TEST(Settle, TargetsRoundHalfToEven) {
    // z = x / 8000: at the samples (20000, 0) and (28000, 0) the surface is 2.5 and 3.5 high.
    const TRK trk = testing::straight_trk({-4000, 4000}, 8000, 30, 8000);
    Inverse probe(trk);
    // Checks the premise before the test relies on it: unless both targets are exact halves, the
    // rounding asserted below would prove nothing.
    ASSERT_EQ(probe.lookup(20000, 0).z, 2.5);
    ASSERT_EQ(probe.lookup(28000, 0).z, 3.5);
    Scene s;
    const std::vector<std::int32_t> xs{16000, 20000, 24000, 28000, 32000};
    const Lattice l = road_lattice(s, xs, kYs, [&](std::size_t i, std::size_t j) {
        // These two are about 300 above the surface and become seeds. The other vertices take x /
        // 8000 in integer division, at most half a unit off, so they neither start a move nor join
        // one.
        if (j == 1 && i == 1) return 302;
        if (j == 1 && i == 3) return 304;
        return xs[i] / 8000;
    });
    const Outcome o = run(s.build(), trk);
    // The two results are needed together. Half to even turns 2.5 into 2 and 3.5 into 4; rounding
    // halves up would give 3 and 4, and truncation 2 and 3.
    EXPECT_EQ(o.z(l.at(1, 1)), 2);
    EXPECT_EQ(o.z(l.at(3, 1)), 4);
    expect_summary(o.out.summary, 2, 2, 0);
}

TEST(Settle, OneSurfaceLine) {
    const TRK trk = testing::straight_trk({0}, 2000, 100);  // the band is |y| <= 1000
    Scene s;
    // The outer rows lie at 800, beside the only surface line but still inside its band of 1000,
    // so all 21 vertices settle.
    const Lattice l = road_lattice(s, kXs, {-800, 0, 800}, [](std::size_t, std::size_t) { return 300; });
    const Lattice beside =
        road_lattice(s, {30000, 32000}, {2000, 3000}, [](std::size_t, std::size_t) { return 300; });
    const Outcome o = run(s.build(), trk);
    expect_summary(o.out.summary, 21, 21, 0);
    EXPECT_EQ(o.z(l.at(0, 0)), 0);
    EXPECT_EQ(o.z(l.at(6, 2)), 0);
    EXPECT_EQ(o.z(beside.at(0, 0)), 300);  // its centre lies beyond the band
}

TEST(Settle, UnalignedVertexRecords) {
    Scene s(5);
    const Lattice l = flat_road(s, 300);
    // Guards the setup: should the builder begin to pad records, this fails and the test does not
    // pass on aligned data unnoticed.
    ASSERT_NE(l.at(3, 1) % 4, 0);
    const Outcome o = run(s.build());
    expect_summary(o.out.summary, 21, 21, 0);
    for (std::size_t i = 0; i < kXs.size(); ++i)
        for (std::size_t j = 0; j < kYs.size(); ++j) EXPECT_EQ(o.z(l.at(i, j)), 0);
    // Reads fields on either side of z, to show that the unaligned write did not spill into its
    // neighbours.
    EXPECT_EQ(o.vertex(l.at(3, 1)).x, 16000);
    EXPECT_EQ(o.vertex(l.at(3, 1)).v, 0);
    expect_only_z_fields_changed(o, s.records);
}

TEST(Settle, RecordsAtOnePositionMoveTogether) {
    Scene s;
    const Lattice l =
        road_lattice(s, kXs, kYs, [](std::size_t i, std::size_t j) { return i == 3 && j == 1 ? 400 : 0; });
    // A second record at (3, 1)'s position, read by a polygon of its own, and a node of another kind
    // pointing at (3, 1)'s record.
    const std::int32_t twin = s.vertex(16000, 0, 400);
    s.plain({twin, s.vertex(16000, 500, 0), s.vertex(16500, 500, 0)});
    // The last word is the pointer to the lattice vertex's record, so that record is reached both
    // from road polygons and from this node, and it must still be moved just once.
    s.keep(s.b.add({0x80000005u, 0, 0, 0, 0, 0, static_cast<std::uint32_t>(l.at(3, 1))}));
    const Outcome o = run(s.build());
    EXPECT_EQ(o.z(l.at(3, 1)), 0);
    EXPECT_EQ(o.z(twin), 0);
    EXPECT_EQ(o.out.summary.road_vertices, 1);
    // Vertices are counted by position and records by offset, so the twin adds one record and no
    // vertex.
    EXPECT_EQ(o.out.summary.moved_records - o.out.summary.moved_vertices, 1);
    expect_only_z_fields_changed(o, s.records);
}

// ---- What lies on, beside and above the road -------------------------------------------------

TEST(Settle, TexturedPolygonsThatAreNotRoad) {
    struct Case {
        std::string name;
        std::function<std::vector<std::int32_t>(Scene&)> add;  // returns the records to watch
        std::vector<std::int32_t> settled;                     // their heights after
    };
    const std::vector<Case> cases = {
        {"a box beside the road, its centre beyond the band, stays",
         [](Scene& s) {
             // Its y values average 6100, beyond the band's 5000, so it is not road even though it
             // is textured asphalt and 300 off the surface.
             const std::vector<std::int32_t> v{s.vertex(12000, 5200, 300), s.vertex(14000, 5200, 300),
                                               s.vertex(14000, 7000, 300), s.vertex(12000, 7000, 300)};
             s.road(v);
             return v;
         },
         {300, 300, 300, 300}},
        {"a road polygon with one vertex beyond the band settles all but that one",
         [](Scene& s) {
             // The y values average 4250, so the polygon itself counts as road. Vertices are then
             // judged one by one: the one at y = 5200 has no surface under it within the band and
             // stays at 300, while 4800 is inside and settles.
             const std::vector<std::int32_t> v{s.vertex(12000, 3500, 300), s.vertex(14000, 3500, 300),
                                               s.vertex(14000, 5200, 300), s.vertex(12000, 4800, 300)};
             s.road(v);
             return v;
         },
         {0, 0, 300, 0}},
        {"a deck 98000 above the road stays",
         [](Scene& s) {
             // Directly over the road but far beyond the reach of 6000, so it is not pulled down
             // onto the surface.
             const std::vector<std::int32_t> v{s.vertex(12500, -2000, 98000), s.vertex(15500, -2000, 98000),
                                               s.vertex(15500, 2000, 98000), s.vertex(12500, 2000, 98000)};
             s.road(v);
             return v;
         },
         {98000, 98000, 98000, 98000}},
        {"a decal 10 above is an overlay: it ends 10 above the settled face",
         [](Scene& s) {
             // Taken as plain road these vertices would all end at 0, level with the face below.
             // As an overlay the decal keeps its gap: the face goes from 300 to 0 and the decal
             // from 310 to 10.
             const std::vector<std::int32_t> v{s.vertex(12500, -2000, 310), s.vertex(15500, -2000, 310),
                                               s.vertex(15500, 2000, 310), s.vertex(12500, 2000, 310)};
             s.road(v);
             return v;
         },
         {10, 10, 10, 10}},
        {"a steep polygon standing on the road moves with it",
         [](Scene& s) {
             // All four corners share y = 0, so the polygon is vertical. Its top goes down by the
             // same 300 as its foot, from 1300 to 1000; settling each corner onto the surface
             // would flatten it.
             const std::vector<std::int32_t> v{s.vertex(14000, 0, 300), s.vertex(16000, 0, 300),
                                               s.vertex(16000, 0, 1300), s.vertex(14000, 0, 1300)};
             s.road(v);
             return v;
         },
         {0, 0, 1000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        const Lattice l = flat_road(s, 300);
        const std::vector<std::int32_t> watched = c.add(s);
        const Outcome o = run(s.build());
        // Shows that the road under the watched polygon did move, so a case expecting no change is
        // not passing merely because settling did nothing.
        EXPECT_EQ(o.z(l.at(3, 1)), 0);
        for (std::size_t k = 0; k < watched.size(); ++k)
            EXPECT_EQ(o.z(watched[k]), c.settled[k]) << "vertex " << k;
        expect_only_z_fields_changed(o, s.records);
    }
}

TEST(Settle, ADeckBeyondTheReachIsCountedWhenTheRoadMoves) {
    Scene s;
    flat_road(s, 300);
    s.road({s.vertex(12500, -2000, 98000), s.vertex(15500, -2000, 98000), s.vertex(15500, 2000, 98000),
            s.vertex(12500, 2000, 98000)});
    const Outcome o = run(s.build());
    // The deck's four vertices are the ones beyond the reach. They are counted here because the
    // road below moved; a model with nothing but vertices beyond the reach reports 0.
    expect_summary(o.out.summary, 21, 21, 4);
}

TEST(Settle, WhatStandsOnTheRoadMovesWithIt) {
    struct Case {
        std::string name;
        std::function<std::vector<std::int32_t>(Scene&, const Lattice&)> add;
        std::vector<std::int32_t> settled;
    };
    const std::vector<Case> cases = {
        {"a wall on the road edge keeps its height",
         [](Scene& s, const Lattice&) {
             // The foot has records of its own at the positions of two road vertices, so the wall
             // is attached by position and not through shared records. The top follows by the same
             // 300, which keeps the height of 1000.
             const std::vector<std::int32_t> v{s.vertex(12000, 3000, 300), s.vertex(14000, 3000, 300),
                                               s.vertex(14000, 3000, 1300), s.vertex(12000, 3000, 1300)};
             s.plain(v);
             return v;
         },
         {0, 0, 1000, 1000}},
        {"a raised kerb keeps its shape, and a wall on it follows",
         [](Scene& s, const Lattice& l) {
             // The kerb shares the road's own records on its inner side, at height 300, and rises
             // to 350 outside. Both outer vertices go down 300 to 50. The wall touches only the
             // kerb, not the road, so its 1150 becoming 850 shows the move being passed on.
             const std::int32_t outer1 = s.vertex(12000, 3500, 350), outer2 = s.vertex(14000, 3500, 350);
             s.plain({l.at(1, 2), l.at(2, 2), outer2, outer1});
             const std::vector<std::int32_t> wall{s.vertex(12000, 3500, 350), s.vertex(14000, 3500, 350),
                                                  s.vertex(14000, 3500, 1150), s.vertex(12000, 3500, 1150)};
             s.plain(wall);
             return std::vector<std::int32_t>{outer1, outer2, wall[2], wall[3]};
         },
         {50, 50, 850, 850}},
        {"a skirt hanging under the road edge keeps its bottom",
         [](Scene& s, const Lattice&) {
             // Here the lower vertices keep their height while the upper ones follow the road. The
             // skirt gets shorter, from 2300 to 2000, instead of sinking by the road's 300.
             const std::vector<std::int32_t> v{s.vertex(12000, 3000, 300), s.vertex(14000, 3000, 300),
                                               s.vertex(14000, 3000, -2000), s.vertex(12000, 3000, -2000)};
             s.plain(v);
             return v;
         },
         {0, 0, -2000, -2000}},
        {"a decal 6 above the road moves with it",
         [](Scene& s, const Lattice&) {
             // Touches no road vertex or edge; it follows because it lies closely above a road
             // face.
             const std::vector<std::int32_t> v{s.vertex(12500, -2000, 306), s.vertex(15500, -2000, 306),
                                               s.vertex(15500, 2000, 306), s.vertex(12500, 2000, 306)};
             s.plain(v);
             return v;
         },
         {6, 6, 6, 6}},
        {"a decal 300 above stays",
         [](Scene& s, const Lattice&) {
             // The same outline at a gap of 300, which is more than an overlay may have, so it is
             // left where it is.
             const std::vector<std::int32_t> v{s.vertex(12500, -2000, 600), s.vertex(15500, -2000, 600),
                                               s.vertex(15500, 2000, 600), s.vertex(12500, 2000, 600)};
             s.plain(v);
             return v;
         },
         {600, 600, 600, 600}},
        {"a polygon near the road that touches nothing stays",
         [](Scene& s, const Lattice&) {
             const std::vector<std::int32_t> v{s.vertex(12000, 3300, 300), s.vertex(14000, 3300, 300),
                                               s.vertex(14000, 3800, 300)};
             s.plain(v);
             return v;
         },
         {300, 300, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        const Lattice l = flat_road(s, 300);
        const std::vector<std::int32_t> watched = c.add(s, l);
        const Outcome o = run(s.build());
        EXPECT_EQ(o.z(l.at(1, 2)), 0);
        for (std::size_t k = 0; k < watched.size(); ++k)
            EXPECT_EQ(o.z(watched[k]), c.settled[k]) << "vertex " << k;
        expect_only_z_fields_changed(o, s.records);
    }
}

TEST(Settle, AKerbVertexInTheMiddleOfARoadEdgeFollowsTheEdge) {
    Scene s;
    // Column 2 lifted 300 and column 3 lifted 600: the road edge from (14000, 3000) to (16000, 3000)
    // moves down 300 at one end and 600 at the other.
    const Lattice l = road_lattice(s, kXs, kYs, [](std::size_t i, std::size_t) {
        return i == 2 ? 300 : i == 3 ? 600 : 0;
    });
    // Lies on the road edge at its halfway height, (300 + 600) / 2 = 450, without being one of the
    // road's vertices. Its move is likewise the mean of the ends, 450 down, which brings it to 0
    // and keeps it on the edge. Taking either end's move would leave it 150 off.
    const std::int32_t middle = s.vertex(15000, 3000, 450);
    const std::int32_t outer = s.vertex(15000, 3600, 450);
    s.plain({middle, s.vertex(16000, 3600, 450), outer});
    const Outcome o = run(s.build());
    EXPECT_EQ(o.z(l.at(2, 2)), 0);
    EXPECT_EQ(o.z(l.at(3, 2)), 0);
    EXPECT_EQ(o.z(middle), 0);
    EXPECT_EQ(o.z(outer), 0);  // the kerb hangs on its one vertex at the road
}

TEST(Settle, ARoadVertexOnAStripeWhoseEndsStayIsHeld) {
    // Banked across (z = y / 2) but modelled flat: the row at y = 1000 lies 500 below the surface,
    // the road edges at y = +-3000 lie 1500 off, beyond a reach of 1000.
    const TRK trk = testing::straight_trk({-4000, 4000}, 2000, 100, 0, 2);
    Scene s;
    // The middle row is 500 off, enough for a seed and within the reach of 1000. The two outer
    // rows are 1500 off and stay, which gives the 14 vertices beyond the reach.
    const Lattice l = road_lattice(s, kXs, {-3000, 1000, 3000}, [](std::size_t, std::size_t) { return 0; });
    // A stripe across the road whose edge runs from (16000, 3000) to (16000, -3000), through the
    // road vertex (16000, 1000).
    s.plain({l.at(3, 0), s.vertex(16050, -3000, 0), s.vertex(16050, 3000, 0), l.at(3, 2)});
    const Outcome o = run(s.build(), trk, 1000);
    EXPECT_EQ(o.z(l.at(3, 1)), 0);  // held on the stripe
    EXPECT_EQ(o.z(l.at(2, 1)), 500);
    EXPECT_EQ(o.z(l.at(4, 1)), 500);
    EXPECT_EQ(o.out.summary.held_junctions, 1);
    // Seven vertices in the middle row less the one held leaves six; the held one is not counted
    // as beyond the reach.
    expect_summary(o.out.summary, 6, 6, 14);
}

TEST(Settle, ScenerySeatedOnAMovedEdgeBendsThere) {
    Scene s;
    flat_road(s, 300);
    // A wall on the road edge, and a fence whose one vertex sits in the middle of the wall's top.
    const std::int32_t wall_top = s.vertex(14000, 3000, 1300);
    s.plain({s.vertex(12000, 3000, 300), s.vertex(14000, 3000, 300), wall_top, s.vertex(12000, 3000, 1300)});
    // Sits halfway along the wall's top edge and is no vertex of the wall, so it can only follow
    // by lying on an edge that moved.
    const std::int32_t seated = s.vertex(13000, 3000, 1300);
    const std::int32_t free1 = s.vertex(13000, 3500, 1300), free2 = s.vertex(13000, 3500, 2000);
    s.plain({seated, free1, free2});
    const Outcome o = run(s.build());
    EXPECT_EQ(o.z(wall_top), 1000);
    EXPECT_EQ(o.z(seated), 1000);
    // The fence touches the wall, not the road. Only its seated vertex goes down 300, and the two
    // free ones stay, so the fence changes shape where the kerb in the earlier test moved whole.
    EXPECT_EQ(o.z(free1), 1300);
    EXPECT_EQ(o.z(free2), 2000);
}

TEST(Settle, OverlaysOnOverlaysKeepTheirGaps) {
    Scene s;
    flat_road(s, 300);
    // A textured decal 6 above the road, and a plain one 6 above that: its face is the higher one.
    s.road({s.vertex(12500, -2500, 306), s.vertex(15500, -2500, 306), s.vertex(15500, 2500, 306),
            s.vertex(12500, 2500, 306)});
    const std::vector<std::int32_t> top{s.vertex(13000, -2000, 312), s.vertex(15000, -2000, 312),
                                        s.vertex(15000, 2000, 312), s.vertex(13000, 2000, 312)};
    s.plain(top);
    const Outcome o = run(s.build());
    // Each layer goes down by the same 300: the road to 0 and the top decal from 312 to 12. Were
    // the layers drawn together, a gap would be lost and this height would be less.
    for (const std::int32_t r : top) EXPECT_EQ(o.z(r), 12);
}

TEST(Settle, OverlayGapsFromOneTo250) {
    struct Case {
        std::int32_t gap;
        bool follows;
    };
    // Both limits are inclusive: gaps from 1 to 250 follow. A gap of 0 is no overlay, so a polygon
    // exactly in the plane of the face stays at 300 while the road leaves it.
    const std::vector<Case> cases{{1, true}, {250, true}, {251, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        Scene s;
        flat_road(s, 300);
        // One corner on the diagonal of a road quad: on the border of its two faces, and far from
        // every polygon edge.
        const std::vector<std::int32_t> decal{s.vertex(12500, -2000, 300 + c.gap),
                                              s.vertex(13000, -1500, 300 + c.gap),
                                              s.vertex(12500, -1000, 300 + c.gap)};
        s.plain(decal);
        const Outcome o = run(s.build());
        for (const std::int32_t r : decal) EXPECT_EQ(o.z(r), c.follows ? c.gap : 300 + c.gap);
    }
}

TEST(Settle, FacesOfEverySizeAreFound) {
    // Many small road quads make the grid's cells small; one huge quad then meets more cells than
    // any box is filed in, and decals on it must still find it.
    Scene s;
    for (std::int32_t k = 0; k < 40; ++k) {
        const std::int32_t x = 150000 + 100 * k;
        s.road({s.vertex(x, -4000, 300), s.vertex(x + 100, -4000, 300), s.vertex(x + 100, -3900, 300),
                s.vertex(x, -3900, 300)});
    }
    // It is 139000 by 9000 units, against 100 by 100 for the small ones, and contains all the
    // decals below. None of them is near a small quad, so a lookup that missed this one would
    // leave them at 306.
    s.road({s.vertex(1000, -4500, 300), s.vertex(140000, -4500, 300), s.vertex(140000, 4500, 300),
            s.vertex(1000, 4500, 300)});
    std::vector<std::int32_t> decals;
    for (std::int32_t k = 0; k < 6; ++k) {
        // The decals are spread along and across the huge quad, from (5000, -3000) to (105000,
        // 2000), so that finding it in one corner alone is not enough.
        const std::int32_t x = 5000 + 20000 * k, y = -3000 + 1000 * k;
        const std::vector<std::int32_t> d{s.vertex(x, y, 306), s.vertex(x + 50, y, 306),
                                          s.vertex(x + 50, y + 50, 306)};
        s.plain(d);
        decals.insert(decals.end(), d.begin(), d.end());
    }
    const Outcome o = run(s.build());
    for (const std::int32_t r : decals) EXPECT_EQ(o.z(r), 6);
}

TEST(Settle, FarOffPolygonsThatAreNoRoadMoveNothing) {
    // Its vertices are seeds by their height, but its centre lies beyond the band: it is no road.
    Scene s;
    s.road({s.vertex(12000, 5200, 300), s.vertex(14000, 5200, 300), s.vertex(14000, 7000, 300),
            s.vertex(12000, 7000, 300)});
    const Outcome o = run(s.build());
    // A scene without any road is a valid input: it comes back unchanged, and the summary is all
    // zeros.
    EXPECT_EQ(o.out.bytes, o.in);
    expect_summary(o.out.summary, 0, 0, 0);
}

// ---- Whole synthesized tracks ------------------------------------------------------------------

TEST(SettleSynthesized, RoadOnTheSurfaceComesBackByteForByte) {
    for (const support::SynthOptions& options :
         {support::small_oval(), support::banked_oval(), support::hilly_course(), support::coarse_hills()}) {
        SCOPED_TRACE(options.name);
        const support::SynthTrack track = support::synthesize(options);
        const O3D model(track.model_bytes);
        Inverse inverse(track.trk);
        // A reach of 72 in is far more than these roads need, so the unchanged bytes come from the
        // vertices being close to the surface and not from being out of reach.
        const Settled settled = settle(model, track.trk, inverse, 72 * 500.0, kGrow);
        EXPECT_EQ(settled.bytes, track.model_bytes);
        expect_summary(settled.summary, 0, 0, 0);
    }
}

/// For every polygon that is no textured asphalt, each vertex's height above the polygon's lowest
/// vertex at the same ground position: a wall's height above its foot (0 for whatever lies flat).
std::vector<std::int64_t> wall_heights(const O3D& model) {
    NodeSet nodes;
    model.collect_nodes(nodes);
    std::vector<std::int64_t> heights;
    for (const std::int32_t node : nodes) {
        // A node passes only with 0x80000002 in word 0 and bit 0 of word 1 clear; the others add
        // no heights.
        if (model.word_at(node, 0) != 0x80000002u || (model.word_at(node, 1) & 1u) != 0) continue;
        std::vector<ModelVertex> v;
        for (const std::int32_t r : model.polygon_vertices(node)) v.push_back(model.read_vertex(r));
        for (const ModelVertex& a : v) {
            // Starts from the vertex's own height, so one with nothing below it at the same x and
            // y gives 0. The 64-bit type keeps the difference of two 32-bit heights from
            // overflowing.
            std::int64_t lowest = a.z;
            for (const ModelVertex& b : v)
                if (b.x == a.x && b.y == a.y) lowest = std::min<std::int64_t>(lowest, b.z);
            heights.push_back(a.z - lowest);
        }
    }
    return heights;
}

TEST(SettleSynthesized, FaultsAreFixedByTheRebuildAndWallsKeepTheirHeight) {
    struct Case {
        std::string name;
        support::SynthOptions options;
        double reach_in;
    };
    support::SynthOptions raised = support::hilly_course();
    // An offset of 850 units is 1.7 in and one of -1000 is 2 in, both within a reach of 12 in. The
    // flat banking is 30 in off at its edges and needs the 72.
    raised.deviation = support::Deviation::offset;
    raised.offset = 850;
    support::SynthOptions sunk = support::hilly_course();
    sunk.deviation = support::Deviation::offset;
    sunk.offset = -1000;
    // The sample tree's banked oval with six lines, its banking modelled flat: edges 30 in off.
    support::SynthOptions flat_banked = support::banked_oval();
    flat_banked.line_count = 6;
    flat_banked.cells_per_lane = 1;
    flat_banked.deviation = support::Deviation::flat_banking;
    flat_banked.seed = 13;
    const std::vector<Case> cases{{"a model raised 1.7 in", raised, 12},
                                  {"a model sunk 2 in", sunk, 12},
                                  {"banking modelled flat", flat_banked, 72}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const support::SynthTrack track = support::synthesize(c.options);
        const O3D model(track.model_bytes);
        Inverse inverse(track.trk);
        const DeviationStats before = measure_road(model, track.trk, inverse);
        const Settled settled = settle(model, track.trk, inverse, c.reach_in * 500, kGrow);
        EXPECT_GT(settled.summary.road_vertices, 0);
        const O3D settled_model(settled.bytes);
        // Compares the lists entry by entry, which works because settling leaves nodes and their
        // order alone. If a wall's foot moved without its top, the entry for the top would differ.
        EXPECT_EQ(wall_heights(settled_model), wall_heights(model));

        Retess retess;
        // Works from the settled model, not the original one, and fills retess, which build_3do
        // then combines with that same model.
        retessellate(settled_model, track.trk, inverse, kGrow, false, true, retess);
        const O3D rebuilt(build_3do(settled_model, retess));
        // The rebuilt model is measured with an Inverse that the earlier steps have not used, so
        // the result does not depend on state left by them.
        Inverse fresh(track.trk);
        const DeviationStats after = measure_road(rebuilt, track.trk, fresh);
        EXPECT_GT(before.p90, 0.5);
        // The bound is kGrow in inches, 125 / 500. The check above it makes sure the road was
        // clearly off to begin with, so this cannot pass on a model that had no fault.
        EXPECT_LE(after.p90, 0.25);
    }
}

// ---- Failures ---------------------------------------------------------------------------------

TEST(Settle, ARecordWhoseZFieldLiesInAnotherRecordIsRefused) {
    Scene s;
    const Lattice l = flat_road(s, 300);
    // A record 8 bytes into (3, 1)'s: its first words are (3, 1)'s y (0) and z.
    const std::int32_t inside = l.at(3, 1) + 8;
    s.plain({inside, s.vertex(30000, 9000, 0), s.vertex(31000, 9000, 0)});
    const O3D model(s.build());
    Inverse inverse(flat());
    // The message names the lattice vertex's record, the one that is overlapped, not the one lying
    // inside it.
    EXPECT_EQ(testing::error_text([&] { settle(model, flat(), inverse, kReach12, kGrow); }),
              "settle: vertex record at " + std::to_string(l.at(3, 1)) + " overlaps another record");
}

TEST(Settle, ARecordNotStartingWithAZeroWordIsRefused) {
    Scene s;
    const Lattice l = flat_road(s, 300);
    Bytes bytes = s.build();
    const std::int64_t h = O3D(bytes).header_size;
    // Offsets count from the end of the header, so h is added for a position in the file. The
    // model is parsed only after this change.
    store_u32_at(bytes, h + l.at(2, 1), 0x80000000u);  // a flavor-0 leaf, still walkable
    const O3D model(bytes);
    Inverse inverse(flat());
    EXPECT_EQ(testing::error_text([&] { settle(model, flat(), inverse, kReach12, kGrow); }),
              "settle: vertex record at " + std::to_string(l.at(2, 1)) + " overlaps another record");
}

TEST(Settle, AWallTopNearTheInt32LimitIsRefused) {
    Scene s;
    flat_road(s, -300);  // the road moves up 300
    // This is 100 below the largest 32-bit value, so moving up with the road by 300 would pass it
    // by 200. Refusing prevents a wrapped height from being written.
    const std::int32_t top = s.vertex(14000, 3000, 2147483547);
    s.plain(
        {s.vertex(12000, 3000, -300), s.vertex(14000, 3000, -300), top, s.vertex(12000, 3000, 2147483547)});
    const O3D model(s.build());
    Inverse inverse(flat());
    // Both wall tops are too high, and the error names the record that was created first.
    EXPECT_EQ(testing::error_text([&] { settle(model, flat(), inverse, kReach12, kGrow); }),
              "settle: height out of range at vertex record " + std::to_string(top));
}

}  // namespace
}  // namespace lapsmith
