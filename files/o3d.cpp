/*
 * Decodes a binary 3DO model held in memory and finds which parts of it are in use. The
 * constructor checks the header, whose sizes place the body; nodes are then addressed by byte
 * offset into that body and decoded at each call. for_each_slot tells the accessors and the walk
 * which words of a node are pointers. collect_nodes follows those pointers from the root, marks
 * each visited offset in a bitmap, and derives from it both the sorted node list and the ranks
 * with which RefMap groups pointers by target.
 */
#include "files/o3d.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lapsmith {

namespace {

constexpr std::uint32_t kMaxCount = 1000000;

std::int32_t as_signed(std::uint32_t word) {
    return static_cast<std::int32_t>(word);
}

// Bounds the loops that a count read from the file can cause. Counts are unsigned here, so a
// negative one appears as a huge number and is refused too.
std::uint32_t checked_count(std::uint32_t count) {
    if (count > kMaxCount) throw Error("bad record count");
    return count;
}

/// Calls visit(word index) for every pointer slot of the node, in table order. The one place that knows
/// the slot layout of each flavor, so the accessors and the walk cannot disagree.
template <class Visit>
void for_each_slot(const O3D& model, std::int64_t node, Visit&& visit) {
    const auto range = [&](std::int32_t first, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) visit(first + static_cast<std::int32_t>(i));
    };
    switch (model.flavor_at(node)) {
        case 1:
            // The stored word is the vertex count less one: a triangle stores 2 and has its
            // pointers in words 3, 4 and 5.
            range(3, checked_count(model.word_at(node, 2) + 1));
            break;
        case 2:
            range(4, checked_count(model.word_at(node, 3) + 1));
            break;
        case 4:
            visit(3);
            break;
        case 5:
            visit(6);
            break;
        case 6:
        case 10:
            range(6, 2);
            break;
        case 7:
        case 8:
            range(6, 3);
            break;
        case 9:
            range(6, 4);
            break;
        case 11:
            // Word 1 is the entry count and the entries follow it, so a list of 3 uses words 2 to
            // 4.
            range(2, checked_count(model.word_at(node, 1)));
            break;
        case 13:
            visit(1);
            visit(3);
            visit(5);
            break;
        case 16: {
            // The count in word 2 sits between the pointers: with k = 2 the slots are words 1, 3
            // and 4.
            const std::uint32_t k = checked_count(model.word_at(node, 2));
            visit(1);
            range(3, k);
            break;
        }
        // Flavor 0 and the flavors not listed have no pointers, so the walk ends at them.
        default:
            break;
    }
}

}  // namespace

bool NodeSet::contains(std::int32_t offset) const {
    return std::binary_search(sorted.begin(), sorted.end(), offset);
}

// The span points into slots_ and is good only until the map is built again. A map never built has
// no targets and returns before first_ is touched.
std::span<const SlotRef> RefMap::find(std::int32_t target) const {
    const auto it = std::lower_bound(targets_.begin(), targets_.end(), target);
    if (it == targets_.end() || *it != target) return {};
    const auto i = static_cast<std::size_t>(it - targets_.begin());
    return std::span<const SlotRef>(slots_.data() + first_[i], first_[i + 1] - first_[i]);
}

void RefMap::build(std::vector<std::pair<std::int32_t, SlotRef>> met_in_order) {
    // Only targets are compared and the sort is stable, so slots of one target stay in walk order.
    // Targets met as 40, 8, 40 give targets_ 8, 40 and first_ 0, 1, 3.
    std::stable_sort(met_in_order.begin(), met_in_order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    targets_.clear();
    first_.clear();
    slots_.clear();
    slots_.reserve(met_in_order.size());
    for (const auto& [target, slot] : met_in_order) {
        if (targets_.empty() || targets_.back() != target) {
            targets_.push_back(target);
            first_.push_back(static_cast<std::uint32_t>(slots_.size()));
        }
        slots_.push_back(slot);
    }
    // The closing entry lets find compute the length of the last target's range like that of the
    // others.
    first_.push_back(static_cast<std::uint32_t>(slots_.size()));
}

// Gives the same result as build without a comparison sort. Every target must be marked in
// visited, and sorted_nodes must list exactly the marked offsets, because a target's rank in the
// bitmap is used as its index in that list.
void RefMap::build_from_walk(const std::vector<std::pair<std::int32_t, SlotRef>>& met_in_order,
                             const std::vector<std::int32_t>& sorted_nodes,
                             const std::vector<std::uint64_t>& visited) {
    std::vector<std::uint32_t> words_before(visited.size());
    std::uint32_t running = 0;
    for (std::size_t w = 0; w < visited.size(); ++w) {
        words_before[w] = running;
        running += static_cast<std::uint32_t>(std::popcount(visited[w]));
    }
    // The rank is the number of visited offsets below v. With 0, 20 and 64 visited, rank(64) is 2
    // from the first word plus 0 from its own.
    const auto rank = [&](std::int32_t v) {
        const auto w = static_cast<std::size_t>(v >> 6);
        const std::uint64_t below = (std::uint64_t(1) << (v & 63)) - 1;
        return words_before[w] + static_cast<std::uint32_t>(std::popcount(visited[w] & below));
    };

    // Counting sort by target rank keeps each target's slots in walk order.
    std::vector<std::uint32_t> start(sorted_nodes.size() + 1, 0);
    std::vector<std::uint32_t> ranks(met_in_order.size());
    for (std::size_t i = 0; i < met_in_order.size(); ++i) {
        ranks[i] = rank(met_in_order[i].first);
        // Counting one place ahead makes the running sum below leave each rank's first position in
        // start[r].
        ++start[ranks[i] + 1];
    }
    targets_.clear();
    first_.clear();
    for (std::size_t r = 0; r < sorted_nodes.size(); ++r) {
        // Nodes that nothing points at, such as a root without parents, get no entry. This loop
        // needs the plain counts, so it runs before they are summed.
        if (start[r + 1] == 0) continue;
        targets_.push_back(sorted_nodes[r]);
        first_.push_back(0);
    }
    for (std::size_t r = 0; r < sorted_nodes.size(); ++r) start[r + 1] += start[r];
    std::size_t t = 0;
    for (std::size_t r = 0; r < sorted_nodes.size(); ++r)
        if (start[r + 1] != start[r]) first_[t++] = start[r];
    first_.push_back(static_cast<std::uint32_t>(met_in_order.size()));
    slots_.resize(met_in_order.size());
    // Each placement moves start on to the target's next free position, which destroys the range
    // starts; first_ must be filled before this.
    for (std::size_t i = 0; i < met_in_order.size(); ++i) slots_[start[ranks[i]]++] = met_in_order[i].second;
}

// Counts of 1, 0 and 2 with a body of 100 give 20 + 24 + 100 = 144. The sum is kept in 64 bits, as
// three large 32-bit counts would overflow.
std::int64_t declared_3do_size(const Bytes& head) {
    if (head.size() < 20) return -1;
    if (std::memcmp(head.data(), "3OD3", 4) == 0 || std::memcmp(head.data(), "3DO3", 4) == 0) return -1;
    const std::int64_t body = as_signed(read_u32_at(head, 0));
    std::int64_t tables = 0;
    for (int i = 0; i < 3; ++i) {
        const std::int32_t count = as_signed(read_u32_at(head, 8 + 4 * i));
        if (count < 0) return -1;
        tables += count;
    }
    return body < 0 ? -1 : 20 + 8 * tables + body;
}

// The order of the tests decides which message a bad file gets: a tagged file shorter than 20
// bytes is still reported as tagged. The size test also has to come before the reads of the header
// words.
void check_3do_header(const Bytes& head, std::int64_t file_size) {
    if (head.size() >= 4 &&
        (std::memcmp(head.data(), "3OD3", 4) == 0 || std::memcmp(head.data(), "3DO3", 4) == 0))
        throw Error("3DO is in the tagged '3OD3' format, not Apexa's plain binary 3DO - not supported");
    if (file_size < 20) throw Error("3DO too short");
    std::int64_t tables = 0;
    for (int i = 0; i < 3; ++i) {
        const std::int32_t count = as_signed(read_u32_at(head, 8 + 4 * i));
        if (count < 0) throw Error("not an Apexa 3DO (bad header)");
        tables += count;
    }
    const std::int64_t header_size = 20 + 8 * tables;
    if (header_size > file_size) throw Error("not an Apexa 3DO (bad header)");
    // The left side cannot be negative here, so a negative stored size fails as well. The match is
    // exact: extra bytes at the end are refused like missing ones.
    if (file_size - header_size != as_signed(read_u32_at(head, 0))) throw Error("3DO body size mismatch");
}

O3D::O3D(const Bytes& file_bytes) : O3D(Bytes(file_bytes)) {}

O3D::O3D(Bytes&& file_bytes) {
    // Reading the header before the move is what leaves the caller's bytes in place when it
    // throws.
    read_header(file_bytes);
    bytes = std::move(file_bytes);
}

void O3D::read_header(const Bytes& file_bytes) {
    check_3do_header(file_bytes, static_cast<std::int64_t>(file_bytes.size()));
    body_size = as_signed(read_u32_at(file_bytes, 0));
    root = as_signed(read_u32_at(file_bytes, 4));
    for (int i = 0; i < 3; ++i)
        table_counts[static_cast<std::size_t>(i)] = as_signed(read_u32_at(file_bytes, 8 + 4 * i));
    // The first count is widened so that the whole sum is done in 64 bits.
    header_size = 20 + 8 * (std::int64_t(table_counts[0]) + table_counts[1] + table_counts[2]);
}

// With a header_size of 44, word 3 of node 20 is read at 44 + 20 + 12 = 76. A negative node is
// refused because it could otherwise land in the header or tables.
std::uint32_t O3D::word_at(std::int64_t node, std::int64_t index) const {
    if (node < 0) throw Error(format_message("bad offset %lld", static_cast<long long>(node)));
    return read_u32_at(bytes, header_size + node + 4 * index);
}

std::int32_t O3D::flavor_at(std::int64_t node) const {
    const std::uint32_t word = word_at(node, 0);
    if (word == 0) return 0;
    // All bits but the lowest five must equal the flag bit: 0x8000000B is flavor 11, while
    // 0x80000020 throws.
    if ((word & 0xFFFFFFE0u) != 0x80000000u)
        throw Error(format_message("bad flavor at %lld", static_cast<long long>(node)));
    return static_cast<std::int32_t>(word & 31u);
}

std::vector<std::int32_t> O3D::pointer_slots(std::int64_t node) const {
    std::vector<std::int32_t> slots;
    for_each_slot(*this, node, [&](std::int32_t index) { slots.push_back(index); });
    return slots;
}

// Same order as pointer_slots, so entry i of both results belongs to the same slot.
std::vector<std::int32_t> O3D::child_offsets(std::int64_t node) const {
    std::vector<std::int32_t> children;
    for_each_slot(*this, node,
                  [&](std::int32_t index) { children.push_back(as_signed(word_at(node, index))); });
    return children;
}

void O3D::read_pointers(std::int64_t node, std::vector<PointerWord>& words) const {
    words.clear();
    for_each_slot(*this, node, [&](std::int32_t index) {
        words.push_back({index, as_signed(word_at(node, index))});
    });
}

std::int64_t O3D::last_word(std::int64_t node) const {
    std::int64_t last = 0;
    // Starts from the count word, which decides the result when few or no slots follow: an empty
    // flavor-11 list gives 1, one with 3 entries gives 4.
    switch (flavor_at(node)) {
        case 1:
        case 16:
            last = 2;
            break;
        case 2:
            last = 3;
            break;
        case 11:
            last = 1;
            break;
        default:
            break;
    }
    for_each_slot(*this, node, [&](std::int32_t index) { last = std::max<std::int64_t>(last, index); });
    return last;
}

std::vector<std::int32_t> O3D::polygon_vertices(std::int64_t node) const {
    const std::int32_t flavor = flavor_at(node);
    if (flavor != 1 && flavor != 2) return {};
    // A polygon's pointer slots are its vertex offsets.
    return child_offsets(node);
}

// Reads a 20-byte record without checking its first word. The 16-bit u and v go through a signed
// type, so 0xFFFF becomes -1.
ModelVertex O3D::read_vertex(std::int64_t offset) const {
    if (offset < 0) throw Error("bad vertex offset");
    const std::int64_t at = header_size + offset;
    ModelVertex vertex;
    vertex.x = as_signed(read_u32_at(bytes, at + 4));
    vertex.y = as_signed(read_u32_at(bytes, at + 8));
    vertex.z = as_signed(read_u32_at(bytes, at + 12));
    vertex.u = static_cast<std::int16_t>(read_u16_at(bytes, at + 16));
    vertex.v = static_cast<std::int16_t>(read_u16_at(bytes, at + 18));
    return vertex;
}

namespace {

// The reachability walk from the root, depth first on an explicit stack; met(target, slot) sees every
// non-zero pointer in walk order. Returns the visited marks, a bitmap over body offsets: an offset
// outside [0, body_size) is never a readable node, so it goes straight to the accessors, which throw
// the message it deserves.
template <class Met>
std::vector<std::uint64_t> walk_from_root(const O3D& model, std::size_t& visited_count, Met&& met) {
    const auto body = static_cast<std::int64_t>(model.body_size);
    // One bit per body offset, rounded up to whole words: a body of 100 takes 2.
    std::vector<std::uint64_t> visited(static_cast<std::size_t>((std::max<std::int64_t>(body, 0) + 63) / 64));
    const auto seen = [&](std::int64_t v) { return (visited[std::size_t(v >> 6)] >> (v & 63)) & 1u; };

    // The root is pushed even when it is 0. As a pointer value 0 means an empty slot, so offset 0
    // can be visited only as the root. The last slot pushed is popped first, so children are
    // visited in reverse slot order.
    std::vector<std::int32_t> stack{model.root};
    visited_count = 0;
    while (!stack.empty()) {
        const std::int32_t node = stack.back();
        stack.pop_back();
        if (node < 0 || node >= body) {
            model.flavor_at(node);  // throws: negative or past the end of the body
            throw Error(format_message("read past end of data at %lld",
                                       static_cast<long long>(model.header_size + node)));
        }
        // A node can be pushed by several parents before it is first popped, so it is tested again
        // here.
        if (seen(node)) continue;
        // Marking before the slots are read keeps a node that points at itself from being pushed
        // again; cycles end the same way.
        visited[std::size_t(node >> 6)] |= std::uint64_t(1) << (node & 63);
        ++visited_count;
        for_each_slot(model, node, [&](std::int32_t index) {
            const std::int32_t v = as_signed(model.word_at(node, index));
            if (v == 0) return;
            met(v, SlotRef{node, index});
            // Values outside the body are pushed on purpose, so that popping them raises the
            // error. The range tests come first because seen would index outside the bitmap.
            if (v < 0 || v >= body || !seen(v)) stack.push_back(v);
        });
    }
    return visited;
}

void sorted_from_bitmap(const std::vector<std::uint64_t>& visited, std::size_t count, NodeSet& nodes) {
    nodes.sorted.clear();
    nodes.sorted.reserve(count);
    for (std::size_t w = 0; w < visited.size(); ++w) {
        // Takes the set bits from the lowest up, clearing one each round, so the offsets come out
        // ascending and unique. Bits 2 and 4 of word 1 give 66 and 68.
        for (std::uint64_t bits = visited[w]; bits != 0; bits &= bits - 1)
            nodes.sorted.push_back(
                static_cast<std::int32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
    }
}

}  // namespace

void O3D::collect_nodes(NodeSet& nodes, RefMap& refs) const {
    std::vector<std::pair<std::int32_t, SlotRef>> met;
    std::size_t count = 0;
    // If the walk throws, nodes and refs still hold what they held before.
    const std::vector<std::uint64_t> visited =
        walk_from_root(*this, count, [&](std::int32_t target, SlotRef slot) {
            met.push_back({target, slot});
        });
    sorted_from_bitmap(visited, count, nodes);
    // Needs nodes.sorted already filled from the same bitmap.
    refs.build_from_walk(met, nodes.sorted, visited);
}

void O3D::collect_nodes(NodeSet& nodes) const {
    std::size_t count = 0;
    const std::vector<std::uint64_t> visited = walk_from_root(*this, count, [](std::int32_t, SlotRef) {});
    sorted_from_bitmap(visited, count, nodes);
}

}  // namespace lapsmith
