#pragma once
// The plain binary 3DO model: header, node accessors and the reachability walk.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "files/bytes.h"

namespace lapsmith {

struct ModelVertex {
    std::int32_t x = 0, y = 0, z = 0, u = 0, v = 0;
};

/// One pointer slot: word `index` of node `parent`.
struct SlotRef {
    std::int32_t parent = 0;
    std::int32_t index = 0;
};

/// One pointer slot of a node and the value it holds.
struct PointerWord {
    std::int32_t index = 0;  // word index inside the node
    std::int32_t value = 0;  // sign-extended, 0 for an empty slot
};

/// Ordered set of body offsets (ascending, unique), as collect_nodes fills it.
struct NodeSet {
    std::vector<std::int32_t> sorted;

    bool contains(std::int32_t offset) const;
    std::size_t size() const { return sorted.size(); }
    bool empty() const { return sorted.empty(); }
    auto begin() const { return sorted.begin(); }
    auto end() const { return sorted.end(); }
};

/// For every non-zero pointer target, the slots that point at it in the order the walk met them.
/// Only ever searched by key.
class RefMap {
  public:
    /// The slots pointing at target, in walk order; empty when nothing points at it.
    std::span<const SlotRef> find(std::int32_t target) const;
    bool empty() const { return targets_.empty(); }

    /// Filled by collect_nodes: the pointers as met, in walk order.
    void build(std::vector<std::pair<std::int32_t, SlotRef>> met_in_order);

  private:
    friend class O3D;
    /// The walk's fast path: every target is one of the sorted nodes, whose bitmap gives its rank.
    void build_from_walk(const std::vector<std::pair<std::int32_t, SlotRef>>& met_in_order,
                         const std::vector<std::int32_t>& sorted_nodes,
                         const std::vector<std::uint64_t>& visited);

    std::vector<std::int32_t> targets_;  // ascending
    std::vector<std::uint32_t> first_;   // targets_.size() + 1 offsets into slots_
    std::vector<SlotRef> slots_;
};

/// A model's walk: its reachable nodes and who points at them, as collect_nodes finds them.
struct ModelWalk {
    NodeSet nodes;
    RefMap refs;
};

/// The size of the whole file that a plain 3DO header declares (header, tables and body), or -1 when
/// `head` (the file's first 20 bytes) is no plain header at all: lets a model larger than its header
/// says be refused before it is read.
std::int64_t declared_3do_size(const Bytes& head);

/// The header checks of the parser for a file of file_size bytes that begins with head (at least its
/// first 20 bytes, or the whole of a shorter file): throws what the parser would throw for the whole
/// file, which depends on nothing else. Lets a model that is no plain 3DO be refused unread.
void check_3do_header(const Bytes& head, std::int64_t file_size);

/// The largest 3DO file (header, tables and body) that a loose model may declare: a model is read
/// whole into memory, and no track's model comes near this.
inline constexpr std::int64_t kLargest3doSize = std::int64_t{512} << 20;

/// A parsed 3DO: a private copy of the file, decoded on demand. Immutable after construction.
class O3D {
  public:
    /// Validates the header of a copy of the bytes; throws Error with the messages of the 3DO
    /// failure table.
    explicit O3D(const Bytes& file_bytes);
    /// The same, taking the bytes over; when the header is refused they stay with the caller.
    explicit O3D(Bytes&& file_bytes);

    Bytes bytes;
    std::int32_t body_size = 0;
    std::int32_t root = 0;
    std::array<std::int32_t, 3> table_counts{};
    std::int64_t header_size = 0;

    /// Word `index` of the node at body offset `node`.
    std::uint32_t word_at(std::int64_t node, std::int64_t index) const;
    /// 0 for a zero flavor word, f for 0x80000000 + f (f < 32); else "bad flavor at %lld".
    std::int32_t flavor_at(std::int64_t node) const;
    /// Word indices that hold pointers, in table order.
    std::vector<std::int32_t> pointer_slots(std::int64_t node) const;
    /// Values of the pointer slots, zeros included, sign-extended.
    std::vector<std::int32_t> child_offsets(std::int64_t node) const;
    /// pointer_slots and child_offsets in one read, into `words` (cleared first): a caller going over
    /// many nodes keeps one buffer instead of two allocations a node. Throws what they throw.
    void read_pointers(std::int64_t node, std::vector<PointerWord>& words) const;
    /// The index of the node's last word that its flavor gives a meaning: its last pointer slot, or its
    /// count word when that comes later; 0 for a node with neither. Throws what pointer_slots throws.
    std::int64_t last_word(std::int64_t node) const;
    /// Vertex offsets of a flavor-1 or flavor-2 polygon; empty for every other flavor.
    std::vector<std::int32_t> polygon_vertices(std::int64_t node) const;
    ModelVertex read_vertex(std::int64_t offset) const;
    /// Every node and vertex record reachable from root, and who points at what (explicit stack).
    void collect_nodes(NodeSet& nodes, RefMap& refs) const;
    /// The same nodes without the pointers, for a reader of the nodes alone: the same walk and errors.
    void collect_nodes(NodeSet& nodes) const;

  private:
    void read_header(const Bytes& file_bytes);
};

}  // namespace lapsmith
