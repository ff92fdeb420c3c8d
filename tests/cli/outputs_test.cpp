// What scripts read from a console run: the JSON's record of the run (version, times, settings), each
// track's outcome word, tracks in the order the run found them whatever the jobs, the short options,
// and a report written to a device that fails only when it is flushed.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "batch/job.h"
#include "files/text.h"
#include "tests/cli/process.h"
#include "tests/support/temp_folder.h"
#include "tools/support/sample_tree.h"

namespace lapsmith::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::set<std::string> outcome_words() {
    std::set<std::string> words;
    for (const TrackOutcome outcome : kTrackOutcomes) words.insert(outcome_name(outcome));
    return words;
}

std::vector<std::string> track_names(const Json& report) {
    std::vector<std::string> names;
    for (const Json& track : report["tracks"]) names.push_back(track["name"].get<std::string>());
    return names;
}

// The track column of a CSV, each track once, in the order of its first row.
std::vector<std::string> csv_tracks(const std::string& csv) {
    std::vector<std::string> names;
    std::size_t start = csv.find('\n') + 1;
    while (start < csv.size()) {
        const std::string name = csv.substr(start, csv.find(',', start) - start);
        if (names.empty() || names.back() != name) names.push_back(name);
        start = csv.find('\n', start) + 1;
    }
    return names;
}

// "2027-01-05T02:31:20Z": digits where the form has them, its separators elsewhere.
bool utc_shaped(const std::string& text) {
    const std::string form = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (form[i] == 'd' ? !digit : text[i] != form[i]) return false;
    }
    return true;
}

TEST(CliOutputs, JsonRecordsTheRunAndEachOutcomeInDiscoveryOrder) {
    TempFolder scratch;
    support::write_sample_tree(scratch / "TRACKS");
    const std::string in = narrow(scratch / "TRACKS");
    const std::string version = run_program(cli_program(), {"--version"}).out;

    // One job finds and finishes the tracks in the same order; eight finish them in any order.
    Finished serial = run_program(
        cli_program(), {"rebuild", in, "--dry-run", "--jobs", "1", "--json", narrow(scratch / "one.json")});
    Finished parallel = run_program(
        cli_program(), {"rebuild", in, "--dry-run", "--jobs", "8", "--json", narrow(scratch / "eight.json"),
                        "--csv", narrow(scratch / "eight.csv"), "--tol", "0.5"});
    EXPECT_EQ(serial.status, 1) << serial.err;
    EXPECT_EQ(parallel.status, 1) << parallel.err;
    const Json one = Json::parse(get_text(scratch / "one.json"));
    const Json eight = Json::parse(get_text(scratch / "eight.json"));

    std::vector<std::string> keys;
    for (const auto& item : eight.items()) keys.push_back(item.key());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"version", "started", "ended", "settings"}));
    EXPECT_EQ("lapsmith-cli " + eight["version"].get<std::string>() + "\n", version);
    EXPECT_TRUE(utc_shaped(eight["started"].get<std::string>())) << eight["started"];
    EXPECT_TRUE(utc_shaped(eight["ended"].get<std::string>())) << eight["ended"];
    // The same form throughout, so the texts compare as the moments do.
    EXPECT_LE(eight["started"].get<std::string>(), eight["ended"].get<std::string>());
    EXPECT_EQ(eight["settings"],
              Json::parse(R"({"mode": "in-place", "tolerance_in": 0.5, "skip_in": 1.0, "jobs": 8,
                              "reach_in": null, "switches": {"force": false, "asphalt_only": false,
                              "walls": true, "settle": false, "dry_run": true, "from_orig": false}})"));

    const std::vector<std::string> found = track_names(one);
    ASSERT_EQ(found.size(), 8u);
    EXPECT_EQ(track_names(eight), found);
    EXPECT_EQ(csv_tracks(get_text(scratch / "eight.csv")), found);

    const std::set<std::string> words = outcome_words();
    std::map<std::string, std::string> outcomes;
    for (const Json& track : eight["tracks"]) {
        const std::string outcome = track["outcome"].get<std::string>();
        EXPECT_TRUE(words.count(outcome) == 1) << track["name"] << ": " << outcome;
        outcomes[track["name"].get<std::string>()] = outcome;
    }
    EXPECT_EQ(outcomes, (std::map<std::string, std::string>{
                            {"Circuit.DAT", "would_rebuild"},
                            {narrow(fs::path("Classics/Sunken").make_preferred()), "left_alone"},
                            {"Eight", "would_rebuild"},
                            {"Highbank", "nothing_to_rebuild"},
                            {"Hillside", "would_rebuild"},
                            {"Oval", "left_alone"},
                            {"Pitlane", "failed"},
                            {"Raised", "nothing_to_rebuild"}}));

    // A check records the tolerance it judged by and no skip threshold.
    Finished check = run_program(cli_program(), {"check", in, "-j", "8", "--json", "-"});
    const Json checked = Json::parse(check.out);
    EXPECT_EQ(checked["settings"]["mode"], "check");
    EXPECT_EQ(checked["settings"]["tolerance_in"], 0.25);
    EXPECT_TRUE(checked["settings"]["skip_in"].is_null());
    EXPECT_EQ(track_names(checked), found);
    for (const Json& track : checked["tracks"])
        EXPECT_EQ(track["outcome"], track["name"] == "Pitlane" ? "failed" : "checked") << track["name"];
}

TEST(CliOutputs, ShortOptionsAreTheLongOnes) {
    TempFolder scratch;
    support::write_sample_tree(scratch / "TRACKS");
    const std::string in = narrow(scratch / "TRACKS");
    const std::string out = narrow(scratch / "COPY");
    const struct {
        std::vector<std::string> short_form;
        std::vector<std::string> long_form;
    } cases[] = {
        // One job each, so that the logs come in the same order.
        {{"check", in, "-j", "1", "-q"}, {"check", in, "--jobs", "1", "--quiet"}},
        {{"check", in, "-j1", "-v"}, {"check", in, "--jobs=1", "--verbose"}},
        {{"rebuild", in, "-o", out, "-n", "-j", "1"},
         {"rebuild", in, "--out", out, "--dry-run", "--jobs", "1"}},
        {{"restore", in, "-n", "-q"}, {"restore", in, "--dry-run", "--quiet"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.short_form[0] + " " + c.short_form[2]);
        Finished short_run = run_program(cli_program(), c.short_form);
        Finished long_run = run_program(cli_program(), c.long_form);
        EXPECT_EQ(short_run.status, 1) << short_run.err;
        EXPECT_EQ(short_run.err, "");
        EXPECT_EQ(short_run.out, long_run.out);
    }
    EXPECT_FALSE(fs::exists(scratch / "COPY"));
}

#ifndef _WIN32
// /dev/full takes every write into its buffer and reports the disk full only on the flush: the run
// must look at the close, name the device and fail, and must never replace the device by a file.
TEST(CliOutputs, AReportOnAFullDeviceFailsTheRunAndNamesIt) {
    const fs::path full = "/dev/full";
    if (!fs::is_character_file(full)) GTEST_SKIP() << "no /dev/full here";
    TempFolder scratch;
    support::write_sample_tree(scratch / "TRACKS");
    const std::string in = narrow(scratch / "TRACKS");
    for (const char* option : {"--json", "--csv"}) {
        SCOPED_TRACE(option);
        Finished run = run_program(cli_program(), {"check", in, "-q", option, "/dev/full"});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("lapsmith-cli: error: no space left on the device holding /dev/full\n"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(fs::is_character_file(full)) << "the device was replaced";
    }
    // The log and a JSON on standard output, through a shell that sends it there.
    for (const std::string& json : {std::string(), std::string(" --json -")}) {
        SCOPED_TRACE("standard output" + json);
        Finished run = run_program(
            "/bin/sh", {"-c", "\"$0\" check \"$1\"" + json + " >/dev/full", narrow(cli_program()), in});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("lapsmith-cli: error: no space left on the device holding standard output\n"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(fs::is_character_file(full));
    }
}
#endif

}  // namespace
}  // namespace lapsmith::testing
