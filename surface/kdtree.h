#pragma once
// Static k-d trees over 2-D and 3-D points: leaves of at most 8 points, median splits by selection.

#include <array>
#include <cstdint>
#include <vector>

#include "files/work_share.h"

namespace lapsmith {

using Point2 = std::array<double, 2>;
using Point3 = std::array<double, 3>;

/// Nodes are stored in pre-order, so an inner node's left child is the node after it; a leaf covers
/// perm[begin(), end()).
struct KdNode {
    double split = 0;        // inner: the split value along axis
    std::int32_t index = 0;  // inner: the right child; leaf: its first position in perm
    std::int32_t axis = -1;  // inner: 0, 1 or 2; leaf: minus its point count
    bool leaf() const { return axis < 0; }
    std::int32_t begin() const { return index; }
    std::int32_t end() const { return index - axis; }
};

class KdTree2 {
  public:
    KdTree2() = default;
    /// With a share, the halves of large subtrees are built on its idle workers; the tree is the same.
    explicit KdTree2(std::vector<Point2> points, WorkShare* share = nullptr);

    /// best and best_d2 are in/out; start them at -1 and 1e300. Ties go to the smaller index.
    /// Returns how many points were compared with q.
    std::int64_t nearest(const Point2& q, std::int32_t& best, double& best_d2) const;
    /// Indices of the points p with (p.x - q.x)^2 + (p.y - q.y)^2 <= r2, in tree order, into `out`
    /// (cleared first).
    void radius_query(const Point2& q, double r2, std::vector<std::int32_t>& out) const;

    std::vector<Point2> points;
    std::vector<std::int32_t> perm;
    std::vector<KdNode> kd_nodes;

  private:
    // points[perm[k]] at position k, so that a leaf's points are read from one contiguous run.
    std::vector<Point2> in_perm_order_;
};

class KdTree3 {
  public:
    KdTree3() = default;
    explicit KdTree3(std::vector<Point3> points);

    /// Indices of the points within sqrt(r2) of q, in tree order.
    std::vector<std::int32_t> radius_query(const Point3& q, double r2) const;
    /// The same into `out` (cleared first), for callers that query many times.
    void radius_query(const Point3& q, double r2, std::vector<std::int32_t>& out) const;

    std::vector<Point3> points;
    std::vector<std::int32_t> perm;
    std::vector<KdNode> kd_nodes;

  private:
    std::vector<Point3> in_perm_order_;
};

}  // namespace lapsmith
