// The report's writers over made figures: what a page draws and in which colours, the scale, the
// index, the CSV and the folder that the workers write into.

#include "report/pages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/text.h"
#include "report/folder.h"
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
    TRK trk = lapsmith::testing::oval({-2000, 0, 2000}, 60000, 20000);
    RoadFigures figures;
    JobResult result;

    Made() {
        const O3D model = lapsmith::testing::road_mesh(trk, 4000, 0);
        Inverse inverse(trk);
        result.before_stats = measure_road(model, trk, inverse, figures);
        result.path = "TRACKS/oval";
        set_status(result, TrackOutcome::checked, "checked");
    }
    void summarize(double tol = 0.25) { result.before_road = summarize_road(figures, trk, tol); }
};

TEST(ColourScale, ClassesAreCentredOnZeroWithOneNeutralBandAndCaps) {
    const ColourScale scale{0.25, 2.25};  // steps of 0.4 in
    const struct {
        double figure;
        int want;
    } cases[] = {
        {0, kSteps},         {0.25, kSteps},     {-0.25, kSteps},    {0.26, kSteps + 1},
        {-0.26, kSteps - 1}, {0.65, kSteps + 1}, {0.66, kSteps + 2}, {2.25, kClasses - 1},
        {99, kClasses - 1},  {-99, 0},           {NAN, kSteps},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(colour_class(scale, c.figure), c.want) << c.figure;
        const auto [lo, hi] = class_bounds(scale, c.want);
        if (!std::isnan(c.figure) && c.want != kSteps) {
            // Sizes in (inner, outer]: above the surface lo < figure <= hi, below lo <= figure < hi.
            const bool inside =
                c.figure > 0 ? (lo < c.figure && c.figure <= hi) : (lo <= c.figure && c.figure < hi);
            EXPECT_TRUE(inside) << c.figure;
        }
    }
    // Distinct colours, with the neutral one in the middle.
    for (int k = 0; k + 1 < kClasses; ++k) EXPECT_STRNE(class_colour(k), class_colour(k + 1));

    RoadFigures f;
    for (const double figure : {0.1, -3.3, 0.2, 0.05}) f.polygons.push_back({.figure = figure});
    EXPECT_EQ(scale_for(f, 0.25).cap, 5.0);   // the 95th percentile 2.9 rounds up to 5
    EXPECT_EQ(scale_for({}, 0.25).cap, 1.0);  // never under 4 * tol
    EXPECT_EQ(scale_for(f, 2).cap, 8.0);
}

TEST(TrackPage, DrawsEveryPolygonInTheColourOfItsFigure) {
    Made made;
    // One polygon 2 in above the surface and one 3 in below; the rest lie on it.
    const std::size_t high = 7, low = 30;
    made.figures.polygons[high].figure = 2.0;
    made.figures.polygons[low].figure = -3.0;
    made.summarize();
    const ColourScale scale = scale_for(made.figures, 0.25);
    const std::string page = track_page({made.result, made.trk, made.figures, nullptr});

    const std::vector<html::RoadPath> paths = html::road_paths(page);
    std::size_t drawn = 0;
    for (const html::RoadPath& p : paths) drawn += p.polygons.size();
    EXPECT_EQ(drawn, made.figures.polygons.size());
    EXPECT_EQ(drawn, drawn_polygons(made.figures));

    const MapFrame frame = frame_for({&made.figures});
    const auto first_point = [&](std::size_t i) {
        const OutlinePoint& v = made.figures.outline[made.figures.polygons[i].first_vertex];
        return std::pair{std::llround((v.x - frame.min_x) * frame.scale + frame.margin),
                         std::llround((frame.max_y - v.y) * frame.scale + frame.margin)};
    };
    for (const auto& [index, figure] : {std::pair{high, 2.0}, std::pair{low, -3.0}}) {
        const std::string colour = class_colour(colour_class(scale, figure));
        const html::RoadPath* path = html::path_of_colour(paths, colour);
        ASSERT_NE(path, nullptr) << colour;
        ASSERT_EQ(path->polygons.size(), 1u) << colour;
        EXPECT_EQ(path->polygons[0].front(), first_point(index)) << colour;
        EXPECT_EQ(path->polygons[0].size(), made.figures.polygons[index].vertex_count);
    }
    EXPECT_GT(colour_class(scale, 2.0), kSteps);
    EXPECT_LT(colour_class(scale, -3.0), kSteps);
    EXPECT_EQ(html::path_of_colour(paths, class_colour(kSteps))->polygons.size(), drawn - 2);

    EXPECT_NE(page.find(format_message("colours capped at \u00b1%.2f in", scale.cap)), std::string::npos);
    EXPECT_EQ(html::count(page, "<svg class=\"map\""), 1u);
    EXPECT_EQ(html::count(page, "<svg class=\"histogram\""), 1u);
    EXPECT_EQ(html::count(page, "<line class=\"start\""), 1u);
    EXPECT_EQ(html::count(page, "<path class=\"direction\""), 1u);
    // Self-contained: nothing is fetched from anywhere.
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_EQ(html::count(page, "http"), html::count(page, "xmlns=\"http://www.w3.org/2000/svg\""));
}

TEST(TrackPage, ARebuildDrawsBothMapsOnOneScaleAndBothHistograms) {
    Made made;
    for (PolygonFigure& p : made.figures.polygons) {
        if (p.s > 70000 && p.s < 120000) p.figure = -4.0;
    }
    made.summarize();
    Made after;
    after.summarize();
    made.result.after_stats = after.result.before_stats;
    made.result.after_road = after.result.before_road;
    const std::string page = track_page({made.result, made.trk, made.figures, &after.figures});
    EXPECT_EQ(html::count(page, "<svg class=\"map\""), 2u);
    EXPECT_EQ(html::count(page, "<g class=\"before\">"), 1u);
    EXPECT_EQ(html::count(page, "<g class=\"after\">"), 1u);
    // One scale for both: the before figures set the cap.
    EXPECT_EQ(html::count(page, format_message("capped at \u00b1%.2f in", scale_for(made.figures, 0.25).cap)),
              1u);
    EXPECT_EQ(html::count(page, "data-model=\"before\""), 1u);
    EXPECT_NE(page.find("No stretch of the after model is off by more than 0.25 in."), std::string::npos);
    std::size_t drawn = 0;
    for (const html::RoadPath& p : html::road_paths(page)) drawn += p.polygons.size();
    EXPECT_EQ(drawn, 2 * made.figures.polygons.size());
}

TEST(TrackPage, StretchesAreNumberedOnTheMapAndListedInTheTable) {
    Made made;
    for (PolygonFigure& p : made.figures.polygons) {
        if (p.s > 70000 && p.s < 120000) p.figure = -1.5;
    }
    made.summarize();
    ASSERT_FALSE(made.result.before_road->stretches.empty());
    const std::string page = track_page({made.result, made.trk, made.figures, nullptr});
    const std::vector<std::vector<std::string>> rows = html::table_rows(page, "before");
    ASSERT_EQ(rows.size(), made.result.before_road->stretches.size());
    EXPECT_EQ(html::count(page, "<g class=\"stretch\">"), rows.size());
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_EQ(rows[0][6], "low");
    EXPECT_EQ(rows[0][7], "-1.50");
}

// The first point of each settled band's path, in SVG units.
std::vector<std::pair<double, double>> settled_band_starts(const std::string& page) {
    std::vector<std::pair<double, double>> starts;
    const std::string open = "<g class=\"settled\"><path";
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        const std::size_t d = page.find("d=\"M", at) + 4;
        char* end = nullptr;
        const double x = std::strtod(page.c_str() + d, &end);
        starts.push_back({x, std::strtod(end, nullptr)});
    }
    return starts;
}

// A rebuilt oval whose road was settled over the spans given.
struct Settled : Made {
    Made after;
    Settled(const LapRanges& spans, const std::string& line) {
        summarize();
        after.summarize();
        result.after_stats = after.result.before_stats;
        result.after_road = after.result.before_road;
        result.settle = SettleSummary{};
        result.settle->moved_spans = spans;
        result.settled = line;
    }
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
    EXPECT_LT(page.find("<table class=\"figures\""), noted);
    EXPECT_LT(noted, page.find("<svg class=\"map\""));

    // Each span is a band on each map, labelled, and starts beside the road's left edge at its from.
    EXPECT_EQ(html::count(page, "<g class=\"settled\">"), 4u);
    EXPECT_EQ(html::count(page, ">settled</text>"), 4u);
    const MapFrame frame = frame_for({&made.figures, &made.after.figures});
    const auto starts = settled_band_starts(page);
    ASSERT_EQ(starts.size(), 4u);
    const double left = made.trk.lines.back(), width = left - made.trk.lines.front();
    for (std::size_t i = 0; i < 4; ++i) {
        const double from = i % 2 == 0 ? 72000 : 180000;
        const SurfacePoint p = made.trk.eval_ground(from, left + 0.2 * width);
        EXPECT_NEAR(starts[i].first, (p.x - frame.min_x) * frame.scale + frame.margin, 0.06) << i;
        EXPECT_NEAR(starts[i].second, (frame.max_y - p.y) * frame.scale + frame.margin, 0.06) << i;
    }

    const auto rows = html::rows_of_table(page, "<table class=\"settled\"");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "12", "20", "4", "6", "8"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "30", "31", "9", "9", "1"}));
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
        if (!c.settle) made.result.settle.reset();
        const std::string page = made.page();
        EXPECT_EQ(html::count(page, "<g class=\"settled\">"), c.bands) << c.what;
        EXPECT_EQ(html::rows_of_table(page, "<table class=\"settled\"").size(), c.rows) << c.what;
        EXPECT_EQ(html::count(page, "<h2>Settled</h2>"), c.rows > 0 ? 1u : 0u) << c.what;
        EXPECT_EQ(html::count(page, "<p class=\"settled\">settled: " + std::string(c.line) + "</p>"),
                  *c.line ? 1u : 0u)
            << c.what;
        if (!*c.line) {
            EXPECT_EQ(page.find("settled"), std::string::npos) << c.what;
        }
    }
    // A span over the start is as long as the lap makes it.
    Settled over({{240000, 6000}}, "8 vertices");
    const auto rows = html::rows_of_table(over.page(), "<table class=\"settled\"");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][5], feet_text(6000 + over.trk.length - 240000));
}

// Where the road passes over itself, made by hand: boxes of half-width `half` round track points.
LevelCounts levels_at(const TRK& trk, const std::vector<double>& at_s, double half, std::int64_t changed) {
    LevelCounts levels{static_cast<std::int32_t>(at_s.size()), 260, changed, 0, {}};
    for (const double s : at_s) {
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
    return out;
}

double attribute(const std::string& element, const std::string& name) {
    return std::strtod(element.c_str() + element.find(" " + name + "=\"") + name.size() + 3, nullptr);
}

TEST(TrackPage, CrossingsAreCircledOnBothMapsAndNotedUnderThem) {
    Settled made({}, "");
    made.result.settle.reset();
    made.result.levels = levels_at(made.trk, {100000}, 3000, 35);
    made.result.after_levels = made.result.levels;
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
        EXPECT_GE(attribute(mark, "r"), std::hypot(3000, 3000) * frame.scale);
        EXPECT_NE(mark.find("stroke-dasharray"), std::string::npos);
        EXPECT_NE(mark.find(">crossing</text>"), std::string::npos);
    }
    // Its colour is none of the figures' nor settled road's.
    EXPECT_EQ(html::count(page, kCrossingColour), 2 * 2u + 2);
    for (int k = 0; k < kClasses; ++k) EXPECT_STRCASENE(class_colour(k), kCrossingColour);
    EXPECT_STRCASENE(kSettledColour, kCrossingColour);

    // Each measurement's log line, under the maps.
    const std::size_t before = page.find("\">before: " + levels_text(*made.result.levels) + "</p>");
    const std::size_t after = page.find("\">after: " + levels_text(*made.result.after_levels) + "</p>");
    ASSERT_NE(before, std::string::npos);
    ASSERT_NE(after, std::string::npos);
    EXPECT_LT(page.rfind("<svg class=\"map\""), before);
    EXPECT_LT(before, after);
    EXPECT_LT(after, page.find("<h2>Worst stretches"));
}

TEST(TrackPage, CrossingMarksAreNumberedAndAddNothingElse) {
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
        const auto page_of = [&made, &c] {
            return c.rebuilt ? made.page() : track_page({made.result, made.trk, made.figures, nullptr});
        };
        const std::string plain = page_of();
        EXPECT_EQ(plain.find("crossing"), std::string::npos) << c.what;

        made.result.levels = levels_at(made.trk, c.at_s, 500, 0);
        if (c.rebuilt) made.result.after_levels = made.result.levels;
        std::string page = page_of();
        std::vector<std::string> labels;
        for (const std::string& mark : elements(page, "<g class=\"crossing\">", "</g>\n")) {
            const std::size_t text = mark.find("\">", mark.find("<text")) + 2;
            labels.push_back(mark.substr(text, mark.find("</text>") - text));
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
    made.result.path = "TRACKS/<b>&\"q\"";
    made.result.status = "checked <i>";
    const std::string page = track_page({made.result, made.trk, made.figures, nullptr});
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;&amp;&quot;q&quot;"), std::string::npos);
    EXPECT_EQ(html_escape("a'b"), "a&#39;b");
}

// stem + "-" + 8 hex digits + ".html"
bool page_name_of(const std::string& name, const std::string& stem) {
    if (name.size() != stem.size() + 14 || name.compare(0, stem.size() + 1, stem + "-") != 0) return false;
    const std::string hash = name.substr(stem.size() + 1, 8);
    return hash.find_first_not_of("0123456789abcdef") == std::string::npos && name.ends_with(".html");
}

TEST(PageFileName, IsSafeAndDiffersForTracksOfOneNameInTwoFolders) {
    const std::string a = page_file_name("TRACKS/one/Oval Ring");
    const std::string b = page_file_name("TRACKS/two/Oval Ring");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, page_file_name("TRACKS/one/Oval Ring"));
    EXPECT_TRUE(page_name_of(a, "Oval_Ring")) << a;
    EXPECT_TRUE(page_name_of(page_file_name("T/Circuit.DAT"), "Circuit.DAT"));
    EXPECT_TRUE(page_name_of(page_file_name("T/a:b*c?"), "a_b_c_"));
    EXPECT_FALSE(page_name_of("Oval_Ring-0123456g.html", "Oval_Ring"));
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
    failed.error = "error: bad, \"really\"";
    RunOverview run{"check", "TRACKS", "3 track(s): 1 checked, 1 failed", "", {}};
    run.rows = {{"oval", &made.result, "oval-1.html", "<svg class=\"thumb\"></svg>"},
                {"bad", &failed, "", ""},
                {"later", nullptr, "", ""}};
    const std::string index = index_page(run);
    EXPECT_NE(index.find("<a href=\"oval-1.html\">oval</a>"), std::string::npos);
    EXPECT_NE(index.find("error: bad, &quot;really&quot;"), std::string::npos);
    EXPECT_NE(index.find("waiting"), std::string::npos);
    EXPECT_EQ(html::count(index, "<svg class=\"thumb\""), 1u);

    const std::string csv = stretches_csv(run);
    const std::size_t stretches = made.result.before_road->stretches.size();
    ASSERT_GE(stretches, 1u);
    EXPECT_EQ(html::count(csv, "\n"), 1 + stretches + 2);
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "track,status,outcome,model,rank,from_ft,to_ft,sign,worst_in,p90_in,within_tol,error");
    const Stretch& first = made.result.before_road->stretches[0];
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
            if (c == '"') quoted = !quoted;
            if (c == ',' && !quoted) ++separators;
        }
        EXPECT_EQ(separators, 11u) << line;
        start = end + 1;
    }
}

TEST(ReportFolder, WorkersWritePagesAndTheIndexLinksThem) {
    TempFolder scratch;
    ReportFolder folder;
    open_report_folder(folder, scratch / "report" / "run");
    Made made;
    made.summarize();
    const FiguresSink sink = report_sink(folder);
    sink({made.result, made.trk, made.figures, nullptr});
    const std::string file = page_file_name(made.result.path);
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch / "report" / "run" / file));

    // A page that cannot be written is noted, not thrown.
    JobResult blocked = made.result;
    blocked.path = "TRACKS/blocked";
    std::filesystem::create_directories(scratch / "report" / "run" / page_file_name(blocked.path));
    sink({blocked, made.trk, made.figures, nullptr});
    ASSERT_EQ(folder.errors.size(), 1u);
    EXPECT_EQ(folder.errors[0].rfind("can't write ", 0), 0u) << folder.errors[0];

    RunOverview run;
    run.rows = index_rows(folder, {"oval", "blocked"}, {&made.result, &blocked});
    EXPECT_EQ(run.rows[0].page, file);
    EXPECT_NE(run.rows[0].thumbnail.find("<svg class=\"thumb\""), std::string::npos);
    EXPECT_EQ(run.rows[1].page, "");
    EXPECT_EQ(write_index(folder, run), scratch / "report" / "run" / "index.html");

    put_file(scratch / "plain file");
    ReportFolder not_a_folder;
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
    std::filesystem::create_directories(reports / "notes");
    lapsmith::testing::put_file(reports / "readme.txt", Bytes{'h', 'i'});
    EXPECT_EQ(new_run_folder(reports, "2026-12-19_06-30-00"), reports / "2026-12-19_06-30-00");
    EXPECT_EQ(new_run_folder(reports, "2026-12-19_06-30-00"), reports / "2026-12-19_06-30-00-2");
    for (int day = 10; day < 40; ++day)
        new_run_folder(reports, "2026-11-" + std::to_string(day) + "_00-00-00");
    std::vector<std::string> runs;
    for (const auto& entry : std::filesystem::directory_iterator(reports))
        runs.push_back(entry.path().filename().string());
    std::sort(runs.begin(), runs.end());
    ASSERT_EQ(runs.size(), kKeptRuns + 2);
    EXPECT_EQ(runs.front(), "2026-11-22_00-00-00");  // the twelve oldest are gone
    EXPECT_EQ(runs[kKeptRuns - 2], "2026-12-19_06-30-00");
    EXPECT_EQ(runs[kKeptRuns], "notes");
    EXPECT_EQ(runs[kKeptRuns + 1], "readme.txt");
    lapsmith::testing::put_file(tmp / "file", Bytes{1});
    EXPECT_THROW(new_run_folder(tmp / "file", "x"), Error);
}

}  // namespace
}  // namespace lapsmith::report
