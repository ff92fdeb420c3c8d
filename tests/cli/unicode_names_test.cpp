// Tracks whose folders and files are named in Greek, Romanian, Chinese and emoji, below a folder
// named outside any code page too: the console finds, checks and rebuilds them exactly as it does
// the same tracks under plain names, and shows the names as they are.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "files/bytes.h"
#include "files/sha256.h"
#include "files/text.h"
#include "tests/cli/process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unicode_tree.h"

namespace lapsmith::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The report's track entries by name, each without its name and path.
std::map<std::string, Json> tracks_by_name(const std::string& report) {
    std::map<std::string, Json> tracks;
    const Json parsed = Json::parse(report);
    for (Json track : parsed["tracks"]) {
        const std::string name = track["name"];
        track.erase("name");
        track.erase("path");
        tracks[name] = track;
    }
    return tracks;
}

std::string digest(const fs::path& file) {
    return to_hex(sha256(read_whole_file(file)));
}

struct Runs {
    Finished plain;
    Finished unicode;
};

Runs run_both(const std::vector<std::string>& plain_args, const std::vector<std::string>& unicode_args) {
    return {run_program(cli_program(), plain_args), run_program(cli_program(), unicode_args)};
}

void expect_same_tracks(const Runs& runs) {
    ASSERT_EQ(runs.unicode.status, runs.plain.status) << runs.unicode.err;
    const auto plain = tracks_by_name(runs.plain.out);
    const auto unicode = tracks_by_name(runs.unicode.out);
    ASSERT_EQ(unicode.size(), kNamedTrackCount) << runs.unicode.out << runs.unicode.err;
    for (const NamedTrack& t : kNamedTracks) {
        ASSERT_TRUE(unicode.count(t.unicode)) << t.unicode;
        EXPECT_EQ(unicode.at(t.unicode), plain.at(t.plain)) << t.unicode;
        // The log names every track as it is named (UTF-8, as the output is redirected).
        const std::string status = plain.at(t.plain)["status"];
        EXPECT_NE(runs.unicode.err.find(std::string(t.unicode) + ": " + status + "\n"), std::string::npos)
            << runs.unicode.err;
    }
}

TEST(CliUnicodeNames, ChecksAsUnderPlainNames) {
    TempFolder scratch;
    const fs::path plain = scratch / "TRACKS";
    const fs::path unicode = scratch / path_from_narrow(kUnicodeRoot) / "TRACKS";
    make_named_trees(plain, unicode);
    const Runs runs = run_both({"check", narrow(plain), "--jobs", "2", "--json", "-"},
                               {"check", narrow(unicode), "--jobs", "2", "--json", "-"});
    expect_same_tracks(runs);
    EXPECT_NE(runs.unicode.err.find("N\xC3\xBCrburg: "), std::string::npos) << runs.unicode.err;
    EXPECT_EQ(Json::parse(runs.unicode.out)["input"], narrow(unicode));
}

TEST(CliUnicodeNames, RebuildsTheSameBytesAsUnderPlainNames) {
    TempFolder scratch;
    const fs::path plain = scratch / "TRACKS";
    const fs::path unicode = scratch / path_from_narrow(kUnicodeRoot) / "TRACKS";
    make_named_trees(plain, unicode);
    const fs::path plain_out = scratch / "OUT";
    const fs::path unicode_out =
        scratch / path_from_narrow(kUnicodeRoot) / path_from_narrow("\xE5\x87\xBA OUT");
    const Runs runs =
        run_both({"rebuild", narrow(plain), "--out", narrow(plain_out), "--jobs", "2", "--json", "-"},
                 {"rebuild", narrow(unicode), "--out", narrow(unicode_out), "--jobs", "2", "--json", "-"});
    expect_same_tracks(runs);
    EXPECT_NE(runs.unicode.err.find("  ->  " + narrow(unicode_out) + "\n"), std::string::npos)
        << runs.unicode.err;
    int rebuilt = 0;
    for (const NamedTrack& t : kNamedTracks) {
        for (const char* extension : {".trk", ".3do"}) {
            const fs::path from_plain = named(plain_out, t.plain, extension);
            const fs::path from_unicode = named(unicode_out, t.unicode, extension);
            ASSERT_TRUE(fs::exists(from_unicode)) << t.unicode << extension;
            EXPECT_EQ(digest(from_unicode), digest(from_plain)) << t.unicode << extension;
        }
        rebuilt += digest(named(plain_out, t.plain, ".3do")) != digest(named(plain, t.plain, ".3do"));
    }
    // The comparison means something only if some tracks were rebuilt and some left alone.
    EXPECT_GT(rebuilt, 0);
    EXPECT_LT(rebuilt, static_cast<int>(kNamedTrackCount));
}

// In place, the originals are kept beside the rebuilt models under their own names (NAME.orig), and
// restore puts them back: the tree is as it was, byte for byte.
TEST(CliUnicodeNames, RestoresInPlaceRebuiltTracks) {
    TempFolder scratch;
    const fs::path unicode = scratch / path_from_narrow(kUnicodeRoot) / "TRACKS";
    make_named_trees(scratch / "TRACKS", unicode);
    const auto before = snapshot(unicode);
    Finished rebuilt =
        run_program(cli_program(), {"rebuild", narrow(unicode), "--in-place", "--force", "--jobs", "2"});
    EXPECT_EQ(rebuilt.err, "");
    EXPECT_NE(snapshot(unicode), before);
    EXPECT_TRUE(fs::exists(named(unicode, kNamedTracks[0].unicode, ".3do.orig")));
    Finished restored = run_program(cli_program(), {"restore", narrow(unicode), "--jobs", "2"});
    EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
    EXPECT_EQ(snapshot(unicode), before);
}

#ifndef _WIN32
// Outside Windows a name is bytes and need not be UTF-8. Such a track is checked like any other, and
// the log, UTF-8 throughout, shows its stray bytes escaped; one that fails names itself so in its
// error, and the run goes on.
TEST(CliUnicodeNames, NamesThatAreNotUtf8AreShownEscaped) {
    TempFolder scratch;
    const fs::path tracks = scratch / "TRACKS";
    const support::SynthTrack track = named_track(1);
    const std::string latin1 = "N\xFCrburg";        // Latin-1
    const std::string surrogate = "x\xED\xA0\x80";  // the form a lone surrogate travels in
    put_file(named(tracks, latin1, ".trk"), track.trk_bytes);
    put_file(named(tracks, latin1, ".3do"), track.model_bytes);
    put_file(named(tracks, surrogate, ".trk"), track.trk_bytes);
    put_file(named(tracks, "plain", ".trk"), track.trk_bytes);
    put_file(named(tracks, "plain", ".3do"), track.model_bytes);

    Finished run = run_program(cli_program(), {"check", narrow(tracks), "--json", "-"});
    EXPECT_EQ(run.status, 1);
    const std::string checked = Json::parse(run.out)["tracks"][0]["status"];
    EXPECT_NE(run.err.find("N\\xfcrburg: " + checked + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("plain: " + checked + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("x\\xed\\xa0\\x80: FAILED\n    error: no x\\xed\\xa0\\x80.3do in " +
                           printable(narrow(tracks / surrogate)) + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("3 track(s): 2 checked, 1 failed"), std::string::npos) << run.err;
    // Every byte of these names was escaped: no stray one reached the log.
    EXPECT_TRUE(std::all_of(run.err.begin(), run.err.end(), [](char c) { return (c & 0x80) == 0; }))
        << run.err;
}
#endif

}  // namespace
}  // namespace lapsmith::testing
