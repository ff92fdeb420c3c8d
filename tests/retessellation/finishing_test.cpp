#include "retessellation/finishing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/retessellation/track_fixtures.h"

namespace lapsmith {
namespace {

// The surface rises along x: z = x / 10, flat across; lines at y = -2000, 0, 2000.
class Finish : public ::testing::Test {
  protected:
    TRK trk = testing::straight_trk({-2000, 0, 2000}, 4000, 50, 10, 0);
    Inverse inverse{trk};

    // A road square of side 1000 at x0, its vertices 40 units above the surface, u = x, v = y.
    std::vector<ModelVertex> road_square(std::int32_t x0 = 10000) const {
        const std::int32_t z0 = x0 / 10 + 40, z1 = (x0 + 1000) / 10 + 40;
        return {{x0, 0, z0, x0, 0},
                {x0 + 1000, 0, z1, x0 + 1000, 0},
                {x0 + 1000, 1000, z1, x0 + 1000, 1000},
                {x0, 1000, z0, x0, 1000}};
    }

    static Piece copy_of(const std::vector<ModelVertex>& vertices) {
        Piece piece;
        for (std::size_t i = 0; i < vertices.size(); ++i)
            piece.push_back({double(vertices[i].x), double(vertices[i].y), double(vertices[i].z),
                             static_cast<std::int32_t>(i)});
        return piece;
    }

    std::vector<NewPolygon> finish(PolyKind kind, std::vector<Piece> pieces,
                                   const std::vector<ModelVertex>& vertices, const KeptEdges& kept = {},
                                   bool reversed = false) {
        PolyRef entry;
        entry.kind = kind;
        finish_polygon(entry, std::move(pieces), reversed, vertices, kept, inverse);
        EXPECT_EQ(entry.replaced, !entry.pieces.empty());
        return entry.pieces;
    }
};

TEST_F(Finish, NearVerticesMergeBelowTwoUnits) {
    struct Case {
        const char* name;
        double gap;
        bool at_end;  // the near vertex closes the ring (last vs first) instead of following a vertex
        std::size_t want;
    };
    const Case cases[] = {
        {"1.9 apart", 1.9, false, 4},
        {"2.0 apart", 2.0, false, 5},
        {"last 1 from first", 1.0, true, 4},
        {"last 2 from first", 2.0, true, 5},
    };
    const std::vector<ModelVertex> square = road_square();
    for (const Case& c : cases) {
        Piece piece = copy_of(square);
        // A created vertex just after corner 1, or closing the ring just before corner 0.
        const CutVertex& corner = c.at_end ? piece[0] : piece[1];
        if (c.at_end)
            piece.push_back({corner.x - c.gap * 0.6, corner.y + c.gap * 0.8, corner.z, -1});
        else
            piece.insert(piece.begin() + 2, {corner.x, corner.y + c.gap, corner.z, -1});
        const auto out = finish(PolyKind::Road, {piece}, square);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].size(), c.want) << c.name;
    }
}

TEST_F(Finish, RoadSliversBelowShoelace4000AreDroppedAndWallsHaveNoLimit) {
    // Triangles of copied vertices with shoelace sums +-3999.9 and +-4000.
    struct Case {
        const char* name;
        PolyKind kind;
        double height;  // the triangle is (0,0), (100,0), (0,height) around x = 10000
        bool clockwise;
        bool kept;
    };
    const Case cases[] = {
        {"road 3999.9", PolyKind::Road, 39.999, false, false},
        {"road -3999.9", PolyKind::Road, 39.999, true, false},
        {"road 4000", PolyKind::Road, 40, false, true},
        {"road -4000", PolyKind::Road, 40, true, true},
        {"wall piece with a shoelace sum of 20", PolyKind::Wall, 0, false, true},
    };
    for (const Case& c : cases) {
        std::vector<ModelVertex> model = {{10000, 0, 1000}, {10100, 0, 1010}, {10000, 40, 1000}};
        Piece piece = {{10000, 0, 1000, 0}, {10100, 0, 1010, 1}, {10000, c.height, 1000, 2}};
        if (c.kind == PolyKind::Wall) {
            // A wall piece still needs its model polygon's base on the surface.
            model = {{10000, 0, 1000}, {10100, 0, 1010}, {10100, 0, 3000}};
            piece = {{10000, 0, 1000, 0}, {10100, 0, 1010, 1}, {10050, 0.2, 2000, -1}};
        }
        if (c.clockwise) std::reverse(piece.begin(), piece.end());
        const auto out = finish(c.kind, {piece}, model);
        EXPECT_EQ(out.size(), c.kept ? 1u : 0u) << c.name;
    }
}

TEST_F(Finish, CreatedRoadVertexTakesTheHeightOfAKeptEdgeWithinTwoUnitsElseTheSurface) {
    const std::vector<ModelVertex> square = road_square();
    // Edge 1 -> 2 at x = 11000 is shared with a kept neighbour; its ends are 40 above the surface.
    const KeptEdges kept = {edge_key(square[1], square[2])};
    const double edge_z = square[1].z;
    const double surface_z = 11000 / 10.0;
    struct Case {
        const char* name;
        double x, y;
        double want_z;
    };
    const Case cases[] = {
        {"on the edge", 11000, 500, edge_z},
        {"1.9 off the edge's line", 10998.1, 500, edge_z},
        {"2 off the edge's line", 10998, 500, 10998 / 10.0},
        {"past the edge's end", 11000, 1003, surface_z},
    };
    for (const Case& c : cases) {
        Piece piece = copy_of(square);
        piece.insert(piece.begin() + 2, {c.x, c.y, 5000, -1});
        const auto out = finish(PolyKind::Road, {piece}, square, kept);
        ASSERT_EQ(out.size(), 1u) << c.name;
        ASSERT_EQ(out[0].size(), 5u) << c.name;
        EXPECT_EQ(out[0][2].z, std::lround(c.want_z)) << c.name;
        // Copied vertices keep the model's heights, 40 off the surface.
        EXPECT_EQ(out[0][1].z, square[1].z) << c.name;
    }
}

TEST_F(Finish, VerticalBorderEdgeIsNeverUsedForHeights) {
    // A polygon with a vertical edge (same x and y at both ends) that is also a kept edge.
    const std::vector<ModelVertex> model = {
        {10000, 0, 1040}, {11000, 0, 1140}, {11000, 0, 1500}, {11000, 1000, 1140}, {10000, 1000, 1040}};
    const KeptEdges kept = {edge_key(model[1], model[2])};
    Piece piece = {{10000, 0, 1040, 0},
                   {11000, 0, 1140, 1},
                   {11000, 300, 7000, -1},
                   {11000, 1000, 1140, 3},
                   {10000, 1000, 1040, 4}};
    const auto out = finish(PolyKind::Road, {piece}, model, kept);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][2].z, 1100);  // the surface, not 1140..1500
}

TEST_F(Finish, CreatedWallVertexFollowsTheSurfaceBelowTheBaseLine) {
    // A vertical wall standing at y = 2500 on the rising surface: base A = (12000, z 1200), B = (14000, z
    // 1400), both on the surface; top at 3000 above. Its texture is u = x, v = z.
    const std::vector<ModelVertex> wall = {{12000, 2500, 1200, 12000, 1200},
                                           {14000, 2500, 1400, 14000, 1400},
                                           {14000, 2500, 4400, 14000, 4400},
                                           {12000, 2500, 4200, 12000, 4200}};
    struct Case {
        const char* name;
        double x, z;
        double want_z;
    };
    const Case cases[] = {
        {"above A", 12000, 2000, 2000 + (1200 - 1200)},
        {"halfway", 13000, 2000, 2000 + (1300 - 1300)},
        {"beyond B, against B.z", 15000, 2000, 2000 + (1500 - 1400)},
        {"before A, against A.z", 11000, 2000, 2000 + (1100 - 1200)},
    };
    for (const Case& c : cases) {
        Piece piece;
        for (std::size_t i = 0; i < wall.size(); ++i)
            piece.push_back(
                {double(wall[i].x), double(wall[i].y), double(wall[i].z), static_cast<std::int32_t>(i)});
        piece.insert(piece.begin() + 1, {c.x, 2500, c.z, -1});
        const auto out = finish(PolyKind::Wall, {piece}, wall);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0][1].z, std::lround(c.want_z)) << c.name;
        // Texture from the position before the shift.
        EXPECT_EQ(out[0][1].u, std::lround(c.x)) << c.name;
        EXPECT_EQ(out[0][1].v, std::lround(c.z)) << c.name;
    }
}

TEST_F(Finish, WallWithFewerThanTwoSurfaceVerticesIsRefused) {
    const std::vector<ModelVertex> wall = {{12000, 2500, 1200}, {14000, 2500, 1650}, {14000, 2500, 4400}};
    Piece piece;
    for (std::size_t i = 0; i < wall.size(); ++i)
        piece.push_back(
            {double(wall[i].x), double(wall[i].y), double(wall[i].z), static_cast<std::int32_t>(i)});
    PolyRef entry;
    entry.kind = PolyKind::Wall;
    try {
        finish_polygon(entry, {piece}, false, wall, {}, inverse);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "wall polygon with fewer than two vertices on the surface");
    }
    EXPECT_FALSE(entry.replaced);
}

TEST_F(Finish, ReversedPiecesRunLikeThePolygonAndTextureIsRecomputed) {
    std::vector<ModelVertex> square = road_square();
    std::reverse(square.begin(), square.end());  // clockwise, as the cutting saw it turned round
    Piece piece = copy_of(square);
    std::reverse(piece.begin(), piece.end());
    const auto out = finish(PolyKind::Road, {piece}, square, {}, true);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 4u);
    // The output runs 3, 2, 1, 0 of the reversed piece, that is the polygon's own order.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out[0][i].x, square[i].x) << i;
        EXPECT_EQ(out[0][i].y, square[i].y) << i;
        EXPECT_EQ(out[0][i].z, square[i].z) << i;
        EXPECT_EQ(out[0][i].u, square[i].u) << i;
        EXPECT_EQ(out[0][i].v, square[i].v) << i;
    }
}

TEST_F(Finish, AllSliversLeaveTheEntryUnreplaced) {
    const std::vector<ModelVertex> square = road_square();
    const Piece sliver = {{10000, 0, 0, 0}, {10001, 0, 0, -1}, {10000, 0.5, 0, -1}};
    PolyRef entry;
    entry.kind = PolyKind::Road;
    finish_polygon(entry, {sliver, sliver}, false, square, {}, inverse);
    EXPECT_FALSE(entry.replaced);
    EXPECT_TRUE(entry.pieces.empty());
}

TEST(RoundToInt32, NearestWithTiesToEvenSaturatingAtTheRange) {
    struct Case {
        double value;
        std::int32_t want;
    };
    const Case cases[] = {
        {2.5, 2},
        {3.5, 4},
        {-2.5, -2},
        {-3.5, -4},
        {2.4999, 2},
        {-0.5, 0},
        {1e12, 2147483647},
        {-1e12, -2147483647 - 1},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(round_to_int32(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace lapsmith
