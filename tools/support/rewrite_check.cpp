/*
 * Checks that a rebuilt model equals the old one except for the polygons that a Retess plan
 * replaced. Both node graphs are walked in step from their roots: pair() matches an old node with
 * its new offset and queues it, and compare_node() checks the queued pair and feeds further pairs
 * back. Where the plan marks a slot as replaced, the walk checks the planned pieces instead of
 * pairing. Differences are collected as text rather than thrown, so one run can report several.
 */
#include "tools/support/rewrite_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace lapsmith::support {

namespace {

struct Walker {
    const O3D& a;
    const Retess& retess;
    const O3D& b;
    std::vector<std::string> problems;
    std::map<std::int64_t, std::int64_t> paired;
    std::vector<std::pair<std::int64_t, std::int64_t>> todo;

    void problem(const std::string& text) {
        // Stops collecting at 50, so a wholesale mismatch does not flood the result; the walk
        // itself goes on.
        if (problems.size() < 50) problems.push_back(text);
    }

    // Null means that the slot must be carried over unchanged, either because the plan does not
    // know it or because its polygon was not replaced. The index counts words from the start of
    // the parent node.
    const PolyRef* replaced_ref(std::int64_t parent, std::int32_t index) const {
        const auto it = retess.slot_of.find({static_cast<std::int32_t>(parent), index});
        if (it == retess.slot_of.end()) return nullptr;
        const PolyRef& ref = retess.polys.at(it->second);
        return ref.replaced ? &ref : nullptr;
    }

    /// Words that make up the node as far as this system knows its layout.
    std::int64_t word_count(const O3D& m, std::int64_t node) const {
        const std::int32_t flavor = m.flavor_at(node);
        switch (flavor) {
            case 0:
                return 5;
            case 1:
                return 3 + static_cast<std::int64_t>(m.polygon_vertices(node).size());
            case 2:
                return 4 + static_cast<std::int64_t>(m.polygon_vertices(node).size());
            case 4:
                return 4;
            case 8:
                return 9;
            default: {
                // For other flavors only the words up to the last pointer can be vouched for:
                // pointer slots 2 and 5 give 6 words. Without pointers, just the first word is
                // compared.
                const auto slots = m.pointer_slots(node);
                return slots.empty() ? 1 : *std::max_element(slots.begin(), slots.end()) + 1;
            }
        }
    }

    // Offset 0 is the empty pointer and must stay empty. A node met again must lead to the same
    // new offset, so sharing is preserved: if old 400 became 520 once and 700 later, that is a
    // problem. Queuing a node only on first sight also ends the walk on graphs with cycles.
    void pair(std::int64_t old_node, std::int64_t new_node) {
        if (old_node == 0 && new_node == 0) return;
        if ((old_node == 0) != (new_node == 0)) {
            problem("pointer to " + std::to_string(old_node) + " became " + std::to_string(new_node));
            return;
        }
        const auto [it, fresh] = paired.emplace(old_node, new_node);
        if (!fresh) {
            if (it->second != new_node)
                problem("node " + std::to_string(old_node) + " reached at " + std::to_string(it->second) +
                        " and at " + std::to_string(new_node));
            return;
        }
        todo.emplace_back(old_node, new_node);
    }

    // ref.node is what the old slot pointed to, which may be a wrapper around ref.polygon. In that
    // case each piece needs a wrapper of its own with words 1 and 2 copied, and the polygon is
    // found through word 3.
    void check_piece(std::int64_t pointer, const PolyRef& ref, const NewPolygon& piece) {
        std::int64_t polygon = pointer;
        if (a.flavor_at(ref.node) == 4) {
            if (b.flavor_at(pointer) != 4)
                return problem("piece without its wrapper at " + std::to_string(pointer));
            if (b.word_at(pointer, 1) != a.word_at(ref.node, 1) ||
                b.word_at(pointer, 2) != a.word_at(ref.node, 2))
                problem("wrapper words not copied at " + std::to_string(pointer));
            polygon = static_cast<std::int32_t>(b.word_at(pointer, 3));
        }
        const std::int32_t flavor = a.flavor_at(ref.polygon);
        if (b.flavor_at(polygon) != flavor)
            return problem("piece flavor changed at " + std::to_string(polygon));
        // The flavor equals the number of attribute words here: word 1 for flavor 1, words 1 and 2
        // for flavor 2.
        for (std::int64_t w = 1; w < flavor + 1; ++w) {
            if (b.word_at(polygon, w) != a.word_at(ref.polygon, w))
                problem("attribute word not copied at " + std::to_string(polygon));
        }
        const auto vertices = b.polygon_vertices(polygon);
        if (vertices.size() != piece.size())
            return problem("piece vertex count at " + std::to_string(polygon));
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const ModelVertex m = b.read_vertex(vertices[i]);
            const NewVertex& n = piece[i];
            // Planned u and v may exceed the 16-bit range, so the expectation is clamped first: a
            // planned 40000 must be stored as 32767. Positions have to match exactly.
            if (b.word_at(vertices[i], 0) != 0 || m.x != n.x || m.y != n.y || m.z != n.z ||
                m.u != std::clamp(n.u, -32768, 32767) || m.v != std::clamp(n.v, -32768, 32767))
                problem("piece vertex differs at " + std::to_string(vertices[i]));
        }
    }

    void check_pieces(const std::vector<std::int64_t>& pointers, const PolyRef& ref) {
        if (pointers.size() != ref.pieces.size()) return problem("wrong number of pieces");
        for (std::size_t i = 0; i < pointers.size(); ++i) check_piece(pointers[i], ref, ref.pieces[i]);
    }

    // A replaced entry expands in place into as many entries as it has pieces, and the order is
    // kept. If the second of three entries has 4 pieces, the new list needs 6: entry 0 pairs with
    // 0, pieces take 1 to 4, and the last pairs with 5.
    void compare_list(std::int64_t x, std::int64_t y) {
        const auto old_entries = a.child_offsets(x);
        const auto new_entries = b.child_offsets(y);
        std::size_t n = 0;
        for (std::size_t j = 0; j < old_entries.size(); ++j) {
            // Entries start at word 2 of a list node, hence the offset from entry number to slot
            // index.
            const PolyRef* ref = replaced_ref(x, static_cast<std::int32_t>(j + 2));
            const std::size_t take = ref ? ref->pieces.size() : 1;
            // Must come before the iterators below are formed, since they would otherwise run past
            // the end of the new entries.
            if (n + take > new_entries.size()) return problem("list " + std::to_string(x) + " too short");
            if (ref) {
                check_pieces({new_entries.begin() + static_cast<std::ptrdiff_t>(n),
                              new_entries.begin() + static_cast<std::ptrdiff_t>(n + take)},
                             *ref);
            } else {
                pair(old_entries[j], new_entries[n]);
            }
            n += take;
        }
        if (n != new_entries.size()) problem("list " + std::to_string(x) + " too long");
    }

    void compare_node(std::int64_t x, std::int64_t y) {
        if (a.flavor_at(x) == 11) return compare_list(x, y);
        const auto slots = a.pointer_slots(x);
        const std::set<std::int32_t> pointer_words(slots.begin(), slots.end());
        const std::int64_t words = word_count(a, x);
        for (std::int64_t w = 0; w < words; ++w) {
            std::uint32_t old_word = 0;
            try {
                // Only the old model's read may fail quietly. An Error from reading the rebuilt
                // one passes on to compare_rewrite() and is reported.
                old_word = a.word_at(x, w);
            } catch (const Error&) {
                break;  // a leaf at the very end of the body
            }
            const std::uint32_t new_word = b.word_at(y, w);
            if (!pointer_words.count(static_cast<std::int32_t>(w))) {
                if (old_word != new_word)
                    problem("word " + std::to_string(w) + " of node " + std::to_string(x) + " changed");
                continue;
            }
            const auto old_ptr = static_cast<std::int32_t>(old_word);
            const auto new_ptr = static_cast<std::int32_t>(new_word);
            // A slot outside a list has room for a single pointer, so its pieces have to sit in a
            // list of their own. Other pointers may change value as nodes move, and are therefore
            // paired instead of compared.
            if (const PolyRef* ref = replaced_ref(x, static_cast<std::int32_t>(w))) {
                if (b.flavor_at(new_ptr) != 11) {
                    problem("replaced slot of " + std::to_string(x) + " does not lead to a list");
                    continue;
                }
                const auto entries = b.child_offsets(new_ptr);
                check_pieces({entries.begin(), entries.end()}, *ref);
            } else {
                pair(old_ptr, new_ptr);
            }
        }
    }
};

}  // namespace

// Returns the differences found, at most 50; an empty result means that none turned up.
std::vector<std::string> compare_rewrite(const O3D& old_model, const Retess& retess, const O3D& rebuilt) {
    Walker walker{old_model, retess, rebuilt, {}, {}, {}};
    if (old_model.table_counts != rebuilt.table_counts ||
        !std::equal(old_model.bytes.begin() + 20, old_model.bytes.begin() + old_model.header_size,
                    rebuilt.bytes.begin() + 20))
        walker.problem("header tables differ");
    // The roots are queued directly because pair() would skip them if both stood at offset 0.
    walker.paired.emplace(old_model.root, rebuilt.root);
    walker.todo.emplace_back(old_model.root, rebuilt.root);
    while (!walker.todo.empty()) {
        // The pair is copied, not referenced, as the pop and the pushes made by compare_node()
        // would invalidate a reference.
        const auto [x, y] = walker.todo.back();
        walker.todo.pop_back();
        try {
            walker.compare_node(x, y);
        } catch (const Error& e) {
            // Caught per node, so an unreadable one ends only its own comparison and the queued
            // rest is still checked.
            walker.problem("node " + std::to_string(x) + ": " + e.what());
        }
    }
    return walker.problems;
}

}  // namespace lapsmith::support
