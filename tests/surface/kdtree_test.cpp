/*
 * Checks the k-d tree in two ways: by the layout of its nodes and by its answers. Seeded random
 * point sets are built into trees, expect_well_formed walks the nodes against the permutation, and
 * the nearest and radius queries then have to agree with a plain scan over the same points. Small
 * sets made by hand pin what a random set would not show clearly: the leaf limit, the split value,
 * the choice of axis on ties and the empty tree.
 */
#include "surface/kdtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace lapsmith {
namespace {

// Points on a coarse integer grid, so that duplicates and equal distances are common.
template <std::size_t D>
std::vector<std::array<double, D>> grid_points(std::mt19937& rng, int n, int span) {
    // Both bounds are included: a span of 10 gives 11 values per axis, so 121 places in the plane.
    std::uniform_int_distribution<int> coord(0, span);
    std::vector<std::array<double, D>> pts(static_cast<std::size_t>(n));
    for (auto& p : pts) {
        for (auto& c : p) c = coord(rng);
    }
    return pts;
}

// Walks the subtree at `index`, which must cover perm[b, e): a leaf holds 1 to 8 points, an inner
// node splits its range at the middle, its left child follows it and its right child follows the
// left subtree, and the split separates the two sides. Returns the node after the subtree.
template <class Tree>
std::int32_t expect_subtree(const Tree& tree, std::int32_t index, std::int32_t b, std::int32_t e) {
    // at() throws on a child index out of range instead of reading past the nodes. The checks here
    // are EXPECT ones because ASSERT needs a function returning void.
    const KdNode& node = tree.kd_nodes.at(static_cast<std::size_t>(index));
    if (node.leaf()) {
        EXPECT_EQ(node.begin(), b);
        EXPECT_EQ(node.end(), e);
        EXPECT_LE(e - b, 8);
        EXPECT_GE(e - b, 1);
        return index + 1;
    }
    // Rounds down, so the right side gets the odd point: [0, 9) splits into [0, 4) and [4, 9).
    const std::int32_t m = (b + e) / 2;
    const auto axis = static_cast<std::size_t>(node.axis);
    for (std::int32_t i = b; i < e; ++i) {
        const double c = tree.points[static_cast<std::size_t>(tree.perm[static_cast<std::size_t>(i)])][axis];
        // Both sides admit equality, since points sharing the split coordinate can fall on either
        // side of the middle.
        if (i < m) {
            EXPECT_LE(c, node.split);
        } else {
            EXPECT_GE(c, node.split);
        }
    }
    const std::int32_t after_left = expect_subtree(tree, index + 1, b, m);
    EXPECT_EQ(node.index, after_left);
    return expect_subtree(tree, node.index, m, e);
}

template <class Tree>
void expect_well_formed(const Tree& tree) {
    ASSERT_FALSE(tree.kd_nodes.empty());
    std::vector<std::int32_t> sorted = tree.perm;
    std::sort(sorted.begin(), sorted.end());
    // Comes before the walk, which uses the entries of perm as indices into points. Sorted, they
    // must read 0, 1, 2 and so on, so a repeated or skipped point shows here.
    for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], static_cast<std::int32_t>(i));
    const auto n = static_cast<std::int32_t>(tree.points.size());
    // The walk must end exactly at the node count; a smaller result would mean nodes that the root
    // doesn't reach.
    EXPECT_EQ(expect_subtree(tree, 0, 0, n), static_cast<std::int32_t>(tree.kd_nodes.size()));
}

TEST(KdTree2, NearestMatchesALinearScan) {
    const unsigned seed = 20261218;
    std::mt19937 rng(seed);
    // 8 and 9 lie on either side of the largest leaf, so both a lone leaf and the first split are
    // covered.
    for (const int n : {1, 2, 8, 9, 17, 300, 5000}) {
        const auto pts = grid_points<2>(rng, n, n < 100 ? 10 : 200);
        const KdTree2 tree(pts);
        expect_well_formed(tree);
        // Reaches 20 beyond the wider grid, so some queries lie outside the points' bounds.
        std::uniform_real_distribution<double> coord(-20, 220);
        for (int q = 0; q < 500; ++q) {
            // Half the queries on grid points too, where ties between duplicates decide.
            const Point2 query = q % 2 ? Point2{coord(rng), coord(rng)}
                                       : Point2{std::round(coord(rng)), std::round(coord(rng))};
            std::int32_t want = -1;
            double want_d2 = 1e300;
            for (std::size_t i = 0; i < pts.size(); ++i) {
                const double dx = pts[i][0] - query[0], dy = pts[i][1] - query[1];
                // Strictly less keeps the first of equal distances: if points 3 and 7 coincide, 3
                // is wanted. The tree must therefore settle ties by the lowest index, whatever
                // order it visits its leaves in.
                if (dx * dx + dy * dy < want_d2) {
                    want_d2 = dx * dx + dy * dy;
                    want = static_cast<std::int32_t>(i);
                }
            }
            std::int32_t best = -1;
            double best_d2 = 1e300;
            tree.nearest(query, best, best_d2);
            ASSERT_EQ(best, want) << "seed " << seed << ", n " << n << ", query " << query[0] << ", "
                                  << query[1];
            // Compared without a tolerance, even for fractional queries, so the tree's squared
            // distance must be the same double as the scan's.
            ASSERT_EQ(best_d2, want_d2) << "seed " << seed << ", n " << n;
        }
    }
}

TEST(KdTree2, LeafSizesAndAxis) {
    std::vector<Point2> eight;
    for (int i = 0; i < 8; ++i) eight.push_back({static_cast<double>(i), 0});
    const KdTree2 leaf(eight);
    ASSERT_EQ(leaf.kd_nodes.size(), 1u);
    EXPECT_TRUE(leaf.kd_nodes[0].leaf());
    EXPECT_EQ(leaf.kd_nodes[0].end(), 8);

    // Nine points, taller than wide: a root on y with leaves of 4 and 5 points.
    std::vector<Point2> nine;
    // The extents are 1 in x and 8 in y. Ordered by y, position 4 of the permutation holds y = 4,
    // which is the split; y 0 to 3 go left and 4 to 8 go right.
    for (int i = 0; i < 9; ++i) nine.push_back({static_cast<double>(i % 2), static_cast<double>(8 - i)});
    const KdTree2 tree(nine);
    ASSERT_EQ(tree.kd_nodes.size(), 3u);
    const KdNode& root = tree.kd_nodes[0];
    EXPECT_EQ(root.axis, 1);
    EXPECT_EQ(root.split, 4);
    EXPECT_EQ(root.index, 2);  // the right child; the left one is node 1
    EXPECT_EQ(tree.kd_nodes[1].end() - tree.kd_nodes[1].begin(), 4);
    EXPECT_EQ(tree.kd_nodes[2].end() - tree.kd_nodes[2].begin(), 5);
    expect_well_formed(tree);

    // Equal extents split on x.
    std::vector<Point2> square;
    // 5 and 9 share no factor, so y takes each value from 0 to 8 once and both extents are 8.
    for (int i = 0; i < 9; ++i) square.push_back({static_cast<double>(i), static_cast<double>((i * 5) % 9)});
    EXPECT_EQ(KdTree2(square).kd_nodes[0].axis, 0);
}

TEST(KdTree2, EmptyTreeLeavesTheCallersBest) {
    const KdTree2 tree{std::vector<Point2>{}};
    std::int32_t best = -1;
    double best_d2 = 1e300;
    tree.nearest({0, 0}, best, best_d2);
    EXPECT_EQ(best, -1);
    EXPECT_EQ(best_d2, 1e300);
}

TEST(KdTree3, RadiusQueryMatchesALinearScan) {
    const unsigned seed = 7031;
    std::mt19937 rng(seed);
    for (const int n : {1, 8, 9, 40, 3000}) {
        const auto pts = grid_points<3>(rng, n, 30);
        const KdTree3 tree(pts);
        expect_well_formed(tree);
        std::uniform_int_distribution<int> coord(-5, 35);
        // A squared radius of 0 still matches points exactly at the query.
        std::uniform_int_distribution<int> radius2(0, 60);
        std::vector<std::int32_t> reused;  // filled by the previous query: the search clears it
        for (int q = 0; q < 300; ++q) {
            // Whole coordinates and squared radii, so points exactly on the sphere are common.
            const Point3 query{double(coord(rng)), double(coord(rng)), double(coord(rng))};
            const double r2 = radius2(rng);
            std::vector<std::int32_t> want;
            for (std::size_t i = 0; i < pts.size(); ++i) {
                const double dx = pts[i][0] - query[0], dy = pts[i][1] - query[1], dz = pts[i][2] - query[2];
                // The bound is inclusive: at r2 = 9 a point offset by (1, 2, 2) counts. These are
                // small whole numbers, so the doubles are exact and rounding can't decide.
                if (dx * dx + dy * dy + dz * dz <= r2) want.push_back(static_cast<std::int32_t>(i));
            }
            std::vector<std::int32_t> got = tree.radius_query(query, r2);
            // The scan lists indices in ascending order; sorting makes the comparison independent
            // of the order in which the tree finds them.
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, want) << "seed " << seed << ", n " << n << ", r2 " << r2;
            tree.radius_query(query, r2, reused);
            std::sort(reused.begin(), reused.end());
            ASSERT_EQ(reused, want) << "seed " << seed << ", n " << n << ", r2 " << r2;
        }
    }
}

TEST(KdTree3, AxisOfTheLargestExtentEarlierOnTies) {
    const struct {
        double sx, sy, sz;
        std::int32_t axis;
    } cases[] = {
        {1, 1, 1, 0}, {1, 2, 2, 1}, {1, 1, 2, 2}, {3, 1, 3, 0}, {1, 3, 2, 1},
    };
    for (const auto& c : cases) {
        std::vector<Point3> pts;
        // Each multiplier runs through 0 to 8 once, so the extents are 8 times the scales: {1, 2,
        // 2} gives 8, 16 and 16, a tie that y wins over z. Nine points are needed for the root to
        // be a split with an axis.
        for (int i = 0; i < 9; ++i) pts.push_back({c.sx * i, c.sy * ((i * 2) % 9), c.sz * ((i * 4) % 9)});
        const KdTree3 tree(pts);
        EXPECT_EQ(tree.kd_nodes[0].axis, c.axis) << c.sx << " " << c.sy << " " << c.sz;
        expect_well_formed(tree);
    }
    EXPECT_TRUE(KdTree3{std::vector<Point3>{}}.radius_query({0, 0, 0}, 1e9).empty());
}

}  // namespace
}  // namespace lapsmith
