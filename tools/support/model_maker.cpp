/*
 * Turns a synthesized course into model bytes, in one pass driven by make(). Rows along the lap
 * and columns across it are fixed first; place_grid() then evaluates the surface at each crossing
 * and settles the texture scales that vertices need. After that the lap is written block by block,
 * vertices before polygons and polygons before the lists that hold them, so an offset exists
 * before anything points to it. Cached offsets let neighbouring cells share vertices, and offset 0
 * stands for an empty pointer. Random draws follow a fixed order, so moving a step that draws
 * changes the bytes after it.
 */
#include "tools/support/model_maker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "tools/support/builders.h"

namespace lapsmith::support {

namespace {

constexpr std::uint32_t kRoadAttr2 = 0x00000020u;
constexpr std::uint32_t kWallAttr1 = 0x00000A00u;
constexpr std::uint32_t kKerbRed = 0x00F01000u;
constexpr std::uint32_t kKerbWhite = 0x00000C00u;
constexpr std::uint32_t kDecalAttr1 = 0x00000E00u;
constexpr std::int32_t kKerbRise = 120;  // the kerb's outer edge stands a little proud of the road

// Marks where a strip of cells begins; the strip runs to the next row, and the last one closes on
// row 0.
struct Row {
    double s = 0;
    std::size_t section = 0;
};

// Good for a single make() call, since rows, columns, side vertices and counts would carry over
// into a second one. The options, track, section info and generator are held by reference and must
// outlive the object.
class ModelMaker {
  public:
    ModelMaker(const SynthOptions& o, const TRK& trk, const std::vector<SectionInfo>& info, Rng& rng)
        : o_(o), trk_(trk), info_(info), rng_(rng) {}

    Bytes make(SynthCounts& counts);

  private:
    void make_rows();
    void make_columns();
    double model_z(double s, double surface_z) const;
    void place_grid();
    std::int32_t grid_vertex(std::size_t i, std::size_t j);
    std::int32_t side_vertex(int side, bool top, std::size_t i);
    std::int32_t kerb_vertex(int side, std::size_t i);
    std::int32_t list_of(std::size_t block, std::vector<std::int32_t> polygons);
    // Usable only after place_grid() has set the centre and scale. Callers pass the rounded
    // coordinate, so road, kerb and start line agree on u wherever they meet.
    std::int32_t uv_u(double x) const { return round_i32((x - centre_.x) * uv_scale_); }
    std::int32_t uv_v(double y) const { return round_i32((y - centre_.y) * uv_scale_); }

    const SynthOptions& o_;
    const TRK& trk_;
    const std::vector<SectionInfo>& info_;
    Rng& rng_;
    O3dBuilder b_;
    SynthCounts counts_;

    std::vector<Row> rows_;
    std::vector<double> cols_;
    std::vector<std::array<std::int32_t, 3>> grid_pos_;  // (rows + 1) x columns
    // Laid out as rows x columns, with no extra row for the closing of the lap. An entry of 0
    // means the vertex is not written yet.
    std::vector<std::int32_t> grid_off_;
    // Keyed by side, kind and row. Kind 0 is the foot of a wall, 1 its top and 2 the outer edge of
    // a kerb, so walls and kerbs share the map without clashing.
    std::map<std::array<std::size_t, 3>, std::int32_t> side_off_;
    Vec2 centre_;
    double uv_scale_ = 1.0 / 16;
    double wall_v_scale_ = 1.0 / 16;
};

// Each section gets its own whole number of evenly spaced rows, so a row falls on each section's
// start. A length of 100 with a row length of 30 gives ceil(3.33) = 4 rows, at 0, 25, 50 and 75;
// the section's end is left to the next section's first row.
void ModelMaker::make_rows() {
    const double factor = o_.deviation == Deviation::coarse ? o_.coarse_factor : 1;
    const double row_length = o_.cell_length * factor;
    // Arcs keep their row turn: coarse rows should err by the height profile, not by chords cutting
    // banked bends, which no re-cut along the stations would mend.
    const std::int64_t max_half = std::max<std::int64_t>(1, half_turn_units(o_.row_turn));
    std::vector<std::int64_t> per_section;
    double total = 0;
    for (std::size_t k = 0; k < trk_.sections.size(); ++k) {
        const TrkSection& sec = trk_.sections[k];
        double n = std::ceil(sec.length / row_length);
        // The larger of the two demands wins: with |bx| = 1000 and max_half = 300 the section gets
        // 4 rows even if its length asks for only 2.
        if (info_[k].turn_sign != 0) n = std::max(n, std::ceil(std::abs(double(sec.bx)) / double(max_half)));
        per_section.push_back(static_cast<std::int64_t>(std::clamp(n, 1.0, 1e7)));
        total += double(per_section.back());
    }
    const double columns = double(trk_.lines.size() - 1) * o_.cells_per_lane;
    // Checked on the counts alone, before a row is stored or the grid allocated. The limit is on
    // cells, so 1,000,000 rows of 6 cells are refused.
    if (total * columns > 5e6) throw std::invalid_argument("synthesized model too large");
    for (std::size_t k = 0; k < trk_.sections.size(); ++k) {
        const TrkSection& sec = trk_.sections[k];
        const std::int64_t n = per_section[k];
        for (std::int64_t j = 0; j < n; ++j)
            rows_.push_back({sec.start + double(sec.length) * double(j) / double(n), k});
    }
}

// Every surface line is also a column. Lines at 0, 300 and 600 with three cells per lane give 0,
// 100, 200, 300, 400 and 500 from the loop; the last line closes no gap of its own and is added
// afterwards.
void ModelMaker::make_columns() {
    const auto& lines = trk_.lines;
    for (std::size_t g = 0; g + 1 < lines.size(); ++g)
        for (std::int32_t c = 0; c < o_.cells_per_lane; ++c)
            cols_.push_back(lines[g] + double(lines[g + 1] - lines[g]) * c / o_.cells_per_lane);
    cols_.push_back(lines.back());
}

// Only the height deviates; x and y stay those of the track. Flat banking takes the height midway
// between the outer lines whatever the point's own w, which levels the cross-section. The coarse
// case returns the surface height, because its error comes from the wider row spacing.
double ModelMaker::model_z(double s, double surface_z) const {
    switch (o_.deviation) {
        case Deviation::offset:
            return surface_z + o_.offset;
        case Deviation::flat_banking:
            return trk_.eval(s, 0.5 * (double(trk_.lines.front()) + trk_.lines.back())).z;
        case Deviation::on_surface:
        case Deviation::coarse:
            break;
    }
    return surface_z;
}

void ModelMaker::place_grid() {
    const std::size_t nr = rows_.size(), nc = cols_.size();
    grid_pos_.resize(nr * nc);
    grid_off_.assign(nr * nc, 0);
    // top_z starts at 1 so that the wall scale below never divides by zero.
    double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300, top_z = 1;
    for (std::size_t i = 0; i < nr; ++i)
        for (std::size_t j = 0; j < nc; ++j) {
            const SurfacePoint p = trk_.eval(rows_[i].s, cols_[j]);
            grid_pos_[i * nc + j] = {round_i32(p.x), round_i32(p.y), round_i32(model_z(rows_[i].s, p.z))};
            lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
            lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
            top_z = std::max(top_z, std::abs(double(grid_pos_[i * nc + j][2])) + o_.wall_height);
        }
    // One planar map for the whole road keeps u, v affine on every polygon and fits the 16-bit fields.
    centre_ = {std::nearbyint(0.5 * (lo_x + hi_x)), std::nearbyint(0.5 * (lo_y + hi_y))};
    // Kerbs reach beyond the outer columns, hence the added width. Up to a half extent of 480000
    // the scale stays 1/16; at 960000 it becomes 30000 / 960000 = 1/32, which keeps u and v at
    // about 30000 either way, inside a signed 16-bit field.
    const double half = std::max({0.5 * (hi_x - lo_x), 0.5 * (hi_y - lo_y), 1.0}) + o_.kerb_width;
    uv_scale_ = std::min(1.0 / 16, 30000.0 / half);
    wall_v_scale_ = std::min(1.0 / 16, 30000.0 / top_z);
}

// Writes the vertex on the first request and returns the stored offset from then on. Callers may
// pass i equal to the row count: with 10 rows, i = 10 yields row 0.
std::int32_t ModelMaker::grid_vertex(std::size_t i, std::size_t j) {
    const std::size_t at = (i % rows_.size()) * cols_.size() + j;  // the lap closes on row 0
    if (grid_off_[at] == 0) {
        const auto& p = grid_pos_[at];
        grid_off_[at] = b_.vertex(p[0], p[1], p[2], uv_u(p[0]), uv_v(p[1]));
        ++counts_.vertices;
    }
    return grid_off_[at];
}

// Wall vertices on side 0 (w = lines[0]) or 1 (w = lines[N-1]). Their u runs with s, so the vertex at
// the end of the lap is a record of its own rather than row 0's.
std::int32_t ModelMaker::side_vertex(int side, bool top, std::size_t i) {
    // The row index goes into the key unwrapped while the position below wraps. Sharing row 0's
    // record would make the last wall run its u back to the start of the lap.
    const std::array<std::size_t, 3> key{static_cast<std::size_t>(side), top ? 1u : 0u, i};
    if (auto it = side_off_.find(key); it != side_off_.end()) return it->second;
    const std::size_t j = side == 0 ? 0 : cols_.size() - 1;
    const auto& p = grid_pos_[(i % rows_.size()) * cols_.size() + j];
    const double s = i < rows_.size() ? rows_[i].s : double(trk_.length);
    const double u_scale = std::min(1.0 / 16, 30000.0 / trk_.length);
    const std::int32_t z = round_i32(double(p[2]) + (top ? o_.wall_height : 0));
    const std::int32_t off = b_.vertex(p[0], p[1], z, round_i32(s * u_scale), round_i32(z * wall_v_scale_));
    ++counts_.vertices;
    side_off_.emplace(key, off);
    return off;
}

// Here the key does wrap, because u and v come from the planar map and the closing vertex equals
// row 0's. The deviation of the road is applied before the rise, so the kerb follows the modelled
// road rather than the true surface.
std::int32_t ModelMaker::kerb_vertex(int side, std::size_t i) {
    const std::array<std::size_t, 3> key{static_cast<std::size_t>(side), 2, i % rows_.size()};
    if (auto it = side_off_.find(key); it != side_off_.end()) return it->second;
    const std::size_t r = i % rows_.size();
    const double w = side == 0 ? trk_.lines.front() - o_.kerb_width : trk_.lines.back() + o_.kerb_width;
    const SurfacePoint p = trk_.eval(rows_[r].s, w);
    const std::int32_t x = round_i32(p.x), y = round_i32(p.y);
    const std::int32_t off =
        b_.vertex(x, y, round_i32(model_z(rows_[r].s, p.z) + kKerbRise), uv_u(x), uv_v(y));
    ++counts_.vertices;
    side_off_.emplace(key, off);
    return off;
}

// Lists cycle through three styles so that every way of hanging a polygon below a list occurs.
std::int32_t ModelMaker::list_of(std::size_t block, std::vector<std::int32_t> polygons) {
    // The road and scenery lists of a block share one style, since both calls pass the same block
    // number.
    const auto style = (block + o_.seed) % 3;
    std::vector<std::int32_t> entries;
    if (style == 1) {
        for (std::size_t k = 0; k < polygons.size(); ++k) {
            // Every fifth polygon hangs bare among the wrapped ones: of seven, index 4 is bare and
            // the other six get wrappers.
            if (k % 5 == 4) {
                entries.push_back(polygons[k]);
                continue;
            }
            entries.push_back(b_.wrapper(0x10u + static_cast<std::uint32_t>(k % 3),
                                         static_cast<std::uint32_t>(block), polygons[k]));
            ++counts_.wrappers;
        }
    } else if (style == 2 && polygons.size() > 1) {
        entries.push_back(polygons[0]);
        // Each step hangs up to five polygons from one entry: one directly, one through a wrapper
        // and three below a nested node. With four polygons in all, p0 is a plain entry and the
        // next is node8(p1, wrapper(p2), node8(p3, 0, 0)), where 0 fills the places that ran out.
        for (std::size_t k = 1; k < polygons.size(); k += 5) {
            auto at = [&](std::size_t q) { return q < polygons.size() ? polygons[q] : 0; };
            std::int32_t second = at(k + 1);
            if (second != 0) {
                second = b_.wrapper(0x10u, static_cast<std::uint32_t>(block), second);
                ++counts_.wrappers;
            }
            std::int32_t third = 0;
            if (at(k + 2) != 0) {
                third = b_.node8(at(k + 2), at(k + 3), at(k + 4));
                ++counts_.branch_nodes;
            }
            entries.push_back(b_.node8(at(k), second, third));
            ++counts_.branch_nodes;
        }
    } else {
        entries = std::move(polygons);
        if (block % 4 == 0 && entries.size() > 1) entries.insert(entries.begin() + 1, 0);  // empty slot
    }
    ++counts_.polygon_lists;
    return b_.list(entries);
}

// The three layout steps depend on each other in this order. The caller's counts are overwritten
// only at the end, so an exception leaves them as they were.
Bytes ModelMaker::make(SynthCounts& counts) {
    make_rows();
    make_columns();
    place_grid();
    const std::size_t nr = rows_.size(), nc = cols_.size();
    counts_.rows = static_cast<std::int32_t>(nr);
    counts_.columns = static_cast<std::int32_t>(nc - 1);

    for (auto& table : b_.tables) table.clear();
    const std::size_t table_records[3] = {2, 1, 3};
    for (std::size_t t = 0; t < 3; ++t)
        for (std::size_t r = 0; r < table_records[t]; ++r) b_.tables[t].push_back({rng_.word(), rng_.word()});

    // Dead bytes first, so that no node sits at body offset 0, where a pointer would read as empty.
    b_.add({0x4C415053u, 0x4D495448u, rng_.word(), rng_.word()});

    const auto rows_per_list = static_cast<std::size_t>(o_.rows_per_list);
    // Rounds up so that a short final block is kept: 10 rows at 4 per list make 3 blocks, the last
    // with 2 rows. rows_per_list must be positive.
    const std::size_t n_blocks = (nr + rows_per_list - 1) / rows_per_list;
    const std::size_t last = nc - 1;
    std::vector<std::int32_t> road_lists, scenery_lists;
    for (std::size_t block = 0; block < n_blocks; ++block) {
        const std::size_t r0 = block * rows_per_list, r1 = std::min(nr, r0 + rows_per_list);
        // Runs up to and including r1, because the block's last cells end on that row. The next
        // block finds those vertices cached, and in the final block r1 wraps to row 0.
        for (std::size_t i = r0; i <= r1; ++i)
            for (std::size_t j = 0; j < nc; ++j) grid_vertex(i, j);

        std::vector<std::int32_t> road, scenery;
        for (std::size_t i = r0; i < r1; ++i) {
            for (std::size_t j = 0; j < last; ++j) {
                const std::int32_t a = grid_vertex(i, j), bb = grid_vertex(i + 1, j);
                const std::int32_t c = grid_vertex(i + 1, j + 1), d = grid_vertex(i, j + 1);
                // The quotient stays below the number of lines, so the shifted value runs from 1
                // to at most that number. With 3 lines and 7 columns, j from 0 to 5 gives 1, 1, 1,
                // 2, 2, 3.
                const std::uint32_t attr1 =
                    kTexturedAsphalt | static_cast<std::uint32_t>(1 + j * trk_.lines.size() / nc) << 8;
                // With triangle_every at 0 the generator is not touched, so the setting also
                // shifts later random words. A value of 1 splits each cell, along the diagonal
                // from a to c.
                const bool split = o_.triangle_every > 0 &&
                                   (rng_.next() % static_cast<std::uint64_t>(o_.triangle_every)) == 0;
                if (split) {
                    road.push_back(b_.polygon2(attr1, kRoadAttr2, {a, bb, c}));
                    road.push_back(b_.polygon2(attr1, kRoadAttr2, {a, c, d}));
                    counts_.road_triangles += 2;
                } else {
                    road.push_back(b_.polygon2(attr1, kRoadAttr2, {a, bb, c, d}));
                    ++counts_.road_quads;
                }
            }
            const std::int32_t turn = info_[rows_[i].section].turn_sign;
            for (int side = 0; side < 2; ++side) {
                // Side 1 is the inside of a left turn and side 0 that of a right turn. A straight
                // has no inside and can get walls on both sides; an inside edge with kerbs turned
                // off gets nothing, not a wall.
                const bool inside = (side == 0 && turn < 0) || (side == 1 && turn > 0);
                const std::size_t j = side == 0 ? 0 : last;
                if (inside && o_.kerbs) {
                    const std::int32_t in0 = grid_vertex(i, j), in1 = grid_vertex(i + 1, j);
                    const std::int32_t out0 = kerb_vertex(side, i), out1 = kerb_vertex(side, i + 1);
                    // The corner order puts the lower w first on both sides, giving kerbs the same
                    // winding as the road cells.
                    const std::vector<std::int32_t> quad =
                        side == 0 ? std::vector{out0, out1, in1, in0} : std::vector{in0, in1, out1, out0};
                    scenery.push_back(i % 2 == 0 ? b_.polygon1(kKerbRed, quad)
                                                 : b_.polygon2(kKerbWhite, 0, quad));
                    ++counts_.kerbs;
                } else if (!inside && o_.walls) {
                    const std::int32_t b0 = side_vertex(side, false, i), b1 = side_vertex(side, false, i + 1);
                    const std::int32_t t0 = side_vertex(side, true, i), t1 = side_vertex(side, true, i + 1);
                    // Faces the road: counter-clockwise seen from the road side.
                    const std::vector<std::int32_t> quad =
                        side == 0 ? std::vector{b0, t0, t1, b1} : std::vector{b0, b1, t1, t0};
                    scenery.push_back(b_.polygon2(kWallAttr1, 0, quad));
                    ++counts_.walls;
                }
            }
        }
        if (block == 0) {
            // Start line across the road at the start of the lap, over the first row.
            const double len = std::min(3000.0, rows_.size() > 1 ? rows_[1].s : double(trk_.length));
            std::vector<std::int32_t> quad;
            const std::array<std::pair<double, double>, 4> corners{{{0.0, trk_.lines.front()},
                                                                    {len, trk_.lines.front()},
                                                                    {len, trk_.lines.back()},
                                                                    {0.0, trk_.lines.back()}}};
            for (const auto& [s, w] : corners) {
                const SurfacePoint p = trk_.eval(s, w);
                const std::int32_t x = round_i32(p.x), y = round_i32(p.y);
                quad.push_back(b_.vertex(x, y, round_i32(model_z(s, p.z)), uv_u(x), uv_v(y)));
                ++counts_.vertices;
            }
            scenery.push_back(b_.polygon2(kDecalAttr1, 0, quad));
            ++counts_.decals;
        }

        road_lists.push_back(list_of(block, std::move(road)));
        if (!scenery.empty()) scenery_lists.push_back(list_of(block, std::move(scenery)));
        // Unreferenced words after blocks 3, 10, 17 and so on leave gaps between nodes that a
        // reader following pointers must not trip over.
        if (block % 7 == 3) b_.add({0xDEADBEEFu, rng_.word(), 0xFFFFFFFFu});
    }

    // Lists of lists are not polygon lists themselves; the root ties everything together.
    const std::int32_t road_root = b_.list(road_lists);
    // Without kerbs, walls or decals to hang, the root's second pointer is left empty instead of
    // leading to an empty list.
    const std::int32_t scenery_root = scenery_lists.empty() ? 0 : b_.list(scenery_lists);
    const std::int32_t marker = b_.add({0x80000003u, 0, 0, static_cast<std::uint32_t>(trk_.length)});
    const std::int32_t root = b_.node8(road_root, scenery_root, marker);
    counts = counts_;
    return b_.build(root);
}

}  // namespace

Bytes make_model(const SynthOptions& o, const Course& course, Rng& rng, SynthCounts& counts) {
    ModelMaker maker(o, course.trk, course.info, rng);
    return maker.make(counts);
}

}  // namespace lapsmith::support
