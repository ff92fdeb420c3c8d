// A track page as a real browser sees it: headless Chromium opens it from disk, and the test reads back
// the rendered DOM and the browser's log. Skipped where there is no Chromium (LAPSMITH_CHROMIUM names
// one that is not on the PATH).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "batch/job.h"
#include "files/text.h"
#include "report/folder.h"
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

}  // namespace
}  // namespace lapsmith::report
