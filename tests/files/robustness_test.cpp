// Damaged input: every prefix and thousands of seeded mutations of valid files go through the readers,
// which may only answer with Error or a clean result. Each input is its own allocation of exactly its
// size, so the address sanitizer sees any read past its end.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "files/dat.h"
#include "files/o3d.h"
#include "surface/trk.h"
#include "tools/support/builders.h"

namespace lapsmith {
namespace {

using namespace support;

// A consistent track: three sections of 1000 add up to the length of 3000, and 2 lines times 3
// sections give the 6 line records.
Bytes sample_trk_file() {
    TRK t;
    t.length = 3000;
    t.line_count = 2;
    t.section_count = 3;
    t.lines = {-1000, 1000};
    for (std::int32_t k = 0; k < 6; ++k) t.line_records.push_back({1, 2, 3, 4 * k, 5, 6, 7 * k, 8});
    for (std::int32_t k = 0; k < 3; ++k)
        t.sections.push_back({1 + k % 2, 1000 * k, 1000, 0, 1 << 30, 0, 0, 1 << 30, 2 * k});
    // The section offsets are not ascending, so the reader has to follow them instead of assuming
    // that sections are stored in order.
    TrkLayout layout;
    layout.gap = 8;
    layout.section_offsets = {96, 0, 48};
    return build_trk(t, layout);
}

Bytes sample_3do_file() {
    O3dBuilder b;
    // Reserves the root list's 20 bytes at offset 0 before anything else is added. Its entries are
    // zero until the nodes they point at have offsets.
    b.place(0, {0x8000000Bu, 3, 0, 0, 0});
    const auto v0 = b.vertex(0, 0, 10, 1, 2);
    const auto v1 = b.vertex(500, 0, 10, -1, 3);
    const auto v2 = b.vertex(500, 500, 12);
    const auto road = b.polygon2(kTexturedAsphalt, 0x40, {v0, v1, v2});
    const auto wall = b.polygon1(7, {v2, v1, v0});
    const auto wrap = b.wrapper(1, 2, wall);
    b.add_bytes(Bytes{0xDE, 0xAD, 0xBE, 0xEF});
    const auto fork = b.node8(road, 0, wrap);
    // A flavor-16 node written out word by word, with vertex offsets in words 1 and 3.
    const auto opaque =
        b.add({0x80000010u, static_cast<std::uint32_t>(v0), 1, static_cast<std::uint32_t>(v1)});
    // Overwrites the reserved list with the same number of words, so the offsets handed out since
    // then stay valid.
    b.place(0, {0x8000000Bu, 3, static_cast<std::uint32_t>(fork), static_cast<std::uint32_t>(opaque), 0});
    b.tables[0].push_back({1, 2});
    b.tables[2].push_back({3, 4});
    return b.build(0);
}

Bytes sample_dat_file() {
    // The first two members are whole sample files, but read_dat only reads the directory; their
    // contents are tested through their own readers.
    return build_dat_bytes({DatMember{1, "OVAL.TRK", sample_trk_file(), {}, {}},
                            DatMember{2, "OVAL.3DO", sample_3do_file(), {}, {}},
                            DatMember{3, "readme.txt", Bytes{'h', 'i'}, {}, {}}});
}

// Every reader the model offers, over every node the walk reaches.
void read_model(const Bytes& bytes) {
    const O3D model(bytes);
    NodeSet nodes;
    RefMap refs;
    model.collect_nodes(nodes, refs);
    // Every node goes through both calls whatever its flavor. As SamplesAreValid allows no
    // exception, polygon_vertices must also accept the nodes of the sample that are not polygons.
    for (const std::int32_t node : nodes) {
        model.child_offsets(node);
        for (const std::int32_t v : model.polygon_vertices(node)) model.read_vertex(v);
        refs.find(node);
    }
}

void read_trk(const Bytes& bytes) {
    parse_trk(bytes);
}
void read_dat(const Bytes& bytes) {
    read_dat_directory(bytes);
}

struct Reader {
    const char* name;
    Bytes (*sample)();
    void (*read)(const Bytes&);
};

// Each row runs through all three tests below, so a new format needs just its sample, its reader
// and a row here.
const Reader kReaders[] = {
    {"TRK", sample_trk_file, read_trk},
    {"3DO", sample_3do_file, read_model},
    {"DAT", sample_dat_file, read_dat},
};

// "" when the reader answered cleanly or with Error; otherwise what escaped.
std::string outcome(const Reader& reader, const Bytes& input) {
    // Error has to be caught first, or the broader handler could take it for a failure. A
    // std::bad_alloc from an absurd count does count as one: readers must reject such a count
    // themselves.
    try {
        reader.read(input);
    } catch (const Error&) {
    } catch (const std::exception& e) {
        return std::string("non-Error exception: ") + e.what();
    }
    return {};
}

// Without this, a broken sample would go unnoticed: the other tests accept Error, so they would
// pass while barely getting into the reader.
TEST(DamagedInput, SamplesAreValid) {
    for (const Reader& r : kReaders) EXPECT_NO_THROW(r.read(r.sample())) << r.name;
}

TEST(DamagedInput, EveryTruncation) {
    for (const Reader& r : kReaders) {
        const Bytes full = r.sample();
        for (std::size_t size = 0; size < full.size(); ++size) {
            const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_EQ(outcome(r, prefix), "") << r.name << " cut to " << size << " bytes";
        }
    }
}

TEST(DamagedInput, SeededMutations) {
    constexpr std::uint32_t seed = 20261218;
    // Words that strain sizes, counts and offsets: the ends of the signed range, the bare top bit,
    // a list's first word, and small negatives such as 0xFFFFFFF0, which is -16 as an offset.
    const std::uint32_t interesting[] = {0,           1,           4,           0x7FFFFFFFu,
                                         0x80000000u, 0x8000000Bu, 0xFFFFFFFFu, 0xFFFFFFF0u,
                                         1000000,     1000001,     100000,      48};
    for (const Reader& r : kReaders) {
        const Bytes original = r.sample();
        // Each reader starts from the same seed, so its inputs do not depend on the rows before
        // it. The state carries over between rounds, so repeating a round means running the ones
        // before it too.
        std::mt19937 rng(seed);
        for (int round = 0; round < 3000; ++round) {
            Bytes input = original;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                const std::size_t at = rng() % input.size();
                // Half of the edits change one byte. So do those in the last three bytes, where a
                // whole word might not fit.
                if (rng() % 2 == 0 || at + 4 > input.size()) {
                    input[at] = static_cast<std::uint8_t>(rng());
                } else {
                    // Rounds down to a word boundary, where the formats keep their fields: at = 13
                    // overwrites bytes 12 to 15. Rounding down never passes the end, since at + 4
                    // was checked.
                    store_u32_at(input, static_cast<std::int64_t>(at & ~std::size_t(3)),
                                 interesting[rng() % std::size(interesting)]);
                }
            }
            // About one round in eight also cuts the damaged input, possibly to nothing. It comes
            // after the edits because they need a non-empty input.
            if (rng() % 8 == 0) input.resize(rng() % input.size());
            // Shrinking a vector keeps its old capacity, so a read past the new end could go
            // undetected; the copy gets an allocation of its own size.
            const Bytes fresh(input.begin(), input.end());
            ASSERT_EQ(outcome(r, fresh), "") << r.name << " seed " << seed << " round " << round;
        }
    }
}

}  // namespace
}  // namespace lapsmith
