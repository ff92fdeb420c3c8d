// Runs with one job and with several give the same statuses, figures and rebuilt files: the spare
// workers only speed a track up.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "batch/run.h"
#include "files/text.h"
#include "tests/support/temp_folder.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::snapshot;
using testing::TempFolder;

// Everything a track's result says, with root left out of its paths so that two outputs compare.
std::string described(const JobResult& r, const fs::path& root) {
    std::string s = r.path.lexically_relative(root).generic_string() + " | " + r.status + " | " + r.before +
                    " | " + r.after + " | " + r.error;
    for (const std::string& note : r.notes) s += " | " + note;
    // Messages name the folder the run worked in.
    const std::string folder = narrow(root);
    for (std::size_t at = s.find(folder); at != std::string::npos; at = s.find(folder, at))
        s.replace(at, folder.size(), "ROOT");
    const auto stats = [&](const std::optional<DeviationStats>& d) {
        if (d) s += format_message(" | %.17g %.17g %.17g", d->median, d->p90, d->max);
    };
    stats(r.before_stats);
    stats(r.after_stats);
    const auto road = [&](const std::optional<RoadSummary>& summary) {
        if (!summary) return;
        s += format_message(" | within %.17g", summary->within_tol);
        for (const Stretch& t : summary->stretches)
            s += format_message(" [%lld-%lld %.17g %.17g %.17g %.17g %d]",
                                static_cast<long long>(t.first_section),
                                static_cast<long long>(t.last_section), t.from_s, t.worst, t.p90, t.excess,
                                static_cast<int>(t.polygons));
    };
    road(r.before_road);
    road(r.after_road);
    return s;
}

struct Outcome {
    std::map<std::string, std::string> tracks;  // by display name
    std::string summary;
};

Outcome run_with(const RunRequest& request, std::int32_t jobs, const fs::path& root) {
    RunRequest q = request;
    q.jobs = jobs;
    RunSeams seams;
    seams.hardware_threads = [jobs] { return static_cast<unsigned>(jobs); };
    ProgressQueue queue;
    StopFlag stop{0};
    run_batch(q, queue, stop, seams);
    Outcome outcome;
    std::vector<std::string> names;
    queue.drain([&](const ProgressEvent& e) {
        if (e.kind == EventKind::TrackList) names = e.names;
        if (e.kind == EventKind::TrackDone)
            outcome.tracks[names.at(static_cast<std::size_t>(e.index))] = described(e.result, root);
        if (e.kind == EventKind::RunSummary || e.kind == EventKind::RunError) outcome.summary = e.text;
    });
    return outcome;
}

// The sample tree (loose folders, an archive, a nested track, a broken one, models off by different
// amounts, one that crosses itself) checked, then rebuilt into copies, with 1 job and with 8.
TEST(SharedJobs, TheSampleTreeGivesTheSameFiguresAndFiles) {
    TempFolder tmp;
    support::write_sample_tree(tmp / "TRACKS");
    RunRequest check;
    check.input = narrow(tmp / "TRACKS");
    check.mode = 2;
    const Outcome checked_once = run_with(check, 1, tmp / "TRACKS");
    EXPECT_EQ(checked_once.tracks.size(), 8u);
    const Outcome checked_shared = run_with(check, 8, tmp / "TRACKS");
    EXPECT_EQ(checked_shared.tracks, checked_once.tracks);
    EXPECT_EQ(checked_shared.summary, checked_once.summary);

    std::vector<std::string> summaries;
    std::vector<std::map<std::string, std::string>> tracks;
    for (const std::int32_t jobs : {1, 8}) {
        const fs::path out = tmp / ("out" + std::to_string(jobs));
        RunRequest rebuild;
        rebuild.input = narrow(tmp / "TRACKS");
        rebuild.output = narrow(out);
        rebuild.mode = 0;
        rebuild.options.force = true;
        const Outcome outcome = run_with(rebuild, jobs, out);
        tracks.push_back(outcome.tracks);
        summaries.push_back(outcome.summary.substr(0, outcome.summary.find("  ->  ")));
    }
    EXPECT_EQ(tracks[0], tracks[1]);
    EXPECT_EQ(summaries[0], summaries[1]);
    EXPECT_EQ(summaries[0], "8 track(s): 5 rebuilt, 2 left alone, 1 failed");
    EXPECT_TRUE(snapshot(tmp / "out1") == snapshot(tmp / "out8"));
}

// One large track alone, so all the workers but one are helpers: checked, and rebuilt in place
// with its backup, at the default tolerance and a fine one.
TEST(SharedJobs, OneTrackOnSeveralWorkersGivesTheSameRebuild) {
    TempFolder tmp;
    const support::SynthTrack track = support::synthesize(support::hilly_course());
    for (const double tol : {0.25, 0.1}) {
        std::vector<std::map<std::string, std::string>> tracks;
        std::vector<std::vector<std::pair<std::string, Bytes>>> files;
        for (const std::int32_t jobs : {1, 6}) {
            const fs::path root = tmp / (std::to_string(jobs) + "_" + std::to_string(tol));
            support::write_track_folder(root / "TRACKS" / track.name, track);
            RunRequest q;
            q.input = narrow(root / "TRACKS");
            q.mode = 1;
            q.options.force = true;
            q.options.tol = tol;
            const Outcome outcome = run_with(q, jobs, root);
            EXPECT_EQ(outcome.summary.substr(0, outcome.summary.find("  ->  ")),
                      "1 track(s): 1 rebuilt, 0 left alone, 0 failed");
            tracks.push_back(outcome.tracks);
            files.push_back(snapshot(root));
        }
        EXPECT_EQ(tracks[0], tracks[1]) << tol;
        EXPECT_TRUE(files[0] == files[1]) << tol;
    }
}

}  // namespace
}  // namespace lapsmith
