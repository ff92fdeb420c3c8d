// Whole tracks settled and then rebuilt: every road fault the synthesizer models is mended within
// the tolerance at the reach that covers it, and what stands or lies on the road (walls, kerbs, a
// decal, a stripe) keeps its place on it; tracks with nothing off, and a figure-eight on a bridge,
// come back untouched.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/dat.h"
#include "files/o3d.h"
#include "files/o3d_writer.h"
#include "retessellation/retessellate.h"
#include "retessellation/settle.h"
#include "retessellation/walk.h"
#include "surface/deviation.h"
#include "surface/inverse.h"
#include "surface/trk.h"
#include "tools/support/sample_tree.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

constexpr double kTolIn = 0.25;
constexpr double kTolerance = kTolIn * kUnitsPerInch;
constexpr double kGrow = std::min(kTolerance, 250.0);

struct Fixture {
    TRK trk;
    Bytes model;
};

Fixture synthesized(const support::SynthOptions& options) {
    support::SynthTrack t = support::synthesize(options);
    return {std::move(t.trk), std::move(t.model_bytes)};
}

const Bytes& sample_file(const std::string& path) {
    static const std::vector<support::SampleFile> files = support::sample_tree();
    for (const support::SampleFile& f : files)
        if (f.path == path) return f.bytes;
    throw Error("no sample file " + path);
}

Fixture sample(const std::string& trk_path, const std::string& model_path) {
    return {parse_trk(sample_file(trk_path)), sample_file(model_path)};
}

Fixture archived_sample(const std::string& archive, const std::string& trk_name,
                        const std::string& model_name) {
    Fixture f;
    for (const DatEntry& e : read_dat_directory(sample_file(archive))) {
        if (dat_entry_name(e) == trk_name) f.trk = parse_trk(e.data);
        if (dat_entry_name(e) == model_name) f.model = e.data;
    }
    return f;
}

// --- The model's polygons and the road among them ---

using Position = std::array<std::int32_t, 3>;

Position position(const ModelVertex& v) {
    return {v.x, v.y, v.z};
}

struct Polygon {
    bool road = false;  // flat textured asphalt of at least 3 vertices
    std::vector<std::int32_t> records;
    std::vector<ModelVertex> vertices;
};

/// Every reachable flavor-1 and flavor-2 polygon in ascending offset order, keyed by its offset.
std::map<std::int32_t, Polygon> polygons(const O3D& m) {
    NodeSet nodes;
    RefMap refs;
    m.collect_nodes(nodes, refs);
    std::map<std::int32_t, Polygon> out;
    for (const std::int32_t node : nodes) {
        if (m.word_at(node, 0) == 0) continue;
        const std::int32_t flavor = m.flavor_at(node);
        if (flavor != 1 && flavor != 2) continue;
        Polygon p;
        p.records = m.polygon_vertices(node);
        for (const std::int32_t v : p.records) p.vertices.push_back(m.read_vertex(v));
        p.road = flavor == 2 && (m.word_at(node, 1) & 1u) != 0 && p.vertices.size() >= 3 &&
                 polygon_cz(p.vertices) > 0.5;
        out.emplace(node, std::move(p));
    }
    return out;
}

/// The height of the road under (x, y): the fan triangles of its polygons, found through a grid of
/// cells. A point on the road's outer edge (where walls stand) counts as on it.
class RoadHeights {
  public:
    explicit RoadHeights(const std::map<std::int32_t, Polygon>& all) {
        for (const auto& [node, p] : all) {
            if (!p.road) continue;
            for (std::size_t m = 2; m < p.vertices.size(); ++m) {
                const auto index = static_cast<std::uint32_t>(triangles_.size());
                triangles_.push_back({p.vertices[0], p.vertices[m - 1], p.vertices[m]});
                const auto& t = triangles_.back();
                const auto [x0, x1] = std::minmax({t[0].x, t[1].x, t[2].x});
                const auto [y0, y1] = std::minmax({t[0].y, t[1].y, t[2].y});
                for (std::int64_t cx = cell(x0); cx <= cell(x1); ++cx)
                    for (std::int64_t cy = cell(y0); cy <= cell(y1); ++cy)
                        cells_[key(cx, cy)].push_back(index);
            }
        }
    }

    /// The height on the triangle that holds (x, y) best; none when no triangle comes within 1e-4 of
    /// its size.
    std::optional<double> at(double x, double y) const {
        const auto it = cells_.find(key(cell(x), cell(y)));
        if (it == cells_.end()) return std::nullopt;
        std::optional<double> z;
        double best = -1e-4;
        for (const std::uint32_t index : it->second) {
            const auto& [v0, v1, v2] = triangles_[index];
            const double d = double(v1.y - v2.y) * (v0.x - v2.x) + double(v2.x - v1.x) * (v0.y - v2.y);
            if (d == 0) continue;
            const double l0 = (double(v1.y - v2.y) * (x - v2.x) + double(v2.x - v1.x) * (y - v2.y)) / d;
            const double l1 = (double(v2.y - v0.y) * (x - v2.x) + double(v0.x - v2.x) * (y - v2.y)) / d;
            const double l2 = 1 - l0 - l1;
            const double inside = std::min({l0, l1, l2});
            if (inside < best) continue;
            best = inside;
            z = l0 * v0.z + l1 * v1.z + l2 * v2.z;
        }
        return z;
    }

  private:
    static constexpr double kCell = 20000;
    static std::int64_t cell(double c) { return static_cast<std::int64_t>(std::floor(c / kCell)); }
    static std::int64_t key(std::int64_t cx, std::int64_t cy) { return cx * 1000003 + cy; }

    std::vector<std::array<ModelVertex, 3>> triangles_;
    std::unordered_map<std::int64_t, std::vector<std::uint32_t>> cells_;
};

// --- Junctions: a vertex lying on an edge whose two ends are road ---

// The squared 3-D distance of c from the line through a and b, and where along a-b it lies.
std::pair<double, double> from_line(const ModelVertex& c, const ModelVertex& a, const ModelVertex& b) {
    const double d[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double p[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double t = (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / dd;
    const double q[3] = {p[0] - t * d[0], p[1] - t * d[1], p[2] - t * d[2]};
    return {q[0] * q[0] + q[1] * q[1] + q[2] * q[2], t};
}

// The edge is at least 4 long, c less than 2.5 from its line, more than 2 from both ends, and strictly
// inside it.
bool lies_on_edge(const ModelVertex& c, const ModelVertex& a, const ModelVertex& b) {
    const double len = std::hypot(double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z);
    if (len < 4) return false;
    const auto [dist2, t] = from_line(c, a, b);
    return dist2 < 2.5 * 2.5 && t > 0.0001 && t < 0.9999 && t * len > 2 && (1 - t) * len > 2;
}

/// Vertex records: c lies on the edge from a to b.
struct Junction {
    std::int32_t c = 0, a = 0, b = 0;
};

/// Every vertex record lying on an edge, of any polygon, whose two ends are road positions.
std::vector<Junction> junctions(const O3D& m, const std::map<std::int32_t, Polygon>& all) {
    std::set<Position> road;
    for (const auto& [node, p] : all)
        if (p.road)
            for (const ModelVertex& v : p.vertices) road.insert(position(v));
    // One record per position is enough: records at one position move together.
    constexpr double kCell = 4000;
    std::map<Position, std::int32_t> records;
    std::unordered_map<std::int64_t, std::vector<std::int32_t>> cells;
    auto cell = [&](double c) { return static_cast<std::int64_t>(std::floor(c / kCell)); };
    auto key = [](std::int64_t cx, std::int64_t cy) { return cx * 1000003 + cy; };
    for (const auto& [node, p] : all)
        for (std::size_t i = 0; i < p.records.size(); ++i)
            if (records.emplace(position(p.vertices[i]), p.records[i]).second)
                cells[key(cell(p.vertices[i].x), cell(p.vertices[i].y))].push_back(p.records[i]);

    std::vector<Junction> out;
    std::set<std::array<std::int32_t, 3>> seen;
    for (const auto& [node, p] : all) {
        const std::size_t n = p.vertices.size();
        for (std::size_t i = 0; i < n; ++i) {
            const ModelVertex &a = p.vertices[i], &b = p.vertices[(i + 1) % n];
            if (position(a) == position(b) || !road.count(position(a)) || !road.count(position(b))) continue;
            for (std::int64_t cx = cell(std::min(a.x, b.x)) - 1; cx <= cell(std::max(a.x, b.x)) + 1; ++cx)
                for (std::int64_t cy = cell(std::min(a.y, b.y)) - 1; cy <= cell(std::max(a.y, b.y)) + 1;
                     ++cy) {
                    const auto it = cells.find(key(cx, cy));
                    if (it == cells.end()) continue;
                    for (const std::int32_t c : it->second) {
                        if (!lies_on_edge(m.read_vertex(c), a, b)) continue;
                        const Junction j{c, p.records[i], p.records[(i + 1) % n]};
                        if (seen.insert({j.c, std::min(j.a, j.b), std::max(j.a, j.b)}).second)
                            out.push_back(j);
                    }
                }
        }
    }
    return out;
}

// --- The rebuild that follows settling ---

struct Rebuilt {
    Retess retess;
    Bytes bytes;
};

Rebuilt rebuild(const O3D& model, const TRK& trk, Inverse& inverse) {
    Rebuilt r;
    retessellate(model, trk, inverse, kTolerance, false, true, r.retess);
    r.bytes = build_3do(model, r.retess);
    return r;
}

bool replaces_any(const Retess& retess) {
    return std::any_of(retess.polys.begin(), retess.polys.end(), [](const PolyRef& p) { return p.replaced; });
}

/// The tops of a polygon's upright pairs (two vertices at one ground position): indices into vs.
template <typename Vertex>
std::vector<std::size_t> tops(const std::vector<Vertex>& vs) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < vs.size(); ++i)
        for (const Vertex& w : vs)
            if (w.x == vs[i].x && w.y == vs[i].y && w.z < vs[i].z) {
                out.push_back(i);
                break;
            }
    return out;
}

struct WallCheck {
    int tops = 0;      // wall tops compared
    int unplaced = 0;  // tops with no road under them
    double worst = 0;  // largest change of a top's height above the road, track units
};

// Every wall's top, before (in the model as found) and after (in the rebuilt model, where a wall may
// be cut into pieces), measured from the road under it. A top the rebuild created is compared with
// the height the wall had there, along its top edge.
WallCheck compare_walls(const std::map<std::int32_t, Polygon>& before,
                        const std::map<std::int32_t, Polygon>& settled, const Rebuilt& rebuilt) {
    const RoadHeights road_before(before);
    const RoadHeights road_after(polygons(O3D(rebuilt.bytes)));
    WallCheck check;
    auto height = [&](const RoadHeights& road, double x, double y, double z) -> std::optional<double> {
        const std::optional<double> under = road.at(x, y);
        if (!under) return std::nullopt;
        return z - *under;
    };
    for (const PolyRef& e : rebuilt.retess.polys) {
        const Polygon& original = before.at(e.polygon);
        if (original.road) continue;
        const std::vector<std::size_t> top = tops(original.vertices);
        if (top.size() != 2) continue;  // not a wall
        std::array<double, 2> was{};
        bool placed = true;
        for (std::size_t k = 0; k < 2; ++k) {
            const ModelVertex& v = original.vertices[top[k]];
            const std::optional<double> h = height(road_before, v.x, v.y, v.z);
            placed &= h.has_value();
            was[k] = h.value_or(0);
        }
        if (!placed) {
            ++check.unplaced;
            continue;
        }
        const ModelVertex &t0 = original.vertices[top[0]], &t1 = original.vertices[top[1]];
        auto expected_at = [&](double x, double y) {
            const double dx = double(t1.x) - t0.x, dy = double(t1.y) - t0.y;
            const double d = dx * dx + dy * dy;
            const double t = d > 0 ? std::clamp(((x - t0.x) * dx + (y - t0.y) * dy) / d, 0.0, 1.0) : 0.0;
            return was[0] + t * (was[1] - was[0]);
        };
        auto compare = [&](double x, double y, double z) {
            ++check.tops;
            const std::optional<double> h = height(road_after, x, y, z);
            if (!h) {
                ++check.unplaced;
                return;
            }
            check.worst = std::max(check.worst, std::abs(*h - expected_at(x, y)));
        };
        if (e.replaced) {
            for (const NewPolygon& piece : e.pieces)
                for (const std::size_t i : tops(piece)) compare(piece[i].x, piece[i].y, piece[i].z);
        } else {
            const Polygon& kept = settled.at(e.polygon);
            for (const std::size_t i : top)
                compare(kept.vertices[i].x, kept.vertices[i].y, kept.vertices[i].z);
        }
    }
    return check;
}

// --- The table of faults ---

struct Faulted {
    const char* label;
    Fixture (*make)();
    double reach_in;
};

const std::vector<Faulted>& faulted() {
    static const std::vector<Faulted> cases{
        {"a stretch sunk 2 in, reach 12", [] { return synthesized(support::sunk_stretch()); }, 12},
        {"a model raised 1.7 in, reach 12", [] { return synthesized(support::raised_model()); }, 12},
        {"crests drawn as chords up to 15.8 in low, reach 24",
         [] { return synthesized(support::crest_chords()); }, 24},
        {"a banked corner modelled flat, reach 72", [] { return synthesized(support::flat_corner()); }, 72},
        {"the sample Raised, reach 12", [] { return sample("Raised/Raised.TRK", "Raised/raised.3do"); }, 12},
        {"the sample Highbank, reach 72",
         [] { return sample("Highbank/highbank.trk", "Highbank/HIGHBANK.3DO"); }, 72},
    };
    return cases;
}

TEST(SettleTracks, EachFaultIsRebuiltWithinTheToleranceAndWallsKeepTheirHeight) {
    for (const Faulted& c : faulted()) {
        SCOPED_TRACE(c.label);
        const Fixture f = c.make();
        const O3D model(f.model);
        Inverse inverse(f.trk);
        const DeviationStats before = measure_road(model, f.trk, inverse);
        EXPECT_GT(before.p90, 1.0) << "the fault is there to mend";

        const Settled settled = settle(model, f.trk, inverse, c.reach_in * kUnitsPerInch, kGrow);
        EXPECT_EQ(settled.bytes.size(), f.model.size());
        EXPECT_GT(settled.summary.moved_vertices, 0);
        EXPECT_EQ(settled.summary.beyond_reach, 0) << "the reach covers the fault";

        const O3D settled_model(settled.bytes);
        const Rebuilt rebuilt = rebuild(settled_model, f.trk, inverse);
        if (!replaces_any(rebuilt.retess)) {
            ADD_FAILURE() << "nothing to rebuild";
            continue;
        }
        Inverse fresh(f.trk);
        const DeviationStats after = measure_road(O3D(rebuilt.bytes), f.trk, fresh);
        EXPECT_LE(after.p90, kTolIn) << "before p90 " << before.p90 << ", after p90 " << after.p90;

        const WallCheck walls = compare_walls(polygons(model), polygons(settled_model), rebuilt);
        EXPECT_GT(walls.tops, 0);
        EXPECT_EQ(walls.unplaced, 0);
        EXPECT_LE(walls.worst, 1.0) << "a wall top's height above the road changed";
    }
}

std::set<Position> road_positions(const std::map<std::int32_t, Polygon>& all) {
    std::set<Position> road;
    for (const auto& [node, p] : all)
        if (p.road)
            for (const ModelVertex& v : p.vertices) road.insert(position(v));
    return road;
}

// Settling keeps a vertex on its road edge when the vertex is road, or when the edge's ends moved
// enough for it to take their move: on an edge whose ends stay, a vertex of another polygon gets no
// move from the edge and moves with its own polygon.
void expect_junctions_kept(const O3D& was, const O3D& is, const std::vector<Junction>& joined,
                           const std::set<Position>& road) {
    for (const Junction& j : joined) {
        const ModelVertex c = was.read_vertex(j.c), a = was.read_vertex(j.a), b = was.read_vertex(j.b);
        const double t = from_line(c, a, b).second;
        const double ma = is.read_vertex(j.a).z - a.z, mb = is.read_vertex(j.b).z - b.z;
        if (!road.count(position(c)) && std::nearbyint(ma + t * (mb - ma)) == 0) continue;
        EXPECT_LT(from_line(is.read_vertex(j.c), is.read_vertex(j.a), is.read_vertex(j.b)).first, 2.5 * 2.5)
            << "vertex record " << j.c << " left the edge " << j.a << " - " << j.b;
    }
}

// Every vertex of a flat polygon off the road that lies a few units above a road face keeps its gap to
// the face; returns how many there are.
int expect_decals_kept(const std::map<std::int32_t, Polygon>& was, const std::map<std::int32_t, Polygon>& is,
                       const std::set<Position>& road) {
    const RoadHeights road_was(was), road_is(is);
    int vertices = 0;
    for (const auto& [node, p] : was) {
        if (p.road || polygon_cz(p.vertices) <= 0.5) continue;
        if (std::any_of(p.vertices.begin(), p.vertices.end(),
                        [&](const ModelVertex& v) { return road.count(position(v)) > 0; }))
            continue;
        const Polygon& q = is.at(node);
        for (std::size_t i = 0; i < p.vertices.size(); ++i) {
            const std::optional<double> under = road_was.at(p.vertices[i].x, p.vertices[i].y);
            if (!under || p.vertices[i].z - *under < 1 || p.vertices[i].z - *under > 250) continue;
            ++vertices;
            const std::optional<double> now = road_is.at(q.vertices[i].x, q.vertices[i].y);
            if (!now) {
                ADD_FAILURE() << "no road under the decal at " << node;
                continue;
            }
            EXPECT_NEAR(q.vertices[i].z - *now, p.vertices[i].z - *under, 1.0) << "decal at " << node;
        }
    }
    return vertices;
}

// A kerb shares two vertices with the road and has the others beyond the road's band: each of those
// keeps its rise above the kerb's road vertex nearest to it. A vertex shared by two kerbs takes the
// mean of what their road edges give it, which differs where the road's moves change sharply along
// them (by the kerb's width over a row's length of that change): allowed for by 1 % of the largest
// move of the polygons that share the vertex.
int expect_kerbs_kept(const std::map<std::int32_t, Polygon>& was, const std::map<std::int32_t, Polygon>& is,
                      const std::set<Position>& road, Inverse& inverse, double band) {
    std::map<Position, double> nearby_move;
    for (const auto& [node, p] : was) {
        double most = 0;
        for (std::size_t k = 0; k < p.vertices.size(); ++k)
            most = std::max(most, std::abs(double(is.at(node).vertices[k].z) - p.vertices[k].z));
        for (const ModelVertex& v : p.vertices)
            nearby_move[position(v)] = std::max(nearby_move[position(v)], most);
    }
    int vertices = 0;
    for (const auto& [node, p] : was) {
        if (p.road || p.vertices.size() != 4 || polygon_cz(p.vertices) <= 0.5) continue;
        const auto on_road = std::count_if(p.vertices.begin(), p.vertices.end(),
                                           [&](const ModelVertex& v) { return road.count(position(v)) > 0; });
        if (on_road != 2) continue;
        const Polygon& q = is.at(node);
        for (std::size_t i = 0; i < 4; ++i) {
            const ModelVertex& v = p.vertices[i];
            if (road.count(position(v)) || std::abs(inverse.lookup(v.x, v.y).w) <= band) continue;
            std::size_t inner = 4;
            auto dist = [&](std::size_t k) {
                return std::hypot(p.vertices[k].x - v.x, p.vertices[k].y - v.y);
            };
            for (std::size_t k = 0; k < 4; ++k)
                if (road.count(position(p.vertices[k])) && (inner == 4 || dist(k) < dist(inner))) inner = k;
            ++vertices;
            const double rise_was = v.z - p.vertices[inner].z;
            const double rise_is = q.vertices[i].z - q.vertices[inner].z;
            EXPECT_LE(std::abs(rise_is - rise_was), 1 + 0.01 * nearby_move[position(v)])
                << "kerb at " << node << " vertex " << i << ": rise " << rise_was << " -> " << rise_is;
        }
    }
    return vertices;
}

// Settling alone: a vertex on a road edge stays on it, a decal keeps its gap to the road face under
// it, and a kerb beside the road keeps its rise above the road edge.
TEST(SettleTracks, WhatLiesOnTheRoadMovesWithIt) {
    for (const Faulted& c : faulted()) {
        SCOPED_TRACE(c.label);
        const Fixture f = c.make();
        const O3D model(f.model);
        Inverse inverse(f.trk);
        const Settled settled = settle(model, f.trk, inverse, c.reach_in * kUnitsPerInch, kGrow);
        const O3D after(settled.bytes);
        const auto was = polygons(model), is = polygons(after);
        const std::set<Position> road = road_positions(was);
        EXPECT_GT(settled.summary.moved_vertices, 0);

        const std::vector<Junction> joined = junctions(model, was);
        EXPECT_FALSE(joined.empty());
        expect_junctions_kept(model, after, joined, road);

        const int decal_vertices = expect_decals_kept(was, is, road);
        if (std::string(c.label).find("sample") == std::string::npos) {
            EXPECT_EQ(decal_vertices, 4);
        }
        const double band = std::max(std::abs(f.trk.lines.front()), std::abs(f.trk.lines.back())) + 1000.0;
        EXPECT_GT(expect_kerbs_kept(was, is, road, inverse, band), 0);
    }
}

// Nothing qualifies, so the input bytes come back and the rebuild is the one without settling.
TEST(SettleTracks, AModelWithNothingOffComesBackByteForByte) {
    const struct {
        const char* label;
        Fixture (*make)();
    } cases[] = {
        {"the sample Oval", [] { return sample("Oval/Oval.trk", "Oval/OVAL.3DO"); }},
        {"the sample Hillside, coarse over hills",
         [] { return sample("Hillside/HILLSIDE.TRK", "Hillside/Hillside.3do"); }},
        {"the sample Sunken, 0.3 in low",
         [] { return sample("Classics/Sunken/SUNKEN.trk", "Classics/Sunken/Sunken.3DO"); }},
        {"the sample Circuit, in its archive",
         [] { return archived_sample("Circuit.DAT", "circuit.trk", "circuit.3do"); }},
        {"a banked oval with flat kerbs, a stripe and a decal",
         [] {
             support::SynthOptions o = support::banked_oval();
             o.flat_kerbs = true;
             o.marks = true;
             return synthesized(o);
         }},
    };
    for (const auto& c : cases) {
        for (const double reach : {12.0, 72.0}) {
            SCOPED_TRACE(testing::Message() << c.label << ", reach " << reach);
            const Fixture f = c.make();
            ASSERT_FALSE(f.model.empty());
            const O3D model(f.model);
            Inverse inverse(f.trk);
            const Settled settled = settle(model, f.trk, inverse, reach * kUnitsPerInch, kGrow);
            EXPECT_EQ(settled.bytes, f.model);
            EXPECT_EQ(settled.summary.moved_vertices, 0);
            EXPECT_EQ(settled.summary.moved_records, 0);
            EXPECT_EQ(settled.summary.held_junctions, 0);
            EXPECT_EQ(settled.summary.beyond_reach, 0);
            EXPECT_TRUE(settled.summary.moved_spans.empty());
        }
    }
}

// The second straight passes 12.8 m over the first: far beyond any reach, so neither level is taken
// for the other's road.
TEST(SettleTracks, NothingMovesOnAFigureEightWithABridgeAtReach72) {
    const Fixture f = synthesized(support::figure_eight());
    const O3D model(f.model);
    Inverse inverse(f.trk);
    const Settled settled = settle(model, f.trk, inverse, 72 * kUnitsPerInch, kGrow);
    EXPECT_EQ(settled.bytes, f.model);
    EXPECT_EQ(settled.summary.moved_vertices, 0);
    EXPECT_EQ(settled.summary.max_up_in, 0);
    EXPECT_EQ(settled.summary.max_down_in, 0);
}

// The banked sample's start line is drawn across the road on the road's own first row, whose vertices
// lie on its edge. At reach 12 the line's ends, at the road's edges, lie beyond the reach and stay,
// so the road vertices on the line, within the reach, are held on it instead of settling.
TEST(SettleTracks, ARoadVertexOnTheBankedSamplesStartLineIsHeld) {
    const Fixture f = sample("Highbank/highbank.trk", "Highbank/HIGHBANK.3DO");
    const O3D model(f.model);
    Inverse inverse(f.trk);
    const double reach = 12 * kUnitsPerInch;
    const auto was = polygons(model);
    const std::set<Position> road = road_positions(was);
    auto off = [&](std::int32_t record) {
        const ModelVertex v = model.read_vertex(record);
        return std::abs(v.z - inverse.lookup(v.x, v.y).z);
    };
    std::vector<Junction> held;
    const std::vector<Junction> joined = junctions(model, was);
    for (const Junction& j : joined)
        if (road.count(position(model.read_vertex(j.c))) && off(j.c) >= 250 && off(j.c) <= reach &&
            off(j.a) > reach && off(j.b) > reach)
            held.push_back(j);
    ASSERT_FALSE(held.empty()) << "the sample shows the case";

    const Settled settled = settle(model, f.trk, inverse, reach, kGrow);
    const O3D after(settled.bytes);
    EXPECT_GT(settled.summary.moved_vertices, 0);
    EXPECT_GE(settled.summary.held_junctions, static_cast<std::int64_t>(held.size()));
    for (const Junction& j : held) {
        EXPECT_EQ(after.read_vertex(j.c).z, model.read_vertex(j.c).z) << "vertex record " << j.c;
    }
    expect_junctions_kept(model, after, joined, road);
}

}  // namespace
}  // namespace lapsmith
