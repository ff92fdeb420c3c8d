// Rebuild runs from the console: the log of a copy run, the options handed on to every job, and an
// in-place run that keeps the originals.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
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

void put_track(const fs::path& folder, const support::SynthOptions& options) {
    support::write_track_folder(folder, support::synthesize(options));
}

// TRACKS/hills far off its surface (rebuilt), TRACKS/oval on it (left alone), TRACKS/zz broken.
void make_rebuild_folder(const fs::path& tracks) {
    support::SynthOptions hills = support::coarse_hills();
    hills.name = "hills";
    put_track(tracks / "hills", hills);
    put_track(tracks / "oval", support::small_oval());
    put_file(tracks / "zz" / "zz.trk", {'N', 'O', 'P', 'E'});
    put_file(tracks / "zz" / "zz.3do", {0, 0, 0, 0});
}

// The job options that a rebuild without further options is expected to use. The tests run jobs
// with them in this process and compare the results with the console's, so a changed default in
// the console has to be changed here too.
JobOptions rebuild_options() {
    JobOptions options;
    options.tol = 0.25;
    options.skip_below = 1.0;
    // The console's messages name its own options.
    options.names.in_place = "--in-place";
    options.names.check_only = "check";
    options.names.skip = "--skip";
    options.names.force = "--force";
    return options;
}

// Builds the log entry of one track from a job result: a line with name and status, then one
// indented line for each figure, note and error that isn't empty. A track left alone has no
// "after" text, for instance, so that line is missing from its entry. The order and the spacing
// must match the console's exactly, because the tests search for the entry as one string.
std::string expected_entry(const std::string& name, const JobResult& result) {
    std::string entry = name + ": " + result.status + "\n";
    if (!result.before.empty()) entry += "    before: " + result.before + "\n";
    if (!result.settled.empty()) entry += "    settled: " + result.settled + "\n";
    if (!result.after.empty()) entry += "    after:  " + result.after + "\n";
    for (const std::string& note : result.notes) entry += "    " + note + "\n";
    if (!result.error.empty()) entry += "    " + result.error + "\n";
    return entry;
}

// Builds the complete expected log from jobs run in this process, then compares it with the
// console's output as one string. The model files, the input folder and the JSON report are
// checked against the same jobs.
TEST(CliRebuild, CopyRunLogsEachTrackAndLeavesTheInputAlone) {
    TempFolder scratch;
    make_rebuild_folder(scratch / "TRACKS");
    // Taken before anything runs, so that the comparison after the console run shows a change to
    // the input.
    const auto input_before = snapshot(scratch / "TRACKS");
    // The same jobs run here on a copy of their own give the figures the console must show.
    fs::copy(scratch / "TRACKS", scratch / "HERE", fs::copy_options::recursive);
    const std::string in = narrow(scratch / "TRACKS");
    const std::string out = narrow(scratch / "COPY");
    std::string expected = "copying " + in + " -> " + out + " ...\n3 track(s) found\n";
    std::vector<JobResult> here;
    // The order matters twice: the log is compared as a whole, and here[0], here[1] and the
    // report's tracks are matched by position. Each job rewrites the model inside HERE, which is
    // why it works on a copy and why HERE can later serve as the expected output.
    for (const char* name : {"hills", "oval", "zz"}) {
        here.push_back(run_track_job(scratch / "HERE" / name, rebuild_options()));
        expected += expected_entry(name, here.back());
    }
    expected += "\n3 track(s): 1 rebuilt, 1 left alone, 1 failed  ->  " + out + "\n";
    // A search with rfind from position 0 can match only at the start, so this tests for a prefix.
    // Both checks stop the test if the synthetic tracks no longer give one rebuilt and one skipped
    // track, since the expected summary above counts on that.
    ASSERT_EQ(here[0].status.rfind("rebuilt, 3DO ", 0), 0u) << here[0].status;
    ASSERT_EQ(here[1].status.rfind("already matches (p90 ", 0), 0u) << here[1].status;

    const fs::path report_path = scratch / "report.json";
    // One job at a time keeps the log in the order of the expected text.
    Finished run = run_program(cli_program(),
                               {"rebuild", in, "--out", out, "--jobs", "1", "--json", narrow(report_path)});
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    // The broken zz makes the status 1, even though the other tracks went through and the report
    // was written.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(snapshot(scratch / "TRACKS"), input_before);
    EXPECT_EQ(get_text(scratch / "COPY" / "hills" / "hills.3do"),
              get_text(scratch / "HERE" / "hills" / "hills.3do"));

    Json report = Json::parse(get_text(report_path));
    EXPECT_EQ(report["mode"], "copy");
    EXPECT_EQ(report["output"], out);
    EXPECT_EQ(report["summary"], "3 track(s): 1 rebuilt, 1 left alone, 1 failed  ->  " + out);
    ASSERT_EQ(report["tracks"].size(), 3u);
    const Json& hills = report["tracks"][0];
    EXPECT_EQ(hills["after"], here[0].after);
    ASSERT_TRUE(here[0].after_stats.has_value());
    // Compared exactly, not within a margin: the figures must survive being written to JSON and
    // read back without losing a digit.
    EXPECT_EQ(hills["after_stats"]["median"].get<double>(), here[0].after_stats->median);
    EXPECT_EQ(hills["after_stats"]["p90"].get<double>(), here[0].after_stats->p90);
    EXPECT_EQ(hills["after_stats"]["max"].get<double>(), here[0].after_stats->max);
    // The oval was left alone, so there is no second measurement and the field is null.
    EXPECT_TRUE(report["tracks"][1]["after_stats"].is_null());
}

// Pairs console arguments with the job options they should turn into, and shows that they arrived
// by comparing the log entries and the model files with those of a job run here with those
// options.
TEST(CliRebuild, EveryOptionReachesTheJobs) {
    struct Case {
        std::vector<std::string> args;
        JobOptions options;
    };
    // Each case starts from the defaults, and case 0 stays that way, so it tests a run without
    // extra options. The size must cover the highest index set below.
    std::vector<Case> cases(7, Case{{}, rebuild_options()});
    cases[1].args = {"--force"};
    cases[1].options.force = true;
    // The value 0 is a real setting that must replace the default of 1.0, not count as an option
    // left out.
    cases[2].args = {"--tol", "0.5", "--skip", "0"};
    cases[2].options.tol = 0.5;
    cases[2].options.skip_below = 0;
    cases[3].args = {"--no-walls"};
    cases[3].options.walls = false;
    // This one gives the value joined with an equals sign, and a negative one at that.
    cases[4].args = {"--asphalt-only", "--skip=-1"};
    cases[4].options.asphalt_only = true;
    cases[4].options.skip_below = -1;
    // No reach is given, so this case also holds the console's own default to the one in
    // JobOptions.
    cases[5].args = {"--settle"};
    cases[5].options.settle = true;
    cases[6].args = {"--settle", "--reach", "24", "--force"};
    cases[6].options.settle = true;
    cases[6].options.reach = 24;
    cases[6].options.force = true;

    TempFolder scratch;
    make_rebuild_folder(scratch / "TRACKS");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string shown;
        for (const std::string& arg : cases[i].args) shown += " " + arg;
        SCOPED_TRACE("rebuild --out" + shown);
        // Every case gets fresh folders, because the jobs rewrite the models in HERE and a second
        // case would otherwise start from models already rebuilt.
        const fs::path here = scratch / ("HERE" + std::to_string(i));
        const fs::path copy = scratch / ("COPY" + std::to_string(i));
        fs::copy(scratch / "TRACKS", here, fs::copy_options::recursive);
        std::vector<std::string> args = {
            "rebuild", narrow(scratch / "TRACKS"), "--out", narrow(copy), "--jobs", "2"};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        Finished run = run_program(cli_program(), args);
        EXPECT_EQ(run.status, 1) << run.err;
        // With two jobs at once the test does not rely on the order of the log: it looks for each
        // entry by itself. The broken zz shows only in the status of 1.
        for (const char* name : {"hills", "oval"}) {
            JobResult expected = run_track_job(here / name, cases[i].options);
            EXPECT_NE(run.out.find(expected_entry(name, expected)), std::string::npos) << name << "\n"
                                                                                       << run.out;
            const std::string model = std::string(name) + ".3do";
            EXPECT_EQ(get_text(copy / name / model), get_text(here / name / model)) << name;
        }
    }
}

// Per track, what settling did, or null for a track the run did not settle: every track of a run
// without --settle, and one left alone or failed in a run with it.
TEST(CliRebuild, TheJsonReportsWhatSettlingDid) {
    TempFolder scratch;
    make_rebuild_folder(scratch / "TRACKS");
    const std::string in = narrow(scratch / "TRACKS");

    // The dash sends the report to standard output, which must then hold nothing but JSON for the
    // parse below to succeed.
    Finished plain =
        run_program(cli_program(), {"rebuild", in, "--out", narrow(scratch / "PLAIN"), "--json", "-"});
    EXPECT_EQ(plain.status, 1) << plain.err;
    const Json plain_report = Json::parse(plain.out);
    ASSERT_EQ(plain_report["tracks"].size(), 3u);
    for (const Json& track : plain_report["tracks"]) {
        // Checked before the lookup, as reading a missing key from a constant JSON object is
        // undefined in this library. It also tells a field that is null from one that was left
        // out.
        ASSERT_TRUE(track.contains("settle")) << track["name"];
        EXPECT_TRUE(track["settle"].is_null()) << track["name"];
    }
    EXPECT_EQ(plain.err.find("settled:"), std::string::npos) << plain.err;

    fs::copy(scratch / "TRACKS", scratch / "HERE", fs::copy_options::recursive);
    JobOptions options = rebuild_options();
    // These two settings must agree with the --settle and --reach 24 passed to the console below,
    // or the entries and figures would differ.
    options.settle = true;
    options.reach = 24;
    const JobResult here = run_track_job(scratch / "HERE" / "hills", options);
    ASSERT_TRUE(here.settle.has_value()) << here.status << here.error;

    Finished settled = run_program(cli_program(), {"rebuild", in, "--out", narrow(scratch / "SETTLED"),
                                                   "--settle", "--reach", "24", "--json", "-"});
    EXPECT_EQ(settled.status, 1) << settled.err;
    // The log goes to standard error when the report takes standard output.
    EXPECT_NE(settled.err.find(expected_entry("hills", here)), std::string::npos) << settled.err;
    // The entry above is built from the job's own text; this checks the settled line against
    // settle_text called directly with the reach of 24.
    EXPECT_NE(settled.err.find("\n    settled: " + settle_text(*here.settle, 24) + "\n"), std::string::npos)
        << settled.err;
    const Json report = Json::parse(settled.out);
    ASSERT_EQ(report["tracks"].size(), 3u);
    const Json& hills = report["tracks"][0]["settle"];
    ASSERT_TRUE(hills.is_object()) << hills;
    std::vector<std::string> keys;
    // The ordered JSON type keeps the keys as they were written, so the comparison below fixes
    // their order as well as their names.
    for (const auto& [key, value] : hills.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"reach_in", "moved_vertices", "moved_records", "road_vertices",
                                              "attached_vertices", "held_junctions", "max_up_in",
                                              "max_down_in", "beyond_reach"}));
    // The 24 given on the command line has to appear as a floating-point number, while the counts
    // stay integers. Reading with get alone would convert between the two and hide a change of
    // type.
    EXPECT_TRUE(hills["reach_in"].is_number_float());
    EXPECT_EQ(hills["reach_in"].get<double>(), 24.0);
    EXPECT_TRUE(hills["moved_vertices"].is_number_integer());
    EXPECT_EQ(hills["moved_vertices"].get<std::int64_t>(), here.settle->moved_vertices);
    EXPECT_EQ(hills["moved_records"].get<std::int64_t>(), here.settle->moved_records);
    EXPECT_EQ(hills["road_vertices"].get<std::int64_t>(), here.settle->road_vertices);
    EXPECT_EQ(hills["attached_vertices"].get<std::int64_t>(), here.settle->attached_vertices);
    EXPECT_EQ(hills["held_junctions"].get<std::int64_t>(), here.settle->held_junctions);
    EXPECT_EQ(hills["max_up_in"].get<double>(), here.settle->max_up_in);
    EXPECT_EQ(hills["max_down_in"].get<double>(), here.settle->max_down_in);
    EXPECT_EQ(hills["beyond_reach"].get<std::int64_t>(), here.settle->beyond_reach);
    // The run did ask for settling, but the oval already matched and zz failed, so neither has
    // anything to report.
    EXPECT_EQ(report["tracks"][1]["status"].get<std::string>().rfind("already matches (p90 ", 0), 0u);
    EXPECT_TRUE(report["tracks"][1]["settle"].is_null());
    EXPECT_EQ(report["tracks"][2]["status"], "FAILED");
    EXPECT_TRUE(report["tracks"][2]["settle"].is_null());
}

// Per track, how the measurements before and after chose the levels of a track that passes over
// itself, with a note in the log; null, and no note, for a track that does not.
TEST(CliRebuild, TheJsonReportsTheLevelsOfATrackThatCrossesItself) {
    TempFolder scratch;
    put_track(scratch / "TRACKS" / "eight", support::figure_eight());
    put_track(scratch / "TRACKS" / "oval", support::small_oval());
    const std::string in = narrow(scratch / "TRACKS");

    fs::copy(scratch / "TRACKS", scratch / "HERE", fs::copy_options::recursive);
    JobOptions options = rebuild_options();
    // Matches the --force passed to the console. It makes the oval get rebuilt too, so its null
    // after_levels further down comes from having no crossing and not from being skipped.
    options.force = true;
    const JobResult here = run_track_job(scratch / "HERE" / "eight", options);
    // Both must hold a value before they are dereferenced below, so a missing one ends the test
    // here.
    ASSERT_TRUE(here.levels.has_value()) << here.status << here.error;
    ASSERT_TRUE(here.after_levels.has_value()) << here.status << here.error;

    Finished run = run_program(cli_program(),
                               {"rebuild", in, "--out", narrow(scratch / "OUT"), "--force", "--json", "-"});
    // Unlike the other folder, this one has no broken track, so the run ends with 0.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(expected_entry("eight", here)), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\n    " + levels_text(*here.levels) + "\n"), std::string::npos) << run.err;
    // The first and the last match are at the same place, so the word occurs no more than once in
    // the log: the oval adds no note about it, and neither does the second measurement of the
    // eight.
    EXPECT_EQ(run.err.find("crossing"), run.err.rfind("crossing")) << run.err;

    const Json report = Json::parse(run.out);
    ASSERT_EQ(report["tracks"].size(), 2u);
    const Json& eight = report["tracks"][0];
    ASSERT_EQ(eight["name"], "eight");
    // The pointers refer into the job result above, which outlives the loop. Both fields have the
    // same shape, so one set of checks serves the two.
    const std::pair<const char*, const LevelCounts*> measured[] = {{"levels", &*here.levels},
                                                                   {"after_levels", &*here.after_levels}};
    for (const auto& [key, levels] : measured) {
        const Json& got = eight[key];
        ASSERT_TRUE(got.is_object()) << key << ": " << got;
        std::vector<std::string> keys;
        for (const auto& item : got.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"crossings", "resolved", "changed", "ambiguous"})) << key;
        EXPECT_EQ(got["crossings"].get<std::int64_t>(), levels->crossings) << key;
        EXPECT_EQ(got["resolved"].get<std::int64_t>(), levels->resolved) << key;
        EXPECT_EQ(got["changed"].get<std::int64_t>(), levels->changed) << key;
        EXPECT_EQ(got["ambiguous"].get<std::int64_t>(), levels->ambiguous) << key;
    }
    // Checked against fixed values as well: if the console and the job here both found no
    // crossing, the comparisons above would still agree.
    EXPECT_EQ(eight["levels"]["crossings"], 1);
    EXPECT_GT(eight["levels"]["changed"].get<std::int64_t>(), 0);

    const Json& oval = report["tracks"][1];
    ASSERT_EQ(oval["name"], "oval");
    ASSERT_TRUE(oval.contains("levels"));
    ASSERT_TRUE(oval.contains("after_levels"));
    EXPECT_TRUE(oval["levels"].is_null());
    EXPECT_TRUE(oval["after_levels"].is_null());
}

// Without --out the rebuilt model replaces the input, so the summary names the input folder and
// the old model must be found beside the new one.
TEST(CliRebuild, InPlaceRunKeepsTheOriginalAndNamesTheInput) {
    TempFolder scratch;
    make_rebuild_folder(scratch / "TRACKS");
    const std::string original = get_text(scratch / "TRACKS" / "hills" / "hills.3do");
    const std::string in = narrow(scratch / "TRACKS");
    Finished run = run_program(cli_program(), {"rebuild", in, "--in-place"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find("\n3 track(s): 1 rebuilt, 1 left alone, 1 failed  ->  " + in + "\n"),
              std::string::npos)
        << run.out;
    // The backup must hold the very bytes read before the run, and the model itself must differ
    // from them; a backup alone would not show that the rebuild was written.
    EXPECT_EQ(get_text(scratch / "TRACKS" / "hills" / "hills.3do.orig"), original);
    EXPECT_NE(get_text(scratch / "TRACKS" / "hills" / "hills.3do"), original);
    // A track that is left alone gets no backup, since its model was not replaced.
    EXPECT_FALSE(fs::exists(scratch / "TRACKS" / "oval" / "oval.3do.orig"));
}

// The way back: a rebuild in place, a dry run of another, a rebuild from the originals, a dry
// restore and a restore, each as the console shows it, and --quiet.
TEST(CliRebuild, DryRunsRebuildsFromTheOriginalAndRestore) {
    TempFolder scratch;
    const fs::path tracks = scratch / "TRACKS";
    make_rebuild_folder(tracks);
    // Taken before the first rebuild; the restore at the end has to bring the folder back to
    // exactly this state.
    const auto original = snapshot(tracks);
    const std::string in = narrow(tracks);
    const fs::path hills = tracks / "hills" / "hills.3do";

    Finished first = run_program(cli_program(), {"rebuild", in, "--in-place"});
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_NE(first.out.find("\n    backup: hills.3do.orig\n"), std::string::npos) << first.out;
    // Kept so that the later rebuild from the original can be compared with this first one.
    const std::string rebuilt = get_text(hills);

    // Covers the whole scratch folder and not just TRACKS, so a file that a dry run wrote next to
    // the tracks would show too. It is compared once, after both dry runs.
    const auto before_dry = snapshot(scratch.path());
    // With --force the oval counts as well, so 2 tracks would be rebuilt where the first run did
    // 1; zz still fails.
    Finished dry = run_program(cli_program(), {"rebuild", in, "--force", "--dry-run"});
    EXPECT_EQ(dry.status, 1) << dry.err;
    EXPECT_NE(dry.out.find("hills: would rebuild, 3DO "), std::string::npos) << dry.out;
    EXPECT_NE(
        dry.out.find(
            "\n3 track(s): 2 would be rebuilt, 0 left alone, 1 failed  ->  nothing written (dry run)\n"),
        std::string::npos)
        << dry.out;
    Finished dry_restore = run_program(cli_program(), {"restore", in, "--dry-run"});
    EXPECT_NE(dry_restore.out.find("hills: would restore from hills.3do.orig\n"), std::string::npos)
        << dry_restore.out;
    EXPECT_EQ(snapshot(scratch.path()), before_dry);

    // Starting from the backup gives the same bytes as the first rebuild, instead of a rebuild of
    // a model already rebuilt. The backup itself is kept, not replaced by the current model.
    // Forcing also rebuilds the oval, which gets its first backup here.
    Finished again = run_program(cli_program(), {"rebuild", in, "--in-place", "--force", "--from-orig"});
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_NE(
        again.out.find(
            "    rebuilt from hills.3do.orig\n    backup: hills.3do.orig (kept from an earlier rebuild)\n"),
        std::string::npos)
        << again.out;
    EXPECT_EQ(get_text(hills), rebuilt);

    const fs::path report = scratch / "restore.json";
    // Two tracks are restored because the forced run above gave the oval a backup too. The broken
    // zz has none, which counts as left alone and not as a failure, so the status is 0.
    Finished restored = run_program(cli_program(), {"restore", in, "--json", narrow(report)});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_NE(restored.out.find("hills: restored from hills.3do.orig\n"), std::string::npos) << restored.out;
    EXPECT_NE(restored.out.find("\n3 track(s): 2 restored, 1 left alone, 0 failed  ->  " + in + "\n"),
              std::string::npos)
        << restored.out;
    const Json json = Json::parse(get_text(report));
    EXPECT_EQ(json["mode"], "restore");
    EXPECT_EQ(json["tracks"][0]["status"], "restored from hills.3do.orig");
    EXPECT_EQ(json["tracks"][2]["status"], "no backup to restore");
    EXPECT_EQ(snapshot(tracks), original);

    // Only the failed track and the summary are printed; the two tracks that were checked without
    // trouble appear just in the count.
    Finished quiet = run_program(cli_program(), {"check", in, "--quiet"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "zz: FAILED\n    error: not an Apexa TRK file\n\n3 track(s): 2 checked, 1 failed\n");
}

}  // namespace
}  // namespace lapsmith::testing
