/*
 * Tests the path from a model's node tree to classified polygons. Each model is built in code, its
 * nodes are collected, lists are selected from them, and the walk records one entry per (parent,
 * index) slot that leads to a polygon. Classification then sets the kind of each entry by
 * comparing the polygon with a track surface, and returns the edges of the kept polygons. The
 * tests pin the depth limit, the entry order, the handling of shared nodes, the error texts and
 * the height limit.
 */
#include "retessellation/walk.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/retessellation/track_fixtures.h"
#include "tools/support/builders.h"

namespace lapsmith {
namespace {

using support::kTexturedAsphalt;
using support::O3dBuilder;

// Keeps the model beside the results, because classify needs both after the walk.
struct Walked {
    O3D model;
    Retess out;
    std::vector<std::int32_t> lists;
};

// The order matters: select_lists reads the nodes that collect_nodes fills in, and walk_lists
// needs the selected lists.
Walked walk(const O3dBuilder& b, std::int32_t root) {
    Walked w{O3D(b.build(root)), {}, {}};
    w.model.collect_nodes(w.out.nodes, w.out.refs);
    w.lists = select_lists(w.model, w.out.nodes);
    walk_lists(w.model, w.lists, w.out);
    return w;
}

// Only Error is turned into text; another exception type would escape and fail the test.
std::string error_of(const O3dBuilder& b, std::int32_t root) {
    try {
        walk(b, root);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

std::int32_t triangle(O3dBuilder& b, std::int32_t x = 0) {
    return b.polygon2(kTexturedAsphalt, 0,
                      {b.vertex(x, 0, 0), b.vertex(x + 1000, 0, 0), b.vertex(x, 1000, 0)});
}

// A list holding a polygon and a chain of `levels` nested flavor-8 nodes with a polygon at the bottom.
std::int32_t chain_list(O3dBuilder& b, int levels, std::int32_t* bottom_polygon) {
    // A direct polygon makes the list qualify; a list with nothing but flavor-8 entries is not
    // selected.
    const std::int32_t first = triangle(b);
    std::int32_t below = *bottom_polygon = triangle(b, 5000);
    // Each round puts the previous node in the first slot of a new one, so the last node built is
    // the outermost, at depth 0.
    for (int i = 0; i < levels; ++i) below = b.node8(below, 0, 0);
    return b.list({first, below});
}

TEST(Walk, PolygonAtDepth200IsRecordedAndASlotAtDepth200Fails) {
    {
        O3dBuilder b;
        std::int32_t bottom = 0;
        const std::int32_t list = chain_list(b, 200, &bottom);  // flavor-8 nodes at depths 0..199
        const Walked w = walk(b, list);
        // The direct polygon comes first; the one at depth 200, below 200 nested nodes, is still
        // accepted.
        ASSERT_EQ(w.out.polys.size(), 2u);
        EXPECT_EQ(w.out.polys[1].polygon, bottom);
    }
    {
        O3dBuilder b;
        std::int32_t bottom = 0;
        // One more level puts a flavor-8 node itself at depth 200, whose slots may no longer be
        // followed.
        const std::int32_t list = chain_list(b, 201, &bottom);
        EXPECT_EQ(error_of(b, list), "3DO nesting too deep");
    }
}

TEST(Walk, ListsAreSelectedByTheirFirstQualifyingEntryOnly) {
    O3dBuilder b;
    const std::int32_t poly = triangle(b);
    const std::int32_t under8 = triangle(b, 3000);
    const std::int32_t only8 = b.list({0, b.node8(under8, 0, 0)});             // polygons only below flavor 8
    const std::int32_t opaque = b.add({0x80000007u, 0, 0, 0, 0, 0, 0, 0, 0});  // flavor 7, no pointers set
    const std::int32_t wraps7 = b.list({b.wrapper(0, 0, opaque)});             // selected, yields nothing
    const std::int32_t empty_wrapper = b.list({b.wrapper(0, 0, 0)});           // selected, yields nothing
    // The zero entry is passed over, so the polygon after it is the one that decides.
    const std::int32_t plain = b.list({0, poly});
    const std::int32_t root =
        b.list({only8, wraps7, empty_wrapper, plain});  // only lists below: not selected
    const Walked w = walk(b, root);
    EXPECT_EQ(w.lists, (std::vector<std::int32_t>{wraps7, empty_wrapper, plain}));
    // under8 is not recorded, since its list was not selected and no other list leads to it.
    ASSERT_EQ(w.out.polys.size(), 1u);
    EXPECT_EQ(w.out.polys[0].parent, plain);
    // List entries start at index 2, so the zero has index 2 and the polygon index 3.
    EXPECT_EQ(w.out.polys[0].index, 3);
    EXPECT_EQ(w.out.polys[0].polygon, poly);
}

TEST(Walk, EntriesFollowListOrderThenSlotsAndWrappersPointAtTheirPolygon) {
    O3dBuilder b;
    const std::int32_t p1 = triangle(b), p2 = triangle(b, 2000), p3 = triangle(b, 4000),
                       p4 = triangle(b, 6000);
    const std::int32_t wrap = b.wrapper(7, 9, p2);
    // The middle slot is empty, so index 7 gets no entry between 6 and 8.
    const std::int32_t n8 = b.node8(p3, 0, p4);
    const std::int32_t list_a = b.list({p1, wrap, n8});
    const std::int32_t list_b = b.list({p4});
    const std::int32_t root = b.node8(list_a, list_b, 0);
    const Walked w = walk(b, root);
    struct Want {
        std::int32_t parent, index, node, polygon;
    };
    // For a wrapper, node is the wrapper and polygon its target; for a direct entry the two are
    // equal. p4 appears twice because it sits in two different slots.
    const Want want[] = {
        {list_a, 2, p1, p1}, {list_a, 3, wrap, p2}, {n8, 6, p3, p3}, {n8, 8, p4, p4}, {list_b, 2, p4, p4},
    };
    ASSERT_EQ(w.out.polys.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const PolyRef& e = w.out.polys[i];
        EXPECT_EQ(e.parent, want[i].parent) << i;
        EXPECT_EQ(e.index, want[i].index) << i;
        EXPECT_EQ(e.node, want[i].node) << i;
        EXPECT_EQ(e.polygon, want[i].polygon) << i;
        // slot_of maps a slot to its position in polys, so both must stay in step.
        EXPECT_EQ(w.out.slot_of.at({e.parent, e.index}), i);
    }
    EXPECT_EQ(w.out.slot_of.size(), std::size(want));
}

TEST(Walk, NodeReachedTwiceUpdatesItsEntriesInsteadOfAddingMore) {
    O3dBuilder b;
    const std::int32_t p1 = triangle(b), p2 = triangle(b, 3000);
    const std::int32_t n8 = b.node8(p2, 0, 0);
    // Both entries lead to the same slot 6 of n8, so p2 is recorded once, not twice.
    const std::int32_t list = b.list({p1, n8, n8});
    Walked w = walk(b, list);
    ASSERT_EQ(w.out.polys.size(), 2u);
    EXPECT_EQ(w.out.polys[1].parent, n8);

    // Recording a slot again keeps its place and its other fields.
    w.out.polys[1].kind = PolyKind::Road;
    // Slot 6 of n8 already has an entry: node and polygon are overwritten, while the kind set
    // above must survive.
    record_poly_ref(w.out, n8, 6, 1234, 5678);
    ASSERT_EQ(w.out.polys.size(), 2u);
    EXPECT_EQ(w.out.polys[1].node, 1234);
    EXPECT_EQ(w.out.polys[1].polygon, 5678);
    EXPECT_EQ(w.out.polys[1].kind, PolyKind::Road);
}

TEST(Walk, DamagedTargetsGiveTheModelMessages) {
    O3dBuilder b;
    const std::int32_t poly = triangle(b);
    const std::int32_t bad = b.add({0x80000020u, 0, 0, 0});
    const std::int32_t list = b.list({poly, bad});
    // The message carries the offset of the bad node, so the test also pins which node is
    // reported.
    EXPECT_EQ(error_of(b, list), format_message("bad flavor at %lld", static_cast<long long>(bad)));
}

// Classification against a flat surface at z = 0, lines at y = -2000, 0, 2000.
class Classify : public ::testing::Test {
  protected:
    // Declared before inverse because members are initialised in declaration order and inverse is
    // built from trk. The track is 50 * 4000 = 200000 units long, so the x positions used below
    // lie on it.
    TRK trk = testing::straight_trk({-2000, 0, 2000}, 4000, 50);
    Inverse inverse{trk};
};

TEST_F(Classify, KindsByShapeHeightTextureAndSwitches) {
    enum Shape { FlatQuad, FlatQuadOneHigh, FlatQuadAllAt249, Vertical2On, Vertical1On, Collinear };
    struct Case {
        const char* name;
        Shape shape;
        int flavor;
        std::uint32_t attr;
        bool asphalt_only, walls;
        PolyKind want;
    };
    // Flat shapes become Road only when every vertex is less than 250 from the surface;
    // asphalt_only also demands flavor 2 with the texture attribute. Vertical shapes become Wall
    // with at least two vertices on the surface, walls on and asphalt_only off. Whatever fails
    // these tests stays Keep.
    const Case cases[] = {
        {"flat textured on the surface", FlatQuad, 2, kTexturedAsphalt, false, true, PolyKind::Road},
        {"flat, every vertex 249 up", FlatQuadAllAt249, 2, kTexturedAsphalt, false, true, PolyKind::Road},
        {"flat, one vertex 250 up", FlatQuadOneHigh, 2, kTexturedAsphalt, false, true, PolyKind::Keep},
        {"flat untextured", FlatQuad, 2, 0, false, true, PolyKind::Road},
        {"flat flavor 1", FlatQuad, 1, 0, false, true, PolyKind::Road},
        {"asphalt only, textured", FlatQuad, 2, kTexturedAsphalt, true, true, PolyKind::Road},
        {"asphalt only, untextured", FlatQuad, 2, 0, true, true, PolyKind::Keep},
        {"asphalt only, flavor 1", FlatQuad, 1, kTexturedAsphalt, true, true, PolyKind::Keep},
        {"vertical, two on the surface", Vertical2On, 2, 0, false, true, PolyKind::Wall},
        {"vertical, one on the surface", Vertical1On, 2, 0, false, true, PolyKind::Keep},
        {"vertical, walls off", Vertical2On, 2, 0, false, false, PolyKind::Keep},
        {"vertical, asphalt only", Vertical2On, 2, kTexturedAsphalt, true, true, PolyKind::Keep},
        {"collinear triangle", Collinear, 2, kTexturedAsphalt, false, true, PolyKind::Wall},
        {"collinear triangle, walls off", Collinear, 2, kTexturedAsphalt, false, false, PolyKind::Keep},
    };
    for (const Case& c : cases) {
        O3dBuilder b;
        std::vector<std::int32_t> v;
        const auto add = [&](std::int32_t x, std::int32_t y, std::int32_t z) {
            v.push_back(b.vertex(x, y, z));
        };
        switch (c.shape) {
            case FlatQuad:
                add(10000, 0, 0), add(11000, 0, 0), add(11000, 1000, 0), add(10000, 1000, 0);
                break;
            case FlatQuadAllAt249:
                // The signs alternate, so the limit is shown to hold below the surface as well as
                // above it.
                add(10000, 0, 249), add(11000, 0, -249), add(11000, 1000, 249), add(10000, 1000, -249);
                break;
            case FlatQuadOneHigh:
                // A single vertex at exactly 250 is enough to keep the whole polygon.
                add(10000, 0, 0), add(11000, 0, 0), add(11000, 1000, 250), add(10000, 1000, 0);
                break;
            case Vertical2On:
                // The quad stands in the plane y = 500, with its lower edge at height 0 and its
                // upper edge at 900.
                add(10000, 500, 0), add(11000, 500, 0), add(11000, 500, 900), add(10000, 500, 900);
                break;
            case Vertical1On:
                // Only the first vertex is near the surface; 400 and 900 are both beyond the
                // limit.
                add(10000, 500, 0), add(11000, 500, 400), add(10500, 500, 900);
                break;
            case Collinear:
                // The triangle has no area and so no normal direction; the table expects it to be
                // treated like a vertical one.
                add(10000, 0, 0), add(10500, 0, 0), add(11000, 0, 0);
                break;
        }
        const std::int32_t poly = c.flavor == 1 ? b.polygon1(c.attr, v) : b.polygon2(c.attr, 0, v);
        Walked w = walk(b, b.list({poly}));
        classify(w.out, w.model, inverse, c.asphalt_only, c.walls);
        ASSERT_EQ(w.out.polys.size(), 1u) << c.name;
        EXPECT_EQ(w.out.polys[0].kind, c.want) << c.name;
    }
}

TEST_F(Classify, PolygonReachedFromTwoListsIsKeptTwiceWithOneKeyPerEdge) {
    O3dBuilder b;
    const std::int32_t quad = b.polygon2(
        kTexturedAsphalt, 0,
        {b.vertex(10000, 0, 0), b.vertex(11000, 0, 0), b.vertex(11000, 1000, 0), b.vertex(10000, 1000, 0)});
    const std::int32_t wrapped = triangle(b, 20000);
    const std::int32_t wrap = b.wrapper(0, 0, wrapped);
    // The quad is listed twice directly and the triangle twice through the same wrapper, which
    // gives four slots for two polygons.
    const std::int32_t root = b.node8(b.list({quad, wrap}), b.list({quad}), b.list({wrap}));
    Walked w = walk(b, root);
    const KeptEdges kept = classify(w.out, w.model, inverse, false, true);
    ASSERT_EQ(w.out.polys.size(), 4u);
    // The same quad listed once is Road in the table above; being shared is what turns it into
    // Keep.
    for (const PolyRef& e : w.out.polys) EXPECT_EQ(e.kind, PolyKind::Keep);
    // Four quad edges and three triangle edges: the second visit to each polygon adds no new key.
    EXPECT_EQ(kept.size(), 4u + 3u);
    EXPECT_EQ(kept.count({10000, 0, 0, 11000, 0, 0}), 1u);
    EXPECT_EQ(kept.count({10000, 0, 0, 10000, 1000, 0}), 1u);  // edge 3->0 stored smaller point first
}

// With a fixed point order, an edge gives the same key whichever way a polygon runs along it.
TEST(EdgeKey, SmallerPointFirstComparingXThenYThenZ) {
    struct Case {
        ModelVertex a, b;
        EdgeKey want;
    };
    // The rows cover both orders of one edge, a tie in x settled by y (-9 before 9), a tie in x
    // and y settled by z, and an edge whose ends coincide.
    const Case cases[] = {
        {{1, 2, 3}, {4, 5, 6}, {1, 2, 3, 4, 5, 6}},     {{4, 5, 6}, {1, 2, 3}, {1, 2, 3, 4, 5, 6}},
        {{1, 9, 0}, {1, -9, 0}, {1, -9, 0, 1, 9, 0}},   {{1, 2, 3}, {1, 2, -3}, {1, 2, -3, 1, 2, 3}},
        {{-5, 0, 0}, {-5, 0, 0}, {-5, 0, 0, -5, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(edge_key(c.a, c.b), c.want);
}

}  // namespace
}  // namespace lapsmith
