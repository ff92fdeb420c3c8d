#include "retessellation/settle.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "retessellation/finishing.h"
#include "retessellation/stitching.h"
#include "retessellation/walk.h"
#include "surface/deviation.h"
#include "surface/geometry.h"
#include "surface/kdtree.h"

namespace lapsmith {

namespace {

constexpr std::uint32_t kPolygon1 = 0x80000001u;  // word 0 of the two polygon flavors
constexpr std::uint32_t kPolygon2 = 0x80000002u;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr double kInsideFace = -1e-9;  // least barycentric coordinate of a point lying on a face
constexpr double kLeastGap = 1;        // how far above its face an overlay lies: at least ...
constexpr double kMostGap = 250;       // ... and at most
constexpr int kDeepestOverlay = 8;     // overlays on overlays followed this deep below one vertex
constexpr int kMostRounds = 1000;
constexpr std::int64_t kVertexRecordSize = 20;
constexpr std::int64_t kZField = 12;
// Moved road this close along the lap is reported as one stretch: 10 ft.
constexpr double kSpanJoin = 10.0 * 12 * kUnitsPerInch;
// An edge's ground corridor: a vertex within kFarthestFromLine of the edge (in 3-D) lies within this of
// its ground projection, with room for rounding.
constexpr double kCorridor = kFarthestFromLine + 0.5;
// A face's ground box is widened by this much, and by this fraction of its size: a point that its
// barycentric test takes for inside (down to -1e-9) lies within that of the box.
constexpr double kFaceBoxMargin = 1;
constexpr double kFaceBoxShare = 1e-6;
constexpr double kFloatShare = 1.0 / (1 << 22);  // more than a float's rounding, relative

using Position = std::array<std::int32_t, 3>;

Vec3 as_vec3(const Position& p) {
    return {double(p[0]), double(p[1]), double(p[2])};
}

Point3 as_point3(const Position& p) {
    return {double(p[0]), double(p[1]), double(p[2])};
}

/// A move as the file takes it: rounded to nearest, ties to even.
double whole(double move) {
    return std::nearbyint(move);
}

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

std::size_t table_size(std::size_t keys) {
    return std::bit_ceil(std::max<std::size_t>(16, 2 * keys));
}

// ---- Reading the polygons -------------------------------------------------------------------

/// The number of set bits (the build targets processors without a popcount instruction).
std::uint32_t bit_count(std::uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<std::uint32_t>((v * 0x0101010101010101ull) >> 56);
}

/// The reachable nodes' places in the node set, from a bitmap of the body and the count of nodes
/// before each of its words.
class NodeRanks {
  public:
    NodeRanks(const NodeSet& nodes, std::int32_t body_size)
        : bits_((static_cast<std::size_t>(std::max(body_size, 0)) + 63) / 64, 0), before_(bits_.size(), 0) {
        for (const std::int32_t node : nodes)
            bits_[std::size_t(node) >> 6] |= std::uint64_t(1) << (node & 63);
        std::uint32_t running = 0;
        for (std::size_t w = 0; w < bits_.size(); ++w) {
            before_[w] = running;
            running += bit_count(bits_[w]);
        }
    }

    /// The place of offset in nodes.sorted, or kNone when it is no reachable node.
    std::uint32_t operator()(std::int32_t offset) const {
        const auto w = static_cast<std::size_t>(offset) >> 6;
        if (offset < 0 || w >= bits_.size()) return kNone;
        const std::uint64_t bit = std::uint64_t(1) << (offset & 63);
        if (!(bits_[w] & bit)) return kNone;
        return before_[w] + bit_count(bits_[w] & (bit - 1));
    }

  private:
    std::vector<std::uint64_t> bits_;
    std::vector<std::uint32_t> before_;
};

/// Which position each vertex record was read as, and the distinct positions' places: records are
/// found by their place among the nodes, positions by open addressing.
class PositionIndex {
  public:
    /// most_records: at least the number of records to be filed. The positions' table is kept small,
    /// since its probes go anywhere in it.
    PositionIndex(const NodeSet& nodes, std::int32_t body_size, std::size_t most_records)
        : ranks_(nodes, body_size),
          of_node_(nodes.size(), kNone),
          mask_(table_size(most_records) - 1),
          tags_(mask_ + 1, 0),
          places_(mask_ + 1, kNone) {}

    /// The position read from the record that is node `rank` of the node set, or kNone.
    std::uint32_t record_at_rank(std::size_t rank) const { return of_node_[rank]; }
    /// The position read from the record at offset, or kNone when it has not been read.
    std::uint32_t record(std::int32_t offset) const {
        const std::uint32_t rank = ranks_(offset);
        if (rank != kNone) return of_node_[rank];
        return offset == 0 ? at_zero_ : kNone;
    }

    /// Files a record with the position read from it; returns the position's place, appending it to
    /// positions when it is new. A record that is no reachable node (only the one at offset 0 can be
    /// read as a vertex and not be one) is filed only when it is that one.
    std::uint32_t add(std::int32_t offset, const Position& at, std::vector<Position>& positions) {
        const std::uint32_t place = place_of(at, positions);
        const std::uint32_t rank = ranks_(offset);
        if (rank != kNone)
            of_node_[rank] = place;
        else if (offset == 0)
            at_zero_ = place;
        return place;
    }

  private:
    // A probe reads the small array of tags (a few bits of the hash, 0 for a free slot), which stays
    // in cache, and a position only where its tag matches.
    std::uint32_t place_of(const Position& at, std::vector<Position>& positions) {
        const std::uint64_t h = mix((std::uint64_t(std::uint32_t(at[0])) << 32 | std::uint32_t(at[1])) ^
                                    (std::uint64_t(std::uint32_t(at[2])) * 0x9E3779B97F4A7C15ull));
        const auto tag = static_cast<std::uint16_t>((h >> 48) | 1);
        for (std::size_t k = static_cast<std::size_t>(h) & mask_;; k = (k + 1) & mask_) {
            if (tags_[k] == 0) {
                tags_[k] = tag;
                places_[k] = static_cast<std::uint32_t>(positions.size());
                positions.push_back(at);
                return places_[k];
            }
            if (tags_[k] == tag && positions[places_[k]] == at) return places_[k];
        }
    }

    NodeRanks ranks_;
    std::vector<std::uint32_t> of_node_;
    std::uint32_t at_zero_ = kNone;
    std::size_t mask_;
    std::vector<std::uint16_t> tags_;
    std::vector<std::uint32_t> places_;
};

struct Polygon {
    std::int32_t node = 0;
    std::uint32_t first = 0;  // its vertices are vertices first .. first + count - 1 of the model
    std::uint32_t count = 0;
    double cz = 0;
    bool textured = false;
    bool candidate = false;   // textured road-like polygon on the track
    bool overlay = false;     // lies a little above road faces all over
    bool attached = false;    // neither road nor overlay, touches what moves
    std::uint32_t faces = 0;  // an overlay's vertices' faces start here

    bool level() const { return count >= 3 && cz > kRoadLevel; }
    bool steep() const { return cz < kWallSteep; }
    bool road() const { return candidate && !overlay; }
    bool may_be_road() const { return textured && level(); }
    std::uint32_t next(std::uint32_t vertex) const {
        return vertex + 1 == first + count ? first : vertex + 1;
    }
    std::uint32_t previous(std::uint32_t vertex) const {
        return vertex == first ? first + count - 1 : vertex - 1;
    }
};

/// Every reachable polygon with its vertices as positions: the positions are the model's distinct
/// vertex positions in the order first met, which is also the order of the junction search's pool.
struct Model {
    Model(const NodeSet& nodes, std::int32_t body_size, std::size_t most_records)
        : index(nodes, body_size, most_records) {}

    std::vector<Polygon> polygons;  // ascending node offset
    std::vector<std::uint32_t> at;  // per vertex of the polygons in order: its position
    std::vector<Position> positions;
    PositionIndex index;

    const Position& position(std::uint32_t vertex) const { return positions[at[vertex]]; }
};

Model read_polygons(const O3D& model, const NodeSet& nodes) {
    // Every non-zero vertex offset of a reachable polygon is a reachable node that begins with a
    // valid flavor word, and a zero one reads the record at offset 0: at most the nodes other than
    // the polygons, and one, are read as vertex records.
    std::vector<std::int32_t> polygons;
    std::size_t vertices_in_all = 0;
    for (const std::int32_t node : nodes) {
        const std::uint32_t word = model.word_at(node, 0);
        if (word != kPolygon1 && word != kPolygon2) continue;
        polygons.push_back(node);
        // The walk has read the count word (a stored n - 1 of 0xFFFFFFFF is no vertex).
        vertices_in_all += std::uint32_t(model.word_at(node, word == kPolygon1 ? 2 : 3) + 1);
    }
    Model m(nodes, model.body_size, nodes.size() - polygons.size() + 1);
    m.polygons.reserve(polygons.size());
    m.at.reserve(vertices_in_all);
    std::vector<PointerWord> words;
    std::vector<ModelVertex> vertices;
    for (const std::int32_t node : polygons) {
        model.read_pointers(node, words);
        Polygon p;
        p.node = node;
        p.first = static_cast<std::uint32_t>(m.at.size());
        p.count = static_cast<std::uint32_t>(words.size());
        vertices.clear();
        for (const PointerWord& slot : words) {
            std::uint32_t place = m.index.record(slot.value);
            if (place == kNone) {
                const ModelVertex v = model.read_vertex(slot.value);
                place = m.index.add(slot.value, {v.x, v.y, v.z}, m.positions);
            }
            const Position& at = m.positions[place];
            vertices.push_back({at[0], at[1], at[2], 0, 0});
            m.at.push_back(place);
        }
        p.cz = polygon_cz(vertices);
        p.textured = textured_asphalt(model, node);
        m.polygons.push_back(p);
    }
    return m;
}

// ---- Lookups ------------------------------------------------------------------------------

/// Looks up the ground points point(0 .. n-1) in order, handing each answer to take(i, answer).
template <class Point, class Take>
void look_up_all(Inverse& inverse, std::size_t n, Point&& point, Take&& take) {
    // Loads issued back to back overlap: a batch's cache slots are loaded before it is looked up.
    constexpr std::size_t kBatch = 16;
    for (std::size_t b = 0; b < n; b += kBatch) {
        const std::size_t e = std::min(n, b + kBatch);
        for (std::size_t i = b; i < e; ++i) {
            const auto [x, y] = point(i);
            inverse.prefetch(x, y);
        }
        for (std::size_t i = b; i < e; ++i) {
            const auto [x, y] = point(i);
            take(i, inverse.lookup(x, y));
        }
    }
}

/// The track coordinates under the positions of the textured level polygons, among which the road
/// is; known marks the positions looked up.
struct Surface {
    std::vector<TrackPoint> at;
    std::vector<std::uint8_t> known;
};

Surface look_up_level_asphalt(const Model& m, Inverse& inverse) {
    Surface s;
    s.at.resize(m.positions.size());
    s.known.assign(m.positions.size(), 0);
    std::vector<std::uint32_t> wanted;
    for (const Polygon& p : m.polygons) {
        if (!p.textured || !p.level()) continue;
        for (std::uint32_t j = p.first; j < p.first + p.count; ++j) {
            const std::uint32_t place = m.at[j];
            if (s.known[place]) continue;
            s.known[place] = 1;
            wanted.push_back(place);
        }
    }
    look_up_all(
        inverse, wanted.size(),
        [&](std::size_t i) {
            const Position& at = m.positions[wanted[i]];
            return std::pair<double, double>{double(at[0]), double(at[1])};
        },
        [&](std::size_t i, const TrackPoint& r) { s.at[wanted[i]] = r; });
    return s;
}

double off_of(const Model& m, const Surface& s, std::uint32_t place) {
    return double(m.positions[place][2]) - s.at[place].z;
}

/// Whether some position of a textured level polygon lies between half an inch and the reach off,
/// within the band: without one there is no seed, whatever the candidates turn out to be.
bool seed_possible(const Model& m, const Surface& s, const RoadBand& band, double reach_u) {
    for (std::uint32_t place = 0; place < m.positions.size(); ++place) {
        if (!s.known[place] || !band.contains(s.at[place].w)) continue;
        const double off = std::fabs(off_of(m, s, place));
        if (off >= kOnSurface && off <= reach_u) return true;
    }
    return false;
}

/// The centres of the given polygons looked up: each is a candidate when its centre's w lies in the
/// band.
void look_up_centres(Model& m, Inverse& inverse, const RoadBand& band,
                     const std::vector<std::uint32_t>& which) {
    std::vector<std::pair<double, double>> centre;
    centre.reserve(which.size());
    for (const std::uint32_t i : which) {
        const Polygon& p = m.polygons[i];
        double cx = 0, cy = 0;
        for (std::uint32_t j = p.first; j < p.first + p.count; ++j) {
            cx += double(m.position(j)[0]);
            cy += double(m.position(j)[1]);
        }
        centre.push_back({cx / p.count, cy / p.count});
    }
    look_up_all(
        inverse, which.size(), [&](std::size_t k) { return centre[k]; },
        [&](std::size_t k, const TrackPoint& r) { m.polygons[which[k]].candidate = band.contains(r.w); });
}

// ---- A grid of the ground plane ----------------------------------------------------------------

struct Box {
    double x0, y0, x1, y1;
    bool holds(double x, double y) const { return x0 <= x && x <= x1 && y0 <= y && y <= y1; }
};

/// floor(v) for |v| below 2^62.
double floor_of(double v) {
    const auto i = static_cast<double>(static_cast<std::int64_t>(v));
    return i > v ? i - 1 : i;
}

/// Boxes in the ground plane filed by the square cells they meet, so that a search looks at the few
/// boxes near a place: each box is filed as the Entry that entry_of(i) makes for it, in every cell it
/// meets, and a cell's entries lie together, in ascending box order. A box meeting more than
/// kMostCells cells is kept aside and offered to every search.
///
/// Cells are grouped in blocks of 8 by 8, found by open addressing and numbered in the order first
/// met: the table of blocks stays small enough to stay in cache, and the cells of a block, where a
/// search and the next one nearby mostly look, lie together.
template <class Entry>
class GroundGrid {
  public:
    /// count boxes, box i being box_of(i).
    template <class BoxOf, class EntryOf>
    GroundGrid(std::size_t count, double cell, BoxOf&& box_of, EntryOf&& entry_of)
        : cell_(cell), per_cell_(1 / cell) {
        // Count each cell's entries, then place them: first_[c] is where cell c's entries begin.
        slots_.assign(64, Slot{});
        std::size_t filed = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const CellRange r = range(box_of(i));
            if (r.aside) {
                aside_.push_back(entry_of(i));
                continue;
            }
            for_cells(r, [&](std::int64_t cx, std::int64_t cy) {
                ++first_[add_block(cx, cy) * kBlockCells + local(cx, cy) + 1];
                ++filed;
            });
        }
        for (std::size_t c = 1; c < first_.size(); ++c) first_[c] += first_[c - 1];
        entries_.resize(filed);
        std::vector<std::uint32_t> fill(first_.begin(), first_.end() - 1);
        for (std::size_t i = 0; i < count; ++i) {
            const CellRange r = range(box_of(i));
            if (r.aside) continue;
            const Entry made = entry_of(i);
            for_cells(r, [&](std::int64_t cx, std::int64_t cy) {
                entries_[fill[add_block(cx, cy) * kBlockCells + local(cx, cy)]++] = made;
            });
        }
    }

    /// Calls visit(entry) for the boxes filed in the cell of (x, y), then for those kept aside.
    template <class Visit>
    void near_point(double x, double y, Visit&& visit) const {
        LastBlock last;
        visit_cell(column(x), column(y), visit, last);
        for (const Entry& e : aside_) visit(e);
    }

    /// Calls visit(entry) for the boxes filed in the cells that points within `pad` of the segment
    /// (ax, ay) - (bx, by) fall in, once per cell, then for those kept aside.
    template <class Visit>
    void near_segment(double ax, double ay, double bx, double by, double pad, Visit&& visit) const {
        const double lo_x = std::min(ax, bx), hi_x = std::max(ax, bx);
        const std::int64_t c0 = column(lo_x - pad), c1 = column(hi_x + pad);
        LastBlock last;
        for (std::int64_t c = c0; c <= c1; ++c) {
            // The segment's points whose x lies within pad of this column, and their y range.
            const double xa = std::max(lo_x, double(c) * cell_ - pad);
            const double xb = std::min(hi_x, double(c + 1) * cell_ + pad);
            double lo_y = std::min(ay, by), hi_y = std::max(ay, by);
            if (ax != bx && xa <= xb) {
                const double ta = std::clamp((xa - ax) / (bx - ax), 0.0, 1.0);
                const double tb = std::clamp((xb - ax) / (bx - ax), 0.0, 1.0);
                const double ya = ay + ta * (by - ay), yb = ay + tb * (by - ay);
                lo_y = std::min(ya, yb);
                hi_y = std::max(ya, yb);
            }
            const std::int64_t r1 = column(hi_y + pad);
            for (std::int64_t r = column(lo_y - pad); r <= r1; ++r) visit_cell(c, r, visit, last);
        }
        for (const Entry& e : aside_) visit(e);
    }

  private:
    static constexpr double kMostCells = 256;
    static constexpr int kBlockBits = 3;
    static constexpr std::uint32_t kBlockCells = 1u << (2 * kBlockBits);

    struct CellRange {
        std::int64_t cx0, cx1, cy0, cy1;
        bool aside;
    };
    CellRange range(const Box& b) const {
        const std::int64_t cx0 = column(b.x0), cy0 = column(b.y0);
        CellRange r{cx0, b.x1 == b.x0 ? cx0 : column(b.x1), cy0, b.y1 == b.y0 ? cy0 : column(b.y1), false};
        r.aside = (double(r.cx1) - double(r.cx0) + 1) * (double(r.cy1) - double(r.cy0) + 1) > kMostCells;
        return r;
    }
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t block = kNone;  // kNone: a free slot
    };

    // Any rounding of the division is the same for the boxes and the searches, and a search's pad
    // is wider than what it must cover.
    std::int64_t column(double v) const {
        return static_cast<std::int64_t>(std::clamp(floor_of(v * per_cell_), -2147483648.0, 2147483647.0));
    }
    static std::uint64_t block_key(std::int64_t cx, std::int64_t cy) {
        return std::uint64_t(std::uint32_t(std::int32_t(cx >> kBlockBits))) << 32 |
               std::uint32_t(std::int32_t(cy >> kBlockBits));
    }
    static std::uint32_t local(std::int64_t cx, std::int64_t cy) {
        constexpr std::int64_t kMask = (1 << kBlockBits) - 1;
        return static_cast<std::uint32_t>((cx & kMask) << kBlockBits | (cy & kMask));
    }
    template <class Each>
    static void for_cells(const CellRange& r, Each&& each) {
        for (std::int64_t cx = r.cx0; cx <= r.cx1; ++cx)
            for (std::int64_t cy = r.cy0; cy <= r.cy1; ++cy) each(cx, cy);
    }
    std::uint32_t add_block(std::int64_t cx, std::int64_t cy) {
        const std::uint64_t k = block_key(cx, cy);
        if (last_block_ != kNone && k == last_key_) return last_block_;
        if (2 * (blocks_ + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t h = static_cast<std::size_t>(mix(k)) & mask;; h = (h + 1) & mask) {
            Slot& slot = slots_[h];
            if (slot.block == kNone) {
                slot = {k, static_cast<std::uint32_t>(blocks_++)};
                first_.resize(blocks_ * kBlockCells + 1, 0);
            }
            if (slot.key == k) {
                last_key_ = k;
                last_block_ = slot.block;
                return slot.block;
            }
        }
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2, Slot{});
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.block == kNone) continue;
            std::size_t h = static_cast<std::size_t>(mix(slot.key)) & mask;
            while (slots_[h].block != kNone) h = (h + 1) & mask;
            slots_[h] = slot;
        }
    }
    std::uint32_t find_block(std::uint64_t k) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t h = static_cast<std::size_t>(mix(k)) & mask;; h = (h + 1) & mask) {
            const Slot& slot = slots_[h];
            if (slot.block == kNone || slot.key == k) return slot.block;
        }
    }
    // The block last found, which the next cell of a search mostly lies in too.
    struct LastBlock {
        std::uint64_t key = 0;
        std::uint32_t block = kNone;
        bool known = false;
    };
    template <class Visit>
    void visit_cell(std::int64_t cx, std::int64_t cy, Visit& visit, LastBlock& last) const {
        const std::uint64_t k = block_key(cx, cy);
        if (!last.known || last.key != k) last = {k, find_block(k), true};
        const std::uint32_t block = last.block;
        if (block == kNone) return;
        const std::uint32_t c = block * kBlockCells + local(cx, cy);
        for (std::uint32_t e = first_[c]; e < first_[c + 1]; ++e) visit(entries_[e]);
    }

    double cell_;
    double per_cell_;
    std::vector<Slot> slots_;
    std::size_t blocks_ = 0;
    std::uint64_t last_key_ = ~std::uint64_t{0};
    std::uint32_t last_block_ = kNone;
    std::vector<std::uint32_t> first_ = {0};
    std::vector<Entry> entries_;
    std::vector<Entry> aside_;
};

/// Every how many of `count` items one is sampled to take the median of their sizes.
std::size_t sample_stride(std::size_t count) {
    constexpr std::size_t kSamples = 4096;
    return std::max<std::size_t>(1, count / kSamples);
}

/// The middle value, at least `least`: a cell size that files most boxes in a few cells.
double median_at_least(std::vector<double> sizes, double least) {
    if (sizes.empty()) return least;
    const auto mid = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2);
    std::nth_element(sizes.begin(), mid, sizes.end());
    return std::max(*mid, least);
}

// ---- Overlays -------------------------------------------------------------------------------

/// A fan triangle (V0, Vm-1, Vm) of a road candidate, as positions, with its barycentric
/// denominator.
struct Face {
    std::uint32_t a, b, c;
    std::uint32_t polygon;
    double d;
    // Its ground box, widened so that every point its barycentric test takes for inside (down to
    // -1e-9) lies in it, also once the box and the point are rounded to floats.
    float x0, y0, x1, y1;
};

/// Where an overlay vertex lies on its face.
struct OnFace {
    std::uint32_t face;
    double l0, l1, l2;
};

/// The fan triangles of the polygons that may be road candidates, in the order (polygon ascending,
/// m ascending); those with D = 0, under which no point lies, are left out. The candidates' faces
/// keep that order among themselves.
std::vector<Face> road_faces(const Model& m) {
    std::vector<Face> faces;
    std::size_t most = 0;
    for (const Polygon& p : m.polygons)
        if (p.may_be_road()) most += p.count - 2;
    faces.reserve(most);
    for (std::uint32_t i = 0; i < m.polygons.size(); ++i) {
        const Polygon& p = m.polygons[i];
        if (!p.may_be_road()) continue;
        for (std::uint32_t k = 2; k < p.count; ++k) {
            const std::uint32_t a = m.at[p.first], b = m.at[p.first + k - 1], c = m.at[p.first + k];
            const Vec3 v0 = as_vec3(m.positions[a]), v1 = as_vec3(m.positions[b]),
                       v2 = as_vec3(m.positions[c]);
            const double d = (v1.y - v2.y) * (v0.x - v2.x) + (v2.x - v1.x) * (v0.y - v2.y);
            if (d == 0) continue;
            const double x0 = std::min({v0.x, v1.x, v2.x}), x1 = std::max({v0.x, v1.x, v2.x});
            const double y0 = std::min({v0.y, v1.y, v2.y}), y1 = std::max({v0.y, v1.y, v2.y});
            const double far = std::max({std::fabs(x0), std::fabs(x1), std::fabs(y0), std::fabs(y1)});
            const double margin =
                kFaceBoxMargin + kFaceBoxShare * std::max(x1 - x0, y1 - y0) + kFloatShare * far;
            faces.push_back({a, b, c, i, d, static_cast<float>(x0 - margin), static_cast<float>(y0 - margin),
                             static_cast<float>(x1 + margin), static_cast<float>(y1 + margin)});
        }
    }
    return faces;
}

bool share_a_position(const Model& m, const Polygon& a, const Polygon& b) {
    for (std::uint32_t i = a.first; i < a.first + a.count; ++i)
        for (std::uint32_t j = b.first; j < b.first + b.count; ++j)
            if (m.at[i] == m.at[j]) return true;
    return false;
}

/// The faces filed by their boxes: a cell holds the indices of its faces, which lie close together
/// in the list of faces.
using FaceGrid = GroundGrid<std::uint32_t>;

/// A face that a vertex lies 1 to 250 above, in the ground plane inside it, whose polygon shares no
/// position with the vertex's polygon.
struct Hit {
    std::uint32_t face;
    double l0, l1, l2;
    double zf;  // the face's height under the vertex
};

/// Into hits: the faces, other than those of `self`, that the vertex at `place` of polygon self
/// lies on.
void faces_under(const Model& m, const std::vector<Face>& faces, const FaceGrid& grid, std::uint32_t self,
                 std::uint32_t place, std::vector<Hit>& hits) {
    const Polygon& a = m.polygons[self];
    const Vec3 v = as_vec3(m.positions[place]);
    // The boxes' margins cover the rounding of the vertex to floats too.
    const float vx = static_cast<float>(v.x), vy = static_cast<float>(v.y);
    grid.near_point(v.x, v.y, [&](std::uint32_t index) {
        const Face& face = faces[index];
        // Most faces near a road vertex have it as a corner, under which it lies no height above and
        // whose polygon shares its position. Tested without branches: which way each goes is a toss.
        const bool inside = (face.x0 <= vx) & (vx <= face.x1) & (face.y0 <= vy) & (vy <= face.y1);
        const bool corner = (face.a == place) | (face.b == place) | (face.c == place);
        if (!inside | corner || face.polygon == self) return;
        const Vec3 v0 = as_vec3(m.positions[face.a]), v1 = as_vec3(m.positions[face.b]),
                   v2 = as_vec3(m.positions[face.c]);
        const double l0 = ((v1.y - v2.y) * (v.x - v2.x) + (v2.x - v1.x) * (v.y - v2.y)) / face.d;
        const double l1 = ((v2.y - v0.y) * (v.x - v2.x) + (v0.x - v2.x) * (v.y - v2.y)) / face.d;
        const double l2 = 1 - l0 - l1;
        if (!(l0 >= kInsideFace && l1 >= kInsideFace && l2 >= kInsideFace)) return;
        const double zf = l0 * v0.z + l1 * v1.z + l2 * v2.z;
        const double gap = v.z - zf;
        if (!(gap >= kLeastGap && gap <= kMostGap)) return;
        if (share_a_position(m, a, m.polygons[face.polygon])) return;
        hits.push_back({index, l0, l1, l2, zf});
    });
}

/// The level polygons that may be overlays, with the faces each of their vertices lies on among the
/// faces of every textured level polygon: a polygon with a vertex on none of those is no overlay,
/// whichever of them are candidates. Polygon k's vertex j's faces are hits[ends[starts[k] + j - 1]
/// .. ends[starts[k] + j]).
struct OverlayHits {
    std::vector<std::uint32_t> polygons;  // ascending
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> ends;  // with a leading end of the previous polygon's last vertex
    std::vector<Hit> hits;
};

OverlayHits overlay_hits(const Model& m, const std::vector<Face>& faces) {
    OverlayHits out;
    if (faces.empty()) return out;
    std::vector<double> sizes;
    for (std::size_t i = 0; i < faces.size(); i += sample_stride(faces.size()))
        sizes.push_back(std::max(double(faces[i].x1) - faces[i].x0, double(faces[i].y1) - faces[i].y0));
    const FaceGrid grid(
        faces.size(), median_at_least(std::move(sizes), 16),
        [&](std::size_t i) {
            const Face& f = faces[i];
            return Box{f.x0, f.y0, f.x1, f.y1};
        },
        [](std::size_t i) { return static_cast<std::uint32_t>(i); });

    for (std::uint32_t i = 0; i < m.polygons.size(); ++i) {
        const Polygon& p = m.polygons[i];
        if (!p.level()) continue;
        const std::size_t hits_before = out.hits.size();
        const std::size_t ends_before = out.ends.size();
        out.ends.push_back(static_cast<std::uint32_t>(hits_before));
        bool all = true;
        for (std::uint32_t j = p.first; j < p.first + p.count && all; ++j) {
            const std::size_t had = out.hits.size();
            faces_under(m, faces, grid, i, m.at[j], out.hits);
            all = out.hits.size() > had;
            out.ends.push_back(static_cast<std::uint32_t>(out.hits.size()));
        }
        if (!all) {
            out.hits.resize(hits_before);
            out.ends.resize(ends_before);
            continue;
        }
        out.polygons.push_back(i);
        out.starts.push_back(static_cast<std::uint32_t>(ends_before + 1));
    }
    return out;
}

/// Marks the overlays: level polygons each of whose vertices lies on a face of a candidate, taking
/// the highest such face, the first in face order on equal heights. Their vertices' faces go to
/// on_face, from each overlay's `faces` on.
std::vector<OnFace> mark_overlays(Model& m, const std::vector<Face>& faces, const OverlayHits& under) {
    std::vector<OnFace> on_face;
    std::vector<OnFace> found;
    for (std::size_t k = 0; k < under.polygons.size(); ++k) {
        Polygon& p = m.polygons[under.polygons[k]];
        found.clear();
        for (std::uint32_t j = 0; j < p.count; ++j) {
            const std::uint32_t from = under.ends[under.starts[k] + j - 1],
                                to = under.ends[under.starts[k] + j];
            std::uint32_t best = kNone;
            double best_zf = 0;
            OnFace on{};
            for (std::uint32_t h = from; h < to; ++h) {
                const Hit& hit = under.hits[h];
                if (!m.polygons[faces[hit.face].polygon].candidate) continue;
                if (best != kNone && (hit.zf < best_zf || (hit.zf == best_zf && hit.face > best))) continue;
                best = hit.face;
                best_zf = hit.zf;
                on = {hit.face, hit.l0, hit.l1, hit.l2};
            }
            if (best == kNone) break;
            found.push_back(on);
        }
        if (found.size() != p.count) continue;
        p.overlay = true;
        p.faces = static_cast<std::uint32_t>(on_face.size());
        on_face.insert(on_face.end(), found.begin(), found.end());
    }
    return on_face;
}

/// Whether the position could join the road by growing from a seed: within the band and the reach,
/// no seed itself, and further off than grow_u. Only through such a position can growth cross an
/// edge.
bool may_grow(const Model& m, const Surface& s, const RoadBand& band, double reach_u, double grow_u,
              std::uint32_t place) {
    if (!band.contains(s.at[place].w)) return false;
    const double off = std::fabs(off_of(m, s, place));
    return off <= reach_u && !(off >= kOnSurface) && off > grow_u;
}

/// Marks the road candidates and the overlays; returns the overlays' faces.
///
/// Whether a polygon that may be road is a candidate takes the lookup of its centre, and most of
/// those lookups change nothing. They do not for a polygon
///  - on none of whose faces a vertex of a possible overlay lies,
///  - none of whose positions could join the road by growing, so that its edges carry no growth,
///  - each of whose positions is a position of a road polygon whose centre was looked up:
/// its positions are road whichever it is, so every one of its vertices has a move from the road, and
/// road or not it hands on nothing. It is taken for a candidate. Those looked up are chosen to cover
/// the positions with few polygons: the polygons that are not of the first two kinds, then polygons
/// none of whose positions is covered yet, then those with two or more vertices not covered yet,
/// then those with one; a polygon left whose positions the road found does not cover is looked up
/// after all.
std::vector<OnFace> mark_candidates_and_overlays(Model& m, Inverse& inverse, const RoadBand& band,
                                                 const Surface& s, double reach_u, double grow_u,
                                                 const std::vector<Face>& faces, const OverlayHits& under) {
    constexpr std::uint8_t kLookUp = 1, kMaybeSpared = 2;
    const auto count = static_cast<std::uint32_t>(m.polygons.size());
    std::vector<std::uint8_t> plan(count, 0);
    std::vector<std::uint8_t> covered(m.positions.size(), 0);
    for (const Hit& hit : under.hits) plan[faces[hit.face].polygon] = kLookUp;
    const auto cover = [&](std::uint32_t i) {
        plan[i] = kLookUp;
        const Polygon& p = m.polygons[i];
        for (std::uint32_t j = p.first; j < p.first + p.count; ++j) covered[m.at[j]] = 1;
    };
    const auto positions_covered = [&](std::uint32_t i, const std::vector<std::uint8_t>& by) {
        const Polygon& p = m.polygons[i];
        std::uint32_t n = 0;
        for (std::uint32_t j = p.first; j < p.first + p.count; ++j) n += by[m.at[j]];
        return n;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        const Polygon& p = m.polygons[i];
        if (!p.may_be_road()) continue;
        bool must = plan[i] == kLookUp;
        for (std::uint32_t j = p.first; j < p.first + p.count && !must; ++j)
            must = may_grow(m, s, band, reach_u, grow_u, m.at[j]);
        if (must)
            cover(i);
        else
            plan[i] = kMaybeSpared;
    }
    for (std::uint32_t i = 0; i < count; ++i)
        if (plan[i] == kMaybeSpared && positions_covered(i, covered) == 0) cover(i);
    for (std::uint32_t i = 0; i < count; ++i)
        if (plan[i] == kMaybeSpared && positions_covered(i, covered) + 1 < m.polygons[i].count) cover(i);
    for (std::uint32_t i = 0; i < count; ++i)
        if (plan[i] == kMaybeSpared && positions_covered(i, covered) < m.polygons[i].count) cover(i);

    std::vector<std::uint32_t> which;
    for (std::uint32_t i = 0; i < count; ++i)
        if (plan[i] == kLookUp) which.push_back(i);
    look_up_centres(m, inverse, band, which);
    std::vector<OnFace> on_face = mark_overlays(m, faces, under);

    std::vector<std::uint8_t> road(m.positions.size(), 0);
    for (const std::uint32_t i : which) {
        const Polygon& p = m.polygons[i];
        if (!p.road()) continue;
        for (std::uint32_t j = p.first; j < p.first + p.count; ++j) road[m.at[j]] = 1;
    }
    which.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (plan[i] != kMaybeSpared) continue;
        if (positions_covered(i, road) == m.polygons[i].count)
            m.polygons[i].candidate = true;
        else
            which.push_back(i);
    }
    look_up_centres(m, inverse, band, which);
    return on_face;
}

/// For every position, the vertices at it (ascending), and for every vertex its polygon.
struct Incidence {
    std::vector<std::uint32_t> polygon_of;
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> vertices;
};

Incidence incidence(const Model& m) {
    Incidence inc;
    inc.polygon_of.resize(m.at.size());
    for (std::uint32_t i = 0; i < m.polygons.size(); ++i) {
        const Polygon& p = m.polygons[i];
        std::fill(inc.polygon_of.begin() + p.first, inc.polygon_of.begin() + p.first + p.count, i);
    }
    inc.first.assign(m.positions.size() + 1, 0);
    for (const std::uint32_t place : m.at) ++inc.first[place + 1];
    for (std::size_t i = 0; i < m.positions.size(); ++i) inc.first[i + 1] += inc.first[i];
    std::vector<std::uint32_t> fill(inc.first.begin(), inc.first.end() - 1);
    inc.vertices.resize(m.at.size());
    for (std::uint32_t j = 0; j < m.at.size(); ++j) inc.vertices[fill[m.at[j]]++] = j;
    return inc;
}

// ---- Road positions and growth ----------------------------------------------------------------

struct Road {
    std::vector<std::uint8_t> on;  // a position of a road polygon
    std::vector<std::uint8_t> eligible;
    std::vector<std::uint8_t> grown;  // put on the surface: a seed or grown from one
    std::vector<std::uint8_t> held;   // a junction set its move
    std::int64_t beyond_reach = 0;
    bool any_grown = false;
};

/// The road positions, which are eligible (within the band and the reach), which are seeds (at
/// least 250 off as well), and how many lie in the band beyond the reach.
Road road_positions(const Model& m, const Surface& s, const RoadBand& band, double reach_u) {
    const std::size_t n = m.positions.size();
    Road road;
    road.on.assign(n, 0);
    road.grown.assign(n, 0);
    road.held.assign(n, 0);
    for (const Polygon& p : m.polygons) {
        if (!p.road()) continue;
        for (std::uint32_t j = p.first; j < p.first + p.count; ++j) road.on[m.at[j]] = 1;
    }

    road.eligible.assign(n, 0);
    for (std::uint32_t place = 0; place < n; ++place) {
        if (!road.on[place] || !band.contains(s.at[place].w)) continue;
        const double off = std::fabs(off_of(m, s, place));
        if (off <= reach_u) {
            road.eligible[place] = 1;
            if (off >= kOnSurface) {
                road.grown[place] = 1;
                road.any_grown = true;
            }
        } else if (off >= kOnSurface) {
            ++road.beyond_reach;
        }
    }

    return road;
}

/// Grows the seeds along road edges: a position with an edge of a road polygon to one put on the
/// surface follows it when it is eligible and more than grow_u off. The order does not matter.
void grow_road(const Model& m, const Incidence& inc, const Surface& s, double grow_u, Road& road) {
    std::vector<std::uint32_t> queue;
    for (std::uint32_t place = 0; place < m.positions.size(); ++place)
        if (road.grown[place]) queue.push_back(place);
    const auto reach = [&](std::uint32_t b) {
        if (road.grown[b] || !road.eligible[b] || !(std::fabs(off_of(m, s, b)) > grow_u)) return;
        road.grown[b] = 1;
        queue.push_back(b);
    };
    for (std::size_t k = 0; k < queue.size(); ++k) {
        const std::uint32_t a = queue[k];
        for (std::uint32_t e = inc.first[a]; e < inc.first[a + 1]; ++e) {
            const std::uint32_t j = inc.vertices[e];
            const Polygon& p = m.polygons[inc.polygon_of[j]];
            if (!p.road()) continue;
            reach(m.at[p.next(j)]);
            reach(m.at[p.previous(j)]);
        }
    }
}

// ---- Moves ----------------------------------------------------------------------------------

struct Moves {
    std::vector<double> value;
    std::vector<std::uint8_t> known;

    /// The move, 0 for a position without one.
    double of(std::uint32_t place) const { return known[place] ? value[place] : 0; }
    void set(std::uint32_t place, double move) {
        value[place] = move;
        known[place] = 1;
    }
};

/// What a road position's own target asks: onto the surface for a grown one, else nowhere.
double road_target(const Model& m, const Surface& s, const Road& road, std::uint32_t place) {
    return road.grown[place] ? whole(s.at[place].z) - double(m.positions[place][2]) : 0;
}

/// The pool points lying on the polygons' edges by the stitching's rule, found once for each edge
/// (vertex j to the next vertex of its polygon) when first asked for: the pool is every distinct
/// position, filed in a ground grid. The two directions of an edge find the same candidates, which
/// a small memo of recent edges keeps for the second one.
class EdgePoints {
  public:
    EdgePoints(const Model& m, double cell)
        : m_(m),
          grid_(
              m.positions.size(), cell,
              [&](std::size_t i) {
                  const Position& p = m.positions[i];
                  return Box{double(p[0]), double(p[1]), double(p[0]), double(p[1])};
              },
              [&](std::size_t i) {
                  const Position& p = m.positions[i];
                  return PoolPoint{p, static_cast<std::uint32_t>(i)};
              }),
          found_(m.at.size()),
          memo_(kMemoSlots) {}

    /// Calls take(c, t) for every pool point c on edge j, which runs from position a to position b,
    /// with t from a.
    template <class Take>
    void on_edge(std::uint32_t j, std::uint32_t a, std::uint32_t b, Take&& take) {
        Found& found = found_[j];
        if (found.count == kNone) found = search(a, b);
        for (std::uint32_t k = found.first; k < found.first + found.count; ++k)
            take(points_[k].c, points_[k].t);
    }

  private:
    static constexpr std::size_t kMemoSlots = 4096;
    static constexpr std::size_t kMostMemoed = 6;

    struct PoolPoint {
        Position at;
        std::uint32_t index;
    };
    struct Found {
        std::uint32_t first = 0, count = kNone;  // count kNone: not searched yet
    };
    struct OnEdge {
        std::uint32_t c;
        double t;
    };
    struct Memo {
        std::uint64_t key = ~std::uint64_t{0};
        std::uint32_t count = 0;
        std::array<std::uint32_t, kMostMemoed> near{};
    };

    // The pool points within the stitch query's reach of the edge that lie on it.
    Found search(std::uint32_t a, std::uint32_t b) {
        Found found{static_cast<std::uint32_t>(points_.size()), 0};
        const std::uint64_t key = std::uint64_t(std::min(a, b)) << 32 | std::max(a, b);
        Memo& memo = memo_[static_cast<std::size_t>(mix(key)) & (kMemoSlots - 1)];
        // Mostly the other direction found nothing, and then this one finds nothing either.
        if (memo.key == key && memo.count == 0) return found;
        const StitchEdge edge(as_point3(m_.positions[a]), as_point3(m_.positions[b]));
        if (!edge.searched()) return found;
        const auto take = [&](std::uint32_t c) {
            double t = 0;
            if (edge.holds(as_point3(m_.positions[c]), t)) points_.push_back({c, t});
        };
        if (memo.key == key) {
            for (std::uint32_t k = 0; k < memo.count; ++k) take(memo.near[k]);
        } else {
            near_.clear();
            candidates(edge, a, b);
            for (const std::uint32_t c : near_) take(c);
            if (near_.size() <= kMostMemoed) {
                memo.key = key;
                memo.count = static_cast<std::uint32_t>(near_.size());
                std::copy(near_.begin(), near_.end(), memo.near.begin());
            }
        }
        found.count = static_cast<std::uint32_t>(points_.size()) - found.first;
        return found;
    }

    // Into near_: the pool points within the stitch query's reach of the edge that lie on it one
    // way or the other. Those looked at are the points of the cells along the edge's ground corridor,
    // where every point lying on it is.
    void candidates(const StitchEdge& edge, std::uint32_t a, std::uint32_t b) {
        const StitchEdge back = edge.reversed();
        const Point3 mid = edge.middle();
        const double reach2 = edge.reach2();
        grid_.near_segment(edge.p[0], edge.p[1], edge.q[0], edge.q[1], kCorridor, [&](const PoolPoint& c) {
            if (c.index == a || c.index == b) return;
            const Point3 at = as_point3(c.at);
            const double dx = at[0] - mid[0], dy = at[1] - mid[1], dz = at[2] - mid[2];
            if (!(reach2 >= dx * dx + dy * dy + dz * dz)) return;
            double t = 0;
            if (edge.holds(at, t) || back.holds(at, t)) near_.push_back(c.index);
        });
    }

    const Model& m_;
    GroundGrid<PoolPoint> grid_;
    std::vector<Found> found_;
    std::vector<OnEdge> points_;
    std::vector<Memo> memo_;
    std::vector<std::uint32_t> near_;
};

EdgePoints edge_points(const Model& m) {
    // Cells about twice as large as a typical edge is long in the ground plane.
    std::vector<double> lengths;
    const std::size_t stride = sample_stride(m.polygons.size());
    for (std::size_t i = 0; i < m.polygons.size(); i += stride) {
        const Polygon& p = m.polygons[i];
        for (std::uint32_t j = p.first; j < p.first + p.count; ++j) {
            const Position& a = m.position(j);
            const Position& b = m.position(p.next(j));
            const double len = std::hypot(double(a[0]) - b[0], double(a[1]) - b[1]);
            if (len >= kShortestEdge) lengths.push_back(len);
        }
    }
    return EdgePoints(m, 2 * median_at_least(std::move(lengths), 64));
}

/// Road vertices on road edges stay on them: every pool point on an edge between two road positions
/// takes the move interpolated along it, a road position always, anything else when that moves it.
/// The first edge to set a point's move keeps it.
void hold_junctions(const Model& m, EdgePoints& edges, Moves& moves, Road& road) {
    for (const Polygon& p : m.polygons) {
        for (std::uint32_t j = p.first; j < p.first + p.count; ++j) {
            const std::uint32_t a = m.at[j], b = m.at[p.next(j)];
            if (!road.on[a] || !road.on[b]) continue;
            edges.on_edge(j, a, b, [&](std::uint32_t c, double t) {
                if (road.held[c]) return;
                const double move = moves.value[a] + t * (moves.value[b] - moves.value[a]);
                if (!road.on[c] && whole(move) == 0) return;
                moves.set(c, move);
                road.held[c] = 1;
            });
        }
    }
}

/// An overlay vertex's move from its face's vertices, a face vertex that is itself on an overlay
/// resolved first; too deep, or in a cycle, a vertex counts as not moving.
class OverlayMoves {
  public:
    OverlayMoves(const Model& m, const std::vector<Face>& faces, const std::vector<OnFace>& on_face,
                 Moves& moves)
        : m_(m),
          faces_(faces),
          on_face_(on_face),
          moves_(moves),
          face_of_(m.positions.size(), kNone),
          resolving_(m.positions.size(), 0) {
        for (const Polygon& p : m.polygons) {
            if (!p.overlay) continue;
            for (std::uint32_t j = 0; j < p.count; ++j) {
                std::uint32_t& face = face_of_[m.at[p.first + j]];
                if (face == kNone) face = p.faces + j;
            }
        }
    }

    void settle_all() {
        for (const Polygon& p : m_.polygons) {
            if (!p.overlay) continue;
            for (std::uint32_t j = 0; j < p.count; ++j) {
                const std::uint32_t place = m_.at[p.first + j];
                if (!moves_.known[place]) resolve(place, p.faces + j, 0);
            }
        }
    }

  private:
    double resolve(std::uint32_t place, std::uint32_t on, int depth) {
        resolving_[place] = 1;
        const OnFace& at = on_face_[on];
        const Face& face = faces_[at.face];
        const double m0 = corner(face.a, depth + 1), m1 = corner(face.b, depth + 1),
                     m2 = corner(face.c, depth + 1);
        const double move = at.l0 * m0 + at.l1 * m1 + at.l2 * m2;
        resolving_[place] = 0;
        moves_.set(place, move);
        return move;
    }
    double corner(std::uint32_t place, int depth) {
        if (moves_.known[place]) return moves_.value[place];
        if (face_of_[place] == kNone || depth > kDeepestOverlay || resolving_[place]) return 0;
        return resolve(place, face_of_[place], depth);
    }

    const Model& m_;
    const std::vector<Face>& faces_;
    const std::vector<OnFace>& on_face_;
    Moves& moves_;
    std::vector<std::uint32_t> face_of_;  // the first overlay vertex at each position
    std::vector<std::uint8_t> resolving_;
};

/// Moves handed to positions by several polygons, their mean taken in polygon order once all are in.
class Pending {
  public:
    explicit Pending(std::size_t n) : sum_(n, 0), count_(n, 0), stamp_(n, kNone) {}

    /// polygon's value for the position; a polygon counts once per position.
    void add(std::uint32_t place, double move, std::uint32_t polygon) {
        if (stamp_[place] == polygon) return;
        stamp_[place] = polygon;
        if (count_[place] == 0) touched_.push_back(place);
        sum_[place] += move;
        ++count_[place];
    }
    /// Sets the means and returns the positions set.
    std::vector<std::uint32_t> apply(Moves& moves) {
        for (const std::uint32_t place : touched_) {
            moves.set(place, sum_[place] / count_[place]);
            sum_[place] = 0;
            count_[place] = 0;
        }
        return std::move(touched_);
    }

  private:
    std::vector<double> sum_;
    std::vector<std::uint32_t> count_;
    std::vector<std::uint32_t> stamp_;
    std::vector<std::uint32_t> touched_;
};

/// The vertex of the polygon with the smallest z, the first on ties.
std::uint32_t lowest_vertex(const Model& m, const Polygon& p) {
    std::uint32_t lowest = p.first;
    for (std::uint32_t j = p.first + 1; j < p.first + p.count; ++j)
        if (m.position(j)[2] < m.position(lowest)[2]) lowest = j;
    return lowest;
}

/// Gives the polygon's vertices without a move one from those with one (its foot): the foot's one
/// move, or the move along the foot's two vertices farthest apart, as a wall keeps its height above
/// its bottom edge.
void carry_from_foot(const Model& m, const Polygon& p, std::uint32_t index, const Moves& moves,
                     Pending& pending, std::vector<Vec3>& foot, std::vector<double>& foot_moves) {
    foot.clear();
    foot_moves.clear();
    for (std::uint32_t j = p.first; j < p.first + p.count; ++j) {
        if (!moves.known[m.at[j]]) continue;
        foot.push_back(as_vec3(m.position(j)));
        foot_moves.push_back(moves.value[m.at[j]]);
    }
    std::pair<std::size_t, std::size_t> base{0, 0};
    if (foot.size() > 1) base = farthest_apart(foot);
    const Vec3& a = foot[base.first];
    const Vec3& b = foot[base.second];
    const double ma = foot_moves[base.first], mb = foot_moves[base.second];
    for (std::uint32_t j = p.first; j < p.first + p.count; ++j) {
        const std::uint32_t place = m.at[j];
        if (moves.known[place]) continue;
        if (foot.size() == 1) {
            pending.add(place, ma, index);
            continue;
        }
        const Position& at = m.positions[place];
        const double t = along_base(a, b, double(at[0]), double(at[1]));
        pending.add(place, ma + t * (mb - ma), index);
    }
}

/// Polygons that are neither road nor overlay and touch a position with a move carry it to their
/// other vertices; a steep one whose lowest vertex does not touch hangs from the road and carries
/// nothing.
void attach(Model& m, Moves& moves) {
    Pending pending(m.positions.size());
    std::vector<Vec3> foot;
    std::vector<double> foot_moves;
    for (std::uint32_t i = 0; i < m.polygons.size(); ++i) {
        Polygon& p = m.polygons[i];
        if (p.road() || p.overlay) continue;
        bool touches = false;
        for (std::uint32_t j = p.first; j < p.first + p.count && !touches; ++j)
            touches = moves.known[m.at[j]];
        if (!touches) continue;
        p.attached = true;
        if (p.steep() && !moves.known[m.at[lowest_vertex(m, p)]]) continue;
        carry_from_foot(m, p, i, moves, pending, foot, foot_moves);
    }
    pending.apply(moves);
}

void sort_unique(std::vector<std::uint32_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

/// A steep polygon, not attached, standing on a vertex with a move, carries it up when it has
/// vertices without one and a known move that moves.
bool carries_up(const Model& m, const Polygon& p, const Moves& moves) {
    if (!p.steep() || p.attached || p.overlay) return false;
    if (!moves.known[m.at[lowest_vertex(m, p)]]) return false;
    bool free = false, moving = false;
    for (std::uint32_t j = p.first; j < p.first + p.count; ++j) {
        const std::uint32_t place = m.at[j];
        if (!moves.known[place])
            free = true;
        else if (whole(moves.value[place]) != 0)
            moving = true;
    }
    return free && moving;
}

/// Walls on kerbs, fences on walls: round by round, each round's moves from the last round's.
void carry_up_steep(const Model& m, const Incidence& inc, Moves& moves) {
    Pending pending(m.positions.size());
    std::vector<Vec3> foot;
    std::vector<double> foot_moves;
    std::vector<std::uint32_t> polygons;
    for (std::uint32_t i = 0; i < m.polygons.size(); ++i) polygons.push_back(i);
    for (int round = 0; round < kMostRounds; ++round) {
        for (const std::uint32_t i : polygons)
            if (carries_up(m, m.polygons[i], moves))
                carry_from_foot(m, m.polygons[i], i, moves, pending, foot, foot_moves);
        const std::vector<std::uint32_t> set = pending.apply(moves);
        if (set.empty()) return;
        // Only a polygon at a position just set can carry anything next round.
        polygons.clear();
        for (const std::uint32_t place : set)
            for (std::uint32_t k = inc.first[place]; k < inc.first[place + 1]; ++k)
                polygons.push_back(inc.polygon_of[inc.vertices[k]]);
        sort_unique(polygons);
    }
}

/// Scenery meeting moved geometry at a T-junction bends there: round by round, every pool point
/// without a move on an edge with a moving end takes the move along it, the first edge's.
void bend_at_junctions(const Model& m, const Incidence& inc, EdgePoints& edges, Moves& moves) {
    const std::size_t n = m.positions.size();
    std::vector<double> value(n, 0);
    std::vector<std::uint8_t> taken(n, 0);
    std::vector<std::uint32_t> set;
    std::vector<std::uint32_t> edge_list;
    const auto bend_on = [&](std::uint32_t j, const Polygon& p) {
        const std::uint32_t a = m.at[j], b = m.at[p.next(j)];
        const double ma = moves.of(a), mb = moves.of(b);
        if (whole(ma) == 0 && whole(mb) == 0) return;
        edges.on_edge(j, a, b, [&](std::uint32_t c, double t) {
            if (moves.known[c] || taken[c]) return;
            taken[c] = 1;
            value[c] = ma + t * (mb - ma);
            set.push_back(c);
        });
    };
    for (int round = 0; round < kMostRounds; ++round) {
        set.clear();
        if (round == 0) {
            for (const Polygon& p : m.polygons)
                for (std::uint32_t j = p.first; j < p.first + p.count; ++j) bend_on(j, p);
        } else {
            for (const std::uint32_t j : edge_list) bend_on(j, m.polygons[inc.polygon_of[j]]);
        }
        if (set.empty()) return;
        edge_list.clear();
        for (const std::uint32_t c : set) {
            moves.set(c, value[c]);
            taken[c] = 0;
            if (whole(value[c]) == 0) continue;
            // Only an edge at a point that now moves can find anything next round.
            for (std::uint32_t k = inc.first[c]; k < inc.first[c + 1]; ++k) {
                const std::uint32_t j = inc.vertices[k];
                edge_list.push_back(j);
                edge_list.push_back(m.polygons[inc.polygon_of[j]].previous(j));
            }
        }
        sort_unique(edge_list);
    }
}

// ---- Writing --------------------------------------------------------------------------------

/// Records are vertex records (20 bytes) and nodes, from word 0 to their last pointer slot or
/// count word: where the record at `node`, node `rank` of the node set, ends.
std::int64_t record_end(const O3D& model, const Model& m, std::size_t rank, std::int32_t node) {
    const bool vertex_record = m.index.record_at_rank(rank) != kNone;
    // Most records are vertex records, whose zero word has nothing after it.
    const std::int64_t end = model.word_at(node, 0) == 0 ? node + 4 : node + 4 * (model.last_word(node) + 1);
    return vertex_record ? std::max<std::int64_t>(end, node + kVertexRecordSize) : end;
}

/// The bytes with every moved vertex record's z field rewritten, in ascending record order; counts
/// the records written. A record to move must begin with its zero word, and its z field must lie in
/// no other record: of those before it, none may end past the field's start, and none of the few
/// after it may begin within the field or reach into it.
Bytes write_moves(const O3D& model, const NodeSet& nodes, const Model& m, const std::vector<double>& move,
                  std::int64_t& written) {
    Bytes bytes = model.bytes;
    std::int64_t ends_before = std::numeric_limits<std::int64_t>::min();
    const auto write = [&](std::int64_t v, std::uint32_t place, std::size_t next) {
        const std::int64_t z_at = v + kZField;
        bool overlaps = model.word_at(v, 0) != 0 || ends_before > z_at;
        for (std::size_t k = next; k < nodes.size() && nodes.sorted[k] < z_at + 4 && !overlaps; ++k)
            overlaps = record_end(model, m, k, nodes.sorted[k]) > z_at;
        if (overlaps)
            throw Error(format_message("settle: vertex record at %lld overlaps another record",
                                       static_cast<long long>(v)));
        const double z = double(m.positions[place][2]) + move[place];
        if (z < double(std::numeric_limits<std::int32_t>::min()) ||
            z > double(std::numeric_limits<std::int32_t>::max()))
            throw Error(format_message("settle: height out of range at vertex record %lld",
                                       static_cast<long long>(v)));
        store_u32_at(bytes, model.header_size + z_at,
                     static_cast<std::uint32_t>(static_cast<std::int32_t>(z)));
        ++written;
    };
    // A zero vertex offset reads the record at offset 0, which the walk reaches only as the root.
    const std::uint32_t at_zero = m.index.record(0);
    if (at_zero != kNone && (nodes.empty() || nodes.sorted.front() != 0)) {
        if (move[at_zero] != 0) write(0, at_zero, 0);
        ends_before = kVertexRecordSize;
    }
    for (std::size_t rank = 0; rank < nodes.size(); ++rank) {
        const std::int32_t node = nodes.sorted[rank];
        const std::uint32_t place = m.index.record_at_rank(rank);
        if (place != kNone && move[place] != 0) write(node, place, rank + 1);
        ends_before = std::max(ends_before, record_end(model, m, rank, node));
    }
    return bytes;
}

/// Ascending ranges of s of the moved road, points closer than kSpanJoin along the lap joined.
std::vector<std::pair<double, double>> spans_of(std::vector<double> s) {
    std::sort(s.begin(), s.end());
    std::vector<std::pair<double, double>> spans;
    for (const double at : s) {
        if (!spans.empty() && at - spans.back().second < kSpanJoin)
            spans.back().second = at;
        else
            spans.push_back({at, at});
    }
    return spans;
}

/// The moves as the file takes them into `move` (0 for a position that does not move), and what
/// they come to.
SettleSummary summary_of(const Model& m, const Surface& surface, const Road& road, const Moves& moves,
                         std::vector<double>& move) {
    const std::size_t n = m.positions.size();
    SettleSummary summary;
    summary.beyond_reach = road.beyond_reach;
    move.assign(n, 0);
    std::vector<double> moved_s;
    double up = 0, down = 0;
    for (std::uint32_t place = 0; place < n; ++place) {
        if (road.on[place] && road.held[place] &&
            whole(moves.value[place]) != road_target(m, surface, road, place))
            ++summary.held_junctions;
        if (!moves.known[place]) continue;
        move[place] = whole(moves.value[place]);
        if (move[place] == 0) continue;
        ++summary.moved_vertices;
        if (road.grown[place] && !road.held[place]) ++summary.road_vertices;
        if (road.on[place]) moved_s.push_back(surface.at[place].s);
        up = std::max(up, move[place]);
        down = std::min(down, move[place]);
    }
    summary.attached_vertices = summary.moved_vertices - summary.road_vertices;
    summary.max_up_in = up / kUnitsPerInch;
    summary.max_down_in = down / kUnitsPerInch;
    summary.moved_spans = spans_of(std::move(moved_s));
    return summary;
}

}  // namespace

Settled settle(const O3D& model, const TRK& trk, Inverse& inverse, double reach_u, double grow_u) {
    NodeSet nodes;
    model.collect_nodes(nodes);
    return settle_walked(model, nodes, trk, inverse, reach_u, grow_u);
}

Settled settle_walked(const O3D& model, const NodeSet& nodes, const TRK& trk, Inverse& inverse,
                      double reach_u, double grow_u) {
    Model m = read_polygons(model, nodes);
    const RoadBand band = road_band(trk);
    const Surface surface = look_up_level_asphalt(m, inverse);
    // Road lies among the textured level polygons; when none of their vertices is far enough off to
    // be a seed, nothing can move, and the candidates need not be found.
    if (!seed_possible(m, surface, band, reach_u)) return {model.bytes, {}};

    const std::vector<Face> faces = road_faces(m);
    const std::vector<OnFace> on_face = mark_candidates_and_overlays(m, inverse, band, surface, reach_u,
                                                                     grow_u, faces, overlay_hits(m, faces));
    Road road = road_positions(m, surface, band, reach_u);
    if (!road.any_grown) return {model.bytes, {}};
    const Incidence inc = incidence(m);
    grow_road(m, inc, surface, grow_u, road);

    const std::size_t n = m.positions.size();
    Moves moves{std::vector<double>(n, 0), std::vector<std::uint8_t>(n, 0)};
    for (std::uint32_t place = 0; place < n; ++place)
        if (road.on[place]) moves.set(place, road_target(m, surface, road, place));

    EdgePoints edges = edge_points(m);
    hold_junctions(m, edges, moves, road);
    OverlayMoves(m, faces, on_face, moves).settle_all();
    attach(m, moves);
    carry_up_steep(m, inc, moves);
    bend_at_junctions(m, inc, edges, moves);

    std::vector<double> move;
    SettleSummary summary = summary_of(m, surface, road, moves, move);
    if (summary.moved_vertices == 0) return {model.bytes, summary};

    Bytes bytes = write_moves(model, nodes, m, move, summary.moved_records);
    return {std::move(bytes), std::move(summary)};
}

}  // namespace lapsmith
