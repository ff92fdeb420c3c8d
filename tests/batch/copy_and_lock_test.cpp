// What keeps runs from losing or tearing files: the lock that keeps two runs off one tree, and the
// copy that a copy run works on, which appears whole or not at all.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/run.h"
#include "batch/run_lock.h"
#include "batch/tree_copy.h"
#include "files/bytes.h"
#include "files/text.h"
#include "tests/support/dat_fixtures.h"
#include "tests/support/tracks.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::snapshot;
using testing::TempFolder;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(narrow(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

std::string refusal(const fs::path& folder) {
    try {
        const RunLock second(folder);
    } catch (const Error& e) {
        return e.what();
    }
    return "(taken)";
}

TEST(RunLock, HeldUntilReleasedAndRemovedWithIt) {
    TempFolder tmp;
    {
        const RunLock first(tmp.path());
        EXPECT_TRUE(fs::exists(tmp / kLockFileName));
        EXPECT_EQ(refusal(tmp.path()), "another Lapsmith run is working on " + narrow(tmp.path()));
    }
    EXPECT_FALSE(fs::exists(tmp / kLockFileName));
    EXPECT_EQ(refusal(tmp.path()), "(taken)");
    // A run cut short leaves its file, but nothing holds it any more.
    put_file(tmp / kLockFileName, Bytes{'x'});
    {
        const RunLock taken_over(tmp.path());
        EXPECT_EQ(refusal(tmp.path()), "another Lapsmith run is working on " + narrow(tmp.path()));
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    // Where no lock file can be made, nothing can be kept apart: the run that needs it is refused.
    // The reason is the system's own words, which differ between systems.
    const std::string missing = refusal(tmp / "missing");
    const std::string cannot = "cannot lock " + narrow(tmp / "missing" / kLockFileName) + ": ";
    EXPECT_TRUE(missing.starts_with(cannot) && missing.size() > cannot.size()) << missing;
}

TEST(TreeCopy, CopiesEverythingButLinkLoopsLocksAndTemporaryFiles) {
    TempFolder tmp;
    const fs::path in = tmp / "TRACKS";
    put_file(in / "oval" / "oval.trk", Bytes{1});
    put_file(in / "oval" / "oval.3do", Bytes{2, 2});
    put_file(in / "oval" / "oval.3do.lapsmith-tmp0", Bytes{3});
    put_file(in / kLockFileName);
    fs::create_directories(in / "empty");
#ifndef _WIN32
    // A link back to the top would copy the tree into itself without end; one to a sibling is copied.
    fs::create_directory_symlink(in, in / "oval" / "loop");
    fs::create_directory_symlink(in / "empty", in / "oval" / "also_empty");
#endif
    copy_tree(in, tmp / "OUT");
    std::vector<std::string> copied;
    for (const auto& [name, bytes] : snapshot(tmp / "OUT")) copied.push_back(name);
    EXPECT_EQ(copied, (std::vector<std::string>{"oval/oval.3do", "oval/oval.trk"}));
    EXPECT_TRUE(fs::is_directory(tmp / "OUT" / "empty"));
#ifndef _WIN32
    EXPECT_FALSE(fs::exists(tmp / "OUT" / "oval" / "loop"));
    EXPECT_TRUE(fs::is_directory(tmp / "OUT" / "oval" / "also_empty"));
    EXPECT_FALSE(fs::is_symlink(tmp / "OUT" / "oval" / "also_empty"));
#endif
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"OUT", "TRACKS"}));
}

TEST(TreeCopy, ACopyCutShortLeavesNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "simulated with a POSIX file size limit";
#else
    TempFolder tmp;
    const fs::path in = tmp / "TRACKS";
    put_file(in / "a" / "small.bin", Bytes(10, 1));
    put_file(in / "b" / "large.bin", Bytes(5000, 2));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Beyond 100 bytes every write fails with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            copy_tree(in, tmp / "OUT");
        } catch (const std::exception&) {
            _exit(0);
        }
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy reported success";
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"TRACKS"});
#endif
}

TEST(TreeCopy, LeftoverCopiesBesideTheOutputAreRemoved) {
    TempFolder tmp;
    put_file(tmp / "OUT.lapsmith-tmp0" / "oval" / "oval.3do", Bytes{1});
    fs::create_directory(tmp / "OUT.lapsmith-tmp12");
    fs::create_directory(tmp / "OUT.lapsmith-tmpx");
    fs::create_directory(tmp / "OTHER.lapsmith-tmp0");
    put_file(tmp / "OUT.lapsmith-tmp3");
    EXPECT_EQ(remove_temp_copies(tmp / "OUT"), 2);
    EXPECT_EQ(names_in(tmp.path()),
              (std::vector<std::string>{"OTHER.lapsmith-tmp0", "OUT.lapsmith-tmp3", "OUT.lapsmith-tmpx"}));
}

// A copy run into an output that a killed copy run left a temporary copy of: the leftover goes (and
// is logged once, with the track count), and the run makes its copy as usual.
TEST(TreeCopy, CopyRunRemovesTheLeftoverOfAKilledCopyRun) {
    TempFolder tmp;
    testing::write_track_folder(tmp / "TRACKS" / "oval", "oval", {100});
    put_file(tmp / "OUT.lapsmith-tmp0" / "oval" / "oval.3do", Bytes{1});
    RunRequest q;
    q.input = narrow(tmp / "TRACKS");
    q.output = narrow(tmp / "OUT");
    q.mode = 0;
    ProgressQueue queue;
    StopFlag stop{0};
    run_batch(q, queue, stop);
    std::vector<std::string> lines;
    queue.drain([&](ProgressEvent& e) {
        if (e.kind == EventKind::LogLine || e.kind == EventKind::RunError) lines.push_back(e.text);
    });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("copying ")) << lines[0];
    EXPECT_EQ(lines[1], "removed 1 leftover temporary file(s) of an earlier run");
    EXPECT_EQ(lines[2], "1 track(s) found");
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"OUT", "TRACKS"}));
}

}  // namespace
}  // namespace lapsmith
