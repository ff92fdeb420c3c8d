// Properties of the rebuilt road and walls on synthesized tracks, checked over every replaced entry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "retessellation/cutting.h"
#include "retessellation/finishing.h"
#include "retessellation/retessellate.h"
#include "retessellation/walk.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

constexpr double kTolerance = 0.25 * 500;

struct Track {
    const char* name;
    support::SynthOptions options;
};

std::vector<Track> tracks() {
    std::vector<Track> t;
    t.push_back({"small oval, 2 lines", support::small_oval()});
    t.push_back({"banked oval, 3 lines", support::banked_oval()});
    t.push_back({"hilly course, 6 lines", support::hilly_course()});
    support::SynthOptions raised = support::banked_oval();
    raised.deviation = support::Deviation::offset;
    raised.offset = 120;
    t.push_back({"banked oval, 3 lines, model 120 above", raised});
    support::SynthOptions two = support::hilly_course();
    two.line_count = 2;
    t.push_back({"hilly course, 2 lines", two});
    return t;
}

// Twice the 3-D vector area (Newell), so that vertical wall pieces count too.
double area3(const NewPolygon& p) {
    double nx = 0, ny = 0, nz = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const NewVertex& a = p[i];
        const NewVertex& b = p[(i + 1) % p.size()];
        nx += (double(a.y) - b.y) * (double(a.z) + b.z);
        ny += (double(a.z) - b.z) * (double(a.x) + b.x);
        nz += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    return std::sqrt(nx * nx + ny * ny + nz * nz);
}

Piece ground_piece(const NewPolygon& p) {
    Piece piece;
    for (const NewVertex& v : p) piece.push_back({double(v.x), double(v.y), double(v.z), 0});
    return piece;
}

double perimeter(const NewPolygon& p) {
    double sum = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const NewVertex& a = p[i];
        const NewVertex& b = p[(i + 1) % p.size()];
        sum += std::hypot(double(a.x) - b.x, double(a.y) - b.y);
    }
    return sum;
}

// Whether (x, y, z) lies on the segment e (within 2 horizontally) at the segment's height (within 1).
bool on_edge(const NewVertex& v, const ModelVertex& a, const ModelVertex& b) {
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const double len2 = dx * dx + dy * dy;
    if (len2 == 0) return false;
    const double t = ((v.x - a.x) * dx + (v.y - a.y) * dy) / len2;
    if (t < -0.01 || t > 1.01) return false;
    const double dist = std::fabs((v.y - a.y) * dx - (v.x - a.x) * dy) / std::sqrt(len2);
    return dist < 2.5 && std::fabs(v.z - (a.z + t * (double(b.z) - a.z))) <= 1.5;
}

// The driver's phases up to the finishing: the properties below are those of the grid and of the
// heights, which the stitching then only extends by vertices of neighbouring pieces.
Retess finished_pieces(const O3D& model, const TRK& trk, Inverse& inverse,
                       const std::vector<double>& stations) {
    Retess out;
    model.collect_nodes(out.nodes, out.refs);
    walk_lists(model, select_lists(model, out.nodes), out);
    const KeptEdges kept = classify(out, model, inverse, false, true);
    for (PolyRef& e : out.polys) {
        if (e.kind == PolyKind::Keep) continue;
        const std::vector<ModelVertex> vs = read_polygon(model, e.polygon);
        std::vector<Vec3> positions;
        for (const ModelVertex& v : vs) positions.push_back({double(v.x), double(v.y), double(v.z)});
        CutResult cut = cut_polygon(positions, e.kind, stations, trk, inverse);
        finish_polygon(e, std::move(cut.pieces), cut.reversed, vs, kept, inverse);
    }
    return out;
}

void PrintTo(const Track& track, std::ostream* os) {
    *os << track.name;
}

class SynthProperties : public ::testing::TestWithParam<Track> {};

TEST_P(SynthProperties, RebuiltPiecesCoverTheirPolygonsOnTheGridAndOnTheSurface) {
    const Track& track = GetParam();
    const support::SynthTrack synth = support::synthesize(track.options);
    const TRK& trk = synth.trk;
    const O3D model(synth.model_bytes);
    Inverse inverse(trk);
    const std::vector<double> stations = trk.height_stations(kTolerance);
    const Retess out = finished_pieces(model, trk, inverse, stations);

    // The complete rebuild keeps every piece a polygon of 3 to 8 vertices with an area.
    Retess full;
    retessellate(model, trk, inverse, kTolerance, false, true, full);
    ASSERT_EQ(full.polys.size(), out.polys.size());
    for (std::size_t i = 0; i < full.polys.size(); ++i) {
        const PolyRef& e = full.polys[i];
        EXPECT_EQ(e.replaced, out.polys[i].replaced);
        EXPECT_EQ(full.slot_of.at({e.parent, e.index}), i);
        if (e.replaced) {
            EXPECT_NE(e.kind, PolyKind::Keep);
        }
        for (const NewPolygon& p : e.pieces) {
            EXPECT_GE(p.size(), 3u);
            EXPECT_LE(p.size(), 8u);
            EXPECT_GT(area3(p), 0);
        }
    }

    // The edges of the kept polygons.
    std::vector<std::pair<ModelVertex, ModelVertex>> kept_edges;
    for (const PolyRef& e : out.polys) {
        if (e.replaced) continue;
        const std::vector<ModelVertex> vs = read_polygon(model, e.polygon);
        for (std::size_t i = 0; i < vs.size(); ++i) {
            kept_edges.push_back({vs[i], vs[(i + 1) % vs.size()]});
        }
    }
    std::set<std::array<std::int32_t, 6>> kept_keys;
    for (const auto& [a, b] : kept_edges) kept_keys.insert(edge_key(a, b));

    std::size_t road = 0, wall = 0;
    for (const PolyRef& e : out.polys) {
        if (!e.replaced) continue;
        SCOPED_TRACE(testing::Message() << track.name << ", polygon at " << e.polygon);
        const std::vector<ModelVertex> vs = read_polygon(model, e.polygon);
        // The polygon's own edges that a kept polygon shares.
        std::vector<std::pair<ModelVertex, ModelVertex>> border;
        for (std::size_t i = 0; i < vs.size(); ++i)
            if (kept_keys.count(edge_key(vs[i], vs[(i + 1) % vs.size()])))
                border.push_back({vs[i], vs[(i + 1) % vs.size()]});

        for (const NewPolygon& p : e.pieces) {
            ASSERT_GE(p.size(), 3u);
            ASSERT_LE(p.size(), 8u);
            EXPECT_GT(area3(p), 0);
        }

        // A vertex at a model vertex's ground position is that vertex, with its height and (the model's
        // texture being affine) its texture coordinates; or, for road, a vertex that a cut passing within
        // rounding of it created, which lies on the surface like every created one.
        const auto copy_of = [&](const NewVertex& v) {
            return std::find_if(vs.begin(), vs.end(),
                                [&](const ModelVertex& m) { return m.x == v.x && m.y == v.y && m.z == v.z; });
        };
        for (const NewPolygon& p : e.pieces)
            for (const NewVertex& v : p) {
                const auto m = copy_of(v);
                if (m == vs.end()) continue;  // created; road ones are checked below
                EXPECT_LE(std::abs(v.u - m->u), 1) << v.x << ", " << v.y << ", " << v.z;
                EXPECT_LE(std::abs(v.v - m->v), 1) << v.x << ", " << v.y << ", " << v.z;
            }

        if (e.kind == PolyKind::Wall) {
            ++wall;
            continue;
        }
        ++road;

        // Areas add up, up to the rounding of the vertices and the slivers below 4000 that were dropped.
        Piece polygon;
        for (const ModelVertex& v : vs) polygon.push_back({double(v.x), double(v.y), double(v.z), 0});
        double sum = 0, slack = 4000;
        for (const NewPolygon& p : e.pieces) {
            sum += shoelace_sum(ground_piece(p));
            slack += 4000 + 2 * perimeter(p);
        }
        EXPECT_NEAR(std::fabs(sum), std::fabs(shoelace_sum(polygon)), slack);

        const double hint = inverse.lookup(vs[0].x, vs[0].y).s;
        for (const NewPolygon& p : e.pieces) {
            // One station interval: no station strictly inside the piece's range of s (2 units of slack).
            double lo = 1e300, hi = -1e300;
            for (const NewVertex& v : p) {
                const double s = inverse.lookup(v.x, v.y, &hint).s;
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            EXPECT_TRUE(cut_stations(lo + 2, hi - 2, stations, trk.length).empty()) << lo << " .. " << hi;

            // No interior line's chord over that interval runs through the piece.
            const double mid = trk.wrap_along((lo + hi) / 2);
            const auto k = static_cast<std::size_t>(std::upper_bound(stations.begin(), stations.end(), mid) -
                                                    stations.begin());
            const double s0 = k >= 1 ? stations[k - 1] : stations.back() - trk.length;
            const double s1 = k < stations.size() ? stations[k] : stations.front() + trk.length;
            for (std::size_t j = 1; j + 1 < trk.lines.size(); ++j) {
                const SurfacePoint a = trk.eval(s0, trk.lines[j]), b = trk.eval(s1, trk.lines[j]);
                const double len = std::hypot(b.x - a.x, b.y - a.y);
                double dmin = 1e300, dmax = -1e300;
                for (const NewVertex& v : p) {
                    const double d = ((b.x - a.x) * (v.y - a.y) - (b.y - a.y) * (v.x - a.x)) / len;
                    dmin = std::min(dmin, d);
                    dmax = std::max(dmax, d);
                }
                EXPECT_FALSE(dmin < -2 && dmax > 2) << "line " << j << ": " << dmin << " .. " << dmax;
            }

            // Created vertices lie on the surface or on a kept border edge (or are a kept vertex
            // that the stitching inserted).
            for (const NewVertex& v : p) {
                if (copy_of(v) != vs.end()) continue;
                const bool on_surface = std::fabs(v.z - inverse.lookup(v.x, v.y).z) <= 1;
                const bool on_border = std::any_of(border.begin(), border.end(), [&](const auto& edge) {
                    return on_edge(v, edge.first, edge.second);
                });
                EXPECT_TRUE(on_surface || on_border) << v.x << ", " << v.y << ", " << v.z;
            }
        }
    }
    EXPECT_GT(road, 0u) << track.name;
    EXPECT_GT(wall, 0u) << track.name;
}

INSTANTIATE_TEST_SUITE_P(Tracks, SynthProperties, ::testing::ValuesIn(tracks()),
                         [](const ::testing::TestParamInfo<Track>& param) {
                             return "track" + std::to_string(param.index);
                         });

struct CrossingTrack {
    const char* name;
    support::SynthOptions (*make)();
    std::int32_t crossings;
    bool one_height;  // the passes lie at one height where they cross, so either is a vertex's own
    // Some polygons rebuilt lie over the crossing, on the level the ground-plane answer misses (on
    // the low and sloped crossings the mesh is close enough there that none is replaced).
    bool deck_rebuilt;
};

const CrossingTrack kCrossingTracks[] = {
    {"eight", support::figure_eight, 1, false, true},
    {"eight75", support::figure_eight_bridge_7m5, 1, false, true},
    {"eight2", support::figure_eight_bridge_2m, 1, false, false},
    {"level", support::level_crossing, 1, true, false},
    {"sloped", support::sloped_crossing, 1, false, false},
    {"overpass", support::overpass, 1, false, true},
    {"nearmiss", support::near_miss, 0, false, false},
};

// Every new road vertex lies within half an inch of the surface of the pass its polygon was made on:
// the answer its height picks is on that polygon's row of the lap, and the vertex is on that answer.
TEST(SynthCrossing, RoadIsRebuiltOnItsOwnPass) {
    for (const CrossingTrack& t : kCrossingTracks) {
        const support::SynthTrack synth = support::synthesize(t.make());
        const TRK& trk = synth.trk;
        const O3D model(synth.model_bytes);
        Inverse inverse(trk);
        Retess out;
        retessellate(model, trk, inverse, kTolerance, false, true, out);
        ASSERT_EQ(inverse.crossings, t.crossings) << t.name;
        std::map<std::int32_t, const support::RoadPolygon*> made;
        for (const support::RoadPolygon& p : synth.road_polygons) made[p.node] = &p;

        std::size_t over_two_levels = 0, checked = 0;
        for (const PolyRef& e : out.polys) {
            if (!e.replaced || e.kind != PolyKind::Road) continue;
            // Kerbs, stripes and decals are rebuilt as road too, but were made on no row of the grid.
            const auto found = made.find(e.polygon);
            if (found == made.end()) continue;
            const support::RoadPolygon& row = *found->second;
            const double mid = 0.5 * (row.s_from + row.s_to), half = 0.5 * (row.s_to - row.s_from);
            const std::vector<ModelVertex> vs = read_polygon(model, e.polygon);
            double own = 0;
            for (const ModelVertex& v : vs) own += v.z;
            own /= static_cast<double>(vs.size());
            for (const NewPolygon& p : e.pieces)
                for (const NewVertex& v : p) {
                    const TrackPoint at = inverse.lookup_at(v.x, v.y, own);
                    const std::string where = std::string(t.name) + ", polygon at " +
                                              std::to_string(e.polygon) + ", vertex " + std::to_string(v.x) +
                                              ", " + std::to_string(v.y) + ", " + std::to_string(v.z);
                    ASSERT_LE(std::fabs(v.z - at.z), 250) << where;
                    if (!t.one_height) {
                        ASSERT_LE(std::fabs(std::remainder(at.s - mid, trk.length)), half + 1000)
                            << where << ": row from s " << row.s_from << " to " << row.s_to
                            << ", answer at s " << at.s;
                    }
                    if (at.z != inverse.lookup(v.x, v.y).z) ++over_two_levels;
                    ++checked;
                }
        }
        EXPECT_GT(checked, 0u) << t.name;
        // Vertices of a deck, whose ground-plane answer is the road below.
        if (t.deck_rebuilt) {
            EXPECT_GT(over_two_levels, 0u) << t.name;
        }
    }
}

// Under a bridge 2 m up, the top of a 1.5 m wall lies nearer the deck than the road it stands on. A
// vertex the cuts make on such a wall takes its height from the level of the wall's base, so every
// wall piece stands between its own road and the wall's top.
TEST(SynthCrossing, WallsUnderALowBridgeStandOnTheirOwnPass) {
    support::SynthOptions options = support::figure_eight();
    options.bridge_height = 39370;
    options.wall_height = 30000;
    const support::SynthTrack synth = support::synthesize(options);
    const TRK& trk = synth.trk;
    const O3D model(synth.model_bytes);
    Inverse inverse(trk);
    Retess out;
    retessellate(model, trk, inverse, kTolerance, false, true, out);
    ASSERT_EQ(inverse.crossings, 1);

    std::size_t under_deck = 0;
    for (const PolyRef& e : out.polys) {
        if (!e.replaced || e.kind != PolyKind::Wall) continue;
        const std::vector<ModelVertex> vs = read_polygon(model, e.polygon);
        double base = 1e300;
        for (const ModelVertex& v : vs) base = std::min(base, double(v.z));
        for (const NewPolygon& p : e.pieces)
            for (const NewVertex& v : p) {
                const double road = inverse.lookup_at(v.x, v.y, base).z;
                EXPECT_GE(v.z - road, -250) << "wall at " << e.polygon << ", vertex " << v.x << ", " << v.y;
                EXPECT_LE(v.z - road, options.wall_height + 250)
                    << "wall at " << e.polygon << ", vertex " << v.x << ", " << v.y << ", " << v.z;
                if (v.z - road > options.wall_height / 2 && inverse.lookup_at(v.x, v.y, v.z).z != road)
                    ++under_deck;
            }
    }
    // Tops of walls nearer the deck than their road.
    EXPECT_GT(under_deck, 0u);
}

}  // namespace
}  // namespace lapsmith
