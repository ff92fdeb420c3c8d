/*
 * Runs the whole re-tessellation on small hand-built models and checks what it leaves in a Retess:
 * the entries, their kinds, their pieces and the error text. A test assembles nodes with
 * O3dBuilder and turns them into bytes from a root offset; run parses those bytes, builds a fresh
 * Inverse and returns the filled result. Expected numbers follow from straight tracks with
 * stations every 2000 units along x, so a shape from x = 9000 to 11000 is crossed by the station
 * at 10000. The last tests use a synthesized track and damaged models to check how the call fails.
 */
#include "retessellation/retessellate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "retessellation/cutting.h"
#include "tests/retessellation/track_fixtures.h"
#include "tools/support/builders.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

using support::kTexturedAsphalt;
using support::O3dBuilder;

// Settings a test gets when it passes none. The tolerance is in model units, 500 to the inch as in
// the inch figures further down, so 250 is half an inch.
struct Options {
    double tolerance = 250;
    bool asphalt_only = false;
    bool walls = true;
};

// The model and the Inverse are built anew for each call, so nothing learned in one run can reach
// the next.
Retess run(const Bytes& bytes, const TRK& trk, const Options& options = {}) {
    const O3D model(bytes);
    Inverse inverse(trk);
    Retess out;
    retessellate(model, trk, inverse, options.tolerance, options.asphalt_only, options.walls, out);
    return out;
}

// Exceptions other than Error pass through and fail the test. The fallback text makes a missing
// failure show up as a plain mismatch with the wanted message.
std::string error_of(const Bytes& bytes, const TRK& trk) {
    try {
        run(bytes, trk);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

// Gives twice the signed area, positive for counter-clockwise order: a 2000 by 1000 rectangle
// yields 4,000,000. The 0 merely fills the source index that a cut vertex carries.
double area(const NewPolygon& p) {
    Piece piece;
    for (const NewVertex& v : p) piece.push_back({double(v.x), double(v.y), double(v.z), 0});
    return shoelace_sum(piece);
}

// Corners run counter-clockwise as long as x0 < x1 and y0 < y1. The division by 4 is on integers,
// so corners have to be multiples of 4 for the texture to stay exactly affine: 10200 gives 2550,
// but so would 10201.
std::int32_t quad(O3dBuilder& b, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                  std::int32_t z = 0, std::uint32_t attr = kTexturedAsphalt) {
    // u = x / 4, v = y / 4: an affine texture the fit reproduces.
    return b.polygon2(attr, 0,
                      {b.vertex(x0, y0, z, x0 / 4, y0 / 4), b.vertex(x1, y0, z, x1 / 4, y0 / 4),
                       b.vertex(x1, y1, z, x1 / 4, y1 / 4), b.vertex(x0, y1, z, x0 / 4, y1 / 4)});
}

// Flat at z = 0, stations every 2000 along x, lines at y = -4000, 4000.
const TRK& flat_two_lines() {
    // Built on first use and then shared by reference; being const, it cannot carry changes from
    // one test to another.
    static const TRK trk = testing::straight_trk({-4000, 4000}, 2000, 100);
    return trk;
}

// The one list here points at a flavor-8 node and not at a polygon, so it yields no entries
// although a polygon hangs below it. The node scan has still run, which is why nodes and refs are
// filled.
TEST(Retessellate, ModelWithoutPolygonListsIsWalkedButYieldsNoEntries) {
    O3dBuilder b;
    const std::int32_t poly = quad(b, 9000, 0, 11000, 1000);
    const std::int32_t root = b.node8(poly, b.list({b.node8(poly, 0, 0)}), 0);
    const Retess out = run(b.build(root), flat_two_lines());
    EXPECT_TRUE(out.polys.empty());
    EXPECT_TRUE(out.slot_of.empty());
    EXPECT_FALSE(out.nodes.empty());
    EXPECT_FALSE(out.refs.empty());
}

// x from 10200 to 11800 lies between the stations at 10000 and 12000, and y lies between the
// lines, so nothing cuts the quad. It still counts as replaced, by one piece equal to itself.
TEST(Retessellate, RoadInsideOneCellComesBackUnchangedWithItsTexture) {
    O3dBuilder b;
    const std::int32_t poly = quad(b, 10200, 0, 11800, 1000, 100);
    const Retess out = run(b.build(b.list({poly})), flat_two_lines());
    ASSERT_EQ(out.polys.size(), 1u);
    const PolyRef& e = out.polys[0];
    EXPECT_EQ(e.kind, PolyKind::Road);
    ASSERT_TRUE(e.replaced);
    ASSERT_EQ(e.pieces.size(), 1u);
    const NewPolygon want = {{10200, 0, 100, 2550, 0},
                             {11800, 0, 100, 2950, 0},
                             {11800, 1000, 100, 2950, 250},
                             {10200, 1000, 100, 2550, 250}};
    ASSERT_EQ(e.pieces[0].size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(e.pieces[0][i].x, want[i].x) << i;
        EXPECT_EQ(e.pieces[0][i].y, want[i].y) << i;
        EXPECT_EQ(e.pieces[0][i].z, want[i].z) << i;
        EXPECT_EQ(e.pieces[0][i].u, want[i].u) << i;
        EXPECT_EQ(e.pieces[0][i].v, want[i].v) << i;
    }
}

TEST(Retessellate, CutRoadPutsCreatedVerticesOnTheSurfaceOrOnAKeptNeighboursEdge) {
    // Road quad R and a kept quad K (referenced twice) share the edge y = 1000 from x = 9000 to 11000,
    // whose ends stand 100 and 200 above the surface; the station at x = 10000 cuts both edges of R.
    O3dBuilder b;
    const std::int32_t r = b.polygon2(
        kTexturedAsphalt, 0,
        {b.vertex(9000, 0, 0), b.vertex(11000, 0, 0), b.vertex(11000, 1000, 200), b.vertex(9000, 1000, 100)});
    const std::int32_t k = b.polygon2(0, 0,
                                      {b.vertex(9000, 1000, 100), b.vertex(11000, 1000, 200),
                                       b.vertex(11000, 2000, 0), b.vertex(9000, 2000, 0)});
    // Entries stand for references, not for distinct polygons: K is listed twice and gives two of
    // the three.
    const Retess out = run(b.build(b.list({r, k, k})), flat_two_lines());
    ASSERT_EQ(out.polys.size(), 3u);
    EXPECT_EQ(out.polys[1].kind, PolyKind::Keep);
    const PolyRef& e = out.polys[0];
    ASSERT_TRUE(e.replaced);
    ASSERT_EQ(e.pieces.size(), 2u);
    int created = 0;
    for (const NewPolygon& piece : e.pieces)
        for (const NewVertex& v : piece) {
            if (v.x != 10000) continue;
            ++created;
            // At y = 1000 the new vertex sits midway on K's edge, (100 + 200) / 2 = 150. At y = 0
            // no kept polygon shares the edge, so the height is that of the surface, 0.
            EXPECT_EQ(v.z, v.y == 1000 ? 150 : 0) << v.y;
        }
    EXPECT_EQ(created, 4);  // two created vertices, each in both pieces
    // Twice the area of the 2000 by 1000 quad: the two pieces neither overlap nor leave a gap.
    EXPECT_DOUBLE_EQ(area(e.pieces[0]) + area(e.pieces[1]), 2000.0 * 1000 * 2);
}

TEST(Retessellate, ClockwiseRoadKeepsItsWindingAcrossTheCut) {
    O3dBuilder b;
    const std::int32_t poly = b.polygon2(
        kTexturedAsphalt, 0,
        {b.vertex(9000, 0, 0), b.vertex(9000, 1000, 0), b.vertex(11000, 1000, 0), b.vertex(11000, 0, 0)});
    const Retess out = run(b.build(b.list({poly})), flat_two_lines());
    ASSERT_TRUE(out.polys[0].replaced);
    ASSERT_EQ(out.polys[0].pieces.size(), 2u);
    // A negative sum means clockwise, so both pieces have kept the order of the source polygon.
    for (const NewPolygon& p : out.polys[0].pieces) EXPECT_LT(area(p), 0);
}

TEST(Retessellate, WallIsCutAcrossAndItsCreatedVerticesFollowTheSurface) {
    // Surface rising along x (z = x / 10); a wall standing at y = 3000 from x = 9000 to 11000, its base
    // on the surface and its top 2000 above the base; the station at x = 10000 cuts it.
    const TRK trk = testing::straight_trk({-4000, 4000}, 2000, 100, 10, 0);
    O3dBuilder b;
    const std::int32_t wall = b.polygon2(0, 0,
                                         {b.vertex(9000, 3000, 900), b.vertex(11000, 3000, 1100),
                                          b.vertex(11000, 3000, 3100), b.vertex(9000, 3000, 2900)});
    // Lies at z = 0 while the surface runs from 900 to 1100 below x = 9000 to 11000, far more than
    // the tolerance of 250.
    const std::int32_t road = quad(b, 9000, 0, 11000, 2000);
    const Retess out = run(b.build(b.list({road, wall})), trk);
    ASSERT_EQ(out.polys.size(), 2u);
    EXPECT_EQ(out.polys[0].kind, PolyKind::Keep);  // flat road 900 to 1100 below its surface
    const PolyRef& e = out.polys[1];
    EXPECT_EQ(e.kind, PolyKind::Wall);
    ASSERT_TRUE(e.replaced);
    ASSERT_EQ(e.pieces.size(), 2u);
    for (const NewPolygon& piece : e.pieces)
        for (const NewVertex& v : piece)
            if (v.x == 10000) {
                // The base at x = 10000 is midway between 900 and 1100, the top midway between
                // 2900 and 3100. The surface is a plane, so it meets the base line there and the
                // created vertices are shifted by nothing.
                EXPECT_TRUE(v.z == 1000 || v.z == 3000) << v.z;
            }
}

TEST(Retessellate, WallMessageCannotAriseForAPolygonClassifiedWall) {
    // The closest case: exactly two vertices within 250 of the surface, one of them 249 off, the
    // others 250 off. Classification and wall base ask the same Inverse the same question.
    const TRK trk = testing::straight_trk({-4000, 4000}, 2000, 100, 10, 0);
    O3dBuilder b;
    // Distances from the surface are 249, 249, 250, 250 and 2100. Exactly 250 no longer counts as
    // on the surface, so the first two vertices are the pair that the wall's base needs.
    const std::int32_t wall = b.polygon2(
        0, 0,
        {b.vertex(9000, 3000, 900 + 249), b.vertex(11000, 3000, 1100 - 249),
         b.vertex(11000, 3000, 1100 + 250), b.vertex(10000, 3000, 1000 - 250), b.vertex(9000, 3000, 3000)});
    Retess out;
    ASSERT_NO_THROW(out = run(b.build(b.list({wall})), trk));
    ASSERT_EQ(out.polys.size(), 1u);
    EXPECT_EQ(out.polys[0].kind, PolyKind::Wall);
    EXPECT_TRUE(out.polys[0].replaced);
}

TEST(Retessellate, OneSurfaceLineRebuildsRoadWithoutDuplicatePieces) {
    const TRK trk = testing::straight_trk({0}, 2000, 100);
    O3dBuilder b;
    const std::int32_t poly = quad(b, 9000, -500, 15000, 500);
    const Retess out = run(b.build(b.list({poly})), trk);
    ASSERT_TRUE(out.polys[0].replaced);
    ASSERT_EQ(out.polys[0].pieces.size(), 1u);
    // Stations at 10000, 12000 and 14000 cross this road and the line y = 0 runs along it, yet one
    // piece must hold the full 6000 by 1000 area.
    EXPECT_DOUBLE_EQ(area(out.polys[0].pieces[0]), 6000.0 * 1000 * 2);
}

// A tolerance far too fine for the model fails before anything is cut (the small oval at 1e-8 in
// would take minutes, gigabytes and a 3DO of hundreds of megabytes), and leaves nothing replaced;
// real tolerances on the same track stay well within the bound.
TEST(Retessellate, TooMuchCuttingFailsBeforeTheCut) {
    const support::SynthTrack track = support::synthesize(support::small_oval());
    const O3D model(track.model_bytes);
    // These tolerances are 50, 125 and 500 units. Each gets its own Inverse and Retess, so an
    // earlier pass cannot help a later one.
    for (const double inches : {0.1, 0.25, 1.0}) {
        Inverse inverse(track.trk);
        Retess out;
        EXPECT_NO_THROW(retessellate(model, track.trk, inverse, inches * 500, false, true, out)) << inches;
    }
    Inverse inverse(track.trk);
    Retess out;
    std::string error;
    try {
        retessellate(model, track.trk, inverse, 1e-8 * 500, false, true, out);
    } catch (const Error& e) {
        error = e.what();
    }
    // The message gives the tolerance in inches. The exact counts are compared, so a change in how
    // the work is estimated shows up here even if the call still fails.
    EXPECT_EQ(error, "too much to cut at tolerance 1e-08 in (2297791256 cut steps, 489737 new polygons)");
    // Entries may already be listed when the error is thrown; what has to hold is that none of
    // them is marked as replaced.
    for (const PolyRef& entry : out.polys) EXPECT_FALSE(entry.replaced);
}

TEST(Retessellate, DamagedModelsGiveTheModelMessages) {
    const TRK& trk = flat_two_lines();
    struct Case {
        const char* name;
        Bytes bytes;
        std::string want;
    };
    std::vector<Case> cases;
    {
        O3dBuilder b;
        const std::int32_t poly = quad(b, 9000, 0, 11000, 1000);
        std::int32_t below = poly;
        // Each turn wraps the previous node, so the polygon ends up under 201 nodes.
        for (int i = 0; i < 201; ++i) below = b.node8(below, 0, 0);
        cases.push_back(
            {"201 nested flavor-8 nodes", b.build(b.list({poly, below})), "3DO nesting too deep"});
    }
    {
        O3dBuilder b;
        const std::int32_t poly = quad(b, 9000, 0, 11000, 1000);
        // This message names the offset that the builder returned, with no header added.
        const std::int32_t bad = b.add({0x80000021u});
        cases.push_back({"invalid flavor word", b.build(b.list({poly, bad})),
                         format_message("bad flavor at %lld", static_cast<long long>(bad))});
    }
    {
        O3dBuilder b;
        const std::int32_t v = b.vertex(9000, 0, 0);
        const std::int32_t poly = b.polygon2(kTexturedAsphalt, 0, {v, v, 100000});  // vertex beyond the body
        const Bytes bytes = b.build(b.list({poly}));
        const long long header = 20;
        // Here the position is counted from the start of the bytes, header included: 20 + 100000 =
        // 100020.
        cases.push_back({"vertex beyond the end", bytes,
                         format_message("read past end of data at %lld", header + 100000)});
    }
    {
        O3dBuilder b;
        b.add({0});  // offset 0 would read as an empty slot
        // No vertex offsets follow the count, so the wanted message can appear only if the count
        // is refused before they are read.
        const std::int32_t poly = b.add({0x80000002u, 1, 0, 1000000});  // 1,000,001 vertices
        cases.push_back({"vertex count too large", b.build(b.list({poly})), "bad record count"});
    }
    {
        O3dBuilder b;
        const std::int32_t poly = quad(b, 9000, 0, 11000, 1000);
        const std::int32_t list = b.list({poly, -16});
        cases.push_back({"negative pointer", b.build(list), "bad offset -16"});
    }
    for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes, trk), c.want) << c.name;
}

}  // namespace
}  // namespace lapsmith
