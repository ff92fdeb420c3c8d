// The real window over tracks named in Greek, Romanian, Chinese and emoji: such an Input is typed,
// dropped and remembered as it is, and its tracks are listed, checked and rebuilt exactly as the
// same tracks under plain names. The text goes through the controls' wide messages, as typing would.

#include <windows.h>
// windows.h first: the other Windows headers need its types.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "files/bytes.h"
#include "files/sha256.h"
#include "files/text.h"
#include "gui_driver_win32.h"
#include "tests/support/unicode_tree.h"
#include "window/controls.h"

namespace fs = std::filesystem;

namespace lapsmith {
namespace {

using gui::Driver;
using testing::kNamedTrackCount;
using testing::kNamedTracks;
using testing::kUnicodeRoot;
using testing::named;

// Reads a control's text through the wide API and returns it as UTF-8. The buffer has one
// character more than the reported length because GetWindowTextW writes its terminating null
// inside the count it is given. The resize then cuts the string to what was really copied, since
// the reported length may be too high. An empty control gives a one-character buffer and an empty
// result.
std::string wide_text(HWND control) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return utf8_from_wide(text);
}

// SetWindowTextW returns after the control has taken the text, so the temporary wide string lives
// long enough for the pointer passed here.
void set_wide_text(HWND control, const std::string& text) {
    SetWindowTextW(control, wide_from_utf8(text).c_str());
}

// The row travels in wParam and the column in iSubItem. The buffer starts zeroed, so a cell that
// can't be read comes back as an empty string, and a text over 1023 characters would be cut.
std::string wide_cell(const Driver& d, int row, int column) {
    wchar_t text[1024] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = static_cast<int>(std::size(text));
    SendMessageW(d.control(kTrackList), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return utf8_from_wide(text);
}

// A finished run as the window shows it: each row's Status, Before and After by the row's name.
struct Shown {
    // Keyed by name, so two runs can be compared even if their rows stand in a different order.
    std::map<std::string, std::array<std::string, 3>> rows;
    std::string log;
};

class UnicodeNamesWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ui_ = start_ui(GetModuleHandleW(nullptr)); }
    static void TearDownTestSuite() { end_ui(ui_); }

    void SetUp() override {
        remove_ini();
        scratch_ = fs::temp_directory_path() / "lapsmith_gui_unicode_names";
        // No error code is passed here, unlike in TearDown: a leftover tree that can't be removed
        // throws and fails the test, instead of mixing old files into the new trees.
        fs::remove_all(scratch_);
        plain_ = scratch_ / "TRACKS";
        unicode_ = scratch_ / path_from_narrow(kUnicodeRoot) / "TRACKS";
        testing::make_named_trees(plain_, unicode_);
    }
    void TearDown() override {
        remove_ini();
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }

    static void remove_ini() {
        std::error_code ec;
        fs::remove(gui::ini_file(), ec);
    }

    // A run of the given mode over input (into output for a copy), with two jobs.
    static Shown run(const fs::path& input, int mode_button, const fs::path& output = {}) {
        // Each run opens its own window, which may start with the settings an earlier run in the
        // same test saved. Input, mode and job count are therefore set every time, and Output
        // whenever one is given.
        Driver d(ui_);
        set_wide_text(d.control(kInputEdit), narrow(input));
        d.click(mode_button);
        if (!output.empty()) set_wide_text(d.control(kOutputEdit), narrow(output));
        d.set_text(kJobsEdit, "2");
        d.click(kStartButton);
        const bool ended =
            d.pump_until([&] { return d.window().running.load() == 0 && d.enabled(kStartButton); },
                         std::chrono::minutes(5));
        // An ASSERT can't stand here: it returns without a value, which a function returning Shown
        // doesn't allow.
        EXPECT_TRUE(ended);
        Shown shown;
        for (int row = 0; row < d.rows(); ++row)
            shown.rows[wide_cell(d, row, 0)] = {wide_cell(d, row, 1), wide_cell(d, row, 2),
                                                wide_cell(d, row, 3)};
        shown.log = wide_text(d.control(kLogEdit));
        return shown;
    }

    // Pairs each track's row under its Unicode name with the row of the same track under its plain
    // name. Status, Before and After must all match. The plain run serves as the expected result,
    // so no figures are written down here.
    static void expect_same_rows(const Shown& plain, const Shown& unicode) {
        ASSERT_EQ(unicode.rows.size(), kNamedTrackCount) << unicode.log;
        for (const testing::NamedTrack& t : kNamedTracks) {
            // Checked before at(), which would throw on a missing name and hide the log that
            // explains it.
            ASSERT_TRUE(unicode.rows.count(t.unicode)) << t.unicode << "\n" << unicode.log;
            EXPECT_EQ(unicode.rows.at(t.unicode), plain.rows.at(t.plain)) << t.unicode;
            // The leading line break makes the name start a line of the log, so a match inside a
            // path or another entry doesn't count.
            EXPECT_NE(unicode.log.find("\r\n" + std::string(t.unicode) + ": " + plain.rows.at(t.plain)[0]),
                      std::string::npos)
                << unicode.log;
        }
    }

    static Ui ui_;
    fs::path scratch_;
    fs::path plain_;
    fs::path unicode_;
};

Ui UnicodeNamesWindowTest::ui_;

TEST_F(UnicodeNamesWindowTest, ChecksAsUnderPlainNames) {
    const Shown plain = run(plain_, kModeCheck);
    const Shown unicode = run(unicode_, kModeCheck);
    expect_same_rows(plain, unicode);
    EXPECT_NE(unicode.log.find(" " + narrow(unicode_) + " ----\r\n5 track(s) found\r\n"), std::string::npos)
        << unicode.log;
}

TEST_F(UnicodeNamesWindowTest, RebuildsTheSameBytesAsUnderPlainNames) {
    const fs::path plain_out = scratch_ / "OUT";
    // The space after the last escape also ends it; a hex digit there would be read as part of the
    // escape.
    const fs::path unicode_out =
        scratch_ / path_from_narrow(kUnicodeRoot) / path_from_narrow("\xE5\x87\xBA OUT");
    const Shown plain = run(plain_, kModeCopy, plain_out);
    const Shown unicode = run(unicode_, kModeCopy, unicode_out);
    expect_same_rows(plain, unicode);
    EXPECT_NE(unicode.log.find("  ->  " + narrow(unicode_out) + "\r\n"), std::string::npos) << unicode.log;
    int rebuilt = 0;
    for (const testing::NamedTrack& t : kNamedTracks) {
        for (const char* extension : {".trk", ".3do"}) {
            const fs::path from_unicode = named(unicode_out, t.unicode, extension);
            ASSERT_TRUE(fs::exists(from_unicode)) << t.unicode << extension;
            EXPECT_EQ(to_hex(sha256(read_whole_file(from_unicode))),
                      to_hex(sha256(read_whole_file(named(plain_out, t.plain, extension)))))
                << t.unicode << extension;
        }
        // Each comparison adds 0 or 1, so this counts the models that differ from their input.
        rebuilt += read_whole_file(named(unicode_out, t.unicode, ".3do")) !=
                   read_whole_file(named(unicode_, t.unicode, ".3do"));
    }
    // With five tracks the count must lie between 1 and 4: at least one model was changed and at
    // least one was copied as it was, so the byte comparison above covers both outcomes.
    EXPECT_GT(rebuilt, 0);
    EXPECT_LT(rebuilt, static_cast<int>(kNamedTrackCount));
}

// A dropped folder becomes the Input, its copy the Output; a run keeps them in the settings file,
// and the next window opens with them, every character intact.
TEST_F(UnicodeNamesWindowTest, DroppedInputIsShownAndRemembered) {
    const fs::path track = named(unicode_, kNamedTracks[2].unicode);
    {
        Driver d(ui_);
        // Sent, not posted: the window has dealt with the drop when the call returns, so the
        // fields can be read without pumping.
        SendMessageW(d.hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(gui::drop_of(track)), 0);
        EXPECT_EQ(wide_text(d.control(kInputEdit)), narrow(track));
        EXPECT_EQ(wide_text(d.control(kOutputEdit)), narrow(track) + "_rebuilt");
        d.click(kModeCheck);
        d.click(kStartButton);
        EXPECT_TRUE(d.pump_until([&] { return d.window().running.load() == 0 && d.enabled(kStartButton); },
                                 std::chrono::minutes(5)));
        EXPECT_EQ(wide_cell(d, 0, 0), kNamedTracks[2].unicode);
        EXPECT_EQ(wide_cell(d, 0, 1).rfind("checked", 0), 0u) << wide_cell(d, 0, 1);
    }
    // The first window is gone by now and this one gets no start input, so the texts below can
    // come only from the settings file.
    Driver again(ui_);
    EXPECT_EQ(wide_text(again.control(kInputEdit)), narrow(track));
    EXPECT_EQ(wide_text(again.control(kOutputEdit)), narrow(track) + "_rebuilt");
}

}  // namespace
}  // namespace lapsmith
