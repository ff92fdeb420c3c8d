#pragma once
// Seam stitching within the two stitch groups, then the fan split of polygons above 8 vertices.

#include <cmath>
#include <cstdint>
#include <vector>

#include "files/o3d.h"
#include "files/work_share.h"
#include "retessellation/retess.h"
#include "surface/kdtree.h"

namespace lapsmith {

/// An edge P -> Q as the stitching tests other vertices against it: a vertex C lies on it when the edge
/// is at least kShortestEdge long, C is less than kFarthestFromLine from its line and more than
/// kNearestToEnd from both ends, and kLowT < t < kHighT with t = ((C - P).d) / (d.d), d = Q - P, in 3-D.
/// The candidates are the vertices within reach2() (squared) of middle(), as KdTree3::radius_query
/// finds them.
inline constexpr double kShortestEdge = 4.0;
inline constexpr double kFarthestFromLine = 2.5;
inline constexpr double kNearestToEnd = 2.0;
inline constexpr double kLowT = 0.0001;
inline constexpr double kHighT = 0.9999;

struct StitchEdge {
    StitchEdge(const Point3& from, const Point3& to)
        : p(from),
          q(to),
          d{to[0] - from[0], to[1] - from[1], to[2] - from[2]},
          len2(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]),
          len(std::sqrt(len2)) {}

    /// The same edge from Q to P, to the bit what StitchEdge(Q, P) is.
    StitchEdge reversed() const {
        StitchEdge back = *this;
        back.p = q;
        back.q = p;
        back.d = {-d[0], -d[1], -d[2]};
        return back;
    }

    /// Shorter edges are left alone.
    bool searched() const { return len >= kShortestEdge; }
    Point3 middle() const { return {(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2}; }
    double reach2() const {
        const double radius = len / 2 + 1;
        return radius * radius;
    }

    /// Whether c lies on the edge strictly between its ends, and where (t, from P).
    bool holds(const Point3& c, double& t) const {
        const Point3 cp{c[0] - p[0], c[1] - p[1], c[2] - p[2]};
        t = (cp[0] * d[0] + cp[1] * d[1] + cp[2] * d[2]) / len2;
        if (!(kLowT < t && t < kHighT)) return false;
        const Point3 cross{cp[1] * d[2] - cp[2] * d[1], cp[2] * d[0] - cp[0] * d[2],
                           cp[0] * d[1] - cp[1] * d[0]};
        const double dist = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]) / len;
        if (!(dist < kFarthestFromLine)) return false;
        const double dp = std::sqrt(cp[0] * cp[0] + cp[1] * cp[1] + cp[2] * cp[2]);
        const Point3 cq{c[0] - q[0], c[1] - q[1], c[2] - q[2]};
        const double dq = std::sqrt(cq[0] * cq[0] + cq[1] * cq[1] + cq[2] * cq[2]);
        return dp > kNearestToEnd && dq > kNearestToEnd;
    }

    Point3 p, q, d;
    double len2, len;
};

/// The last step of retessellate. `lists` are the selected polygon lists, ascending.
/// Inserts into every edge of every replaced piece the vertices of its stitch group (entries below
/// lists that hold a flavor-4 wrapper, or below the others) that lie on that edge, then fan-splits
/// every piece of more than 8 vertices. Kept polygons are never changed. Works only on `out`'s
/// pieces, so it may be run on a copy of a Retess.
/// Throws "polygon list without a parent". With a share, the entries are stitched on its idle
/// workers too, with the same result.
void stitch_and_split(const O3D& model, const std::vector<std::int32_t>& lists, Retess& out,
                      WorkShare* share = nullptr);

/// The selected list above a PolyRef's parent, climbing through the first pointer to each node that
/// the walk met. Throws "polygon list without a parent" when the climb meets a node that nothing
/// refers to, or takes more than 1000 steps.
std::int32_t owning_list(const Retess& retess, const std::vector<std::int32_t>& lists, std::int32_t parent);

/// Splits a polygon of more than 8 vertices into a fan of polygons of 3 to 8 vertices around its
/// first vertex, keeping the winding: q0..q7, then q0 and q7..q13, and so on. A polygon of at most 8
/// vertices comes back as it is.
std::vector<NewPolygon> fan_split(const NewPolygon& polygon);

}  // namespace lapsmith
