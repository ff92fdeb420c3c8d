// The report options of the console: --report (HTML pages and an index), --csv, --verbose, --tol on
// check and the JSON stretch fields. The expected figures come from the track job run in this process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch/job.h"
#include "files/text.h"
#include "report/pages.h"
#include "tests/cli/process.h"
#include "tests/support/html.h"
#include "tests/support/temp_folder.h"
#include "tools/support/synth.h"

namespace lapsmith::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The console prints a refused command line as lead, message and hint. The tests compare the whole
// of standard error, so both texts must match to the letter.
const std::string kLead = "lapsmith-cli: error: ";
const std::string kHint = "\nRun with --help for more information.\n";

// Takes the options by value, so setting the name leaves the caller's copy as it was and one set
// can serve several tracks.
void put_track(const fs::path& folder, support::SynthOptions options, const std::string& name) {
    options.name = name;
    support::write_track_folder(folder, support::synthesize(options));
}

// Flat ovals, so that a model on the surface lies on it everywhere: TRACKS/alpha on the surface,
// TRACKS/beta 4 in above it, and TRACKS/gamma broken.
void make_folder(const fs::path& tracks) {
    support::SynthOptions flat = support::small_oval();
    flat.bank = 0;
    put_track(tracks / "alpha", flat, "alpha");
    support::SynthOptions beta = flat;
    beta.deviation = support::Deviation::offset;
    // This offset is the 4 in named above, so 500 units make an inch.
    beta.offset = 2000;
    put_track(tracks / "beta", beta, "beta");
    put_file(tracks / "gamma" / "gamma.trk", {'N', 'O', 'P', 'E'});
    put_file(tracks / "gamma" / "gamma.3do", {0, 0, 0, 0});
}

// Measures a track in this process without rebuilding it, so it can run on the test folder itself.
// The default tolerance has to equal the console's, as most callers compare with a run that gives
// no --tol.
JobResult check_here(const fs::path& track, double tol = 0.25) {
    JobOptions options;
    options.check_only = true;
    options.tol = tol;
    return run_track_job(track, options);
}

// The text of a table cell as a number: "1,250" is 1250.
double cell_number(const std::string& cell) {
    // The commas have to go first, since strtod stops at the first character that can't belong to
    // a number. That same rule drops the unit: "1,950 ft" becomes "1950 ft" and reads as 1950.
    std::string plain;
    for (const char c : cell) {
        if (c != ',') plain += c;
    }
    return std::strtod(plain.c_str(), nullptr);
}

// The ends of a range along the lap as a page writes it: "425\u2013680 ft", or over the start line
// "1,950 ft \u2192 start \u2192 202 ft".
std::pair<double, double> range_ends(const std::string& cell) {
    for (const std::string between : {"\u2013", " \u2192 start \u2192 "}) {
        const std::size_t at = cell.find(between);
        if (at != std::string::npos)
            return {cell_number(cell.substr(0, at)), cell_number(cell.substr(at + between.size()))};
    }
    // This records a failure but does not end the test, so a value still has to be returned.
    ADD_FAILURE() << "no range: " << cell;
    return {0, 0};
}

// Each case must end with status 2 and the complete message, before any output appears and before
// a file or folder is created.
TEST(CliReport, EmptyNamesAndBadTolerancesAreRefused) {
    TempFolder scratch;
    make_folder(scratch / "TRACKS");
    const std::string in = narrow(scratch / "TRACKS");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"check", in, "--tol", "0"}, "--tol: \"0\" is not a number greater than 0"},
        {{"check", in, "--tol", "x"}, "--tol: \"x\" is not a number greater than 0"},
        {{"check", in, "--report", ""}, "--report: needs a folder name"},
        {{"rebuild", in, "--in-place", "--report", ""}, "--report: needs a folder name"},
        {{"check", in, "--csv", ""}, "--csv: needs a file name"},
        {{"check", in, "--csv", narrow(scratch / "TRACKS")},
         "--csv: " + narrow(scratch / "TRACKS") + " is a folder"},
    };
    // Covers the whole scratch folder, so a report folder or table started before the refusal
    // would show.
    const auto before = snapshot(scratch.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Finished run = run_program(cli_program(), c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, kLead + c.message + kHint);
    }
    EXPECT_EQ(snapshot(scratch.path()), before);
}

// Runs the same check with and without the report files, then reads the pages, the index, the JSON
// and the table back and holds them against each other.
TEST(CliReport, CheckWritesAPagePerTrackAnIndexAndTheCsv) {
    TempFolder scratch;
    make_folder(scratch / "TRACKS");
    const std::string in = narrow(scratch / "TRACKS");
    const fs::path dir = scratch / "out" / "report";
    // One job at a time keeps both logs in the same order, which the comparison as one string
    // needs.
    Finished plain = run_program(cli_program(), {"check", in, "--jobs", "1"});
    Finished run =
        run_program(cli_program(), {"check", in, "--jobs", "1", "--report", narrow(dir), "--csv",
                                    narrow(scratch / "s.csv"), "--json", narrow(scratch / "r.json")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    // The log is the same but for its last line, which names the index.
    EXPECT_EQ(run.out, plain.out + "report: " + narrow(dir / "index.html") + "\n");

    const Json report = Json::parse(get_text(scratch / "r.json"));
    const std::string index = get_text(dir / "index.html");
    // Starts at 1 for the header line. A track then adds one row per stretch, or a single row when
    // it has none or failed: with alpha, beta and gamma that makes 1 + 1 + 1 + 1 = 4.
    std::size_t csv_rows = 1;
    for (const Json& track : report["tracks"]) {
        SCOPED_TRACE(track["name"].get<std::string>());
        const std::string page = report::page_file_name(path_from_narrow(track["path"].get<std::string>()));
        // A failed track has no page, only its error in the index, escaped as HTML there, and its
        // stretches are null instead of an empty list.
        if (track["status"] == "FAILED") {
            EXPECT_FALSE(fs::exists(dir / page));
            EXPECT_NE(index.find(report::html_escape(track["error"].get<std::string>())), std::string::npos);
            EXPECT_TRUE(track["stretches"].is_null());
            ++csv_rows;
            continue;
        }
        EXPECT_NE(index.find("<a href=\"" + page + "\">"), std::string::npos);
        const std::string html = get_text(dir / page);
        std::size_t drawn = 0;
        for (const report::html::RoadPath& p : report::html::road_paths(html)) drawn += p.polygons.size();
        // Adds up the polygons of all road paths, so a page with an empty or nearly empty map
        // fails.
        EXPECT_GT(drawn, 100u);

        // The page's stretch table says what the JSON says.
        const std::vector<std::vector<std::string>> rows = report::html::table_rows(html, "before");
        const Json& stretches = track["stretches"];
        // Stops the test on a mismatch, as the loop below uses one index for both lists.
        ASSERT_EQ(rows.size(), stretches.size());
        csv_rows += std::max<std::size_t>(1, rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Json& st = stretches[i];
            EXPECT_EQ(rows[i][0], std::to_string(i + 1));
            const auto [from_ft, to_ft] = range_ends(rows[i][1]);
            // The page shows whole feet and metres while the JSON has the finer figure, so
            // rounding may move an end by up to half a unit.
            EXPECT_NEAR(from_ft, st["from_ft"].get<double>(), 0.5);
            EXPECT_NEAR(to_ft, st["to_ft"].get<double>(), 0.5);
            const auto [from_m, to_m] = range_ends(rows[i][2]);
            EXPECT_NEAR(from_m, st["from_m"].get<double>(), 0.5);
            EXPECT_NEAR(to_m, st["to_m"].get<double>(), 0.5);
            EXPECT_EQ(rows[i][4], st["sign"]);
            // The worst value carries its sign, such as +4.00, and the p90 is shown without a
            // forced plus.
            EXPECT_EQ(rows[i][5], format_message("%+.2f", st["worst"].get<double>()));
            EXPECT_EQ(rows[i][7], format_message("%.2f", st["p90"].get<double>()));
            EXPECT_EQ(rows[i][9], std::to_string(st["polygons"].get<int>()));
        }
    }
    // beta lies 4 in above the surface all round: one stretch, the whole lap, high.
    const Json& beta = report["tracks"][1];
    ASSERT_EQ(beta["name"], "beta");
    // The model is 4 in off everywhere and the default tolerance is 0.25 in, so no part of the
    // road is within it.
    EXPECT_EQ(beta["within_tol"].get<double>(), 0.0);
    ASSERT_EQ(beta["stretches"].size(), 1u);
    EXPECT_EQ(beta["stretches"][0]["sign"], "high");
    EXPECT_EQ(beta["stretches"][0]["from_ft"].get<double>(), 0.0);
    EXPECT_NEAR(beta["stretches"][0]["worst"].get<double>(), 4.0, 0.01);
    EXPECT_EQ(report::html::count(get_text(scratch / "s.csv"), "\n"), csv_rows);
    EXPECT_NE(get_text(scratch / "s.csv").find("\nbeta,checked,checked,before,1,0.0,"), std::string::npos);
}

// Takes the plain log and inserts the expected extra line after each track's entry, so the
// comparison also shows that --verbose changes nothing else.
TEST(CliReport, VerboseAddsTheWorstStretchOfEachTrack) {
    TempFolder scratch;
    make_folder(scratch / "TRACKS");
    const std::string in = narrow(scratch / "TRACKS");
    Finished plain = run_program(cli_program(), {"check", in, "--jobs", "1"});
    Finished verbose = run_program(cli_program(), {"check", in, "--jobs", "1", "--verbose"});
    EXPECT_EQ(verbose.status, 1);
    const JobResult alpha = check_here(scratch / "TRACKS" / "alpha");
    const JobResult beta = check_here(scratch / "TRACKS" / "beta");
    ASSERT_TRUE(alpha.before_road && beta.before_road);
    // These make sure that the two tracks cover both wordings, one without a stretch and one with
    // exactly one, before the first stretch is read below.
    ASSERT_TRUE(alpha.before_road->stretches.empty());
    ASSERT_EQ(beta.before_road->stretches.size(), 1u);
    std::string expected = plain.out;
    const std::string alpha_entry = "alpha: checked\n    before: " + alpha.before + "\n";
    const std::string beta_entry = "beta: checked\n    before: " + beta.before + "\n";
    // Should the entry be missing, find returns npos and the sum wraps round to a small position;
    // the line lands in the wrong place and the comparison below fails.
    expected.insert(expected.find(alpha_entry) + alpha_entry.size(),
                    "    worst: none off by more than 0.25 in\n");
    expected.insert(expected.find(beta_entry) + beta_entry.size(),
                    "    worst: " + stretch_text(beta.before_road->stretches[0]) + "\n");
    EXPECT_EQ(verbose.out, expected);
    EXPECT_NE(verbose.out.find("    worst: 0-"), std::string::npos);
}

// Beta lies 4 in off, which a tolerance of 5 accepts in full and the default of 0.25 rejects in
// full. The measured figures and the log must be the same in both runs.
TEST(CliReport, TolOnCheckJudgesStretchesButLeavesTheFigures) {
    TempFolder scratch;
    make_folder(scratch / "TRACKS");
    const std::string in = narrow(scratch / "TRACKS" / "beta");
    Finished loose = run_program(cli_program(), {"check", in, "--tol", "5", "--json", "-"});
    Finished strict = run_program(cli_program(), {"check", in, "--json", "-"});
    EXPECT_EQ(loose.err, strict.err);
    const Json a = Json::parse(loose.out)["tracks"][0];
    const Json b = Json::parse(strict.out)["tracks"][0];
    EXPECT_EQ(a["before_stats"], b["before_stats"]);
    EXPECT_EQ(a["within_tol"].get<double>(), 1.0);
    EXPECT_TRUE(a["stretches"].empty());
    EXPECT_EQ(b["within_tol"].get<double>(), 0.0);
    EXPECT_EQ(b["stretches"].size(), 1u);
    EXPECT_EQ(a["within_tol"].get<double>(),
              check_here(scratch / "TRACKS" / "beta", 5).before_road->within_tol);
    // A check has no after model, so no after fields.
    EXPECT_FALSE(a.contains("after_stretches"));
}

// A rebuild measures the road twice, so the page needs a map and a stretch table for each model,
// and the JSON and the log need their "after" counterparts.
TEST(CliReport, RebuildPagesShowBeforeAndAfter) {
    TempFolder scratch;
    put_track(scratch / "TRACKS" / "hills", support::coarse_hills(), "hills");
    const fs::path dir = scratch / "report";
    Finished run =
        run_program(cli_program(), {"rebuild", narrow(scratch / "TRACKS"), "--out", narrow(scratch / "COPY"),
                                    "--report", narrow(dir), "--json", "-", "--verbose"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json track = Json::parse(run.out)["tracks"][0];
    ASSERT_EQ(track["status"].get<std::string>().rfind("rebuilt", 0), 0u);
    // The rebuild must bring a larger share of the road within the tolerance than before.
    EXPECT_GT(track["after_within_tol"].get<double>(), track["within_tol"].get<double>());
    EXPECT_FALSE(track["stretches"].empty());
    const std::string html =
        get_text(dir / report::page_file_name(path_from_narrow(track["path"].get<std::string>())));
    EXPECT_EQ(report::html::count(html, "<svg class=\"map\""), 2u);
    EXPECT_EQ(report::html::count(html, "<g class=\"after\">"), 1u);
    EXPECT_EQ(report::html::table_rows(html, "before").size(), track["stretches"].size());
    EXPECT_EQ(report::html::table_rows(html, "after").size(), track["after_stretches"].size());
    EXPECT_NE(run.err.find("\n    worst: "), std::string::npos);
    EXPECT_NE(run.err.find("\n    worst after: "), std::string::npos);
}

TEST(CliReport, FolderAndPageFailuresAreReported) {
    TempFolder scratch;
    make_folder(scratch / "TRACKS");
    const std::string in = narrow(scratch / "TRACKS");
    // An ordinary file under the name that the report folder would need.
    put_file(scratch / "taken");
    Finished refused = run_program(cli_program(), {"check", in, "--report", narrow(scratch / "taken")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "lapsmith-cli: error: can't create the report folder " + narrow(scratch / "taken") + "\n");

    // A page whose name is taken by a folder cannot be written; the run goes on, says so, and its
    // report with a hole in it fails the run.
    Finished first =
        run_program(cli_program(), {"check", in, "--report", narrow(scratch / "one"), "--json", "-"});
    // The first run only serves to learn the path as the console reports it, from which the page
    // name is made. The second run reads the same input, so its page gets the same name.
    const std::string path = Json::parse(first.out)["tracks"][0]["path"];
    const std::string page = report::page_file_name(path_from_narrow(path));
    // Creates the report folder along with the blocking one; a report folder that already exists
    // is accepted.
    fs::create_directories(scratch / "two" / page);
    Finished second = run_program(cli_program(), {"check", in, "--report", narrow(scratch / "two")});
    // A check with a broken track alone gives 1, so the 2 comes from the page that could not be
    // written.
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("lapsmith-cli: error: can't write " + narrow(scratch / "two" / page) + "\n"),
              std::string::npos)
        << second.err;
    // The index is still written after the failed page.
    EXPECT_TRUE(fs::exists(scratch / "two" / "index.html"));
}

}  // namespace
}  // namespace lapsmith::testing
