/*
 * Drives run_batch over folders built for the test and judges it by the events it leaves in its
 * ProgressQueue. The helpers request, run and describe turn one run into a list of text lines,
 * which the tests compare with the lines they expect. With one job the order of events is fixed,
 * so whole sequences are compared; with several jobs tracks interleave, and expect_well_formed
 * checks only the shape. RunSeams lets a test replace the track job, the thread start or the
 * hardware thread count, so pool size, stopping and failures can be forced. Tests that must act in
 * the middle of a run use a Gate or a condition variable shared with the jobs, because run only
 * returns once the run is over.
 */
#include "batch/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "files/text.h"
#include "tests/support/dat_fixtures.h"
#include "tests/support/runs.h"
#include "tests/support/tracks.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::snapshot;
using testing::TempFolder;
using testing::write_track_folder;

// How the run prints a path it was given as text.
std::string shown(const fs::path& path) {
    // Normalising works on the text alone, so the path need not exist: tmp/x/../TRACKS becomes
    // tmp/TRACKS even when there is no x. Expected messages go through here so that they match on
    // platforms with either separator.
    fs::path p = path.lexically_normal();
    p.make_preferred();
    return narrow(p);
}

// One line per event, enough to compare whole sequences.
std::string describe(const ProgressEvent& e) {
    // There is no default, so a compiler that warns about unhandled enumerators points here when a
    // kind is added. The "?" after the switch is then reached only by a value that is none of the
    // cases.
    switch (e.kind) {
        case EventKind::LogLine:
            return "log " + e.text;
        case EventKind::TrackList: {
            // Names are joined by single spaces, as in "list alpha beta". A name that itself holds
            // a space could not be told from two names, so tests that care compare the names
            // vector instead.
            std::string s = "list";
            for (const std::string& name : e.names) s += " " + name;
            return s;
        }
        case EventKind::TrackStarted:
            return "started " + std::to_string(e.index);
        case EventKind::TrackDone:
            return "done " + std::to_string(e.index) + " " + e.result.status;
        case EventKind::RunSummary:
            // The failed count comes before the text, so a line reads "summary 1 3 track(s): ..."
            // and a comparison covers both the number and the wording.
            return "summary " + std::to_string(e.failed) + " " + e.text;
        case EventKind::RunError:
            return "error " + e.text;
        case EventKind::RunEnded:
            return "ended";
    }
    return "?";
}

// The two vectors run in parallel: lines[i] describes events[i]. Tests find a position in the
// lines and then read the full result from the event at the same index.
struct Events {
    std::vector<std::string> lines;
    std::vector<ProgressEvent> events;
};

// Runs on this thread and drains the queue afterwards, the way a console consumer would.
Events run(const RunRequest& request, const RunSeams& seams = {}) {
    // The queue is drained only after run_batch has returned, so a job that waited for a consumer
    // to react would hang here. Tests that must respond during the run set up their own queue and
    // stop flag.
    ProgressQueue queue;
    StopFlag stop{0};
    run_batch(request, queue, stop, seams);
    Events r;
    queue.drain([&](ProgressEvent& e) {
        // The text is taken before the move, since moving the event away may leave its strings and
        // names empty.
        r.lines.push_back(describe(e));
        r.events.push_back(std::move(e));
    });
    return r;
}

// Mode 0 rebuilds a copy at output, 1 rebuilds in place and 2 only checks; output matters to the
// copy alone, hence the empty default. One job keeps the events in track order, and tests that
// want more raise jobs afterwards.
RunRequest request(const fs::path& input, int mode, const fs::path& output = {}) {
    RunRequest q;
    q.input = narrow(input);
    q.output = narrow(output);
    q.mode = mode;
    q.jobs = 1;
    return q;
}

// Checks the shape every run's events share: the announcement, each track started before it is
// done (once, and only indices of the list), and the summary and end last.
void expect_well_formed(const Events& r, std::size_t tracks) {
    // Four is the count line, the list, the summary and the end, the least a run without a
    // run-level error sends. It also keeps the size() - 2 index below in range. A failed ASSERT
    // leaves only this helper, so the calling test goes on.
    ASSERT_GE(r.lines.size(), 4u);
    EXPECT_EQ(r.lines.back(), "ended");
    EXPECT_TRUE(r.lines[r.lines.size() - 2].starts_with("summary ")) << r.lines[r.lines.size() - 2];
    // A track not seen before reads as 0, because operator[] inserts it. A done event without its
    // start therefore finds 0 instead of 1, and a second start finds 1 or 2 instead of 0.
    std::map<int, int> state;  // 1 started, 2 done
    for (const ProgressEvent& e : r.events) {
        if (e.kind == EventKind::TrackStarted) {
            EXPECT_EQ(state[e.index], 0) << "started twice: " << e.index;
            state[e.index] = 1;
        } else if (e.kind == EventKind::TrackDone) {
            EXPECT_EQ(state[e.index], 1) << "done before started: " << e.index;
            state[e.index] = 2;
        }
    }
    // Only tracks that had an event are in the map. A stopped run with tracks never handed out
    // passes, while a track started and not finished is left at 1 and fails.
    for (const auto& [index, s] : state) {
        EXPECT_GE(index, 0);
        EXPECT_LT(static_cast<std::size_t>(index), tracks);
        EXPECT_EQ(s, 2) << "never done: " << index;
    }
}

// "t" + to_string(i), built without the operator+ that GCC 12 misreads under -Wrestrict.
std::string numbered(int i) {
    std::string name = "t";
    name += std::to_string(i);
    return name;
}

// The pointer leads into r.events and is good only as long as r lives unchanged. It is null for a
// run that ended with an error, so callers test it before reading.
const ProgressEvent* summary_of(const Events& r) {
    for (const ProgressEvent& e : r.events)
        if (e.kind == EventKind::RunSummary) return &e;
    return nullptr;
}

// The folders are written as beta then alpha, so the expected order can only come from sorting the
// names, not from the order of creation.
TEST(RunBatch, CheckRunWithOneJobSendsEventsInTrackOrder) {
    TempFolder tmp;
    write_track_folder(tmp / "TRACKS" / "beta", "beta", {100});
    write_track_folder(tmp / "TRACKS" / "alpha", "alpha", {200});

    Events r = run(request(tmp / "TRACKS", 2));
    EXPECT_EQ(r.lines, (std::vector<std::string>{"log 2 track(s) found", "list alpha beta", "started 0",
                                                 "done 0 checked", "started 1", "done 1 checked",
                                                 "summary 0 2 track(s): 2 checked, 0 failed", "ended"}));
    // Event 3 is "done 0", which is alpha. It was built with 200, twice the 100 that gives 0.20 in
    // elsewhere in these tests, hence 0.40.
    EXPECT_EQ(r.events[3].result.before, "median 0.40 / p90 0.40 / max 0.40 in");
    EXPECT_EQ(r.events[3].result.path, tmp / "TRACKS" / "alpha");
}

// The broken track sits between two good ones, so the test also shows that the run carries on past
// a failure.
TEST(RunBatch, FailingTrackIsCountedNotFatal) {
    TempFolder tmp;
    write_track_folder(tmp / "TRACKS" / "a", "a", {100});
    put_file(tmp / "TRACKS" / "b" / "b.trk", Bytes{'n', 'o', 'p', 'e'});
    put_file(tmp / "TRACKS" / "b" / "b.3do", testing::raised_road({100}));
    write_track_folder(tmp / "TRACKS" / "c", "c", {100});

    RunRequest q = request(tmp / "TRACKS", 2);
    // Two workers may interleave their events, so the test checks the shape and the summary and
    // does not compare the sequence.
    q.jobs = 2;
    Events r = run(q);
    expect_well_formed(r, 3);
    const ProgressEvent* summary = summary_of(r);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->text, "3 track(s): 2 checked, 1 failed");
    EXPECT_EQ(summary->failed, 1);
    // The failing track is b, index 1 in name order. Its done event is looked up by index since
    // its place among the others can vary.
    for (const ProgressEvent& e : r.events) {
        if (e.kind != EventKind::TrackDone || e.index != 1) continue;
        EXPECT_EQ(e.result.status, "FAILED");
        EXPECT_EQ(e.result.error, "error: not an Apexa TRK file");
    }
}

TEST(RunBatch, SummaryOfRebuildRunsNamesWhereTracksChanged) {
    TempFolder tmp;
    write_track_folder(tmp / "TRACKS" / "a", "a", {100});
    write_track_folder(tmp / "TRACKS" / "b", "b", {100});
    RunRequest q = request(tmp / "TRACKS", 1);
    // Tracks built with 100 measure 0.20 in, below this limit, so both are left alone and the run
    // has nothing to rebuild.
    q.options.skip_below = 1.0;
    Events r = run(q);
    const ProgressEvent* summary = summary_of(r);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->text, "2 track(s): 0 rebuilt, 2 left alone, 0 failed  ->  " + shown(tmp / "TRACKS"));
}

// The summary counts statuses, whatever the jobs did to get them.
TEST(RunBatch, SummaryCountsRebuiltLeftAloneAndFailed) {
    TempFolder tmp;
    // The key is the folder name, which the job seam uses to look up what to report. The counts
    // come to 2 rebuilt, 2 left alone and 1 failed; a check run folds the first two together into
    // 4 checked.
    const std::map<std::string, std::pair<TrackOutcome, std::string>> status = {
        {"t0", {TrackOutcome::rebuilt, "rebuilt, 3DO 1 -> 2 KB"}},
        {"t1", {TrackOutcome::left_alone, "already matches (p90 0.10 in), left alone"}},
        {"t2", {TrackOutcome::failed, "FAILED"}},
        {"t3", {TrackOutcome::rebuilt, "rebuilt, 3DO 0 -> 0 KB"}},
        {"t4", {TrackOutcome::left_alone, "already matches (p90 0.20 in), left alone"}},
    };
    for (const auto& [name, text] : status) put_file(tmp / "TRACKS" / name / "x.trk");
    // No lock is needed: the request has one job, so a single worker fills the set, and the test
    // reads it only after run_batch has returned.
    std::set<std::pair<bool, bool>> seen;  // (check_only, in_place) as the jobs got them
    RunSeams seams;
    seams.job = [&](const fs::path& path, const JobOptions& options) {
        seen.insert({options.check_only, options.in_place});
        JobResult r;
        r.path = path;
        const auto& [outcome, text] = status.at(path.filename().string());
        // Outcome and wording are set together, so the summary's categories can be tested with
        // texts that differ within a category, such as the two rebuilt sizes.
        set_status(r, outcome, text);
        return r;
    };
    struct Case {
        int mode;
        std::string summary;
        std::pair<bool, bool> flags;
    };
    const std::vector<Case> cases = {
        {1,
         "summary 1 5 track(s): 2 rebuilt, 2 left alone, 1 failed  ->  " + shown(tmp / "TRACKS"),
         {false, true}},
        {0,
         "summary 1 5 track(s): 2 rebuilt, 2 left alone, 1 failed  ->  " + shown(tmp / "COPY"),
         {false, false}},
        {2, "summary 1 5 track(s): 4 checked, 1 failed", {true, false}},
    };
    // Only one case may be a copy run, because all of them share the COPY output and a folder that
    // already exists would be refused.
    for (const Case& c : cases) {
        RunRequest q = request(tmp / "TRACKS", c.mode, tmp / "COPY");
        // The run decides these from the mode, whatever the request carried.
        q.options.check_only = c.mode != 2;
        // Both flags go in as the opposite of what the case expects. Mode 0 carries true and true
        // and must reach the jobs as false and false, so a flag passed through unchanged would
        // show up in seen.
        q.options.in_place = c.mode != 1;
        seen.clear();
        Events r = run(q, seams);
        expect_well_formed(r, 5);
        EXPECT_EQ(r.lines[r.lines.size() - 2], c.summary);
        // A set with exactly one pair means that all five jobs were given the same flags.
        EXPECT_EQ(seen, (std::set<std::pair<bool, bool>>{c.flags})) << "mode " << c.mode;
    }
}

// The archive lies beside the track folder, not inside it, so both count as tracks and both are
// shown relative to the root.
TEST(RunBatch, DisplayNames) {
    TempFolder tmp;
    write_track_folder(tmp / "TRACKS" / "sub" / "oval", "oval", {100});
    put_file(tmp / "TRACKS" / "sub" / "OVAL.DAT", testing::track_archive("OVAL", {100}));
    write_track_folder(tmp / "single", "single", {100});

    struct Case {
        std::string input;
        std::vector<std::string> names;
    };
    // The cast is there because the separator is a wide character on Windows; both possible
    // values, slash and backslash, fit in a char.
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    const std::vector<Case> cases = {
        {narrow(tmp / "TRACKS"), {"sub" + sep + "OVAL.DAT", "sub" + sep + "oval"}},
        // A root that is itself a track is named after its folder, with or without a trailing separator.
        {narrow(tmp / "single"), {"single"}},
        {narrow(tmp / "single") + sep, {"single"}},
        {narrow(tmp / "single") + "/", {"single"}},
        // A single archive shows its own file name.
        {narrow(tmp / "TRACKS" / "sub" / "OVAL.DAT"), {"OVAL.DAT"}},
    };
    for (const Case& c : cases) {
        // The request is filled by hand so that the input reaches the run exactly as the case
        // spells it, trailing separator included.
        RunRequest q;
        q.input = c.input;
        q.mode = 2;
        Events r = run(q);
        ASSERT_GE(r.events.size(), 2u) << c.input;
        // Event 0 is the log line with the count, so the list is event 1. If the run failed
        // instead, lines[0] carries the error into the message.
        EXPECT_EQ(r.events[1].kind, EventKind::TrackList) << c.input << ": " << r.lines[0];
        EXPECT_EQ(r.events[1].names, c.names) << c.input;
        // -1 stands for a run without a summary, so a missing summary fails the comparison rather
        // than being dereferenced.
        EXPECT_EQ(summary_of(r) ? summary_of(r)->failed : -1, 0) << c.input;
    }
    // A copy of one track folder still shows the track under the input's name, not the copy's.
    Events copied = run(request(tmp / "single", 0, tmp / "copy_of_single"));
    // A copy run logs the copying first, which moves the list from event 1 to event 2.
    ASSERT_GE(copied.events.size(), 3u) << copied.lines[0];
    EXPECT_EQ(copied.events[2].names, std::vector<std::string>{"single"});
}

// Each .dat that discovery examined and did not take is named in the log with why, relative to the
// root like the tracks, in walk order and before the count; a run that finds nothing still names them.
TEST(RunBatch, SkippedArchivesAreLoggedWithTheirReason) {
    using testing::raw_dat;
    const Bytes some = {1, 2, 3, 4};
    // Two bytes of count, low byte first, then 27 bytes for each of 20001 entries. The directory
    // is complete in the file, so the limit of 20000 members is the reason left to refuse it, not
    // its length.
    Bytes many(2 + 27 * 20001, 0);
    many[0] = 0x21;  // 20001 = 0x4E21
    many[1] = 0x4E;
    Bytes cut = raw_dat({{"A.TRK", some}});
    // One entry needs 2 + 27 = 29 bytes, so 28 is one byte short.
    cut.resize(28);  // the 27-byte entry no longer fits
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    // One archive that discovery must turn down and the reason it logs. The table's order is the
    // expected order of the log lines, so a new row has to go where the walk would meet it.
    struct Bad {
        std::string file;  // below TRACKS
        Bytes bytes;
        std::string reason;
    };
    // In walk order: the root's files by name, then each sub-folder's.
    const std::vector<Bad> bad = {
        {"a_empty.dat", {}, "too short to be an archive"},
        {"b_none.DAT", raw_dat({}, 0), "no members"},
        {"c_many.dat", many, "more than 20000 members"},
        {"d_cut.dat", cut, "its directory runs past the end of the file"},
        {"e_blank.dat", raw_dat({{"", some}, {"A.TRK", some}}), "a member name is empty"},
        {"f_accent.dat", raw_dat({{"caf\xe9.trk", some}}),
         "a member name holds bytes outside printable ASCII"},
        {"g_far.dat", raw_dat({{"A.3DO", some, 100000}, {"A.TRK", some}}),
         "a member's data lies past the end of the file"},
        {"h_sounds.dat", raw_dat({{"HORN.WAV", some}}), "lists no .trk member"},
        {"sub/i.dat", raw_dat({{"SKY.PCX", some}}), "lists no .trk member"},
    };
    TempFolder tmp;
    const fs::path tracks = tmp / "TRACKS";
    // One valid track lets the run go on past discovery, so the skip lines are first seen in a run
    // that succeeds.
    write_track_folder(tracks / "good", "good", {100});
    // A loose track's folder is a track: its archives are not examined, so not named.
    put_file(tracks / "good" / "extra.dat", Bytes{});
    // The expected lines are built from the same table that writes the files. make_preferred turns
    // sub/i.dat into the platform's spelling, which is how the run names it.
    std::vector<std::string> skipped;
    for (const Bad& b : bad) {
        put_file(tracks / b.file, b.bytes);
        skipped.push_back("log skipped " + narrow(fs::path(b.file).make_preferred()) + ": " + b.reason);
    }

    std::vector<std::string> want = skipped;
    want.insert(want.end(), {"log 1 track(s) found", "list good", "started 0", "done 0 checked",
                             "summary 0 1 track(s): 1 checked, 0 failed", "ended"});
    EXPECT_EQ(run(request(tracks, 2)).lines, want);

    // A copy run names them in the copy, under the same names.
    const Events copied = run(request(tracks, 0, tmp / "OUT"));
    // The lines needed are the copying line, one for each skipped archive and the count, hence
    // size() + 2. This is asserted first because the iterators below would otherwise run past the
    // end.
    ASSERT_GE(copied.lines.size(), skipped.size() + 2);
    EXPECT_EQ(copied.lines[0], "log copying " + shown(tracks) + " -> " + shown(tmp / "OUT") + " ...");
    EXPECT_EQ(std::vector<std::string>(copied.lines.begin() + 1, copied.lines.begin() + 1 + skipped.size()),
              skipped);
    EXPECT_EQ(copied.lines[1 + skipped.size()], "log 1 track(s) found");

    // With the only track gone, its extra.dat goes too and just the rejected archives remain. The
    // run must still name them before it ends with the error, and no count line is sent.
    fs::remove_all(tracks / "good");
    want = skipped;
    want.insert(want.end(), {"error no tracks found in " + shown(tracks) +
                                 " (looked for loose .trk files and .DAT archives holding one)",
                             "ended"});
    EXPECT_EQ(run(request(tracks, 2)).lines, want);
}

// A case gives a request and the full list of lines, so an extra event before or after the error
// fails it too. Most runs here are refused before a copy is made, which the snapshots around the
// loop confirm.
TEST(RunBatch, RunLevelFailuresEndTheRunWithTheirMessage) {
    TempFolder tmp;
    write_track_folder(tmp / "TRACKS" / "oval", "oval", {100});
    put_file(tmp / "EMPTY" / "readme.txt");
    put_file(tmp / "OVAL.DAT", testing::track_archive("oval", {100}));
    fs::create_directories(tmp / "taken");
    const fs::path tracks = tmp / "TRACKS";
    const std::string in = shown(tracks);

    struct Case {
        const char* what;
        RunRequest request;
        std::vector<std::string> lines;
    };
    RunRequest empty_input = request(tracks, 2);
    // An empty input is reported as not found, with nothing after the colon.
    empty_input.input = "";
    RunRequest missing = request(tracks, 2);
    // This message repeats the input as typed, so the dots stay in. The other messages show the
    // normalised path, which is why their expectations use shown and this one does not.
    missing.input = narrow(tmp.path()) + "/./nowhere/../missing";
    // Relative to the current folder; there is none when the two lie on different drives.
    fs::path relative_tracks = fs::relative(tracks, fs::current_path());
    // The same folder is reached here by a relative path, so comparing the two texts would not
    // find them equal. Where no relative path exists the absolute one stands in, and the case
    // still expects the same refusal.
    RunRequest relative_same = request(tracks, 0, relative_tracks.empty() ? tracks : relative_tracks);

    const std::vector<Case> cases = {
        {"empty input", empty_input, {"error input not found: ", "ended"}},
        {"missing input", missing, {"error input not found: " + missing.input, "ended"}},
        {"copy without output",
         request(tracks, 0),
         {"error choose an output (or pick \"rebuild in place\" / \"check only\")", "ended"}},
        {"copy onto itself",
         request(tracks, 0, tmp / "x" / ".." / "TRACKS"),
         {"error the output is the same as the input - use \"rebuild in place\"", "ended"}},
        {"copy onto itself, relative output",
         relative_same,
         {"error the output is the same as the input - use \"rebuild in place\"", "ended"}},
        {"copy into an existing folder",
         request(tracks, 0, tmp / "taken"),
         {"error " + shown(tmp / "taken") + " already exists - pick a new folder (it becomes a copy of " +
              in + ")",
          "ended"}},
        {"copy into the input",
         request(tracks, 0, tracks / "copy"),
         {"error " + shown(tracks / "copy") + " is inside " + in + " - pick a folder outside the input",
          "ended"}},
        {"copy deeper into the input",
         request(tracks, 0, tracks / "oval" / "new" / "copy"),
         {"error " + shown(tracks / "oval" / "new" / "copy") + " is inside " + in +
              " - pick a folder outside the input",
          "ended"}},
        // A file as the input must be a track archive; the likeliest mistakes are named as such.
        {"a .trk as the input",
         request(tracks / "oval" / "oval.trk", 1),
         {"error " + shown(tracks / "oval" / "oval.trk") +
              " is a .trk file: give its track folder or the TRACKS folder above it",
          "ended"}},
        {"a .3do as the input",
         request(tracks / "oval" / "oval.3do", 2),
         {"error " + shown(tracks / "oval" / "oval.3do") +
              " is a .3do file: give its track folder or the TRACKS folder above it",
          "ended"}},
        {"another file as the input",
         request(tmp / "EMPTY" / "readme.txt", 0, tmp / "copy.txt"),
         {"error " + shown(tmp / "EMPTY" / "readme.txt") +
              " is not a track archive: give a track folder, the TRACKS folder above it, or a track .DAT",
          "ended"}},
        {"an archive copied onto a file that is there",
         request(tmp / "OVAL.DAT", 0, tmp / "EMPTY" / "readme.txt"),
         {"error " + shown(tmp / "EMPTY" / "readme.txt") +
              " already exists - pick a new file (it becomes a copy of " + shown(tmp / "OVAL.DAT") + ")",
          "ended"}},
        {"nothing to do",
         request(tmp / "EMPTY", 2),
         {"error no tracks found in " + shown(tmp / "EMPTY") +
              " (looked for loose .trk files and .DAT archives holding one)",
          "ended"}},
        {"copy of nothing names the input",
         request(tmp / "EMPTY", 0, tmp / "EMPTY2"),
         {"log copying " + shown(tmp / "EMPTY") + " -> " + shown(tmp / "EMPTY2") + " ...",
          "error no tracks found in " + shown(tmp / "EMPTY") +
              " (looked for loose .trk files and .DAT archives holding one)",
          "ended"}},
    };
    // One snapshot spans all the cases, so a file written, changed or removed by a refused run
    // shows up even if a later case ends as expected.
    auto before = snapshot(tmp.path());
    for (const Case& c : cases) EXPECT_EQ(run(c.request).lines, c.lines) << c.what;

    // Refused runs copied nothing; the one copy that was made is the empty folder's.
    auto after = snapshot(tmp.path());
    // The copy of EMPTY is made before the run finds no tracks in it, and it stays. Its files are
    // taken out of the comparison, and its readme.txt is checked for below.
    std::erase_if(after, [](const auto& file) { return file.first.starts_with("EMPTY2/"); });
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fs::exists(tmp / "EMPTY2" / "readme.txt"));
    EXPECT_FALSE(fs::exists(tracks / "copy"));
}

// Both a folder and an archive are tried as input. The message names the direct parent of the
// output, no/such, although no is missing as well.
TEST(RunBatch, CopyIntoAMissingParentNamesTheMissingFolder) {
    TempFolder tmp;
    write_track_folder(tmp / "TRACKS" / "oval", "oval", {100});
    put_file(tmp / "OVAL.DAT", testing::track_archive("oval", {100}));
    for (const fs::path& input : {tmp / "TRACKS", tmp / "OVAL.DAT"}) {
        const fs::path out = tmp / "no" / "such" / "copy";
        Events r = run(request(input, 0, out));
        EXPECT_EQ(r.lines, (std::vector<std::string>{"error " + shown(out) + "'s folder " +
                                                         shown(tmp / "no" / "such") + " does not exist",
                                                     "ended"}));
    }
    // The refusal must not create part of the path on its way.
    EXPECT_FALSE(fs::exists(tmp / "no"));
}

TEST(RunBatch, CopyRunOfAFolderWorksOnTheCopy) {
    TempFolder tmp;
    write_track_folder(tmp / "TRACKS" / "a", "a", {100});
    write_track_folder(tmp / "TRACKS" / "b", "b", {100});
    put_file(tmp / "TRACKS" / "notes" / "readme.txt", Bytes{'h', 'i'});
    // Taken before the run, and used twice below: the input must still equal it, and so must the
    // copy.
    auto input = snapshot(tmp / "TRACKS");

    RunRequest q = request(tmp / "TRACKS", 0, tmp / "COPY");
    // At 0.20 in both tracks are far below this limit and are left alone. The copy therefore stays
    // byte for byte like the input, which makes the comparison of the two folders possible.
    q.options.skip_below = 5.0;
    Events r = run(q);
    const std::string out = shown(tmp / "COPY");
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{
                  "log copying " + shown(tmp / "TRACKS") + " -> " + out + " ...", "log 2 track(s) found",
                  "list a b", "started 0", "done 0 already matches (p90 0.20 in), left alone", "started 1",
                  "done 1 already matches (p90 0.20 in), left alone",
                  "summary 0 2 track(s): 0 rebuilt, 2 left alone, 0 failed  ->  " + out, "ended"}));
    // The job is given the track inside the copy. In a copy run the fifth event is the first done
    // event, after the copying line, the count, the list and the start.
    EXPECT_EQ(r.events[4].result.path, tmp / "COPY" / "a");
    EXPECT_EQ(snapshot(tmp / "TRACKS"), input);
    // This covers notes/readme.txt too: the whole folder is copied, not just the tracks in it.
    EXPECT_EQ(snapshot(tmp / "COPY"), input);
}

TEST(RunBatch, CopyRunOfAnArchiveIntoAFolderRebuildsTheCopyOnly) {
    TempFolder tmp;
    // Coarse rows over banking: the rebuild cuts them, so the copy's model changes.
    support::SynthOptions options = support::small_oval();
    options.deviation = support::Deviation::coarse;
    support::SynthTrack track = support::synthesize(options);
    // The archive is put together from a synthesized track whose model the rebuild really changes;
    // a model that came out the same would make the later comparison of bytes say nothing.
    support::DatMember trk_member, model_member;
    trk_member.name = "OVAL.TRK";
    trk_member.data = track.trk_bytes;
    model_member.name = "OVAL.3DO";
    model_member.data = track.model_bytes;
    const Bytes archive = support::build_dat_bytes({trk_member, model_member});
    put_file(tmp / "in" / "OVAL.DAT", archive);
    fs::create_directories(tmp / "out");

    // The output is an existing folder. For an archive that means the copy goes inside it under
    // its own name, whereas a folder copied onto an existing folder is refused.
    RunRequest q = request(tmp / "in" / "OVAL.DAT", 0, tmp / "out");
    q.options.force = true;
    Events r = run(q);
    const std::string copy = shown(tmp / "out" / "OVAL.DAT");
    // The seven lines are the copying line, the count, the list, the start, the done, the summary
    // and the end. The fixed indices below rely on this.
    ASSERT_EQ(r.lines.size(), 7u) << r.lines[0];
    EXPECT_EQ(r.lines[0], "log copying " + shown(tmp / "in" / "OVAL.DAT") + " -> " + copy);
    EXPECT_EQ(r.lines[1], "log 1 track(s) found");
    EXPECT_EQ(r.lines[2], "list OVAL.DAT");
    EXPECT_EQ(r.events[4].result.path, tmp / "out" / "OVAL.DAT");
    // Only the start of the status is compared, because the sizes after it depend on what the
    // rebuild produces.
    EXPECT_TRUE(r.events[4].result.status.starts_with("rebuilt, 3DO ")) << r.events[4].result.error;
    EXPECT_EQ(r.lines[5], "summary 0 1 track(s): 1 rebuilt, 0 left alone, 0 failed  ->  " + copy);
    // The copy was rewritten; the input, and the folder it lies in, were not touched.
    EXPECT_NE(testing::get_file(tmp / "out" / "OVAL.DAT"), archive)
        << r.events[4].result.status << " " << r.events[4].result.before << " " << r.events[4].result.after;
    // The whole folder is compared, so a backup or temporary file left beside the input would fail
    // here as well as a changed archive.
    EXPECT_EQ(snapshot(tmp / "in"), (std::vector<std::pair<std::string, Bytes>>{{"OVAL.DAT", archive}}));
    EXPECT_EQ(snapshot(tmp / "out").size(), 1u);  // no backup in a copy run

    // Copying an archive into its own folder would copy it onto itself: refused, and left as it was.
    EXPECT_EQ(run(request(tmp / "in" / "OVAL.DAT", 0, tmp / "in")).lines,
              (std::vector<std::string>{
                  "error the output is the same as the input - use \"rebuild in place\"", "ended"}));
    EXPECT_EQ(testing::get_file(tmp / "in" / "OVAL.DAT"), archive);
}

// Jobs that wait at a gate until the test opens it, so the test decides what runs when.
struct Gate {
    // Guards arrived and open, both of which the condition variable's waiters test.
    std::mutex m;
    std::condition_variable cv;
    // Counts arrivals and is never lowered, so after a run it tells how many jobs reached the
    // gate.
    int arrived = 0;
    // Once true it stays true, so jobs that arrive after the release pass straight through.
    bool open = false;

    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(m);
        ++arrived;
        // Jobs waiting for open and the test waiting for arrived share one condition variable.
        // Waking a single waiter could pick a job, and the test would sleep on.
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    // Returns at once if n jobs have already arrived, so it does not matter whether the test or
    // the jobs get here first.
    void wait_for(int n) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return arrived >= n; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(m);
            // Set under the lock so that a job between testing open and going to sleep cannot miss
            // the notification that follows.
            open = true;
        }
        cv.notify_all();
    }
};

TEST(RunBatch, StopLetsRunningTracksFinishAndStartsNoOther) {
    TempFolder tmp;
    for (int i = 0; i < 10; ++i) write_track_folder(tmp / "TRACKS" / numbered(i), "t", {100});

    RunRequest q = request(tmp / "TRACKS", 1);
    q.jobs = 2;
    Gate gate;
    RunSeams seams;
    // The gate only delays the job; the real one runs afterwards, so the two tracks under way when
    // the stop comes do finish their work.
    seams.job = [&](const fs::path& path, const JobOptions& options) {
        gate.arrive_and_wait();
        return run_track_job(path, options);
    };

    // The consumer drains while the run goes on, woken through the queue's hook.
    ProgressQueue queue;
    StopFlag stop{0};
    std::mutex m;
    std::condition_variable cv;
    // Remembers a wakeup that comes while the consumer is not waiting. Without it an event posted
    // during a drain could be missed and the loop would sleep for good.
    bool pending = false;
    queue.set_wakeup([&] {
        {
            std::lock_guard<std::mutex> lock(m);
            pending = true;
        }
        cv.notify_one();
    });
    // The run needs a thread of its own because this one has to consume events while tracks are in
    // progress. The thread uses locals by reference, so it is joined before they go out of scope.
    std::thread runner([&] { run_batch(q, queue, stop, seams); });

    Events r;
    int started = 0;
    bool ended = false;
    while (!ended) {
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return pending; });
            // Cleared before the drain, not after: an event posted while draining sets it again
            // and brings another round.
            pending = false;
        }
        queue.drain([&](ProgressEvent& e) {
            // The short circuit means that only start events are counted. Waiting for the second
            // one ensures that both workers have been given a track.
            if (e.kind == EventKind::TrackStarted && ++started == 2) {
                // Both workers hold a track: stop, then let them finish.
                gate.wait_for(2);
                // The stop is set before the gate opens. In the other order a released worker
                // could finish and take a third track before it saw the stop.
                stop.store(1);
                gate.release();
            }
            ended = e.kind == EventKind::RunEnded;
            r.lines.push_back(describe(e));
            r.events.push_back(std::move(e));
        });
    }
    runner.join();

    expect_well_formed(r, 10);
    // Both the events and the gate say two. A third job slipping through the open gate would raise
    // arrived even if its start event were missing.
    EXPECT_EQ(started, 2);
    EXPECT_EQ(gate.arrived, 2);
    // Of ten tracks two were done, leaving 8 not done. The count in front covers only the tracks
    // that were finished, and a stopped run is not a failed one.
    EXPECT_EQ(r.lines[r.lines.size() - 2],
              "summary 0 2 track(s): 0 rebuilt, 2 left alone, 0 failed (stopped, 8 not done)  ->  " +
                  shown(tmp / "TRACKS"));
}

TEST(RunBatch, PoolSizeFollowsTracksAndJobs) {
    TempFolder tmp;
    for (const char* name : {"a", "b", "c"}) put_file(tmp / "TRACKS" / name / "x.trk");
    // Past a worker per track, the spare jobs start helpers up to the hardware threads; one job
    // never starts a helper.
    struct Case {
        // The expected workers follow from three tracks. With 8 jobs and 4 hardware threads there
        // are 3 for the tracks and 1 helper, so 4; with 2 hardware threads the tracks still get
        // their 3. A hardware count of 0 adds no helper, and jobs of 0 or less count as one.
        std::int32_t jobs;
        unsigned hardware;
        int workers;
    };
    for (const Case& c : std::vector<Case>{{8, 16, 8},
                                           {8, 4, 4},
                                           {8, 2, 3},
                                           {8, 0, 3},
                                           {2147483647, 6, 6},
                                           {3, 16, 3},
                                           {2, 16, 2},
                                           {1, 16, 1},
                                           {0, 16, 1},
                                           {-4, 16, 1}}) {
        int threads = 0;
        RunSeams seams;
        seams.hardware_threads = [&] { return c.hardware; };
        // Counts the threads the run asks for and still starts them, since the run has to complete
        // for its events to be checked.
        seams.start_thread = [&](std::function<void()> body) {
            ++threads;
            return std::thread(std::move(body));
        };
        // The pool size is what matters here, so the job does no work and reports a checked track.
        seams.job = [](const fs::path& path, const JobOptions&) {
            JobResult result;
            result.path = path;
            result.status = "checked";
            return result;
        };
        RunRequest q = request(tmp / "TRACKS", 2);
        q.jobs = c.jobs;
        Events r = run(q, seams);
        EXPECT_EQ(threads, c.workers) << "jobs " << c.jobs << ", hardware " << c.hardware;
        expect_well_formed(r, 3);
        EXPECT_EQ(r.lines[r.lines.size() - 2], "summary 0 3 track(s): 3 checked, 0 failed");
    }
}

// The first thread starts and the second fails, so the run has to deal with an error while a
// worker is in the middle of a track.
TEST(RunBatch, WorkerThatCannotStartEndsTheRunAfterJoiningTheOthers) {
    TempFolder tmp;
    for (int i = 0; i < 5; ++i) put_file(tmp / "TRACKS" / numbered(i) / "x.trk");
    Gate first_job;
    int calls = 0;
    RunSeams seams;
    seams.start_thread = [&](std::function<void()> body) {
        if (++calls == 2) {
            first_job.wait_for(1);  // the first worker is busy with a track
            // Opened before the throw, because the run joins the first worker before it ends and
            // that worker would otherwise wait at the gate for ever.
            first_job.release();
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    };
    seams.job = [&](const fs::path& path, const JobOptions&) {
        first_job.arrive_and_wait();
        JobResult result;
        result.path = path;
        result.status = "checked";
        return result;
    };
    RunRequest q = request(tmp / "TRACKS", 2);
    // With five tracks and three jobs the run wants more than one worker, so the second start is
    // sure to be tried. The third never is, as the count of calls shows.
    q.jobs = 3;
    Events r = run(q, seams);

    ASSERT_GE(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[1], "list t0 t1 t2 t3 t4");
    EXPECT_EQ(r.lines.back(), "ended");
    // The wording of a system error depends on the platform and library, so it is taken from an
    // exception built the same way as the one thrown.
    const std::string error =
        std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what();
    EXPECT_EQ(r.lines[r.lines.size() - 2], "error " + error);
    EXPECT_EQ(calls, 2);
    // The started worker finished every track it began and was joined before the run ended. How
    // many it began depends on how soon it returned from the first one, which the run does not
    // wait for.
    int started = 0, done = 0;
    for (const ProgressEvent& e : r.events) {
        // The comparison yields 0 or 1, which is added to the count. The exact number may vary,
        // but each start must have its done event.
        started += e.kind == EventKind::TrackStarted;
        done += e.kind == EventKind::TrackDone;
        // A run that ends with an error sends no summary, since it did not get through its tracks.
        EXPECT_NE(e.kind, EventKind::RunSummary);
    }
    EXPECT_GE(started, 1);
    EXPECT_EQ(done, started);
}

TEST(WorkerLoop, StoresEachResultAndPostsOutsideTheResultsLock) {
    const std::vector<fs::path> tracks = {"a", "b", "c"};
    const JobOptions options;
    // The same value serves as the stop flag and as the choice of expectations: 0 runs all three
    // tracks, 1 has the stop set before the loop begins.
    for (std::uint8_t stopped : {std::uint8_t{0}, std::uint8_t{1}}) {
        ProgressQueue queue;
        StopFlag stop{stopped};
        // results and done are given one slot per track in advance, because the loop stores by
        // track index.
        WorkerShared shared{.next_index = {0},
                            .tracks = tracks,
                            .options = options,
                            .stop = stop,
                            .queue = queue,
                            .results_lock = {},
                            .results = std::vector<JobResult>(3),
                            .done = std::vector<std::uint8_t>(3, 0),
                            .job = [](const fs::path& path, const JobOptions&) {
                                JobResult r;
                                r.path = path;
                                r.status = "checked";
                                // Carries the path back in the result, so the lines below show
                                // that index 1 really ran track b and not just that some job ran.
                                r.before = path.string();
                                return r;
                            }};
        // A sender that pushed while holding the results lock would find it taken here.
        bool lock_free_on_every_post = true;
        queue.set_wakeup([&] {
            if (shared.results_lock.try_lock()) {
                shared.results_lock.unlock();
            } else {
                lock_free_on_every_post = false;
            }
        });
        // Called directly, without a run around it or a second thread, so the order of the posts
        // is fixed and can be compared in full.
        worker_loop(shared);

        std::vector<std::string> lines;
        // A start event carries no result, so its line ends with the added space, as in "started 0
        // ".
        queue.drain([&](const ProgressEvent& e) { lines.push_back(describe(e) + " " + e.result.before); });
        EXPECT_TRUE(lock_free_on_every_post);
        if (stopped) {
            // A stop set before the first track: nothing is taken.
            EXPECT_TRUE(lines.empty());
            // The index must not have moved: a stop is looked at before a track is claimed, not
            // after.
            EXPECT_EQ(shared.next_index.load(), 0u);
            EXPECT_EQ(shared.done, (std::vector<std::uint8_t>{0, 0, 0}));
        } else {
            EXPECT_EQ(lines,
                      (std::vector<std::string>{"started 0 ", "done 0 checked a", "started 1 ",
                                                "done 1 checked b", "started 2 ", "done 2 checked c"}));
            EXPECT_EQ(shared.done, (std::vector<std::uint8_t>{1, 1, 1}));
            // The result is kept in the shared vector as well as posted, and posting must not
            // leave the stored one empty.
            EXPECT_EQ(shared.results[2].before, "c");
        }
    }
}

// The real job never throws; should a worker fail anyway, the run ends as a failed run, after the
// worker has been joined, rather than taking the program down.
TEST(RunBatch, WorkerFailureEndsTheRun) {
    TempFolder tmp;
    for (const char* name : {"a", "b"}) put_file(tmp / "TRACKS" / name / "x.trk");
    RunSeams seams;
    // The message expected is "out of memory" and not the exception's own text, which differs
    // between libraries. Track 0 has a start and no done event, so expect_well_formed would not
    // fit, and track 1 is never started.
    seams.job = [](const fs::path&, const JobOptions&) -> JobResult { throw std::bad_alloc(); };
    EXPECT_EQ(run(request(tmp / "TRACKS", 2), seams).lines,
              (std::vector<std::string>{"log 2 track(s) found", "list a b", "started 0",
                                        "error out of memory", "ended"}));
}

// Real jobs on fifty tracks give eight workers many chances to claim the same index at once; a
// track handed out twice or skipped shows in the counts below.
TEST(RunBatch, EightJobsHandEachOfFiftyTracksOutOnce) {
    TempFolder tmp;
    std::set<std::string> expected_names;
    // Synthesized small ovals, one seed each, numbered 100 to 149 so that name order is number order.
    for (int i = 0; i < 50; ++i) {
        support::SynthOptions options = support::small_oval();
        options.name = std::to_string(100 + i);
        options.seed = static_cast<std::uint64_t>(i + 1);
        support::SynthTrack track = support::synthesize(options);
        put_file(tmp / "TRACKS" / track.name / (track.name + ".trk"), track.trk_bytes);
        put_file(tmp / "TRACKS" / track.name / (track.name + ".3do"), track.model_bytes);
        expected_names.insert(track.name);
    }
    // Guards calls, which up to eight workers change at the same time.
    std::mutex m;
    std::map<fs::path, int> calls;
    RunSeams seams;
    seams.job = [&](const fs::path& path, const JobOptions& options) {
        {
            // The lock covers only the count. Holding it through the job would make the workers
            // take turns and remove the contention the test is after.
            std::lock_guard<std::mutex> lock(m);
            ++calls[path];
        }
        return run_track_job(path, options);
    };
    RunRequest q = request(tmp / "TRACKS", 2);
    q.jobs = 8;
    Events r = run(q, seams);

    expect_well_formed(r, 50);
    ASSERT_EQ(r.events[1].kind, EventKind::TrackList);
    const std::vector<std::string>& names = r.events[1].names;
    // Compared as sets, so this checks which tracks are listed, not their order.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected_names);
    EXPECT_EQ(calls.size(), 50u);
    // Together with the size of 50 this means that no track was left out and none was run twice.
    for (const auto& [path, n] : calls) EXPECT_EQ(n, 1) << path;
    int done = 0;
    for (const ProgressEvent& e : r.events) {
        if (e.kind != EventKind::TrackDone) continue;
        ++done;
        // The index in an event must lead to the name of the track it reports, even when tracks
        // finish out of order. The tracks lie directly under the root, so the shown name is the
        // folder's name.
        EXPECT_EQ(e.result.path.filename().string(), names[static_cast<std::size_t>(e.index)]);
        EXPECT_EQ(e.result.status, "checked");
    }
    EXPECT_EQ(done, 50);
    EXPECT_EQ(r.lines[r.lines.size() - 2], "summary 0 50 track(s): 50 checked, 0 failed");
}

// A run with fewer tracks left than workers lends the spare ones to the running tracks' steps, and a
// stop still ends it: once track 1 has started, track 0 stops the run, so nothing more is handed
// out, and the worker that did it then helps track 1, whose first task waits until a second thread
// has taken the other.
TEST(RunBatch, SpareWorkersHelpTheRunningTracksAndAStopStillEndsTheRun) {
    TempFolder tmp;
    for (int i = 0; i < 6; ++i) put_file(tmp / "TRACKS" / numbered(i) / "x.trk");
    RunRequest q = request(tmp / "TRACKS", 2);
    q.jobs = 2;
    ProgressQueue queue;
    StopFlag stop{0};
    std::mutex m;
    std::condition_variable changed;
    // All four flags are guarded by m. They force the order: track 1 starts, track 0 stops the
    // run, track 1 shares its tasks, and the first task waits for the second to begin.
    bool first_started = false, stopped = false, second_started = false, waited_out = false;
    std::thread::id ids[2];
    RunSeams seams;
    seams.hardware_threads = [] { return 2u; };
    seams.job = [&](const fs::path& path, const JobOptions& options) {
        JobResult result;
        result.path = path;
        result.status = "checked";
        std::unique_lock<std::mutex> lock(m);
        // Track 0 waits until track 1 is under way before it stops the run; stopping sooner could
        // keep track 1 from being handed out at all.
        if (path.filename() == numbered(0)) {
            changed.wait(lock, [&] { return first_started; });
            stop.store(1);
            // Set after the stop itself, so that when track 1 goes on to share its tasks the run
            // is already stopping.
            stopped = true;
            changed.notify_all();
            return result;
        }
        first_started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return stopped; });
        // The tasks lock m themselves and one of them may run on this thread. Keeping the lock
        // would deadlock, since a std::mutex cannot be locked twice by its owner.
        lock.unlock();
        share_tasks(options.share, 2, [&](std::size_t i) {
            std::unique_lock<std::mutex> task_lock(m);
            ids[i] = std::this_thread::get_id();
            if (i == 1) {
                second_started = true;
                changed.notify_all();
                return;
            }
            // wait_for gives the lock back while it sleeps, so the other task can get in, and
            // returns false if the flag is still unset at the end. The limit of 30 seconds turns a
            // run that shares nothing into a failed test rather than one that hangs.
            waited_out =
                !changed.wait_for(task_lock, std::chrono::seconds(30), [&] { return second_started; });
        });
        return result;
    };
    run_batch(q, queue, stop, seams);
    Events r;
    queue.drain([&](ProgressEvent& e) {
        r.lines.push_back(describe(e));
        r.events.push_back(std::move(e));
    });
    expect_well_formed(r, 6);
    // Tracks 0 and 1 were done and the other four of the six were never handed out.
    EXPECT_EQ(r.lines[r.lines.size() - 2], "summary 0 2 track(s): 2 checked, 0 failed (stopped, 4 not done)");
    EXPECT_FALSE(waited_out);
    // Different threads ran the two tasks, so the worker freed by track 0 did help track 1.
    EXPECT_NE(ids[0], ids[1]);
}

// One job is the serial run: its jobs get no share. More jobs hand every job the run's share, even
// when there is no thread to spare.
TEST(RunBatch, OnlyARunOfSeveralJobsSharesItsWorkers) {
    TempFolder tmp;
    for (int i = 0; i < 3; ++i) put_file(tmp / "TRACKS" / numbered(i) / "x.trk");
    struct Case {
        std::int32_t jobs;
        unsigned hardware;
        bool shared;
    };
    // The last case has 8 jobs, 3 tracks and 1 hardware thread: no helper is started, yet the jobs
    // still get the share. Jobs of 0 count as one and get none.
    for (const Case c : std::vector<Case>{{1, 8, false}, {0, 8, false}, {2, 8, true}, {8, 1, true}}) {
        std::mutex m;
        // Only the pointers are kept, to compare them with each other and with null. They are not
        // followed, as the run they came from is over by then.
        std::set<const WorkShare*> shares;
        RunSeams seams;
        seams.hardware_threads = [&] { return c.hardware; };
        seams.job = [&](const fs::path& path, const JobOptions& options) {
            std::lock_guard<std::mutex> lock(m);
            shares.insert(options.share);
            JobResult result;
            result.path = path;
            result.status = "checked";
            return result;
        };
        RunRequest q = request(tmp / "TRACKS", 2);
        q.jobs = c.jobs;
        expect_well_formed(run(q, seams), 3);
        // One element means that all three jobs were given the same pointer. It is asserted
        // because the next line reads the first element.
        ASSERT_EQ(shares.size(), 1u) << c.jobs;
        EXPECT_EQ(*shares.begin() != nullptr, c.shared) << c.jobs;
    }
}

// A line break in a file name once split a log line in two, the second reading like a line of its
// own; the names the run hands on (for the list and the JSON) stay as they are.
TEST(RunBatch, ControlBytesInNamesAreEscapedInTheLogOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names cannot hold control characters";
#else
    TempFolder tmp;
    const fs::path root = tmp / "TRACKS";
    // The folder name holds a real line break, which file systems outside Windows commonly accept.
    testing::write_track_folder(root / "two\nlines", "oval", {100});
    // The escape ends at the dot, so the name holds the single byte 1b. One byte of content is too
    // short for the two-byte count, so the archive is skipped and its name gets into the log.
    put_file(root / "odd\x1b.dat", Bytes{1});
    const testing::RunOutcome o = testing::run_to_end(root, mode::check, JobOptions{}, 1);
    // The list keeps the raw name with its line break, since it is data for a caller and not a
    // line of the log.
    EXPECT_EQ(o.names, std::vector<std::string>{"two\nlines"});
    EXPECT_EQ(o.lines.front(), "skipped odd\\x1b.dat: too short to be an archive");
    // The first 21 characters are the name with its break written as four characters (3 + 4 + 5),
    // then the colon and space (2) and "checked" (7). The rest of the entry is not compared.
    EXPECT_EQ(track_log_entry(o.names[0], o.tracks.at(0)).substr(0, 21), "two\\x0alines: checked");
#endif
}

}  // namespace
}  // namespace lapsmith
