#include "tools/support/course_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace lapsmith::support {

namespace {

constexpr double kUnit = 1073741824.0;  // unit vectors are stored scaled by 2^30

// heading / kTurn is the fraction of a full turn; 0 points along +x and larger values turn left.
double radians(std::uint32_t heading) {
    return heading / kTurn * 2 * std::numbers::pi;
}
Vec2 direction(std::uint32_t heading) {
    return {std::cos(radians(heading)), std::sin(radians(heading))};
}
Vec2 left_of(std::uint32_t heading) {
    const Vec2 d = direction(heading);
    // The direction turned a quarter to the left: heading 0 gives (0, 1). Positive line offsets
    // therefore lie left of the centre line.
    return {-d.y, d.x};
}

// A straight uses length and leaves half and radius at 0; an arc leaves length at 0 and gets it
// from arc_length.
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

// Radius times angle, with the sign of the turn dropped. A half circle of radius 400000 is about
// 1256637 long.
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
        // The signed radius puts the centre on the left for a left turn and on the right
        // otherwise, so one formula serves both. A left quarter turn of radius 700000 from the
        // origin has its centre at (0, 700000) and ends at (700000, 700000).
        const double rho = seg.half > 0 ? double(seg.radius) : -double(seg.radius);
        const Vec2 l0 = left_of(heading);
        const Vec2 c{p.x + rho * l0.x, p.y + rho * l0.y};
        // For a right turn the cast value is a large unsigned number, and adding it subtracts by
        // wraparound.
        heading += static_cast<std::uint32_t>(2 * seg.half);
        const Vec2 l1 = left_of(heading);
        p = {c.x - rho * l1.x, c.y - rho * l1.y};
    }
    return p;
}

std::vector<Segment> layout_segments(const SynthOptions& o) {
    const Layout layout = o.layout;
    const double scale = o.scale;
    if (layout == Layout::oval) {
        return {straight(1000000 * scale), arc(180, 400000 * scale), straight(1000000 * scale),
                arc(180, 400000 * scale)};
    }
    if (layout == Layout::figure_eight) {
        // Straights of twice the radius close the lap exactly, and the second one crosses the first at
        // right angles at the middle of both.
        const double r = 600000 * scale;
        return {straight(2 * r), arc(270, r), straight(2 * r), arc(-270, r)};
    }
    if (layout == Layout::overpass) {
        // The bends' and the curve's radii add up to twice r, so the three end where the first straight
        // of the figure-eight would, heading the same way; the curve's apex lies under the straight.
        const double r = 600000 * scale;
        return {arc(-30, 300000 * scale), arc(60, 900000 * scale),
                arc(-30, 300000 * scale), arc(270, r),
                straight(2 * r),          arc(-270, r)};
    }
    if (layout == Layout::near_miss) {
        const double radius = 0.5 * (double(o.road_width) + o.leg_gap);
        return {straight(2000000 * scale), arc(180, radius), straight(2000000 * scale), arc(180, radius)};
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
    // Each part is the difference of two running totals rounded down, so the last one ends at
    // total. 10 in 3 parts gives 3, 3, 4, and -10 gives -3, -3, -4.
    return sign * ((k + 1) * t / n - k * t / n);
}

// The length starts at 0 and grows as sections are cut. A turn sign is 1 for left, -1 for right
// and 0 for a straight.
struct SegmentSpan {
    std::int64_t start = 0, length = 0;
    std::int32_t turn_before = 0, turn_after = 0;  // turn signs of the neighbouring segments
};

void build_sections(const SynthOptions& o, Course& course, std::vector<SegmentSpan>& spans) {
    const std::vector<Segment> segments = layout_segments(o);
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
        spans.push_back(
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
            start += sec.length;
            spans.back().length += sec.length;
            if (start > std::numeric_limits<std::int32_t>::max())
                throw std::invalid_argument("synthesized lap too long for the TRK's 32-bit fields");
        }
    }
    trk.length = static_cast<std::int32_t>(start);
    trk.line_count = o.line_count;
    trk.section_count = static_cast<std::int32_t>(trk.sections.size());
    trk.index_sections();
}

/// Height profile: node values h(s) + bank * w at every section start, one Hermite cubic per section
/// and line with Catmull-Rom slopes, whole coefficients chosen so that each cubic ends exactly where
/// the next one starts.
void build_heights(const SynthOptions& o, Course& course, const std::vector<SegmentSpan>& spans, Rng& rng) {
    TRK& trk = course.trk;
    const std::size_t n_sec = trk.sections.size();
    const std::size_t n_lines = trk.lines.size();
    const double lap = trk.length;
    const double phase1 = rng.unit() * 2 * std::numbers::pi;
    const double phase2 = rng.unit() * 2 * std::numbers::pi;
    // The crossing of a figure-eight lies at the middle of the first straight and half a lap later.
    const double crossing = spans.empty() ? 0.0 : 0.5 * double(spans[0].length);
    // The overpass's straight is highest over the curve's apex and the curve lowest there: a raised
    // cosine in each of the two stretches between them.
    auto overpass_lift = [&](double s) {
        const double low = course.meetings[0], high = course.meetings[1];
        const double d = std::fmod(std::fmod(s - low, lap) + lap, lap);
        const double t = d < high - low ? d / (high - low) : 1 + (d - (high - low)) / (lap - (high - low));
        return 0.5 * o.bridge_height * (1 - std::cos(std::numbers::pi * t));
    };
    auto hill = [&](double s) {
        const double a = 2 * std::numbers::pi * s / lap;
        const double h = o.hill_height * (0.6 * std::sin(3 * a + phase1) + 0.4 * std::sin(5 * a + phase2));
        if (o.layout == Layout::overpass) return h + overpass_lift(s);
        if (o.layout != Layout::figure_eight) return h;
        const double climb = o.crossing_grade == 0.0
                                 ? 0.0
                                 : o.crossing_grade * lap / (2 * std::numbers::pi) *
                                       std::sin(2 * std::numbers::pi * (s - crossing) / lap);
        if (o.bridge_height == 0) return h + climb;
        return h + 0.5 * o.bridge_height * (1 - std::cos(2 * std::numbers::pi * (s - crossing) / lap)) +
               climb;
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
        const SegmentSpan& seg = spans[cur.segment];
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

std::vector<double> meetings_of(const SynthOptions& o, const TRK& trk,
                                const std::vector<SegmentSpan>& spans) {
    auto middle = [&](std::size_t k) { return double(spans[k].start) + 0.5 * double(spans[k].length); };
    if (o.layout == Layout::figure_eight || o.layout == Layout::near_miss) return {middle(0), middle(2)};
    if (o.layout != Layout::overpass) return {};
    // The curve's apex on the centre line, and how far along the straight it lies (the straight passes
    // right over it); the heights are not made yet and do not matter here.
    const SurfacePoint apex = trk.eval_ground(middle(1), 0);
    const SurfacePoint start = trk.eval_ground(double(spans[4].start), 0);
    return {middle(1), double(spans[4].start) + std::hypot(apex.x - start.x, apex.y - start.y)};
}

}  // namespace

std::vector<LapStretch> passes_of(const std::vector<double>& meetings, double length) {
    std::vector<LapStretch> out;
    const std::size_t n = meetings.size();
    for (std::size_t k = 0; k < n; ++k) {
        const double before = k == 0 ? meetings[n - 1] - length : meetings[k - 1];
        const double after = k + 1 == n ? meetings[0] + length : meetings[k + 1];
        LapStretch p{0.5 * (before + meetings[k]), 0.5 * (meetings[k] + after)};
        if (p.from < 0) p = {p.from + length, p.to + length};
        out.push_back(p);
    }
    return out;
}

Course make_course(const SynthOptions& o, Rng& rng) {
    Course course;
    std::vector<SegmentSpan> spans;
    build_sections(o, course, spans);
    course.meetings = meetings_of(o, course.trk, spans);
    build_heights(o, course, spans, rng);
    return course;
}

}  // namespace lapsmith::support
