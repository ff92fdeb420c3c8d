/*
 * Builds the report's drawings as SVG text: the road map, the histogram, the colour legend and the
 * index thumbnail. Positions along and across the lap are evaluated on the track's surface, or
 * taken straight from the figures' plan coordinates, and then pass through a MapFrame, which
 * scales them and turns the y axis over. A map's frame has to be made first, with frame_for; maps
 * drawn with one frame share scale and position and can be laid side by side. Colours come from
 * the ColourScale's classes alone. Elements are appended in painting order, so whatever is written
 * later covers what was written before. Nothing is kept between calls.
 */
#include "report/svg.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "files/bytes.h"

namespace lapsmith::report {

namespace {

// A position in the drawing's own units, after the frame has been applied: y grows downward.
struct Point {
    double x, y;
};

// 24 characters hold any 64-bit value with its sign (20 at most), which is why the error code of
// to_chars is not looked at.
void append_int(std::string& out, long long value) {
    std::array<char, 24> buf;
    const auto end = std::to_chars(buf.data(), buf.data() + buf.size(), value).ptr;
    out.append(buf.data(), end);
}

// Path data separates numbers by a space, or by nothing before a minus sign.
void append_coord(std::string& out, long long value, bool first) {
    // 12 then 5 becomes "12 5", and 12 then -5 becomes "12-5". A number right after a command
    // letter is passed as first and needs no separator.
    if (!first && value >= 0) out.push_back(' ');
    append_int(out, value);
}

// One decimal, so hand-placed marks are exact to a tenth of a drawing unit; the road's polygons
// use whole units instead.
std::string num(double value) {
    return format_message("%.1f", value);
}

// SVG's y runs downward, so y is measured from the top edge max_y. The corner (min_x, max_y) lands
// on (margin, margin): with min_x 100, scale 2 and margin 50, an x of 110 becomes 70.
Point to_svg(const MapFrame& f, double x, double y) {
    return {(x - f.min_x) * f.scale + f.margin, (f.max_y - y) * f.scale + f.margin};
}

// The surface can fail to evaluate (a zero-length section): the drawing then leaves that mark out.
std::optional<Point> surface_at(const TRK& trk, const MapFrame& f, double s, double w) {
    // Only exceptions derived from std::exception turn into an empty result; callers must test it
    // before use.
    try {
        const SurfacePoint p = trk.eval_ground(s, w);
        return to_svg(f, p.x, p.y);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Gathers the polygons into one path per colour class, so the map has at most kClasses road
// elements however many polygons there are, and the fill is written once for each. Where polygons
// overlap, the higher class is painted later and shows.
void append_polygons(std::string& out, const RoadFigures& figures, const ColourScale& scale,
                     const MapFrame& f) {
    std::array<std::string, kClasses> paths;
    for (const PolygonFigure& p : figures.polygons) {
        // Fewer than three vertices enclose no area. drawn_polygons applies the same test, and the
        // two must change together or its count no longer matches the map.
        if (p.vertex_count < 3) continue;
        std::string& d = paths[static_cast<std::size_t>(colour_class(scale, p.figure))];
        long long px = 0, py = 0;
        for (std::uint32_t i = 0; i < p.vertex_count; ++i) {
            const OutlinePoint& v = figures.outline[p.first_vertex + i];
            const Point q = to_svg(f, v.x, v.y);
            // The absolute position is rounded first and the steps are taken between rounded
            // positions, so errors do not add up along an outline. For 10.4, 20.8, 31.2 the
            // positions are 10, 21, 31 and the steps 11 and 10; rounding each step of 10.4 by
            // itself would end at 30.
            const long long x = std::llround(q.x), y = std::llround(q.y);
            if (i == 0) {
                d += 'M';
                append_coord(d, x, true);
                append_coord(d, y, false);
                d += 'l';
            } else {
                // All pairs after the first vertex follow the single 'l' as relative steps, so px
                // and py must hold the rounded previous vertex, not the exact one.
                append_coord(d, x - px, i == 1);
                append_coord(d, y - py, false);
            }
            px = x;
            py = y;
        }
        // Closes the outline. The next polygon in the same path opens with an absolute 'M', so it
        // does not depend on where this one ended.
        d += 'z';
    }
    for (int k = 0; k < kClasses; ++k) {
        const std::string& d = paths[static_cast<std::size_t>(k)];
        if (d.empty()) continue;
        out += "<path class=\"road\" fill=\"";
        out += class_colour(k);
        out += "\" d=\"";
        out += d;
        out += "\"/>\n";
    }
}

// Draws the start line across the road at s = 0, overhanging each edge by a fifth of the width,
// then the direction arrow and the word "start". The last of trk.lines is taken as the left edge
// and the first as the right, with offsets growing to the left; trk.lines must not be empty.
void append_start(std::string& out, const TRK& trk, const MapFrame& f) {
    const double left = trk.lines.back(), right = trk.lines.front();
    // At least 1, so that coinciding or swapped edges still give a positive width to measure
    // offsets by.
    const double width = std::max(1.0, left - right);
    const auto a = surface_at(trk, f, 0, right - 0.2 * width);
    const auto b = surface_at(trk, f, 0, left + 0.2 * width);
    if (a && b) {
        out += "<line class=\"start\" x1=\"" + num(a->x) + "\" y1=\"" + num(a->y) + "\" x2=\"" + num(b->x) +
               "\" y2=\"" + num(b->y) + "\" stroke=\"#000\" stroke-width=\"8\"/>\n";
    }
    // The arrow points the way the lap runs, from just past the line.
    const double ds = std::min(trk.length * 0.01, 3.0 * width);
    // The direction is found from two points on the middle of the road. With a length of 1000 and
    // a width of 5, ds is min(10, 15) = 10, and the second point lies max(1, 2.5) = 2.5 further
    // on.
    const auto p = surface_at(trk, f, ds, (left + right) / 2);
    const auto q = surface_at(trk, f, ds + std::max(1.0, ds / 4), (left + right) / 2);
    if (!p || !q) return;
    double dx = q->x - p->x, dy = q->y - p->y;
    const double len = std::hypot(dx, dy);
    // Two coinciding points give no direction, and dividing by their distance would fail. Written
    // as a negation so that NaN leaves here too.
    if (!(len > 0)) return;
    dx /= len;
    dy /= len;
    constexpr double kArrow = 90;
    const Point tip{p->x + dx * kArrow, p->y + dy * kArrow};
    // A triangle with its tip 90 units ahead of p and its base corners 36 units (90 / 2.5) to
    // either side, along the perpendicular (-dy, dx).
    out += "<path class=\"direction\" fill=\"#000\" d=\"M" + num(tip.x) + " " + num(tip.y) + "L" +
           num(p->x - dy * kArrow / 2.5) + " " + num(p->y + dx * kArrow / 2.5) + "L" +
           num(p->x + dy * kArrow / 2.5) + " " + num(p->y - dx * kArrow / 2.5) + "Z\"/>\n";
    // b is tested again because the checks above cover only p and q.
    if (b) {
        out += "<text class=\"mark\" x=\"" + num(b->x) + "\" y=\"" + num(b->y - 20) + "\">start</text>\n";
    }
}

// About ten marks round the lap, at a round number of feet.
double mark_interval(double lap_feet) {
    // Ascending order matters: the first step that divides the lap into at most 12 parts wins. A
    // lap of 13000 ft gives 13 parts at 1000 and so takes 2000.
    constexpr double kChoices[] = {50, 100, 200, 250, 500, 1000, 2000, 2500, 5000, 10000, 20000, 50000};
    for (const double step : kChoices) {
        if (lap_feet / step <= 12) return step;
    }
    // Reached by laps over 600000 ft, twelve times the largest choice.
    return 100000;
}

// Draws a tick outward from the road's left edge at each interval, with its distance from the
// start in feet at the outer end.
void append_marks(std::string& out, const TRK& trk, const MapFrame& f) {
    const double lap_feet = units_to_feet(trk.length);
    const double step = mark_interval(lap_feet);
    const double left = trk.lines.back();
    const double width = std::max(1.0, left - trk.lines.front());
    // Begins one step in, because the start line already marks 0, and stops a quarter step short
    // of the lap's end so that the last label keeps clear of the start. With a step of 250, a lap
    // of 2600 ft still gets its mark at 2500, while one of 2550 ft does not.
    for (double feet = step; feet < lap_feet - step / 4; feet += step) {
        // Back to the track's own units, 6000 to the foot; this has to agree with units_to_feet,
        // which gave lap_feet.
        const double s = feet * 6000;
        const auto a = surface_at(trk, f, s, left);
        const auto b = surface_at(trk, f, s, left + 0.6 * width);
        if (!a || !b) continue;
        out += "<line x1=\"" + num(a->x) + "\" y1=\"" + num(a->y) + "\" x2=\"" + num(b->x) + "\" y2=\"" +
               num(b->y) + "\" stroke=\"#555\" stroke-width=\"4\"/>";
        out += "<text class=\"mark\" x=\"" + num(b->x) + "\" y=\"" + num(b->y) + "\">" + feet_text(s) +
               " ft</text>\n";
    }
}

// Draws each stretch as a translucent band along the right edge and a numbered circle at its worst
// point. The number is the stretch's place in summary.stretches, so that list's order decides what
// the reader sees.
void append_stretches(std::string& out, const TRK& trk, const RoadSummary& summary, const MapFrame& f) {
    const double right = trk.lines.front();
    const double width = std::max(1.0, trk.lines.back() - right);
    int rank = 0;
    for (const Stretch& st : summary.stretches) {
        ++rank;
        // The stretch's range along the lap, as a band on the road's right edge.
        const double to = st.to_s > st.from_s ? st.to_s : st.to_s + trk.length;
        // 40 pieces, hence 41 samples with both ends included. A range over the start line has had
        // the lap's length added to its end: from 900 to 100 on a lap of 1000 is sampled from 900
        // to 1100, so positions past the lap's end reach eval_ground. Equal ends count as a whole
        // lap here, unlike in append_settled.
        const int samples = 40;
        std::string d;
        for (int i = 0; i <= samples; ++i) {
            const auto p =
                surface_at(trk, f, st.from_s + (to - st.from_s) * i / samples, right - 0.15 * width);
            // A sample that fails is passed over and the line joins its neighbours. Testing d for
            // emptiness, not i for 0, keeps the path opening with 'M' even when the first samples
            // fail.
            if (!p) continue;
            d += d.empty() ? 'M' : 'L';
            d += num(p->x) + " " + num(p->y);
        }
        if (!d.empty()) {
            out +=
                "<path class=\"range\" fill=\"none\" stroke=\"#000\" stroke-opacity=\"0.55\" "
                "stroke-width=\"14\" d=\"" +
                d + "\"/>";
        }
        // The worst point is already in plan coordinates, so the number is drawn even when no
        // sample of the band could be evaluated.
        const Point at = to_svg(f, st.worst_x, st.worst_y);
        // Centred on the point whatever size the page's style gives the number.
        out +=
            "<g class=\"stretch\"><circle cx=\"" + num(at.x) + "\" cy=\"" + num(at.y) +
            "\" r=\"44\" fill=\"#fff\" stroke=\"#000\" stroke-width=\"6\"/><text x=\"" + num(at.x) +
            "\" y=\"" + num(at.y) +
            "\" text-anchor=\"middle\" dominant-baseline=\"central\" font-size=\"50\" font-weight=\"bold\">" +
            std::to_string(rank) + "</text></g>\n";
    }
}

// Where settling moved the road: a dashed band beside the road's left edge (the stretches take the
// right one), labelled beyond the lap marks at its middle. A range shorter than the road is wide is
// drawn that long, so a single moved vertex still shows.
void append_settled(std::string& out, const TRK& trk, const LapRanges& settled, const MapFrame& f) {
    const double left = trk.lines.back();
    const double width = std::max(1.0, left - trk.lines.front());
    for (const auto& [from_s, to_s] : settled) {
        double from = from_s;
        // Equal ends mean a single place here, not a whole lap, and are widened below; only an end
        // before the beginning crosses the start line.
        double to = to_s >= from_s ? to_s : to_s + trk.length;
        // Widened evenly about the middle: with a width of 300, a range from 1000 to 1100 becomes
        // 900 to 1200. Near the start line this can make from negative.
        if (to - from < width) {
            const double mid = (from + to) / 2;
            from = mid - width / 2;
            to = mid + width / 2;
        }
        const int samples = 40;
        std::string d;
        for (int i = 0; i <= samples; ++i) {
            const auto p = surface_at(trk, f, from + (to - from) * i / samples, left + 0.2 * width);
            if (!p) continue;
            d += d.empty() ? 'M' : 'L';
            d += num(p->x) + " " + num(p->y);
        }
        if (d.empty()) continue;
        out += "<g class=\"settled\"><path fill=\"none\" stroke=\"" + std::string(kSettledColour) +
               "\" stroke-width=\"24\" stroke-dasharray=\"48 20\" d=\"" + d + "\"/>";
        // The lap marks reach 0.6 of a width beyond the edge, so 1.1 keeps the label outside them.
        // Adding 22, about a third of the letter size, lowers the baseline so that the word sits
        // roughly centred on the point.
        if (const auto at = surface_at(trk, f, (from + to) / 2, left + 1.1 * width)) {
            out += "<text x=\"" + num(at->x) + "\" y=\"" + num(at->y + 22) +
                   "\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"64\" "
                   "font-weight=\"bold\" fill=\"" +
                   kSettledColour + "\">settled</text>";
        }
        out += "</g>\n";
    }
}

// Where the road passes over itself: a dashed circle round the place, large enough to be seen on a
// small one, labelled above it.
void append_crossings(std::string& out, const std::vector<CrossingPlace>& crossings, const MapFrame& f) {
    int number = 0;
    for (const CrossingPlace& place : crossings) {
        ++number;
        const Point centre = to_svg(f, (place.min_x + place.max_x) / 2, (place.min_y + place.max_y) / 2);
        // Half the diagonal of the place's box in drawing units, at least 80, plus 40 of
        // clearance. A box of 30 by 40 at scale 2 gives 50, raised to 80, and so a radius of 120.
        const double r =
            std::max(std::hypot(place.max_x - place.min_x, place.max_y - place.min_y) / 2 * f.scale, 80.0) +
            40;
        const std::string label = crossings.size() > 1 ? "crossing " + std::to_string(number) : "crossing";
        // Ends inside the open stroke attribute on purpose: the text is used twice below, each
        // time completed with its own colour, width and dashes.
        const std::string circle = "<circle cx=\"" + num(centre.x) + "\" cy=\"" + num(centre.y) + "\" r=\"" +
                                   num(r) + "\" fill=\"none\" stroke=\"";
        // A white rim under the dashes and round the letters keeps them legible over any figure.
        out += "<g class=\"crossing\">" + circle + "#fff\" stroke-width=\"32\" stroke-opacity=\"0.8\"/>" +
               circle + kCrossingColour + "\" stroke-width=\"16\" stroke-dasharray=\"40 24\"/><text x=\"" +
               num(centre.x) + "\" y=\"" + num(centre.y - r - 28) +
               "\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"72\" font-weight=\"bold\" "
               "stroke=\"#fff\" stroke-width=\"14\" paint-order=\"stroke\" fill=\"" +
               kCrossingColour + "\">" + label + "</text></g>\n";
    }
}

// A band's edge as the legend writes it: short, signed with a true minus, "+0.25" beside "\u22120.25".
std::string edge_label(double edge) {
    // The sign is written apart from the size, hence fabs. %g drops trailing zeros and keeps six
    // significant digits, which also hides the tiny rounding errors of the computed band edges.
    return (edge < 0 ? "\u2212" : "+") + format_message("%g", std::fabs(edge));
}

}  // namespace

// Fits one frame round the outlines of all the models given, so that a before and an after map
// drawn with it correspond point for point. Null entries are skipped.
MapFrame frame_for(const std::vector<const RoadFigures*>& models, int size) {
    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
    double max_x = -min_x, max_y = -min_x;
    for (const RoadFigures* m : models) {
        if (!m) continue;
        for (const OutlinePoint& v : m->outline) {
            min_x = std::min<double>(min_x, v.x);
            max_x = std::max<double>(max_x, v.x);
            min_y = std::min<double>(min_y, v.y);
            max_y = std::max<double>(max_y, v.y);
        }
    }
    MapFrame f;
    // Without a single vertex the bounds are still infinite and the wrong way round; zeros give a
    // small, valid frame instead.
    if (!(min_x <= max_x)) min_x = max_x = min_y = max_y = 0;
    // The floor of 1 keeps the scale finite when all vertices coincide.
    const double span = std::max({max_x - min_x, max_y - min_y, 1.0});
    f.min_x = min_x;
    f.max_y = max_y;
    // The longer side becomes size units and the other keeps its proportion. For size 1000 and a
    // road 2000 by 1000, the scale is 0.5, the margin 50, and the drawing 1100 by 600.
    f.scale = size / span;
    f.margin = size * 0.05;
    f.width = static_cast<int>(std::ceil((max_x - min_x) * f.scale + 2 * f.margin));
    f.height = static_cast<int>(std::ceil((max_y - min_y) * f.scale + 2 * f.margin));
    return f;
}

// Counts the polygons that append_polygons puts on the map, by the same test of three vertices.
std::size_t drawn_polygons(const RoadFigures& figures) {
    return static_cast<std::size_t>(
        std::count_if(figures.polygons.begin(), figures.polygons.end(),
                      [](const PolygonFigure& p) { return p.vertex_count >= 3; }));
}

std::string road_map_svg(const RoadFigures& figures, const TRK& trk, const RoadSummary& summary,
                         const ColourScale& scale, const MapFrame& frame, const std::string& label,
                         const LapRanges& settled, const std::vector<CrossingPlace>& crossings) {
    std::string out;
    // An estimate of eight characters per vertex plus room for the marks; it only saves
    // reallocations, and a longer map still fits.
    out.reserve(figures.outline.size() * 8 + 4096);
    out += "<svg class=\"map\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
           std::to_string(frame.width) + " " + std::to_string(frame.height) +
           "\" role=\"img\" aria-label=\"" + label + "\">\n";
    // This order is the stacking order: the road lies at the bottom, and the stretches come last
    // so that their numbers are not covered by the other marks.
    append_polygons(out, figures, scale, frame);
    append_start(out, trk, frame);
    append_marks(out, trk, frame);
    append_settled(out, trk, settled, frame);
    append_crossings(out, crossings, frame);
    append_stretches(out, trk, summary, frame);
    out += "</svg>";
    return out;
}

// Compares the spread of figures of one model or two. reach must be above 0, since every position
// is divided by it. Without an after model the before bars are filled with the scale's colours.
std::string histogram_svg(const RoadFigures& before, const RoadFigures* after, const ColourScale& scale,
                          double reach) {
    constexpr int kBins = 40;  // over [-reach, reach]
    constexpr double kW = 800, kH = 250, kLeft = 50, kRight = 20, kTop = 20, kBottom = 30;
    const auto count = [&](const RoadFigures& m) {
        std::array<int, kBins> bins{};
        for (const PolygonFigure& p : m.polygons) {
            // Maps -reach to 0, 0 to 20 and +reach to 40: with a reach of 1, a figure of 0.32
            // gives 26.4 and falls in bin 26.
            const double t = (p.figure + reach) / (2 * reach) * kBins;
            // Figures beyond the reach are counted in the outermost bins. One that is not finite
            // goes to the middle bin, and has to be caught before the cast, which is undefined for
            // NaN and infinity.
            const int i =
                std::isfinite(t) ? std::clamp(static_cast<int>(std::floor(t)), 0, kBins - 1) : kBins / 2;
            ++bins[static_cast<std::size_t>(i)];
        }
        return bins;
    };
    const std::array<int, kBins> b = count(before);
    const std::array<int, kBins> a = after ? count(*after) : std::array<int, kBins>{};
    // Shares of each model's polygons, so that a rebuilt model with many more polygons compares fairly.
    const auto share = [](const std::array<int, kBins>& bins, std::size_t total, int i) {
        return total == 0
                   ? 0.0
                   : static_cast<double>(bins[static_cast<std::size_t>(i)]) / static_cast<double>(total);
    };
    const std::size_t before_total = before.polygons.size(), after_total = after ? after->polygons.size() : 0;
    double most = 0;
    for (int i = 0; i < kBins; ++i)
        most = std::max({most, share(b, before_total, i), share(a, after_total, i)});
    // With no polygons at all the tallest share is 0, and the bar heights would be divided by it.
    if (!(most > 0)) most = 1;
    const double bar = (kW - kLeft - kRight) / kBins;
    const double plot_h = kH - kTop - kBottom;
    // The same mapping as the bins, in drawing units: -reach lies at 50, 0 at 415 and +reach at
    // 780.
    const auto x_of = [&](double figure) {
        return kLeft + (figure + reach) / (2 * reach) * (kW - kLeft - kRight);
    };

    std::string out =
        "<svg class=\"histogram\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 800 250\" "
        "role=\"img\" aria-label=\"histogram of the polygon figures\">\n";
    // The before bars are outlines when the after ones are drawn over them.
    const auto bars = [&](const std::array<int, kBins>& bins, std::size_t total, bool outline,
                          const char* cls) {
        out += std::string("<g class=\"") + cls + "\">";
        for (int i = 0; i < kBins; ++i) {
            const int n = bins[static_cast<std::size_t>(i)];
            if (n == 0) continue;
            // The tallest bar of either model fills the plot's 200 units. A share of 15% beside a
            // tallest of 30% gives a height of 100.
            const double h = plot_h * share(bins, total, i) / most;
            // A bin has one colour, that of its centre, even where a band's edge runs through it.
            // With a reach of 1, bin 26 is coloured as 0.325.
            const double centre = -reach + (i + 0.5) * (2 * reach / kBins);
            const std::string colour = class_colour(colour_class(scale, centre));
            out += "<rect x=\"" + num(kLeft + i * bar) + "\" y=\"" + num(kTop + plot_h - h) + "\" width=\"" +
                   num(bar - 1) + "\" height=\"" + num(h) + "\" " +
                   (outline ? std::string("fill=\"none\" stroke=\"#333\" stroke-width=\"1.5\"")
                            : "fill=\"" + colour + "\"") +
                   "><title>" + std::to_string(n) + "</title></rect>";
        }
        out += "</g>\n";
    };
    // The filled after bars go first; the before bars follow as outlines without fill, so both
    // stay visible.
    if (after) bars(a, after_total, false, "after");
    bars(b, before_total, after != nullptr, "before");
    // A reach from histogram_reach is at least 4 * tol, which puts both lines well inside the
    // plot.
    for (const double t : {-scale.tol, scale.tol}) {
        out += "<line class=\"tol\" x1=\"" + num(x_of(t)) + "\" x2=\"" + num(x_of(t)) + "\" y1=\"" +
               num(kTop) + "\" y2=\"" + num(kTop + plot_h) + "\" stroke=\"#000\" stroke-dasharray=\"4 3\"/>";
    }
    out += "<text x=\"" + num(x_of(scale.tol) + 4) + "\" y=\"" + num(kTop + 10) + "\">tolerance " +
           format_message("%.2f", scale.tol) + " in</text>\n";
    for (const double t : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        const double figure = t * reach;
        // The end labels say "at most" and "at least" because the outermost bins also hold
        // everything beyond the reach. Comparing doubles for equality is exact here, as t takes
        // only these literal values.
        const std::string prefix = t == -1.0 ? "\u2264 " : t == 1.0 ? "\u2265 " : "";
        out += "<text x=\"" + num(x_of(figure)) + "\" y=\"" + num(kH - 6) + "\" text-anchor=\"" +
               (t == -1.0  ? "start"
                : t == 1.0 ? "end"
                           : "middle") +
               "\">" + prefix + format_message("%+.2f", figure) + "</text>";
    }
    // The share that the full height stands for, without which the bars could only be compared
    // with each other.
    out += "<text x=\"4\" y=\"" + num(kTop + 4) + "\">" + format_message("%.0f%%", 100 * most) + "</text>";
    out += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kW - kRight) + "\" y1=\"" + num(kTop + plot_h) +
           "\" y2=\"" + num(kTop + plot_h) + "\" stroke=\"#333\"/>\n";
    out += "</svg>";
    return out;
}

std::string legend_svg(const ColourScale& scale) {
    // The swatches touch, so each label stands on the edge between two bands: the bands' bounds lie in
    // mirrored places on the two sides, and the cap's label exactly where the darkest band begins.
    constexpr double kBox = 64, kLeft = 40;
    const std::array<double, kSteps> edges = band_edges(scale);
    std::string out = "<svg class=\"legend\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      num(2 * kLeft + kBox * kClasses) + " 58\" role=\"img\" aria-label=\"colour legend\">\n";
    for (int k = 0; k < kClasses; ++k) {
        out += "<rect class=\"swatch\" x=\"" + num(kLeft + k * kBox) + "\" y=\"4\" width=\"" + num(kBox) +
               "\" height=\"24\" fill=\"" + class_colour(k) + "\"/>";
    }
    out += "\n";
    // Edge b lies between classes b - 1 and b: -edges[kSteps - b] left of the neutral band, +edges[b - kSteps
    // - 1] right of it.
    for (int b = 1; b < kClasses; ++b) {
        // For a tolerance of 0.25, b = 1 gives -4, b = 5 gives -0.25, b = 6 gives +0.25 and b = 10
        // gives +4; the neutral swatch lies between 5 and 6.
        const double edge = b <= kSteps ? -edges[static_cast<std::size_t>(kSteps - b)]
                                        : edges[static_cast<std::size_t>(b - kSteps - 1)];
        const double x = kLeft + b * kBox;
        // data-edge holds the plain number with an ASCII minus, while the visible label has the
        // typographic one.
        out += "<line x1=\"" + num(x) + "\" x2=\"" + num(x) +
               "\" y1=\"28\" y2=\"34\" stroke=\"#333\"/>"
               "<text class=\"edge\" x=\"" +
               num(x) + "\" y=\"50\" text-anchor=\"middle\" data-edge=\"" + format_message("%g", edge) +
               "\">" + edge_label(edge) + "</text>";
    }
    out += "\n</svg>";
    return out;
}

// Draws the lap as a line at lateral offset 0, cut into 120 equal pieces, each coloured by the
// polygons located within it.
std::string thumbnail_svg(const RoadFigures& figures, const TRK& trk, const ColourScale& scale) {
    constexpr int kBins = 120;
    std::array<std::vector<double>, kBins> sizes;
    std::array<double, kBins> sums{};
    for (const PolygonFigure& p : figures.polygons) {
        // A polygon without a place along the lap cannot be given to a piece, and a lap without
        // length has none.
        if (!p.located || !(trk.length > 0)) continue;
        const double t = trk.wrap_along(p.s) / trk.length * kBins;
        if (!std::isfinite(t)) continue;
        // The clamp catches a position that rounding puts at exactly 120.
        const auto i = static_cast<std::size_t>(std::clamp(static_cast<int>(t), 0, kBins - 1));
        sizes[i].push_back(std::fabs(p.figure));
        sums[i] += p.figure;
    }
    // A stretch of the lap without a polygon of its own (a coarse model has fewer polygons than the
    // line has pieces) takes the figure of the nearest one before it, not the neutral colour.
    std::array<std::optional<double>, kBins> values;
    for (std::size_t i = 0; i < kBins; ++i) {
        // The size is the 90th percentile of the piece's absolute figures, and the sign is that of
        // their sum. Figures of -0.5, -0.4 and 0.1 sum to -0.8, so the piece is coloured as below
        // the surface.
        if (!sizes[i].empty()) values[i] = std::copysign(percentile(sizes[i], 90), sums[i]);
    }
    // One pass carries a value forward over any number of empty pieces, but those at the front
    // look back to piece 119, which may not be filled yet. If only piece 118 has polygons, the
    // first pass fills 119 and the second fills 0 to 117. With no values anywhere all stay empty
    // and are drawn as 0.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < kBins; ++i) {
            if (!values[i]) values[i] = values[(i + kBins - 1) % kBins];
        }
    }
    MapFrame f = frame_for({&figures}, 150);
    std::array<std::string, kClasses> paths;
    for (int i = 0; i < kBins; ++i) {
        const double value = values[static_cast<std::size_t>(i)].value_or(0);
        const auto a = surface_at(trk, f, static_cast<double>(trk.length) * i / kBins, 0);
        const auto b = surface_at(trk, f, static_cast<double>(trk.length) * (i + 1) / kBins, 0);
        if (!a || !b) continue;
        std::string& d = paths[static_cast<std::size_t>(colour_class(scale, value))];
        // Each piece is a separate move and line, because neighbouring pieces may belong to
        // different classes; the round caps set below cover the joints.
        d += 'M';
        d += num(a->x) + " " + num(a->y) + "L" + num(b->x) + " " + num(b->y);
    }
    std::string out = "<svg class=\"thumb\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      std::to_string(f.width) + " " + std::to_string(f.height) + "\" width=\"" +
                      std::to_string(f.width) + "\" height=\"" + std::to_string(f.height) + "\">";
    for (int k = 0; k < kClasses; ++k) {
        if (paths[static_cast<std::size_t>(k)].empty()) continue;
        out += "<path fill=\"none\" stroke-width=\"5\" stroke-linecap=\"round\" stroke=\"" +
               std::string(class_colour(k)) + "\" d=\"" + paths[static_cast<std::size_t>(k)] + "\"/>";
    }
    out += "</svg>";
    return out;
}

}  // namespace lapsmith::report
