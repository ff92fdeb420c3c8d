/*
 * Checks how 3DO files are parsed, from the header down to single vertex fields, on small files
 * built in memory. The header tests write the five header words by hand, while the node tests let
 * O3dBuilder lay out a body and hand the finished bytes to O3D. Node offsets passed to the
 * accessors count from the start of the body, but "read past end" messages that carry a position
 * give it in the file, which is header_size further on. Failures are compared by their exact text,
 * so the order in which the parser makes its checks matters too.
 */
#include "files/o3d.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/error_text.h"
#include "tools/support/builders.h"

namespace lapsmith {
namespace {

using support::O3dBuilder;
using testing::error_text;

// Writes the 20 bytes that open a file: body size, root offset and three table counts. The
// parameters are signed so that cases can pass negative values; -1 is stored as 0xFFFFFFFF.
Bytes header_bytes(std::int32_t body, std::int32_t root, std::int32_t a, std::int32_t b, std::int32_t c) {
    Bytes out;
    for (const std::int32_t w : {body, root, a, b, c}) append_u32(out, static_cast<std::uint32_t>(w));
    return out;
}

TEST(O3dHeader, Failures) {
    // Appends zero bytes behind the header as tables or body. A table entry takes 8 bytes, so a
    // count of 2 needs 20 + 16 = 36 bytes and is refused in a file of 28; a declared body of 5 is
    // refused when only 4 bytes follow.
    auto with_tables = [](Bytes b, std::size_t extra) {
        b.resize(b.size() + extra, 0);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"tag 3OD3, 4 bytes", Bytes{'3', 'O', 'D', '3'},
         "3DO is in the tagged '3OD3' format, not Apexa's plain binary 3DO - not supported"},
        {"tag 3DO3 with more", with_tables(Bytes{'3', 'D', 'O', '3'}, 40),
         "3DO is in the tagged '3OD3' format, not Apexa's plain binary 3DO - not supported"},
        {"19 bytes", Bytes(19, 0), "3DO too short"},
        {"3 bytes of a tag", Bytes{'3', 'O', 'D'}, "3DO too short"},
        {"negative count", header_bytes(0, 0, 0, -1, 0), "not an Apexa 3DO (bad header)"},
        {"tables past the end", with_tables(header_bytes(0, 0, 0, 0, 2), 8), "not an Apexa 3DO (bad header)"},
        {"body one larger", with_tables(header_bytes(5, 0, 0, 0, 0), 4), "3DO body size mismatch"},
        {"negative body size", header_bytes(-1, 0, 0, 0, 0), "3DO body size mismatch"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_text([&] { O3D model(c.bytes); }), c.message) << c.what;
        // Bytes handed over are refused the same way and stay with the caller.
        Bytes handed = c.bytes;
        EXPECT_EQ(error_text([&] { O3D model(std::move(handed)); }), c.message) << c.what;
        EXPECT_EQ(handed, c.bytes) << c.what;
        // The first 20 bytes and the size alone give the same verdict.
        const Bytes head(c.bytes.begin(),
                         c.bytes.begin() + std::min<std::ptrdiff_t>(20, std::ssize(c.bytes)));
        // The real file size is passed beside the head because the size checks depend on it: for
        // "body one larger" the head declares 5 bytes, while 24 - 20 leaves 4.
        EXPECT_EQ(error_text([&] { check_3do_header(head, std::ssize(c.bytes)); }), c.message) << c.what;
    }
}

// What a header declares for the whole file, from its first 20 bytes; -1 where the parser's own
// message must decide.
TEST(O3dHeader, DeclaredFileSize) {
    struct Case {
        const char* what;
        Bytes head;
        // 64 bits are needed: with the largest counts the sum is 53687091195. In the ordinary
        // case, two table entries add 16 bytes to the 20 of the header.
        std::int64_t declared;
    };
    const Case cases[] = {
        {"empty body, no tables", header_bytes(0, 0, 0, 0, 0), 20},
        {"tables and body", header_bytes(75968, 4, 1, 0, 1), 20 + 16 + 75968},
        {"largest counts", header_bytes(2147483647, 0, 2147483647, 2147483647, 2147483647),
         20 + 8 * 3 * std::int64_t{2147483647} + 2147483647},
        {"19 bytes", Bytes(19, 0), -1},
        {"tagged", Bytes{'3', 'D', 'O', '3', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1},
        {"negative count", header_bytes(0, 0, 0, -1, 0), -1},
        {"negative body size", header_bytes(-1, 0, 0, 0, 0), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(declared_3do_size(c.head), c.declared) << c.what;
}

TEST(O3dHeader, TablesAndBodyAreLocated) {
    // Counts (1, 0, 0) in 28 bytes: H = 28, an empty body.
    Bytes file = header_bytes(0, 0, 1, 0, 0);
    // The 8 filler bytes are the single table entry. They are kept as they are, and the model
    // accepts them without looking for meaning in them.
    file.resize(28, 0xEE);
    const O3D model(file);
    EXPECT_EQ(model.header_size, 28);
    EXPECT_EQ(model.body_size, 0);
    EXPECT_EQ(model.table_counts, (std::array<std::int32_t, 3>{1, 0, 0}));
    EXPECT_EQ(model.bytes, file);
}

// Word 0 of a node is either 0, read as flavor 0, or 0x80000000 plus a flavor from 0 to 31.
// 0x80000020 would be flavor 32, and 1 lacks the top bit, so both are refused. Each node here is
// one word, which puts them 4 bytes apart.
TEST(O3dNodes, FlavorWords) {
    O3dBuilder b;
    b.add({0});            // 0: leaf
    b.add({0x80000000u});  // 4: flavor 0
    b.add({0x8000001Fu});  // 8: flavor 31
    b.add({0x80000020u});  // 12: invalid
    b.add({0x00000001u});  // 16: invalid
    const O3D model(b.build(0));
    EXPECT_EQ(model.flavor_at(0), 0);
    EXPECT_EQ(model.flavor_at(4), 0);
    EXPECT_EQ(model.flavor_at(8), 31);
    EXPECT_EQ(error_text([&] { model.flavor_at(12); }), "bad flavor at 12");
    EXPECT_EQ(error_text([&] { model.flavor_at(16); }), "bad flavor at 16");
    // The sign has to be checked before reading: with a 20-byte header, offset -16 would land at
    // file position 4, inside the header.
    EXPECT_EQ(error_text([&] { model.flavor_at(-16); }), "bad offset -16");
    // Word 0 of a node at 20 would be at file position 20 + 20.
    EXPECT_EQ(error_text([&] { model.flavor_at(20); }), "read past end of data at 40");
    EXPECT_EQ(error_text([&] { model.word_at(16, 1); }), "read past end of data at 40");
}

// A slot is the index of a word that holds a pointer, counted from the node's word 0. Flavors 1
// and 2 store their vertex count less one, in word 2 and word 3: a 2 gives three slots, and
// 0xFFFFFFFF gives none. Flavor 11 stores the plain count in word 1. Flavor 16 has a pointer in
// word 1, then a count in word 2 and its entries from word 3.
TEST(O3dNodes, PointerSlotsPerFlavor) {
    struct Case {
        std::vector<std::uint32_t> words;
        std::vector<std::int32_t> slots;
    };
    const Case cases[] = {
        {{0}, {}},
        {{0x80000001u, 7, 2, 10, 20, 30}, {3, 4, 5}},
        {{0x80000001u, 7, 0xFFFFFFFFu}, {}},
        {{0x80000002u, 1, 2, 1, 10, 20}, {4, 5}},
        {{0x80000003u}, {}},
        {{0x80000004u, 1, 2, 40}, {3}},
        {{0x80000005u, 0, 0, 0, 0, 0, 1}, {6}},
        {{0x80000006u, 0, 0, 0, 0, 0, 1, 2}, {6, 7}},
        {{0x80000007u, 0, 0, 0, 0, 0, 1, 2, 3}, {6, 7, 8}},
        {{0x80000008u, 0, 0, 0, 0, 0, 1, 2, 3}, {6, 7, 8}},
        {{0x80000009u, 0, 0, 0, 0, 0, 1, 2, 3, 4}, {6, 7, 8, 9}},
        {{0x8000000Au, 0, 0, 0, 0, 0, 1, 2}, {6, 7}},
        {{0x8000000Bu, 3, 1, 0, 2}, {2, 3, 4}},
        {{0x8000000Bu, 0}, {}},
        {{0x8000000Cu}, {}},
        {{0x8000000Du, 1, 0, 2, 0, 3}, {1, 3, 5}},
        {{0x8000000Eu}, {}},
        {{0x8000000Fu}, {}},
        {{0x80000010u, 9, 2, 5, 6}, {1, 3, 4}},
        {{0x80000010u, 9, 0}, {1}},
        {{0x80000011u, 1, 2, 3}, {}},
        {{0x8000001Fu, 1, 2, 3}, {}},
    };
    for (const Case& c : cases) {
        O3dBuilder b;
        b.add(c.words);
        const O3D model(b.build(0));
        EXPECT_EQ(model.pointer_slots(0), c.slots) << "flavor word " << std::hex << c.words[0];
        std::vector<std::int32_t> values;
        for (const std::int32_t s : c.slots)
            values.push_back(static_cast<std::int32_t>(c.words[std::size_t(s)]));
        // The offsets come in slot order and zero entries stay in, so they line up with
        // pointer_slots index by index. The flavor 11 case {3, 1, 0, 2} yields 1, 0, 2.
        EXPECT_EQ(model.child_offsets(0), values) << "flavor word " << std::hex << c.words[0];
    }
}

// The limit is 1,000,000 records in a node. Because flavors 1 and 2 store the count less one,
// 999999 is accepted and 1000000 refused there, whereas flavor 11 still accepts 1000000.
// 0xFFFFFFFF is refused in a flavor 11 list, although it means no vertices in flavor 1.
TEST(O3dNodes, RecordCounts) {
    struct Case {
        std::vector<std::uint32_t> words;
        bool refused;
    };
    const Case cases[] = {
        {{0x80000001u, 0, 999999}, false},  // 1,000,000 vertices
        {{0x80000001u, 0, 1000000}, true},
        {{0x80000002u, 0, 0, 1000000}, true},
        {{0x8000000Bu, 1000000}, false},
        {{0x8000000Bu, 1000001}, true},
        {{0x80000010u, 0, 1000001}, true},
        {{0x8000000Bu, 0xFFFFFFFFu}, true},  // unsigned: not a negative count
    };
    for (const Case& c : cases) {
        O3dBuilder b;
        b.add(c.words);
        const O3D model(b.build(0));
        const std::string err = error_text([&] { model.pointer_slots(0); });
        if (c.refused) {
            EXPECT_EQ(err, "bad record count") << c.words[1] << " " << c.words[2];
        } else {
            // Accepted counts read their slots, which lie past this small file.
            EXPECT_NE(err, "bad record count") << c.words[1] << " " << c.words[2];
        }
    }
}

TEST(O3dNodes, PolygonVerticesAndVertexRecords) {
    O3dBuilder b;
    // The root is an empty list that reaches none of the nodes below; the accessors work on any
    // offset, reachable or not.
    const auto root = b.list({});
    // The last two values go into signed 16-bit fields. The two vertices use -1 and both ends of
    // the range, which would read back wrongly without sign extension.
    const auto v0 = b.vertex(1, -2, 3, -1, 32767);
    const auto v1 = b.vertex(4, 5, 6, -32768, 0);
    const auto p1 = b.polygon1(9, {v0, v1});
    const auto p2 = b.polygon2(support::kTexturedAsphalt, 5, {v1, v0, v1});
    const auto empty = b.polygon1(9, {});
    const auto w = b.wrapper(1, 2, p1);
    const O3D model(b.build(root));
    EXPECT_EQ(model.polygon_vertices(p1), (std::vector<std::int32_t>{v0, v1}));
    EXPECT_EQ(model.polygon_vertices(p2), (std::vector<std::int32_t>{v1, v0, v1}));
    EXPECT_TRUE(model.polygon_vertices(empty).empty());
    // Only flavors 1 and 2 have vertices of their own. A wrapper gives an empty list instead of
    // following its pointer to p1, and so does a vertex record.
    EXPECT_TRUE(model.polygon_vertices(w).empty());
    EXPECT_TRUE(model.polygon_vertices(v0).empty());

    const ModelVertex a = model.read_vertex(v0);
    EXPECT_EQ(a.x, 1);
    EXPECT_EQ(a.y, -2);
    EXPECT_EQ(a.z, 3);
    EXPECT_EQ(a.u, -1);
    EXPECT_EQ(a.v, 32767);
    EXPECT_EQ(model.read_vertex(v1).u, -32768);
    EXPECT_EQ(error_text([&] { model.read_vertex(-4); }), "bad vertex offset");
}

// A vertex record is 20 bytes: x, y and z are words at 4, 8 and 12, u and v are 16-bit fields at
// 16 and 18. They are read in that order, so the first one past the end decides the message.
TEST(O3dNodes, VertexFieldsPastTheEnd) {
    O3dBuilder b;
    b.add({0, 0, 0, 0, 0});
    const O3D model(b.build(0));  // H = 20, body of 20 bytes, file of 40
    struct Case {
        std::int64_t offset;
        const char* message;
    };
    const Case cases[] = {
        {17, "read past end of data at 41"},  // x at H + 17 + 4
        {12, "read past end of data at 40"},  // x fits, y at H + 12 + 8
        {8, "read past end of data at 40"},   // z at H + 8 + 12
        {4, "read past end of data"},         // u at 40..41
        {2, "read past end of data"},         // u at 38..39 fits, v at 40..41
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_text([&] { model.read_vertex(c.offset); }), c.message) << c.offset;
    // The record at 0 fits exactly, with v in the last two bytes of the file, 38 and 39.
    EXPECT_NO_THROW(model.read_vertex(0));
}

}  // namespace
}  // namespace lapsmith
