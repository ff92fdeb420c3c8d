#include "tools/support/synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "files/text.h"
#include "tools/support/builders.h"

namespace lapsmith::support {

namespace {

constexpr double kTurn = 4294967296.0;  // heading units per full turn
constexpr double kUnit = 1073741824.0;  // unit vectors are stored scaled by 2^30

// Every field of both files goes through here, so that extreme options are refused rather than wrapped.
std::int32_t round_i32(double v) {
    const double r = std::nearbyint(v);
    if (!(r >= std::numeric_limits<std::int32_t>::min() && r <= std::numeric_limits<std::int32_t>::max()))
        throw std::invalid_argument("synthesized value outside the 32-bit range");
    return static_cast<std::int32_t>(r);
}
std::int64_t round_i64(double v) {
    return static_cast<std::int64_t>(std::nearbyint(v));
}

// splitmix64: the standard library's distributions differ between implementations, and the tracks
// must come out the same wherever they are built.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    std::uint32_t word() { return static_cast<std::uint32_t>(next() >> 32); }
};

struct Vec2 {
    double x = 0, y = 0;
};

double radians(std::uint32_t heading) {
    return heading / kTurn * 2 * std::numbers::pi;
}
Vec2 direction(std::uint32_t heading) {
    return {std::cos(radians(heading)), std::sin(radians(heading))};
}
Vec2 left_of(std::uint32_t heading) {
    const Vec2 d = direction(heading);
    return {-d.y, d.x};
}

/// Half of a turn in heading units: arcs store half their heading change, so the change stays even.
std::int64_t half_turn_units(double degrees) {
    return round_i64(degrees / 720.0 * kTurn);
}

struct Segment {
    bool arc = false;
    std::int64_t length = 0;  // straight: along the centre line
    std::int64_t half = 0;    // arc: half the heading change, signed (positive turns left)
    std::int64_t radius = 0;  // arc: centre-line radius, positive
};

Segment straight(double length) {
    return {false, round_i64(length), 0, 0};
}
Segment arc(double degrees, double radius) {
    return {true, 0, half_turn_units(degrees), round_i64(radius)};
}

double arc_length(const Segment& seg) {
    return static_cast<double>(seg.radius) * std::abs(static_cast<double>(2 * seg.half)) / kTurn * 2 *
           std::numbers::pi;
}

/// Centre-line end point of a chain that starts at the origin heading along +x.
Vec2 chain_end(const std::vector<Segment>& segments) {
    Vec2 p;
    std::uint32_t heading = 0;
    for (const Segment& seg : segments) {
        if (!seg.arc) {
            const Vec2 d = direction(heading);
            p = {p.x + double(seg.length) * d.x, p.y + double(seg.length) * d.y};
            continue;
        }
        const double rho = seg.half > 0 ? double(seg.radius) : -double(seg.radius);
        const Vec2 l0 = left_of(heading);
        const Vec2 c{p.x + rho * l0.x, p.y + rho * l0.y};
        heading += static_cast<std::uint32_t>(2 * seg.half);
        const Vec2 l1 = left_of(heading);
        p = {c.x - rho * l1.x, c.y - rho * l1.y};
    }
    return p;
}

std::vector<Segment> layout_segments(Layout layout, double scale) {
    if (layout == Layout::oval) {
        return {straight(1000000 * scale), arc(180, 400000 * scale), straight(1000000 * scale),
                arc(180, 400000 * scale)};
    }
    // East with a chicane, north, west, south; the west and south straights close the lap.
    std::vector<Segment> segs{straight(1200000 * scale),
                              arc(30, 500000 * scale),
                              arc(-30, 500000 * scale),
                              straight(300000 * scale),
                              arc(-30, 500000 * scale),
                              arc(30, 500000 * scale),
                              straight(800000 * scale),
                              arc(90, 700000 * scale),
                              straight(1500000 * scale),
                              arc(90, 400000 * scale),
                              straight(0),
                              arc(90, 600000 * scale),
                              straight(0),
                              arc(90, 500000 * scale)};
    const Vec2 gap = chain_end(segs);
    segs[10].length = round_i64(gap.x);
    segs[12].length = round_i64(gap.y);
    return segs;
}

/// Splits total into n whole parts that add up exactly; works for negative totals too.
std::int64_t part(std::int64_t total, std::int64_t n, std::int64_t k) {
    const std::int64_t sign = total < 0 ? -1 : 1;
    const std::int64_t t = total * sign;
    return sign * ((k + 1) * t / n - k * t / n);
}

struct SectionInfo {
    std::int32_t turn_sign = 0;  // +1 left, -1 right, 0 straight
    std::size_t segment = 0;
};

struct SegmentSpan {
    std::int64_t start = 0, length = 0;
    std::int32_t turn_before = 0, turn_after = 0;  // turn signs of the neighbouring segments
};

struct Course {
    TRK trk;
    std::vector<SectionInfo> info;
    std::vector<SegmentSpan> segments;
};

void build_sections(const SynthOptions& o, Course& course) {
    const std::vector<Segment> segments = layout_segments(o.layout, o.scale);
    TRK& trk = course.trk;
    const auto n_lines = static_cast<std::size_t>(o.line_count);
    for (std::int32_t g = 0; g < o.line_count; ++g)
        trk.lines.push_back(round_i32(-0.5 * o.road_width + double(o.road_width) * g / (o.line_count - 1)));

    const std::int64_t max_half = std::max<std::int64_t>(1, half_turn_units(o.section_turn));
    Vec2 p;
    std::uint32_t heading = 0;
    std::int64_t start = 0;
    auto sign = [](const Segment& seg) { return seg.arc ? (seg.half > 0 ? 1 : -1) : 0; };
    for (std::size_t index = 0; index < segments.size(); ++index) {
        const Segment& seg = segments[index];
        const std::size_t n_seg = segments.size();
        course.segments.push_back(
            {start, 0, sign(segments[(index + n_seg - 1) % n_seg]), sign(segments[(index + 1) % n_seg])});
        const std::int64_t total = seg.arc ? round_i64(arc_length(seg)) : seg.length;
        if (total <= 0) throw std::invalid_argument("synthesized layout has an empty segment");
        std::int64_t n = (total + o.section_length - 1) / o.section_length;
        if (seg.arc) n = std::max(n, (std::abs(seg.half) + max_half - 1) / max_half);
        n = std::max<std::int64_t>(n, 1);

        const double rho = seg.half >= 0 ? double(seg.radius) : -double(seg.radius);
        const Vec2 l0 = left_of(heading);
        const Vec2 centre{p.x + rho * l0.x, p.y + rho * l0.y};
        for (std::int64_t k = 0; k < n; ++k) {
            TrkSection sec;
            sec.kind = seg.arc ? 2 : 1;
            sec.start = static_cast<std::int32_t>(start);
            sec.length = static_cast<std::int32_t>(part(total, n, k));
            sec.heading = static_cast<std::int32_t>(heading);
            sec.first_line = static_cast<std::int32_t>(trk.sections.size() * n_lines);
            if (!seg.arc) {
                const Vec2 d = direction(heading);
                const Vec2 l = left_of(heading);
                sec.ax = round_i32(d.x * kUnit);
                sec.ay = round_i32(d.y * kUnit);
                sec.bx = round_i32(l.x * kUnit);
                sec.by = round_i32(l.y * kUnit);
                for (const std::int32_t w : trk.lines) {
                    TrkLine line;
                    line.px = round_i32(p.x + w * l.x);
                    line.py = round_i32(p.y + w * l.y);
                    trk.line_records.push_back(line);
                }
                p = {p.x + sec.length * d.x, p.y + sec.length * d.y};
                course.info.push_back({0, index});
            } else {
                const std::int64_t half = part(seg.half, n, k);
                sec.ax = round_i32(centre.x);
                sec.ay = round_i32(centre.y);
                sec.bx = static_cast<std::int32_t>(half);
                for (const std::int32_t w : trk.lines) {
                    TrkLine line;
                    line.px = static_cast<std::int32_t>(static_cast<std::int64_t>(rho) - w);
                    trk.line_records.push_back(line);
                }
                heading += static_cast<std::uint32_t>(2 * half);
                const Vec2 l1 = left_of(heading);
                p = {centre.x - rho * l1.x, centre.y - rho * l1.y};
                course.info.push_back({sign(seg), index});
            }
            trk.sections.push_back(sec);
            if (trk.sections.size() > 100000)
                throw std::invalid_argument("synthesized TRK has more than 100000 sections");
            trk.starts.push_back(sec.start);
            start += sec.length;
            course.segments.back().length += sec.length;
            if (start > std::numeric_limits<std::int32_t>::max())
                throw std::invalid_argument("synthesized lap too long for the TRK's 32-bit fields");
        }
    }
    trk.length = static_cast<std::int32_t>(start);
    trk.line_count = o.line_count;
    trk.section_count = static_cast<std::int32_t>(trk.sections.size());
}

/// Height profile: node values h(s) + bank * w at every section start, one Hermite cubic per section
/// and line with Catmull-Rom slopes, whole coefficients chosen so that each cubic ends exactly where
/// the next one starts.
void build_heights(const SynthOptions& o, Course& course, Rng& rng) {
    TRK& trk = course.trk;
    const std::size_t n_sec = trk.sections.size();
    const std::size_t n_lines = trk.lines.size();
    const double lap = trk.length;
    const double phase1 = rng.unit() * 2 * std::numbers::pi;
    const double phase2 = rng.unit() * 2 * std::numbers::pi;
    auto hill = [&](double s) {
        const double a = 2 * std::numbers::pi * s / lap;
        return o.hill_height * (0.6 * std::sin(3 * a + phase1) + 0.4 * std::sin(5 * a + phase2));
    };
    // Banked turns lift their outside (low w on a left turn). The full bank holds through a turn and eases
    // to flat over each half of a straight (a raised cosine); a turn meeting one of the other hand is
    // flat where they meet.
    auto ramp = [](double f) { return f < 0.5 ? 0.5 * (1 + std::cos(2 * std::numbers::pi * f)) : 0.0; };
    auto node_bank = [&](std::size_t k) {
        const SectionInfo& cur = course.info[k];
        const SectionInfo& prev = course.info[(k + n_sec - 1) % n_sec];
        if (cur.turn_sign != 0)
            return prev.turn_sign == 0 || prev.turn_sign == cur.turn_sign ? -o.bank * cur.turn_sign : 0.0;
        const SegmentSpan& seg = course.segments[cur.segment];
        const double f = double(trk.starts[k] - seg.start) / double(seg.length);
        return -o.bank * (seg.turn_before * ramp(f) + seg.turn_after * ramp(1 - f));
    };

    std::vector<std::int32_t> node(n_sec * n_lines);
    for (std::size_t k = 0; k < n_sec; ++k) {
        const double bank = node_bank(k);
        const double h = hill(trk.starts[k]);
        for (std::size_t g = 0; g < n_lines; ++g) node[k * n_lines + g] = round_i32(h + bank * trk.lines[g]);
    }
    auto node_s = [&](std::int64_t k) {  // section start, continued across the lap seam
        const auto n = static_cast<std::int64_t>(n_sec);
        const std::int64_t wrapped = ((k % n) + n) % n;
        return double(trk.starts[static_cast<std::size_t>(wrapped)]) + lap * double((k - wrapped) / n);
    };
    auto node_z = [&](std::int64_t k, std::size_t g) {
        const auto n = static_cast<std::int64_t>(n_sec);
        return double(node[static_cast<std::size_t>(((k % n) + n) % n) * n_lines + g]);
    };
    auto slope = [&](std::int64_t k, std::size_t g) {
        return (node_z(k + 1, g) - node_z(k - 1, g)) / (node_s(k + 1) - node_s(k - 1));
    };

    for (std::size_t k = 0; k < n_sec; ++k) {
        const auto ks = static_cast<std::int64_t>(k);
        const double len = trk.sections[k].length;
        for (std::size_t g = 0; g < n_lines; ++g) {
            TrkLine& line = trk.line_records[k * n_lines + g];
            const double z0 = node_z(ks, g), z1 = node_z(ks + 1, g);
            const double m0 = slope(ks, g) * len, m1 = slope(ks + 1, g) * len;
            const std::int64_t delta = round_i64(z1 - z0);
            line.c0 = round_i32(z0);
            line.c1 = round_i32(m0);
            line.c3 = round_i32(-2.0 * double(delta) + m0 + m1);
            line.c2 = static_cast<std::int32_t>(delta - line.c1 - line.c3);
            line.aux0 = 3;  // carried through, never read
        }
    }
}

// ---- Model ----

constexpr std::uint32_t kRoadAttr2 = 0x00000020u;
constexpr std::uint32_t kWallAttr1 = 0x00000A00u;
constexpr std::uint32_t kKerbRed = 0x00F01000u;
constexpr std::uint32_t kKerbWhite = 0x00000C00u;
constexpr std::uint32_t kDecalAttr1 = 0x00000E00u;
constexpr std::int32_t kKerbRise = 120;  // the kerb's outer edge stands a little proud of the road

struct Row {
    double s = 0;
    std::size_t section = 0;
};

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
    std::vector<std::int32_t> grid_off_;
    std::map<std::array<std::size_t, 3>, std::int32_t> side_off_;
    Vec2 centre_;
    double uv_scale_ = 1.0 / 16;
    double wall_v_scale_ = 1.0 / 16;
};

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
        if (info_[k].turn_sign != 0) n = std::max(n, std::ceil(std::abs(double(sec.bx)) / double(max_half)));
        per_section.push_back(static_cast<std::int64_t>(std::clamp(n, 1.0, 1e7)));
        total += double(per_section.back());
    }
    const double columns = double(trk_.lines.size() - 1) * o_.cells_per_lane;
    if (total * columns > 5e6) throw std::invalid_argument("synthesized model too large");
    for (std::size_t k = 0; k < trk_.sections.size(); ++k) {
        const TrkSection& sec = trk_.sections[k];
        const std::int64_t n = per_section[k];
        for (std::int64_t j = 0; j < n; ++j) rows_.push_back({sec.start + double(sec.length) * double(j) / double(n), k});
    }
}

void ModelMaker::make_columns() {
    const auto& lines = trk_.lines;
    for (std::size_t g = 0; g + 1 < lines.size(); ++g)
        for (std::int32_t c = 0; c < o_.cells_per_lane; ++c)
            cols_.push_back(lines[g] + double(lines[g + 1] - lines[g]) * c / o_.cells_per_lane);
    cols_.push_back(lines.back());
}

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
    const double half = std::max({0.5 * (hi_x - lo_x), 0.5 * (hi_y - lo_y), 1.0}) + o_.kerb_width;
    uv_scale_ = std::min(1.0 / 16, 30000.0 / half);
    wall_v_scale_ = std::min(1.0 / 16, 30000.0 / top_z);
}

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
    const auto style = (block + o_.seed) % 3;
    std::vector<std::int32_t> entries;
    if (style == 1) {
        for (std::size_t k = 0; k < polygons.size(); ++k) {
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
    const std::size_t n_blocks = (nr + rows_per_list - 1) / rows_per_list;
    const std::size_t last = nc - 1;
    std::vector<std::int32_t> road_lists, scenery_lists;
    for (std::size_t block = 0; block < n_blocks; ++block) {
        const std::size_t r0 = block * rows_per_list, r1 = std::min(nr, r0 + rows_per_list);
        for (std::size_t i = r0; i <= r1; ++i)
            for (std::size_t j = 0; j < nc; ++j) grid_vertex(i, j);

        std::vector<std::int32_t> road, scenery;
        for (std::size_t i = r0; i < r1; ++i) {
            for (std::size_t j = 0; j < last; ++j) {
                const std::int32_t a = grid_vertex(i, j), bb = grid_vertex(i + 1, j);
                const std::int32_t c = grid_vertex(i + 1, j + 1), d = grid_vertex(i, j + 1);
                const std::uint32_t attr1 =
                    kTexturedAsphalt | static_cast<std::uint32_t>(1 + j * trk_.lines.size() / nc) << 8;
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
                const bool inside = (side == 0 && turn < 0) || (side == 1 && turn > 0);
                const std::size_t j = side == 0 ? 0 : last;
                if (inside && o_.kerbs) {
                    const std::int32_t in0 = grid_vertex(i, j), in1 = grid_vertex(i + 1, j);
                    const std::int32_t out0 = kerb_vertex(side, i), out1 = kerb_vertex(side, i + 1);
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
        if (block % 7 == 3) b_.add({0xDEADBEEFu, rng_.word(), 0xFFFFFFFFu});
    }

    // Lists of lists are not polygon lists themselves; the root ties everything together.
    const std::int32_t road_root = b_.list(road_lists);
    const std::int32_t scenery_root = scenery_lists.empty() ? 0 : b_.list(scenery_lists);
    const std::int32_t marker = b_.add({0x80000003u, 0, 0, static_cast<std::uint32_t>(trk_.length)});
    const std::int32_t root = b_.node8(road_root, scenery_root, marker);
    counts = counts_;
    return b_.build(root);
}

void check_options(const SynthOptions& o) {
    auto require = [](bool ok, const char* what) {
        if (!ok) throw std::invalid_argument(what);
    };
    require(o.line_count >= 2 && o.line_count <= 10, "line_count must be 2 to 10");
    require(o.road_width >= 1000 * (o.line_count - 1), "road_width too small for the lines");
    require(o.scale > 0, "scale must be positive");
    require(o.section_length > 0 && o.cell_length > 0, "section_length and cell_length must be positive");
    require(o.section_turn > 0 && o.row_turn > 0, "section_turn and row_turn must be positive");
    require(o.cells_per_lane >= 1 && o.rows_per_list >= 1,
            "cells_per_lane and rows_per_list must be positive");
    require(o.triangle_every >= 0 && o.coarse_factor >= 1, "triangle_every or coarse_factor out of range");
    require(o.trk_gap >= 0 && o.wall_height > 0 && o.kerb_width > 0,
            "trk_gap, wall_height or kerb_width out of range");
}

}  // namespace

SynthTrack synthesize(const SynthOptions& options) {
    check_options(options);
    Rng rng{options.seed * 0x2545F4914F6CDD1Dull + 17};
    Course course;
    build_sections(options, course);
    build_heights(options, course, rng);

    SynthTrack out;
    out.name = options.name;
    TrkLayout layout;
    layout.gap = options.trk_gap;
    out.trk_bytes = build_trk(course.trk, layout);
    ModelMaker maker(options, course.trk, course.info, rng);
    out.model_bytes = maker.make(out.counts);
    out.trk = std::move(course.trk);
    return out;
}

SynthOptions small_oval() {
    SynthOptions o;
    o.name = "small";
    o.line_count = 2;
    o.bank = 0.03;
    o.cell_length = 200000;
    o.row_turn = 6;
    return o;
}

SynthOptions banked_oval() {
    SynthOptions o;
    o.name = "oval";
    o.line_count = 3;
    o.bank = 0.12;
    return o;
}

SynthOptions hilly_course() {
    SynthOptions o;
    o.name = "course";
    o.layout = Layout::road_course;
    o.line_count = 6;
    o.cells_per_lane = 1;
    o.hill_height = 24000;
    o.bank = 0.04;
    return o;
}

SynthOptions coarse_hills() {
    SynthOptions o;
    o.name = "hills";
    o.layout = Layout::road_course;
    o.line_count = 3;
    o.hill_height = 45000;
    o.section_length = 600000;
    o.row_turn = 15;  // unbanked, so coarse bends cost nothing in height
    o.deviation = Deviation::coarse;
    return o;
}

SynthOptions long_course() {
    SynthOptions o;
    o.name = "long";
    o.layout = Layout::road_course;
    o.scale = 4;
    o.line_count = 6;
    o.hill_height = 40000;
    o.bank = 0.04;
    o.section_length = 18000;
    o.cell_length = 9800;
    o.triangle_every = 13;
    o.rows_per_list = 8;
    return o;
}

namespace {

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes noise(std::uint64_t seed, std::size_t size) {
    Rng rng{seed};
    Bytes out(size);
    for (auto& byte : out) byte = static_cast<std::uint8_t>(rng.next() >> 56);
    return out;
}

SynthTrack named(SynthOptions o, const std::string& name, std::uint64_t seed) {
    o.name = name;
    o.seed = seed;
    return synthesize(o);
}

}  // namespace

std::vector<SampleFile> sample_tree() {
    std::vector<SampleFile> files;
    auto loose = [&](const std::string& folder, const std::string& trk_file, const std::string& model_file,
                     const SynthTrack& track) {
        files.push_back({folder + "/" + trk_file, track.trk_bytes});
        files.push_back({folder + "/" + model_file, track.model_bytes});
    };

    // Already matches: on the surface, p90 well below 1 in.
    loose("Oval", "Oval.trk", "OVAL.3DO", named(banked_oval(), "oval", 11));
    files.push_back(
        {"Oval/readme.txt", text_bytes("Banked oval, three surface lines. Made by lapsmith-samples.\r\n")});

    // Coarse over hills: the rebuild cuts it down to the tolerance.
    loose("Hillside", "HILLSIDE.TRK", "Hillside.3do", named(coarse_hills(), "hillside", 12));

    // Banking modelled flat, six lines.
    SynthOptions highbank = banked_oval();
    highbank.line_count = 6;
    highbank.cells_per_lane = 1;
    highbank.deviation = Deviation::flat_banking;
    loose("Highbank", "highbank.trk", "HIGHBANK.3DO", named(highbank, "highbank", 13));

    // Raised by 1.5 in: too far above the surface for its road to count as road.
    SynthOptions raised = hilly_course();
    raised.line_count = 3;
    raised.deviation = Deviation::offset;
    raised.offset = 750;
    raised.trk_gap = 24;
    loose("Raised", "Raised.TRK", "raised.3do", named(raised, "raised", 14));

    // Nested one folder down: sunk by 0.3 in, left alone unless forced.
    SynthOptions sunken = small_oval();
    sunken.deviation = Deviation::offset;
    sunken.offset = -150;
    loose("Classics/Sunken", "SUNKEN.trk", "Sunken.3DO", named(sunken, "sunken", 15));

    // An archive among other members: an oval over hills, coarse, six lines.
    SynthOptions circuit = coarse_hills();
    circuit.layout = Layout::oval;
    circuit.line_count = 6;
    const SynthTrack ct = named(circuit, "circuit", 16);
    files.push_back(
        {"Circuit.DAT", build_dat_bytes({{0x0101, "CIRCUIT.TXT", text_bytes("Circuit, packed.\r\n"), {}, {}},
                                         {0x0102, "CIRCUIT.TRK", ct.trk_bytes, {}, {}},
                                         {0x0103, "SKY.PCX", noise(161, 700), {}, {}},
                                         {0x0104, "CIRCUIT.3DO", ct.model_bytes, {}, {}},
                                         {0x0105, "HORN.WAV", noise(162, 300), {}, {}}})});

    // Fails to load: the model does not carry the track's name.
    loose("Pitlane", "pitlane.trk", "track.3do", named(small_oval(), "pitlane", 17));
    return files;
}

void write_sample_tree(const std::filesystem::path& tracks_dir) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(tracks_dir, ec)))
        throw Error("already exists, not overwriting: " + narrow(tracks_dir));
    for (const SampleFile& file : sample_tree()) {
        const std::filesystem::path path = tracks_dir / std::filesystem::path(file.path).make_preferred();
        std::filesystem::create_directories(path.parent_path());
        write_whole_file(path, file.bytes);
    }
}

void write_track_folder(const std::filesystem::path& folder, const SynthTrack& track) {
    std::filesystem::create_directories(folder);
    write_whole_file(folder / (track.name + ".trk"), track.trk_bytes);
    write_whole_file(folder / (track.name + ".3do"), track.model_bytes);
}

}  // namespace lapsmith::support
