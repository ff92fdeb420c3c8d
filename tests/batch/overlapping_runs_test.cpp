// Runs whose inputs overlap (the same tree, nested or enclosing folders, an archive inside a tree)
// never work on one track at once: the later run is refused at the start when it can tell, and
// otherwise fails just the track the other run holds. A lock that cannot be taken fails a run that
// writes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/run.h"
#include "batch/run_lock.h"
#include "files/bytes.h"
#include "files/text.h"
#include "tests/support/runs.h"
#include "tests/support/tracks.h"

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::get_file;
using testing::put_file;
using testing::TempFolder;

using Outcome = testing::RunOutcome;

Outcome run(const fs::path& input, int mode, bool dry_run = false) {
    JobOptions options;
    options.force = true;
    options.dry_run = dry_run;
    return testing::run_to_end(input, mode, options, 2);
}

// TRACKS/Oval, TRACKS/Hills (loose) and TRACKS/RING.DAT, each with something to rebuild.
fs::path write_tree(const TempFolder& tmp) {
    const fs::path root = tmp / "TRACKS";
    testing::write_track_folder(root / "Oval", "oval", {100, 200});
    testing::write_track_folder(root / "Hills", "hills", {150});
    put_file(root / "RING.DAT", testing::track_archive("RING", {120, 80}));
    return root;
}

TEST(OverlappingRuns, ARunInsideAFolderAnotherRunWritesIsRefusedAtTheStart) {
    TempFolder tmp;
    const fs::path root = write_tree(tmp);
    const Bytes oval = get_file(root / "Oval" / "oval.3do");
    const Bytes ring = get_file(root / "RING.DAT");
    const RunLock other(root);
    for (const int mode : {mode::in_place, mode::restore}) {
        EXPECT_EQ(run(root / "Oval", mode).error, "another Lapsmith run is working on " + narrow(root));
        // An archive's run locks the archive's folder.
        EXPECT_EQ(run(root / "RING.DAT", mode).error, "another Lapsmith run is working on " + narrow(root));
    }
    EXPECT_EQ(get_file(root / "Oval" / "oval.3do"), oval);
    EXPECT_EQ(get_file(root / "RING.DAT"), ring);
    // Reading needs no lock.
    EXPECT_EQ(run(root / "Oval", mode::check).tracks.at(0).status, "checked");
    EXPECT_TRUE(run(root / "Oval", mode::in_place, true).tracks.at(0).status.starts_with("would rebuild"));
}

TEST(OverlappingRuns, ATrackAnotherRunHoldsFailsAndTheOthersGoOn) {
    TempFolder tmp;
    const fs::path root = write_tree(tmp);
    const Bytes oval = get_file(root / "Oval" / "oval.3do");
    const Bytes ring = get_file(root / "RING.DAT");
    // Another run works on Oval (its input) and on the archive (as a track of its own tree).
    const RunLock on_oval(root / "Oval");
    const RunLock on_ring(track_lock_file(root / "RING.DAT"), root / "RING.DAT");
    // A leftover of that run's writes in progress stays where it is.
    put_file(root / "Oval" / "oval.3do.lapsmith-tmp0", Bytes{1});
    put_file(root / "Hills" / "hills.3do.lapsmith-tmp0", Bytes{1});

    const Outcome o = run(root, mode::in_place);
    ASSERT_EQ(o.names, (std::vector<std::string>{"RING.DAT", "Hills", "Oval"}));
    EXPECT_EQ(o.tracks[0].error, "error: another Lapsmith run is working on " + narrow(root / "RING.DAT"));
    EXPECT_TRUE(o.tracks[1].status.starts_with("rebuilt, 3DO ")) << o.tracks[1].status;
    EXPECT_EQ(o.tracks[2].status, "FAILED");
    EXPECT_EQ(o.tracks[2].error, "error: another Lapsmith run is working on " + narrow(root / "Oval"));
    EXPECT_EQ(get_file(root / "Oval" / "oval.3do"), oval);
    EXPECT_EQ(get_file(root / "RING.DAT"), ring);
    EXPECT_TRUE(fs::exists(root / "Oval" / "oval.3do.lapsmith-tmp0"));
    EXPECT_FALSE(fs::exists(root / "Hills" / "hills.3do.lapsmith-tmp0"));
    EXPECT_EQ(o.lines.front(), "removed 1 leftover temporary file(s) of an earlier run");

    EXPECT_EQ(run(root, mode::restore).tracks[2].error,
              "error: another Lapsmith run is working on " + narrow(root / "Oval"));
    // Once the other run is done, its lock files are gone and nothing of this run's is left either.
    EXPECT_FALSE(fs::exists(root / kLockFileName));
    EXPECT_FALSE(fs::exists(root / "Hills" / kLockFileName));
}

TEST(OverlappingRuns, ALinkToATrackTakesTheLockOfWhatItLeadsTo) {
#ifdef _WIN32
    GTEST_SKIP() << "links need privileges on Windows";
#else
    TempFolder tmp;
    const fs::path root = write_tree(tmp);
    // Another run was given the track through a link.
    fs::create_directory_symlink(root / "Oval", tmp / "Zoval");
    const RunLock on_link(tmp / "Zoval");
    const Outcome o = run(root, mode::in_place);
    ASSERT_EQ(o.names.back(), "Oval");
    EXPECT_EQ(o.tracks.back().error, "error: another Lapsmith run is working on " + narrow(root / "Oval"));
    EXPECT_EQ(run(tmp / "Zoval", mode::in_place).error,
              "another Lapsmith run is working on " + narrow(tmp / "Zoval"));
#endif
}

TEST(OverlappingRuns, ALockThatCannotBeTakenFailsARunThatWrites) {
    TempFolder tmp;
    const fs::path root = write_tree(tmp);
    const Bytes oval = get_file(root / "Oval" / "oval.3do");
    // A folder in the lock's place once turned locking off without a word.
    fs::create_directory(root / kLockFileName);
    const std::string not_a_file = "cannot lock " + narrow(root / kLockFileName) + ": it is not a file";
    EXPECT_EQ(run(root, mode::in_place).error, not_a_file);
    EXPECT_EQ(run(root, mode::restore).error, not_a_file);
    EXPECT_EQ(get_file(root / "Oval" / "oval.3do"), oval);
    EXPECT_EQ(run(root, mode::check).error, "");
    // The same in a track folder fails that track.
    fs::remove(root / kLockFileName);
    fs::create_directory(root / "Oval" / kLockFileName);
    const Outcome o = run(root, mode::in_place);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.tracks.at(2).error,
              "error: cannot lock " + narrow(root / "Oval" / kLockFileName) + ": it is not a file");
    EXPECT_EQ(get_file(root / "Oval" / "oval.3do"), oval);
#ifndef _WIN32
    // A lock file that is a link is never followed: nothing is made where it leads.
    fs::remove(root / "Oval" / kLockFileName);
    fs::create_symlink(tmp / "elsewhere", root / kLockFileName);
    EXPECT_EQ(run(root, mode::in_place).error,
              "cannot lock " + narrow(root / kLockFileName) + ": it is a link");
    EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
#endif
}

// Two tracks whose models are one file: rebuilt twice, it grew with each rebuild, and restoring both
// left the first rebuild in place with both backups gone.
TEST(OverlappingRuns, TracksWhoseModelsAreOneFileAreWorkedOnOnce) {
    for (const bool hard : {false, true}) {
        TempFolder tmp;
        const fs::path root = tmp / "TRACKS";
        testing::write_track_folder(root / "A", "a", {100, 200});
        put_file(root / "B" / "b.trk", testing::straight_trk());
        std::error_code ec;
        if (hard) {
            fs::create_hard_link(root / "A" / "a.3do", root / "B" / "b.3do", ec);
        } else {
            fs::create_symlink(root / "A" / "a.3do", root / "B" / "b.3do", ec);
        }
        if (ec) continue;  // links need privileges on some systems
        const Bytes original = get_file(root / "A" / "a.3do");
        const std::string kind = hard ? "hard link" : "link";

        const Outcome dry = run(root, mode::in_place, true);
        EXPECT_EQ(dry.tracks.at(1).status, "same file as A") << kind;
        const Outcome rebuilt = run(root, mode::in_place);
        EXPECT_TRUE(rebuilt.tracks.at(0).status.starts_with("rebuilt")) << kind;
        EXPECT_EQ(rebuilt.tracks.at(1).status, "same file as A") << kind;
        EXPECT_FALSE(fs::exists(root / "B" / "b.3do.orig")) << kind;
        EXPECT_EQ(get_file(root / "A" / "a.3do.orig"), original) << kind;

        // The rebuilt model replaced the file under A's name only: a second name keeps the original.
        if (hard) {
            EXPECT_EQ(get_file(root / "B" / "b.3do"), original);
        }
        const Outcome restored = run(root, mode::restore);
        EXPECT_EQ(restored.tracks.at(0).status, "restored from a.3do.orig") << kind;
        EXPECT_EQ(restored.tracks.at(1).status, hard ? "no backup to restore" : "same file as A") << kind;
        EXPECT_EQ(get_file(root / "A" / "a.3do"), original) << kind;
        EXPECT_EQ(get_file(root / "B" / "b.3do"), original) << kind;
        // A check reads both, as two tracks.
        EXPECT_EQ(run(root, mode::check).tracks.at(1).status, "checked") << kind;
    }
}

}  // namespace
}  // namespace lapsmith
