#include "batch/discovery.h"

#include <gtest/gtest.h>

#include "tests/support/dat_fixtures.h"

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::raw_dat;
using testing::RawDatEntry;
using testing::TempFolder;

const Bytes kSome = {1, 2, 3, 4};

Bytes track_dat() {
    return raw_dat({{"OVAL.TRK", kSome}, {"OVAL.3DO", kSome}});
}

std::vector<fs::path> found(const fs::path& root) {
    std::vector<fs::path> result;
    find_tracks(root, result);
    return result;
}

std::vector<std::string> relative_names(const fs::path& root) {
    std::vector<std::string> names;
    for (const fs::path& p : found(root)) names.push_back(p.lexically_relative(root).generic_string());
    return names;
}

TEST(FindTracks, DepthFirstInByteWiseLowerCaseOrder) {
    TempFolder tmp;
    // A stray .trk in the root makes the root a track, listed before everything below it.
    put_file(tmp / "Stray.TRK");
    put_file(tmp / "gamma" / "g.trk");
    put_file(tmp / "Beta" / "b.trk");
    put_file(tmp / "alpha" / "a.trk");
    // A folder that is a track is still searched below.
    put_file(tmp / "alpha" / "inner" / "i.trk");
    // Archives of a folder without loose .trk, in name order, before that folder's sub-folders.
    put_file(tmp / "dats" / "oval2.dat", track_dat());
    put_file(tmp / "dats" / "OVAL.DAT", track_dat());
    put_file(tmp / "dats" / "ab.dat", track_dat());
    put_file(tmp / "dats" / "a_b.dat", track_dat());
    put_file(tmp / "dats" / "a" / "deeper.trk");
    put_file(tmp / "empty" / "readme.txt");

    EXPECT_EQ(relative_names(tmp.path()),
              (std::vector<std::string>{".", "alpha", "alpha/inner", "Beta", "dats/a_b.dat", "dats/ab.dat",
                                        "dats/OVAL.DAT", "dats/oval2.dat", "dats/a", "gamma"}));
}

TEST(FindTracks, WhatCountsAsATrack) {
    TempFolder tmp;
    // Loose track files win: the folder's archives are not looked at.
    put_file(tmp / "loose" / "a.trk");
    put_file(tmp / "loose" / "b.dat", track_dat());
    // Two .trk files are still a track; its job reports the problem.
    put_file(tmp / "two" / "a.trk");
    put_file(tmp / "two" / "b.TRK");
    // A file named exactly .trk counts.
    put_file(tmp / "dotonly" / ".trk");
    // Only archives whose directory lists a .trk.
    put_file(tmp / "dats" / "X.DAT", track_dat());
    put_file(tmp / "dats" / "Y.DAT", raw_dat({{"OVAL.3DO", kSome}, {"OVAL.PCX", kSome}}));
    put_file(tmp / "dats" / "one_byte.dat", Bytes{7});
    // A sub-folder named like a .trk file is a folder, not a file.
    put_file(tmp / "subdir" / "x.trk" / "readme.txt");
    put_file(tmp / "nothing" / "oval.3do");

    EXPECT_EQ(relative_names(tmp.path()),
              (std::vector<std::string>{"dats/X.DAT", "dotonly", "loose", "two"}));
}

TEST(FindTracks, FolderWithoutTracksOrMissingGivesNothing) {
    TempFolder tmp;
    put_file(tmp / "a" / "b" / "model.3do");
    EXPECT_TRUE(found(tmp.path()).empty());
    EXPECT_TRUE(found(tmp / "missing").empty());
}

TEST(FindTracks, FollowsLinksAndVisitsEachRealFolderOnce) {
    TempFolder tmp;
    put_file(tmp / "outside" / "oval.trk");
    put_file(tmp / "tracks" / "a" / "a.trk");
    std::error_code ec;
    // tracks/a/back leads to tracks again; tracks/link and tracks/same both lead to one folder elsewhere.
    fs::create_directory_symlink(tmp / "tracks", tmp / "tracks" / "a" / "back", ec);
    if (!ec) fs::create_directory_symlink(tmp / "outside", tmp / "tracks" / "link", ec);
    if (!ec) fs::create_directory_symlink(tmp / "outside", tmp / "tracks" / "same", ec);
    if (ec) GTEST_SKIP() << "folder links not available here: " << ec.message();

    EXPECT_EQ(relative_names(tmp / "tracks"), (std::vector<std::string>{"a", "link"}));
}

struct DatCase {
    const char* what;
    Bytes bytes;
    const char* reason;  // why it is not a track archive; nullptr when it is one
};

TEST(DatHoldsTrk, ReadsOnlyAPlausibleDirectory) {
    Bytes count_20001(2 + 27 * 20001, 0);
    count_20001[0] = 0x21;  // 20001 = 0x4E21
    count_20001[1] = 0x4E;
    Bytes past_end = raw_dat({{"A.TRK", {}}});
    past_end.resize(past_end.size() - 1);  // the 27-byte entry no longer fits

    const std::vector<DatCase> cases = {
        {"plain track archive", track_dat(), nullptr},
        {"upper and lower case", raw_dat({{"x.3do", kSome}, {"Oval.Trk", kSome}}), nullptr},
        {"name of all 13 bytes", raw_dat({{"ABCDEFGHI.TRK", kSome}}), nullptr},
        {"name exactly .trk", raw_dat({{".trk", kSome}}), nullptr},
        {"offset at the very end", raw_dat({{"A.TRK", {}, 29}}), nullptr},
        {"no .trk member", raw_dat({{"OVAL.3DO", kSome}}), "lists no .trk member"},
        {".trk only after the 13 name bytes", raw_dat({{"ABCDEFGHIJ.TR", kSome}}), "lists no .trk member"},
        {"empty file", {}, "too short to be an archive"},
        {"one byte", {1}, "too short to be an archive"},
        {"count 0", raw_dat({}, 0), "no members"},
        {"count 20001", count_20001, "more than 20000 members"},
        {"directory past the end", past_end, "its directory runs past the end of the file"},
        {"count larger than the entries", raw_dat({{"A.TRK", kSome}}, 2),
         "its directory runs past the end of the file"},
        {"empty first name", raw_dat({{"", kSome}, {"A.TRK", kSome}}), "a member name is empty"},
        {"control byte in a name", raw_dat({{"A\x1f", kSome}, {"A.TRK", kSome}}),
         "a member name holds bytes outside printable ASCII"},
        {"byte above 126 in a name", raw_dat({{"A\x7f", kSome}, {"A.TRK", kSome}}),
         "a member name holds bytes outside printable ASCII"},
        {"byte 0xe9 in a name", raw_dat({{"caf\xe9", kSome}, {"A.TRK", kSome}}),
         "a member name holds bytes outside printable ASCII"},
        {"offset past the end before the .trk", raw_dat({{"A.3DO", kSome, 100000}, {"A.TRK", kSome}}),
         "a member's data lies past the end of the file"},
        {"offset past the end after the .trk", raw_dat({{"A.TRK", kSome}, {"A.3DO", kSome, 100000}}),
         nullptr},
    };
    TempFolder tmp;
    int n = 0;
    for (const DatCase& c : cases) {
        fs::path file = tmp / ("case" + std::to_string(n++) + ".dat");
        put_file(file, c.bytes);
        EXPECT_EQ(dat_holds_trk(file), c.reason == nullptr) << c.what;
        EXPECT_STREQ(dat_skip_reason(file), c.reason) << c.what;
    }
    EXPECT_FALSE(dat_holds_trk(tmp / "missing.dat"));
    EXPECT_FALSE(dat_holds_trk(tmp.path()));
    EXPECT_STREQ(dat_skip_reason(tmp / "missing.dat"), "cannot be read");
    EXPECT_STREQ(dat_skip_reason(tmp.path()), "cannot be read");
}

// Every .dat examined and not taken is named with its reason, in walk order; those of a loose-track
// folder are not examined.
TEST(FindTracks, NamesTheArchivesItDidNotTake) {
    TempFolder tmp;
    put_file(tmp / "b.dat", raw_dat({{"OVAL.3DO", kSome}}));
    put_file(tmp / "A.DAT", Bytes{});
    put_file(tmp / "good.dat", track_dat());
    put_file(tmp / "sub" / "c.dat", raw_dat({}, 0));
    put_file(tmp / "loose" / "oval.trk");
    put_file(tmp / "loose" / "d.dat", Bytes{});
    std::vector<fs::path> tracks;
    std::vector<SkippedArchive> skipped;
    find_tracks(tmp.path(), tracks, skipped);
    EXPECT_EQ(tracks, (std::vector<fs::path>{tmp / "good.dat", tmp / "loose"}));
    std::vector<std::string> named;
    for (const SkippedArchive& a : skipped)
        named.push_back(a.path.lexically_relative(tmp.path()).generic_string() + ": " + a.reason);
    EXPECT_EQ(named, (std::vector<std::string>{"A.DAT: too short to be an archive",
                                               "b.dat: lists no .trk member", "sub/c.dat: no members"}));
}

}  // namespace
}  // namespace lapsmith
