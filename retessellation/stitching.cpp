#include "retessellation/stitching.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "retessellation/finishing.h"
#include "retessellation/walk.h"
#include "surface/kdtree.h"

namespace lapsmith {

namespace {

constexpr int kMostClimbSteps = 1000;
constexpr std::size_t kMostVertices = 8;

/// The distinct vertex positions of one stitch group, in order of first insertion.
class VertexPool {
  public:
    void add(std::int32_t x, std::int32_t y, std::int32_t z) { seen_.push_back({x, y, z}); }

    /// The distinct positions in order of first insertion, as doubles.
    std::vector<Point3> distinct() {
        // An open-addressing table of the places of the positions met so far (1 + place, 0 when
        // free) finds each position's first insertion in one pass.
        std::size_t size = 16;
        while (size < 2 * seen_.size()) size *= 2;
        const std::size_t mask = size - 1;
        std::vector<std::uint32_t> table(size, 0);
        std::vector<Point3> points;
        for (std::size_t i = 0; i < seen_.size(); ++i) {
            const std::array<std::int32_t, 3>& at = seen_[i];
            for (std::size_t slot = home(at) & mask;; slot = (slot + 1) & mask) {
                const std::uint32_t held = table[slot];
                if (held == 0) {
                    table[slot] = static_cast<std::uint32_t>(i + 1);
                    points.push_back({double(at[0]), double(at[1]), double(at[2])});
                    break;
                }
                const std::array<std::int32_t, 3>& other = seen_[held - 1];
                if (other[0] == at[0] && other[1] == at[1] && other[2] == at[2]) break;
            }
        }
        return points;
    }

  private:
    static std::size_t home(const std::array<std::int32_t, 3>& at) {
        std::uint64_t h = static_cast<std::uint32_t>(at[0]);
        h = (h * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint32_t>(at[1]);
        h = (h * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint32_t>(at[2]);
        h *= 0xBF58476D1CE4E5B9ull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }

    std::vector<std::array<std::int32_t, 3>> seen_;
};

bool is_selected(const std::vector<std::int32_t>& lists, std::int32_t node) {
    return std::binary_search(lists.begin(), lists.end(), node);
}

std::vector<std::int32_t> wrapper_lists(const O3D& model, const std::vector<std::int32_t>& lists) {
    std::vector<std::int32_t> out;
    for (std::int32_t list : lists) {
        for (std::int32_t child : model.child_offsets(list)) {
            if (child != 0 && model.flavor_at(child) == 4) {
                out.push_back(list);
                break;
            }
        }
    }
    return out;
}

/// The texture coordinate at t along the edge; the difference wraps as a 32-bit one does.
std::int32_t interpolate(std::int32_t a, std::int32_t b, double t) {
    const auto diff =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(a));
    return round_to_int32(diff * t + a);
}

Point3 position(const NewVertex& v) {
    return {double(v.x), double(v.y), double(v.z)};
}

struct Insertion {
    double t;
    std::int32_t index;
};

// The candidates of recent edges' searches. An edge is met once from each piece beside it, mostly a
// few pieces apart, and its search is the same whichever way it runs (the same midpoint and length
// to the bit), so the second meeting takes the first one's candidates instead of searching again.
// A slot holds the last edge that hashed to it; an edge with more candidates than a slot holds is
// searched every time.
class EdgeMemo {
  public:
    explicit EdgeMemo(std::size_t slots) : slots_(slots) {}

    /// The candidates kept for the edge into found; false when none are kept.
    bool take(const EdgeKey& key, std::vector<std::int32_t>& found) const {
        const Slot& slot = slots_[home(key)];
        if (!slot.used || slot.key != key) return false;
        found.assign(slot.found.begin(), slot.found.begin() + slot.count);
        return true;
    }
    void keep(const EdgeKey& key, const std::vector<std::int32_t>& found) {
        if (found.size() > kMostFound) return;
        Slot& slot = slots_[home(key)];
        slot.key = key;
        slot.count = static_cast<std::uint32_t>(found.size());
        std::copy(found.begin(), found.end(), slot.found.begin());
        slot.used = true;
    }

  private:
    static constexpr std::size_t kMostFound = 12;
    struct Slot {
        EdgeKey key{};
        std::uint32_t count = 0;
        bool used = false;
        std::array<std::int32_t, kMostFound> found{};
    };

    std::size_t home(const EdgeKey& key) const {
        std::uint64_t h = 0;
        for (const std::int32_t c : key) h = (h ^ static_cast<std::uint32_t>(c)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h ^ (h >> 29)) & (slots_.size() - 1);
    }

    std::vector<Slot> slots_;
};

// A slot per few edges of the entries one scratch stitches, within bounds that keep the memo in a
// core's cache.
std::size_t memo_slots(std::size_t entries) {
    return std::bit_ceil(std::clamp<std::size_t>(entries * 8, 64, 4096));
}

// What an edge's search and a piece's stitching need between edges and pieces, kept so that they
// allocate once per thread.
struct EdgeScratch {
    explicit EdgeScratch(std::size_t entries) : memo(memo_slots(entries)) {}

    std::vector<std::int32_t> found;
    std::vector<Insertion> accepted;
    NewPolygon stitched;
    EdgeMemo memo;
};

/// The pool vertices that lie on the edge A -> B strictly between its ends, in order along it, into
/// `scratch.accepted`.
void insertions_on(const KdTree3& tree, const NewVertex& a, const NewVertex& b, EdgeScratch& scratch) {
    std::vector<Insertion>& accepted = scratch.accepted;
    std::vector<std::int32_t>& found = scratch.found;
    accepted.clear();
    const StitchEdge edge(position(a), position(b));
    if (!edge.searched()) return;

    const EdgeKey key = edge_key(a, b);
    if (!scratch.memo.take(key, found)) {
        tree.radius_query(edge.middle(), edge.reach2(), found);
        std::sort(found.begin(), found.end());
        scratch.memo.keep(key, found);
    }

    for (std::int32_t k : found) {
        double t = 0;
        if (edge.holds(tree.points[static_cast<std::size_t>(k)], t)) accepted.push_back({t, k});
    }
    if (accepted.size() > 1) {
        std::stable_sort(accepted.begin(), accepted.end(),
                         [](const Insertion& x, const Insertion& y) { return x.t < y.t; });
    }
}

// The piece with the pool vertices on its edges inserted, into out (emptied first).
void stitch_piece(const KdTree3& tree, const NewPolygon& piece, EdgeScratch& scratch, NewPolygon& out) {
    out.clear();
    const std::size_t n = piece.size();
    for (std::size_t i = 0; i < n; ++i) {
        const NewVertex& a = piece[i];
        const NewVertex& b = piece[(i + 1) % n];
        out.push_back(a);
        insertions_on(tree, a, b, scratch);
        for (const Insertion& ins : scratch.accepted) {
            const Point3& c = tree.points[static_cast<std::size_t>(ins.index)];
            out.push_back({static_cast<std::int32_t>(c[0]), static_cast<std::int32_t>(c[1]),
                           static_cast<std::int32_t>(c[2]), interpolate(a.u, b.u, ins.t),
                           interpolate(a.v, b.v, ins.t)});
        }
    }
}

// Stitches the entry's pieces where they are; only once a piece has to be fan-split does the list
// of pieces change, and from there on it is made anew.
void stitch_entry(const KdTree3& tree, PolyRef& ref, EdgeScratch& scratch) {
    NewPolygon& stitched = scratch.stitched;
    std::vector<NewPolygon> split;
    bool splitting = false;
    for (std::size_t i = 0; i < ref.pieces.size(); ++i) {
        NewPolygon& piece = ref.pieces[i];
        stitch_piece(tree, piece, scratch, stitched);
        // Stitching only inserts, so a stitched piece of the same size is the piece unchanged.
        if (stitched.size() <= kMostVertices) {
            if (stitched.size() != piece.size()) piece.assign(stitched.begin(), stitched.end());
            if (splitting) split.push_back(std::move(piece));
            continue;
        }
        if (!splitting) {
            split.reserve(ref.pieces.size() + 1);
            for (std::size_t j = 0; j < i; ++j) split.push_back(std::move(ref.pieces[j]));
            splitting = true;
        }
        for (NewPolygon& part : fan_split(stitched)) split.push_back(std::move(part));
    }
    if (splitting) ref.pieces = std::move(split);
}

void stitch_group(const O3D& model, Retess& out, const std::vector<std::uint8_t>& group_of,
                  std::uint8_t group, WorkShare* share) {
    VertexPool pool;
    for (std::size_t e = 0; e < out.polys.size(); ++e) {
        if (group_of[e] != group || !out.polys[e].replaced) continue;
        for (const NewPolygon& piece : out.polys[e].pieces) {
            for (const NewVertex& v : piece) pool.add(v.x, v.y, v.z);
        }
    }
    for (std::size_t e = 0; e < out.polys.size(); ++e) {
        if (group_of[e] != group || out.polys[e].replaced) continue;
        for (std::int32_t offset : model.polygon_vertices(out.polys[e].polygon)) {
            const ModelVertex v = model.read_vertex(offset);
            pool.add(v.x, v.y, v.z);
        }
    }
    std::vector<Point3> points = pool.distinct();
    if (points.empty()) return;

    // The pool is complete before any entry is stitched, and an entry's stitching reads only the
    // pool and writes only its own pieces, so the entries may be stitched in any order.
    const KdTree3 tree(std::move(points));
    const std::size_t count = out.polys.size();
    const std::size_t chunks = chunk_count(share, count, 64);
    share_tasks(share, chunks, [&](std::size_t k) {
        const std::size_t begin = chunk_begin(k, chunks, count);
        const std::size_t end = chunk_begin(k + 1, chunks, count);
        EdgeScratch scratch(end - begin);
        for (std::size_t e = begin; e < end; ++e)
            if (group_of[e] == group && out.polys[e].replaced) stitch_entry(tree, out.polys[e], scratch);
    });
}

}  // namespace

std::int32_t owning_list(const Retess& retess, const std::vector<std::int32_t>& lists, std::int32_t parent) {
    std::int32_t a = parent;
    for (int steps = 0;;) {
        if (is_selected(lists, a)) return a;
        const auto referrers = retess.refs.find(a);
        if (referrers.empty() || ++steps > kMostClimbSteps) throw Error("polygon list without a parent");
        a = referrers.front().parent;
    }
}

void stitch_and_split(const O3D& model, const std::vector<std::int32_t>& lists, Retess& out,
                      WorkShare* share) {
    const std::vector<std::int32_t> wrapped = wrapper_lists(model, lists);
    std::vector<std::uint8_t> group_of;
    group_of.reserve(out.polys.size());
    for (const PolyRef& ref : out.polys) {
        group_of.push_back(is_selected(wrapped, owning_list(out, lists, ref.parent)) ? 1 : 0);
    }
    stitch_group(model, out, group_of, 1, share);
    stitch_group(model, out, group_of, 0, share);
}

std::vector<NewPolygon> fan_split(const NewPolygon& polygon) {
    const std::size_t n = polygon.size();
    if (n <= kMostVertices) return {polygon};
    std::vector<NewPolygon> pieces;
    pieces.emplace_back(polygon.begin(), polygon.begin() + kMostVertices);
    for (std::size_t first = kMostVertices - 1; first < n - 1;) {
        const std::size_t last = std::min(first + kMostVertices - 2, n - 1);
        NewPolygon piece{polygon.front()};
        piece.insert(piece.end(), polygon.begin() + static_cast<std::ptrdiff_t>(first),
                     polygon.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        pieces.push_back(std::move(piece));
        first = last;
    }
    return pieces;
}

}  // namespace lapsmith
