/*
 * Runs build_3do on small models with offsets that can be worked out by hand. A test lays out
 * nodes with O3dBuilder, parses the bytes as an O3D, scans that into a Retess, adds pointer slots
 * with add_ref and builds the new file, then checks exact offsets, file bytes or the error text.
 * Node offsets count bytes from the end of the header, while slot indices count 4-byte words from
 * the start of the parent node. The scan comes first because it returns a fresh Retess without
 * slots. The last test feeds count_bad_offsets damaged files instead.
 */
#include "files/o3d_writer.h"

#include <gtest/gtest.h>

#include "tools/support/builders.h"
#include "tools/support/rewrite_check.h"

namespace lapsmith {
namespace {

using support::O3dBuilder;

constexpr std::uint32_t kAttr1 = 0x00010001;  // textured asphalt plus an unrelated bit
constexpr std::uint32_t kAttr2 = 0x0000BEEF;

// A Retess as retessellate leaves it before the writer: nodes and refs from the walk, then the
// pointer slots the test cares about.
Retess scan(const O3D& model) {
    Retess retess;
    model.collect_nodes(retess.nodes, retess.refs);
    return retess;
}

// Adds one pointer slot to the Retess. The index is a word index: words 0 and 1 of a list are its
// flavor and count, so its first entry is index 2, while the pointers of a flavor-8 node are words
// 6 to 8. The slot points at node, which differs from polygon when a wrapper sits in between.
// Without pieces the slot keeps its old polygon.
void add_ref(Retess& retess, std::int32_t parent, std::int32_t index, std::int32_t node, std::int32_t polygon,
             std::vector<NewPolygon> pieces) {
    PolyRef ref;
    ref.parent = parent;
    ref.index = index;
    ref.node = node;
    ref.polygon = polygon;
    ref.kind = pieces.empty() ? PolyKind::Keep : PolyKind::Road;
    // Like kind above, this must be worked out before the move below takes the pieces away.
    ref.replaced = !pieces.empty();
    ref.pieces = std::move(pieces);
    // The size before push_back is the index the new entry is about to get, so these two lines
    // cannot be swapped.
    retess.slot_of[{parent, index}] = static_cast<std::uint32_t>(retess.polys.size());
    retess.polys.push_back(std::move(ref));
}

// Corners are x, y, z, u, v. Each has its own z, u and v, so a swapped or dropped corner shows in
// the result.
NewPolygon square(std::int32_t x0, std::int32_t size) {
    return {{x0, 0, 10, 1, 2}, {x0 + size, 0, 11, 3, 4}, {x0 + size, size, 12, 5, 6}, {x0, size, 13, 7, 8}};
}

NewPolygon triangle(std::int32_t x0) {
    return {{x0, 0, 5, 0, 0}, {x0 + 100, 0, 6, 10, 0}, {x0, 100, 7, 0, 10}};
}

// Signed, so that a stored word compares directly with the int32 offsets the builder returns;
// attribute words have to be cast the same way.
std::int32_t word(const O3D& model, std::int64_t node, std::int64_t index) {
    return static_cast<std::int32_t>(model.word_at(node, index));
}

// Parses the rebuilt bytes again, so a result the reader rejects fails by exception. Each string
// from compare_rewrite becomes a non-fatal failure of its own, which lets one run report them all.
void expect_faithful(const O3D& old_model, const Retess& retess, const Bytes& rebuilt) {
    const O3D fresh(rebuilt);
    for (const std::string& p : support::compare_rewrite(old_model, retess, fresh)) ADD_FAILURE() << p;
    EXPECT_EQ(count_bad_offsets(rebuilt), 0u);
}

// With nothing replaced, tables, dead bytes, empty entries and a polygon shared by the list and
// the flavor-8 node must all come through unchanged.
TEST(BuildO3d, WithoutReplacedRefsReproducesTheFileByteForByte) {
    O3dBuilder b;
    b.tables[0] = {{1, 2}};
    b.tables[1] = {{3, 4}, {5, 6}};
    const std::int32_t v0 = b.vertex(0, 0, 0), v1 = b.vertex(100, 0, 0), v2 = b.vertex(0, 100, 0, -1, 7);
    const std::int32_t tri = b.polygon2(kAttr1, kAttr2, {v0, v1, v2});
    const std::int32_t flat = b.polygon1(3, {v2, v1, v0});
    const std::int32_t wrap = b.wrapper(8, 9, flat);
    b.add_bytes(Bytes(12, 0xAB));  // dead bytes between nodes
    const std::int32_t n8 = b.node8(tri, 0, wrap);
    const std::int32_t list = b.list({tri, 0, wrap, n8});
    const Bytes file = b.build(list);
    const O3D model(file);

    Retess retess = scan(model);
    add_ref(retess, list, 2, tri, tri, {});
    // The empty entry still takes up word 3, so the wrapper is at word 4. The slot points at the
    // wrapper, but the polygon to judge is the one inside it.
    add_ref(retess, list, 4, wrap, flat, {});
    add_ref(retess, n8, 6, tri, tri, {});
    // An entry that retessellate classified but whose pieces were all dropped is not replaced either.
    retess.polys[1].kind = PolyKind::Road;

    EXPECT_EQ(build_3do(model, retess), file);
    EXPECT_EQ(count_bad_offsets(file), 0u);
}

TEST(BuildO3d, MiddleListEntryReplacedByTwoPieces) {
    O3dBuilder b;
    b.tables[2] = {{0xCAFE, 0xF00D}};
    const std::int32_t v0 = b.vertex(0, 0, 0), v1 = b.vertex(100, 0, 0), v2 = b.vertex(0, 100, 0);
    const std::int32_t first = b.polygon2(kAttr1, kAttr2, {v0, v1, v2});
    const std::int32_t middle = b.polygon2(kAttr1, kAttr2, {v2, v1, v0});
    const std::int32_t last = b.polygon2(0, kAttr2, {v1, v2, v0});
    const std::int32_t list = b.list({first, middle, last});
    const std::int32_t root = b.node8(list, 0, 0);  // lies after the list, so it moves
    const Bytes file = b.build(root);
    const O3D model(file);

    Retess retess = scan(model);
    add_ref(retess, list, 2, first, first, {});
    add_ref(retess, list, 3, middle, middle, {triangle(0), square(500, 50)});
    add_ref(retess, list, 4, last, last, {});

    const Bytes out = build_3do(model, retess);
    expect_faithful(model, retess, out);
    const O3D rebuilt(out);

    // Layout: everything before the list untouched; at the list's old offset the two pieces
    // (3 vertices + 28-byte polygon, 4 vertices + 32-byte polygon), then the list of 4 entries.
    const std::int64_t header = model.header_size;
    // The first 8 bytes are left out because they hold the body size and the root offset, and both
    // change when the body grows.
    EXPECT_TRUE(std::equal(file.begin() + 8, file.begin() + header + list, out.begin() + 8));
    // A piece is addressed by its polygon record, which follows its vertices: piece1 is list + 60
    // and piece2 is list + 88 + 80 = list + 168.
    const std::int32_t piece1 = list + 3 * 20, piece2 = list + 88 + 4 * 20;
    const std::int32_t new_list = list + 88 + 112;
    EXPECT_EQ(rebuilt.flavor_at(new_list), 11);
    // The pieces stand where the middle entry was, and the kept entries hold their old offsets
    // because those polygons lie in front of the list.
    EXPECT_EQ(rebuilt.child_offsets(new_list), (std::vector<std::int32_t>{first, piece1, piece2, last}));
    EXPECT_EQ(rebuilt.polygon_vertices(piece1), (std::vector<std::int32_t>{list, list + 20, list + 40}));
    // Both attribute words are copied from the replaced polygon into each piece.
    EXPECT_EQ(word(rebuilt, piece2, 1), static_cast<std::int32_t>(kAttr1));
    EXPECT_EQ(word(rebuilt, piece2, 2), static_cast<std::int32_t>(kAttr2));
    // The old 20-byte list became 200 bytes of records plus a 24-byte list.
    EXPECT_EQ(rebuilt.root, root + 204);
    // The pointer must follow the list to its place behind the pieces; at the old offset there is
    // now a vertex record.
    EXPECT_EQ(word(rebuilt, rebuilt.root, 6), new_list);
    EXPECT_EQ(rebuilt.body_size, model.body_size + 204);
    EXPECT_EQ(static_cast<std::int64_t>(out.size()), header + rebuilt.body_size);
}

TEST(BuildO3d, WrappedPolygonGetsOneWrapperPerPiece) {
    O3dBuilder b;
    const std::int32_t v0 = b.vertex(0, 0, 0), v1 = b.vertex(100, 0, 0), v2 = b.vertex(0, 100, 0);
    const std::int32_t poly = b.polygon1(0x77, {v0, v1, v2});
    const std::int32_t wrap = b.wrapper(0x11, 0x22, poly);
    const std::int32_t list = b.list({wrap});
    const Bytes file = b.build(list);
    const O3D model(file);

    Retess retess = scan(model);
    // Passing the wrapper as node and the flavor-1 polygon inside it as polygon is what makes the
    // writer wrap each piece again.
    add_ref(retess, list, 2, wrap, poly, {triangle(0), triangle(300)});

    const Bytes out = build_3do(model, retess);
    expect_faithful(model, retess, out);
    const O3D rebuilt(out);

    // Each piece: 3 vertex records, a 24-byte flavor-1 polygon, then its 16-byte wrapper.
    const std::int32_t piece_bytes = 60 + 24 + 16;
    for (std::int32_t i = 0; i < 2; ++i) {
        // With 100 bytes per piece, the polygons are at list + 60 and list + 160 and their
        // wrappers at list + 84 and list + 184.
        const std::int32_t polygon = list + i * piece_bytes + 60;
        const std::int32_t wrapper = polygon + 24;
        EXPECT_EQ(rebuilt.flavor_at(polygon), 1);
        EXPECT_EQ(word(rebuilt, polygon, 1), 0x77);
        EXPECT_EQ(rebuilt.flavor_at(wrapper), 4);
        EXPECT_EQ(word(rebuilt, wrapper, 1), 0x11);
        EXPECT_EQ(word(rebuilt, wrapper, 2), 0x22);
        EXPECT_EQ(word(rebuilt, wrapper, 3), polygon);
        // List entries lead to the wrappers, not straight to the polygons, just as the old entry
        // did.
        EXPECT_EQ(rebuilt.child_offsets(rebuilt.root)[static_cast<std::size_t>(i)], wrapper);
    }
    EXPECT_EQ(rebuilt.root, list + 2 * piece_bytes);
}

// A flavor-8 word holds a single pointer, so three pieces cannot go into it directly. The writer
// puts their records and a new list in front of the node, then points the word at that list; the
// node itself is kept and moves back.
TEST(BuildO3d, PolygonBelowFlavor8NodeGetsANewListInFrontOfTheNode) {
    O3dBuilder b;
    const std::int32_t v0 = b.vertex(0, 0, 0), v1 = b.vertex(100, 0, 0), v2 = b.vertex(0, 100, 0);
    const std::int32_t poly = b.polygon2(kAttr1, kAttr2, {v0, v1, v2});
    const std::int32_t other = b.polygon2(kAttr1, kAttr2, {v2, v1, v0});
    const std::int32_t list = b.list({0, 0});  // filled in below, once the node's offset is known
    const std::int32_t n8 = b.node8(poly, 0, other);
    const std::int32_t tail = b.vertex(7, 8, 9);  // reachable only through the tail of the model
    const std::int32_t tail_poly = b.polygon1(0, {tail, tail, tail});
    // A node's first word is the top bit plus its flavor, so 0x8000000B starts a list. The four
    // words fill exactly the 16 bytes reserved above, and nothing behind them shifts.
    b.place(list, {0x8000000Bu, 2, static_cast<std::uint32_t>(n8), static_cast<std::uint32_t>(tail_poly)});
    const Bytes file = b.build(list);
    const O3D model(file);

    Retess retess = scan(model);
    add_ref(retess, n8, 6, poly, poly, {square(0, 10), square(40, 10), triangle(90)});
    add_ref(retess, n8, 8, other, other, {});
    add_ref(retess, list, 3, tail_poly, tail_poly, {});

    const Bytes out = build_3do(model, retess);
    expect_faithful(model, retess, out);
    const O3D rebuilt(out);

    // Records: 2 squares of 80 + 32 bytes and a triangle of 60 + 28; then a list of 3 entries.
    const std::int64_t inserted = 2 * 112 + 88, new_list = n8 + inserted, moved = inserted + 20;
    EXPECT_EQ(rebuilt.root, list);
    EXPECT_EQ(word(rebuilt, list, 2), n8 + moved);
    EXPECT_EQ(word(rebuilt, list, 3), tail_poly + moved);
    EXPECT_EQ(rebuilt.flavor_at(new_list), 11);
    // Each entry is the start of a piece plus its vertices: the pieces start at n8, n8 + 112 and
    // n8 + 224, with 80, 80 and 60 bytes of vertices.
    EXPECT_EQ(rebuilt.child_offsets(new_list),
              (std::vector<std::int32_t>{n8 + 80, n8 + 112 + 80, n8 + 224 + 60}));
    EXPECT_EQ(word(rebuilt, n8 + moved, 6), new_list);
    // Zero means no pointer and must not be shifted like an offset. Word 8 keeps its value too,
    // since that polygon lies in front of the insertion.
    EXPECT_EQ(word(rebuilt, n8 + moved, 7), 0);
    EXPECT_EQ(word(rebuilt, n8 + moved, 8), other);
    const ModelVertex t = rebuilt.read_vertex(tail + moved);
    EXPECT_EQ(t.x, 7);
    EXPECT_EQ(t.z, 9);
}

TEST(BuildO3d, RootMovesWhenARegionLiesAtOrBeforeIt) {
    O3dBuilder b;
    b.tables = {{{{1, 1}}, {{2, 2}}, {{3, 3}}}};
    const std::int32_t v0 = b.vertex(0, 0, 0), v1 = b.vertex(100, 0, 0), v2 = b.vertex(0, 100, 0);
    const std::int32_t poly = b.polygon2(kAttr1, kAttr2, {v0, v1, v2});
    const std::int32_t list = b.list({poly});
    const Bytes file = b.build(list);
    const O3D model(file);

    Retess retess = scan(model);
    add_ref(retess, list, 2, poly, poly, {triangle(0)});
    const Bytes out = build_3do(model, retess);
    expect_faithful(model, retess, out);
    const O3D rebuilt(out);
    // The root is the rewritten list itself, so it goes to where the list now starts, behind the
    // 60 + 28 bytes of its one piece.
    EXPECT_EQ(rebuilt.root, list + 88);
    // All three tables have an entry here, and none of them may change when the body does.
    EXPECT_TRUE(std::equal(file.begin() + 8, file.begin() + model.header_size, out.begin() + 8));
}

TEST(BuildO3d, TextureCoordinatesAreClampedTo16Bits) {
    struct Case {
        std::int32_t u, v, stored_u, stored_v;
    };
    // Rows are the input pair and then the pair expected back. They cover values far outside the
    // signed 16-bit range, its two ends, the first value beyond each end, and small values that
    // must pass unchanged.
    const Case cases[] = {
        {40000, -40000, 32767, -32768},
        {32767, -32768, 32767, -32768},
        {32768, -32769, 32767, -32768},
        {-1, 1, -1, 1},
    };
    for (const Case& c : cases) {
        O3dBuilder b;
        const std::int32_t v0 = b.vertex(0, 0, 0);
        const std::int32_t poly = b.polygon2(kAttr1, kAttr2, {v0, v0, v0});
        const std::int32_t list = b.list({poly});
        const O3D model(b.build(list));
        Retess retess = scan(model);
        NewPolygon piece = triangle(0);
        piece[1].u = c.u;
        piece[1].v = c.v;
        add_ref(retess, list, 2, poly, poly, {piece});

        const O3D rebuilt(build_3do(model, retess));
        // Follows the pointers from the root to the first piece and takes its second corner, the
        // one changed above.
        const ModelVertex m =
            rebuilt.read_vertex(rebuilt.polygon_vertices(rebuilt.child_offsets(rebuilt.root)[0])[1]);
        EXPECT_EQ(m.u, c.stored_u) << "u " << c.u;
        EXPECT_EQ(m.v, c.stored_v) << "v " << c.v;
    }
}

TEST(BuildO3d, PointerIntoARewrittenListFails) {
    O3dBuilder b;
    const std::int32_t v0 = b.vertex(0, 0, 0), v1 = b.vertex(100, 0, 0), v2 = b.vertex(0, 100, 0);
    const std::int32_t poly = b.polygon2(kAttr1, kAttr2, {v0, v1, v2});
    // Entry 0 is empty, so the word at list + 8 reads as a leaf and the walk accepts a pointer to it.
    const std::int32_t list = b.list({0, poly});
    // The second entry points into the middle of the first one's list, 8 bytes behind its start.
    const std::int32_t root = b.list({list, list + 8});
    const O3D model(b.build(root));

    Retess retess = scan(model);
    // The rewritten list has no fixed counterpart for an offset inside the old one, so the writer
    // must refuse instead of guessing. The message gives the old offset.
    add_ref(retess, list, 3, poly, poly, {triangle(0), triangle(200)});
    try {
        build_3do(model, retess);
        FAIL() << "expected an error";
    } catch (const Error& e) {
        EXPECT_STREQ(
            e.what(),
            format_message("pointer into rewritten list at %lld", static_cast<long long>(list + 8)).c_str());
    }

    // The same pointer is harmless when the list is not rewritten.
    Retess untouched = scan(model);
    add_ref(untouched, list, 3, poly, poly, {});
    EXPECT_EQ(build_3do(model, untouched), model.bytes);
}

TEST(BuildO3d, PolyRefWithAnInvalidFlavorFails) {
    O3dBuilder b;
    const std::int32_t v0 = b.vertex(0, 0, 0);
    const std::int32_t poly = b.polygon2(kAttr1, kAttr2, {v0, v0, v0});
    // No entry points at this word, so the walk never meets it; just the PolyRef made below leads
    // the writer there.
    const std::int32_t junk = b.add({0x12345678u});
    const std::int32_t list = b.list({poly});
    const O3D model(b.build(list));

    struct Case {
        std::int32_t node, polygon;
    };
    // Both fields have their flavor read, the node's to detect a wrapper and the polygon's to
    // choose the record layout, so junk in either must give the same error.
    for (const Case c : {Case{junk, poly}, Case{poly, junk}}) {
        Retess retess = scan(model);
        add_ref(retess, list, 2, c.node, c.polygon, {triangle(0)});
        try {
            build_3do(model, retess);
            ADD_FAILURE() << "expected an error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(),
                         format_message("bad flavor at %lld", static_cast<long long>(junk)).c_str());
        }
    }
}

TEST(CountBadOffsets, WalksBeforeItCountsAndReportsTheWalkersMessages) {
    struct Case {
        const char* name;
        std::int32_t entry;  // the one list entry, relative to the body size when `past_end`
        bool past_end;
        std::string message;
    };
    // Header size with the single table entry set below. The expected messages need it because
    // they give file offsets: body offset 32 is reported as 28 + 32 = 60.
    const std::int64_t header = 28;
    const std::int32_t body = 4 * 3 + 20;  // the list below, then one vertex

    // An entry equal to the body size is already too far, as no word can be read there. A negative
    // entry is reported as stored, without the header added.
    const Case cases[] = {
        {"at body size", 0, true,
         format_message("read past end of data at %lld", static_cast<long long>(header + body))},
        {"beyond", 40, true,
         format_message("read past end of data at %lld", static_cast<long long>(header + body + 40))},
        {"negative", -16, false, "bad offset -16"},
    };
    for (const Case& c : cases) {
        O3dBuilder b;
        b.tables[0] = {{0, 0}};
        const std::int32_t list = b.list({c.past_end ? body + c.entry : c.entry});
        b.vertex(1, 2, 3);
        // Guards the size worked out by hand, on which the entries and the expected messages
        // depend.
        ASSERT_EQ(b.size(), body);
        try {
            count_bad_offsets(b.build(list));
            ADD_FAILURE() << c.name << ": expected an error";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.message) << c.name;
        }
    }

    // These inputs fail before any walk. The second is even shorter than the first yet gets the
    // format message, so the tag has to be checked before the length.
    for (const auto& [bytes, message] : std::vector<std::pair<Bytes, std::string>>{
             {Bytes(19, 0), "3DO too short"},
             {Bytes{'3', 'D', 'O', '3'},
              "3DO is in the tagged '3OD3' format, not Apexa's plain binary 3DO - not supported"}}) {
        try {
            count_bad_offsets(bytes);
            ADD_FAILURE() << message;
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), message);
        }
    }

    // Repeated and empty entries are both valid and count as no bad offset.
    O3dBuilder good;
    const std::int32_t v = good.vertex(1, 2, 3);
    EXPECT_EQ(count_bad_offsets(good.build(good.list({v, 0, v}))), 0u);
}

}  // namespace
}  // namespace lapsmith
