// The real window, opened in this process and driven through window messages.

#include <windows.h>
// windows.h first: the other Windows headers need its types.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/sha256.h"
#include "files/text.h"
#include "gui_driver_win32.h"
#include "report/pages.h"
#include "tools/support/synth.h"
#include "window/controls.h"
#include "window/layout.h"
#include "window/run_control.h"
#include "window/settings_file.h"

namespace fs = std::filesystem;

namespace lapsmith {
namespace {

using gui::Driver;

// Enabled whenever no run is going, whatever the mode. expect_running_enabling checks them against
// the running state alone.
const int kInputControls[] = {kInputEdit,   kFolderButton, kDatButton,   kModeCopy,
                              kModeInPlace, kModeCheck,    kModeRestore, kJobsEdit};
// Used only by rebuilds: disabled in check-only mode.
const int kRebuildOptions[] = {kTolEdit,    kSkipEdit,  kForceBox, kAsphaltBox,
                               kNoWallsBox, kSettleBox, kReachEdit};

// Fixture for tests that each open their own window on one Ui shared by the suite. Every test
// starts without a settings file and with an empty scratch folder. Tests that reopen the window
// within one body rely on the settings file surviving between the two windows, so it is removed
// only in SetUp and TearDown.
class WindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ui_ = start_ui(GetModuleHandleA(nullptr)); }
    static void TearDownTestSuite() { end_ui(ui_); }

    void SetUp() override {
        remove_ini();
        // The running test's name is part of the folder, so what one test leaves behind can't turn
        // up in another.
        scratch_ =
            fs::temp_directory_path() /
            ("lapsmith_gui_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        remove_ini();
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }

    static void remove_ini() {
        // Windows refuses to delete a read-only file, and one test makes the settings file
        // read-only. Without this step that file would stay and feed its values to later tests.
        // When there is no file the call fails, and its result is ignored.
        SetFileAttributesA(gui::ini_file().string().c_str(), FILE_ATTRIBUTE_NORMAL);
        std::error_code ec;
        fs::remove(gui::ini_file(), ec);
    }

    // Held by pointer so that a test can close a window and open the next one at a moment it
    // chooses.
    std::unique_ptr<Driver> open_window(const std::string& start_input = "") {
        return std::make_unique<Driver>(ui_, start_input);
    }

    // A TRACKS folder with small synthesized tracks named as given, plus an unreadable one when
    // broken is set (its TRK is not a TRK at all).
    fs::path tracks_folder(const std::vector<std::string>& names, const char* broken = nullptr) {
        fs::path tracks = scratch_ / "TRACKS";
        for (std::size_t i = 0; i < names.size(); ++i) {
            support::SynthOptions options = support::small_oval();
            options.name = names[i];
            // A different seed for each track (7, 8, 9 and so on) with otherwise equal options, so
            // the tracks vary but are the same from one test run to the next.
            options.seed = 7 + i;
            support::SynthTrack track = support::synthesize(options);
            gui::write_track_folder(tracks, names[i], track.trk_bytes, track.model_bytes);
        }
        if (broken) {
            support::SynthTrack track = support::synthesize(support::small_oval());
            // Only the TRK is spoiled. The model beside it is a normal synthesized one, so a
            // failure of this track comes from reading the TRK.
            gui::write_track_folder(tracks, broken, Bytes{'n', 'o', 't', ' ', 'a', ' ', 't', 'r', 'k'},
                                    track.model_bytes);
        }
        return tracks;
    }

    // States in one place which controls may be used, from the running flag and the mode now
    // selected. Idle in restore mode, for example: Start, the input controls and Dry run are
    // enabled, while Stop, the rebuild options, Output with its Browse button and From originals
    // are not. During a run everything checked here except Stop is disabled. The mode is read from
    // the window itself, so the mode buttons must already be set as the test wants them.
    static void expect_running_enabling(const Driver& d, bool running) {
        EXPECT_EQ(d.enabled(kStartButton), !running);
        EXPECT_EQ(d.enabled(kStopButton), running);
        for (int id : kInputControls) EXPECT_EQ(d.enabled(id), !running) << "control " << id;
        const bool rebuild = d.checked(kModeCopy) || d.checked(kModeInPlace);
        for (int id : kRebuildOptions) EXPECT_EQ(d.enabled(id), !running && rebuild) << "control " << id;
        bool output = !running && d.checked(kModeCopy);
        EXPECT_EQ(d.enabled(kOutputEdit), output);
        EXPECT_EQ(d.enabled(kBrowseButton), output);
        EXPECT_EQ(d.enabled(kDryRunBox), !running && !d.checked(kModeCheck));
        EXPECT_EQ(d.enabled(kFromOrigBox), !running && d.checked(kModeInPlace));
    }

    // Sets the three things a run in any mode needs. Output, the numbers other than the job count
    // and the check boxes keep what the window had, so a test that runs twice must set those
    // itself. Jobs default to 1, which makes tracks run one after another.
    static void fill(Driver& d, const std::string& input, int mode_button, const char* jobs = "1") {
        d.set_text(kInputEdit, input);
        d.click(mode_button);
        d.set_text(kJobsEdit, jobs);
    }

    // Needs both: no run is counted as going, and the window has returned to its idle state. It is
    // also true before a run has begun, so it tells something only after Start has been pressed.
    static bool finished(const Driver& d) {
        return d.window().running.load() == 0 && d.enabled(kStartButton);
    }

    static Ui ui_;
    fs::path scratch_;
};

Ui WindowTest::ui_;

// Every file below root by its path from there, with the SHA-256 of its bytes.
std::map<fs::path, std::string> tree_digests(const fs::path& root) {
    // Comparing two of these maps with == finds a changed file, a missing one and an added one, as
    // each alters a value or a key. Paths are relative, so trees in different places can be
    // compared. Empty folders leave no trace here.
    std::map<fs::path, std::string> digests;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            digests[entry.path().lexically_relative(root)] = to_hex(sha256(read_whole_file(entry.path())));
    return digests;
}

// Presses Start, answers with OK the question the run must ask first (or expects none), and returns
// once the run has ended.
void run_answering(Driver& d, const std::optional<std::string>& question) {
    // The answerer has to be waiting before Start is pressed, because a modal box holds up the
    // click until someone answers it. When no question is expected, it watches for one second, so
    // each such call costs that second.
    auto box = gui::answer_next_box(IDOK, question ? std::chrono::seconds(30) : std::chrono::seconds(1));
    d.click(kStartButton);
    gui::SeenBox seen = box.get();
    EXPECT_EQ(seen.found, question.has_value()) << seen.text;
    if (question) {
        EXPECT_EQ(seen.text, *question);
    }
    // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(d.pump_until([&] { return d.window().running.load() == 0 && d.enabled(kStartButton); },
                             std::chrono::minutes(5)));
}

// The log's last line, without its line break.
std::string last_log_line(const std::string& log) {
    // Strips the line breaks at the end, then takes what follows the last remaining one.
    // "a\r\nreport: x\r\n" becomes "a\r\nreport: x" and gives "report: x". A log with a single
    // line is returned whole, an empty one as an empty string.
    std::string text = log;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

// The log up to the line that names the run's report, which every run ends with; empty (a failed
// expectation) when the log does not end so.
std::string log_before_report(const std::string& log) {
    // Cuts off the last line and the two characters of its line break, so the break before it
    // stays: "S\r\nreport: R\r\n" gives "S\r\n". This counts on the log ending in exactly one
    // "\r\n".
    const std::string line = last_log_line(log);
    EXPECT_EQ(line.rfind("report: ", 0), 0u) << log;
    // "index.html" has ten characters. The test for a shorter line keeps the unsigned subtraction
    // from wrapping round, which would make substr throw.
    EXPECT_EQ(line.substr(line.size() < 10 ? 0 : line.size() - 10), "index.html") << log;
    return line.rfind("report: ", 0) == 0 ? log.substr(0, log.size() - line.size() - 2) : std::string();
}

TEST_F(WindowTest, FirstStartShowsDefaultsAndLaysOutControls) {
    auto d = open_window();
    ASSERT_TRUE(d->open());
    char name[64] = {};
    GetClassNameA(d->hwnd(), name, sizeof name);
    EXPECT_STREQ(name, "LapsmithWnd");
    char title[64] = {};
    GetWindowTextA(d->hwnd(), title, sizeof title);
    EXPECT_STREQ(title, "Lapsmith");

    EXPECT_EQ(d->text(kInputEdit), "");
    EXPECT_EQ(d->text(kOutputEdit), "");
    EXPECT_TRUE(d->checked(kModeCopy));
    EXPECT_FALSE(d->checked(kModeInPlace));
    EXPECT_FALSE(d->checked(kModeCheck));
    EXPECT_FALSE(d->checked(kModeRestore));
    EXPECT_FALSE(d->checked(kDryRunBox));
    EXPECT_FALSE(d->checked(kFromOrigBox));
    EXPECT_EQ(d->text(kTolEdit), "0.25");
    EXPECT_EQ(d->text(kSkipEdit), "1.0");
    // The default depends on the machine, so it is worked out with the program's own function
    // instead of being compared with a fixed number.
    EXPECT_EQ(d->text(kJobsEdit), jobs_for_threads(std::thread::hardware_concurrency()));
    for (int id : {kForceBox, kAsphaltBox, kNoWallsBox, kSettleBox}) EXPECT_FALSE(d->checked(id));
    EXPECT_EQ(d->text(kReachEdit), "12");
    EXPECT_EQ(d->text(kStatusText), "Ready");
    EXPECT_FALSE(d->enabled(kOpenButton));
    expect_running_enabling(*d, false);

    // Every control in creation order with its text, and where the layout puts it.
    RECT client{};
    GetClientRect(d->hwnd(), &client);
    // The expected places come from the client area the window really got, so the comparison holds
    // on any screen size and DPI.
    auto want = layout_controls(client.right, client.bottom, ui_.dpi);
    std::vector<HWND> children;
    // Walks the children in sibling order, which is also the order Tab follows under dialog-style
    // key handling. Comparing it index by index with kControls therefore pins the tab order too:
    // moving an entry in that table moves its place in the tab sequence.
    for (HWND c = GetWindow(d->hwnd(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
    // Must stop the test on a mismatch, because the loop below indexes children up to
    // kControlCount.
    ASSERT_EQ(children.size(), std::size_t(kControlCount));
    for (int i = 0; i < kControlCount; ++i) {
        EXPECT_EQ(GetDlgCtrlID(children[i]), kControls[i].id) << i;
        RECT r{};
        GetWindowRect(children[i], &r);
        // GetWindowRect answers in screen coordinates and the layout uses client ones. A RECT is
        // two points in a row, its top left and bottom right corners, so both are mapped in one
        // call.
        MapWindowPoints(nullptr, d->hwnd(), reinterpret_cast<POINT*>(&r), 2);
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        EXPECT_EQ((Rect{r.left, r.top, r.right - r.left, r.bottom - r.top}), want[i]) << kControls[i].text;
        // An edit's text is a setting, checked by value above, not its fixed caption.
        if (kControls[i].kind != ControlKind::Edit) {
            char text[256] = {};
            GetWindowTextA(children[i], text, sizeof text);
            EXPECT_STREQ(text, kControls[i].text) << i;
        }
    }

    HWND list = d->control(kTrackList);
    HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    ASSERT_EQ(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0), 4);
    RECT list_client{};
    GetClientRect(list, &list_client);
    // Sum of the first three columns, which have fixed widths at a given DPI. The last column's
    // width is derived from it here and once more after the resize.
    int others = 0;
    for (int c = 0; c < 4; ++c) {
        char text[128] = {};
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = text;
        column.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETCOLUMNA, c, reinterpret_cast<LPARAM>(&column));
        EXPECT_STREQ(text, kColumns[c].title);
        if (c < 3) {
            EXPECT_EQ(column.cx, scale(kColumns[c].width, ui_.dpi));
            others += column.cx;
        } else {
            // The last column fills the list: nothing to scroll sideways.
            EXPECT_EQ(column.cx, last_column_width(list_client.right, others, ui_.dpi));
            EXPECT_FALSE(GetWindowLongA(list, GWL_STYLE) & WS_HSCROLL);
        }
    }
    // The program's own icon, and the focus on Input.
    EXPECT_NE(reinterpret_cast<HICON>(GetClassLongPtrA(d->hwnd(), GCLP_HICON)),
              LoadIcon(nullptr, IDI_APPLICATION));
    EXPECT_EQ(GetFocus(), d->control(kInputEdit));

    // Resizing lays out again, and the window refuses to shrink below its minimum.
    SetWindowPos(d->hwnd(), nullptr, 0, 0, 2000, 1200, SWP_NOZORDER | SWP_NOMOVE);
    d->pump();
    GetClientRect(d->hwnd(), &client);
    RECT log{};
    GetWindowRect(d->control(kLogEdit), &log);
    EXPECT_EQ(log.right - log.left, layout_controls(client.right, client.bottom, ui_.dpi)[kSlotLog].width);
    RECT list_after{};
    GetClientRect(list, &list_after);
    // The first three columns must have kept their widths for this to hold, since the earlier sum
    // is used again with the list's new client width.
    EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 3, 0),
              last_column_width(list_after.right, others, ui_.dpi));
    MINMAXINFO info{};
    SendMessageA(d->hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, minimum_window_size(ui_.dpi).width);
    EXPECT_EQ(info.ptMinTrackSize.y, minimum_window_size(ui_.dpi).height);

    // A wake-up with nothing queued changes nothing.
    PostMessageA(d->hwnd(), kProgressMessage, 0, 0);
    PostMessageA(d->hwnd(), kProgressMessage, 0, 0);
    d->pump();
    EXPECT_TRUE(d->open());
    EXPECT_EQ(d->rows(), 0);
    EXPECT_EQ(d->text(kStatusText), "Ready");
    EXPECT_EQ(d->log(), "");
}

// Some values are ones that Start would refuse ("abc", "-2", "24,5"). Closing must store the
// fields as typed and reopening must show them again, so that nobody loses an entry because it was
// not yet valid.
TEST_F(WindowTest, SettingsSurviveCloseAndShowAgain) {
    {
        auto d = open_window();
        d->set_text(kInputEdit, "C:\\Games\\TRACKS");
        d->set_text(kOutputEdit, "C:\\Games\\TRACKS_new");
        d->click(kModeCheck);
        EXPECT_FALSE(d->enabled(kOutputEdit));
        EXPECT_FALSE(d->enabled(kBrowseButton));
        d->click(kModeInPlace);
        EXPECT_FALSE(d->enabled(kOutputEdit));
        d->click(kModeCopy);
        EXPECT_TRUE(d->enabled(kOutputEdit));
        EXPECT_TRUE(d->enabled(kBrowseButton));
        d->click(kModeCheck);
        d->set_text(kTolEdit, "abc");
        d->set_text(kSkipEdit, "-2");
        d->set_text(kJobsEdit, "3");
        d->click(kForceBox);
        d->click(kNoWallsBox);
        d->click(kSettleBox);
        d->set_text(kReachEdit, "24,5");
        // Starting from the originals is for in-place rebuilds only; restoring takes a dry run but
        // nothing of a rebuild.
        EXPECT_FALSE(d->enabled(kFromOrigBox));
        // The box can be used only in in-place mode, so the mode has to change before the click.
        // Restore is selected afterwards to see the mark survive while the box is disabled.
        d->click(kModeInPlace);
        EXPECT_TRUE(d->enabled(kFromOrigBox));
        d->click(kFromOrigBox);
        d->click(kModeRestore);
        EXPECT_FALSE(d->enabled(kFromOrigBox));
        EXPECT_TRUE(d->checked(kFromOrigBox));  // kept, like the rebuild options
        EXPECT_TRUE(d->enabled(kDryRunBox));
        EXPECT_FALSE(d->enabled(kOutputEdit));
        for (int id : kRebuildOptions) EXPECT_FALSE(d->enabled(id)) << id;
        d->click(kDryRunBox);
        d->close();  // no run: closes without asking
        EXPECT_FALSE(d->open());
    }
    char tol[64] = {};
    // Read with the system's own profile functions and an empty default, so a missing key shows up
    // as "" and fails the comparison.
    GetPrivateProfileStringA("settings", "tol", "", tol, sizeof tol, gui::ini_file().string().c_str());
    EXPECT_STREQ(tol, "abc");
    char settle[8] = {}, reach[64] = {};
    GetPrivateProfileStringA("settings", "settle", "", settle, sizeof settle,
                             gui::ini_file().string().c_str());
    GetPrivateProfileStringA("settings", "reach", "", reach, sizeof reach, gui::ini_file().string().c_str());
    EXPECT_STREQ(settle, "1");
    EXPECT_STREQ(reach, "24,5");
    for (const char* key : {"mode", "dry_run", "from_orig"}) {
        char value[8] = {};
        GetPrivateProfileStringA("settings", key, "", value, sizeof value, gui::ini_file().string().c_str());
        // Restore is stored as mode 3, and a checked box as 1. These values are the file's format:
        // a renumbered mode would make existing settings files open in the wrong one.
        EXPECT_STREQ(value, std::string(key) == "mode" ? "3" : "1") << key;
    }

    // Nothing is clicked in this second window before the checks, so its enabled states must have
    // been derived from the restored mode while it opened.
    auto d = open_window();
    EXPECT_EQ(d->text(kInputEdit), "C:\\Games\\TRACKS");
    EXPECT_EQ(d->text(kOutputEdit), "C:\\Games\\TRACKS_new");
    EXPECT_TRUE(d->checked(kModeRestore));
    EXPECT_FALSE(d->checked(kModeCheck));
    EXPECT_FALSE(d->checked(kModeCopy));
    EXPECT_TRUE(d->checked(kDryRunBox));
    EXPECT_TRUE(d->checked(kFromOrigBox));
    expect_running_enabling(*d, false);
    EXPECT_FALSE(d->enabled(kOutputEdit));
    EXPECT_FALSE(d->enabled(kBrowseButton));
    EXPECT_EQ(d->text(kTolEdit), "abc");
    EXPECT_EQ(d->text(kSkipEdit), "-2");
    EXPECT_EQ(d->text(kJobsEdit), "3");
    EXPECT_TRUE(d->checked(kForceBox));
    EXPECT_FALSE(d->checked(kAsphaltBox));
    EXPECT_TRUE(d->checked(kNoWallsBox));
    EXPECT_TRUE(d->checked(kSettleBox));
    EXPECT_EQ(d->text(kReachEdit), "24,5");
}

TEST_F(WindowTest, KeyboardMovesFocusAndEnterPressesStart) {
    auto d = open_window();
    // Posted and then pumped, so that the keys pass through the message loop, where Tab and Enter
    // get their dialog meaning; sent straight to the control they would miss it. The lParam says
    // one repeat for the press, and for the release also sets the two top bits, "was down" and "is
    // going up".
    auto key = [&](int id, WPARAM vk) {
        PostMessageA(d->control(id), WM_KEYDOWN, vk, 1);
        PostMessageA(d->control(id), WM_KEYUP, vk, 0xC0000001);
        d->pump();
    };
    SetFocus(d->control(kInputEdit));
    key(kInputEdit, VK_TAB);
    EXPECT_EQ(GetFocus(), d->control(kFolderButton));
    key(kFolderButton, VK_TAB);
    EXPECT_EQ(GetFocus(), d->control(kDatButton));

    // Enter anywhere in the window is the default button, Start: here it meets a refused tolerance,
    // which is named and gets the focus.
    d->set_text(kInputEdit, "C:\\Games\\TRACKS");
    d->set_text(kTolEdit, "0");
    // Focus is put on an edit so that Enter has to find the default button; with the focus on a
    // button it could press that one instead.
    SetFocus(d->control(kJobsEdit));
    // Must come before the key: key() pumps, and the pump doesn't return while the refusal's box
    // is open.
    auto box = gui::answer_next_box(IDOK);
    key(kJobsEdit, VK_RETURN);
    gui::SeenBox seen = box.get();
    EXPECT_TRUE(seen.found);
    EXPECT_EQ(seen.text, kTolMessage);
    EXPECT_EQ(GetFocus(), d->control(kTolEdit));
}

TEST_F(WindowTest, AccessKeysTabOrderAndFocus) {
    auto d = open_window();
    EXPECT_EQ(GetFocus(), d->control(kInputEdit));
    auto key = [&](WPARAM vk) {
        // Remembered once for both messages, because the press may move the focus and the release
        // belongs to the control that got the press.
        HWND focus = GetFocus();
        PostMessageA(focus, WM_KEYDOWN, vk, 1);
        PostMessageA(focus, WM_KEYUP, vk, 0xC0000001);
        d->pump();
    };
    // Alt+letter as the keyboard delivers it (the message loop's translation adds the character).
    auto alt = [&](char letter) {
        HWND focus = GetFocus();
        // A letter's virtual key code is its capital's character code, hence toupper. Bit 29 of
        // the lParam (0x20000000) says that Alt is held; the release, 0xE0000001, adds the same
        // two top bits as for a plain key.
        PostMessageA(focus, WM_SYSKEYDOWN, static_cast<WPARAM>(std::toupper(letter)), 0x20000001);
        PostMessageA(focus, WM_SYSKEYUP, static_cast<WPARAM>(std::toupper(letter)), 0xE0000001);
        d->pump();
    };
    // A label's key goes to the control it names.
    const std::pair<char, int> labels[] = {
        {'t', kTolEdit}, {'k', kSkipEdit}, {'j', kJobsEdit}, {'u', kOutputEdit}, {'i', kInputEdit}};
    for (auto [letter, id] : labels) {
        alt(letter);
        EXPECT_EQ(GetFocus(), d->control(id)) << "Alt+" << letter;
    }
    // A check box's key toggles it; a mode's key selects it, and the window follows the mode (restoring
    // uses no Output and no rebuild option, starting from the originals needs the in-place rebuild).
    struct Press {
        char letter;
        int control;
        bool checked;
    };
    // One sequence, in which each press starts from what the ones before left. 'l' comes twice to
    // see the box go on and off again. 'e' must follow 'p', since From originals is enabled only
    // in in-place mode, and 'y' is first set in copy mode and cleared again in in-place mode.
    // Reordering the entries changes the expected values.
    const Press presses[] = {{'a', kAsphaltBox, true},  {'l', kSettleBox, true},   {'l', kSettleBox, false},
                             {'y', kDryRunBox, true},   {'g', kModeRestore, true}, {'p', kModeInPlace, true},
                             {'e', kFromOrigBox, true}, {'y', kDryRunBox, false},  {'h', kModeCheck, true},
                             {'c', kModeCopy, true}};
    for (const Press& press : presses) {
        alt(press.letter);
        EXPECT_EQ(d->checked(press.control), press.checked) << "Alt+" << press.letter;
        expect_running_enabling(*d, false);
    }

    // The list and the log are in the tab order, and Tab wraps round to Input.
    SetFocus(d->control(kTrackList));
    key(VK_TAB);
    EXPECT_EQ(GetFocus(), d->control(kLogEdit));
    key(VK_TAB);
    EXPECT_EQ(GetFocus(), d->control(kInputEdit));

    // Focus leaves with the window and comes back where it was, not on the frame.
    SetFocus(d->control(kJobsEdit));
    // Deactivation is when the window has to note which control had the focus. Giving the focus to
    // the frame then stands for coming back, and the frame must pass it on to Jobs.
    SendMessageA(d->hwnd(), WM_ACTIVATE, WA_INACTIVE, 0);
    SetFocus(d->hwnd());
    EXPECT_EQ(GetFocus(), d->control(kJobsEdit));

    // Alt+S starts: here a check run over one track.
    fs::path tracks = tracks_folder({"alpha"});
    fill(*d, narrow(tracks), kModeCheck);
    SetFocus(d->control(kInputEdit));
    alt('s');
    // The row count is part of the condition because finished() also holds before the run has
    // started; a key that did nothing would otherwise pass this wait.
    ASSERT_TRUE(d->pump_until([&] { return finished(*d) && d->rows() == 1; }));
    EXPECT_EQ(d->cell(0, 1), "checked");
    // The focus was on Input, which a run disables. Afterwards it must be on a control that can be
    // used, or the keyboard would be dead. A null focus fails here as well.
    EXPECT_TRUE(IsWindowEnabled(GetFocus()));
}

TEST_F(WindowTest, OpensFittedToTheWorkAreaAt96And144Dpi) {
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    // The system gives edges and fitted_window takes an origin with a size. A work area from 0 to
    // 1040, say, has the height 1040, and with a top edge at 40 it has 1000.
    const Rect area{work.left, work.top, work.right - work.left, work.bottom - work.top};
    for (int dpi : {96, 144}) {
        // Only the DPI is replaced in the copy, so both sizes are tried on whatever screen the
        // test runs on, while the shared Ui stays as it was.
        Ui scaled = ui_;
        scaled.dpi = dpi;
        Driver d(scaled);
        RECT r{};
        GetWindowRect(d.hwnd(), &r);
        Rect want = fitted_window(dpi, area);
        EXPECT_EQ(r.right - r.left, want.width) << dpi;
        EXPECT_EQ(r.bottom - r.top, want.height) << dpi;
        EXPECT_GE(r.left, work.left) << dpi;
        EXPECT_GE(r.top, work.top) << dpi;
        EXPECT_LE(r.right, work.right) << dpi;
        EXPECT_LE(r.bottom, work.bottom) << dpi;
        MINMAXINFO info{};
        SendMessageA(d.hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        // A minimum larger than the work area would force the window off the screen however it is
        // sized.
        EXPECT_LE(info.ptMinTrackSize.x, area.width) << dpi;
        EXPECT_LE(info.ptMinTrackSize.y, area.height) << dpi;
        if (dpi == 96) {
            // Can hold only where the work area is at least 960 wide, as the window has just been
            // required to lie inside it.
            EXPECT_EQ(r.right - r.left, 960);
        }
    }
}

TEST_F(WindowTest, CheckOnlyDisablesTheRebuildOptionsAndKeepsTheirValues) {
    {
        auto d = open_window();
        d->set_text(kTolEdit, "0.5");
        d->click(kForceBox);
        d->click(kModeCheck);
        for (int id : kRebuildOptions) EXPECT_FALSE(d->enabled(id)) << id;
        EXPECT_TRUE(d->enabled(kJobsEdit));
        EXPECT_EQ(d->text(kTolEdit), "0.5");
        EXPECT_TRUE(d->checked(kForceBox));
        // The options must come back in a rebuild mode before check-only is chosen again, which
        // shows that they were disabled for the mode and not for good.
        d->click(kModeInPlace);
        for (int id : kRebuildOptions) EXPECT_TRUE(d->enabled(id)) << id;
        d->click(kModeCheck);
        d->close();
    }
    // Opens straight into check-only mode from the settings file, without any click that would
    // update the enabled states.
    auto d = open_window();
    EXPECT_TRUE(d->checked(kModeCheck));
    for (int id : kRebuildOptions) EXPECT_FALSE(d->enabled(id)) << id;
    EXPECT_EQ(d->text(kTolEdit), "0.5");
    EXPECT_TRUE(d->checked(kForceBox));
}

TEST_F(WindowTest, DroppedFolderOrArchiveBecomesTheInput) {
    fs::path tracks = tracks_folder({"alpha"});
    const fs::path archive = scratch_ / "oval.DAT";
    // Just three letters, so the drop must be accepted without the file being a readable archive.
    // The temporary stream closes at the end of the statement, before the file is dropped.
    std::ofstream(archive) << "DAT";
    const fs::path notes = scratch_ / "notes.txt";
    std::ofstream(notes) << "x";
    auto d = open_window();
    // The drop is posted like one from another program, so its effect is visible only after the
    // pump.
    PostMessageA(d->hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(gui::drop_of(tracks)), 0);
    d->pump();
    EXPECT_EQ(d->text(kInputEdit), narrow(tracks));
    EXPECT_EQ(d->text(kOutputEdit), narrow(tracks) + "_rebuilt");
    PostMessageA(d->hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(gui::drop_of(archive)), 0);
    d->pump();
    EXPECT_EQ(d->text(kInputEdit), narrow(archive));
    // For an archive the suffix goes before the extension, whose capitals are kept: oval.DAT gives
    // oval_z.DAT. For a folder "_rebuilt" is added at the end.
    EXPECT_EQ(d->text(kOutputEdit), narrow(scratch_ / "oval_z.DAT"));
    // A track's own file stands for its folder.
    for (const char* file : {"alpha.trk", "alpha.3do"}) {
        // Cleared so that the second file can't pass on the folder the first one left in the
        // field.
        d->set_text(kInputEdit, "");
        PostMessageA(d->hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(gui::drop_of(tracks / "alpha" / file)),
                     0);
        d->pump();
        EXPECT_EQ(d->text(kInputEdit), narrow(tracks / "alpha")) << file;
        EXPECT_EQ(d->text(kOutputEdit), narrow(tracks / "alpha") + "_rebuilt") << file;
    }
    // Anything else is not a track input: it changes nothing, and the status line says so.
    PostMessageA(d->hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(gui::drop_of(notes)), 0);
    d->pump();
    EXPECT_EQ(d->text(kInputEdit), narrow(tracks / "alpha"));
    EXPECT_EQ(d->text(kStatusText), not_a_track_status(narrow(notes)));

    // During a run a drop is refused, and said to be.
    fill(*d, narrow(tracks), kModeCheck);
    bool dropped = false;
    d->window().after_event = [&](const ProgressEvent& e) {
        // Acts on the first started track alone. The flag also tells the test afterwards that the
        // drop took place at all, since a run without this event would leave the expectations
        // below unvisited.
        if (e.kind != EventKind::TrackStarted || dropped) return;
        dropped = true;
        // Sent from inside the event handler, so the window handles it before the handler goes on
        // and while it still counts the run as going. The status can be read at once, before a
        // later event replaces it.
        SendMessageA(d->hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(gui::drop_of(archive)), 0);
        EXPECT_EQ(d->text(kStatusText), kDropDuringRun);
        EXPECT_EQ(d->text(kInputEdit), narrow(tracks));
    };
    d->click(kStartButton);
    ASSERT_TRUE(d->pump_until([&] { return finished(*d); }));
    EXPECT_TRUE(dropped);
    EXPECT_EQ(d->text(kInputEdit), narrow(tracks));
}

TEST_F(WindowTest, CommandLineArgumentBecomesTheInput) {
    // The first argument after the program's name is the input, without its quotes; what follows
    // is ignored. The program's name alone, even quoted and with a space in its path, gives an
    // empty input.
    EXPECT_EQ(command_line_input(L"lapsmith.exe \"C:\\My Tracks\\oval.dat\" more"),
              "C:\\My Tracks\\oval.dat");
    EXPECT_EQ(command_line_input(L"\"C:\\Program Files\\lapsmith.exe\""), "");
    fs::path tracks = tracks_folder({"alpha"});
    {
        std::ofstream ini(gui::ini_file());
        // An earlier session's settings, which have to give way to the argument in both fields;
        // otherwise a new Input would stand beside the old Output.
        ini << "[settings]\r\ninput=C:\\earlier\r\noutput=C:\\earlier_rebuilt\r\n";
    }
    auto d = open_window(narrow(tracks));
    EXPECT_EQ(d->text(kInputEdit), narrow(tracks));
    EXPECT_EQ(d->text(kOutputEdit), narrow(tracks) + "_rebuilt");
    // A track's own file dropped on the program's icon stands for its folder, as on the window.
    d.reset();
    d = open_window(narrow(tracks / "alpha" / "alpha.trk"));
    EXPECT_EQ(d->text(kInputEdit), narrow(tracks / "alpha"));
}

TEST_F(WindowTest, ReadOnlySettingsFileNeitherCrashesNorHangs) {
    {
        std::ofstream ini(gui::ini_file());
        // "true" is deliberately not the stored form of a checked box, which is 1: Force must stay
        // off, while the other keys are read as usual.
        ini << "[settings]\r\ninput=C:\\x\r\nmode=2\r\ntol=0.5\r\nforce=true\r\n";
    }
    // Set after the block has closed the stream, as the file could not be written otherwise.
    // remove_ini takes the attribute away again.
    SetFileAttributesA(gui::ini_file().string().c_str(), FILE_ATTRIBUTE_READONLY);
    auto d = open_window();
    EXPECT_EQ(d->text(kInputEdit), "C:\\x");
    EXPECT_TRUE(d->checked(kModeCheck));
    EXPECT_EQ(d->text(kTolEdit), "0.5");
    EXPECT_FALSE(d->checked(kForceBox));
    // Gives the close something to save, so that writing to the read-only file is really
    // attempted. The failed save must not keep the window open.
    d->set_text(kTolEdit, "0.75");
    d->close();
    EXPECT_FALSE(d->open());
}

TEST_F(WindowTest, BadNumbersAreRefusedWithNothingSavedOrStarted) {
    fs::path tracks = tracks_folder({"alpha"});
    struct Case {
        std::string input;
        int mode;
        const char* tol;
        const char* skip;
        const char* jobs;
        Refusal refusal;  // the message, and the field that gets the focus
    };
    const std::string input = narrow(tracks);
    // Check-only runs grey the tolerance and skip out, so only the job count can refuse them there.
    const Case cases[] = {{"", kModeCheck, "0.25", "1.0", "1", {kInputEdit, kInputMessage}},
                          {"   ", kModeCopy, "0", "1.0", "1", {kInputEdit, kInputMessage}},
                          {input, kModeCopy, "0", "1.0", "1", {kTolEdit, kTolMessage}},
                          {input, kModeCheck, "0.25", "1.0", "0", {kJobsEdit, kJobsMessage}},
                          {input, kModeCheck, "0.25", "1.0", "abc", {kJobsEdit, kJobsMessage}},
                          {input, kModeCopy, "0.25", "", "1", {kSkipEdit, kSkipMessage}},
                          {input, kModeInPlace, "0.25x", "1.0", "1", {kTolEdit, kTolMessage}},
                          {input,
                           kModeCopy,
                           "0,25",
                           "1.0",
                           "1",
                           {kTolEdit, std::string(kTolMessage) + "\n\nUse a decimal point: 0.25"}}};
    auto d = open_window();
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.input + "\" " + c.tol + " " + c.skip + " " + c.jobs);
        fill(*d, c.input, c.mode);
        d->set_text(kTolEdit, c.tol);
        d->set_text(kSkipEdit, c.skip);
        d->set_text(kJobsEdit, c.jobs);
        // Moves the focus away from the fields, so that finding it on the refused one means the
        // refusal put it there.
        SetFocus(d->control(kStartButton));
        auto box = gui::answer_next_box(IDOK);
        d->click(kStartButton);
        gui::SeenBox seen = box.get();
        EXPECT_TRUE(seen.found);
        EXPECT_EQ(seen.text, c.refusal.message);
        d->pump();
        EXPECT_EQ(GetFocus(), d->control(c.refusal.control));
        // The checks come before saving, so a refused start leaves no settings file. That this
        // holds for every case also depends on the window staying open throughout, as closing it
        // would write the file.
        EXPECT_FALSE(fs::exists(gui::ini_file()));
        EXPECT_EQ(d->rows(), 0);
        EXPECT_EQ(d->text(kStatusText), "Ready");
        EXPECT_EQ(d->window().running.load(), 0);
        // A joinable thread would mean that a run had been launched in spite of the refusal.
        EXPECT_FALSE(d->window().run_thread.joinable());
        expect_running_enabling(*d, false);
    }
    // With the settle box checked, a reach outside 1 to 72 inches refuses a rebuild the same way.
    const std::string reach = kReachMessage;
    // 0.5 and 73 lie just outside the two limits, and the empty text is no number at all. The
    // decimal comma gets the same hint as the tolerance does, with 12,5 turned into 12.5.
    const std::pair<const char*, std::string> reaches[] = {
        {"0.5", reach}, {"73", reach}, {"", reach}, {"12,5", reach + "\n\nUse a decimal point: 12.5"}};
    // The last case above left "0,25" in the tolerance. Valid numbers go back in first, or that
    // field would be refused in place of the reach.
    d->set_text(kTolEdit, "0.25");
    d->set_text(kSkipEdit, "1.0");
    d->click(kSettleBox);
    ASSERT_TRUE(d->checked(kSettleBox));
    for (const auto& [text, message] : reaches) {
        for (int mode : {kModeCopy, kModeInPlace}) {
            fill(*d, narrow(tracks), mode);
            d->set_text(kReachEdit, text);
            SetFocus(d->control(kStartButton));
            auto box = gui::answer_next_box(IDOK);
            d->click(kStartButton);
            gui::SeenBox seen = box.get();
            EXPECT_TRUE(seen.found) << '"' << text << '"';
            EXPECT_EQ(seen.text, message);
            d->pump();
            EXPECT_EQ(GetFocus(), d->control(kReachEdit));
            EXPECT_FALSE(fs::exists(gui::ini_file()));
            EXPECT_EQ(d->window().running.load(), 0);
            expect_running_enabling(*d, false);
        }
    }
}

// What a check box or radio button says fits beside its mark in the width the layout gives it.
TEST_F(WindowTest, TheButtonTextsFitTheirControls) {
    auto d = open_window();
    HDC dc = GetDC(d->hwnd());
    // Text is measured in whatever font the device context holds, so the window's own must be
    // selected. The previous one goes back in before the context is released.
    HGDIOBJ old = SelectObject(dc, ui_.font);
    // Width taken up before the text starts: the system's check mark plus a gap of 4 units scaled
    // for the DPI. The same figure is used for check boxes and radio buttons.
    const int mark = GetSystemMetrics(SM_CXMENUCHECK) + scale(4, ui_.dpi);
    for (const ControlSpec& spec : kControls) {
        if (spec.kind != ControlKind::CheckBox && spec.kind != ControlKind::RadioButton) continue;
        RECT text{};
        // DT_CALCRECT measures without drawing. The "&" that marks an access key is treated as a
        // prefix, so it adds nothing to the width, just as on the button.
        DrawTextA(dc, spec.text, -1, &text, DT_CALCRECT | DT_SINGLELINE);
        RECT r{};
        GetWindowRect(d->control(spec.id), &r);
        EXPECT_LE(mark + text.right - text.left, r.right - r.left) << spec.text;
    }
    SelectObject(dc, old);
    ReleaseDC(d->hwnd(), dc);
}

TEST_F(WindowTest, CheckRunFillsRowsProgressStatusAndLog) {
    // In the order the rows must take. The broken track is written after the others but is
    // expected third, so the rows follow the names and not the order of creation.
    const std::vector<std::string> names = {"alpha", "beta", "delta", "gamma"};
    fs::path tracks = tracks_folder({"alpha", "beta", "gamma"}, "delta");
    auto d = open_window();
    fill(*d, narrow(tracks), kModeCheck, "2");

    std::vector<std::string> expected_log;
    int events = 0;
    bool listed = false;
    // Runs after the window has dealt with an event, so each step of the run is compared with what
    // the window shows at that moment. An ASSERT in here ends only this handler call, not the
    // test.
    d->window().after_event = [&](const ProgressEvent& e) {
        ++events;
        switch (e.kind) {
            case EventKind::TrackList:
                listed = true;
                ASSERT_EQ(d->rows(), 4);
                for (int i = 0; i < 4; ++i) {
                    EXPECT_EQ(d->cell(i, 0), names[i]);
                    EXPECT_EQ(d->cell(i, 1), "waiting");
                }
                EXPECT_EQ(d->progress_max(), 4);
                expect_running_enabling(*d, true);
                break;
            case EventKind::TrackStarted:
                // With two jobs tracks may start and end in varying order, but the list has to be
                // there before the first of them starts. The row is therefore taken from e.index
                // and never from a count.
                EXPECT_TRUE(listed);
                EXPECT_EQ(d->cell(e.index, 1), "working...");
                // The index counts from 0 and the text from 1: index 2 gives "Track 3 of 4:
                // delta".
                EXPECT_EQ(d->text(kStatusText),
                          "Track " + std::to_string(e.index + 1) + " of 4: " + names[e.index]);
                break;
            case EventKind::TrackDone: {
                EXPECT_EQ(d->cell(e.index, 1), e.result.status);
                EXPECT_EQ(d->cell(e.index, 2), e.result.before);
                std::string entry = names[e.index] + ": " + e.result.status;
                // The failed track has its error on the entry's second line where the others have
                // their Before figures, and its own figure cells stay empty.
                if (names[e.index] == "delta") {
                    EXPECT_EQ(e.result.status, "FAILED");
                    EXPECT_EQ(d->cell(e.index, 2), "");
                    EXPECT_EQ(d->cell(e.index, 3), "");  // the error is the Status tip's and the log's
                    entry += "\r\n    " + e.result.error;
                } else {
                    EXPECT_EQ(e.result.status, "checked");
                    EXPECT_NE(e.result.before, "");
                    EXPECT_EQ(d->cell(e.index, 3), "");
                    entry += "\r\n    before: " + e.result.before;
                }
                expected_log.push_back(entry + "\r\n");
                // Progress counts finished tracks, failed ones included, so it equals the number
                // of entries collected so far and reaches 4 even though one track fails.
                EXPECT_EQ(d->progress_pos(), static_cast<int>(expected_log.size()));
                expect_running_enabling(*d, true);
                break;
            }
            default:
                break;
        }
    };
    d->click(kStartButton);
    ASSERT_TRUE(d->pump_until([&] { return finished(*d); }));

    EXPECT_GT(events, 0);
    for (int i = 0; i < 4; ++i) EXPECT_NE(d->cell(i, 1), "waiting") << names[i];
    EXPECT_EQ(d->progress_pos(), 4);
    EXPECT_EQ(d->text(kStatusText), "Done - 1 failed");
    std::string log = d->log();
    // The run's separator, then the run's own lines.
    const std::string opening = " " + narrow(tracks) + " ----\r\n4 track(s) found\r\n";
    EXPECT_EQ(log.rfind("---- ", 0), 0u) << log;
    EXPECT_NE(log.find(opening), std::string::npos) << log;
    // Entries are searched one by one, not as a joined text, so other lines may stand between
    // them.
    for (const std::string& entry : expected_log) EXPECT_NE(log.find(entry), std::string::npos) << entry;
    const std::string summary = "\r\n\r\n4 track(s): 3 checked, 1 failed\r\n";
    // The report's line comes after the summary, so it is taken off before the end of the log is
    // compared.
    log = log_before_report(log);
    ASSERT_GE(log.size(), summary.size());
    EXPECT_EQ(log.substr(log.size() - summary.size()), summary);
    expect_running_enabling(*d, false);
    EXPECT_TRUE(d->enabled(kOpenButton));
    // The window has joined the worker by itself at the end of the run, not only when it closes.
    EXPECT_FALSE(d->window().run_thread.joinable());

    // Saved at Start: the run's inputs are what the next start shows.
    char mode[8] = {};
    GetPrivateProfileStringA("settings", "mode", "", mode, sizeof mode, gui::ini_file().string().c_str());
    EXPECT_STREQ(mode, "2");
}

TEST_F(WindowTest, EveryRunWritesItsReportAndRowsAndReportOpenItsPages) {
    fs::path tracks = tracks_folder({"alpha", "beta"}, "delta");
    auto d = open_window();
    std::vector<fs::path> opened;
    // Takes the place of opening a page for the user. The paths are collected, so that the test
    // can tell which page was asked for and that none was asked for when it should not be.
    d->window().open_page = [&](const fs::path& page) { opened.push_back(page); };
    EXPECT_FALSE(d->enabled(kReportButton));  // no run has ended yet
    fill(*d, narrow(tracks), kModeCheck, "2");
    int done_seen = 0;
    d->window().after_event = [&](const ProgressEvent& e) {
        if (e.kind != EventKind::TrackDone) return;
        ++done_seen;
        // The button is disabled, so a real click could not arrive. Sending the command directly
        // checks that the window refuses it for itself as well.
        EXPECT_FALSE(d->enabled(kReportButton)) << "during the run";
        // A command that reaches the window anyway opens nothing while the run goes on.
        SendMessageA(d->hwnd(), WM_COMMAND, MAKEWPARAM(kReportButton, BN_CLICKED),
                     reinterpret_cast<LPARAM>(d->control(kReportButton)));
    };
    d->click(kStartButton);
    ASSERT_TRUE(d->pump_until([&] { return finished(*d); }));
    // The handler counts for the first run only; a second run starts further down in this test.
    d->window().after_event = nullptr;
    d->pump();
    EXPECT_EQ(done_seen, 3);
    EXPECT_TRUE(opened.empty());  // Report pressed during the run opened nothing

    // The run's folder below the temporary folder, named by the time, holds the index the log's
    // last line names.
    const std::string line = last_log_line(d->log());
    ASSERT_EQ(line.rfind("report: ", 0), 0u) << d->log();
    // "report: " is eight characters long, and the path is the rest of the line.
    const fs::path index = path_from_narrow(line.substr(8));
    EXPECT_EQ(index.filename(), "index.html");
    EXPECT_EQ(index.parent_path().parent_path(), fs::temp_directory_path() / "Lapsmith" / "reports");
    const std::string stamp = narrow(index.parent_path().filename());
    // Nineteen characters are a date and time such as 2000-01-31_12-30-00, with '-' at 4, '_' at
    // 10 and '-' at 13. More may follow. The ASSERT also makes sure that the positions read below
    // exist.
    ASSERT_GE(stamp.size(), 19u) << stamp;
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], '_');
    EXPECT_EQ(stamp[13], '-');
    EXPECT_TRUE(fs::is_regular_file(index));

    EXPECT_TRUE(d->enabled(kReportButton));
    d->click(kReportButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.back(), index);

    // Double-click on a row: its track's page, beside the index.
    HWND list = d->control(kTrackList);
    ASSERT_EQ(d->cell(0, 0), "alpha");
    // Posts the second press of a double-click and its release to the list, at the middle of the
    // row's name. The row is a position in the list as it now stands, so after sorting the same
    // number means another track.
    auto double_click = [&](int row) {
        POINT at = d->cell_middle(row, 0);
        PostMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x, at.y));
        PostMessageA(list, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
        d->pump();
    };
    double_click(0);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened.back().parent_path(), index.parent_path());
    EXPECT_EQ(narrow(opened.back().filename()), report::page_file_name(tracks / "alpha"));
    EXPECT_TRUE(fs::is_regular_file(opened.back()));
    // The failed track has no page: its row marks its entry in the log and puts its error on the status
    // line instead, by a double-click and by Enter alike.
    ASSERT_EQ(d->cell(2, 1), "FAILED");
    // Before any sorting, row 2 is also the track's index in the run, so the stored error can be
    // looked up with it.
    const std::string error = d->window().rows[2].error;
    const std::string entry = "delta: FAILED\r\n    " + error;
    // The log's selected text. The control's positions are used as offsets into d->log(), which
    // works as long as every character there takes one byte.
    auto selected = [&] {
        DWORD begin = 0, end = 0;
        SendMessageA(d->control(kLogEdit), EM_GETSEL, reinterpret_cast<WPARAM>(&begin),
                     reinterpret_cast<LPARAM>(&end));
        return d->log().substr(begin, end - begin);
    };
    double_click(2);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(selected(), entry);
    EXPECT_EQ(d->text(kStatusText), "delta: " + error);
    // Both traces of the double-click are wiped, the selection and the status text, so that Enter
    // has to produce them anew.
    SendMessageA(d->control(kLogEdit), EM_SETSEL, 0, 0);
    d->set_text(kStatusText, "Done - 1 failed");
    LVITEMA focused{};
    // The message changes just the bits named in the mask. Enter acts on the row that has the
    // focus, so it is focused and selected as a click would leave it.
    focused.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    focused.state = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageA(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&focused));
    SetFocus(list);
    PostMessageA(list, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageA(list, WM_KEYUP, VK_RETURN, 0xC0000001);
    d->pump();
    EXPECT_EQ(selected(), entry);
    EXPECT_EQ(d->text(kStatusText), "delta: " + error);
    EXPECT_EQ(opened.size(), 2u);
    // Enter in the window normally presses Start. In the list it must not, even on a row that has
    // no page.
    EXPECT_EQ(d->window().running.load(), 0);

    // Sorted the other way round, a row still opens the page of its own track.
    HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    RECT name_header{};
    SendMessageA(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&name_header));
    const LPARAM on_name = MAKELPARAM((name_header.left + name_header.right) / 2, name_header.bottom / 2);
    // The rows already stand in ascending order, so the first click changes nothing visible and
    // the second one reverses them to delta, beta, alpha.
    for (int click = 0; click < 2; ++click) {
        PostMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, on_name);
        PostMessageA(header, WM_LBUTTONUP, 0, on_name);
        d->pump();
    }
    ASSERT_EQ(d->cell(0, 0), "delta");
    ASSERT_EQ(d->cell(2, 0), "alpha");
    // Row 2 now holds alpha, which was row 0. A window that took the row for the track's index
    // would go to the failed delta instead and open no page.
    double_click(2);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(narrow(opened.back().filename()), report::page_file_name(tracks / "alpha"));

    // Enter on a row opens it too, instead of pressing Start.
    ASSERT_EQ(d->cell(1, 0), "beta");
    LVITEMA state{};
    state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    state.state = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageA(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
    SetFocus(list);
    const std::string log_before = d->log();
    PostMessageA(list, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageA(list, WM_KEYUP, VK_RETURN, 0xC0000001);
    d->pump();
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(narrow(opened.back().filename()), report::page_file_name(tracks / "beta"));
    EXPECT_EQ(d->window().running.load(), 0);
    EXPECT_EQ(d->log(), log_before);  // no new run began

    // The next run disables Report until it has ended, then offers its own index.
    d->click(kStartButton);
    // Read right after the click without pumping: Report has to go off as part of starting, not
    // with the run's first event.
    EXPECT_FALSE(d->enabled(kReportButton));
    ASSERT_TRUE(d->pump_until([&] { return finished(*d); }));
    const std::string second = last_log_line(d->log());
    ASSERT_EQ(second.rfind("report: ", 0), 0u);
    // Two runs soon after each other still need folders of their own, or the second would
    // overwrite the first report.
    EXPECT_NE(second, line);
    EXPECT_TRUE(fs::is_regular_file(index));  // the earlier run's report stays
    d->click(kReportButton);
    EXPECT_EQ(opened.back(), path_from_narrow(second.substr(8)));
}

TEST_F(WindowTest, AReportFolderThatCannotBeMadeLeavesTheRunGoing) {
    // A file where the reports folder belongs; whatever was there is put back afterwards.
    const fs::path reports = fs::temp_directory_path() / "Lapsmith" / "reports";
    const fs::path aside = fs::temp_directory_path() / "Lapsmith" / "reports.aside";
    std::error_code ec;
    // An earlier test run that broke off may have left this folder, and then the rename below
    // could not take its place.
    fs::remove_all(aside, ec);
    fs::create_directories(reports.parent_path());
    // The error code covers the usual case of a machine without a reports folder: there is nothing
    // to move, and the test goes on.
    fs::rename(reports, aside, ec);
    std::ofstream(reports) << "not a folder";
    struct Restore {
        fs::path reports, aside;
        ~Restore() {
            std::error_code e;
            fs::remove(reports, e);
            if (fs::exists(aside, e)) fs::rename(aside, reports, e);
        }
    } restore{reports, aside};

    fs::path tracks = tracks_folder({"alpha"});
    auto d = open_window();
    std::vector<fs::path> opened;
    d->window().open_page = [&](const fs::path& page) { opened.push_back(page); };
    fill(*d, narrow(tracks), kModeCheck);
    d->click(kStartButton);
    ASSERT_TRUE(d->pump_until([&] { return finished(*d); }));
    EXPECT_EQ(d->cell(0, 1), "checked");
    const std::string log = d->log();
    // Ends with the backslash before the folder's own name, which depends on the time and can't be
    // known here. The rest of the line is looked for separately, starting from this position.
    const std::string said = "\r\nreport: can't create the report folder " + narrow(reports) + "\\";
    const std::size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("; the run goes on without a report\r\n1 track(s) found", at), std::string::npos)
        << log;
    // The search starts behind the text already found, so any hit would be a second report line,
    // such as one naming an index that doesn't exist.
    EXPECT_EQ(log.find("report:", at + said.size()), std::string::npos) << log;  // one line only
    EXPECT_FALSE(d->enabled(kReportButton));
    POINT cell = d->cell_middle(0, 0);
    // The track was checked normally, but there is no page for it, so a double-click on its row
    // has nothing to open.
    PostMessageA(d->control(kTrackList), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(cell.x, cell.y));
    d->pump();
    EXPECT_TRUE(opened.empty());
}

TEST_F(WindowTest, ListSortsShowsTipsAndMarksFailures) {
    // Starts with "a_", so it is row 0 although it is passed second. The rows are then this one,
    // bravo, charlie and delta, which makes the failed track row 3.
    const std::string long_name = "a_track_folder_with_a_name_far_too_long_for_its_column";
    fs::path tracks = tracks_folder({"bravo", long_name, "charlie"}, "delta");
    auto d = open_window();
    fill(*d, narrow(tracks), kModeCheck, "2");
    d->click(kStartButton);
    ASSERT_TRUE(d->pump_until([&] { return finished(*d); }));
    ASSERT_EQ(d->rows(), 4);
    const int failed = 3;  // delta
    ASSERT_EQ(d->cell(failed, 1), "FAILED");
    const std::string log_before = d->log();

    // Hovering a cell that does not fit shows its whole text; one that fits shows none.
    HWND list = d->control(kTrackList);
    // Moves the mouse over the middle of a cell by a posted message, lets the window react and
    // returns the tip's text, empty when there is none.
    auto hover = [&](int row, int column) {
        POINT at = d->cell_middle(row, column);
        PostMessageA(list, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
        d->pump();
        return d->tip();
    };
    EXPECT_EQ(hover(0, 0), long_name);
    EXPECT_EQ(hover(1, 0), "");
    // Hovered again after a cell without a tip, to see that the text comes back and was not just
    // left over from the first time.
    EXPECT_EQ(hover(0, 0), long_name);
    // A failed track's Status cell shows its error, though "FAILED" fits.
    const std::string error = d->window().rows[failed].error;
    EXPECT_EQ(error.rfind("error: ", 0), 0u) << error;
    EXPECT_EQ(hover(failed, 1), error);
    EXPECT_EQ(hover(failed, 3), "");
    EXPECT_EQ(hover(1, 1), "");

    // FAILED rows are drawn in their own colours.
    auto draw = [&](int row, NMLVCUSTOMDRAW& cd) {
        cd = NMLVCUSTOMDRAW{};
        cd.nmcd.hdr.hwndFrom = list;
        cd.nmcd.hdr.idFrom = kTrackList;
        cd.nmcd.hdr.code = NM_CUSTOMDRAW;
        cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
        cd.nmcd.lItemlParam = row;
        cd.clrText = CLR_DEFAULT;
        return SendMessageA(d->hwnd(), WM_NOTIFY, kTrackList, reinterpret_cast<LPARAM>(&cd));
    };
    NMLVCUSTOMDRAW cd{};
    EXPECT_EQ(draw(failed, cd), CDRF_NEWFONT);
    EXPECT_NE(cd.clrText, CLR_DEFAULT);
    EXPECT_EQ(draw(0, cd), CDRF_DODEFAULT);
    EXPECT_EQ(cd.clrText, CLR_DEFAULT);

    // A click on a header sorts by that column; a second click turns the direction.
    HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    // Clicks the middle of a column's header. The rectangle is fetched each time in the header's
    // own coordinates, which are also those the posted mouse messages need.
    auto click_header = [&](int column) {
        RECT r{};
        SendMessageA(header, HDM_GETITEMRECT, column, reinterpret_cast<LPARAM>(&r));
        LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        PostMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageA(header, WM_LBUTTONUP, 0, at);
        d->pump();
    };
    auto column_texts = [&](int column) {
        std::vector<std::string> texts;
        for (int i = 0; i < d->rows(); ++i) texts.push_back(d->cell(i, column));
        return texts;
    };
    click_header(0);
    EXPECT_EQ(column_texts(0), (std::vector<std::string>{long_name, "bravo", "charlie", "delta"}));
    click_header(0);
    EXPECT_EQ(column_texts(0), (std::vector<std::string>{"delta", "charlie", "bravo", long_name}));
    // A newly chosen column starts in ascending order, though the column before it was last sorted
    // descending.
    click_header(1);
    // In a plain comparison of characters the capital F comes before the small c, so FAILED would
    // be first. The order wanted here puts failures after the checked tracks.
    EXPECT_EQ(column_texts(1).back(), "FAILED");  // "checked" comes first
    click_header(2);
    std::vector<double> p90;
    // Takes the figure out of each cell's text and skips cells without one, so the order is judged
    // by the numbers and not by the text, where "10" would come before "9".
    for (const std::string& text : column_texts(2))
        if (auto v = p90_of(text)) p90.push_back(*v);
    EXPECT_EQ(p90.size(), 3u);
    EXPECT_TRUE(std::is_sorted(p90.begin(), p90.end()));
    // A row without a figure goes to the end and doesn't count as zero, which would have put it
    // first.
    EXPECT_EQ(column_texts(2).back(), "");  // the failed track has no figures
    // Sorted rows still answer to their tracks: the tip follows the moved row, and the log kept
    // the run's order.
    for (int i = 0; i < d->rows(); ++i) {
        // The row is looked up by its text because the last sort, by figures, may have put it
        // anywhere.
        if (d->cell(i, 0) == long_name) {
            EXPECT_EQ(hover(i, 0), long_name);
        }
    }
    EXPECT_EQ(d->log(), log_before);
}

TEST_F(WindowTest, ARunRefusedBeforeItListsKeepsTheTableAndTheLog) {
    fs::path tracks = tracks_folder({"alpha", "beta"});
    auto d = open_window();
    fill(*d, narrow(tracks), kModeCheck);
    d->click(kStartButton);
    ASSERT_TRUE(d->pump_until([&] { return finished(*d); }));
    ASSERT_EQ(d->rows(), 2);
    EXPECT_TRUE(d->enabled(kReportButton));
    const std::string first_log = d->log();

    // A copy into a folder that already exists is refused by the run before it lists anything.
    fs::create_directories(scratch_ / "taken");
    d->click(kModeCopy);
    d->set_text(kOutputEdit, narrow(scratch_ / "taken"));
    auto box = gui::answer_next_box(IDOK);
    d->click(kStartButton);
    // Pumped before the answer is fetched: the error reaches the window from the run as an event,
    // and this same thread has to handle it and show the box. Waiting for the box first would hold
    // up the thread that opens it.
    ASSERT_TRUE(d->pump_until([&] { return finished(*d); }));
    gui::SeenBox seen = box.get();
    EXPECT_TRUE(seen.found);
    EXPECT_NE(seen.text.find("already exists"), std::string::npos) << seen.text;
    EXPECT_EQ(d->text(kStatusText), "Error");
    ASSERT_EQ(d->rows(), 2);
    EXPECT_EQ(d->cell(0, 1), "checked");
    EXPECT_EQ(d->cell(1, 1), "checked");
    // The two finished tracks of the first run. A run that never lists its own tracks must leave
    // the bar as it was, in step with the table.
    EXPECT_EQ(d->progress_pos(), 2);
    std::string log = d->log();
    // The old log has to be the beginning of the new one, which proves that nothing in it was
    // cleared or rewritten. What follows is the refused run's part.
    ASSERT_EQ(log.rfind(first_log, 0), 0u) << log;
    std::string added = log.substr(first_log.size());
    EXPECT_EQ(added.rfind("\r\n---- ", 0), 0u) << added;  // an empty line, then the new run's separator
    EXPECT_NE(added.find(" " + narrow(tracks) + " ----\r\nERROR: "), std::string::npos) << added;
    EXPECT_EQ(added.find("report: "), std::string::npos) << added;  // the refused run wrote none
    // Off even though the first run's report still exists, because Report belongs to the latest
    // run.
    EXPECT_FALSE(d->enabled(kReportButton));
}

TEST_F(WindowTest, ThreeHundredTracksEndWithListAndProgressMatchingTheRun) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        // Three digits with leading zeros, t000 to t299, so the order of the names is the order of
        // the numbers and row i must show names[i].
        std::snprintf(name, sizeof name, "t%03d", i);
        names.push_back(name);
    }
    fs::path tracks = tracks_folder(names);
    auto d = open_window();
    fill(*d, narrow(tracks), kModeCheck, "4");
    int started = 0, done = 0;
    d->window().after_event = [&](const ProgressEvent& e) {
        // Each comparison adds 0 or 1. Both counts must reach 300: with four jobs the events come
        // faster than the window may take them in one go, and none may be lost or merged.
        started += e.kind == EventKind::TrackStarted;
        done += e.kind == EventKind::TrackDone;
    };
    d->click(kStartButton);
    ASSERT_TRUE(d->pump_until([&] { return finished(*d); }, std::chrono::minutes(10)));
    EXPECT_EQ(started, 300);
    EXPECT_EQ(done, 300);
    ASSERT_EQ(d->rows(), 300);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(d->cell(i, 0), names[static_cast<std::size_t>(i)]);
        ASSERT_EQ(d->cell(i, 1), "checked") << names[static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(d->progress_pos(), 300);
    EXPECT_EQ(d->progress_max(), 300);
    EXPECT_EQ(d->text(kStatusText), "Done");
    EXPECT_NE(d->log().find("300 track(s): 300 checked, 0 failed"), std::string::npos);
}

TEST_F(WindowTest, StopLetsTheCurrentTrackFinishAndStartsNoOther) {
    fs::path tracks = scratch_ / "TRACKS";
    // The first track is large, so Stop arrives while it is still being measured.
    support::SynthOptions large = support::long_course();
    large.name = "a_large";
    support::SynthTrack first = support::synthesize(large);
    gui::write_track_folder(tracks, "a_large", first.trk_bytes, first.model_bytes);
    for (const char* name : {"b", "c", "d"}) {
        support::SynthOptions small = support::small_oval();
        small.name = name;
        support::SynthTrack t = support::synthesize(small);
        gui::write_track_folder(tracks, name, t.trk_bytes, t.model_bytes);
    }
    auto d = open_window();
    fill(*d, narrow(tracks), kModeCheck, "1");
    d->window().after_event = [&](const ProgressEvent& e) {
        if (e.kind == EventKind::TrackStarted && e.index == 0) {
            // Pressed from inside the event for the first track, so the moment doesn't depend on
            // timing. The texts and buttons must have changed when the click returns, while the
            // run itself is still finishing its track.
            d->click(kStopButton);
            EXPECT_EQ(d->text(kStatusText), "Stopping after the current track...");
            EXPECT_FALSE(d->enabled(kStopButton));
            EXPECT_FALSE(d->enabled(kStartButton));
        }
    };
    d->click(kStartButton);
    ASSERT_TRUE(d->pump_until([&] { return finished(*d); }, std::chrono::minutes(5)));
    EXPECT_EQ(d->cell(0, 1), "checked");
    // Tracks that never started keep the text the list gave them and are not marked as failed.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(d->cell(i, 1), "waiting") << i;
    // One track done and three not done add up to the four listed. The three also appear in the
    // status line, while progress stays at 1.
    EXPECT_NE(d->log().find("1 track(s): 1 checked, 0 failed (stopped, 3 not done)"), std::string::npos)
        << d->log();
    EXPECT_EQ(d->text(kStatusText), "Stopped - 3 not done");
    EXPECT_EQ(d->progress_pos(), 1);
    expect_running_enabling(*d, false);
}

TEST_F(WindowTest, CloseDuringRunAsksAndStopsTheRunOnOk) {
    fs::path tracks = scratch_ / "TRACKS";
    // Enough tracks on one job that the run outlasts both questions on a fast machine.
    support::SynthOptions large = support::long_course();
    // Synthesized once and written eight times under different names, as the tests need the
    // working time of the run and not different tracks.
    support::SynthTrack t = support::synthesize(large);
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"})
        gui::write_track_folder(tracks, name, t.trk_bytes, t.model_bytes);
    auto d = open_window();
    fill(*d, narrow(tracks), kModeCheck, "1");
    bool asked = false;
    d->window().after_event = [&](const ProgressEvent& e) {
        if (e.kind == EventKind::TrackStarted && e.index == 0 && !asked) {
            // Set before the box opens. A modal box handles messages of its own, so further events
            // can reach this handler while it waits, and they must not ask a second time.
            asked = true;
            auto box = gui::answer_next_box(IDCANCEL);
            SendMessageA(d->hwnd(), WM_CLOSE, 0, 0);
            gui::SeenBox seen = box.get();
            EXPECT_TRUE(seen.found);
            EXPECT_EQ(seen.text, kQuitQuestion);
            EXPECT_TRUE(d->open());
            // Cancel must leave the run going, not just the window open.
            EXPECT_EQ(d->window().running.load(), 1);
        }
    };
    d->click(kStartButton);
    ASSERT_TRUE(d->pump_until([&] { return asked; }, std::chrono::minutes(2)));
    d->window().after_event = nullptr;
    // If the run had ended by now, the close below would ask nothing and the test would fail for a
    // reason that has nothing to do with closing.
    ASSERT_EQ(d->window().running.load(), 1) << "the run ended before the second close";

    auto box = gui::answer_next_box(IDOK);
    d->close();
    EXPECT_TRUE(box.get().found);
    EXPECT_FALSE(d->open());
    // The window is gone but its state still exists, and the worker may still be using it. The
    // thread has to be joined before that state is destroyed.
    finish_window(d->window());  // what the program does after its loop: stop, then join
    EXPECT_FALSE(d->window().run_thread.joinable());
    EXPECT_EQ(d->window().stop.load(), 1);
    char mode[8] = {};
    GetPrivateProfileStringA("settings", "mode", "", mode, sizeof mode, gui::ini_file().string().c_str());
    EXPECT_STREQ(mode, "2");
}

// Only a run that writes is said to finish what it is writing; a dry run, like a check, just stops.
TEST_F(WindowTest, TheQuitQuestionSaysWhetherTheRunWrites) {
    fs::path tracks = scratch_ / "TRACKS";
    support::SynthTrack t = support::synthesize(support::long_course());
    for (const char* name : {"a", "b", "c"})
        gui::write_track_folder(tracks, name, t.trk_bytes, t.model_bytes);
    struct Case {
        int mode;
        bool dry_run;
        const char* question;
    };
    // The second case writes nothing in spite of its in-place mode, so it gets the plain question.
    // Being a dry run, it also starts without the in-place confirmation, for which no answer is
    // prepared here.
    const Case cases[] = {{kModeCopy, false, kQuitWritingQuestion}, {kModeInPlace, true, kQuitQuestion}};
    auto d = open_window();
    for (const Case& c : cases) {
        fill(*d, narrow(tracks), c.mode);
        d->set_text(kOutputEdit, narrow(scratch_ / "copy"));
        // A click toggles the box, and the window is shared by both cases, so it is pressed only
        // when its state differs from the one wanted.
        if (d->checked(kDryRunBox) != c.dry_run) d->click(kDryRunBox);
        bool asked = false;
        d->window().after_event = [&](const ProgressEvent& e) {
            if (e.kind != EventKind::TrackStarted || asked) return;
            asked = true;
            auto box = gui::answer_next_box(IDCANCEL);
            SendMessageA(d->hwnd(), WM_CLOSE, 0, 0);
            gui::SeenBox seen = box.get();
            EXPECT_TRUE(seen.found);
            EXPECT_EQ(seen.text, c.question);
            EXPECT_TRUE(d->open());
            // The answer was Cancel, so the run would go on through the remaining large tracks;
            // Stop ends it after the current one.
            d->click(kStopButton);
        };
        d->click(kStartButton);
        ASSERT_TRUE(d->pump_until([&] { return finished(*d); }, std::chrono::minutes(5)));
        // The handler holds references to asked and c, which belong to this pass of the loop. It
        // must be gone before they are.
        d->window().after_event = nullptr;
        EXPECT_TRUE(asked) << c.mode;
    }
}

TEST_F(WindowTest, RunErrorIsLoggedShownAndEndsTheRun) {
    std::string missing = narrow(scratch_ / "nowhere");
    auto d = open_window();
    fill(*d, missing, kModeCheck);
    auto box = gui::answer_next_box(IDOK);
    d->click(kStartButton);
    // The run first, the box's answer afterwards: the box opens while this thread pumps, so
    // waiting for the answer at once would keep it from appearing.
    ASSERT_TRUE(d->pump_until([&] { return finished(*d); }));
    gui::SeenBox seen = box.get();
    EXPECT_TRUE(seen.found);
    EXPECT_EQ(seen.text, "input not found: " + missing);
    // A run refused before it began writes no report: the error is the log's last line, and Report
    // stays off.
    const std::string error = " " + missing + " ----\r\nERROR: input not found: " + missing + "\r\n";
    std::string log = d->log();
    // Strictly longer, since the separator's beginning with the run's time comes before this text.
    // It also keeps the subtraction in the next line from going below zero.
    ASSERT_GT(log.size(), error.size());
    EXPECT_EQ(log.substr(log.size() - error.size()), error) << log;
    EXPECT_EQ(d->text(kStatusText), "Error");
    EXPECT_EQ(d->rows(), 0);
    expect_running_enabling(*d, false);
    EXPECT_FALSE(d->enabled(kOpenButton));  // nothing exists at the target
    EXPECT_FALSE(d->enabled(kReportButton));
}

TEST_F(WindowTest, LogDropsItsOldestTextBeyondTheLimit) {
    auto d = open_window();
    // Entries of exactly 100000 characters once their line ends are "\r\n": 2000 lines of 48
    // characters, the first of each entry starting with the entry's own letter.
    auto entry = [](char letter) {
        std::string line(48, '.');
        std::string text = letter + line.substr(1);
        for (int i = 1; i < 2000; ++i) text += "\n" + line;
        return text;
    };
    auto length = [&] { return GetWindowTextLengthW(d->control(kLogEdit)); };
    for (char letter : {'a', 'b', 'c', 'd', 'e'}) {
        d->window().queue.post_line(entry(letter));
        // One entry at a time, so that the length is looked at before each of them and not once
        // for several.
        d->pump();
    }
    EXPECT_EQ(length(), 500000);  // the fifth found exactly 400000: not beyond the limit
    d->window().queue.post_line(entry('f'));
    d->pump();
    // The sixth entry found 500000, which is over the limit. One entry's worth of old text went,
    // 400000 stayed, and the new 100000 were added.
    EXPECT_EQ(length(), 500000);
    std::string log = d->log();
    EXPECT_EQ(log[0], 'b');
    // The newest entry takes up the last 100000 characters, so its letter stands exactly that far
    // from the end. Together with 'b' at the start this shows that the cut fell between two
    // entries.
    EXPECT_EQ(log[log.size() - 100000], 'f');
}

TEST_F(WindowTest, InPlaceRunAsksFirst) {
    fs::path tracks = tracks_folder({"alpha"});
    const Bytes original = read_whole_file(tracks / "alpha" / "alpha.3do");
    auto d = open_window();
    fill(*d, narrow(tracks), kModeInPlace);
    d->click(kForceBox);

    auto refused = gui::answer_next_box(IDCANCEL);
    d->click(kStartButton);
    gui::SeenBox seen = refused.get();
    EXPECT_TRUE(seen.found);
    EXPECT_EQ(seen.text, kInPlaceQuestion);
    d->pump();
    // Cancel must come before anything is saved or started, as a refused number does. The window
    // then accepts a second Start without any field being set again.
    EXPECT_FALSE(fs::exists(gui::ini_file()));
    EXPECT_EQ(d->window().running.load(), 0);
    EXPECT_EQ(d->rows(), 0);
    EXPECT_EQ(d->text(kStatusText), "Ready");

    auto accepted = gui::answer_next_box(IDOK);
    d->click(kStartButton);
    // The question belongs to the click itself, so its answer is ready here, before the run is
    // waited for.
    EXPECT_TRUE(accepted.get().found);
    ASSERT_TRUE(d->pump_until([&] { return finished(*d); }, std::chrono::minutes(5)));
    EXPECT_TRUE(fs::exists(gui::ini_file()));
    ASSERT_EQ(d->rows(), 1);
    EXPECT_EQ(d->cell(0, 1).rfind("rebuilt, 3DO ", 0), 0u) << d->cell(0, 1);
    EXPECT_NE(d->cell(0, 3), "");
    // The backup must be the file as it was before the rebuild, byte for byte, since restoring
    // depends on it.
    EXPECT_EQ(read_whole_file(tracks / "alpha" / "alpha.3do.orig"), original);
    std::string log = d->log();
    EXPECT_NE(log.find("\r\n    after:  median "), std::string::npos) << log;
    EXPECT_NE(log.find("1 track(s): 1 rebuilt, 0 left alone, 0 failed  ->  " + narrow(tracks)),
              std::string::npos)
        << log;
    EXPECT_EQ(d->text(kStatusText), "Done");
    EXPECT_TRUE(d->enabled(kOpenButton));
    expect_running_enabling(*d, false);
}

// Preview and undo, each checked on the whole tree: dry runs write nothing, an in-place rebuild keeps
// the originals, one that starts from them makes the same bytes again, and a restore gives every file
// back as it was.
TEST_F(WindowTest, DryRunsRebuildsFromTheOriginalsAndRestoresChangeTheTreeAsSaid) {
    fs::path tracks = tracks_folder({"alpha", "beta"});
    // The state every later step is measured against. Two tracks with a .trk and a .3do each make
    // four files.
    const std::map<fs::path, std::string> original = tree_digests(tracks);
    ASSERT_EQ(original.size(), 4u);
    const fs::path copy = scratch_ / "TRACKS_rebuilt";
    auto d = open_window();
    auto expect_statuses = [&](const std::string& start) {
        ASSERT_EQ(d->rows(), 2);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(d->cell(i, 1).rfind(start, 0), 0u) << d->cell(i, 1);
    };
    // Searches the whole log, which grows over all the runs of this test. It proves something only
    // for a text that no earlier run can have written.
    auto logged = [&](const std::string& text) { return d->log().find(text) != std::string::npos; };

    // Dry runs of an in-place rebuild and of a copy: every track would be rebuilt, and is re-measured,
    // but nothing is written, nor asked first.
    fill(*d, narrow(tracks), kModeInPlace, "2");
    d->click(kForceBox);
    d->click(kDryRunBox);
    run_answering(*d, std::nullopt);
    expect_statuses("would rebuild, 3DO ");
    EXPECT_NE(d->cell(0, 3), "");
    EXPECT_TRUE(
        logged("2 track(s): 2 would be rebuilt, 0 left alone, 0 failed  ->  nothing written (dry run)"))
        << d->log();
    EXPECT_EQ(tree_digests(tracks), original);
    // Dry run is still checked from the step before, so this changes the mode alone.
    d->click(kModeCopy);
    d->set_text(kOutputEdit, narrow(copy));
    run_answering(*d, std::nullopt);
    expect_statuses("would rebuild, 3DO ");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(tree_digests(tracks), original);
    EXPECT_EQ(d->window().open_target, narrow(tracks));  // what the dry copy looked at

    // In place for real: the models change, their originals are kept beside them.
    d->click(kModeInPlace);
    // Takes the mark away again; the box is a toggle, and each click on it below depends on this
    // order.
    d->click(kDryRunBox);
    run_answering(*d, std::string(kInPlaceQuestion));
    expect_statuses("rebuilt, 3DO ");
    const std::map<fs::path, std::string> rebuilt = tree_digests(tracks);
    for (const std::string name : {"alpha", "beta"}) {
        const fs::path model = fs::path(name) / (name + ".3do");
        // at() throws if a model or its .orig is missing, so a lost file fails the test here too
        // and can't be taken for an empty digest.
        EXPECT_NE(rebuilt.at(model), original.at(model)) << name;
        EXPECT_EQ(rebuilt.at(fs::path(name) / (name + ".3do.orig")), original.at(model)) << name;
    }

    // Again from the originals: the same bytes as the first rebuild, which is not cut once more.
    d->click(kFromOrigBox);
    run_answering(*d, std::string(kInPlaceQuestion));
    expect_statuses("rebuilt, 3DO ");
    EXPECT_TRUE(logged("\r\n    rebuilt from alpha.3do.orig\r\n")) << d->log();
    // The whole tree is compared, so the .orig files must be unchanged as well. Had the second
    // rebuild replaced them with the already rebuilt models, their digests would differ.
    EXPECT_EQ(tree_digests(tracks), rebuilt);

    // Restoring, first as a dry run, which changes nothing; then for real, which gives back the tree
    // as it was before the first rebuild, file for file.
    d->click(kModeRestore);
    d->click(kDryRunBox);
    // A dry restore asks nothing, while the real one a few lines below has its own question,
    // different from the rebuild's.
    run_answering(*d, std::nullopt);
    EXPECT_EQ(d->cell(0, 1), "would restore from alpha.3do.orig");
    EXPECT_EQ(d->cell(1, 1), "would restore from beta.3do.orig");
    EXPECT_EQ(tree_digests(tracks), rebuilt);
    d->click(kDryRunBox);
    run_answering(*d, std::string(kRestoreQuestion));
    EXPECT_EQ(d->cell(0, 1), "restored from alpha.3do.orig");
    EXPECT_EQ(d->cell(1, 1), "restored from beta.3do.orig");
    EXPECT_TRUE(logged("2 track(s): 2 restored, 0 left alone, 0 failed  ->  " + narrow(tracks))) << d->log();
    EXPECT_EQ(d->text(kStatusText), "Done");
    // Equal to the first digests also means that the .orig files are gone: each of them would be
    // an extra key in the map.
    EXPECT_EQ(tree_digests(tracks), original);
    // A second restore still asks, as the question comes before the tracks are looked at. With the
    // backups used up, each track is left alone and reported so, not counted as an error.
    run_answering(*d, std::string(kRestoreQuestion));
    expect_statuses("no backup to restore");
    EXPECT_EQ(tree_digests(tracks), original);

    char mode[8] = {}, dry_run[8] = {}, from_orig[8] = {};
    const std::string ini = gui::ini_file().string();
    GetPrivateProfileStringA("settings", "mode", "", mode, sizeof mode, ini.c_str());
    GetPrivateProfileStringA("settings", "dry_run", "", dry_run, sizeof dry_run, ini.c_str());
    GetPrivateProfileStringA("settings", "from_orig", "", from_orig, sizeof from_orig, ini.c_str());
    EXPECT_STREQ(mode, "3");
    EXPECT_STREQ(dry_run, "0");
    // From originals is disabled in restore mode, yet its mark is saved, ready for the next
    // in-place rebuild.
    EXPECT_STREQ(from_orig, "1");
}

TEST_F(WindowTest, CopyRunRebuildsTheCopyAndLeavesTheInput) {
    fs::path tracks = tracks_folder({"alpha", "beta"});
    const Bytes original = read_whole_file(tracks / "alpha" / "alpha.3do");
    // This folder must not exist yet, because a copy into an existing one is refused. SetUp's
    // empty scratch folder sees to that.
    std::string copy = narrow(scratch_ / "TRACKS_rebuilt");
    auto d = open_window();
    fill(*d, narrow(tracks), kModeCopy, "2");
    d->set_text(kOutputEdit, copy);
    d->click(kForceBox);
    d->click(kStartButton);
    // Checked before any pumping: the controls have to change during the click, so that nobody can
    // press Start twice or edit a field the run has already read.
    expect_running_enabling(*d, true);
    ASSERT_TRUE(d->pump_until([&] { return finished(*d); }, std::chrono::minutes(5)));
    ASSERT_EQ(d->rows(), 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(d->cell(i, 1).rfind("rebuilt, 3DO ", 0), 0u) << d->cell(i, 1);
    EXPECT_EQ(d->progress_pos(), 2);
    EXPECT_TRUE(fs::exists(scratch_ / "TRACKS_rebuilt" / "alpha" / "alpha.3do"));
    // The input must keep its bytes and also gain no .orig beside them. Backups belong to in-place
    // rebuilds; for a copy the input itself is the original.
    EXPECT_EQ(read_whole_file(tracks / "alpha" / "alpha.3do"), original);
    EXPECT_FALSE(fs::exists(tracks / "alpha" / "alpha.3do.orig"));
    std::string log = d->log();
    EXPECT_NE(log.find(" ----\r\ncopying "), std::string::npos) << log;
    EXPECT_NE(log.find("2 track(s): 2 rebuilt, 0 left alone, 0 failed  ->  " + copy), std::string::npos)
        << log;
    // The folder Open leads to is the copy after a real run, whereas a dry copy, which makes no
    // folder, leaves it at the input.
    EXPECT_EQ(d->window().open_target, copy);
    EXPECT_TRUE(d->enabled(kOpenButton));
    expect_running_enabling(*d, false);
}

}  // namespace
}  // namespace lapsmith
