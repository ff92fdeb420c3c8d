/*
 * Condenses the measured figures of a model's polygons into a short ranked list of places along
 * the lap. In summarize_road each polygon is assigned to a section, the polygons are bucketed by
 * section, each section is judged by its 90th percentile, off sections in sequence become runs,
 * near runs are merged, and each resulting run is measured afresh from its polygons. The steps
 * pass indices into figures.polygons and trk.sections rather than copies, so both must stay
 * unchanged from the grouping to the last stretch.
 */
#include "surface/stretches.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "files/bytes.h"

namespace lapsmith {

namespace {

// A run of off sections of one lean, as section indices; last < first once it is joined over the
// start line.
struct Run {
    std::size_t first, last;
    Lean lean;
};

// Polygon indices grouped by section: members[begin[k] .. begin[k + 1]).
struct Grouping {
    std::vector<std::size_t> begin;
    std::vector<std::uint32_t> members;
};

// A counting sort that keeps polygon order within a section. Sections {1, 0, 1} with a count of 2
// give begin {0, 1, 3} and members {1, 0, 2}. Indices at or past section_count, such as SIZE_MAX,
// are skipped in both passes; the two tests must agree or members would be overrun.
Grouping group_by_section(const std::vector<std::size_t>& sections, std::size_t section_count) {
    Grouping g;
    g.begin.assign(section_count + 1, 0);
    for (const std::size_t k : sections) {
        // Counted one slot to the right, so that the running sum turns begin[k] into the number of
        // polygons in the sections before k.
        if (k < section_count) ++g.begin[k + 1];
    }
    std::partial_sum(g.begin.begin(), g.begin.end(), g.begin.begin());
    g.members.resize(g.begin.back());
    std::vector<std::size_t> next(g.begin.begin(), g.begin.end() - 1);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (sections[i] < section_count) g.members[next[sections[i]]++] = static_cast<std::uint32_t>(i);
    }
    return g;
}

Lean lean_of(double mean, double p90) {
    if (p90 > 0 && std::fabs(mean) >= 0.5 * p90) return mean > 0 ? Lean::high : Lean::low;
    return Lean::mixed;
}

SectionFigures figures_of(const RoadFigures& figures, const std::uint32_t* first, const std::uint32_t* last,
                          double tol) {
    SectionFigures f;
    f.polygons = static_cast<std::int32_t>(last - first);
    // An empty section keeps the defaults, so it is never off, and the division and the
    // dereference of max_element below always have an element.
    if (f.polygons == 0) return f;
    std::vector<double> sizes;
    sizes.reserve(static_cast<std::size_t>(f.polygons));
    double sum = 0;
    std::int32_t within = 0;
    for (const std::uint32_t* i = first; i != last; ++i) {
        const double figure = figures.polygons[*i].figure;
        sizes.push_back(std::fabs(figure));
        sum += figure;
        if (std::fabs(figure) <= tol) ++within;
    }
    f.within_tol = static_cast<double>(within) / f.polygons;
    f.p90 = percentile(sizes, 90);
    f.max = *std::max_element(sizes.begin(), sizes.end());
    f.mean = sum / f.polygons;
    f.lean = lean_of(f.mean, f.p90);
    // Strictly greater: a section whose p90 equals tol is not off.
    f.off = f.p90 > tol;
    return f;
}

std::vector<SectionFigures> figures_by_section(const RoadFigures& figures, const Grouping& groups,
                                               double tol) {
    std::vector<SectionFigures> sections;
    sections.reserve(groups.begin.size() - 1);
    const std::uint32_t* base = groups.members.data();
    for (std::size_t k = 0; k + 1 < groups.begin.size(); ++k)
        sections.push_back(figures_of(figures, base + groups.begin[k], base + groups.begin[k + 1], tol));
    return sections;
}

double section_length(const TRK& trk, std::size_t k) {
    return static_cast<double>(trk.sections[k].length);
}

// Length along of the sections strictly between a and b, going forward (over the start line if b <= a).
double gap_between(const TRK& trk, std::size_t a, std::size_t b) {
    const std::size_t n = trk.sections.size();
    double gap = 0;
    // Of 10 sections, from 8 to 1 this adds sections 9 and 0; neighbours give 0. With a equal to b
    // it adds all the others.
    for (std::size_t k = (a + 1) % n; k != b; k = (k + 1) % n) gap += section_length(trk, k);
    return gap;
}

// A run ends at a section that is not off or at a change of lean: high, high, low gives two runs.
// Runs come out in ascending order and never cross the start line here, which join_runs relies on.
std::vector<Run> off_runs(const std::vector<SectionFigures>& sections) {
    std::vector<Run> runs;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        if (!sections[k].off) continue;
        if (!runs.empty() && runs.back().last + 1 == k && runs.back().lean == sections[k].lean) {
            runs.back().last = k;
        } else {
            runs.push_back({k, k, sections[k].lean});
        }
    }
    return runs;
}

// Neighbouring runs of one lean with only sections within the tolerance between them, and less than
// kStretchJoin of those, become one; the last and the first join the same way over the start line.
std::vector<Run> join_runs(const TRK& trk, std::vector<Run> runs) {
    std::vector<Run> joined;
    for (const Run& run : runs) {
        if (!joined.empty() && joined.back().lean == run.lean &&
            gap_between(trk, joined.back().last, run.first) < kStretchJoin) {
            joined.back().last = run.last;
        } else {
            joined.push_back(run);
        }
    }
    // A single run must not be joined to itself, hence the size test. The front run takes over the
    // back run's first section and keeps its own last, which leaves last < first, the mark of a
    // stretch over the start line.
    if (joined.size() > 1 && joined.back().lean == joined.front().lean &&
        gap_between(trk, joined.back().last, joined.front().first) < kStretchJoin) {
        joined.front().first = joined.back().first;
        joined.pop_back();
    }
    return joined;
}

// Measures from the polygons again, as percentiles of sections can't be combined. The sections
// bridged by join_runs count too, so p90 and within_tol describe the whole stretch, not just its
// off sections.
Stretch stretch_of(const RoadFigures& figures, const TRK& trk, const Grouping& groups, const Run& run,
                   double tol) {
    Stretch st;
    st.first_section = run.first;
    st.last_section = run.last;
    st.lean = run.lean;
    st.from_s = trk.sections[run.first].start;
    st.to_s = static_cast<double>(trk.sections[run.last].start) + section_length(trk, run.last);
    const std::size_t n = trk.sections.size();
    std::vector<double> sizes;
    std::int32_t within = 0;
    bool any_beyond = false;
    // The exit test stands after the body, so a run of one section is visited once and a run with
    // last < first wraps through section 0.
    for (std::size_t k = run.first;; k = (k + 1) % n) {
        for (std::size_t m = groups.begin[k]; m < groups.begin[k + 1]; ++m) {
            const PolygonFigure& p = figures.polygons[groups.members[m]];
            const double size = std::fabs(p.figure);
            sizes.push_back(size);
            if (size <= tol) {
                ++within;
            } else {
                st.excess += size - tol;
                // The first polygon beyond tol sets both bounds; starting from the default 0 would
                // stretch the range to w = 0.
                st.min_w = any_beyond ? std::min(st.min_w, p.w) : p.w;
                st.max_w = any_beyond ? std::max(st.max_w, p.w) : p.w;
                any_beyond = true;
            }
            // The first polygon is taken whatever its size, so the position is filled in even when
            // its figure is 0. On equal sizes the earlier one stays.
            if (sizes.size() == 1 || size > std::fabs(st.worst)) {
                st.worst = p.figure;
                st.worst_s = p.s;
                st.worst_w = p.w;
                st.worst_x = p.x;
                st.worst_y = p.y;
            }
        }
        if (k == run.last) break;
    }
    st.polygons = static_cast<std::int32_t>(sizes.size());
    if (!sizes.empty()) {
        st.p90 = percentile(sizes, 90);
        st.within_tol = static_cast<double>(within) / st.polygons;
    }
    return st;
}

// Falls back to the size of the worst figure, then to the position along the lap, because
// std::sort does not keep the order of equal elements.
bool ranks_before(const Stretch& a, const Stretch& b) {
    if (a.excess != b.excess) return a.excess > b.excess;
    if (std::fabs(a.worst) != std::fabs(b.worst)) return std::fabs(a.worst) > std::fabs(b.worst);
    return a.from_s < b.from_s;
}

}  // namespace

const char* lean_name(Lean lean) {
    switch (lean) {
        case Lean::high:
            return "high";
        case Lean::low:
            return "low";
        default:
            return "mixed";
    }
}

// Gives one entry per polygon in the same order, unplaced ones included, since group_by_section
// takes the position in this list as the polygon index.
std::vector<std::size_t> polygon_sections(const RoadFigures& figures, const TRK& trk) {
    std::vector<std::size_t> sections;
    sections.reserve(figures.polygons.size());
    for (const PolygonFigure& p : figures.polygons) {
        // The test for empty sections is needed because section_at answers 0 even when there is no
        // section 0.
        const bool placed = p.located && std::isfinite(p.s) && !trk.sections.empty();
        sections.push_back(placed ? trk.section_at(trk.wrap_along(p.s)) : SIZE_MAX);
    }
    return sections;
}

std::vector<SectionFigures> section_figures(const RoadFigures& figures, const TRK& trk, double tol) {
    return figures_by_section(figures, group_by_section(polygon_sections(figures, trk), trk.sections.size()),
                              tol);
}

RoadSummary summarize_road(const RoadFigures& figures, const TRK& trk, double tol) {
    RoadSummary summary;
    summary.tol = tol;
    if (!figures.polygons.empty()) {
        const auto within =
            std::count_if(figures.polygons.begin(), figures.polygons.end(),
                          [tol](const PolygonFigure& p) { return std::fabs(p.figure) <= tol; });
        // Taken over all polygons, including those without a section, which no stretch can show.
        summary.within_tol = static_cast<double>(within) / static_cast<double>(figures.polygons.size());
    }
    if (trk.sections.empty()) return summary;

    const Grouping groups = group_by_section(polygon_sections(figures, trk), trk.sections.size());
    for (const Run& run : join_runs(trk, off_runs(figures_by_section(figures, groups, tol))))
        summary.stretches.push_back(stretch_of(figures, trk, groups, run, tol));
    std::sort(summary.stretches.begin(), summary.stretches.end(), ranks_before);
    if (summary.stretches.size() > kMostStretches) summary.stretches.resize(kMostStretches);
    return summary;
}

// 6000 units are 12 inches, so 1 foot.
double units_to_feet(double units) {
    return units / kUnitsPerInch / 12.0;
}

double units_to_metres(double units) {
    return units / kUnitsPerInch * 0.0254;
}

std::string feet_text(double units) {
    const long long whole = std::llround(units_to_feet(units));
    const std::string digits = std::to_string(whole < 0 ? -whole : whole);
    std::string text = whole < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits remains: in 1250 that is before the 2.
        // The sign is kept out of digits so that it doesn't shift the groups.
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

std::string stretch_text(const Stretch& stretch) {
    std::string where = feet_text(stretch.from_s) + "-" + feet_text(stretch.to_s) + " ft from the start";
    // Taken from the sign of the worst figure rather than from lean, so a mixed stretch still
    // tells which way its worst point lies.
    const char* side = stretch.worst > 0 ? "high" : "low";
    std::string text = where + ", " + format_message("%.2f in ", std::fabs(stretch.worst)) + side;
    if (stretch.lean == Lean::mixed) text += " (mixed)";
    return text;
}

}  // namespace lapsmith
