// The road faults the synthesizer models for settling to mend, and the pieces that must move with the
// road: where the road lies off, and where the stripe, the decal and the kerbs sit on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "files/o3d.h"
#include "surface/inverse.h"
#include "surface/trk.h"
#include "tools/support/synth.h"

namespace lapsmith::support {
namespace {

struct Fault {
    const char* label;
    SynthOptions options;
};

std::vector<Fault> faults() {
    return {{"a stretch sunk 2 in", sunk_stretch()},
            {"raised 1.7 in", raised_model()},
            {"crests drawn as chords", crest_chords()},
            {"a banked corner modelled flat", flat_corner()},
            {"a figure-eight on the surface", figure_eight()}};
}

struct Polygon {
    bool asphalt = false;
    std::vector<ModelVertex> vertices;
};

std::vector<Polygon> polygons(const O3D& m) {
    NodeSet nodes;
    RefMap refs;
    m.collect_nodes(nodes, refs);
    std::vector<Polygon> out;
    for (const std::int32_t node : nodes) {
        if (m.word_at(node, 0) == 0) continue;
        const std::int32_t flavor = m.flavor_at(node);
        if (flavor != 1 && flavor != 2) continue;
        Polygon p;
        p.asphalt = flavor == 2 && (m.word_at(node, 1) & 1u) != 0;
        for (const std::int32_t v : m.polygon_vertices(node)) p.vertices.push_back(m.read_vertex(v));
        out.push_back(std::move(p));
    }
    return out;
}

using Position = std::array<std::int32_t, 3>;

Position position(const ModelVertex& v) {
    return {v.x, v.y, v.z};
}

std::set<Position> road_positions(const std::vector<Polygon>& all) {
    std::set<Position> road;
    for (const Polygon& p : all)
        if (p.asphalt)
            for (const ModelVertex& v : p.vertices) road.insert(position(v));
    return road;
}

// Within 2.5 of the edge's line in 3-D, more than 2 from both ends and strictly inside it.
bool lies_on_edge(const ModelVertex& c, const ModelVertex& a, const ModelVertex& b) {
    const double d[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double p[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (dd < 16) return false;
    const double t = (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / dd;
    if (!(t > 0.0001 && t < 0.9999) || t * std::sqrt(dd) <= 2 || (1 - t) * std::sqrt(dd) <= 2) return false;
    const double q[3] = {p[0] - t * d[0], p[1] - t * d[1], p[2] - t * d[2]};
    return q[0] * q[0] + q[1] * q[1] + q[2] * q[2] < 2.5 * 2.5;
}

// The height of the asphalt's fan triangle under (x, y), the highest where several hold it.
std::optional<double> road_face_z(const std::vector<Polygon>& all, double x, double y) {
    std::optional<double> best;
    for (const Polygon& p : all) {
        if (!p.asphalt) continue;
        for (std::size_t m = 2; m < p.vertices.size(); ++m) {
            const ModelVertex &v0 = p.vertices[0], &v1 = p.vertices[m - 1], &v2 = p.vertices[m];
            const double den = double(v1.y - v2.y) * (v0.x - v2.x) + double(v2.x - v1.x) * (v0.y - v2.y);
            if (den == 0) continue;
            const double l0 = (double(v1.y - v2.y) * (x - v2.x) + double(v2.x - v1.x) * (y - v2.y)) / den;
            const double l1 = (double(v2.y - v0.y) * (x - v2.x) + double(v0.x - v2.x) * (y - v2.y)) / den;
            const double l2 = 1 - l0 - l1;
            if (l0 < -1e-9 || l1 < -1e-9 || l2 < -1e-9) continue;
            const double z = l0 * v0.z + l1 * v1.z + l2 * v2.z;
            if (!best || z > *best) best = z;
        }
    }
    return best;
}

// Each fault puts the road where its options say, measured against the surface at the track
// coordinates the inverse lookup finds; and it lies off by what the reach meant for it covers.
TEST(SynthFaults, RoadLiesOffWhereTheFaultPutsIt) {
    for (const Fault& f : faults()) {
        SCOPED_TRACE(f.label);
        const SynthOptions& o = f.options;
        const SynthTrack t = synthesize(o);
        const O3D m(t.model_bytes);
        Inverse inverse(t.trk);
        const double lap = t.trk.length;
        double lowest = 0, highest = 0;
        for (const Polygon& p : polygons(m)) {
            if (!p.asphalt) continue;
            for (const ModelVertex& v : p.vertices) {
                const TrackPoint at = inverse.lookup(v.x, v.y);
                const double off = v.z - t.trk.eval(at.s, at.w).z;
                lowest = std::min(lowest, off);
                highest = std::max(highest, off);
                switch (o.deviation) {
                    case Deviation::sunk_stretch: {
                        const bool in = at.s >= o.stretch_from * lap && at.s <= o.stretch_to * lap;
                        ASSERT_NEAR(off, in ? o.offset : 0, 2.0) << "s " << at.s << " w " << at.w;
                        break;
                    }
                    case Deviation::offset:
                        ASSERT_NEAR(off, o.offset, 2.0) << "s " << at.s << " w " << at.w;
                        break;
                    case Deviation::crest_chords:
                        ASSERT_GE(off, -o.chord_depth - 2.0) << "s " << at.s << " w " << at.w;
                        ASSERT_LE(off, 2.0) << "s " << at.s << " w " << at.w;
                        break;
                    case Deviation::flat_corner:
                        // The oval's first turn, and half of each straight beside it.
                        if (at.s < 0.1 * lap || at.s > 0.65 * lap) {
                            ASSERT_NEAR(off, 0, 2.0) << "s " << at.s << " w " << at.w;
                        }
                        break;
                    default:
                        ASSERT_NEAR(off, 0, 2.0) << "s " << at.s << " w " << at.w;
                }
            }
        }
        if (o.deviation == Deviation::crest_chords) {
            EXPECT_LT(lowest, -6000) << "the deepest chord lies beyond a reach of 12 in";
        }
        if (o.deviation == Deviation::flat_corner) {
            EXPECT_GT(std::max(highest, -lowest), 30000) << "the edges lie more than 60 in off";
            EXPECT_LE(std::max(highest, -lowest), 36000) << "and within a reach of 72 in";
        }
    }
}

// The figure-eight's second straight crosses the first at the middle of both, on its bridge.
TEST(SynthFaults, FigureEightCrossesOnItsBridge) {
    const SynthOptions o = figure_eight();
    const TRK trk = synthesize(o).trk;
    double straight = 0;
    for (std::size_t k = 0; trk.sections[k].kind == 1; ++k) straight += trk.sections[k].length;
    const double first = 0.5 * straight;
    const SurfacePoint low = trk.eval(first, 0), high = trk.eval(first + 0.5 * trk.length, 0);
    EXPECT_LT(std::hypot(low.x - high.x, low.y - high.y), 5.0);
    EXPECT_NEAR(high.z - low.z, o.bridge_height, 0.01 * o.bridge_height);
}

// The stripe lies across the row that is most off, every vertex on a road edge along the track; the
// decal floats 6 above a road cell; kerbs on the inside of the turns stand 120 proud or lie flat.
TEST(SynthFaults, MarksAndKerbsSitOnTheRoad) {
    for (const Fault& f : faults()) {
        SCOPED_TRACE(f.label);
        const SynthTrack t = synthesize(f.options);
        const O3D m(t.model_bytes);
        Inverse inverse(t.trk);
        const std::vector<Polygon> all = polygons(m);
        const std::set<Position> road = road_positions(all);
        auto is_road_position = [&](const ModelVertex& v) { return road.count(position(v)) > 0; };
        EXPECT_EQ(t.counts.stripes, 1);
        EXPECT_EQ(t.counts.decals, 2);  // the start line and the decal

        auto off = [&](const ModelVertex& v) {
            const TrackPoint at = inverse.lookup(v.x, v.y);
            return v.z - t.trk.eval(at.s, at.w).z;
        };
        double most_off = 0;
        for (const Polygon& p : all)
            if (p.asphalt)
                for (const ModelVertex& v : p.vertices) most_off = std::max(most_off, std::abs(off(v)));

        const double edge_w = std::max(std::abs(t.trk.lines.front()), std::abs(t.trk.lines.back())) + 1000.0;
        int stripes = 0, decals = 0, raised_kerbs = 0, flat_kerbs = 0;
        for (const Polygon& p : all) {
            if (p.asphalt) continue;
            std::size_t on_road = 0;
            for (const ModelVertex& v : p.vertices) on_road += is_road_position(v);

            if (p.vertices.size() == 2 * std::size_t(t.counts.columns + 1)) {
                ++stripes;
                double stripe_off = 0;
                for (const ModelVertex& v : p.vertices) {
                    bool on_an_edge = false;
                    for (const Polygon& r : all) {
                        if (!r.asphalt) continue;
                        for (std::size_t i = 0; i < r.vertices.size(); ++i)
                            on_an_edge |=
                                lies_on_edge(v, r.vertices[i], r.vertices[(i + 1) % r.vertices.size()]);
                    }
                    EXPECT_TRUE(on_an_edge) << v.x << ", " << v.y << ", " << v.z;
                    stripe_off = std::max(stripe_off, std::abs(off(v)));
                }
                EXPECT_EQ(on_road, 0u);
                EXPECT_GE(stripe_off, 0.9 * most_off - 2);
                continue;
            }
            if (on_road == 0) {
                // The decal: every vertex a few units above the road face under it.
                ++decals;
                for (const ModelVertex& v : p.vertices) {
                    const std::optional<double> face = road_face_z(all, v.x, v.y);
                    ASSERT_TRUE(face.has_value()) << v.x << ", " << v.y;
                    EXPECT_NEAR(v.z - *face, 6.0, 1.0) << v.x << ", " << v.y;
                }
                continue;
            }
            // Walls stand on the road edge and kerbs lie beside it: a kerb's other vertices lie beyond
            // the road, at the height of the road edge beside them plus the kerb's rise.
            bool upright = false;
            for (const ModelVertex& v : p.vertices)
                for (const ModelVertex& w : p.vertices) upright |= w.x == v.x && w.y == v.y && w.z != v.z;
            if (upright || on_road != 2) continue;
            bool outside = true;
            for (const ModelVertex& v : p.vertices)
                if (!is_road_position(v)) outside &= std::abs(inverse.lookup(v.x, v.y).w) > edge_w;
            if (!outside) continue;  // the start line
            for (const ModelVertex& v : p.vertices) {
                if (is_road_position(v)) continue;
                const ModelVertex* inner = nullptr;
                for (const ModelVertex& w : p.vertices)
                    if (is_road_position(w) && (!inner || std::hypot(w.x - v.x, w.y - v.y) <
                                                              std::hypot(inner->x - v.x, inner->y - v.y)))
                        inner = &w;
                const int rise = v.z - inner->z;
                EXPECT_TRUE(std::abs(rise - 120) <= 1 || std::abs(rise) <= 1)
                    << v.x << ", " << v.y << " rise " << rise;
                (std::abs(rise) <= 1 ? flat_kerbs : raised_kerbs) += 1;
            }
        }
        const auto others =
            std::count_if(all.begin(), all.end(), [](const Polygon& p) { return !p.asphalt; });
        EXPECT_EQ(others, t.counts.walls + t.counts.kerbs + t.counts.decals + t.counts.stripes);
        EXPECT_EQ(stripes, 1);
        EXPECT_EQ(decals, 1);
        EXPECT_GT(raised_kerbs, 0);
        EXPECT_GT(flat_kerbs, 0);
    }
}

}  // namespace
}  // namespace lapsmith::support
