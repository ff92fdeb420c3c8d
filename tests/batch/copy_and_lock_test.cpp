// What keeps runs from losing or tearing files: the lock that keeps two runs off one tree, and the
// copy that a copy run works on, which appears whole or not at all.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "batch/run.h"
#include "batch/run_lock.h"
#include "batch/tree_copy.h"
#include "files/bytes.h"
#include "files/text.h"
#include "tests/support/dat_fixtures.h"
#include "tests/support/failing_calls.h"
#include "tests/support/tracks.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

#ifdef __linux__
std::string thrown_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}
#endif

// Each failure of the disk stops the copy with nothing left beside the input: a full device anywhere
// (a write, a flush, a new folder) is named after the output as the user gave it; other failures keep
// the system's error and the paths, a source that cannot be read told from a copy that cannot be made.
TEST(TreeCopy, AFailingDiskLeavesNothingAndSaysWhatFailed) {
#ifndef __linux__
    GTEST_SKIP() << "the disk's failures are simulated with a Linux system call filter";
#else
    TempFolder tmp;
    const fs::path files = tmp / "TRACKS";
    put_file(files / "oval" / "oval.3do", Bytes(1000, 7));
    const fs::path folders = tmp / "FOLDERS";
    fs::create_directories(folders / "empty");
    const fs::path out = tmp / "OUT";
    const fs::path temp = tmp / "OUT.lapsmith-tmp0";
    const std::string full = "no space left on the device holding " + narrow(out);
    const std::string source = narrow(files / "oval" / "oval.3do");
    struct Case {
        const char* what;
        std::vector<long> calls;
        int error;
        fs::path from;
        std::string message;
    };
    const Case cases[] = {
        {"a write on a full device", {__NR_write}, ENOSPC, files, full},
        {"a write beyond the quota", {__NR_write}, EDQUOT, files, full},
        {"a file's flush on a full device", {__NR_fsync}, ENOSPC, files, full},
        {"a folder's flush on a full device", {__NR_fsync}, ENOSPC, folders, full},
        {"a new folder on a full device", testing::folder_making_calls(), ENOSPC, files, full},
        {"a file's flush failing",
         {__NR_fsync},
         EIO,
         files,
         "filesystem error: cannot copy file: Input/output error [" + source + "] [" +
             narrow(temp / "oval" / "oval.3do") + "]"},
        {"a folder's flush failing",
         {__NR_fsync},
         EIO,
         folders,
         "filesystem error: cannot flush folder: Input/output error [" + narrow(temp / "empty") + "]"},
        {"a source that cannot be read",
         {__NR_read},
         EIO,
         files,
         "filesystem error: cannot read file: Input/output error [" + source + "]"},
    };
    for (const Case& c : cases) {
        const std::string message = testing::text_with_failing_calls(
            c.calls, c.error, [&] { return thrown_text([&] { copy_tree(c.from, out); }); });
        EXPECT_EQ(message, c.message) << c.what;
        EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"FOLDERS", "TRACKS"})) << c.what;
    }
    EXPECT_EQ(snapshot(files),
              (std::vector<std::pair<std::string, Bytes> >{{"oval/oval.3do", Bytes(1000, 7)}}));
#endif
}

// A copy run on a full device ends with the error naming the output: a folder's copy, a single
// archive's, and an archive copied into an output folder under its own name (the file it goes to).
TEST(TreeCopy, ACopyRunOnAFullDeviceNamesItsOutput) {
#ifndef __linux__
    GTEST_SKIP() << "the full device is simulated with a Linux system call filter";
#else
    TempFolder tmp;
    testing::write_track_folder(tmp / "TRACKS" / "oval", "oval", {100});
    put_file(tmp / "OVAL.DAT", testing::track_archive("oval", {100}));
    fs::create_directory(tmp / "INTO");
    struct Case {
        fs::path input;
        fs::path output;
        fs::path named;
    };
    const Case cases[] = {
        {tmp / "TRACKS", tmp / "OUT", tmp / "OUT"},
        {tmp / "OVAL.DAT", tmp / "OUT.DAT", tmp / "OUT.DAT"},
        {tmp / "OVAL.DAT", tmp / "INTO", tmp / "INTO" / "OVAL.DAT"},
    };
    for (const Case& c : cases) {
        const std::string error = testing::text_with_failing_calls({__NR_write}, ENOSPC, [&] {
            RunRequest q;
            q.input = narrow(c.input);
            q.output = narrow(c.output);
            q.mode = 0;
            ProgressQueue queue;
            StopFlag stop{0};
            run_batch(q, queue, stop);
            std::string text = "(no error)";
            queue.drain([&](ProgressEvent& e) {
                if (e.kind == EventKind::RunError) text = e.text;
            });
            return text;
        });
        EXPECT_EQ(error, "no space left on the device holding " + narrow(c.named)) << c.output;
        EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"INTO", "OVAL.DAT", "TRACKS"})) << c.output;
        EXPECT_TRUE(fs::is_empty(tmp / "INTO")) << c.output;
    }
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
