/*
 * Runs the settings code on text held in a map instead of a file. load_settings asks a reader for
 * one key at a time, and settings_entries gives the ordered pairs that the round-trip test feeds
 * back through the same reader. Switches and the mode are interpreted on loading, while the
 * tolerance, reach and job count stay as text.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "window/settings.h"

namespace lapsmith {
namespace {

// A settings section as key -> stored text; absent keys give the caller's fallback.
ProfileReader reader_for(const std::map<std::string, std::string>& section) {
    // The reader holds its own copy of the map, so it does not depend on the caller's temporary. A
    // present key with empty text gives that empty text, not the fallback.
    return [section](const char* key, const char* fallback) {
        auto it = section.find(key);
        return it == section.end() ? std::string(fallback) : it->second;
    };
}

TEST(Settings, FirstStartWithoutFileGivesDefaults) {
    Settings s = load_settings(reader_for({}));
    EXPECT_EQ(s.input, "");
    EXPECT_EQ(s.output, "");
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(s.tol, "0.25");
    EXPECT_EQ(s.skip_below, "1.0");
    // The default depends on the machine, so it is computed here too; hardware_concurrency may
    // return 0 when the count is unknown.
    EXPECT_EQ(s.jobs, jobs_for_threads(std::thread::hardware_concurrency()));
    EXPECT_FALSE(s.force);
    EXPECT_FALSE(s.asphalt_only);
    EXPECT_FALSE(s.no_walls);
    EXPECT_FALSE(s.settle);
    EXPECT_EQ(s.reach, "12");
    EXPECT_FALSE(s.dry_run);
    EXPECT_FALSE(s.from_orig);
}

TEST(Settings, SwitchesAreOnOnlyForExactlyOne) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true},   {"0", false},  {"", false},   {"true", false},
        {"01", false}, {"1 ", false}, {" 1", false}, {"2", false},
    };
    // The whole text must match: "01" and "1 " mean off, although the mode accepts "02" and " 1"
    // as numbers.
    for (auto [text, want] : cases) {
        Settings s = load_settings(reader_for({{"force", text},
                                               {"asphalt_only", text},
                                               {"no_walls", text},
                                               {"settle", text},
                                               {"dry_run", text},
                                               {"from_orig", text}}));
        EXPECT_EQ(s.force, want) << '"' << text << '"';
        EXPECT_EQ(s.asphalt_only, want) << '"' << text << '"';
        EXPECT_EQ(s.no_walls, want) << '"' << text << '"';
        EXPECT_EQ(s.settle, want) << '"' << text << '"';
        EXPECT_EQ(s.dry_run, want) << '"' << text << '"';
        EXPECT_EQ(s.from_orig, want) << '"' << text << '"';
    }
}

// Leading blanks, a plus sign and zeros are accepted, and reading stops at the first character
// that does not fit, so "3.5" gives 3. Anything outside 0 to 3 becomes 0, including a number too
// long for an int.
TEST(Settings, ModeFromLeadingDigitsFallsBackToCopy) {
    const std::pair<const char*, int> cases[] = {
        {"0", 0},
        {"1", 1},
        {"2", 2},
        {"3", 3},
        {"4", 0},
        {"-1", 0},
        {"abc", 0},
        {"", 0},
        {"2x", 2},
        {" 1", 1},
        {"+2", 2},
        {"02", 2},
        {"99999999999999999999", 0},
        {"3.5", 3},
    };
    for (auto [text, want] : cases)
        EXPECT_EQ(load_settings(reader_for({{"mode", text}})).mode, want) << '"' << text << '"';
}

TEST(Settings, LeadingIntegerSaturatesInsteadOfOverflowing) {
    EXPECT_EQ(leading_integer("2147483647"), 2147483647);
    EXPECT_EQ(leading_integer("2147483648"), 2147483647);
    // The literal 2147483648 does not fit in a 32-bit int, so the minimum is spelled as a
    // subtraction that stays in int.
    EXPECT_EQ(leading_integer("-99999999999999"), -2147483647 - 1);
    EXPECT_EQ(leading_integer("  -12abc"), -12);
}

TEST(Settings, WrittenInOrderAndReadBackUnchanged) {
    Settings s;
    s.input = "C:\\Games\\TRACKS";
    s.output = "C:\\Games\\TRACKS_rebuilt";
    s.mode = mode::check;
    s.tol = "abc";  // stored as typed; only Start validates
    s.skip_below = "-0.5";
    s.jobs = "2.9";
    s.force = true;
    s.no_walls = true;
    s.settle = true;
    s.reach = "72,0 in";  // as typed, like the tolerance
    s.dry_run = true;

    auto entries = settings_entries(s);
    const char* order[] = {"input",        "output",   "mode",   "tol",   "skip_below", "jobs",     "force",
                           "asphalt_only", "no_walls", "settle", "reach", "dry_run",    "from_orig"};
    // This must stop the test on a mismatch, because the loop below indexes order by the size of
    // entries.
    ASSERT_EQ(entries.size(), std::size(order));
    std::map<std::string, std::string> section;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_STREQ(entries[i].first, order[i]);
        section[entries[i].first] = entries[i].second;
    }
    EXPECT_EQ(section["mode"], "2");
    EXPECT_EQ(section["force"], "1");
    EXPECT_EQ(section["asphalt_only"], "0");
    EXPECT_EQ(section["settle"], "1");
    EXPECT_EQ(section["reach"], "72,0 in");
    EXPECT_EQ(section["dry_run"], "1");
    EXPECT_EQ(section["from_orig"], "0");
    EXPECT_EQ(load_settings(reader_for(section)), s);
    s.mode = mode::restore;
    s.dry_run = false;
    s.from_orig = true;
    // Without clearing, a key missing from the second list would be hidden by its value from the
    // first.
    section.clear();
    for (const auto& [key, value] : settings_entries(s)) section[key] = value;
    EXPECT_EQ(section["mode"], "3");
    EXPECT_EQ(load_settings(reader_for(section)), s);
}

// The name after the last separator of either kind is replaced, even when a path mixes both. With
// no separator, or an empty path, only the bare file name is left.
TEST(Settings, FileSitsBesideTheProgram) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Program Files\\Lapsmith\\lapsmith.exe", "C:\\Program Files\\Lapsmith\\lapsmith_gui.ini"},
        {"/opt/lapsmith/bin/lapsmith", "/opt/lapsmith/bin/lapsmith_gui.ini"},
        {"C:/tools\\x/lapsmith.exe", "C:/tools\\x/lapsmith_gui.ini"},
        {"C:\\tools/x\\lapsmith.exe", "C:\\tools/x\\lapsmith_gui.ini"},
        {"lapsmith.exe", "lapsmith_gui.ini"},
        {"", "lapsmith_gui.ini"},
    };
    for (auto [exe, want] : cases) EXPECT_EQ(settings_file_path(exe), want) << exe;
}

}  // namespace
}  // namespace lapsmith
