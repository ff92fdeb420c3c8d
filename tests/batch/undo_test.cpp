// Rebuilds a modder can undo, over the sample tree, one step after another: a rebuild in place, a
// forced rebuild on top of it, a forced rebuild from the originals, dry runs, and restoring the
// originals. Every step says what it did and the tree shows exactly that.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "batch/run.h"
#include "files/text.h"
#include "tests/support/dat_fixtures.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::get_file;
using testing::snapshot;
using testing::TempFolder;
using Tree = std::vector<std::pair<std::string, Bytes>>;

struct Outcome {
    std::map<std::string, JobResult> tracks;  // by display name
    std::string summary;
    std::string error;
};

Outcome run(const fs::path& root, int mode, bool force, bool dry_run, bool from_orig,
            const fs::path& out = {}) {
    RunRequest q;
    q.input = narrow(root);
    q.output = narrow(out);
    q.mode = mode;
    q.jobs = 4;
    q.options.force = force;
    q.options.dry_run = dry_run;
    q.options.from_orig = from_orig;
    ProgressQueue queue;
    StopFlag stop{0};
    run_batch(q, queue, stop);
    Outcome o;
    std::vector<std::string> names;
    queue.drain([&](ProgressEvent& e) {
        if (e.kind == EventKind::TrackList) names = e.names;
        if (e.kind == EventKind::TrackDone) o.tracks[names.at(static_cast<std::size_t>(e.index))] = e.result;
        if (e.kind == EventKind::RunSummary) o.summary = e.text;
        if (e.kind == EventKind::RunError) o.error = e.text;
    });
    return o;
}

std::map<std::string, Bytes> as_map(const Tree& tree) {
    return {tree.begin(), tree.end()};
}

// The models of the sample tree that a rebuild replaces, by track name, below TRACKS.
const std::map<std::string, std::string> kModels = {
    {"Circuit.DAT", "Circuit.DAT"}, {"Classics/Sunken", "Classics/Sunken/Sunken.3DO"},
    {"Eight", "Eight/EIGHT.3DO"},   {"Hillside", "Hillside/Hillside.3do"},
    {"Oval", "Oval/OVAL.3DO"},
};

std::string name_of(const std::string& generic) {
    return narrow(fs::path(generic).make_preferred());
}

TEST(UndoableRebuilds, SampleTreeStepByStep) {
    TempFolder tmp;
    const fs::path root = tmp / "TRACKS";
    support::write_sample_tree(root);
    const auto original = as_map(snapshot(root));
    const std::string arrow = "  ->  " + narrow(root);

    // 1. In place, forced so that the tracks that already match are rebuilt too. Raised lies 1.5 in
    // above its surface everywhere, so none of it is road; neither is any of Highbank.
    Outcome first = run(root, mode::in_place, true, false, false);
    EXPECT_EQ(first.summary, "8 track(s): 5 rebuilt, 2 left alone, 1 failed" + arrow);
    EXPECT_EQ(first.tracks["Raised"].status,
              "nothing to rebuild: no road within half an inch of the surface");
    EXPECT_EQ(first.tracks["Raised"].after, "");
    EXPECT_FALSE(fs::exists(root / "Raised" / "raised.3do.orig"));
    EXPECT_EQ(first.tracks["Hillside"].notes, std::vector<std::string>{"backup: Hillside.3do.orig"});
    const auto rebuilt = as_map(snapshot(root));
    for (const auto& [track, model] : kModels) {
        EXPECT_EQ(rebuilt.at(model + ".orig"), original.at(model)) << track;
        EXPECT_NE(rebuilt.at(model), original.at(model)) << track;
    }
    EXPECT_EQ(rebuilt.at("Raised/raised.3do"), original.at("Raised/raised.3do"));

    // 2. Forced on top of it: the rebuild is rebuilt, and the log says so.
    Outcome stacked = run(root, mode::in_place, true, false, false);
    EXPECT_EQ(stacked.tracks["Hillside"].notes,
              (std::vector<std::string>{
                  "rebuilding a model that was rebuilt before; --from-orig starts from the original",
                  "backup: Hillside.3do.orig (kept from an earlier rebuild)"}));
    EXPECT_GT(get_file(root / "Hillside" / "Hillside.3do").size(),
              rebuilt.at("Hillside/Hillside.3do").size());

    // 3. Forced from the originals: the same bytes, sizes and figures as the first rebuild.
    Outcome again = run(root, mode::in_place, true, false, true);
    for (const auto& [track, model] : kModels) {
        EXPECT_EQ(get_file(root / model), rebuilt.at(model)) << track;
        EXPECT_EQ(again.tracks[name_of(track)].status, first.tracks[name_of(track)].status) << track;
        EXPECT_EQ(again.tracks[name_of(track)].before, first.tracks[name_of(track)].before) << track;
        EXPECT_EQ(again.tracks[name_of(track)].after, first.tracks[name_of(track)].after) << track;
    }
    EXPECT_EQ(again.tracks["Hillside"].notes,
              (std::vector<std::string>{"rebuilt from Hillside.3do.orig",
                                        "backup: Hillside.3do.orig (kept from an earlier rebuild)"}));

    // From the originals but not forced: a track the skip rule leaves alone says that its original
    // matches, with the original's figure, and nothing was rebuilt from it.
    const auto before_unforced = as_map(snapshot(root));
    Outcome unforced = run(root, mode::in_place, false, false, true);
    const JobResult& sunken = unforced.tracks[name_of("Classics/Sunken")];
    EXPECT_EQ(sunken.status, "the original Sunken.3DO.orig already matches (p90 0.48 in), left alone");
    EXPECT_EQ(sunken.outcome, TrackOutcome::left_alone);
    EXPECT_EQ(sunken.before, first.tracks[name_of("Classics/Sunken")].before);
    for (const std::string& note : sunken.notes) EXPECT_FALSE(note.starts_with("rebuilt from")) << note;
    EXPECT_EQ(get_file(root / "Classics" / "Sunken" / "Sunken.3DO"),
              before_unforced.at("Classics/Sunken/Sunken.3DO"));
    EXPECT_EQ(unforced.tracks["Hillside"].notes.front(), "rebuilt from Hillside.3do.orig");

    // 4. Dry runs write nothing and say what they would do.
    const Tree before_dry = snapshot(tmp.path());
    Outcome dry = run(root, mode::in_place, true, true, true);
    EXPECT_EQ(dry.tracks["Hillside"].notes.front(), "would rebuild from Hillside.3do.orig");
    EXPECT_EQ(dry.tracks["Hillside"].outcome, TrackOutcome::would_rebuild);
    EXPECT_EQ(dry.summary,
              "8 track(s): 5 would be rebuilt, 2 left alone, 1 failed  ->  nothing written (dry run)");
    EXPECT_EQ(dry.tracks["Hillside"].status, first.tracks["Hillside"].status.replace(0, 7, "would rebuild"));
    EXPECT_EQ(dry.tracks["Hillside"].after, first.tracks["Hillside"].after);
    // A dry copy run makes no copy: it works on the input, which it only reads.
    Outcome dry_copy = run(root, mode::copy, true, true, false, tmp / "COPY");
    EXPECT_EQ(dry_copy.summary, dry.summary);
    EXPECT_TRUE(dry_copy.tracks["Hillside"].status.starts_with("would rebuild, 3DO "));
    EXPECT_FALSE(fs::exists(tmp / "COPY"));
    Outcome dry_restore = run(root, mode::restore, false, true, false);
    EXPECT_EQ(dry_restore.tracks["Hillside"].status, "would restore from Hillside.3do.orig");
    EXPECT_EQ(dry_restore.summary,
              "8 track(s): 5 would be restored, 2 left alone, 1 failed  ->  nothing written (dry run)");
    EXPECT_TRUE(snapshot(tmp.path()) == before_dry) << "a dry run changed files";

    // 5. Restore: every model as it was, no backup left; a second restore finds nothing to do.
    Outcome restored = run(root, mode::restore, false, false, false);
    EXPECT_EQ(restored.summary, "8 track(s): 5 restored, 2 left alone, 1 failed" + arrow);
    EXPECT_EQ(restored.tracks["Circuit.DAT"].status, "restored from Circuit.DAT.orig");
    EXPECT_EQ(restored.tracks["Raised"].status, "no backup to restore");
    EXPECT_EQ(restored.tracks["Pitlane"].error, "error: no pitlane.3do in " + narrow(root / "Pitlane"));
    EXPECT_TRUE(as_map(snapshot(root)) == original) << "the restored tree differs from the original";
    Outcome twice = run(root, mode::restore, false, false, false);
    EXPECT_EQ(twice.summary, "8 track(s): 0 restored, 7 left alone, 1 failed" + arrow);
    EXPECT_EQ(twice.tracks[name_of("Classics/Sunken")].status, "no backup to restore");
    EXPECT_TRUE(as_map(snapshot(root)) == original);
}

}  // namespace
}  // namespace lapsmith
