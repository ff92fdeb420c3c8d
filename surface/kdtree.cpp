#include "surface/kdtree.h"

#include <algorithm>
#include <cstddef>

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
                std::vector<KdNode>& nodes)
        : points_(points), perm_(perm), nodes_(nodes) {}

    /// Fills perm and the nodes; returns the points in perm order.
    std::vector<std::array<double, D>> run() {
        const auto n = static_cast<std::int32_t>(points_.size());
        entries_.resize(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) {
            entries_[static_cast<std::size_t>(i)] = Entry{points_[static_cast<std::size_t>(i)], i};
        }
        nodes_.clear();
        if (n > 0) {
            // A tree over n points has fewer than n / 2 nodes once leaves hold 4 to 8 of them.
            nodes_.reserve(static_cast<std::size_t>(n / 2 + 1));
            build(0, n);
        }
        perm_.resize(entries_.size());
        std::vector<std::array<double, D>> ordered(entries_.size());
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            perm_[k] = entries_[k].index;
            ordered[k] = entries_[k].p;
        }
        return ordered;
    }

  private:
    std::int32_t build(std::int32_t b, std::int32_t e) {
        const auto idx = static_cast<std::int32_t>(nodes_.size());
        nodes_.push_back(KdNode{0, b, b - e});
        if (e - b <= kLeafSize) return idx;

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
        const auto first = entries_.begin();
        std::nth_element(first + b, first + m, first + e,
                         [axis](const Entry& i, const Entry& j) { return i.p[axis] < j.p[axis]; });
        const double split = entries_[static_cast<std::size_t>(m)].p[axis];

        build(b, m);
        const std::int32_t right = build(m, e);
        nodes_[static_cast<std::size_t>(idx)] = KdNode{split, right, static_cast<std::int32_t>(axis)};
        return idx;
    }

    const std::vector<std::array<double, D>>& points_;
    std::vector<std::int32_t>& perm_;
    std::vector<KdNode>& nodes_;
    std::vector<Entry> entries_;
};

struct RadiusSearch {
    const KdTree3& tree;
    Point3 q;
    double r2;
    std::vector<std::int32_t>& out;

    void visit(std::int32_t index) {
        const KdNode& node = tree.kd_nodes[static_cast<std::size_t>(index)];
        if (node.leaf()) {
            for (std::int32_t k = node.begin(); k < node.end(); ++k) {
                const std::int32_t i = tree.perm[static_cast<std::size_t>(k)];
                const Point3& p = tree.points[static_cast<std::size_t>(i)];
                const double dx = p[0] - q[0];
                const double dy = p[1] - q[1];
                const double dz = p[2] - q[2];
                if (r2 >= dx * dx + dy * dy + dz * dz) out.push_back(i);
            }
            return;
        }
        const double diff = q[static_cast<std::size_t>(node.axis)] - node.split;
        if (diff <= 0 || r2 >= diff * diff) visit(index + 1);
        if (diff >= 0 || r2 >= diff * diff) visit(node.index);
    }
};

}  // namespace

KdTree2::KdTree2(std::vector<Point2> pts) : points(std::move(pts)) {
    in_perm_order_ = TreeBuilder<2>(points, perm, kd_nodes).run();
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

KdTree3::KdTree3(std::vector<Point3> pts) : points(std::move(pts)) {
    TreeBuilder<3>(points, perm, kd_nodes).run();
}

std::vector<std::int32_t> KdTree3::radius_query(const Point3& q, double r2) const {
    std::vector<std::int32_t> out;
    if (!kd_nodes.empty()) RadiusSearch{*this, q, r2, out}.visit(0);
    return out;
}

}  // namespace lapsmith
