#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "files/o3d.h"
#include "tests/support/error_text.h"
#include "tools/support/builders.h"

namespace lapsmith {
namespace {

using support::O3dBuilder;
using testing::error_text;

struct Walk {
    NodeSet nodes;
    RefMap refs;
};

// Walks with and without the pointers, which must find the same nodes and fail alike.
Walk walk(const Bytes& file) {
    const O3D model(file);
    Walk w;
    std::string nodes_only_error;
    NodeSet nodes_only;
    try {
        model.collect_nodes(nodes_only);
    } catch (const Error& e) {
        nodes_only_error = e.what();
    }
    try {
        model.collect_nodes(w.nodes, w.refs);
    } catch (const Error& e) {
        EXPECT_EQ(nodes_only_error, e.what());
        throw;
    }
    EXPECT_EQ(nodes_only_error, "");
    EXPECT_EQ(nodes_only.sorted, w.nodes.sorted);
    return w;
}

std::vector<std::pair<std::int32_t, std::int32_t>> slots_of(const RefMap& refs, std::int32_t target) {
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (const SlotRef& r : refs.find(target)) out.push_back({r.parent, r.index});
    return out;
}

TEST(CollectNodes, RefsListTheWalkOrder) {
    // root list [a, b]; a and b both point at the shared polygon p; the walk expands b first (last slot),
    // so p's first referrer is b.
    O3dBuilder b;
    b.place(0, {0x8000000Bu, 2, 0, 0});  // root list, entries patched below
    const auto v0 = b.vertex(0, 0, 0);
    const auto v1 = b.vertex(1, 0, 0);
    const auto v2 = b.vertex(0, 1, 0);
    const auto p = b.polygon2(support::kTexturedAsphalt, 0, {v0, v1, v2});
    const auto a = b.wrapper(0, 0, p);
    const auto c = b.node8(p, 0, v0);
    b.place(0, {0x8000000Bu, 2, static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(c)});
    const Walk w = walk(b.build(0));

    EXPECT_EQ(w.nodes.sorted, (std::vector<std::int32_t>{0, v0, v1, v2, p, a, c}));
    EXPECT_EQ(slots_of(w.refs, a), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 2}}));
    EXPECT_EQ(slots_of(w.refs, c), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 3}}));
    // c is expanded first: its slots in order (p at 6, v0 at 8); then p's vertices; then a.
    EXPECT_EQ(slots_of(w.refs, p), (std::vector<std::pair<std::int32_t, std::int32_t>>{{c, 6}, {a, 3}}));
    EXPECT_EQ(slots_of(w.refs, v0), (std::vector<std::pair<std::int32_t, std::int32_t>>{{c, 8}, {p, 4}}));
    EXPECT_EQ(slots_of(w.refs, v2), (std::vector<std::pair<std::int32_t, std::int32_t>>{{p, 6}}));
    EXPECT_TRUE(w.refs.find(0).empty());
    EXPECT_TRUE(w.refs.find(12345).empty());
    EXPECT_TRUE(w.nodes.contains(p));
    EXPECT_FALSE(w.nodes.contains(p + 4));
}

TEST(CollectNodes, WalkOrderDecidesFirstReferrer) {
    // Explicit-stack order: root [x, y]; y -> [z]; x -> [z]. y is popped first, so z's first referrer is y
    // even though x's slot comes first in the root.
    O3dBuilder b;
    b.place(0, {0x8000000Bu, 2, 0, 0});
    const auto z = b.add({0x80000003u});
    const auto x = b.list({z});
    const auto y = b.list({0, z});
    b.place(0, {0x8000000Bu, 2, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
    const Walk w = walk(b.build(0));
    EXPECT_EQ(slots_of(w.refs, z), (std::vector<std::pair<std::int32_t, std::int32_t>>{{y, 3}, {x, 2}}));
}

TEST(CollectNodes, CyclesEnd) {
    O3dBuilder b;
    b.place(0, {0x8000000Bu, 1, 12});
    b.place(12, {0x8000000Bu, 2, 28, 12});  // points at 28 and at itself
    b.place(28, {0x80000004u, 0, 0, 12});   // points back
    const Walk w = walk(b.build(0));
    EXPECT_EQ(w.nodes.sorted, (std::vector<std::int32_t>{0, 12, 28}));
    // 12 is expanded: its own slot 3 is met, then 28 (pushed by slot 2) points back.
    EXPECT_EQ(slots_of(w.refs, 12),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 2}, {12, 3}, {28, 3}}));
}

TEST(CollectNodes, UnreachableNodesStayOut) {
    O3dBuilder b;
    const auto root = b.list({0});  // a zero entry occupies a slot but is not followed
    const auto dead = b.list({root});
    const Walk w = walk(b.build(root));
    EXPECT_EQ(w.nodes.sorted, (std::vector<std::int32_t>{root}));
    EXPECT_FALSE(w.nodes.contains(dead));
    EXPECT_TRUE(w.refs.empty());
}

TEST(CollectNodes, BadPointersThrowTheAccessorMessages) {
    struct Case {
        const char* what;
        std::uint32_t pointer;
        std::string message;
    };
    const Case cases[] = {
        {"negative pointer", 0xFFFFFFF0u, "bad offset -16"},
        {"pointer past the body", 400, "read past end of data at 420"},     // H = 20
        {"pointer into the last word", 10, "read past end of data at 30"},  // body is 12 bytes
        {"bad flavor", 4, "bad flavor at 4"},                               // word 1 holds 1
    };
    for (const Case& c : cases) {
        O3dBuilder b;
        b.add({0x8000000Bu, 1, c.pointer});
        EXPECT_EQ(error_text([&] { walk(b.build(0)); }), c.message) << c.what;
    }
    O3dBuilder root_past_end;
    root_past_end.add({0});
    EXPECT_EQ(error_text([&] { walk(root_past_end.build(4)); }), "read past end of data at 24");
    EXPECT_EQ(error_text([&] { walk(root_past_end.build(-8)); }), "bad offset -8");
    EXPECT_EQ(error_text([&] { walk(O3dBuilder{}.build(0)); }), "read past end of data at 20");
}

TEST(CollectNodes, MillionNodeChainWithoutRecursion) {
    // A chain of flavor-4 nodes, each pointing at the next: a recursive walk would overflow the stack.
    constexpr std::int32_t count = 1000000;
    O3dBuilder b;
    b.body.reserve(std::size_t(count) * 16);
    for (std::int32_t i = 0; i < count; ++i)
        b.add({0x80000004u, 0, 0, i + 1 < count ? static_cast<std::uint32_t>(16 * (i + 1)) : 0u});
    const Walk w = walk(b.build(0));
    ASSERT_EQ(w.nodes.size(), std::size_t(count));
    EXPECT_EQ(w.nodes.sorted.back(), 16 * (count - 1));
    EXPECT_EQ(slots_of(w.refs, 16 * 500000),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{16 * 499999, 3}}));
}

// The walk as plainly as it can be written, to hold the fast one against.
void reference_walk(const O3D& model, std::set<std::int32_t>& nodes,
                    std::map<std::int32_t, std::vector<std::pair<std::int32_t, std::int32_t>>>& refs) {
    std::vector<std::int32_t> stack{model.root};
    while (!stack.empty()) {
        const std::int32_t node = stack.back();
        stack.pop_back();
        if (nodes.count(node)) continue;
        nodes.insert(node);
        for (const std::int32_t slot : model.pointer_slots(node)) {
            const auto v = static_cast<std::int32_t>(model.word_at(node, slot));
            if (v == 0) continue;
            refs[v].push_back({node, slot});
            if (!nodes.count(v)) stack.push_back(v);
        }
    }
}

TEST(CollectNodes, MatchesAPlainWalkOnRandomGraphs) {
    constexpr std::uint32_t seed = 7;
    std::mt19937 rng(seed);
    for (int round = 0; round < 200; ++round) {
        // Lists, flavor-8 nodes and wrappers at unaligned spots, pointing at one another at random.
        const int count = 2 + static_cast<int>(rng() % 40);
        O3dBuilder b;
        std::vector<std::int32_t> at;
        std::vector<int> kind;            // 0 list, 1 flavor 8, 2 wrapper
        std::vector<std::uint32_t> size;  // list entries
        for (int i = 0; i < count; ++i) {
            if (rng() % 3 == 0) b.add_bytes(Bytes(1 + rng() % 3, 0xCC));
            kind.push_back(static_cast<int>(rng() % 3));
            size.push_back(rng() % 4);
            const std::size_t words = kind.back() == 0 ? 2 + size.back() : kind.back() == 1 ? 9 : 4;
            at.push_back(b.add(std::vector<std::uint32_t>(words, 0)));
        }
        const auto target = [&] {
            return rng() % 5 == 0 ? 0u : static_cast<std::uint32_t>(at[rng() % at.size()]);
        };
        for (std::size_t i = 0; i < at.size(); ++i) {
            std::vector<std::uint32_t> words;
            if (kind[i] == 0) {
                words = {0x8000000Bu, size[i]};
                for (std::uint32_t e = 0; e < size[i]; ++e) words.push_back(target());
            } else if (kind[i] == 1) {
                words = {0x80000008u, 0, 0, 0, 0, 0, target(), target(), target()};
            } else {
                words = {0x80000004u, 0, 0, target()};
            }
            b.place(at[i], words);
        }
        const O3D model(b.build(at[rng() % at.size()]));
        std::set<std::int32_t> want_nodes;
        std::map<std::int32_t, std::vector<std::pair<std::int32_t, std::int32_t>>> want_refs;
        reference_walk(model, want_nodes, want_refs);
        const bool want_no_refs = want_refs.empty();

        NodeSet nodes;
        RefMap refs;
        model.collect_nodes(nodes, refs);
        ASSERT_EQ(nodes.sorted, std::vector<std::int32_t>(want_nodes.begin(), want_nodes.end()))
            << "seed " << seed << " round " << round;
        NodeSet nodes_only;
        model.collect_nodes(nodes_only);
        ASSERT_EQ(nodes_only.sorted, nodes.sorted) << "seed " << seed << " round " << round;
        for (const std::int32_t node : at)
            ASSERT_EQ(slots_of(refs, node), want_refs[node]) << "seed " << seed << " round " << round;
        EXPECT_EQ(refs.empty(), want_no_refs);
    }
}

TEST(RefMap, BuildFromPairsKeepsOrderPerTarget) {
    RefMap refs;
    refs.build({{30, {1, 2}}, {10, {3, 4}}, {30, {5, 6}}, {10, {7, 8}}, {20, {9, 10}}});
    EXPECT_EQ(slots_of(refs, 10), (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 4}, {7, 8}}));
    EXPECT_EQ(slots_of(refs, 30), (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 2}, {5, 6}}));
    EXPECT_EQ(slots_of(refs, 20), (std::vector<std::pair<std::int32_t, std::int32_t>>{{9, 10}}));
    EXPECT_TRUE(refs.find(15).empty());
}

}  // namespace
}  // namespace lapsmith
