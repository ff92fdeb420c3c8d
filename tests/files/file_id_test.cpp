/*
 * Checks that file_id gives equal values for paths that lead to one file or folder, different
 * values for different ones, and no value when nothing is there. Each test builds a small tree in
 * its own TempFolder, takes ids of known paths and compares other spellings, links and neighbours
 * with them. Where the system refuses to make links, the test is skipped instead of failing.
 */
#include "files/file_id.h"

#include <gtest/gtest.h>

#include <system_error>

#include "tests/support/temp_folder.h"

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::TempFolder;

TEST(FileId, OneFileUnderEveryNameItHas) {
    TempFolder tmp;
    put_file(tmp / "a.bin", Bytes{1});
    put_file(tmp / "b.bin", Bytes{1});
    const std::optional<FileId> a = file_id(tmp / "a.bin");
    // Two empty optionals compare equal, so without a value here the equalities below would prove
    // nothing.
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(file_id(tmp / "a.bin"), a);
    EXPECT_EQ(file_id(tmp / "." / "a.bin"), a);
    // Two files of equal content, and a file and its folder, are different files.
    EXPECT_NE(file_id(tmp / "b.bin"), a);
    EXPECT_NE(file_id(tmp.path()), a);

    std::error_code ec;
    fs::create_hard_link(tmp / "a.bin", tmp / "hard.bin", ec);
    if (ec) GTEST_SKIP() << "hard links not available here: " << ec.message();
    EXPECT_EQ(file_id(tmp / "hard.bin"), a);
}

TEST(FileId, FoldersToo) {
    TempFolder tmp;
    fs::create_directories(tmp / "x" / "inner");
    fs::create_directory(tmp / "y");
    const std::optional<FileId> x = file_id(tmp / "x");
    ASSERT_TRUE(x.has_value());
    // Joining paths doesn't resolve "..", so the two spellings differ as text and only the folder
    // they reach is the same.
    EXPECT_EQ(file_id(tmp / "x" / "inner" / ".."), x);
    EXPECT_NE(file_id(tmp / "y"), x);
    EXPECT_NE(file_id(tmp / "x" / "inner"), x);
}

TEST(FileId, NothingForAMissingPath) {
    TempFolder tmp;
    EXPECT_EQ(file_id(tmp / "missing"), std::nullopt);
    EXPECT_EQ(file_id(tmp / "missing" / "deeper.bin"), std::nullopt);
}

// Links are followed, to a file or a folder; a broken one leads to nothing.
TEST(FileId, ThroughLinks) {
    TempFolder tmp;
    put_file(tmp / "x" / "a.bin", Bytes{1});
    std::error_code ec;
    fs::create_symlink(tmp / "x" / "a.bin", tmp / "file_link", ec);
    // Each link is tried only if the one before succeeded, so ec still holds the first failure
    // when it is tested.
    if (!ec) fs::create_directory_symlink(tmp / "x", tmp / "folder_link", ec);
    if (!ec) fs::create_symlink(tmp / "missing", tmp / "broken", ec);
    if (ec) GTEST_SKIP() << "links not available here: " << ec.message();
    EXPECT_EQ(file_id(tmp / "file_link"), file_id(tmp / "x" / "a.bin"));
    EXPECT_EQ(file_id(tmp / "folder_link"), file_id(tmp / "x"));
    EXPECT_EQ(file_id(tmp / "folder_link" / "a.bin"), file_id(tmp / "x" / "a.bin"));
    EXPECT_EQ(file_id(tmp / "broken"), std::nullopt);
}

}  // namespace
}  // namespace lapsmith
