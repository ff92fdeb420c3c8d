#include "retessellation/cutting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "tests/retessellation/track_fixtures.h"

namespace lapsmith {
namespace {

Piece square(double x0, double y0, double size) {
    return {{x0, y0, 0, 0}, {x0 + size, y0, 10, 1}, {x0 + size, y0 + size, 20, 2}, {x0, y0 + size, 30, 3}};
}

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(CutStations, OnlyStationsStrictlyInsideTheRangeInAnyOfThreeLaps) {
    const std::vector<double> st = {0, 250, 500, 750};
    const double lap = 1000;
    struct Case {
        double lo, hi;
        std::vector<double> want;
    };
    const Case cases[] = {
        {100, 600, {250, 500}},
        {250, 500, {}},  // stations equal to lo or hi do not cut
        {249.5, 500.5, {250, 500}},
        {-10, 10, {0}},                  // over the lap start from below: 0 from this lap
        {990, 1010, {1000}},             // over the lap start from above: the next lap's 0
        {700, 1300, {750, 1000, 1250}},  // into the next lap
        {-300, -200, {-250}},            // wholly in the lap below
        {300, 300, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(cut_stations(c.lo, c.hi, st, lap), c.want) << c.lo << ".." << c.hi;
}

TEST(ShoelaceSum, IsTwiceTheSignedArea) {
    EXPECT_EQ(shoelace_sum({}), 0);
    EXPECT_EQ(shoelace_sum(square(5, 7, 10)), 200);
    Piece clockwise = square(5, 7, 10);
    std::reverse(clockwise.begin(), clockwise.end());
    EXPECT_EQ(shoelace_sum(clockwise), -200);
    EXPECT_EQ(shoelace_sum({{0, 0, 0, 0}, {4, 0, 0, 1}, {0, 3, 0, 2}}), 12);
}

TEST(ClipHalfPlane, SquareCutThroughTwoOppositeCornersGivesTwoTrianglesOfCorners) {
    const Piece sq = square(0, 0, 100);
    std::vector<Piece> halves;
    split_piece(sq, {0, 0}, {100, 100}, halves);
    ASSERT_EQ(halves.size(), 2u);
    const std::vector<int> want_sources[] = {{0, 2, 3}, {0, 1, 2}};
    for (int h = 0; h < 2; ++h) {
        std::vector<int> sources;
        for (const CutVertex& v : halves[h]) sources.push_back(v.source);
        EXPECT_EQ(sources, want_sources[h]) << "half " << h;
    }
}

TEST(ClipHalfPlane, CrossingInterpolatesHeightAndIsTheSameBitsFromEitherDirection) {
    const unsigned seed = 77;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(-5e5, 5e5);
    for (int trial = 0; trial < 500; ++trial) {
        const CutVertex p{coord(rng), coord(rng), coord(rng), 0};
        const CutVertex q{coord(rng), coord(rng), coord(rng), 1};
        const CutVertex r{coord(rng), coord(rng), coord(rng), 2};
        const GroundPoint a{coord(rng), coord(rng)}, b{coord(rng), coord(rng)};
        // Triangle p, q, r and the same edge p-q walked the other way in a second triangle q, p, r.
        const Piece forward = clip_half_plane({p, q, r}, a, b);
        const Piece backward = clip_half_plane({q, p, r}, a, b);
        // The created vertex on edge p-q must be the same in both results.
        const auto side = [&](const CutVertex& v) {
            return (b.x - a.x) * (v.y - a.y) - (b.y - a.y) * (v.x - a.x);
        };
        const double dp = side(p), dq = side(q);
        if (!((dp > 0 && dq < 0) || (dp < 0 && dq > 0))) continue;
        const auto on_pq = [&](const Piece& piece) {
            std::vector<CutVertex> found;
            for (const CutVertex& v : piece) {
                if (v.source != -1) continue;
                const double cross = (q.x - p.x) * (v.y - p.y) - (q.y - p.y) * (v.x - p.x);
                const double len = std::hypot(q.x - p.x, q.y - p.y);
                if (std::fabs(cross) / len < 1e-3) found.push_back(v);
            }
            return found;
        };
        const auto f = on_pq(forward), g = on_pq(backward);
        ASSERT_EQ(f.size(), 1u) << "seed " << seed << " trial " << trial;
        ASSERT_EQ(g.size(), 1u) << "seed " << seed << " trial " << trial;
        EXPECT_TRUE(same_bits(f[0].x, g[0].x) && same_bits(f[0].y, g[0].y) && same_bits(f[0].z, g[0].z))
            << "seed " << seed << " trial " << trial;
        // The height follows the edge linearly.
        const double t = std::hypot(f[0].x - p.x, f[0].y - p.y) / std::hypot(q.x - p.x, q.y - p.y);
        EXPECT_NEAR(f[0].z, p.z + t * (q.z - p.z), 1e-6 * (1 + std::fabs(q.z - p.z)))
            << "seed " << seed << " trial " << trial;
    }
}

TEST(ClipHalfPlane, VertexOnTheLineIsSharedAndAHalfOfTwoVerticesIsDropped) {
    // A triangle with its edge 0-1 on the line y = 0.
    const Piece tri = {{0, 0, 0, 0}, {100, 0, 0, 1}, {50, 80, 0, 2}};
    const Piece left = clip_half_plane(tri, {0, 0}, {1, 0});
    const Piece right = clip_half_plane(tri, {1, 0}, {0, 0});
    EXPECT_EQ(left.size(), 3u);
    EXPECT_EQ(right.size(), 2u);  // just the edge on the line
    std::vector<Piece> kept;
    split_piece(tri, {0, 0}, {1, 0}, kept);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].size(), 3u);
}

TEST(SplitPiece, PieceLyingWhollyOnTheLineIsKeptOnce) {
    // A degenerate piece on the cut line, and any piece cut by a line whose two ends coincide (what
    // a TRK with a single surface line gives for every cross-track cut).
    struct Case {
        const char* name;
        Piece piece;
        GroundPoint a, b;
    };
    const Case cases[] = {
        {"collinear piece on the line", {{0, 0, 0, 0}, {50, 50, 1, 1}, {100, 100, 2, 2}}, {0, 0}, {10, 10}},
        {"line of zero length", square(0, 0, 100), {40, 40}, {40, 40}},
    };
    for (const Case& c : cases) {
        std::vector<Piece> out;
        split_piece(c.piece, c.a, c.b, out);
        ASSERT_EQ(out.size(), 1u) << c.name;
        ASSERT_EQ(out[0].size(), c.piece.size()) << c.name;
        for (std::size_t i = 0; i < c.piece.size(); ++i)
            EXPECT_EQ(out[0][i].source, c.piece[i].source) << c.name;
    }
}

TEST(SplitPiece, HalvesOfRandomConvexPolygonsAddUpToTheirArea) {
    const unsigned seed = 4242;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(0, 6.283185307179586), radius(100, 5000), coord(-3000, 3000);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<double> angles(3 + trial % 6);
        for (double& a : angles) a = angle(rng);
        std::sort(angles.begin(), angles.end());
        const double r = radius(rng);
        Piece poly;
        for (std::size_t i = 0; i < angles.size(); ++i)
            poly.push_back(
                {r * std::cos(angles[i]), r * std::sin(angles[i]), 0, static_cast<std::int32_t>(i)});
        const GroundPoint a{coord(rng), coord(rng)}, b{coord(rng), coord(rng)};
        std::vector<Piece> halves;
        split_piece(poly, a, b, halves);
        double sum = 0;
        for (const Piece& h : halves) {
            EXPECT_GE(shoelace_sum(h), 0) << "seed " << seed << " trial " << trial;
            sum += shoelace_sum(h);
        }
        const double whole = shoelace_sum(poly);
        // A half of fewer than 3 vertices has no area to lose.
        EXPECT_NEAR(sum, whole, 1e-9 * r * r) << "seed " << seed << " trial " << trial;
    }
}

std::vector<Vec3> rect(double x0, double y0, double x1, double y1, double z = 0) {
    return {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
}

Piece as_piece(const std::vector<Vec3>& polygon) {
    Piece piece;
    for (std::size_t i = 0; i < polygon.size(); ++i)
        piece.push_back({polygon[i].x, polygon[i].y, polygon[i].z, static_cast<std::int32_t>(i)});
    return piece;
}

double total_area(const std::vector<Piece>& pieces) {
    double sum = 0;
    for (const Piece& p : pieces) sum += shoelace_sum(p);
    return sum;
}

std::vector<int> sources(const Piece& piece) {
    std::vector<int> s;
    for (const CutVertex& v : piece) s.push_back(v.source);
    return s;
}

TEST(CutPolygon, CutsAcrossAtInteriorStationsAndAlongInteriorLines) {
    // Stations every 4000 along x; lines at y = -2000, 0, 2000 (or without the middle one).
    struct Case {
        const char* name;
        std::vector<std::int32_t> lines;
        std::vector<Vec3> polygon;
        PolyKind kind;
        std::size_t want_pieces;
    };
    const Case cases[] = {
        {"inside one cell", {-2000, 0, 2000}, rect(9000, 100, 11000, 1900), PolyKind::Road, 1},
        {"stations equal to its ends", {-2000, 0, 2000}, rect(8000, 100, 12000, 1900), PolyKind::Road, 1},
        {"across one station", {-2000, 0, 2000}, rect(7000, 100, 9000, 1900), PolyKind::Road, 2},
        {"across two stations and the middle line",
         {-2000, 0, 2000},
         rect(7000, -500, 13000, 500),
         PolyKind::Road,
         6},
        {"two lines: across only", {-2000, 2000}, rect(7000, -500, 13000, 500), PolyKind::Road, 3},
        {"wall: across only", {-2000, 0, 2000}, rect(7000, -500, 13000, 500), PolyKind::Wall, 3},
    };
    for (const Case& c : cases) {
        const TRK trk = testing::straight_trk(c.lines, 4000, 50);
        Inverse inverse(trk);
        // The estimate made before cutting foresees the pieces of a convex polygon exactly.
        const CutEstimate estimate =
            estimate_cut(plan_cut(c.polygon, trk.height_stations(1), trk, inverse), 4, c.kind, trk);
        EXPECT_EQ(estimate.pieces, static_cast<double>(c.want_pieces)) << c.name;
        const CutResult r = cut_polygon(c.polygon, c.kind, trk.height_stations(1), trk, inverse);
        EXPECT_EQ(r.pieces.size(), c.want_pieces) << c.name;
        EXPECT_FALSE(r.reversed) << c.name;
        const double whole = shoelace_sum(as_piece(c.polygon));
        EXPECT_NEAR(total_area(r.pieces), whole, 1e-9 * whole) << c.name;
        if (c.want_pieces == 1) {
            EXPECT_EQ(sources(r.pieces[0]), (std::vector<int>{0, 1, 2, 3})) << c.name;
        }
    }
}

TEST(CutPolygon, ClockwiseRoadIsTurnedRoundAndClockwiseWallIsNot) {
    const TRK trk = testing::straight_trk({-2000, 0, 2000}, 4000, 50);
    Inverse inverse(trk);
    std::vector<Vec3> cw = rect(7000, 100, 9000, 1900);
    std::reverse(cw.begin(), cw.end());
    const auto stations = trk.height_stations(1);
    const CutResult road = cut_polygon(cw, PolyKind::Road, stations, trk, inverse);
    EXPECT_TRUE(road.reversed);
    for (const Piece& p : road.pieces) EXPECT_GT(shoelace_sum(p), 0);
    const CutResult wall = cut_polygon(cw, PolyKind::Wall, stations, trk, inverse);
    EXPECT_FALSE(wall.reversed);
    for (const Piece& p : wall.pieces) EXPECT_LT(shoelace_sum(p), 0);
    EXPECT_EQ(road.pieces.size(), 2u);
    EXPECT_EQ(wall.pieces.size(), 2u);
}

TEST(CutPolygon, OneSurfaceLineDoesNotMultiplyPieces) {
    // With one line both ends of every cross-track cut coincide, so no vertex is on either side.
    const TRK trk = testing::straight_trk({0}, 4000, 50);
    Inverse inverse(trk);
    const std::vector<Vec3> polygon = rect(7000, -500, 21000, 500);  // spans 4 stations
    const CutResult r = cut_polygon(polygon, PolyKind::Road, trk.height_stations(1), trk, inverse);
    ASSERT_EQ(r.pieces.size(), 1u);
    EXPECT_EQ(sources(r.pieces[0]), (std::vector<int>{0, 1, 2, 3}));
}

// Each cut splits every piece so far; a polygon whose distinct stations n and vertices v give
// n (n + v) above 30 million is refused before it is cut, and repeats of one station count once.
TEST(CutPolygon, PolygonOverTooManyStationsIsRefused) {
    const TRK trk = testing::straight_trk({-2000, 2000}, 100000, 1);
    Inverse inverse(trk);
    const std::vector<Vec3> quad = rect(100, -500, 30200, 500);  // within half a lap
    struct Case {
        int count;    // distinct stations 101, 102, ..., all inside the polygon
        int repeats;  // copies of each
        int rounds;   // the polygon runs round the quad's corners this many times
        std::string error;
    };
    const Case cases[] = {
        {5476, 1, 1, "polygon crosses too many stations (5476)"},  // 5476 * 5480 > 3 * 10^7
        {30000, 1, 1, "polygon crosses too many stations (30000)"},
        {100, 200, 1, ""},                                            // 20,000 entries, 100 cuts
        {100, 1, 250000, "polygon crosses too many stations (100)"},  // a million vertices
    };
    for (const Case& c : cases) {
        std::vector<Vec3> polygon;
        for (int k = 0; k < c.rounds; ++k) polygon.insert(polygon.end(), quad.begin(), quad.end());
        std::vector<double> stations;
        for (int k = 0; k < c.count; ++k) stations.insert(stations.end(), c.repeats, 101.0 + k);
        std::string error;
        try {
            const CutResult r = cut_polygon(polygon, PolyKind::Wall, stations, trk, inverse);
            EXPECT_EQ(r.pieces.size(), static_cast<std::size_t>(c.count + 1)) << c.count;
        } catch (const Error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.count;
    }
}

// The estimate counts cut steps as cut_polygon's own bound does: distinct stations n times n plus
// the vertices, repeats of a station once.
TEST(CutPlan, WorkIsStationsTimesStationsAndVertices) {
    const TRK trk = testing::straight_trk({-2000, 2000}, 100000, 1);
    Inverse inverse(trk);
    std::vector<double> stations;
    for (int k = 0; k < 100; ++k) stations.insert(stations.end(), 3, 1000.0 + 100 * k);  // 1000 .. 10900
    const CutPlan plan = plan_cut(rect(500, -500, 20000, 500), stations, trk, inverse);
    EXPECT_EQ(plan.cuts.size(), 100u);
    EXPECT_EQ(plan.lo, 500.0);
    EXPECT_EQ(plan.hi, 20000.0);
    const CutEstimate quad = estimate_cut(plan, 4, PolyKind::Wall, trk);
    EXPECT_EQ(quad.work, 100.0 * 104);
    EXPECT_EQ(quad.pieces, 101.0);
    const CutEstimate none = estimate_cut(plan_cut({}, stations, trk, inverse), 0, PolyKind::Road, trk);
    EXPECT_EQ(none.work, 0.0);
    EXPECT_EQ(none.pieces, 0.0);
}

// One rebuild may take 30 million cut steps and make a million new polygons; past either, the
// message names the tolerance in inches.
TEST(CutPlan, BoundOfOneRebuild) {
    struct Case {
        CutEstimate plan;
        double tolerance;  // track units
        std::string error;
    };
    const Case cases[] = {
        {{3e7, 1e6}, 125, ""},
        {{3e7 + 1, 10}, 125, "too much to cut at tolerance 0.25 in (30000001 cut steps, 10 new polygons)"},
        {{10, 1e6 + 1}, 50, "too much to cut at tolerance 0.1 in (10 cut steps, 1000001 new polygons)"},
        {{4.8e9, 1.6e6},
         5e-6,
         "too much to cut at tolerance 1e-08 in (4800000000 cut steps, 1600000 new polygons)"},
    };
    for (const Case& c : cases) {
        std::string error;
        try {
            check_cut_plan(c.plan, c.tolerance);
        } catch (const Error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.plan.work << " steps, " << c.plan.pieces << " polygons";
    }
}

TEST(CutPolygon, RepeatedStationCutsLikeASingleOne) {
    // 80 entries of one section put its station 80 times into the list; on a diagonal straight the
    // crossings are inexact, so cutting again along the same line would leave slivers behind.
    TRK once = testing::diagonal_trk({-2000, 0, 2000}, 4000, 50);
    TRK repeated = once;
    testing::repeat_section(repeated, 5, 79);
    Inverse inverse_once(once), inverse_repeated(repeated);
    const auto stations = repeated.height_stations(1);
    ASSERT_EQ(std::count(stations.begin(), stations.end(), 20000.0), 80);
    // A quad around the point 20000 along, 700 across, in the diagonal frame.
    const auto at = [](double s, double w) { return Vec3{s * 0.6 - w * 0.8, s * 0.8 + w * 0.6, 0}; };
    const std::vector<Vec3> polygon = {at(19000, 300), at(21000, 200), at(21500, 1500), at(18700, 1300)};
    for (const PolyKind kind : {PolyKind::Road, PolyKind::Wall}) {
        const CutResult a = cut_polygon(polygon, kind, once.height_stations(1), once, inverse_once);
        const CutResult b = cut_polygon(polygon, kind, stations, repeated, inverse_repeated);
        ASSERT_EQ(a.pieces.size(), 2u);
        ASSERT_EQ(b.pieces.size(), a.pieces.size());
        for (std::size_t i = 0; i < a.pieces.size(); ++i) {
            ASSERT_EQ(b.pieces[i].size(), a.pieces[i].size()) << i;
            for (std::size_t j = 0; j < a.pieces[i].size(); ++j) {
                EXPECT_EQ(b.pieces[i][j].x, a.pieces[i][j].x);
                EXPECT_EQ(b.pieces[i][j].y, a.pieces[i][j].y);
                EXPECT_EQ(b.pieces[i][j].source, a.pieces[i][j].source);
            }
        }
    }
}

}  // namespace
}  // namespace lapsmith
