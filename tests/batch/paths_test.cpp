#include "batch/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "tests/support/temp_folder.h"

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::TempFolder;

// The resolving of many paths below shared folders gives the library's answer for every one of them,
// in any order, links and missing paths included: folders already known are not resolved again.
TEST(WeaklyCanonical, AgreesWithTheLibraryWhateverWasResolvedBefore) {
    TempFolder tmp;
    put_file(tmp / "tree" / "a" / "b" / "oval.trk");
    put_file(tmp / "outside" / "c" / "hill.trk");
    std::vector<fs::path> paths = {
        tmp / "tree" / "a" / "b" / "oval.trk",
        tmp / "tree" / "a" / "b",
        tmp / "tree",
        tmp / "tree" / "a" / "missing" / "deeper",
        tmp / "tree" / "a" / ".." / "a" / "b",
        tmp / "tree" / "a" / "b" / "",
        tmp / "tree" / "a" / "b" / ".",
        tmp / "outside" / "c" / "hill.trk",
    };
    std::error_code ec;
    fs::create_directory_symlink(tmp / "outside", tmp / "tree" / "a" / "link", ec);
    if (!ec) fs::create_directory_symlink(fs::path("..") / "..", tmp / "tree" / "a" / "b" / "up", ec);
    if (!ec) {
        // Through links, and below a link into the tree's own folders again.
        paths.push_back(tmp / "tree" / "a" / "link" / "c" / "hill.trk");
        paths.push_back(tmp / "tree" / "a" / "link");
        paths.push_back(tmp / "tree" / "a" / "b" / "up" / "a" / "b" / "oval.trk");
        paths.push_back(tmp / "tree" / "a" / "b" / "up" / "link" / "c");
    }
    const fs::path here = fs::current_path();
    fs::current_path(tmp.path());
    paths.push_back(fs::path("tree") / "a" / "b" / "oval.trk");
    paths.push_back(fs::path("tree") / "a");

    for (const bool reversed : {false, true}) {
        CanonicalFolders folders;
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const fs::path& path = paths[reversed ? paths.size() - 1 - k : k];
            std::error_code mine, theirs;
            EXPECT_EQ(weakly_canonical(path, folders, mine), fs::weakly_canonical(path, theirs)) << path;
            EXPECT_EQ(mine, theirs) << path;
        }
    }
    fs::current_path(here);
}

}  // namespace
}  // namespace lapsmith
