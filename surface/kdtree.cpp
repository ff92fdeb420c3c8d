#include "surface/kdtree.h"

#include <algorithm>
#include <cstddef>
#include <memory>

namespace lapsmith {

namespace {

constexpr std::int32_t kLeafSize = 8;

// One build rule for both trees: median split by selection along the axis of the largest extent,
// the earlier axis winning ties; nodes in pre-order, left subtree first (so it follows its parent). The
// selection moves each point's coordinates together with its index, so it never looks a point up through
// perm.
template <std::size_t D>
class TreeBuilder {
  public:
    struct Entry {
        std::array<double, D> p;
        std::int32_t index;
    };

    TreeBuilder(const std::vector<std::array<double, D>>& points, std::vector<std::int32_t>& perm,
                std::vector<KdNode>& nodes, WorkShare* share)
        : points_(points), perm_(perm), nodes_(nodes), share_(share) {}

    /// Fills perm and the nodes; returns the points in perm order.
    std::vector<std::array<double, D>> run() {
        const std::size_t n = points_.size();
        // Left uninitialized: the chunks below fill every entry, each touching its own pages.
        entries_.reset(new Entry[n]);
        in_chunks(n, [&](std::size_t i) { entries_[i] = Entry{points_[i], static_cast<std::int32_t>(i)}; });
        nodes_.clear();
        if (n > 0) {
            count_nodes(static_cast<std::int32_t>(n));
            nodes_.assign(nodes_of(static_cast<std::int32_t>(n), 0), KdNode{});
            build(0, static_cast<std::int32_t>(n), 0, 0);
        }
        perm_.resize(n);
        std::vector<std::array<double, D>> ordered(n);
        in_chunks(n, [&](std::size_t k) {
            perm_[k] = entries_[k].index;
            ordered[k] = entries_[k].p;
        });
        entries_.reset();
        return ordered;
    }

  private:
    // A subtree's shape depends only on its point count, so every subtree's place among the nodes is
    // known before it is built, and the two halves of a large one can be built at the same time. At
    // depth d every subtree holds floor(n / 2^d) points or one more: two node counts per depth.
    void count_nodes(std::int32_t n) {
        for (std::int32_t k = n;; k /= 2) {
            least_.push_back(k);
            if (k + 1 <= kLeafSize) break;
        }
        fewer_.resize(least_.size());
        more_.resize(least_.size());
        for (std::size_t d = least_.size(); d-- > 0;) {
            const auto count = [&](std::int32_t k) -> std::size_t {
                return k <= kLeafSize ? 1 : 1 + nodes_of(k / 2, d + 1) + nodes_of(k - k / 2, d + 1);
            };
            fewer_[d] = count(least_[d]);
            more_[d] = count(least_[d] + 1);
        }
    }

    std::size_t nodes_of(std::int32_t k, std::size_t depth) const {
        return k == least_[depth] ? fewer_[depth] : more_[depth];
    }

    void build(std::int32_t b, std::int32_t e, std::size_t idx, std::size_t depth) {
        if (e - b <= kLeafSize) {
            nodes_[idx] = KdNode{0, b, b - e};
            return;
        }

        std::array<double, D> lo, hi;
        lo.fill(1e300);
        hi.fill(-1e300);
        for (std::int32_t i = b; i < e; ++i) {
            const auto& p = entries_[static_cast<std::size_t>(i)].p;
            for (std::size_t a = 0; a < D; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
        std::size_t axis = 0;
        for (std::size_t a = 1; a < D; ++a) {
            if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
        }

        const std::int32_t m = (b + e) / 2;
        Entry* const first = entries_.get();
        std::nth_element(first + b, first + m, first + e,
                         [axis](const Entry& i, const Entry& j) { return i.p[axis] < j.p[axis]; });
        const double split = entries_[static_cast<std::size_t>(m)].p[axis];

        const std::size_t right = idx + 1 + nodes_of(m - b, depth + 1);
        nodes_[idx] = KdNode{split, static_cast<std::int32_t>(right), static_cast<std::int32_t>(axis)};
        // The halves touch disjoint entries and nodes; below a few thousand points sharing costs more
        // than it saves.
        if (share_ && e - b >= kLeastShared) {
            share_tasks(share_, 2, [&](std::size_t half) {
                if (half == 0) {
                    build(b, m, idx + 1, depth + 1);
                } else {
                    build(m, e, right, depth + 1);
                }
            });
        } else {
            build(b, m, idx + 1, depth + 1);
            build(m, e, right, depth + 1);
        }
    }

    static constexpr std::int32_t kLeastShared = 8192;

    // step(i) for every i below n, in chunks on the share when there is one.
    template <class Step>
    void in_chunks(std::size_t n, Step&& step) {
        const std::size_t chunks = chunk_count(share_, n, kLeastShared);
        share_tasks(share_, chunks, [&](std::size_t k) {
            const std::size_t end = chunk_begin(k + 1, chunks, n);
            for (std::size_t i = chunk_begin(k, chunks, n); i < end; ++i) step(i);
        });
    }

    const std::vector<std::array<double, D>>& points_;
    std::vector<std::int32_t>& perm_;
    std::vector<KdNode>& nodes_;
    WorkShare* share_;
    std::unique_ptr<Entry[]> entries_;
    std::vector<std::int32_t> least_;  // by depth: the fewer of the two point counts
    std::vector<std::size_t> fewer_;   // by depth: nodes of a subtree of least_ points
    std::vector<std::size_t> more_;    // and of one more point
};

// Depth first, left before right, as a recursion would go: the right children wait on a stack. The
// answer's order is the tree's, which the stitching's results depend on.
template <std::size_t D>
void radius_search(const std::vector<KdNode>& kd_nodes,
                   const std::vector<std::array<double, D>>& in_perm_order,
                   const std::vector<std::int32_t>& perm, const std::array<double, D>& q, double r2,
                   std::vector<std::int32_t>& out) {
    out.clear();
    if (kd_nodes.empty()) return;
    std::array<std::int32_t, 64> pending;  // one per level; leaves of 4 or more points keep it below 32
    std::size_t top = 0;
    std::int32_t index = 0;
    for (;;) {
        const KdNode& node = kd_nodes[static_cast<std::size_t>(index)];
        if (!node.leaf()) {
            const double diff = q[static_cast<std::size_t>(node.axis)] - node.split;
            const bool left = diff <= 0 || r2 >= diff * diff;
            const bool right = diff >= 0 || r2 >= diff * diff;
            if (right) pending[top++] = node.index;
            if (left) {
                index += 1;
                continue;
            }
        } else {
            for (std::int32_t k = node.begin(); k < node.end(); ++k) {
                const std::array<double, D>& p = in_perm_order[static_cast<std::size_t>(k)];
                double d2 = 0;
                for (std::size_t axis = 0; axis < D; ++axis) d2 += (p[axis] - q[axis]) * (p[axis] - q[axis]);
                if (r2 >= d2) out.push_back(perm[static_cast<std::size_t>(k)]);
            }
        }
        if (top == 0) return;
        index = pending[--top];
    }
}

}  // namespace

KdTree2::KdTree2(std::vector<Point2> pts, WorkShare* share) : points(std::move(pts)) {
    in_perm_order_ = TreeBuilder<2>(points, perm, kd_nodes, share).run();
}

std::int64_t KdTree2::nearest(const Point2& q, std::int32_t& best, double& best_d2) const {
    if (kd_nodes.empty()) return 0;
    std::int64_t compared = 0;
    // Depth first, near child first, as a recursion would go; the far children wait on a stack with
    // the squared distance to their split, and are visited while the best is no closer than that.
    // Equal distances across a split are still visited, so ties resolve by index alone.
    struct Pending {
        std::int32_t node;
        double d2;
    };
    std::array<Pending, 64> pending;  // one per level; leaves of 4 or more points keep it below 32
    std::size_t top = 0;
    std::int32_t index = 0;
    for (;;) {
        const KdNode* node = &kd_nodes[static_cast<std::size_t>(index)];
        while (!node->leaf()) {
            const double diff = q[static_cast<std::size_t>(node->axis)] - node->split;
            const std::int32_t left = index + 1;
            const bool near_left = diff < 0;
            pending[top++] = {near_left ? node->index : left, diff * diff};
            index = near_left ? left : node->index;
            node = &kd_nodes[static_cast<std::size_t>(index)];
        }
        const std::int32_t end = node->end();
        compared += end - node->begin();
        for (std::int32_t k = node->begin(); k < end; ++k) {
            const Point2& p = in_perm_order_[static_cast<std::size_t>(k)];
            const double dx = p[0] - q[0];
            const double dy = p[1] - q[1];
            const double d2 = dx * dx + dy * dy;
            // Most points are farther than the best: only a candidate needs its index, for ties.
            if (d2 <= best_d2) {
                const std::int32_t i = perm[static_cast<std::size_t>(k)];
                if (d2 < best_d2 || i < best) {
                    best = i;
                    best_d2 = d2;
                }
            }
        }
        do {
            if (top == 0) return compared;
            --top;
        } while (best_d2 < pending[top].d2);
        index = pending[top].node;
    }
}

void KdTree2::radius_query(const Point2& q, double r2, std::vector<std::int32_t>& out) const {
    radius_search<2>(kd_nodes, in_perm_order_, perm, q, r2, out);
}

KdTree3::KdTree3(std::vector<Point3> pts) : points(std::move(pts)) {
    in_perm_order_ = TreeBuilder<3>(points, perm, kd_nodes, nullptr).run();
}

std::vector<std::int32_t> KdTree3::radius_query(const Point3& q, double r2) const {
    std::vector<std::int32_t> out;
    radius_query(q, r2, out);
    return out;
}

void KdTree3::radius_query(const Point3& q, double r2, std::vector<std::int32_t>& out) const {
    radius_search<3>(kd_nodes, in_perm_order_, perm, q, r2, out);
}

}  // namespace lapsmith
