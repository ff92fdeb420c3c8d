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
    std::uniform_int_distribution<int> coord(0, span);
    std::vector<std::array<double, D>> pts(static_cast<std::size_t>(n));
    for (auto& p : pts) {
        for (auto& c : p) c = coord(rng);
    }
    return pts;
}

// Every node covers its children's ranges, every leaf holds 1 to 8 points, and the split separates
// the two sides.
template <class Tree>
void expect_well_formed(const Tree& tree) {
    ASSERT_FALSE(tree.kd_nodes.empty());
    EXPECT_EQ(tree.kd_nodes[0].begin, 0);
    EXPECT_EQ(tree.kd_nodes[0].end, static_cast<std::int32_t>(tree.points.size()));
    std::vector<std::int32_t> sorted = tree.perm;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], static_cast<std::int32_t>(i));
    for (const KdNode& node : tree.kd_nodes) {
        if (node.axis < 0) {
            EXPECT_LE(node.end - node.begin, 8);
            EXPECT_GE(node.end - node.begin, 1);
            EXPECT_EQ(node.left, -1);
            EXPECT_EQ(node.right, -1);
            continue;
        }
        const KdNode& l = tree.kd_nodes[static_cast<std::size_t>(node.left)];
        const KdNode& r = tree.kd_nodes[static_cast<std::size_t>(node.right)];
        const std::int32_t m = (node.begin + node.end) / 2;
        EXPECT_EQ(l.begin, node.begin);
        EXPECT_EQ(l.end, m);
        EXPECT_EQ(r.begin, m);
        EXPECT_EQ(r.end, node.end);
        const auto axis = static_cast<std::size_t>(node.axis);
        for (std::int32_t i = node.begin; i < node.end; ++i) {
            const double c =
                tree.points[static_cast<std::size_t>(tree.perm[static_cast<std::size_t>(i)])][axis];
            if (i < m) {
                EXPECT_LE(c, node.split);
            } else {
                EXPECT_GE(c, node.split);
            }
        }
    }
}

TEST(KdTree2, NearestMatchesALinearScan) {
    const unsigned seed = 20261218;
    std::mt19937 rng(seed);
    for (const int n : {1, 2, 8, 9, 17, 300, 5000}) {
        const auto pts = grid_points<2>(rng, n, n < 100 ? 10 : 200);
        const KdTree2 tree(pts);
        expect_well_formed(tree);
        std::uniform_real_distribution<double> coord(-20, 220);
        for (int q = 0; q < 500; ++q) {
            // Half the queries on grid points too, where ties between duplicates decide.
            const Point2 query = q % 2 ? Point2{coord(rng), coord(rng)}
                                       : Point2{std::round(coord(rng)), std::round(coord(rng))};
            std::int32_t want = -1;
            double want_d2 = 1e300;
            for (std::size_t i = 0; i < pts.size(); ++i) {
                const double dx = pts[i][0] - query[0], dy = pts[i][1] - query[1];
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
            ASSERT_EQ(best_d2, want_d2) << "seed " << seed << ", n " << n;
        }
    }
}

TEST(KdTree2, LeafSizesAndAxis) {
    std::vector<Point2> eight;
    for (int i = 0; i < 8; ++i) eight.push_back({static_cast<double>(i), 0});
    const KdTree2 leaf(eight);
    ASSERT_EQ(leaf.kd_nodes.size(), 1u);
    EXPECT_EQ(leaf.kd_nodes[0].axis, -1);

    // Nine points, taller than wide: a root on y with leaves of 4 and 5 points.
    std::vector<Point2> nine;
    for (int i = 0; i < 9; ++i) nine.push_back({static_cast<double>(i % 2), static_cast<double>(8 - i)});
    const KdTree2 tree(nine);
    ASSERT_EQ(tree.kd_nodes.size(), 3u);
    const KdNode& root = tree.kd_nodes[0];
    EXPECT_EQ(root.axis, 1);
    EXPECT_EQ(root.split, 4);
    EXPECT_EQ(root.left, 1);
    EXPECT_EQ(root.right, 2);
    EXPECT_EQ(tree.kd_nodes[1].end - tree.kd_nodes[1].begin, 4);
    EXPECT_EQ(tree.kd_nodes[2].end - tree.kd_nodes[2].begin, 5);
    expect_well_formed(tree);

    // Equal extents split on x.
    std::vector<Point2> square;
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
        std::uniform_int_distribution<int> radius2(0, 60);
        for (int q = 0; q < 300; ++q) {
            // Whole coordinates and squared radii, so points exactly on the sphere are common.
            const Point3 query{double(coord(rng)), double(coord(rng)), double(coord(rng))};
            const double r2 = radius2(rng);
            std::vector<std::int32_t> want;
            for (std::size_t i = 0; i < pts.size(); ++i) {
                const double dx = pts[i][0] - query[0], dy = pts[i][1] - query[1], dz = pts[i][2] - query[2];
                if (dx * dx + dy * dy + dz * dz <= r2) want.push_back(static_cast<std::int32_t>(i));
            }
            std::vector<std::int32_t> got = tree.radius_query(query, r2);
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, want) << "seed " << seed << ", n " << n << ", r2 " << r2;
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
        for (int i = 0; i < 9; ++i) pts.push_back({c.sx * i, c.sy * ((i * 2) % 9), c.sz * ((i * 4) % 9)});
        const KdTree3 tree(pts);
        EXPECT_EQ(tree.kd_nodes[0].axis, c.axis) << c.sx << " " << c.sy << " " << c.sz;
        expect_well_formed(tree);
    }
    EXPECT_TRUE(KdTree3{std::vector<Point3>{}}.radius_query({0, 0, 0}, 1e9).empty());
}

}  // namespace
}  // namespace lapsmith
