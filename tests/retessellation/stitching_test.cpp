/*
 * Checks the last step of the re-tessellation, which puts vertices of neighbouring polygons onto
 * the edges of rebuilt pieces and then splits pieces of more than eight vertices into fans. The
 * small tests bypass the cutting: they build a model, scan its nodes and pointers, enter kept and
 * rebuilt polygons by hand with add_ref, and let stitch_and_split change the Retess in place. The
 * scan has to come before stitching, because the list that owns a polygon is found by climbing the
 * recorded pointers, and that list decides which vertices the polygon may receive. The final test
 * takes synthesized tracks up to stitching and compares the outcome with a brute-force prediction.
 */
#include "retessellation/stitching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "retessellation/cutting.h"
#include "retessellation/finishing.h"
#include "retessellation/retessellate.h"
#include "retessellation/walk.h"
#include "tools/support/builders.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

using support::O3dBuilder;

using Key = std::vector<std::array<std::int32_t, 5>>;

// Turns a polygon into values that compare with ==, texture included. The order and the starting
// corner count too, so the same ring begun at another corner is a mismatch.
Key key(const NewPolygon& polygon) {
    Key k;
    for (const NewVertex& v : polygon) k.push_back({v.x, v.y, v.z, v.u, v.v});
    return k;
}

// Text for failure messages, so that a mismatch shows the whole ring.
std::string show(const NewPolygon& polygon) {
    std::string s;
    for (const NewVertex& v : polygon) {
        s += "(" + std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z) + " u" +
             std::to_string(v.u) + " v" + std::to_string(v.v) + ") ";
    }
    return s;
}

// Fills just the nodes and the pointers between them, which owning_list climbs. The polygon
// entries stay empty for add_ref to supply.
Retess scan(const O3D& model) {
    Retess retess;
    model.collect_nodes(retess.nodes, retess.refs);
    return retess;
}

// Enters one polygon as if the earlier steps had produced it; an empty piece list makes it a kept
// polygon. The index is the word of the parent that holds the pointer: a list has two words in
// front, so its first child is at 2. The polygon differs from the node when a wrapper stands
// between list and polygon.
void add_ref(Retess& retess, std::int32_t parent, std::int32_t index, std::int32_t node,
             std::vector<NewPolygon> pieces, std::int32_t polygon = -1) {
    PolyRef ref;
    ref.parent = parent;
    ref.index = index;
    ref.node = node;
    ref.polygon = polygon < 0 ? node : polygon;
    ref.kind = pieces.empty() ? PolyKind::Keep : PolyKind::Road;
    ref.replaced = !pieces.empty();
    ref.pieces = std::move(pieces);
    // The size before the push is the position the new entry is about to take, so this line has to
    // stay ahead of the push_back.
    retess.slot_of[{parent, index}] = static_cast<std::uint32_t>(retess.polys.size());
    retess.polys.push_back(std::move(ref));
}

/// A kept triangle in the model whose vertices are the given points (the last repeated as needed).
std::int32_t kept_polygon(O3dBuilder& b, const std::vector<std::array<std::int32_t, 3>>& points) {
    // At least one point is needed, since back() on an empty vector is undefined. A single point
    // becomes three references to the same vertex, which offers stitching exactly one position.
    std::vector<std::int32_t> vertices;
    for (const auto& p : points) vertices.push_back(b.vertex(p[0], p[1], p[2]));
    while (vertices.size() < 3) vertices.push_back(vertices.back());
    return b.polygon2(support::kTexturedAsphalt, 0, vertices);
}

// Gives a rebuilt entry a polygon node to refer to. Its corner lies 999 below the plane z = 0, out
// of reach of the edges in these tests.
std::int32_t placeholder(O3dBuilder& b) {
    return kept_polygon(b, {{0, 0, -999}});
}

TEST(Stitching, VertexOnANeighboursEdgeIsInsertedWithInterpolatedTexture) {
    O3dBuilder b;
    // Both entries below are rebuilt, so their shape comes from the pieces given to add_ref and
    // not from these polygons.
    const std::int32_t a = placeholder(b), c = placeholder(b);
    const std::int32_t kept = kept_polygon(b, {{150, 0, 0}, {150, -50, 0}, {200, -50, 0}});
    const std::int32_t list = b.list({a, c, kept});
    const O3D model(b.build(list));

    Retess retess = scan(model);
    add_ref(retess, list, 2, a,
            {{{0, 0, 0, 0, 0}, {100, 0, 0, 3, 4}, {100, 100, 0, 4, 5}, {0, 100, 0, 0, 9}}});
    // The right-hand piece was cut at y = 50, which the left-hand piece does not have.
    add_ref(retess, list, 3, c,
            {{{100, 0, 0, 0, 0},
              {200, 0, 0, 10, 0},
              {200, 100, 0, 10, 10},
              {100, 100, 0, 0, 10},
              {100, 50, 0, 0, 5}}});
    add_ref(retess, list, 4, kept, {});

    // The left piece gains (100, 50, 0) from the right one, and the right piece gains (150, 0, 0)
    // from the kept triangle. The triangle's other corners are 50 units away from the pieces.
    stitch_and_split(model, {list}, retess);

    // t = 0.5: u = 3.5 and v = 4.5 round to the even neighbours 4 and 4.
    const NewPolygon left{
        {0, 0, 0, 0, 0}, {100, 0, 0, 3, 4}, {100, 50, 0, 4, 4}, {100, 100, 0, 4, 5}, {0, 100, 0, 0, 9}};
    // The kept triangle's corner lies on the lower edge of the right-hand piece.
    const NewPolygon right{{100, 0, 0, 0, 0},     {150, 0, 0, 5, 0},    {200, 0, 0, 10, 0},
                           {200, 100, 0, 10, 10}, {100, 100, 0, 0, 10}, {100, 50, 0, 0, 5}};
    ASSERT_EQ(retess.polys[0].pieces.size(), 1u);
    EXPECT_EQ(key(retess.polys[0].pieces[0]), key(left)) << show(retess.polys[0].pieces[0]);
    ASSERT_EQ(retess.polys[1].pieces.size(), 1u);
    EXPECT_EQ(key(retess.polys[1].pieces[0]), key(right)) << show(retess.polys[1].pieces[0]);
    // Kept polygons are never changed, even with rebuilt vertices on their edges.
    EXPECT_FALSE(retess.polys[2].replaced);
    EXPECT_TRUE(retess.polys[2].pieces.empty());
}

TEST(Stitching, EdgeWalkedBothWaysByNeighboursGetsTheVerticesOnItInEachOnesOrder) {
    O3dBuilder b;
    const std::int32_t a = placeholder(b), c = placeholder(b);
    // Two corners lie on the shared edge x = 100; the third is far from both pieces.
    const std::int32_t kept = kept_polygon(b, {{100, 30, 0}, {100, 70, 0}, {300, 300, 0}});
    const std::int32_t list = b.list({a, c, kept});
    const O3D model(b.build(list));

    // v runs with y on both pieces, so an inserted vertex's v tells where along the edge it was
    // interpolated from.
    Retess retess = scan(model);
    add_ref(retess, list, 2, a,
            {{{0, 0, 0, 0, 0}, {100, 0, 0, 10, 0}, {100, 100, 0, 10, 100}, {0, 100, 0, 0, 100}}});
    add_ref(retess, list, 3, c,
            {{{100, 0, 0, 10, 0}, {200, 0, 0, 20, 0}, {200, 100, 0, 20, 100}, {100, 100, 0, 10, 100}}});
    add_ref(retess, list, 4, kept, {});

    stitch_and_split(model, {list}, retess);

    // The left piece walks the edge upwards, so y = 30 is at t = 0.3 and comes first.
    const NewPolygon left{{0, 0, 0, 0, 0},      {100, 0, 0, 10, 0},     {100, 30, 0, 10, 30},
                          {100, 70, 0, 10, 70}, {100, 100, 0, 10, 100}, {0, 100, 0, 0, 100}};
    // The right piece walks the same edge downwards: t = 0.3 is now y = 70, with v = 100 + (0 -
    // 100) * 0.3 = 70. Sorting by anything but the edge's own t would fold one of the two rings
    // back on itself.
    const NewPolygon right{{100, 0, 0, 10, 0},     {200, 0, 0, 20, 0},   {200, 100, 0, 20, 100},
                           {100, 100, 0, 10, 100}, {100, 70, 0, 10, 70}, {100, 30, 0, 10, 30}};
    ASSERT_EQ(retess.polys[0].pieces.size(), 1u);
    EXPECT_EQ(key(retess.polys[0].pieces[0]), key(left)) << show(retess.polys[0].pieces[0]);
    ASSERT_EQ(retess.polys[1].pieces.size(), 1u);
    EXPECT_EQ(key(retess.polys[1].pieces[0]), key(right)) << show(retess.polys[1].pieces[0]);
}

// One rebuilt quad whose first edge runs from (0,0,0) to `end` (its other edges leave at right angles,
// out of every candidate's reach), and one kept polygon holding `candidate`.
struct EdgeCase {
    const char* name;
    std::array<std::int32_t, 3> end;
    // Used for all three corners of the kept polygon, so no other foreign vertex can be inserted
    // by accident.
    std::array<std::int32_t, 3> candidate;
    bool inserted;
};

TEST(Stitching, InsertionRuleOnOneEdge) {
    // All limits are strict: less than 2.5 from the line, more than 2 from both ends, t between
    // 0.0001 and 0.9999. For (153, 200) the distance is |612 - 600| / 5 = 2.4, for (151, 197) it
    // is |604 - 591| / 5 = 2.6. The cases on t use an edge of 100000, where t = 0.0001 is already
    // 10 units from the start, so the limit on t decides and not the one on distance. The edge of
    // 3.74 has a candidate 1.85 from its line and over 2.4 from both ends, which leaves the length
    // as the reason for refusal.
    const EdgeCase cases[] = {
        // Distance from the line: the edge runs along (3, 4, 0), so |4x - 3y| / 5 is the distance.
        {"2.4 from the line", {300, 400, 0}, {153, 200, 0}, true},
        {"2.6 from the line", {300, 400, 0}, {151, 197, 0}, false},
        {"2 straight above", {100, 0, 0}, {50, 0, 2}, true},
        {"2 from the start", {100, 0, 0}, {2, 0, 0}, false},
        {"just over 2 from the start", {100, 0, 0}, {2, 1, 0}, true},
        {"2 from the end", {100, 0, 0}, {98, 0, 0}, false},
        {"t = 0.0001", {100000, 0, 0}, {10, 0, 0}, false},
        {"t = 0.00011", {100000, 0, 0}, {11, 0, 0}, true},
        {"t = 0.9999", {100000, 0, 0}, {99990, 0, 0}, false},
        {"t = 0.99989", {100000, 0, 0}, {99989, 0, 0}, true},
        {"beyond the end", {100, 0, 0}, {103, 0, 0}, false},
        // Edges shorter than 4 units are not searched; the candidate would qualify on length alone.
        {"edge of 3.74", {3, 2, 1}, {1, 2, -1}, false},
        {"edge of 4", {4, 0, 0}, {2, 1, 0}, true},
    };
    for (const EdgeCase& c : cases) {
        O3dBuilder b;
        const std::int32_t rebuilt = placeholder(b);
        const std::int32_t kept = kept_polygon(b, {c.candidate});
        const std::int32_t list = b.list({rebuilt, kept});
        const O3D model(b.build(list));
        Retess retess = scan(model);
        // Turns the edge direction by a right angle and stretches it to about 1000 units: for
        // (300, 400) the scale is 2 and the offset (800, -600). The opposite edge is thus far
        // away, and the candidates do not project between the ends of the two side edges.
        const double scale = 1000 / std::hypot(c.end[0], c.end[1]);
        const auto px = static_cast<std::int32_t>(std::lround(c.end[1] * scale));
        const auto py = static_cast<std::int32_t>(std::lround(-c.end[0] * scale));
        const NewPolygon piece{{0, 0, 0, 0, 0},
                               {c.end[0], c.end[1], c.end[2], 0, 0},
                               {c.end[0] + px, c.end[1] + py, c.end[2], 0, 0},
                               {px, py, 0, 0, 0}};
        add_ref(retess, list, 2, rebuilt, {piece});
        add_ref(retess, list, 3, kept, {});

        stitch_and_split(model, {list}, retess);
        const NewPolygon& out = retess.polys[0].pieces.at(0);
        // Stops here on a wrong size, so that index 1 below is the inserted vertex and not the
        // edge's end.
        ASSERT_EQ(out.size(), c.inserted ? 5u : 4u) << c.name << ": " << show(out);
        if (c.inserted) {
            EXPECT_EQ(out[1].x, c.candidate[0]) << c.name;
            EXPECT_EQ(out[1].y, c.candidate[1]) << c.name;
            EXPECT_EQ(out[1].z, c.candidate[2]) << c.name;
        }
    }
}

TEST(Stitching, CandidatesAtTheSameTGoInPoolOrder) {
    const std::array<std::int32_t, 3> above{50, 0, 1}, below{50, 0, -1};
    // Both points project onto (50, 0, 0), so t is 0.5 for each. Running the pair in both orders
    // shows that the pool decides the tie and that height plays no part.
    for (const auto& [first, second] : {std::pair{above, below}, std::pair{below, above}}) {
        O3dBuilder b;
        const std::int32_t rebuilt = placeholder(b);
        const std::int32_t k1 = kept_polygon(b, {first}), k2 = kept_polygon(b, {second});
        const std::int32_t list = b.list({rebuilt, k1, k2});
        const O3D model(b.build(list));
        Retess retess = scan(model);
        add_ref(retess, list, 2, rebuilt, {{{0, 0, 0, 0, 0}, {100, 0, 0, 0, 0}, {0, 100, 0, 0, 0}}});
        add_ref(retess, list, 3, k1, {});
        add_ref(retess, list, 4, k2, {});

        stitch_and_split(model, {list}, retess);
        const NewPolygon& out = retess.polys[0].pieces.at(0);
        ASSERT_EQ(out.size(), 5u) << show(out);
        EXPECT_EQ(out[1].z, first[2]);
        EXPECT_EQ(out[2].z, second[2]);
    }
}

TEST(Stitching, VerticesOfTheOtherGroupAreNeverInserted) {
    O3dBuilder b;
    // Group 1: the list that holds a wrapper. Group 0: the plain list. Both have a rebuilt piece
    // along y = 0 and a kept polygon with a corner exactly on it.
    const std::int32_t wrapped_poly = placeholder(b);
    // One wrapper among its children puts the entire list into group 1, including the unwrapped
    // polygon next to it.
    const std::int32_t wrapper = b.wrapper(0, 0, wrapped_poly);
    const std::int32_t kept1 = kept_polygon(b, {{30, 0, 0}});
    const std::int32_t plain = placeholder(b);
    const std::int32_t kept0 = kept_polygon(b, {{60, 0, 0}});
    const std::int32_t list1 = b.list({kept1, wrapper});
    const std::int32_t list0 = b.list({plain, kept0});
    const std::int32_t root = b.list({list1, list0});
    const O3D model(b.build(root));

    Retess retess = scan(model);
    const NewPolygon piece{{0, 0, 0, 0, 0}, {100, 0, 0, 0, 0}, {0, 100, 0, 0, 0}};
    add_ref(retess, list1, 2, kept1, {});
    // The pointer in the list leads to the wrapper, so node and polygon differ here. The vertices
    // of a polygon have to be looked up through the latter.
    add_ref(retess, list1, 3, wrapper, {piece}, wrapped_poly);
    add_ref(retess, list0, 2, plain, {piece});
    add_ref(retess, list0, 3, kept0, {});

    stitch_and_split(model, {list1, list0}, retess);
    // The same piece is used in both groups and both corners lie on its first edge. Each copy
    // takes the corner of its own group, and the size of 4 shows that the other one was left out.
    EXPECT_EQ(retess.polys[1].pieces.at(0)[1].x, 30) << show(retess.polys[1].pieces[0]);
    EXPECT_EQ(retess.polys[1].pieces[0].size(), 4u);
    EXPECT_EQ(retess.polys[2].pieces.at(0)[1].x, 60) << show(retess.polys[2].pieces[0]);
    EXPECT_EQ(retess.polys[2].pieces[0].size(), 4u);
}

// Stores a vertex's position in x, so a test can read from the result which vertices went where.
NewPolygon numbered(std::size_t n) {
    NewPolygon polygon;
    for (std::size_t i = 0; i < n; ++i) polygon.push_back({static_cast<std::int32_t>(i), 0, 0, 0, 0});
    return polygon;
}

TEST(FanSplit, PiecesShareTheFirstVertexAndKeepTheWinding) {
    struct Case {
        std::size_t n;
        std::vector<std::vector<std::int32_t>> pieces;
    };
    // The first piece takes up to eight vertices. A later one starts with vertex 0 and the last
    // vertex of the piece before, which leaves room for six new ones: 14 = 8 + 6 fills two pieces,
    // and 15 leaves one vertex over, which still makes a triangle.
    const Case cases[] = {
        {8, {{0, 1, 2, 3, 4, 5, 6, 7}}},
        {9, {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 7, 8}}},
        {14, {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 7, 8, 9, 10, 11, 12, 13}}},
        {15, {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 7, 8, 9, 10, 11, 12, 13}, {0, 13, 14}}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::int32_t>> got;
        for (const NewPolygon& piece : fan_split(numbered(c.n))) {
            got.emplace_back();
            for (const NewVertex& v : piece) got.back().push_back(v.x);
        }
        EXPECT_EQ(got, c.pieces) << c.n << " vertices";
    }
}

TEST(Stitching, PieceGrownPastEightVerticesIsFanSplit) {
    O3dBuilder b;
    const std::int32_t rebuilt = placeholder(b);
    // Six vertices on the long edge of a triangle: it grows to 9.
    const std::int32_t kept =
        kept_polygon(b, {{100, 0, 0}, {200, 0, 0}, {300, 0, 0}, {400, 0, 0}, {500, 0, 0}, {600, 0, 0}});
    const std::int32_t list = b.list({rebuilt, kept});
    const O3D model(b.build(list));
    Retess retess = scan(model);
    // Since u equals x along the long edge, the texture of an inserted vertex tells where it was
    // placed.
    add_ref(retess, list, 2, rebuilt, {{{0, 0, 0, 0, 0}, {700, 0, 0, 700, 0}, {0, 700, 0, 0, 700}}});
    add_ref(retess, list, 3, kept, {});

    stitch_and_split(model, {list}, retess);
    const auto& pieces = retess.polys[0].pieces;
    // The ring has nine vertices: 0, 100, ... 700 along y = 0 and then (0, 700). The first piece
    // ends at x = 700, so the second is the triangle as it was before stitching.
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 8u);
    EXPECT_EQ(key({pieces[0][1]}), key({{100, 0, 0, 100, 0}}));
    EXPECT_EQ(key(pieces[1]), key({{0, 0, 0, 0, 0}, {700, 0, 0, 700, 0}, {0, 700, 0, 0, 700}}))
        << show(pieces[1]);
}

TEST(OwningList, ClimbsFirstParentsUpToASelectedList) {
    // A chain list -> n1 -> n2 -> ... of single-pointer nodes (flavor 5, pointer at word 6).
    O3dBuilder b;
    // One node more than the climb may take in steps, so that both sides of the limit can be
    // tested.
    const std::int32_t chain_length = 1001;
    std::vector<std::int32_t> chain;
    // Written first with an empty slot to fix its offset; the pointer to the chain is placed once
    // the chain exists.
    const std::int32_t list = b.list({0});
    for (std::int32_t i = 0; i < chain_length; ++i) chain.push_back(b.add({0x80000005u, 0, 0, 0, 0, 0, 0}));
    b.place(list, {0x8000000Bu, 1, static_cast<std::uint32_t>(chain[0])});
    // Word 6 is 24 bytes into the node. The last node keeps its zero pointer and ends the chain.
    for (std::int32_t i = 0; i + 1 < chain_length; ++i)
        b.place(chain[static_cast<std::size_t>(i)] + 24,
                {static_cast<std::uint32_t>(chain[static_cast<std::size_t>(i) + 1])});
    const O3D model(b.build(list));
    const Retess retess = scan(model);

    // A selected list owns itself, with no step taken. From chain[i] the climb takes i + 1 steps.
    EXPECT_EQ(owning_list(retess, {list}, list), list);
    EXPECT_EQ(owning_list(retess, {list}, chain[0]), list);
    EXPECT_EQ(owning_list(retess, {list}, chain[999]), list);  // 1000 steps
    // EXPECT_THROW sees the type but not the text, so the inner handler compares the message and
    // throws the error on.
    EXPECT_THROW(
        {
            try {
                owning_list(retess, {list}, chain[1000]);  // 1001 steps
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "polygon list without a parent");
                throw;
            }
        },
        Error);
}

TEST(OwningList, ClimbThatEndsAtTheRootOrGoesRoundFails) {
    struct Case {
        const char* name;
        bool root_in_cycle;
    };
    for (const Case c : {Case{"ends at the root", false}, Case{"cycle through the root", true}}) {
        O3dBuilder b;
        const std::int32_t poly = kept_polygon(b, {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}});
        // Added before its children because they have to exist before their offsets can be stored;
        // both pointers are filled in below.
        const std::int32_t root = b.add({0x80000006u, 0, 0, 0, 0, 0, 0, 0});  // pointers at words 6 and 7
        const std::int32_t n8 = b.node8(poly, 0, 0);
        const std::int32_t list = b.list({n8});
        // The walk meets the pointer from the root to the flavor-8 node before the list's.
        b.place(root + 24, {static_cast<std::uint32_t>(list), static_cast<std::uint32_t>(n8)});
        // Gives the root a parent, the flavor-8 node, whose own first parent is the root. The
        // climb then passes between these two without meeting the list, and has to end in the same
        // error.
        if (c.root_in_cycle) b.place(n8 + 28, {static_cast<std::uint32_t>(root)});
        const O3D model(b.build(root));

        Retess retess = scan(model);
        // The polygon pointer is word 6 of the flavor-8 node. The climb starts at that node and
        // goes to the root, as it follows the first recorded parent, although the selected list
        // points at the node too.
        add_ref(retess, n8, 6, poly, {{{0, 0, 0, 0, 0}, {100, 0, 0, 0, 0}, {0, 100, 0, 0, 0}}});
        try {
            stitch_and_split(model, {list}, retess);
            // Unlike FAIL, this does not leave the test, so the second case still runs.
            ADD_FAILURE() << c.name << ": expected an error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "polygon list without a parent") << c.name;
        }
    }
}

}  // namespace
}  // namespace lapsmith

namespace lapsmith {
namespace {

// Steps 1 to 5 of retessellate, so that stitching can be watched on its own.
struct BeforeStitching {
    // The lists travel with the entries because stitching and owning_list both need the same
    // selection.
    Retess retess;
    std::vector<std::int32_t> lists;
};

// Follows the order in which the steps depend on each other: lists are selected from the scanned
// nodes, entries come from the lists, and cutting needs the kind that classification gives an
// entry.
BeforeStitching finished_pieces(const O3D& model, const TRK& trk, Inverse& inverse, double tolerance) {
    BeforeStitching b;
    model.collect_nodes(b.retess.nodes, b.retess.refs);
    b.lists = select_lists(model, b.retess.nodes);
    walk_lists(model, b.lists, b.retess);
    // Has to be complete before the loop: a created road vertex takes its height from a kept
    // neighbour's edge, and that neighbour may come later in the list.
    const KeptEdges kept = classify(b.retess, model, inverse, false, true);
    const std::vector<double> stations = trk.height_stations(tolerance);
    for (PolyRef& entry : b.retess.polys) {
        if (entry.kind == PolyKind::Keep) continue;
        // Finishing copies source vertices by their index in this vector, so the positions handed
        // to the cutting have to keep the same order and length.
        const std::vector<ModelVertex> vertices = read_polygon(model, entry.polygon);
        std::vector<Vec3> positions;
        for (const ModelVertex& v : vertices) positions.push_back({double(v.x), double(v.y), double(v.z)});
        CutResult cut = cut_polygon(positions, entry.kind, stations, trk, inverse);
        // Passing on whether the cutting turned the polygon round lets finishing give the pieces
        // the polygon's own winding again.
        finish_polygon(entry, std::move(cut.pieces), cut.reversed, vertices, kept, inverse);
    }
    return b;
}

using Point = std::array<double, 3>;

/// Every distinct vertex position of one group, in the order stitching pools them, with an index
/// sorted by x for brute-force searches over slabs.
struct Pool {
    // Kept in pool order, since that order settles ties between candidates with equal t.
    std::vector<Point> points;
    // Indices into points, so sorting by x leaves the pool order untouched.
    std::vector<std::size_t> by_x;

    /// Pool indices of the points whose x lies in [lo, hi].
    std::vector<std::size_t> in_slab(double lo, double hi) const {
        // The result comes in order of x; a caller that depends on pool order has to sort the
        // indices.
        const auto first = std::lower_bound(by_x.begin(), by_x.end(), lo,
                                            [&](std::size_t i, double x) { return points[i][0] < x; });
        std::vector<std::size_t> out;
        for (auto it = first; it != by_x.end() && points[*it][0] <= hi; ++it) out.push_back(*it);
        return out;
    }
};

Pool make_pool(std::vector<Point> points) {
    Pool pool{std::move(points), {}};
    // Reads the size from the pool, as the parameter has been moved from by now.
    for (std::size_t i = 0; i < pool.points.size(); ++i) pool.by_x.push_back(i);
    std::sort(pool.by_x.begin(), pool.by_x.end(),
              [&](std::size_t a, std::size_t b) { return pool.points[a][0] < pool.points[b][0]; });
    return pool;
}

std::vector<Point> group_pool(const O3D& model, const Retess& r, const std::vector<int>& group_of,
                              int group) {
    // Positions are told apart by their integer coordinates alone. A vertex shared by several
    // pieces enters once, at its first appearance, whatever its texture.
    std::set<std::array<std::int32_t, 3>> seen;
    std::vector<Point> pool;
    const auto add = [&](std::int32_t x, std::int32_t y, std::int32_t z) {
        if (seen.insert({x, y, z}).second) pool.push_back({double(x), double(y), double(z)});
    };
    // Two passes, so that vertices of rebuilt pieces come before those of kept polygons even where
    // the entries alternate. This order is visible in the result when two candidates share the
    // same t.
    for (std::size_t e = 0; e < r.polys.size(); ++e) {
        if (group_of[e] != group || !r.polys[e].replaced) continue;
        for (const NewPolygon& piece : r.polys[e].pieces)
            for (const NewVertex& v : piece) add(v.x, v.y, v.z);
    }
    for (std::size_t e = 0; e < r.polys.size(); ++e) {
        if (group_of[e] != group || r.polys[e].replaced) continue;
        // A kept entry has no pieces; its vertices come from the model.
        for (std::int32_t offset : model.polygon_vertices(r.polys[e].polygon)) {
            const ModelVertex v = model.read_vertex(offset);
            add(v.x, v.y, v.z);
        }
    }
    return pool;
}

/// The insertion rule, checked by brute force: the candidate lies inside the search sphere around the
/// edge's midpoint, strictly between its ends, near its line and away from both ends.
bool meets_rule(const Point& p, const Point& q, const Point& c, double& t) {
    double len2 = 0, dot = 0, cp2 = 0, cq2 = 0, cm2 = 0;
    for (int i = 0; i < 3; ++i) {
        const double d = q[i] - p[i];
        len2 += d * d;
        dot += (c[i] - p[i]) * d;
        cp2 += (c[i] - p[i]) * (c[i] - p[i]);
        cq2 += (c[i] - q[i]) * (c[i] - q[i]);
        cm2 += (c[i] - (p[i] + q[i]) / 2) * (c[i] - (p[i] + q[i]) / 2);
    }
    const double len = std::sqrt(len2);
    // Returns before the division below, which also covers an edge of length zero. t is left as
    // the caller set it.
    if (len < 4) return false;
    t = dot / len2;
    // The sphere matters on short edges. With length 4 the radius is 3, and a point 0.1 along and
    // 2.45 aside is 3.1 from the midpoint: it is refused although the other limits would let it
    // in.
    const double radius = len / 2 + 1;
    // Pythagoras: the squared distance to the start less the squared part along the edge. For the
    // edge to (300, 400, 0) and the point (153, 200, 0) that is 63409 - 63403.24 = 5.76, so 2.4.
    // Rounding can push the difference just below zero for a point on the line, where the root
    // would be NaN.
    const double dist2 = std::max(0.0, cp2 - dot * dot / len2);
    return cm2 <= radius * radius && 0.0001 < t && t < 0.9999 && std::sqrt(dist2) < 2.5 &&
           std::sqrt(cp2) > 2 && std::sqrt(cq2) > 2;
}

struct PropertyCase {
    const char* name;
    support::SynthOptions options;
};

// Predicts the stitched rings from the unstitched ones with a plain search and compares them in
// full, so a missing, extra or misplaced vertex fails.
TEST(StitchingOnSynthesizedTracks, EveryQualifyingVertexOfTheGroupIsInsertedInOrderOfT) {
    std::vector<PropertyCase> cases{{"small oval", support::small_oval()},
                                    {"banked oval", support::banked_oval()},
                                    {"hilly course", support::hilly_course()},
                                    {"coarse hills", support::coarse_hills()}};
    for (std::int32_t lines : {2, 3, 6}) {
        support::SynthOptions o = support::small_oval();
        o.line_count = lines;
        // Seeds 9, 10 and 13, so the three added tracks do not share one.
        o.seed = 7 + static_cast<std::uint64_t>(lines);
        o.deviation = support::Deviation::offset;
        o.offset = 120;
        cases.push_back({lines == 2   ? "2 lines, raised"
                         : lines == 3 ? "3 lines, raised"
                                      : "6 lines, raised",
                         o});
    }

    for (const PropertyCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(c.options.seed));
        const support::SynthTrack track = support::synthesize(c.options);
        const O3D model(track.model_bytes);
        Inverse inverse(track.trk);
        const double tolerance = 0.25 * 500.0;
        const BeforeStitching before = finished_pieces(model, track.trk, inverse, tolerance);
        // A copy, since stitching changes pieces in place and the prediction needs them as they
        // were.
        Retess after = before.retess;
        stitch_and_split(model, before.lists, after);

        // The driver runs the same steps: its result is the stitched copy.
        Retess whole;
        // retessellate takes the Inverse by non-const reference, so the driver gets one that the
        // steps above have not touched.
        Inverse fresh(track.trk);
        retessellate(model, track.trk, fresh, tolerance, false, true, whole);
        ASSERT_EQ(whole.polys.size(), after.polys.size());
        for (std::size_t e = 0; e < whole.polys.size(); ++e) {
            ASSERT_EQ(whole.polys[e].pieces.size(), after.polys[e].pieces.size()) << "entry " << e;
            for (std::size_t k = 0; k < whole.polys[e].pieces.size(); ++k)
                ASSERT_EQ(key(whole.polys[e].pieces[k]), key(after.polys[e].pieces[k])) << "entry " << e;
        }

        // Lists with a flavor-4 node among their direct children. The binary search below needs
        // them ascending, which they are if the selected lists are, and the break keeps a list
        // from entering twice.
        std::vector<std::int32_t> wrapped;
        for (std::int32_t list : before.lists) {
            for (std::int32_t child : model.child_offsets(list)) {
                // Offset 0 marks an empty slot and has no flavor to read.
                if (child != 0 && model.flavor_at(child) == 4) {
                    wrapped.push_back(list);
                    break;
                }
            }
        }
        std::vector<int> group_of;
        for (const PolyRef& ref : before.retess.polys) {
            // The parent of an entry may be a node somewhere below the list, so the group is known
            // only after the climb.
            const std::int32_t list = owning_list(before.retess, before.lists, ref.parent);
            group_of.push_back(std::binary_search(wrapped.begin(), wrapped.end(), list) ? 1 : 0);
        }
        // Taken before stitching, so the pool order is that of the finished pieces, undisturbed by
        // insertions.
        const Pool pools[2] = {make_pool(group_pool(model, before.retess, group_of, 0)),
                               make_pool(group_pool(model, before.retess, group_of, 1))};

        std::size_t inserted = 0, refused_other_group = 0, replaced = 0;
        for (std::size_t e = 0; e < before.retess.polys.size(); ++e) {
            const PolyRef& was = before.retess.polys[e];
            const PolyRef& now = after.polys[e];
            if (!was.replaced) {
                EXPECT_TRUE(now.pieces.empty() && !now.replaced) << "kept entry " << e << " changed";
                continue;
            }
            ++replaced;
            const int g = group_of[e];
            std::vector<NewPolygon> expected;
            for (const NewPolygon& piece : was.pieces) {
                NewPolygon stitched;
                for (std::size_t i = 0; i < piece.size(); ++i) {
                    const NewVertex& a = piece[i];
                    // The remainder joins the last vertex to the first, so the closing edge is
                    // searched as well.
                    const NewVertex& b = piece[(i + 1) % piece.size()];
                    const Point p{double(a.x), double(a.y), double(a.z)},
                        q{double(b.x), double(b.y), double(b.z)};
                    stitched.push_back(a);
                    // A vertex that meets the rule projects inside the edge and lies within 2.5 of it.
                    const double lo = std::min(p[0], q[0]) - 3, hi = std::max(p[0], q[0]) + 3;
                    std::vector<std::pair<double, std::size_t>> found;
                    std::vector<std::size_t> slab = pools[g].in_slab(lo, hi);
                    // Back to pool order from order of x, because the stable sort by t further
                    // down leaves candidates with equal t in the order in which they were found.
                    std::sort(slab.begin(), slab.end());
                    for (std::size_t k : slab) {
                        double t = 0;
                        if (meets_rule(p, q, pools[g].points[k], t)) found.push_back({t, k});
                    }
                    std::stable_sort(found.begin(), found.end(),
                                     [](const auto& x, const auto& y) { return x.first < y.first; });
                    for (const auto& [t, k] : found) {
                        const Point& v = pools[g].points[k];
                        // Texture is interpolated along the edge and rounded to nearest with ties
                        // to even under the default rounding mode: from u = 3 to 4 at t = 0.5 the
                        // value 3.5 becomes 4.
                        stitched.push_back({std::int32_t(v[0]), std::int32_t(v[1]), std::int32_t(v[2]),
                                            std::int32_t(std::nearbyint((b.u - a.u) * t + a.u)),
                                            std::int32_t(std::nearbyint((b.v - a.v) * t + a.v))});
                    }
                    inserted += found.size();
                    // Positions this edge received from its own group. A vertex that exists in
                    // both groups at the same place was not left out, so it is not counted as
                    // refused.
                    std::set<std::array<std::int32_t, 3>> own;
                    for (const auto& [t, k] : found) {
                        const Point& v = pools[g].points[k];
                        own.insert({std::int32_t(v[0]), std::int32_t(v[1]), std::int32_t(v[2])});
                    }
                    // This count is printed but not tested; a wrongly inserted vertex already
                    // fails the comparison of the rings.
                    for (std::size_t k : pools[1 - g].in_slab(lo, hi)) {
                        const Point& v = pools[1 - g].points[k];
                        double t = 0;
                        if (meets_rule(p, q, v, t) &&
                            !own.count({std::int32_t(v[0]), std::int32_t(v[1]), std::int32_t(v[2])}))
                            ++refused_other_group;
                    }
                }
                // The split comes after all edges of the piece are done, as it depends on the
                // final vertex count. fan_split is used on both sides of the comparison, so its
                // own rule rests on the FanSplit test.
                for (const NewPolygon& part : fan_split(stitched)) expected.push_back(part);
            }
            // Stops on a different count, since the loop below indexes both vectors.
            ASSERT_EQ(now.pieces.size(), expected.size()) << "entry " << e;
            for (std::size_t k = 0; k < expected.size(); ++k) {
                EXPECT_EQ(key(now.pieces[k]), key(expected[k])) << "entry " << e << " piece " << k;
                EXPECT_GE(now.pieces[k].size(), 3u);
                EXPECT_LE(now.pieces[k].size(), 8u);
            }
        }
        // Together with the next check this keeps a track on which nothing was rebuilt or stitched
        // from passing unnoticed.
        EXPECT_GT(replaced, 0u);
        EXPECT_GT(inserted, 0u) << "nothing was stitched, so nothing was shown";
        std::printf("[ %-16s ] %zu replaced entries, %zu insertions, %zu other-group vertices left out\n",
                    c.name, replaced, inserted, refused_other_group);
    }
}

}  // namespace
}  // namespace lapsmith
