/*
 * Writes the sample track tree to a temporary folder and checks it from the outside: which files
 * appear, whether the loader and parsers accept them, and how far each model lies from its
 * surface. Each test gets its own root path from the fixture, and the tree goes into a subfolder
 * that the fixture names but does not create. That matters because the writer refuses a folder
 * that already exists, which the second test provokes on purpose.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "files/dat.h"
#include "files/o3d.h"
#include "files/text.h"
#include "files/track.h"
#include "surface/deviation.h"
#include "surface/inverse.h"
#include "surface/trk.h"
#include "tools/support/synth.h"

namespace lapsmith::support {
namespace {

namespace fs = std::filesystem;

class SampleTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock's tick count goes into the folder name so that successive tests do not land in
        // the same folder.
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root_ = fs::temp_directory_path() / ("lapsmith_samples_" + std::to_string(stamp));
        tracks_ = root_ / "TRACKS";
    }
    void TearDown() override {
        // With an error code passed in, a failed removal is reported there instead of thrown, so
        // cleanup cannot fail a test.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_, tracks_;
};

TEST_F(SampleTree, HoldsThePromisedTracks) {
    write_sample_tree(tracks_);

    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(tracks_))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), tracks_).generic_string());
    const std::set<std::string> expected{"Circuit.DAT",
                                         "Classics/Sunken/SUNKEN.trk",
                                         "Classics/Sunken/Sunken.3DO",
                                         "Eight/EIGHT.3DO",
                                         "Eight/Eight.trk",
                                         "Highbank/HIGHBANK.3DO",
                                         "Highbank/highbank.trk",
                                         "Hillside/HILLSIDE.TRK",
                                         "Hillside/Hillside.3do",
                                         "Oval/OVAL.3DO",
                                         "Oval/Oval.trk",
                                         "Oval/readme.txt",
                                         "Pitlane/pitlane.trk",
                                         "Pitlane/track.3do",
                                         "Raised/Raised.TRK",
                                         "Raised/raised.3do"};
    EXPECT_EQ(files, expected);

    // Loose folders in mixed case, a nested folder and an archive: each loads and parses.
    // Each loads and parses; the models lie off the surface by different amounts, and two of them
    // already match at the default threshold of 1 in. One crosses itself.
    const struct {
        const char* path;
        const char* name;
        // The 90th percentile must lie in a half-open range: exactly 1.0 would fail for Oval (0.0
        // to 1.0) but pass for Hillside (1.0 to 10.0).
        double p90_low, p90_high;
        std::int32_t crossings;
    } tracks[] = {{"Oval", "oval", 0.0, 1.0, 0},
                  {"Hillside", "hillside", 1.0, 10.0, 0},
                  {"Highbank", "highbank", 10.0, 60.0, 0},
                  {"Raised", "raised", 1.2, 2.0, 0},
                  {"Classics/Sunken", "sunken", 0.3, 1.0, 0},
                  {"Circuit.DAT", "circuit", 1.0, 10.0, 0},
                  {"Eight", "eight", 1.0, 10.0, 1}};
    for (const auto& t : tracks) {
        SCOPED_TRACE(t.path);
        const Track track = load_track(tracks_ / t.path);
        EXPECT_EQ(track.name, t.name);
        const TRK trk = parse_trk(track.trk_bytes);
        const O3D model(track.model_bytes);
        Inverse inverse(trk);
        EXPECT_EQ(inverse.crossings, t.crossings);
        const DeviationStats stats = measure_road(model, trk, inverse);
        EXPECT_GE(stats.p90, t.p90_low);
        EXPECT_LT(stats.p90, t.p90_high);
    }
    // The path must keep the file's own upper-case spelling, although the track's name comes back
    // as "oval".
    EXPECT_EQ(load_track(tracks_ / "Oval").model_path.filename(), fs::path("OVAL.3DO"));

    // The archive holds its track among other members.
    std::set<std::string> members;
    for (const DatEntry& e : read_dat_directory(read_whole_file(tracks_ / "Circuit.DAT")))
        members.insert(dat_entry_name(e));
    EXPECT_EQ(members,
              (std::set<std::string>{"circuit.txt", "circuit.trk", "sky.pcx", "circuit.3do", "horn.wav"}));

    // The one that fails: its model does not carry the track's name.
    try {
        load_track(tracks_ / "Pitlane");
        // Reached only when the load does not throw; without it the test would pass silently.
        ADD_FAILURE() << "Pitlane loaded";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "no pitlane.3do in " + narrow(tracks_ / "Pitlane"));
    }
}

TEST_F(SampleTree, RefusesToOverwriteAnExistingTree) {
    fs::create_directories(tracks_ / "Oval");
    // Three bytes that are no real track serve as a marker: any overwrite would change them.
    write_whole_file(tracks_ / "Oval" / "Oval.trk", Bytes{1, 2, 3});
    try {
        write_sample_tree(tracks_);
        ADD_FAILURE() << "wrote over an existing tree";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "already exists, not overwriting: " + narrow(tracks_));
    }
    EXPECT_EQ(read_whole_file(tracks_ / "Oval" / "Oval.trk"), (Bytes{1, 2, 3}));
    // A folder the writer would otherwise have made is absent, so the refusal left no partial tree
    // beside the old one.
    EXPECT_FALSE(fs::exists(tracks_ / "Hillside"));
}

}  // namespace
}  // namespace lapsmith::support
