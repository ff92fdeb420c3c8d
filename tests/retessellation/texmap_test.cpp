/*
 * Checks a texture map fitted from polygon vertices with their u, v pairs, and the eigen
 * decomposition of a symmetric 3x3 matrix. The map tests fit first and then evaluate, at the
 * vertices or at points away from them. Their inputs lose dimensions step by step, from an area to
 * a line to a single point, and the axis count drops with them. The eigen tests compare exactly
 * for a diagonal matrix and within tolerances for random ones.
 */
#include "retessellation/texmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace lapsmith {
namespace {

TexCoord at(const TexMap& map, double x, double y, double z) {
    return evaluate_tex_map(map, {x, y, z});
}

TEST(TexMap, FlatRectangleWithUEqualXAndVEqualYIsReproducedAcrossItsPlane) {
    const TexMap map = fit_tex_map({{0, 0, 0}, {400, 0, 0}, {400, 300, 0}, {0, 300, 0}},
                                   {{0, 0}, {400, 0}, {400, 300}, {0, 300}});
    ASSERT_EQ(map.axes.size(), 2u);
    // The rectangle lies in z = 0, so neither axis may lean out of that plane.
    for (const TexAxis& axis : map.axes) EXPECT_NEAR(axis.dz, 0, 1e-12);
    // The last two points lie outside the 400 by 300 rectangle: the map has to extrapolate, not
    // clamp.
    const double points[][2] = {{0, 0}, {200, 150}, {-1000, 50}, {1234.5, -777.25}};
    for (const auto& p : points) {
        const TexCoord uv = at(map, p[0], p[1], 0);
        EXPECT_NEAR(uv.u, p[0], 1e-9) << p[0] << "," << p[1];
        EXPECT_NEAR(uv.v, p[1], 1e-9) << p[0] << "," << p[1];
    }
}

TEST(TexMap, AffineTextureOnATiltedPolygonIsReproducedAtItsVertices) {
    // A pentagon in a sloped plane with u, v affine in position (as road texture laid on a bank).
    std::vector<Vec3> p = {{0, 0, 0}, {800, 50, 40}, {900, 600, 330}, {300, 900, 465}, {-100, 400, 200}};
    std::vector<TexCoord> uv;
    // Vertex 1, for example, gets u = 200 - 5 + 7 = 202 and v = 25 + 16 - 3 = 38.
    for (const Vec3& q : p) uv.push_back({0.25 * q.x - 0.1 * q.y + 7, 0.5 * q.y + 0.02 * q.x - 3});
    const TexMap map = fit_tex_map(p, uv);
    for (std::size_t i = 0; i < p.size(); ++i) {
        const TexCoord got = evaluate_tex_map(map, p[i]);
        EXPECT_NEAR(got.u, uv[i].u, 1e-6) << i;
        EXPECT_NEAR(got.v, uv[i].v, 1e-6) << i;
    }
}

TEST(TexMap, CollinearVerticesGiveOneAxisAndAMapConstantAcrossTheLine) {
    const TexMap map = fit_tex_map({{0, 0, 0}, {100, 100, 0}, {300, 300, 0}}, {{0, 5}, {10, 5}, {30, 5}});
    ASSERT_EQ(map.axes.size(), 1u);
    const TexAxis& a = map.axes[0];
    // The axis is a unit vector along (1, 1, 0); either sign is valid, hence fabs.
    EXPECT_NEAR(std::fabs(a.dx), std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(std::fabs(a.dy), std::sqrt(0.5), 1e-12);
    const TexCoord on_line = at(map, 200, 200, 0);
    // The offset (-500, 500, 900) is perpendicular to (1, 1, 0), so u must not change.
    const TexCoord beside = at(map, 200 - 500, 200 + 500, 900);
    EXPECT_NEAR(on_line.u, 20, 1e-9);
    EXPECT_NEAR(beside.u, on_line.u, 1e-9);
    EXPECT_NEAR(beside.v, 5, 1e-9);
}

TEST(TexMap, VerticesAtOnePointGiveNoAxisAndTheMeanEverywhere) {
    const TexMap map = fit_tex_map({{7, 8, 9}, {7, 8, 9}, {7, 8, 9}}, {{1, 2}, {3, 4}, {5, 9}});
    EXPECT_TRUE(map.axes.empty());
    const TexCoord uv = at(map, -500, 1e6, 3);
    // The means are (1 + 3 + 5) / 3 = 3 and (2 + 4 + 9) / 3 = 5.
    EXPECT_DOUBLE_EQ(uv.u, 3);
    EXPECT_DOUBLE_EQ(uv.v, 5);
}

TEST(JacobiEigen3, DiagonalMatrixStopsAtOnceWithTheIdentity) {
    const Eigen3 r = jacobi_eigen3({{{3, 0, 0}, {0, -1, 0}, {0, 0, 2}}});
    // Values keep the order of the diagonal, unsorted, and are compared exactly.
    EXPECT_EQ(r.values, (std::array<double, 3>{3, -1, 2}));
    EXPECT_EQ(r.vectors, (Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
}

TEST(JacobiEigen3, RandomSymmetricMatricesDecomposeIntoOrthonormalEigenpairs) {
    const unsigned seed = 20261218;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(-1e6, 1e6);
    for (int trial = 0; trial < 200; ++trial) {
        Mat3 a{};
        for (int i = 0; i < 3; ++i)
            for (int j = i; j < 3; ++j) a[i][j] = a[j][i] = value(rng);
        if (trial % 4 == 0) a[0][1] = a[1][0] = 0;  // some sparse ones as well
        const Eigen3 r = jacobi_eigen3(a);
        // The tolerance is 1e-3, which is 1e-9 of the largest possible entry.
        const double scale = 1e6 * 1e-9;
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 3; ++i) {
                // Eigenvectors are the columns of r.vectors, so column j pairs with values[j].
                const double av =
                    a[i][0] * r.vectors[0][j] + a[i][1] * r.vectors[1][j] + a[i][2] * r.vectors[2][j];
                ASSERT_NEAR(av, r.values[j] * r.vectors[i][j], scale)
                    << "seed " << seed << " trial " << trial;
            }
            for (int k = 0; k < 3; ++k) {
                const double dot = r.vectors[0][j] * r.vectors[0][k] + r.vectors[1][j] * r.vectors[1][k] +
                                   r.vectors[2][j] * r.vectors[2][k];
                ASSERT_NEAR(dot, j == k ? 1 : 0, 1e-12) << "seed " << seed << " trial " << trial;
            }
        }
    }
}

}  // namespace
}  // namespace lapsmith
