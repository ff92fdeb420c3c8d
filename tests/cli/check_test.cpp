// A check run as the user sees it: the log on standard output, the JSON report, the exit statuses.
// The expected figures come from the track job run in this process on the same folders, so the tests
// pin what the console does with them, not the measurement.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch/job.h"
#include "files/text.h"
#include "tests/cli/process.h"
#include "tests/support/temp_folder.h"
#include "tools/support/synth.h"

namespace lapsmith::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The folder passed here is the track's own, and its path below the input becomes the row name:
// TRACKS/oval is listed as "oval".
void put_track(const fs::path& folder, const support::SynthOptions& options) {
    support::write_track_folder(folder, support::synthesize(options));
}

// A track whose definition is not a TRK file: it fails, and the run goes on.
void put_broken_track(const fs::path& folder, const std::string& name) {
    put_file(folder / (name + ".trk"), {'N', 'O', 'P', 'E'});
    put_file(folder / (name + ".3do"), {0, 0, 0, 0});
}

// The row name of a track below a sub-folder, spelled as the platform spells paths.
#ifdef _WIN32
const std::string kSubGamma = "sub\\gamma";
#else
// The tests compare this name exactly, both at the start of a log entry and as the "name" in the
// JSON, so the separator has to be the platform's own.
const std::string kSubGamma = "sub/gamma";
#endif

// Pairs what the console should call a track with the path on which check_here repeats the job in
// this process.
struct Row {
    std::string name;  // the row name the run gives the track
    fs::path path;
};

// TRACKS/alpha on the surface, TRACKS/Beta four inches above it, TRACKS/sub/gamma broken.
std::vector<Row> make_mixed_folder(const fs::path& tracks) {
    support::SynthOptions alpha = support::small_oval();
    alpha.name = "alpha";
    put_track(tracks / "alpha", alpha);
    support::SynthOptions beta = support::small_oval();
    // Lower case here while the folder is "Beta": the expected row name is "Beta", so a run that
    // took the name from these options would fail the tests.
    beta.name = "beta";
    beta.deviation = support::Deviation::offset;
    // Four inches as 2000 makes 500 units to the inch.
    beta.offset = 2000;
    put_track(tracks / "Beta", beta);
    put_broken_track(tracks / "sub" / "gamma", "gamma");
    // The order is part of the expectation: one test joins the log entries in it and another
    // matches the JSON tracks by index. Case does not count in it, since a plain byte comparison
    // would put "Beta" before "alpha".
    return {{"alpha", tracks / "alpha"}, {"Beta", tracks / "Beta"}, {kSubGamma, tracks / "sub" / "gamma"}};
}

// Everything but check_only stays at its default, so the results match a console run that is given
// no option changing the measurement. A test that passed a tolerance, say, would need the same
// value set here.
JobResult check_here(const fs::path& track) {
    JobOptions options;
    options.check_only = true;
    return run_track_job(track, options);
}

// Rebuilds one log entry from the job's own texts. The status follows the name, and an empty
// before or error text adds no line, so a track with a status and an error gives two lines:
// "sub/gamma: FAILED", then the error indented by four spaces.
std::string expected_entry(const std::string& name, const JobResult& result) {
    std::string entry = name + ": " + result.status + "\n";
    if (!result.before.empty()) entry += "    before: " + result.before + "\n";
    if (!result.error.empty()) entry += "    " + result.error + "\n";
    return entry;
}

// The spelling the JSON report uses for paths, whereas arguments and error messages are compared
// through narrow(). u8string() yields char8_t characters, which do not convert to std::string,
// hence the copy.
std::string utf8(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The whole log is compared as one text: the count of tracks found, the entries in list order, an
// empty line and the summary. The exit status is 1 because gamma fails although the other two are
// checked.
TEST(CliCheck, PrintsTheWindowsLogForEveryTrackAndTheSummary) {
    TempFolder scratch;
    std::vector<Row> rows = make_mixed_folder(scratch / "TRACKS");
    std::string expected = "3 track(s) found\n";
    for (const Row& row : rows) expected += expected_entry(row.name, check_here(row.path));
    expected += "\n3 track(s): 2 checked, 1 failed\n";

    // One job, so the tracks finish in list order.
    Finished run = run_program(cli_program(), {"check", narrow(scratch / "TRACKS"), "--jobs", "1"});
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    // The broken track is reported the way the job words it, and the good ones are measured.
    EXPECT_NE(run.out.find(kSubGamma + ": FAILED\n    error: "), std::string::npos);
    // The expected log borrows its wording from the job, so a changed wording would pass the
    // comparison above. These literal searches pin it.
    EXPECT_NE(run.out.find("alpha: checked\n    before: median "), std::string::npos);
}

// Status 0 means that all tracks were checked, 1 that the run finished with a failed track, and 2
// that the run itself could not be done or its report not be written.
TEST(CliCheck, ExitStatusTellsSuccessFailedTracksAndRunErrors) {
    TempFolder scratch;
    support::SynthOptions good = support::small_oval();
    put_track(scratch / "GOOD" / "oval", good);
    put_track(scratch / "MIXED" / "oval", good);
    put_broken_track(scratch / "MIXED" / "zz", "zz");
    // The sub-folder makes EMPTY an input that exists and has something to search, yet holds no
    // track. EMPTY serves again below as a report path that is a folder.
    fs::create_directories(scratch / "EMPTY" / "nothing here");
    const std::string missing = narrow(scratch / "MISSING");
    const std::string empty = narrow(scratch / "EMPTY");
    const fs::path read_only = scratch / "report.json";
    put_file(read_only, Bytes{'{', '}'});
    // The call replaces the permissions, leaving reading by the owner alone. The file and its
    // folder exist, so this case gets past the early checks on the path and fails at the write.
    fs::permissions(read_only, fs::perms::owner_read);

    // The arguments are the full command line after the program, and err is compared with the
    // complete standard error, so an empty err demands silence there.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"check", narrow(scratch / "GOOD")}, 0, ""},
        {{"check", narrow(scratch / "MIXED"), "--jobs", "2"}, 1, ""},
        {{"check", missing}, 2, "lapsmith-cli: error: input not found: " + missing + "\n"},
        {{"check", empty},
         2,
         "lapsmith-cli: error: no tracks found in " + empty +
             " (looked for loose .trk files and .DAT archives holding one)\n"},
        // A report that could never be written is refused before anything runs.
        {{"check", narrow(scratch / "GOOD"), "--json", narrow(scratch / "no folder" / "report.json")},
         2,
         "lapsmith-cli: error: --json: " + narrow(scratch / "no folder" / "report.json") + "'s folder " +
             narrow(scratch / "no folder") + " does not exist\nRun with --help for more information.\n"},
        {{"check", narrow(scratch / "GOOD"), "--json", narrow(scratch / "EMPTY")},
         2,
         "lapsmith-cli: error: --json: " + empty + " is a folder\nRun with --help for more information.\n"},
        // The log is out, but the report cannot be written: that is a failure too.
        {{"check", narrow(scratch / "GOOD"), "--json", narrow(read_only)},
         2,
         "lapsmith-cli: error: can't write " + narrow(read_only) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Finished run = run_program(cli_program(), c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        if (c.status == 2 && (c.args.size() == 2 || run.err.find("--json") == 0)) {
            EXPECT_EQ(run.out, "");
        }
    }
}

// The console's report is held against the same job run here, row by row. Three jobs for three
// tracks let them finish out of order, while the comparison by index still expects list order.
TEST(CliCheck, JsonReportHoldsEveryTrackInListOrderWithFullPrecisionFigures) {
    TempFolder scratch;
    std::vector<Row> rows = make_mixed_folder(scratch / "TRACKS");
    const fs::path report_path = scratch / "report.json";
    const std::string input = narrow(scratch / "TRACKS");

    // Several jobs: the log may come in any order, the report never does.
    Finished run = run_program(cli_program(), {"check", input, "--jobs", "3", "--json", narrow(report_path)});
    EXPECT_EQ(run.status, 1);
    Json report = Json::parse(get_text(report_path));

    // ordered_json keeps the keys as the file has them, where the plain json type would sort them.
    // Adding, dropping or moving a field therefore breaks this comparison.
    std::vector<std::string> keys;
    for (const auto& item : report.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"version", "started", "ended", "settings", "mode", "input", "output",
                                        "summary", "failed", "stopped", "run_error", "tracks", "dry_run"}));
    EXPECT_EQ(report["mode"], "check");
    EXPECT_EQ(report["input"], utf8(scratch / "TRACKS"));
    // A check writes no tracks, so there is no output folder to name and the field is an empty
    // string, not null.
    EXPECT_EQ(report["output"], "");
    EXPECT_EQ(report["summary"], "3 track(s): 2 checked, 1 failed");
    // A count of tracks, matching the "1 failed" of the summary, while "stopped" is a true or
    // false value.
    EXPECT_EQ(report["failed"], 1);
    EXPECT_EQ(report["stopped"], false);
    EXPECT_EQ(report["run_error"], "");

    // An ASSERT, because the loop below indexes the report by row and has nothing to compare if
    // entries are missing.
    ASSERT_EQ(report["tracks"].size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const Json& track = report["tracks"][i];
        // The same keys are expected of the broken track as of the good ones: a value that does
        // not apply is null or empty, and its key stays.
        std::vector<std::string> track_keys;
        for (const auto& item : track.items()) track_keys.push_back(item.key());
        EXPECT_EQ(track_keys, (std::vector<std::string>{"name", "path", "status", "outcome", "before",
                                                        "after", "error", "before_stats", "after_stats",
                                                        "notes", "within_tol", "stretches", "levels"}));
        // None of these tracks passes over itself.
        EXPECT_TRUE(track["levels"].is_null());
        JobResult here = check_here(rows[i].path);
        EXPECT_EQ(track["name"], rows[i].name);
        EXPECT_EQ(track["path"], utf8(rows[i].path));
        EXPECT_EQ(track["status"], here.status);
        EXPECT_EQ(track["outcome"], outcome_name(here.outcome));
        EXPECT_EQ(track["before"], here.before);
        EXPECT_EQ(track["after"], "");
        EXPECT_EQ(track["error"], here.error);
        EXPECT_TRUE(track["after_stats"].is_null());
        // The job run here decides the branch, so the report must hold null exactly when the job
        // has no figures. The doubles are compared without tolerance, so the JSON must carry
        // enough digits to read back as the same value: 0.12 for 0.123 would fail.
        if (here.before_stats) {
            // Exactly the job's doubles, not the two decimals of the log.
            EXPECT_EQ(track["before_stats"]["median"].get<double>(), here.before_stats->median);
            EXPECT_EQ(track["before_stats"]["p90"].get<double>(), here.before_stats->p90);
            EXPECT_EQ(track["before_stats"]["max"].get<double>(), here.before_stats->max);
        } else {
            EXPECT_TRUE(track["before_stats"].is_null());
        }
        if (here.before_road) {
            EXPECT_EQ(track["within_tol"].get<double>(), here.before_road->within_tol);
            // The stretches are matched by index as well, so a differing count ends the test here.
            ASSERT_EQ(track["stretches"].size(), here.before_road->stretches.size());
            for (std::size_t k = 0; k < here.before_road->stretches.size(); ++k) {
                const Stretch& st = here.before_road->stretches[k];
                const Json& got = track["stretches"][k];
                std::vector<std::string> stretch_keys;
                for (const auto& item : got.items()) stretch_keys.push_back(item.key());
                EXPECT_EQ(stretch_keys,
                          (std::vector<std::string>{"from_ft", "to_ft", "from_m", "to_m", "sign", "worst",
                                                    "p90", "within_tol", "polygons", "excess"}));
                // Both ends of a stretch are reported in feet and in metres. Checking the start in
                // feet and the end in metres covers both conversions and both ends.
                EXPECT_EQ(got["from_ft"].get<double>(), units_to_feet(st.from_s));
                EXPECT_EQ(got["to_m"].get<double>(), units_to_metres(st.to_s));
                EXPECT_EQ(got["sign"], lean_name(st.lean));
                EXPECT_EQ(got["worst"].get<double>(), st.worst);
                EXPECT_EQ(got["polygons"].get<int>(), st.polygons);
                EXPECT_EQ(got["excess"].get<double>(), st.excess);
            }
        } else {
            EXPECT_TRUE(track["within_tol"].is_null());
            EXPECT_TRUE(track["stretches"].is_null());
        }
    }
}

// With a single track the two logs cannot differ in order, so standard error of the first run can
// be compared with standard output of the second, at the default number of jobs.
TEST(CliCheck, JsonOnStandardOutputMovesTheLogToStandardError) {
    TempFolder scratch;
    put_track(scratch / "TRACKS" / "oval", support::small_oval());
    Finished to_stdout = run_program(cli_program(), {"check", narrow(scratch / "TRACKS"), "--json", "-"});
    Finished plain = run_program(cli_program(), {"check", narrow(scratch / "TRACKS")});
    EXPECT_EQ(to_stdout.status, 0);
    EXPECT_EQ(to_stdout.err, plain.out);
    // The parser rejects text around the JSON value, so a log line left on standard output would
    // make this throw and fail the test.
    Json report = Json::parse(to_stdout.out);
    EXPECT_EQ(report["summary"], "1 track(s): 1 checked, 0 failed");
    ASSERT_EQ(report["tracks"].size(), 1u);
    EXPECT_EQ(report["tracks"][0]["name"], "oval");
}

// A run that ends with status 2 before finding tracks still prints a complete report. Its
// run_error holds the bare message, without the "lapsmith-cli: error: " that precedes it on
// standard error.
TEST(CliCheck, JsonReportOfAFailedRunCarriesTheErrorAndNoTracks) {
    TempFolder scratch;
    const std::string missing = narrow(scratch / "MISSING");
    Finished run = run_program(cli_program(), {"check", missing, "--json", "-"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "lapsmith-cli: error: input not found: " + missing + "\n");
    Json report = Json::parse(run.out);
    EXPECT_EQ(report["run_error"], "input not found: " + utf8(scratch / "MISSING"));
    EXPECT_EQ(report["summary"], "");
    // Tracks are counted here, not runs: none was started, so the count stays 0 although the run
    // failed.
    EXPECT_EQ(report["failed"], 0);
    EXPECT_TRUE(report["tracks"].empty());
}

}  // namespace
}  // namespace lapsmith::testing
