// The report's writers over made figures: what a page draws and in which colours, the scale, the
// index, the CSV and the folder that the workers write into.

#include "report/pages.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/text.h"
#include "report/folder.h"
#include "report/overview.h"
#include "report/scale.h"
#include "report/svg.h"
#include "surface/inverse.h"
#include "tests/support/course.h"
#include "tests/support/html.h"
#include "tests/support/temp_folder.h"

namespace lapsmith::report {
namespace {

using lapsmith::testing::put_file;
using lapsmith::testing::TempFolder;

// An oval on the surface, measured: every figure 0 but for rounding.
struct Made {
    // The members are built in this order, so the constructor body can count on trk. The lateral
    // lines run from -2000 to 2000, which makes the road 4000 units wide; the settled band test
    // derives its expected points from that width.
    TRK trk = lapsmith::testing::oval({-2000, 0, 2000}, 60000, 20000);
    RoadFigures figures;
    JobResult result;

    // Measures the mesh against its own track: measure_road returns the stats and fills figures
    // through the reference. It leaves before_road empty, so a test can first overwrite polygon
    // figures and then call summarize().
    Made() {
        const O3D model = lapsmith::testing::road_mesh(trk, 4000, 0);
        Inverse inverse(trk);
        result.before_stats = measure_road(model, trk, inverse, figures);
        result.path = "TRACKS/oval";
        set_status(result, TrackOutcome::checked, "checked");
    }
    // Builds before_road from the figures as they stand now, so it has to come after any edit to
    // them. It does not touch before_stats, which keeps what the constructor measured. The default
    // tolerance is the one that the tests pass to run_scale to get the colours they expect.
    void summarize(double tol = 0.25) { result.before_road = summarize_road(figures, trk, tol); }
};

TEST(ColourScale, ClassesAreCentredOnZeroWithOneNeutralBandAndBandsThatDoubleToTheCap) {
    // The cap is 16 times the tolerance: 16 * 0.25 = 4. The edges double from the tolerance up to
    // it, so five edges give five classes on each side of the neutral one.
    const ColourScale scale = run_scale(0.25);
    EXPECT_EQ(scale.cap, 4.0);
    EXPECT_EQ(band_edges(scale), (std::array<double, kSteps>{0.25, 0.5, 1.0, 2.0, 4.0}));
    // A figure that lies on an edge belongs to the band nearer zero: 0.5 is still in the first
    // band above neutral, 0.51 in the second. So 4.0 is in the last band but one, and 4.01 is the
    // first figure in the darkest. NaN falls in the neutral class.
    const struct {
        double figure;
        int want;
    } cases[] = {
        {0, kSteps},         {0.25, kSteps},    {-0.25, kSteps},      {0.26, kSteps + 1},
        {-0.26, kSteps - 1}, {0.5, kSteps + 1}, {0.51, kSteps + 2},   {-1.5, kSteps - 3},
        {4.0, kClasses - 2}, {-4.0, 1},         {4.01, kClasses - 1}, {-4.01, 0},
        {99, kClasses - 1},  {-99, 0},          {NAN, kSteps},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(colour_class(scale, c.figure), c.want) << c.figure;
        const auto [lo, hi] = class_bounds(scale, c.want);
        // Two kinds of case are left out. Comparisons with NaN are false, so it can't lie inside
        // bounds, and the neutral class holds both of its ends, -0.25 and 0.25, which a test open
        // at one end would refuse.
        if (!std::isnan(c.figure) && c.want != kSteps) {
            // Sizes in (inner, outer]: above the surface lo < figure <= hi, below lo <= figure < hi.
            const bool inside =
                c.figure > 0 ? (lo < c.figure && c.figure <= hi) : (lo <= c.figure && c.figure < hi);
            EXPECT_TRUE(inside) << c.figure;
        }
    }
    // The darkest bands begin exactly at the cap, and the scale is the tolerance's alone.
    EXPECT_EQ(class_bounds(scale, kClasses - 1).first, scale.cap);
    EXPECT_EQ(class_bounds(scale, 0).second, -scale.cap);
    // Exact comparison holds even for 0.1, which has no exact binary form: 16 times and four
    // doublings are both powers of two, which change the exponent and round nothing.
    for (const double tol : {0.1, 0.25, 1.0, 2.0}) {
        EXPECT_EQ(run_scale(tol).cap, kCapInTolerances * tol) << tol;
        EXPECT_EQ(band_edges(run_scale(tol)).back(), kCapInTolerances * tol) << tol;
    }
    // Distinct colours, with the neutral one in the middle.
    for (int k = 0; k + 1 < kClasses; ++k) EXPECT_STRNE(class_colour(k), class_colour(k + 1));

    // The histogram spreads a track's own figures.
    RoadFigures f;
    // The -3.3 counts by its size. The other three are at most 0.2, so without it the reach would
    // stay at its lower limit of 1.
    for (const double figure : {0.1, -3.3, 0.2, 0.05}) f.polygons.push_back({.figure = figure});
    EXPECT_EQ(histogram_reach(f, 0.25), 5.0);   // the 95th percentile 2.9 rounds up to 5
    EXPECT_EQ(histogram_reach({}, 0.25), 1.0);  // never under 4 * tol
    // With a tolerance of 2 the lower limit, 4 * 2 = 8, is above the 5 that the same figures gave
    // before, so the limit decides.
    EXPECT_EQ(histogram_reach(f, 2), 8.0);
}

// The legend's labels as written: {data-edge, x}.
std::vector<std::pair<double, double>> legend_labels(const std::string& svg) {
    std::vector<std::pair<double, double>> labels;
    // The search string fixes the order in which the writer must put the attributes: class, then
    // x, and data-edge after them. strtod stops at the closing quote, so the values need no
    // cutting out.
    const std::string open = "<text class=\"edge\" x=\"";
    for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
        const double x = std::strtod(svg.c_str() + at + open.size(), nullptr);
        // 11 is the length of data-edge=" so the number starts right after the quote.
        const std::size_t edge = svg.find("data-edge=\"", at) + 11;
        labels.push_back({std::strtod(svg.c_str() + edge, nullptr), x});
    }
    return labels;
}

TEST(Legend, LabelsStandSymmetricOnTheBandsEdgesWithTheCapWhereTheDarkestBegins) {
    // The layout must hold for whatever tolerance is given. 0.25, 0.1 and 1.5 give caps of 4, 1.6
    // and 24.
    for (const double tol : {0.25, 0.1, 1.5}) {
        SCOPED_TRACE(tol);
        const ColourScale scale = run_scale(tol);
        const std::string svg = legend_svg(scale);
        const auto labels = legend_labels(svg);
        // Each edge is labelled once on each side of zero. An assertion and not an expectation,
        // because the lines below index into the list and take its front and back.
        ASSERT_EQ(labels.size(), static_cast<std::size_t>(2 * kSteps));
        // -x and +x in mirrored places about the middle of the neutral swatch.
        const double middle = (labels.front().second + labels.back().second) / 2;
        // Labels come in ascending order, so the mirror of label i is the one as far from the
        // other end. With five steps, labels 0 to 4 run from minus the cap to minus the tolerance
        // and 5 to 9 from the tolerance to the cap; hence labels[kSteps] is the tolerance itself.
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const auto& mirror = labels[labels.size() - 1 - i];
            EXPECT_DOUBLE_EQ(labels[i].first, -mirror.first);
            EXPECT_DOUBLE_EQ(labels[i].second - middle, middle - mirror.second);
        }
        EXPECT_DOUBLE_EQ(labels.back().first, scale.cap);
        EXPECT_DOUBLE_EQ(labels[kSteps].first, tol);
        // The cap's label stands on the left edge of the darkest swatch.
        const std::size_t last = svg.find(std::string("fill=\"") + class_colour(kClasses - 1) + "\"");
        // The swatch writes x before fill, so the search goes backwards from the fill to find the
        // x of the same element.
        const std::size_t x = svg.rfind("x=\"", last) + 3;
        EXPECT_DOUBLE_EQ(std::strtod(svg.c_str() + x, nullptr), labels.back().second);
        EXPECT_NE(svg.find(">+" + format_message("%g", scale.cap) + "</text>"), std::string::npos);
        // Negative labels use the minus sign U+2212 and not a hyphen, so a search for a plain "-4"
        // would miss them. %g drops trailing zeros: the cap 4.0 reads 4.
        EXPECT_NE(svg.find(">\u2212" + format_message("%g", scale.cap) + "</text>"), std::string::npos);
    }
}

TEST(TrackPage, DrawsEveryPolygonInTheColourOfItsFigure) {
    Made made;
    // One polygon 2 in above the surface and one 3 in below; the rest lie on it.
    const std::size_t high = 7, low = 30;
    // Both figures are set before summarize(), so the summary and the map see the same values.
    made.figures.polygons[high].figure = 2.0;
    made.figures.polygons[low].figure = -3.0;
    made.summarize();
    const ColourScale scale = run_scale(0.25);
    // The last member points to the figures of the rebuilt model. With nullptr the page has one
    // map and one histogram.
    const std::string page = track_page({made.result, made.trk, made.figures, nullptr});

    const std::vector<html::RoadPath> paths = html::road_paths(page);
    std::size_t drawn = 0;
    // A path holds the polygons of one colour, so the polygons have to be added up over the paths;
    // the number of paths says nothing about how many were drawn.
    for (const html::RoadPath& p : paths) drawn += p.polygons.size();
    EXPECT_EQ(drawn, made.figures.polygons.size());
    EXPECT_EQ(drawn, drawn_polygons(made.figures));

    // frame_for gives the mapping from track units to SVG units that the page uses for the same
    // figures, so the expected points can be worked out here and not copied from the output.
    const MapFrame frame = frame_for({&made.figures});
    // Where polygon i's first vertex should appear. y is taken from max_y because SVG's y axis
    // points down, and both are rounded to whole units because that is how the road paths write
    // them.
    const auto first_point = [&](std::size_t i) {
        const OutlinePoint& v = made.figures.outline[made.figures.polygons[i].first_vertex];
        return std::pair{std::llround((v.x - frame.min_x) * frame.scale + frame.margin),
                         std::llround((frame.max_y - v.y) * frame.scale + frame.margin)};
    };
    // On this scale 2.0 lies in the band (1, 2], three classes above neutral, and -3.0 in the one
    // from 2 to 4, four below. No other polygon has these colours, so each path holds exactly one.
    for (const auto& [index, figure] : {std::pair{high, 2.0}, std::pair{low, -3.0}}) {
        const std::string colour = class_colour(colour_class(scale, figure));
        const html::RoadPath* path = html::path_of_colour(paths, colour);
        // The path is dereferenced below, so a missing colour has to end the test here.
        ASSERT_NE(path, nullptr) << colour;
        ASSERT_EQ(path->polygons.size(), 1u) << colour;
        EXPECT_EQ(path->polygons[0].front(), first_point(index)) << colour;
        EXPECT_EQ(path->polygons[0].size(), made.figures.polygons[index].vertex_count);
    }
    EXPECT_GT(colour_class(scale, 2.0), kSteps);
    EXPECT_LT(colour_class(scale, -3.0), kSteps);
    // Everything but the two changed polygons is off by rounding alone, well within 0.25, and so
    // shares the neutral path.
    EXPECT_EQ(html::path_of_colour(paths, class_colour(kSteps))->polygons.size(), drawn - 2);

    EXPECT_NE(page.find("darkest beyond \u00b14 (16 \u00d7 the tolerance)"), std::string::npos);
    EXPECT_EQ(html::count(page, "<svg class=\"map\""), 1u);
    EXPECT_EQ(html::count(page, "<svg class=\"histogram\""), 1u);
    EXPECT_EQ(html::count(page, "<line class=\"start\""), 1u);
    EXPECT_EQ(html::count(page, "<path class=\"direction\""), 1u);
    // Self-contained: nothing is fetched from anywhere.
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    // The SVG namespace is a name that a browser does not load, so it is the one use of http that
    // the page may have.
    EXPECT_EQ(html::count(page, "http"), html::count(page, "xmlns=\"http://www.w3.org/2000/svg\""));
}

TEST(TrackPage, ARebuildDrawsBothMapsOnOneScaleAndBothHistograms) {
    Made made;
    for (PolygonFigure& p : made.figures.polygons) {
        // The stretch is strictly between 70000 and 120000 along the lap, and -4.0 is on the cap,
        // so it takes the last band before the darkest.
        if (p.s > 70000 && p.s < 120000) p.figure = -4.0;
    }
    made.summarize();
    // A second measured oval plays the rebuilt model. Made fills just the before half of a result,
    // so its stats and summary are copied below into the after half of the first one.
    Made after;
    after.summarize();
    made.result.after_stats = after.result.before_stats;
    made.result.after_road = after.result.before_road;
    // The pointer is what makes it a page of a rebuild: with it the figures of both models are
    // drawn. The figures must live until the call returns.
    const std::string page = track_page({made.result, made.trk, made.figures, &after.figures});
    EXPECT_EQ(html::count(page, "<svg class=\"map\""), 2u);
    EXPECT_EQ(html::count(page, "<g class=\"before\">"), 1u);
    EXPECT_EQ(html::count(page, "<g class=\"after\">"), 1u);
    // One scale for both, and the same as on a page of a track on the surface: the run's.
    EXPECT_EQ(html::count(page, "<svg class=\"legend\""), 1u);
    // A scale fitted to each page's own figures would differ here, as one page reaches 4 in and
    // the other lies on the surface. Finding the same legend text in both shows that figures don't
    // enter into it.
    const std::string& legend = legend_svg(run_scale(0.25));
    EXPECT_NE(page.find(legend), std::string::npos);
    EXPECT_NE(track_page({after.result, after.trk, after.figures, nullptr}).find(legend), std::string::npos);
    EXPECT_EQ(html::count(page, "data-model=\"before\""), 1u);
    // The after model has no stretches, so this sentence takes the place of its table, and the
    // count above finds the table for the before model alone.
    EXPECT_NE(page.find("No stretch of the after model is off by more than 0.25 in."), std::string::npos);
    std::size_t drawn = 0;
    for (const html::RoadPath& p : html::road_paths(page)) drawn += p.polygons.size();
    // Both models come from the same oval and mesh and so have equally many polygons; each map
    // must draw all of its own.
    EXPECT_EQ(drawn, 2 * made.figures.polygons.size());
}

TEST(TrackPage, StretchesAreNumberedOnTheMapAndListedInTheTable) {
    Made made;
    for (PolygonFigure& p : made.figures.polygons) {
        if (p.s > 70000 && p.s < 120000) p.figure = -1.5;
    }
    made.summarize();
    // An empty list would satisfy the count comparisons below without testing anything, and
    // rows[0] would not exist.
    ASSERT_FALSE(made.result.before_road->stretches.empty());
    const std::string page = track_page({made.result, made.trk, made.figures, nullptr});
    const std::vector<std::vector<std::string>> rows = html::table_rows(page, "before");
    ASSERT_EQ(rows.size(), made.result.before_road->stretches.size());
    EXPECT_EQ(html::count(page, "<g class=\"stretch\">"), rows.size());
    EXPECT_EQ(rows[0][0], "1");
    // Column 4 gives the side as a word and column 5 the signed worst figure to two decimals. The
    // table writes a plain hyphen, unlike the legend with its minus sign.
    EXPECT_EQ(rows[0][4], "low");
    EXPECT_EQ(rows[0][5], "-1.50");
}

TEST(TrackPage, StretchesReadTheWayTheLapRuns) {
    Made made;
    made.summarize();
    // Positions are in track units. At 500 units to the inch a foot is 6000, so a stretch from 425
    // ft starts at 2550000.
    const double foot = 12 * kUnitsPerInch;
    // A stretch whose from is greater than its to runs over the start line, and the text says so
    // by naming the start between the two. Metres are rounded to whole ones: 425 ft is 129.54 m
    // and reads 130, 202 ft is 61.57 m and reads 62.
    const struct {
        double from_ft, to_ft;
        const char* feet;
        const char* metres;
    } cases[] = {
        {425, 680, "425\u2013680 ft", "130\u2013207 m"},
        {1950, 202, "1,950 ft \u2192 start \u2192 202 ft", "594 m \u2192 start \u2192 62 m"},
    };
    for (const auto& c : cases) {
        Stretch st;
        st.from_s = c.from_ft * foot;
        st.to_s = c.to_ft * foot;
        st.worst = 1.2;
        // The one hand-made stretch replaces the measured list. That needs before_road to hold a
        // value, hence the summarize() above.
        made.result.before_road->stretches = {st};
        const auto rows =
            html::table_rows(track_page({made.result, made.trk, made.figures, nullptr}), "before");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][1], c.feet);
        EXPECT_EQ(rows[0][2], c.metres);
    }
}

// The first point of each settled band's path, in SVG units.
std::vector<std::pair<double, double>> settled_band_starts(const std::string& page) {
    std::vector<std::pair<double, double>> starts;
    // The path must follow the group's opening tag directly, so what is read is the band itself
    // and not another shape in the group.
    const std::string open = "<g class=\"settled\"><path";
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        const std::size_t d = page.find("d=\"M", at) + 4;
        char* end = nullptr;
        // The first strtod leaves end just behind x, and the second goes on from there. It skips
        // white space but not a comma, so the path has to write its points as "x y".
        const double x = std::strtod(page.c_str() + d, &end);
        starts.push_back({x, std::strtod(end, nullptr)});
    }
    return starts;
}

// A rebuilt oval whose road was settled over the spans given.
struct Settled : Made {
    // The base has been built by the time this member is, so the object holds two complete ovals:
    // its own as the model before and this one as the model after.
    Made after;
    // Nothing is really moved: both models lie on the surface, and the spans and the line are
    // handed in as a settling run would report them. The page can therefore be tested for any
    // spans, also for none.
    Settled(const LapRanges& spans, const std::string& line) {
        summarize();
        after.summarize();
        result.after_stats = after.result.before_stats;
        result.after_road = after.result.before_road;
        // The summary is optional, so it must be given a value before its spans can be set. Tests
        // that want a rebuild without settling reset it again.
        result.settle = SettleSummary{};
        result.settle->moved_spans = spans;
        result.settled = line;
    }
    // Draws from the members at the time of the call, so a test may change result first and ask
    // for the page afterwards.
    std::string page() const { return track_page({result, trk, figures, &after.figures}); }
};

TEST(TrackPage, SettledRoadIsNotedMarkedOnBothMapsAndListed) {
    const std::string line = "130 vertices (78 road, 52 attached), up 2.00 in, down 0.00 in";
    // Metres and feet: 6000 units to the foot, 500 to the inch.
    const Settled made({{72000, 120000}, {180000, 186000}}, line);
    const std::string page = made.page();

    // The line sits under the figures and above the maps.
    const std::size_t noted = page.find("<p class=\"settled\">settled: " + line + "</p>");
    ASSERT_NE(noted, std::string::npos);
    // Positions in the text stand for the order on the page: table of figures, then the settled
    // line, then the first map.
    EXPECT_LT(page.find("<table class=\"figures\""), noted);
    EXPECT_LT(noted, page.find("<svg class=\"map\""));

    // Each span is a band on each map, labelled, and starts beside the road's left edge at its from.
    EXPECT_EQ(html::count(page, "<g class=\"settled\">"), 4u);
    EXPECT_EQ(html::count(page, ">settled</text>"), 4u);
    // Both maps share one frame that covers both models, so a point has the same SVG position on
    // either; a frame for one model alone could differ.
    const MapFrame frame = frame_for({&made.figures, &made.after.figures});
    const auto starts = settled_band_starts(page);
    ASSERT_EQ(starts.size(), 4u);
    // The last lateral line is the left edge of the road. Here left is 2000 and width 4000, so a
    // band starts at 2000 + 0.2 * 4000 = 2800, which is 800 units outside the edge.
    const double left = made.trk.lines.back(), width = left - made.trk.lines.front();
    for (std::size_t i = 0; i < 4; ++i) {
        // Bands come map by map, and within a map in the order of the spans: 0 and 2 belong to the
        // first span, 1 and 3 to the second.
        const double from = i % 2 == 0 ? 72000 : 180000;
        const SurfacePoint p = made.trk.eval_ground(from, left + 0.2 * width);
        // The tolerance of 0.06 admits a coordinate written to one decimal, which can be off by
        // 0.05.
        EXPECT_NEAR(starts[i].first, (p.x - frame.min_x) * frame.scale + frame.margin, 0.06) << i;
        EXPECT_NEAR(starts[i].second, (frame.max_y - p.y) * frame.scale + frame.margin, 0.06) << i;
    }

    const auto rows = html::rows_of_table(page, "<table class=\"settled\"");
    ASSERT_EQ(rows.size(), 2u);
    // The columns are number, feet, metres and length in feet. 72000 / 6000 is 12 ft, or 3.66 m,
    // and 120000 / 6000 is 20 ft, or 6.10 m; the length is 8 ft.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "12\u201320 ft", "4\u20136 m", "8"}));
    // Metres are rounded end by end, so a short span may read the same at both: 30 ft is 9.14 m
    // and 31 ft is 9.45 m.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "30\u201331 ft", "9\u20139 m", "1"}));
    EXPECT_LT(page.find("<h2>Settled</h2>"), page.find("<h2>Worst stretches before</h2>"));
}

TEST(TrackPage, SettledMarksOnlyWhereSomethingMoved) {
    struct Case {
        const char* what;
        bool settle;  // the run settled
        LapRanges spans;
        const char* line;
        std::size_t bands;  // on both maps together
        std::size_t rows;
    };
    // Three things are kept apart: whether the run settled, whether it has a line to show, and
    // whether it has spans. A run that found nothing to move shows its line but neither bands nor
    // table. A span with equal ends counts as one place and not as empty, so it gets a band on
    // each map and a row.
    const Case cases[] = {
        {"a run without settling", false, {}, "", 0, 0},
        {"nothing to move", true, {}, "no road vertex 0.50 to 12.00 in off", 0, 0},
        // One vertex moved: still a band, as long as the road is wide.
        {"one position",
         true,
         {{100000, 100000}},
         "1 vertices (1 road, 0 attached), up 0.60 in, down 0.00 in",
         2,
         1},
        {"over the start",
         true,
         {{240000, 6000}},
         "8 vertices (8 road, 0 attached), up 1.00 in, down 0.00 in",
         2,
         1},
    };
    for (const Case& c : cases) {
        Settled made(c.spans, c.line);
        // The constructor gives each result a summary, so the case of a run without settling has
        // to take it away again.
        if (!c.settle) made.result.settle.reset();
        const std::string page = made.page();
        EXPECT_EQ(html::count(page, "<g class=\"settled\">"), c.bands) << c.what;
        EXPECT_EQ(html::rows_of_table(page, "<table class=\"settled\"").size(), c.rows) << c.what;
        EXPECT_EQ(html::count(page, "<h2>Settled</h2>"), c.rows > 0 ? 1u : 0u) << c.what;
        EXPECT_EQ(html::count(page, "<p class=\"settled\">settled: " + std::string(c.line) + "</p>"),
                  *c.line ? 1u : 0u)
            << c.what;
        if (!*c.line) {
            // The search covers the whole page, so styles and explanations that name settled road
            // may appear only when there is something of it to show.
            EXPECT_EQ(page.find("settled"), std::string::npos) << c.what;
        }
    }
    // A span over the start is as long as the lap makes it.
    Settled over({{240000, 6000}}, "8 vertices");
    const auto rows = html::rows_of_table(over.page(), "<table class=\"settled\"");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "40 ft \u2192 start \u2192 1 ft");
    // Taken from the track's own length: 6000 units after the start plus what is left of the lap
    // from 240000. Subtracting from directly would give a negative length.
    EXPECT_EQ(rows[0][3], feet_text(6000 + over.trk.length - 240000));
}

// The class of each element named tag between from and to ("" for none).
std::vector<std::string> classes_of(const std::string& page, std::size_t from, std::size_t to,
                                    const std::string& tag) {
    std::vector<std::string> classes;
    // The loop also ends when nothing more is found, since npos is the greatest value of its type
    // and so not below to.
    for (std::size_t at = page.find("<" + tag, from); at < to; at = page.find("<" + tag, at + 1)) {
        // The tag's name must end here. Otherwise a search for th would take <thead> for a
        // heading.
        const char after = page[at + 1 + tag.size()];
        if (after != ' ' && after != '>') continue;
        const std::size_t end = page.find('>', at);
        const std::size_t c = page.find(" class=\"", at);
        // A class found beyond the tag's closing bracket belongs to a later element, so this one
        // has none. An empty string is stored for it, which keeps the list in step with the
        // columns. 8 is the length of the searched text with its leading space and quote.
        classes.push_back(c < end ? page.substr(c + 8, page.find('"', c + 8) - c - 8) : "");
    }
    return classes;
}

TEST(TrackPage, HeadingsAlignWithTheirColumnsAndExplainTheirWords) {
    Made made;
    for (PolygonFigure& p : made.figures.polygons) {
        // Puts a stretch on the plain page, so that its table of stretches has rows to compare.
        // The settled page below brings in the table of spans.
        if (p.s > 70000 && p.s < 120000) p.figure = -1.5;
    }
    made.summarize();
    const Settled settled({{72000, 120000}}, "2 vertices");
    for (const std::string& page :
         {track_page({made.result, made.trk, made.figures, nullptr}), settled.page()}) {
        for (std::size_t table = page.find("<table"); table != std::string::npos;
             table = page.find("<table", table + 1)) {
            const std::size_t end = page.find("</table>", table);
            const std::size_t body = page.find("<tbody>", table);
            const auto headings = classes_of(page, table, body, "th");
            for (std::size_t row = page.find("<tr", body); row < end; row = page.find("<tr", row + 1)) {
                // Comparing the whole lists checks two things at once: each cell has the class of
                // the heading above it, and no row has more or fewer cells than there are
                // headings.
                EXPECT_EQ(classes_of(page, row, page.find("</tr>", row), "td"), headings)
                    << page.substr(table, 60);
            }
        }
    }
    const std::string page = track_page({made.result, made.trk, made.figures, nullptr});
    EXPECT_NE(page.find("<summary>How to read this</summary>"), std::string::npos);
    for (const char* word : {"sign", "across (ft)", "excess (in)", "within tolerance"}) {
        const std::size_t at = page.find(std::string("\">") + word + "</th>");
        ASSERT_NE(at, std::string::npos) << word;
        EXPECT_NE(page.rfind(" title=\"", at), std::string::npos) << word;
        // The nearest title before the word must come after the nearest <th, or it would belong to
        // an earlier heading.
        EXPECT_GT(page.rfind(" title=\"", at), page.rfind("<th", at)) << word;
    }
    for (const char* term :
         {"<dt>sign</dt>", "<dt>across</dt>", "<dt>excess</dt>", "<dt>within tolerance</dt>"})
        EXPECT_NE(page.find(term), std::string::npos) << term;
}

// Where the road passes over itself, made by hand: boxes of half-width `half` round track points.
LevelCounts levels_at(const TRK& trk, const std::vector<double>& at_s, double half, std::int64_t changed) {
    // The number of places is taken from at_s, so the count and the list can't disagree. 260 is a
    // made figure that comes back in the log line as "260 lookups".
    LevelCounts levels{static_cast<std::int32_t>(at_s.size()), 260, changed, 0, {}};
    for (const double s : at_s) {
        // Lateral position 0 is the middle line of the road, so each box is centred on it, with
        // sides of twice half.
        const SurfacePoint p = trk.eval_ground(s, 0);
        levels.places.push_back({p.x - half, p.y - half, p.x + half, p.y + half});
    }
    return levels;
}

// The text between each `open` and the end of the element that follows it, `close` included.
std::vector<std::string> elements(const std::string& page, const std::string& open,
                                  const std::string& close) {
    std::vector<std::string> out;
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1))
        out.push_back(page.substr(at, page.find(close, at) + close.size() - at));
    // The pieces are copies, so a caller may cut them out of its page while going through them.
    return out;
}

double attribute(const std::string& element, const std::string& name) {
    // The leading space is part of the search, so "r" doesn't match the end of a longer name such
    // as text-anchor. It accounts, with the equals sign and the quote, for the 3. The attribute
    // must be present in the element.
    return std::strtod(element.c_str() + element.find(" " + name + "=\"") + name.size() + 3, nullptr);
}

TEST(TrackPage, CrossingsAreCircledOnBothMapsAndNotedUnderThem) {
    Settled made({}, "");
    // What remains is a rebuild with two maps and no settled marks, so the marks found below come
    // from the crossing alone.
    made.result.settle.reset();
    made.result.levels = levels_at(made.trk, {100000}, 3000, 35);
    made.result.after_levels = made.result.levels;
    // The after counts are made to differ from the before ones, so that swapped lines would be
    // noticed.
    made.result.after_levels->changed = 30;
    made.result.after_levels->ambiguous = 2;
    const std::string page = made.page();

    // A dashed circle round the place on each map, centred on it and holding its box, labelled.
    const auto marks = elements(page, "<g class=\"crossing\">", "</g>");
    ASSERT_EQ(marks.size(), 2u);
    const MapFrame frame = frame_for({&made.figures, &made.after.figures});
    const CrossingPlace& place = made.result.levels->places[0];
    for (const std::string& mark : marks) {
        EXPECT_NEAR(attribute(mark, "cx"),
                    ((place.min_x + place.max_x) / 2 - frame.min_x) * frame.scale + frame.margin, 0.06);
        EXPECT_NEAR(attribute(mark, "cy"),
                    (frame.max_y - (place.min_y + place.max_y) / 2) * frame.scale + frame.margin, 0.06);
        // The box reaches 3000 units each way, so its corners lie about 4243 from the centre. A
        // circle at least that large holds the whole box.
        EXPECT_GE(attribute(mark, "r"), std::hypot(3000, 3000) * frame.scale);
        EXPECT_NE(mark.find("stroke-dasharray"), std::string::npos);
        EXPECT_NE(mark.find(">crossing</text>"), std::string::npos);
    }
    // Its colour is none of the figures' nor settled road's.
    EXPECT_EQ(html::count(page, kCrossingColour), 2 * 2u + 2);
    // Compared without regard to case, as a hex colour is the same in capitals and small letters.
    for (int k = 0; k < kClasses; ++k) EXPECT_STRCASENE(class_colour(k), kCrossingColour);
    EXPECT_STRCASENE(kSettledColour, kCrossingColour);

    // Each measurement's log line, under the maps.
    const std::size_t before = page.find("\">before: " + levels_text(*made.result.levels) + "</p>");
    const std::size_t after = page.find("\">after: " + levels_text(*made.result.after_levels) + "</p>");
    ASSERT_NE(before, std::string::npos);
    ASSERT_NE(after, std::string::npos);
    // The last map in the page still comes before the first of the two lines.
    EXPECT_LT(page.rfind("<svg class=\"map\""), before);
    EXPECT_LT(before, after);
    EXPECT_LT(after, page.find("<h2>Worst stretches"));
}

TEST(TrackPage, CrossingMarksAreNumberedAndAddNothingElse) {
    // A single crossing is labelled without a number. Several are numbered from 1 in the order of
    // the list, and each keeps its number on the second map. A page with one model leaves out the
    // "before:" in front of the line.
    const struct {
        const char* what;
        bool rebuilt;
        std::vector<double> at_s;
        std::vector<std::string> labels;
        const char* line;
    } cases[] = {
        {"checked", false, {100000}, {"crossing"}, ">1 crossing: 260 lookups"},
        {"two crossings",
         true,
         {50000, 150000},
         {"crossing 1", "crossing 2", "crossing 1", "crossing 2"},
         ">before: 2 crossings: 260 lookups"},
    };
    for (const auto& c : cases) {
        Settled made({}, "");
        made.result.settle.reset();
        // Holds made by reference, so the second call sees the levels that are set after the
        // first.
        const auto page_of = [&made, &c] {
            return c.rebuilt ? made.page() : track_page({made.result, made.trk, made.figures, nullptr});
        };
        // The page before any levels are set, to compare with at the end.
        const std::string plain = page_of();
        EXPECT_EQ(plain.find("crossing"), std::string::npos) << c.what;

        made.result.levels = levels_at(made.trk, c.at_s, 500, 0);
        if (c.rebuilt) made.result.after_levels = made.result.levels;
        std::string page = page_of();
        std::vector<std::string> labels;
        // Unlike in the test above, the closing text includes the line break. Cutting out a mark
        // must take its whole line, or blank lines would remain and the final comparison would
        // fail.
        for (const std::string& mark : elements(page, "<g class=\"crossing\">", "</g>\n")) {
            const std::size_t text = mark.find("\">", mark.find("<text")) + 2;
            labels.push_back(mark.substr(text, mark.find("</text>") - text));
            // Both maps share a frame, so two marks may be the same text. Each turn removes the
            // first copy still there, which clears them all in the end.
            page.erase(page.find(mark), mark.size());
        }
        EXPECT_EQ(labels, c.labels) << c.what;
        const auto lines = elements(page, "<p class=\"crossing\"", "</p>\n");
        ASSERT_EQ(lines.size(), c.rebuilt ? 2u : 1u) << c.what;
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << c.what;
        for (const std::string& line : lines) page.erase(page.find(line), line.size());
        // Without its marks and lines the page is the one of the same track without crossings.
        EXPECT_EQ(page, plain) << c.what;
    }
}

TEST(TrackPage, TextsAreEscaped) {
    Made made;
    made.summarize();
    // Holds each of the characters that would break out of text or of a quoted attribute, while
    // the status below tests a second field. The searches work because the page itself uses
    // neither a <b> nor an <i> tag.
    made.result.path = "TRACKS/<b>&\"q\"";
    made.result.status = "checked <i>";
    const std::string page = track_page({made.result, made.trk, made.figures, nullptr});
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    // Each character is replaced once: an ampersand escaped after the others would turn &lt; into
    // &amp;lt;.
    EXPECT_NE(page.find("&lt;b&gt;&amp;&quot;q&quot;"), std::string::npos);
    EXPECT_EQ(html_escape("a'b"), "a&#39;b");
}

TEST(Thumbnail, ColoursTheWholeLapByTheFiguresAlongIt) {
    // Fewer polygons along the lap than the small map has pieces: those between take their figures too.
    Made made;
    // The first half of the lap is 1.5 in high and the second 0.3 in low, so just two colours are
    // wanted.
    for (PolygonFigure& p : made.figures.polygons) p.figure = p.s < made.trk.length / 2 ? 1.5 : -0.3;
    const std::string thumb = thumbnail_svg(made.figures, made.trk, run_scale(0.25));
    // Neighbouring pieces of one colour are joined into one path, so there are as many paths as
    // runs of colour and not as pieces. 1.5 lies in the third band above neutral and -0.3 in the
    // first below it.
    EXPECT_EQ(html::count(thumb, "<path "), 2u) << thumb;
    EXPECT_NE(thumb.find(std::string("stroke=\"") + class_colour(kSteps + 3) + "\""), std::string::npos);
    EXPECT_NE(thumb.find(std::string("stroke=\"") + class_colour(kSteps - 1) + "\""), std::string::npos);
}

// stem + "-" + 8 hex digits + ".html"
bool page_name_of(const std::string& name, const std::string& stem) {
    // 14 is the dash, eight digits and the five characters of .html. With the length settled
    // first, the digits can be cut out by position and the ending can't overlap them.
    if (name.size() != stem.size() + 14 || name.compare(0, stem.size() + 1, stem + "-") != 0) return false;
    const std::string hash = name.substr(stem.size() + 1, 8);
    return hash.find_first_not_of("0123456789abcdef") == std::string::npos && name.ends_with(".html");
}

TEST(PageFileName, IsSafeAndDiffersForTracksOfOneNameInTwoFolders) {
    const std::string a = page_file_name("TRACKS/one/Oval Ring");
    const std::string b = page_file_name("TRACKS/two/Oval Ring");
    EXPECT_NE(a, b);
    // The hash depends on the path alone, so a second run gives a track the same page name.
    EXPECT_EQ(a, page_file_name("TRACKS/one/Oval Ring"));
    EXPECT_TRUE(page_name_of(a, "Oval_Ring")) << a;
    EXPECT_TRUE(page_name_of(page_file_name("T/Circuit.DAT"), "Circuit.DAT"));
    EXPECT_TRUE(page_name_of(page_file_name("T/a:b*c?"), "a_b_c_"));
    // Tests the helper itself: g is not a hex digit, so a name that merely looks right must be
    // refused.
    EXPECT_FALSE(page_name_of("Oval_Ring-0123456g.html", "Oval_Ring"));
    // A long stem is cut to 60 characters, and the dash, hash and ending are added after the cut,
    // so the part that tells two tracks apart survives.
    EXPECT_EQ(page_file_name(std::string(200, 'x')).size(), 60u + 14u);
}

TEST(IndexAndCsv, ListEveryTrackWithItsStretches) {
    Made made;
    for (PolygonFigure& p : made.figures.polygons) {
        if (p.s > 70000 && p.s < 120000) p.figure = 1.5;
    }
    made.summarize();
    JobResult failed;
    failed.path = "TRACKS/bad";
    set_status(failed, TrackOutcome::failed, "FAILED");
    // The comma and the quotes need escaping in both outputs, each by its own rules: &quot; in the
    // index, doubled quotes inside a quoted field in the CSV.
    failed.error = "error: bad, \"really\"";
    RunOverview run;
    run.mode = "check";
    run.input = "TRACKS";
    run.summary = "3 track(s): 1 checked, 1 failed";
    // Each row has the shown name, the result, the page to link and the thumbnail. The row holds a
    // pointer to the result, so made and failed must outlive run. A null result stands for a track
    // that has not been started and reads "waiting".
    run.rows = {{"oval", &made.result, "oval-1.html", "<svg class=\"thumb\"></svg>"},
                {"bad", &failed, "", ""},
                {"later", nullptr, "", ""}};
    const std::string index = index_page(run);
    EXPECT_NE(index.find("<a href=\"oval-1.html\">oval</a><svg"), std::string::npos);
    EXPECT_NE(index.find("error: bad, &quot;really&quot;"), std::string::npos);
    EXPECT_NE(index.find("waiting"), std::string::npos);
    EXPECT_EQ(html::count(index, "<svg class=\"thumb\""), 1u);

    const std::string csv = stretches_csv(run);
    const std::size_t stretches = made.result.before_road->stretches.size();
    ASSERT_GE(stretches, 1u);
    // The header, a line for each stretch, and one line each for the failed and the waiting track,
    // which have no stretches but must still be listed.
    EXPECT_EQ(html::count(csv, "\n"), 1 + stretches + 2);
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "track,status,outcome,model,rank,from_ft,to_ft,sign,worst_in,p90_in,within_tol,error");
    const Stretch& first = made.result.before_road->stretches[0];
    // All the polygons in the stretch are off by 1.5, so the worst figure and the p90 are equal.
    // The line ends in a comma because its last field, the error, is empty.
    EXPECT_NE(
        csv.find(format_message("\noval,checked,checked,before,1,%.1f,%.1f,high,1.500,1.500,%.4f,\n",
                                units_to_feet(first.from_s), units_to_feet(first.to_s), first.within_tol)),
        std::string::npos)
        << csv;
    // A failed track's row gives its error.
    EXPECT_NE(csv.find("\nbad,FAILED,failed,,,,,,,,,\"error: bad, \"\"really\"\"\"\n"), std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\nlater,waiting,waiting,,,,,,,,,\n"), std::string::npos);
    // Every row has the header's twelve fields (the failed one's error holds a comma).
    std::size_t start = 0;
    while (start < csv.size()) {
        const std::size_t end = csv.find('\n', start);
        const std::string line = csv.substr(start, end - start);
        std::size_t separators = 0;
        bool quoted = false;
        for (const char c : line) {
            // A doubled quote inside a quoted field flips the flag twice and leaves it as it was,
            // so commas in the error text are still passed over.
            if (c == '"') quoted = !quoted;
            if (c == ',' && !quoted) ++separators;
        }
        EXPECT_EQ(separators, 11u) << line;
        start = end + 1;
    }
}

// The tracks column of each row of the index, in the order written.
std::vector<std::string> index_names(const std::string& index) {
    std::vector<std::string> names;
    for (const auto& row : html::rows_of_table(index, "<table class=\"tracks\"")) {
        // Column 0 is the place in the run's list, column 1 the track.
        const std::string& cell = row[1];
        const std::size_t link = cell.find("\">");
        // A linked name starts after the opening tag of its link, a name without a page at the
        // start of the cell. Either way it ends at the next tag, which may be the closing link or
        // a thumbnail.
        const std::string name = link == std::string::npos ? cell : cell.substr(link + 2);
        names.push_back(name.substr(0, name.find('<')));
    }
    return names;
}

TEST(Index, ListsFailedThenWorstTracksFirstAndRecordsTheRun) {
    // Ovals off by 0.5, 6 and 2 in, one rebuilt from 6 in to 0.1, a failed track and one never begun.
    const auto off_by = [](double figure) {
        Made made;
        for (PolygonFigure& p : made.figures.polygons) p.figure = figure;
        // The stats were measured before the figures were changed and would still be near 0, so
        // they are set by hand. All three members get the same figure, so the order can't depend
        // on which one is ranked by.
        made.result.before_stats = DeviationStats{figure, figure, figure};
        made.summarize();
        return made;
    };
    Made half = off_by(0.5), six = off_by(6), two = off_by(2), rebuilt = off_by(6);
    rebuilt.result.status = "rebuilt";
    // A rebuilt track ranks by what is left after the rebuild. With 0.1 it comes behind the oval
    // that is off by 0.5, though it began at 6.
    rebuilt.result.after_stats = DeviationStats{0.1, 0.1, 0.1};
    rebuilt.result.after_road = RoadSummary{0.25, 1.0, {}};
    JobResult failed;
    set_status(failed, TrackOutcome::failed, "FAILED");
    failed.error = "error: not an Apexa TRK file";
    RunRequest request;
    request.mode = mode::copy;
    request.options.force = true;
    request.options.settle = true;
    request.options.reach = 24;
    request.options.tol = 0.3;
    request.jobs = 4;
    RunStamp stamp = run_stamp(request);
    stamp.ended = stamp.started + std::chrono::minutes(3);
    RunOverview run = run_overview("TRACKS", "6 track(s)", "", stamp);
    run.rows = {{"half", &half.result, "", ""}, {"six", &six.result, "", ""},
                {"bad", &failed, "", ""},       {"never", nullptr, "", ""},
                {"two", &two.result, "", ""},   {"rebuilt", &rebuilt.result, "", ""}};
    const std::string index = index_page(run);
    // The rows are handed over in mixed order so that sorting has work to do: the failed track
    // first, then 6, 2, 0.5 and 0.1, and the one without a result last.
    EXPECT_EQ(index_names(index),
              (std::vector<std::string>{"bad", "six", "two", "half", "rebuilt", "never"}));
    // The failed row gives the error, and each row its place in the run's list to sort back by.
    const auto rows = html::rows_of_table(index, "<table class=\"tracks\"");
    EXPECT_NE(rows[0][2].find("error: not an Apexa TRK file"), std::string::npos);
    // Numbers count from 1 in the order of run.rows, not in the sorted order: the failed track was
    // third there and the 6 in oval second.
    EXPECT_EQ(rows[0][0], "3");
    EXPECT_EQ(rows[1][0], "2");
    // Every heading sorts its column.
    EXPECT_EQ(html::count(index, "<th "), html::count(index, "<button type=\"button\">"));
    // As many headings as cells in a row, so with the count above no column lacks its button.
    EXPECT_EQ(html::count(index, "<th "), rows[0].size());
    EXPECT_NE(index.find("<script>"), std::string::npos);
    EXPECT_EQ(index.find("src="), std::string::npos);

    // Mode, tolerance, switches and jobs repeat what the request set; 0.3 is written with two
    // decimals. The skip limit was not set there, so its default is shown.
    for (const char* shown :
         {"<dt>mode</dt><dd>copy</dd>", "<dt>tolerance</dt><dd>0.30 in</dd>",
          "<dt>skip</dt><dd>p90 under 1.00 in: left alone</dd>",
          "<dt>switches</dt><dd>--force --settle --reach 24</dd>", "<dt>jobs</dt><dd>4</dd>"}) {
        EXPECT_NE(index.find(shown), std::string::npos) << shown;
    }
    EXPECT_NE(index.find("<dt>version</dt><dd>Lapsmith " + stamp.version + "</dd>"), std::string::npos);
    EXPECT_NE(index.find("<dt>started</dt><dd>" + time_text(stamp.started) + "</dd>"), std::string::npos);
    EXPECT_NE(index.find("<dt>ended</dt><dd>" + time_text(*stamp.ended) + "</dd>"), std::string::npos);
    EXPECT_NE(index.find("<summary>How to read this</summary>"), std::string::npos);
}

TEST(Index, RecordsWhatEachModeUses) {
    // The labels are compared as a list, so their order counts too. Restoring records neither a
    // tolerance nor a skip limit nor switches, and checking records a tolerance alone of these.
    const struct {
        int mode;
        std::vector<std::string> labels;
    } cases[] = {
        {mode::check, {"mode", "tolerance", "jobs", "version", "started", "ended"}},
        {mode::in_place, {"mode", "tolerance", "skip", "switches", "jobs", "version", "started", "ended"}},
        {mode::restore, {"mode", "jobs", "version", "started", "ended"}},
    };
    for (const auto& c : cases) {
        RunRequest request;
        request.mode = c.mode;
        // Apart from its mode the request is left at its defaults. The labels therefore follow
        // from the mode: in place, the switches row appears although none is set, and so does the
        // ended row although no end was given.
        const RunOverview run = run_overview("TRACKS", "", "", run_stamp(request));
        std::vector<std::string> labels;
        for (const auto& [label, value] : run.record) labels.push_back(label);
        EXPECT_EQ(labels, c.labels) << c.mode;
        EXPECT_EQ(run.record.front().second, mode_name(c.mode));
    }
    RunRequest plain;
    EXPECT_EQ(switch_names(run_stamp(plain).settings), std::vector<std::string>{});
    // Walls are on by default, so the switch to report is the one that turns them off. The names
    // come in a fixed order and not in that of these assignments: --asphalt-only stands before
    // --no-walls.
    plain.options.walls = false;
    plain.options.asphalt_only = true;
    plain.options.dry_run = true;
    plain.options.from_orig = true;
    EXPECT_EQ(switch_names(run_stamp(plain).settings),
              (std::vector<std::string>{"--asphalt-only", "--no-walls", "--dry-run", "--from-orig"}));
    EXPECT_FALSE(run_stamp(plain).version.empty());
}

TEST(Index, TimesAreLocalWithTheirOffsetFromUtc) {
    const std::string text = time_text(std::chrono::system_clock::from_time_t(1767225600));  // 2026-01-01 UTC
    // "YYYY-MM-DD HH:MM:SS UTC+HH:MM"
    ASSERT_EQ(text.size(), 29u) << text;
    // The places of the digits in the pattern above. The test must pass in any time zone, so it
    // checks the form and then the arithmetic, not a fixed text.
    for (const std::size_t digit : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 24, 25, 27, 28})
        EXPECT_TRUE(text[digit] >= '0' && text[digit] <= '9') << text;
    EXPECT_EQ(text.substr(19, 4), " UTC") << text;
    EXPECT_TRUE(text[23] == '+' || text[23] == '-') << text;
    // The local time less the offset is the moment.
    const int sign = text[23] == '-' ? -1 : 1;
    // The sign applies to hours and minutes alike: -03:30 is -210 minutes, not -150.
    const int offset = sign * (std::stoi(text.substr(24, 2)) * 60 + std::stoi(text.substr(27, 2)));
    const int minutes = std::stoi(text.substr(11, 2)) * 60 + std::stoi(text.substr(14, 2));
    // The moment is midnight UTC, so the difference is 0 or a whole day. At UTC-05:00 the clock
    // shows 19:00 the day before: 1140 + 300 = 1440, which leaves 0.
    EXPECT_EQ(((minutes - offset) % 1440 + 1440) % 1440, 0) << text;
}

TEST(ReportFolder, WorkersWritePagesAndTheIndexLinksThem) {
    TempFolder scratch;
    ReportFolder folder;
    // Neither report nor run exists yet, so opening the folder has to create both levels.
    open_report_folder(folder, scratch / "report" / "run");
    Made made;
    made.summarize();
    // The sink records its errors and thumbnails in folder, which therefore has to outlive it.
    const FiguresSink sink = report_sink(folder);
    sink({made.result, made.trk, made.figures, nullptr});
    const std::string file = page_file_name(made.result.path);
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch / "report" / "run" / file));

    // A page that cannot be written is noted, not thrown.
    JobResult blocked = made.result;
    blocked.path = "TRACKS/blocked";
    // A directory that already has the page's name makes writing the file fail on any platform,
    // without changing permissions.
    std::filesystem::create_directories(scratch / "report" / "run" / page_file_name(blocked.path));
    sink({blocked, made.trk, made.figures, nullptr});
    ASSERT_EQ(folder.errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message.
    EXPECT_EQ(folder.errors[0].rfind("can't write ", 0), 0u) << folder.errors[0];

    RunOverview run;
    // Names and results are matched by position. The page that failed leaves an empty name, so the
    // index has no link to a file that isn't there.
    run.rows = index_rows(folder, {"oval", "blocked"}, {&made.result, &blocked});
    EXPECT_EQ(run.rows[0].page, file);
    EXPECT_NE(run.rows[0].thumbnail.find("<svg class=\"thumb\""), std::string::npos);
    EXPECT_EQ(run.rows[1].page, "");
    EXPECT_EQ(write_index(folder, run), scratch / "report" / "run" / "index.html");

    put_file(scratch / "plain file");
    ReportFolder not_a_folder;
    // Caught by hand and not with EXPECT_THROW, because the message is checked as well.
    // ADD_FAILURE reports the case in which nothing is thrown.
    try {
        open_report_folder(not_a_folder, scratch / "plain file");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "can't create the report folder " + narrow(scratch / "plain file"));
    }
}

}  // namespace
}  // namespace lapsmith::report

namespace lapsmith::report {
namespace {

// Each run gets a folder of its own, named by its time; only the newest runs stay, and nothing the
// report did not make is touched.
TEST(RunFolders, NewestRunsStayAndOnlyRunFoldersGo) {
    lapsmith::testing::TempFolder tmp;
    const std::filesystem::path reports = tmp / "Lapsmith" / "reports";
    // This folder and the text file below don't have the name of a run, so clearing out old runs
    // must leave both alone.
    std::filesystem::create_directories(reports / "notes");
    lapsmith::testing::put_file(reports / "readme.txt", Bytes{'h', 'i'});
    EXPECT_EQ(new_run_folder(reports, "2026-12-19_06-30-00"), reports / "2026-12-19_06-30-00");
    // The name is taken by the call before, so the second run of the same second gets a number and
    // not the first one's folder.
    EXPECT_EQ(new_run_folder(reports, "2026-12-19_06-30-00"), reports / "2026-12-19_06-30-00-2");
    // Thirty more folders, with the two above 32 in all. Days past 30 are no real dates, but names
    // of equal length sort as text just as they would by time. The December folders were created
    // first and still count as newest, so age is read from the name.
    for (int day = 10; day < 40; ++day)
        new_run_folder(reports, "2026-11-" + std::to_string(day) + "_00-00-00");
    std::vector<std::string> runs;
    for (const auto& entry : std::filesystem::directory_iterator(reports))
        runs.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are looked
    // up by index.
    std::sort(runs.begin(), runs.end());
    ASSERT_EQ(runs.size(), kKeptRuns + 2);
    EXPECT_EQ(runs.front(), "2026-11-22_00-00-00");  // the twelve oldest are gone
    // Days 22 to 39 make 18 runs, and the two of December fill the last places. The name without a
    // number sorts before the same name with "-2". Letters sort after digits, so the two entries
    // that are not runs come last.
    EXPECT_EQ(runs[kKeptRuns - 2], "2026-12-19_06-30-00");
    EXPECT_EQ(runs[kKeptRuns], "notes");
    EXPECT_EQ(runs[kKeptRuns + 1], "readme.txt");
    // A plain file can't hold a run folder, and that has to be reported and not passed over.
    lapsmith::testing::put_file(tmp / "file", Bytes{1});
    EXPECT_THROW(new_run_folder(tmp / "file", "x"), Error);
}

}  // namespace
}  // namespace lapsmith::report
