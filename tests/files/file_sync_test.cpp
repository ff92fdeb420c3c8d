// The platform layer's copy of a file: what it copies, what it refuses, and how it tells a full
// device and an unreadable source from the other failures.

#include "files/file_sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "files/bytes.h"
#include "tests/support/failing_calls.h"
#include "tests/support/temp_folder.h"

#ifdef __linux__
#include <cerrno>
#endif

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::get_file;
using testing::put_file;
using testing::TempFolder;

// Gives each result a readable name, so a failed EXPECT_STREQ shows the outcome in words. A value
// outside the cases falls through to "?", which no test expects.
const char* name_of(sync::TempWrite result) {
    switch (result) {
        case sync::TempWrite::written:
            return "written";
        case sync::TempWrite::exists:
            return "exists";
        case sync::TempWrite::cannot_create:
            return "cannot_create";
        case sync::TempWrite::no_space:
            return "no_space";
        case sync::TempWrite::failed:
            return "failed";
        case sync::TempWrite::cannot_read:
            return "cannot_read";
    }
    return "?";
}

TEST(FileSync, CopyKeepsTheContentAndThePermissions) {
    TempFolder dir;
    // Several chunks of the copy and a part of one.
    Bytes content(600001);
    // Since 7 * 256 is a multiple of 256, i * 7 alone would repeat every 256 bytes; i / 256 moves
    // each block on by one. Byte 0 is 0 and byte 256 is 1, so a block taken from its neighbour's
    // place shows up in the comparison.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    struct Case {
        const char* name;
        Bytes bytes;
        fs::perms perms;
    };
    const Case cases[] = {
        {"large.3do", content, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
        {"empty.3do", {}, fs::perms::owner_read | fs::perms::owner_write},
        {"locked.3do", {1, 2, 3}, read_only},
    };
    for (const Case& c : cases) {
        const fs::path from = dir / c.name;
        put_file(from, c.bytes);
        // The content goes in first, because a file that is already read-only may refuse to be
        // opened for writing.
        fs::permissions(from, c.perms);
        const fs::path to = dir / (std::string("copy-") + c.name);
        std::error_code error;
        EXPECT_STREQ(name_of(sync::copy_new_file(from, to, error)), "written") << c.name;
        EXPECT_FALSE(error) << c.name;
        EXPECT_EQ(get_file(to), c.bytes) << c.name;
#ifdef _WIN32
        // Read-only is the one permission a Windows file keeps.
        EXPECT_EQ(fs::status(to).permissions() & fs::perms::owner_write,
                  fs::status(from).permissions() & fs::perms::owner_write)
            << c.name;
#else
        // The whole mode is compared, so a copy left with the default mode of a new file would
        // fail for "locked.3do".
        EXPECT_EQ(fs::status(to).permissions(), c.perms) << c.name;
#endif
    }
}

TEST(FileSync, CopyRefusals) {
    TempFolder dir;
    const fs::path source = dir / "oval.3do";
    put_file(source, Bytes{1, 2});
    const fs::path taken = dir / "taken.3do";
    // The content differs from the source's {1, 2}, so an overwritten target can be told from an
    // untouched one.
    put_file(taken, Bytes{9});
    fs::create_directory(dir / "folder");
    struct Case {
        const char* what;
        fs::path from;
        fs::path to;
        const char* result;
    };
    const Case cases[] = {
        {"a name that is taken", source, taken, "exists"},
        {"a missing folder", source, dir / "missing" / "x.3do", "cannot_create"},
        {"a missing source", dir / "missing.3do", dir / "x.3do", "cannot_read"},
        {"a folder for a source", dir / "folder", dir / "y.3do", "cannot_read"},
    };
    for (const Case& c : cases) {
        std::error_code error;
        EXPECT_STREQ(name_of(sync::copy_new_file(c.from, c.to, error)), c.result) << c.what;
        // A refusal has to fill in the error code as well as return its result.
        EXPECT_TRUE(error) << c.what;
    }
    // The refused copy must leave the file that held the name as it was.
    EXPECT_EQ(get_file(taken), Bytes{9});
    // A source that cannot even be opened leaves no file behind.
    EXPECT_FALSE(fs::exists(dir / "x.3do"));
}

TEST(FileSync, CopyOnAFullDevice) {
#ifndef __linux__
    GTEST_SKIP() << "the full device is simulated with a Linux system call filter";
#else
    TempFolder dir;
    const fs::path from = dir / "oval.3do";
    put_file(from, Bytes(1000, 5));
    // Each pass makes one call fail with ENOSPC: write while the content is copied, or fsync when
    // it is flushed. Both must be reported as a full device.
    for (const long call : {long{__NR_write}, long{__NR_fsync}}) {
        // The call number in the name gives each pass its own target, so a file left by the first
        // pass could not turn the second result into "exists".
        const fs::path to = dir / ("copy" + std::to_string(call));
        // The result and the verdict of is_no_space on the error code are joined into one string,
        // so a single comparison covers both.
        const std::string outcome = testing::text_with_failing_calls({call}, ENOSPC, [&] {
            std::error_code error;
            const std::string result = name_of(sync::copy_new_file(from, to, error));
            return result + (sync::is_no_space(error) ? ", full" : ", not full");
        });
        EXPECT_EQ(outcome, "no_space, full") << call;
    }
#endif
}

TEST(FileSync, FlushingAFolder) {
    TempFolder dir;
    // The returned error code converts to false when there is no error.
    EXPECT_FALSE(sync::flush_folder(dir.path()));
#ifndef _WIN32
    EXPECT_EQ(sync::flush_folder(dir / "missing"), std::errc::no_such_file_or_directory);
#endif
}

}  // namespace
}  // namespace lapsmith
