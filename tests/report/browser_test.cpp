// A track page as a real browser sees it: headless Chromium opens it from disk, and the test reads back
// the rendered DOM and the browser's log. Skipped where there is no Chromium (LAPSMITH_CHROMIUM names
// one that is not on the PATH).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "batch/job.h"
#include "files/text.h"
#include "report/folder.h"
#include "report/overview.h"
#include "report/scale.h"
#include "tests/support/html.h"
#include "tests/support/temp_folder.h"
#include "tools/support/synth.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lapsmith::report {
namespace {

namespace fs = std::filesystem;
using lapsmith::testing::TempFolder;

std::optional<fs::path> find_chromium() {
    if (const char* named = std::getenv("LAPSMITH_CHROMIUM"); named && *named) return fs::path(named);
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
#ifdef _WIN32
    const char separator = ';';
    const char* names[] = {"chromium.exe", "chrome.exe"};
#else
    const char separator = ':';
    const char* names[] = {"chromium", "chromium-browser"};
#endif
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, separator);) {
        for (const char* name : names) {
            std::error_code ec;
            const fs::path candidate = fs::path(dir) / name;
            if (!dir.empty() && fs::is_regular_file(candidate, ec)) return candidate;
        }
    }
    return std::nullopt;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Rendered {
    std::string dom;
    std::string log;
};

// The browser starts with a profile of its own and nothing that would reach the network.
Rendered render(const fs::path& chromium, const fs::path& page, const TempFolder& scratch) {
    const fs::path profile = scratch / ("profile-" + page.stem().string());
    fs::create_directories(profile);
    std::string command =
        quoted(narrow(chromium)) +
        " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
        " --disable-component-update --disable-sync --enable-logging=stderr --log-level=0"
        " --user-data-dir=" +
        quoted(narrow(profile));
    command += " --hide-scrollbars";
#ifndef _WIN32
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0) command += " --no-sandbox";
#endif
    const fs::path dom = scratch / (page.stem().string() + ".dom");
    const fs::path log = scratch / (page.stem().string() + ".log");
    command += " --dump-dom " + quoted("file://" + narrow(fs::absolute(page))) + " >" + quoted(narrow(dom)) +
               " 2>" + quoted(narrow(log));
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command << "\n" << read_text(log);
    return {read_text(dom), read_text(log)};
}

// What the browser logs when a page goes wrong: console messages (script errors among them) and
// failed loads.
bool logged_an_error(const std::string& log) {
    return log.find(":CONSOLE") != std::string::npos || log.find("net::ERR_") != std::string::npos ||
           log.find("Uncaught") != std::string::npos;
}

TEST(Browser, OpensATrackPageFromDiskAndDrawsTheMapAndHistogram) {
    const std::optional<fs::path> chromium = find_chromium();
    if (!chromium) GTEST_SKIP() << "no chromium on the PATH";

    TempFolder scratch;
    support::SynthOptions options = support::hilly_course();
    options.deviation = support::Deviation::offset;
    options.offset = -600;
    support::write_track_folder(scratch / "TRACKS" / "course", support::synthesize(options));
    ReportFolder folder;
    open_report_folder(folder, scratch / "report");
    JobOptions job;
    job.check_only = true;
    job.figures_sink = report_sink(folder);
    const JobResult result = run_track_job(scratch / "TRACKS" / "course", job);
    ASSERT_EQ(result.status, "checked") << result.error;
    ASSERT_TRUE(folder.errors.empty());
    const fs::path page = scratch / "report" / page_file_name(result.path);
    const std::string written = read_text(page);

    const Rendered shown = render(*chromium, page, scratch);
    EXPECT_EQ(html::count(shown.dom, "<svg class=\"map\""), 1u);
    EXPECT_EQ(html::count(shown.dom, "<svg class=\"histogram\""), 1u);
    EXPECT_EQ(html::count(shown.dom, "<svg class=\"legend\""), 1u);
    // The browser read every polygon that was written.
    std::size_t drawn = 0, written_polygons = 0;
    for (const html::RoadPath& p : html::road_paths(shown.dom)) drawn += p.polygons.size();
    for (const html::RoadPath& p : html::road_paths(written)) written_polygons += p.polygons.size();
    EXPECT_GT(written_polygons, 1000u);
    EXPECT_EQ(drawn, written_polygons);
    EXPECT_FALSE(logged_an_error(shown.log)) << shown.log;

    // The log check does catch a page that goes wrong.
    const fs::path broken = scratch / "report" / "broken.html";
    {
        std::ofstream out(broken, std::ios::binary);
        out << "<!DOCTYPE html><html><body><script>no_such_function();</script></body></html>";
    }
    EXPECT_TRUE(logged_an_error(render(*chromium, broken, scratch).log));
}

// What a probe script measured in the rendered page: one "key value..." line each.
using Probe = std::multimap<std::string, std::string>;

// Renders page in a frame width CSS pixels wide (a window cannot be made that narrow) with script run
// at its end, and reads back the lines the script wrote.
Probe probe(const fs::path& chromium, const fs::path& page, const std::string& script,
            const TempFolder& scratch, int width) {
    std::string html = read_text(page);
    // The frame's document is the page's own: it shares the harness's origin, so it can write there.
    html.insert(html.rfind("</body>"), "<script>(function(){var lines=[];" + script +
                                           "var d=parent.document,pre=d.createElement('pre');pre.id='probe';"
                                           "pre.textContent=lines.join('\\n');d.body.appendChild(pre);"
                                           "})();</script>");
    const fs::path harness =
        page.parent_path() / (page.stem().string() + "-probe-" + std::to_string(width) + ".html");
    {
        std::ofstream out(harness, std::ios::binary);
        out << "<!DOCTYPE html><html><body style=\"margin:0\"><iframe style=\"border:0\" width=\"" << width
            << "\" height=\"900\" srcdoc=\"" << html_escape(html) << "\"></iframe></body></html>";
    }
    const Rendered shown = render(chromium, harness, scratch);
    EXPECT_FALSE(logged_an_error(shown.log)) << shown.log;
    Probe lines;
    const std::size_t from = shown.dom.find("<pre id=\"probe\">");
    if (from == std::string::npos) {
        ADD_FAILURE() << "no probe in " << narrow(harness);
        return lines;
    }
    std::stringstream text(shown.dom.substr(from + 16, shown.dom.find("</pre>", from) - from - 16));
    for (std::string line; std::getline(text, line);) {
        const std::size_t space = line.find(' ');
        lines.insert({line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1)});
    }
    return lines;
}

double number(const Probe& lines, const std::string& key) {
    const auto at = lines.find(key);
    EXPECT_NE(at, lines.end()) << key;
    return at == lines.end() ? NAN : std::strtod(at->second.c_str(), nullptr);
}

std::string text(const Probe& lines, const std::string& key) {
    const auto at = lines.find(key);
    EXPECT_NE(at, lines.end()) << key;
    return at == lines.end() ? "" : at->second;
}

// The polygons of each colour on the maps, the legend's labels with the centres of their boxes and
// the swatches' edges, and every table cell whose alignment differs from its heading's.
constexpr const char* kTrackProbe =
    "var colours={};[].forEach.call(document.querySelectorAll('svg.map path.road'),function(p){"
    "var f=p.getAttribute('fill');colours[f]=(colours[f]||0)+p.getAttribute('d').split('M').length-1;});"
    "for(var c in colours)lines.push('colour '+c+' '+colours[c]);"
    "[].forEach.call(document.querySelectorAll('svg.legend text.edge'),function(t){var "
    "b=t.getBoundingClientRect();"
    "lines.push('edge '+t.getAttribute('data-edge')+' '+(b.left+b.right)/2+' '+t.textContent);});"
    "var sw=document.querySelectorAll('svg.legend rect.swatch'),n=sw.length;"
    "lines.push('swatches '+n);"
    "lines.push('first_right '+sw[0].getBoundingClientRect().right);"
    "lines.push('last_left '+sw[n-1].getBoundingClientRect().left);"
    "var mid=sw[(n-1)/2].getBoundingClientRect();lines.push('middle '+(mid.left+mid.right)/2);"
    "[].forEach.call(document.querySelectorAll('table'),function(t){var h=t.tHead.rows[0].cells;"
    "[].forEach.call(t.tBodies[0].rows,function(r){[].forEach.call(r.cells,function(d,i){"
    "var a=getComputedStyle(h[i]).textAlign,b=getComputedStyle(d).textAlign;"
    "if(a!==b)lines.push('misaligned '+t.className+' '+h[i].textContent+' '+a+' '+b);});});});";

// How the page fits a narrow screen: its width, whether anything scrolls sideways, the smallest text
// of the maps and the legend on the screen, and how the table cells are shown.
constexpr const char* kNarrowProbe =
    "lines.push('width '+window.innerWidth);"
    "lines.push('scroll_width '+document.documentElement.scrollWidth);"
    "lines.push('client_width '+document.documentElement.clientWidth);"
    "[].forEach.call(document.querySelectorAll('.wide'),function(w){"
    "if(w.scrollWidth>w.clientWidth+1)lines.push('scrolls '+w.firstChild.className);});"
    "function least(q){var m=1e9;[].forEach.call(document.querySelectorAll(q),function(t){"
    "m=Math.min(m,t.getBoundingClientRect().height);});return m;}"
    "lines.push('map_text '+least('svg.map text'));lines.push('legend_text '+least('svg.legend text'));"
    "[].forEach.call(document.querySelectorAll('td'),function(d){var s=getComputedStyle(d).display;"
    "if(s!=='block'&&s!=='none')lines.push('not_a_card '+s);});";

// The rows' names (and the thumbnails' colours) as the index first shows them, then after clicks on
// headings: each line is the order after one more click.
constexpr const char* kIndexProbe =
    "function names(){return [].map.call(document.querySelectorAll('table.tracks tbody tr'),"
    "function(r){return r.cells[1].textContent.trim();}).join(',');}"
    "[].forEach.call(document.querySelectorAll('table.tracks tbody tr'),function(r){var c={};"
    "[].forEach.call(r.querySelectorAll('svg.thumb path'),function(p){c[p.getAttribute('stroke')]=1;});"
    "lines.push('thumb_'+r.cells[1].textContent.trim()+' '+Object.keys(c).sort().join(','));});"
    "lines.push('first '+names());"
    "var b=document.querySelectorAll('table.tracks thead button');"
    "function click(i,label){b[i].click();lines.push(label+' '+names());"
    "lines.push(label+'_aria '+b[i].parentNode.getAttribute('aria-sort'));}"
    "click(1,'track');click(1,'track_again');click(3,'before');click(3,'before_again');click(0,'place');"
    "click(2,'status');";

// A flat oval off the surface by offset track units throughout (0: a broken track).
void put_oval(const fs::path& folder, const std::string& name, std::int32_t offset) {
    if (offset == 0) {
        fs::create_directories(folder);
        std::ofstream(folder / (name + ".trk"), std::ios::binary) << "NOPE";
        std::ofstream(folder / (name + ".3do"), std::ios::binary) << std::string(4, '\0');
        return;
    }
    support::SynthOptions options = support::small_oval();
    options.name = name;
    options.bank = 0;
    options.deviation = support::Deviation::offset;
    options.offset = offset;
    support::write_track_folder(folder, support::synthesize(options));
}

TEST(Browser, ARunOfVeryDifferentFaultsSharesOneScaleAndItsIndexSortsByAClickedHeading) {
    const std::optional<fs::path> chromium = find_chromium();
    if (!chromium) GTEST_SKIP() << "no chromium on the PATH";

    // 0.35 in, 24 in and 1.5 in above the surface, and a track that fails, checked as one run.
    TempFolder scratch;
    const std::vector<std::pair<std::string, std::int32_t>> tracks = {
        {"alpha", 175}, {"beta", 12000}, {"gamma", 750}, {"delta", 0}};
    const ColourScale scale = run_scale(0.25);
    ReportFolder folder;
    open_report_folder(folder, scratch / "report");
    std::map<std::string, std::map<std::string, std::size_t>> expected;  // polygons of each colour
    JobOptions job;
    job.check_only = true;
    job.figures_sink = [&](const TrackFigures& figures) {
        write_track_page(folder, figures);
        auto& colours = expected[figures.result.path.filename().string()];
        for (const PolygonFigure& p : figures.before.polygons) {
            if (p.vertex_count >= 3) ++colours[class_colour(colour_class(scale, p.figure))];
        }
    };
    std::vector<std::string> names;
    std::vector<JobResult> results;
    for (const auto& [name, offset] : tracks) {
        put_oval(scratch / "TRACKS" / name, name, offset);
        names.push_back(name);
        results.push_back(run_track_job(scratch / "TRACKS" / name, job));
    }
    ASSERT_EQ(results[3].status, "FAILED");
    ASSERT_TRUE(folder.errors.empty());
    RunRequest request;
    request.mode = mode::check;
    RunOverview run = run_overview(narrow(scratch / "TRACKS"), "4 track(s)", "", run_stamp(request));
    run.rows = index_rows(folder, names, {&results[0], &results[1], &results[2], &results[3]});
    const fs::path index = write_index(folder, run);

    // Every map is drawn on the run's one scale, whatever its own figures: the browser shows each
    // polygon in the colour of its class there, and one legend with the same labels on every page.
    std::string first_edges;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const Probe shown = probe(*chromium, scratch / "report" / page_file_name(results[i].path),
                                  kTrackProbe, scratch, 1280);
        std::map<std::string, std::size_t> colours;
        for (auto [at, end] = shown.equal_range("colour"); at != end; ++at) {
            std::stringstream line(at->second);
            std::string colour;
            std::size_t count = 0;
            line >> colour >> count;
            colours[colour] = count;
        }
        EXPECT_EQ(colours, expected[names[i]]);
        EXPECT_EQ(colours.size(), 1u);  // each oval lies off by the same throughout

        // The labels: -x and +x mirrored about the middle of the neutral swatch, the cap's exactly on
        // the edge of each darkest band.
        std::vector<std::pair<double, double>> edges;  // {value, centre}
        std::string labels;
        for (auto [at, end] = shown.equal_range("edge"); at != end; ++at) {
            std::stringstream line(at->second);
            double value = 0, centre = 0;
            std::string label;
            line >> value >> centre >> label;
            edges.push_back({value, centre});
            labels += label + " ";
        }
        ASSERT_EQ(edges.size(), static_cast<std::size_t>(2 * kSteps));
        EXPECT_EQ(labels, "\u22124 \u22122 \u22121 \u22120.5 \u22120.25 +0.25 +0.5 +1 +2 +4 ");
        const double middle = number(shown, "middle");
        for (std::size_t k = 0; k < edges.size(); ++k) {
            const auto& mirror = edges[edges.size() - 1 - k];
            EXPECT_EQ(edges[k].first, -mirror.first);
            EXPECT_NEAR(edges[k].second - middle, middle - mirror.second, 0.5) << edges[k].first;
        }
        EXPECT_EQ(edges.back().first, scale.cap);
        EXPECT_NEAR(edges.back().second, number(shown, "last_left"), 0.5);
        EXPECT_NEAR(edges.front().second, number(shown, "first_right"), 0.5);
        if (i == 0) first_edges = labels;
        EXPECT_EQ(labels, first_edges);
        // Every heading stands over its column.
        EXPECT_EQ(shown.count("misaligned"), 0u) << shown.find("misaligned")->second;
    }
    // The small maps compare: the worst track's the darkest.
    const Probe sorted = probe(*chromium, index, kIndexProbe, scratch, 1280);
    EXPECT_EQ(text(sorted, "thumb_alpha"), class_colour(kSteps + 1));
    EXPECT_EQ(text(sorted, "thumb_gamma"), class_colour(kSteps + 3));
    EXPECT_EQ(text(sorted, "thumb_beta"), class_colour(kClasses - 1));
    EXPECT_EQ(text(sorted, "thumb_delta"), "");

    // Failed, then worst first; a click sorts by the heading's column worst first, a second the other
    // way; tracks without figures stay last.
    EXPECT_EQ(text(sorted, "first"), "delta,beta,gamma,alpha");
    EXPECT_EQ(text(sorted, "track"), "alpha,beta,delta,gamma");
    EXPECT_EQ(text(sorted, "track_aria"), "ascending");
    EXPECT_EQ(text(sorted, "track_again"), "gamma,delta,beta,alpha");
    EXPECT_EQ(text(sorted, "track_again_aria"), "descending");
    EXPECT_EQ(text(sorted, "before"), "beta,gamma,alpha,delta");
    EXPECT_EQ(text(sorted, "before_aria"), "descending");
    EXPECT_EQ(text(sorted, "before_again"), "alpha,gamma,beta,delta");
    EXPECT_EQ(text(sorted, "place"), "alpha,beta,gamma,delta");
    EXPECT_EQ(text(sorted, "status"), "delta,beta,gamma,alpha");

    // At phone width nothing scrolls sideways, the rows are cards and the maps' texts stay legible.
    for (const fs::path& page : {scratch / "report" / page_file_name(results[2].path), index}) {
        SCOPED_TRACE(page.filename().string());
        const Probe narrow_page = probe(*chromium, page, kNarrowProbe, scratch, 390);
        EXPECT_EQ(number(narrow_page, "width"), 390);
        EXPECT_LE(number(narrow_page, "scroll_width"), number(narrow_page, "client_width"));
        EXPECT_EQ(narrow_page.count("scrolls"), 0u) << narrow_page.find("scrolls")->second;
        EXPECT_EQ(narrow_page.count("not_a_card"), 0u) << narrow_page.find("not_a_card")->second;
        if (page != index) {
            EXPECT_GE(number(narrow_page, "map_text"), 9);
            EXPECT_GE(number(narrow_page, "legend_text"), 9);
        }
    }
}

}  // namespace
}  // namespace lapsmith::report
