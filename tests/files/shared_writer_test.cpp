// The 3DO writer spread over a work share builds exactly the bytes of the one-thread writer, which are
// those of splicing one region after the other into the body, and fails with the one-thread writer's
// message, whichever chunk meets a fault first.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "files/o3d.h"
#include "files/o3d_writer.h"
#include "retessellation/retessellate.h"
#include "tests/support/error_text.h"
#include "tests/support/helpers.h"
#include "tools/support/builders.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

using support::O3dBuilder;
using testing::error_text;
using testing::Helpers;

constexpr std::uint32_t kAttr1 = 0x00010001;
constexpr std::uint32_t kAttr2 = 0x0000BEEF;

void append_word(Bytes& bytes, std::int64_t value) {
    append_u32(bytes, static_cast<std::uint32_t>(value));
}

// The writer's layout done the plain way, as an oracle for the writer that puts every region in its
// final place at once: translate the pointers in the old body, then splice each region's bytes in
// with an erase and an insert, from the last region to the first.
Bytes splice_region_by_region(const O3D& model, const Retess& retess) {
    struct Region {
        std::int64_t start = 0, end = 0, inserted = 0, new_length = 0;
        std::vector<std::int32_t> slots;
        bool list = false;
    };
    const auto ref = [&](std::int64_t parent, std::int32_t slot) -> const PolyRef& {
        return retess.polys.at(retess.slot_of.at({static_cast<std::int32_t>(parent), slot}));
    };
    std::map<std::int32_t, std::vector<std::int32_t>> by_parent;
    for (const PolyRef& p : retess.polys)
        if (p.replaced) by_parent[p.parent].push_back(p.index);

    std::vector<Region> regions;
    std::vector<std::int64_t> shift{0};
    for (const auto& [parent, slots] : by_parent) {
        Region r;
        r.start = parent;
        r.slots = slots;
        std::int64_t extra = 0, lists = 0;
        for (const std::int32_t slot : slots) {
            const PolyRef& p = ref(parent, slot);
            const bool two = model.flavor_at(p.polygon) == 2, wrapped = model.flavor_at(p.node) == 4;
            for (const NewPolygon& piece : p.pieces) {
                const auto n = static_cast<std::int64_t>(piece.size());
                r.inserted += 24 * n + (two ? 16 : 12) + (wrapped ? 16 : 0);
            }
            extra += static_cast<std::int64_t>(p.pieces.size()) - 1;
            lists += 8 + 4 * static_cast<std::int64_t>(p.pieces.size());
        }
        r.list = model.flavor_at(parent) == 11;
        const std::int64_t k = r.list ? model.word_at(parent, 1) : 0;
        r.end = r.list ? r.start + 8 + 4 * k : r.start;
        r.new_length = r.inserted + (r.list ? 8 + 4 * (k + extra) : lists);
        shift.push_back(shift.back() + r.new_length - (r.end - r.start));
        regions.push_back(r);
    }
    const auto translate = [&](std::int64_t a) {
        const auto i = static_cast<std::size_t>(
            std::upper_bound(regions.begin(), regions.end(), a,
                             [](std::int64_t x, const Region& r) { return x < r.start; }) -
            regions.begin());
        if (i == 0) return a;
        const Region& r = regions[i - 1];
        if (a == r.start && r.list) return r.start + shift[i - 1] + r.inserted;
        return a + shift[i];
    };

    Bytes body(model.bytes.begin() + model.header_size, model.bytes.end());
    for (const std::int32_t node : retess.nodes) {
        const std::vector<std::int32_t> slots = model.pointer_slots(node);
        const std::vector<std::int32_t> values = model.child_offsets(node);
        for (std::size_t j = 0; j < slots.size(); ++j)
            if (values[j] != 0)
                store_u32_at(body, node + 4 * slots[j], static_cast<std::uint32_t>(translate(values[j])));
    }
    for (std::size_t i = regions.size(); i-- > 0;) {
        const Region& r = regions[i];
        std::int64_t p = r.start + shift[i];
        Bytes fresh;
        std::map<std::int32_t, std::vector<std::int64_t>> pointers;
        for (const std::int32_t slot : r.slots) {
            const PolyRef& ref_ = ref(r.start, slot);
            const std::int32_t flavor = model.flavor_at(ref_.polygon);
            const bool wrapped = model.flavor_at(ref_.node) == 4;
            std::vector<std::int64_t>& mine = pointers[slot];
            mine.clear();
            for (const NewPolygon& piece : ref_.pieces) {
                const std::int64_t first = p;
                for (const NewVertex& v : piece) {
                    for (const std::int64_t w : {0, v.x, v.y, v.z}) append_word(fresh, w);
                    for (const std::int32_t c : {v.u, v.v}) {
                        const auto h = static_cast<std::uint16_t>(std::clamp(c, -32768, 32767));
                        fresh.push_back(static_cast<std::uint8_t>(h & 0xFF));
                        fresh.push_back(static_cast<std::uint8_t>(h >> 8));
                    }
                    p += 20;
                }
                const std::int64_t q = p;
                append_word(fresh, 0x80000000LL + flavor);
                append_word(fresh, model.word_at(ref_.polygon, 1));
                if (flavor == 2) append_word(fresh, model.word_at(ref_.polygon, 2));
                append_word(fresh, static_cast<std::int64_t>(piece.size()) - 1);
                for (std::size_t j = 0; j < piece.size(); ++j)
                    append_word(fresh, first + 20 * static_cast<std::int64_t>(j));
                p = static_cast<std::int64_t>(fresh.size()) + r.start + shift[i];
                if (wrapped) {
                    for (const std::int64_t w :
                         {std::int64_t{0x80000004}, std::int64_t{model.word_at(ref_.node, 1)},
                          std::int64_t{model.word_at(ref_.node, 2)}, q})
                        append_word(fresh, w);
                    mine.push_back(p);
                    p += 16;
                } else {
                    mine.push_back(q);
                }
            }
        }
        const auto at = body.begin() + r.start;
        if (r.list) {
            std::vector<std::int64_t> entries;
            for (std::int64_t j = 2; j < (r.end - r.start) / 4; ++j) {
                const auto found = pointers.find(static_cast<std::int32_t>(j));
                if (found != pointers.end())
                    entries.insert(entries.end(), found->second.begin(), found->second.end());
                else
                    entries.push_back(read_u32_at(body, r.start + 4 * j));
            }
            append_word(fresh, 0x8000000B);
            append_word(fresh, static_cast<std::int64_t>(entries.size()));
            for (const std::int64_t e : entries) append_word(fresh, e);
            body.erase(at, body.begin() + r.end);
        } else {
            for (const std::int32_t slot : r.slots) {
                if (slot >= 0) store_u32_at(body, r.start + 4 * slot, static_cast<std::uint32_t>(p));
                append_word(fresh, 0x8000000B);
                append_word(fresh, static_cast<std::int64_t>(pointers[slot].size()));
                for (const std::int64_t e : pointers[slot]) append_word(fresh, e);
                p += 8 + 4 * static_cast<std::int64_t>(pointers[slot].size());
            }
        }
        body.insert(body.begin() + r.start, fresh.begin(), fresh.end());
    }
    Bytes out(model.bytes.begin(), model.bytes.begin() + model.header_size);
    out.insert(out.end(), body.begin(), body.end());
    store_u32_at(out, 0, static_cast<std::uint32_t>(body.size()));
    store_u32_at(out, 4, static_cast<std::uint32_t>(translate(model.root)));
    return out;
}

Retess scan(const O3D& model) {
    Retess retess;
    model.collect_nodes(retess.nodes, retess.refs);
    return retess;
}

void add_ref(Retess& retess, std::int32_t parent, std::int32_t index, std::int32_t node, std::int32_t polygon,
             std::vector<NewPolygon> pieces) {
    PolyRef ref;
    ref.parent = parent;
    ref.index = index;
    ref.node = node;
    ref.polygon = polygon;
    ref.kind = PolyKind::Road;
    ref.replaced = !pieces.empty();
    ref.pieces = std::move(pieces);
    retess.slot_of[{parent, index}] = static_cast<std::uint32_t>(retess.polys.size());
    retess.polys.push_back(std::move(ref));
}

NewPolygon piece(std::int32_t x0, std::size_t corners) {
    NewPolygon p;
    for (std::size_t j = 0; j < corners; ++j) {
        const auto c = static_cast<std::int32_t>(j);
        p.push_back({x0 + 100 * c, 50 * (c % 2), 10 + c, 40000 * (c % 3) - 40000, -c});
    }
    return p;
}

// Enough leaf lists and flavor-8 nodes for every step of the writer to be cut into several chunks.
// Each list holds an empty entry (so list + 8 reads as a leaf), a flavor-2 polygon, a wrapped
// flavor-1 polygon and a spare entry that a case can point anywhere; every tenth list has a flavor-8
// node beside it in the root list.
struct ManyLists {
    O3dBuilder b;
    std::vector<std::int32_t> lists, polygons, wraps, flats, nodes8, polygons8;
    std::int32_t root = 0;

    explicit ManyLists(std::size_t count) {
        b.tables[0] = {{1, 2}};
        std::vector<std::int32_t> top;
        for (std::size_t i = 0; i < count; ++i) {
            const auto x = static_cast<std::int32_t>(i) * 1000;
            const std::int32_t v0 = b.vertex(x, 0, 0), v1 = b.vertex(x + 100, 0, 0), v2 = b.vertex(x, 100, 0);
            polygons.push_back(b.polygon2(kAttr1, kAttr2, {v0, v1, v2}));
            flats.push_back(b.polygon1(3, {v2, v1, v0}));
            wraps.push_back(b.wrapper(8, 9, flats.back()));
            lists.push_back(b.list({0, polygons.back(), wraps.back(), 0}));
            top.push_back(lists.back());
            if (i % 10 == 0) {
                polygons8.push_back(b.polygon2(kAttr1, kAttr2, {v2, v0, v1}));
                nodes8.push_back(b.node8(polygons8.back(), 0, 0));
                top.push_back(nodes8.back());
            }
        }
        root = b.list(top);
    }

    // Entry 3 of list i (word 5) pointing at target.
    void point_spare(std::size_t i, std::int32_t target) {
        b.place(lists[i] + 20, {static_cast<std::uint32_t>(target)});
    }

    // The regular replacements: a varying number of pieces in every list and below every flavor-8 node.
    void replace_all(Retess& retess) const {
        for (std::size_t i = 0; i < lists.size(); ++i) {
            std::vector<NewPolygon> first, second;
            for (std::size_t n = 0; n < i % 3 + 1; ++n)
                first.push_back(piece(static_cast<std::int32_t>(n), 3 + n));
            if (i % 2 == 1) second = {piece(7, 4), piece(9, 8)};
            add_ref(retess, lists[i], 3, polygons[i], polygons[i], std::move(first));
            add_ref(retess, lists[i], 4, wraps[i], flats[i], std::move(second));
        }
        for (std::size_t i = 0; i < nodes8.size(); ++i)
            add_ref(retess, nodes8[i], 6, polygons8[i], polygons8[i], {piece(1, 5), piece(2, 3)});
    }
};

std::vector<Bytes> shared_builds(const O3D& model, const Retess& retess) {
    std::vector<Bytes> builds;
    for (const std::size_t helpers : {1u, 7u}) {
        Helpers h(helpers);
        builds.push_back(build_3do(model, retess, h.share()));
    }
    return builds;
}

TEST(SharedWriter, BuildsTheOneThreadBytes) {
    for (const support::SynthOptions& options : {support::banked_oval(), support::long_course()}) {
        const support::SynthTrack track = support::synthesize(options);
        const O3D model(track.model_bytes);
        Inverse inverse(track.trk);
        Retess retess;
        retessellate(model, track.trk, inverse, 0.25 * 500, false, true, retess);
        const Bytes serial = build_3do(model, retess);
        ASSERT_GT(serial.size(), model.bytes.size()) << track.name;
        EXPECT_TRUE(serial == splice_region_by_region(model, retess)) << track.name;
        for (const Bytes& shared : shared_builds(model, retess)) EXPECT_TRUE(shared == serial) << track.name;
    }
}

// Slots that no re-tessellation hands over still give the plain splice's bytes: one index replaced
// twice (its word ends up with the later pieces, both sets of records are written), a list's count
// word named as a slot, and a slot in front of a flavor-8 node.
TEST(SharedWriter, OddSlotsGiveThePlainSplicesBytes) {
    struct Case {
        const char* name;
        bool repeats, count_word, in_front;
    };
    const Case cases[] = {{"regular", false, false, false},
                          {"an index replaced twice", true, false, false},
                          {"a list's count word", false, true, false},
                          {"a slot in front of a flavor-8 node", false, false, true},
                          {"all of them", true, true, true}};
    const ManyLists lists(2000);
    const O3D model(lists.b.build(lists.root));
    for (const Case& c : cases) {
        Retess retess = scan(model);
        lists.replace_all(retess);
        for (std::size_t i = 0; i < lists.lists.size(); i += 7) {
            if (c.repeats)
                add_ref(retess, lists.lists[i], 3, lists.polygons[i], lists.polygons[i], {piece(3, 6)});
            if (c.count_word)
                add_ref(retess, lists.lists[i], 1, lists.polygons[i], lists.polygons[i],
                        {piece(4, 3), piece(5, 4)});
        }
        for (std::size_t i = 0; i < lists.nodes8.size(); i += 3) {
            if (c.repeats)
                add_ref(retess, lists.nodes8[i], 6, lists.polygons8[i], lists.polygons8[i], {piece(5, 4)});
            if (c.in_front)
                add_ref(retess, lists.nodes8[i], -1, lists.polygons8[i], lists.polygons8[i], {piece(6, 3)});
        }
        const Bytes serial = build_3do(model, retess);
        EXPECT_TRUE(serial == splice_region_by_region(model, retess)) << c.name;
        for (const Bytes& shared : shared_builds(model, retess)) EXPECT_TRUE(shared == serial) << c.name;
    }
}

// Nodes that overlap the nodes after them: a wrapper whose attribute words read as a list header, so
// that the list at the wrapper + 4 holds the wrapper's pointer and runs on into the vertex record
// behind it, whose x it takes for a pointer. A chunk of nodes that ends at such a list (or at such a
// wrapper) writes words that lie in the next chunk's part of the body, and only it writes them.
TEST(SharedWriter, NodesOverlappingTheNextChunkGiveTheOneThreadBytes) {
    bool crossed = false;
    for (const std::size_t count : {5000u, 5001u, 5002u, 5003u}) {
        O3dBuilder b;
        const std::int32_t v = b.vertex(0, 0, 0);
        const std::int32_t moved = b.polygon2(kAttr1, kAttr2, {v, v, v});
        const std::int32_t first = b.list({moved});
        std::vector<std::int32_t> top{first};
        for (std::size_t i = 0; i < count; ++i) {
            const std::int32_t at = b.size(), vertex = at + 28 + 16;
            const std::int32_t polygon = b.polygon2(kAttr1, kAttr2, {vertex, vertex, vertex});
            const std::int32_t wrapper = b.wrapper(0x8000000Bu, 3, polygon);
            ASSERT_EQ(b.vertex(polygon, 0, 0), vertex);
            top.push_back(wrapper);
            top.push_back(wrapper + 4);
        }
        const O3D model(b.build(b.list(top)));
        Retess retess = scan(model);
        add_ref(retess, first, 2, moved, moved, {piece(0, 3), piece(1, 4)});

        const Bytes serial = build_3do(model, retess);
        EXPECT_TRUE(serial == splice_region_by_region(model, retess)) << count;
        for (const std::size_t helpers : {1u, 7u}) {
            Helpers h(helpers);
            const std::vector<std::int32_t>& nodes = retess.nodes.sorted;
            const std::size_t chunks = chunk_count(h.share(), nodes.size(), 4096);
            for (std::size_t c = 1; c < chunks; ++c) {
                const std::int32_t next = nodes[chunk_begin(c, chunks, nodes.size())];
                crossed = crossed || model.flavor_at(next) == 11 || model.flavor_at(next) == 0;
            }
            EXPECT_TRUE(build_3do(model, retess, h.share()) == serial)
                << count << ", " << helpers << " helpers";
        }
    }
    // The writer's chunks are those of chunk_count over the nodes: some chunk must end on an overlap.
    EXPECT_TRUE(crossed);
}

// Faults placed in an early and a late chunk of one step, or in a late chunk of an earlier step and an
// early chunk of a later one: the message is the one the one-thread writer meets first.
TEST(SharedWriter, FailsWithTheOneThreadMessage) {
    constexpr std::size_t early = 90, late = 1700;
    const auto offset = [](std::int64_t at) { return static_cast<long long>(at); };
    struct Case {
        const char* name;
        std::vector<std::size_t> bad_polygons, parents_in;
        bool pointers_in;
        std::string message;
    };
    ManyLists lists(2000);
    std::map<std::size_t, std::int32_t> junk;
    for (const std::size_t i : {early, late}) junk[i] = lists.b.add({0x12345678u});
    // A pointer to list + 8 is harmless until that list is rewritten.
    lists.point_spare(early, lists.lists[early + 1] + 8);
    lists.point_spare(late, lists.lists[late + 1] + 8);
    const O3D model(lists.b.build(lists.root));
    const auto bad_flavor = [&](std::size_t i) {
        return format_message("bad flavor at %lld", offset(junk[i]));
    };
    const std::string pointer_in =
        format_message("pointer into rewritten list at %lld", offset(lists.lists[early + 1] + 8));
    const std::string parent_in =
        format_message("pointer into rewritten list at %lld", offset(lists.lists[early] + 8));
    const Case cases[] = {
        {"bad polygons in the planning", {late, early}, {}, false, bad_flavor(early)},
        {"pointers into rewritten lists", {}, {}, true, pointer_in},
        {"parents inside rewritten lists", {}, {late, early}, false, parent_in},
        {"a late bad polygon before an early pointer", {late}, {}, true, bad_flavor(late)},
        {"pointers before parents", {}, {late, early}, true, pointer_in},
    };
    for (const Case& c : cases) {
        Retess retess = scan(model);
        lists.replace_all(retess);
        for (const std::size_t i : c.bad_polygons)
            add_ref(retess, lists.lists[i], 5, junk[i], lists.polygons[i], {piece(0, 3)});
        for (const std::size_t i : c.parents_in)
            add_ref(retess, lists.lists[i] + 8, 1, lists.polygons[i], lists.polygons[i], {piece(0, 3)});
        if (!c.pointers_in) {
            // Leaving the lists that the spare entries point into alone keeps those pointers harmless.
            for (PolyRef& ref : retess.polys)
                if (ref.parent == lists.lists[early + 1] || ref.parent == lists.lists[late + 1])
                    ref.replaced = false;
        }
        EXPECT_EQ(error_text([&] { build_3do(model, retess); }), c.message) << c.name;
        for (const std::size_t helpers : {1u, 7u}) {
            Helpers h(helpers);
            EXPECT_EQ(error_text([&] { build_3do(model, retess, h.share()); }), c.message)
                << c.name << ", " << helpers << " helpers";
        }
    }
}

}  // namespace
}  // namespace lapsmith
