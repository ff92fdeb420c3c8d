// How the real window takes a run's progress (one wake-up at a time, then a steady tick) and that real
// input, sent through the system's input queue, reaches it while a run is going.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "files/text.h"
#include "gui_driver_win32.h"
#include "gui_input_win32.h"
#include "window/controls.h"
#include "window/run_control.h"

namespace fs = std::filesystem;

namespace lapsmith {
namespace {

using gui::Driver;
using namespace std::chrono_literals;

class ProgressTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ui_ = start_ui(GetModuleHandleA(nullptr)); }
    static void TearDownTestSuite() { end_ui(ui_); }
    // The window leaves its settings behind when it closes; the other tests want none.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        fs::remove(gui::ini_file(), ec);
    }

    static int waiting_wakeups(const Driver& d) {
        int count = 0;
        MSG msg;
        while (PeekMessageA(&msg, d.hwnd(), kProgressMessage, kProgressMessage, PM_REMOVE)) ++count;
        for (int i = 0; i < count; ++i) PostMessageA(d.hwnd(), kProgressMessage, 0, 0);
        return count;
    }

    static void take_wakeup(Driver& d) {
        MSG msg;
        ASSERT_TRUE(PeekMessageA(&msg, d.hwnd(), kProgressMessage, kProgressMessage, PM_REMOVE));
        dispatch_message(d.window(), msg);
    }

    static void tick(Driver& d) { SendMessageA(d.hwnd(), WM_TIMER, kDrainTimer, 0); }

    static bool finished(const Driver& d) {
        return d.window().running.load() == 0 && d.enabled(kStartButton);
    }

    static Ui ui_;
    const fs::path folder_ = fs::temp_directory_path() / "lapsmith_progress_test";
};

Ui ProgressTest::ui_;

TEST_F(ProgressTest, OneWakeupTakesASliceAndTheTicksTakeTheRest) {
    Driver d(ui_);
    d.window().budget = {std::chrono::hours(1), 5};
    std::vector<std::string> shown;
    d.window().after_event = [&](const ProgressEvent& e) { shown.push_back(e.text); };
    for (int i = 0; i < 12; ++i) d.window().queue.post_line(std::to_string(i));
    EXPECT_EQ(waiting_wakeups(d), 1);  // twelve pushes, one message

    take_wakeup(d);
    EXPECT_EQ(shown.size(), 5u);
    // The rest waits for the ticks, which come after any input; no further wake-up was posted.
    EXPECT_TRUE(d.window().ticking);
    EXPECT_EQ(waiting_wakeups(d), 0);
    tick(d);
    EXPECT_EQ(shown.size(), 10u);
    tick(d);
    ASSERT_EQ(shown.size(), 12u);
    // Nothing left and no run going: the ticks stop, and the next push wakes the window again.
    EXPECT_FALSE(d.window().ticking);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(shown[static_cast<std::size_t>(i)], std::to_string(i));
    d.window().queue.post_line("12");
    EXPECT_EQ(waiting_wakeups(d), 1);
    take_wakeup(d);
    EXPECT_EQ(shown.back(), "12");
}

TEST_F(ProgressTest, AWakeupDuringTheTicksLeavesTheQueueToThem) {
    Driver d(ui_);
    std::vector<std::string> shown;
    d.window().after_event = [&](const ProgressEvent& e) { shown.push_back(e.text); };
    d.window().budget = {std::chrono::hours(1), 1};
    d.window().queue.post_line("0");
    d.window().queue.post_line("1");
    take_wakeup(d);
    ASSERT_TRUE(d.window().ticking);
    d.window().queue.post_line("2");  // the first wake-up was taken: this one posts
    take_wakeup(d);
    EXPECT_EQ(shown, std::vector<std::string>{"0"});
    tick(d);
    tick(d);
    EXPECT_EQ(shown, (std::vector<std::string>{"0", "1", "2"}));
}

// Keys and clicks as a user sends them, not messages to the controls: each has to come through the
// window's message loop while the run keeps it busy.
TEST_F(ProgressTest, RealKeysAndClicksReachTheWindowDuringARun) {
    fs::remove_all(folder_);
    const fs::path tracks = gui::write_numbered_tracks(folder_, 300);
    Driver d(ui_);
    d.set_text(kInputEdit, narrow(tracks));
    d.click(kModeCheck);
    d.set_text(kJobsEdit, "4");
    SetForegroundWindow(d.hwnd());
    d.pump();
    ASSERT_EQ(GetForegroundWindow(), d.hwnd());

    struct Case {
        const char* input;
        std::function<void()> send;
    };
    const Case cases[] = {
        {"Alt+O", [] { gui::press_with_alt('O'); }},
        {"a click on Stop", [&d] { gui::click_on(d.control(kStopButton)); }},
    };
    for (const Case& c : cases) {
        int done = 0;
        d.window().after_event = [&](const ProgressEvent& e) { done += e.kind == EventKind::TrackDone; };
        d.click(kStartButton);
        ASSERT_TRUE(d.pump_until([&] { return done >= 5; }, 5min)) << c.input;
        c.send();
        EXPECT_TRUE(d.pump_until([&] { return !d.enabled(kStopButton); }, 2min)) << c.input;
        ASSERT_TRUE(d.pump_until([&] { return finished(d); }, 5min)) << c.input;
        EXPECT_EQ(d.text(kStatusText).rfind("Stopped - ", 0), 0u) << c.input << ": " << d.text(kStatusText);
    }

    // Alt+F4 during a run asks first; Cancel lets the run go on to its end.
    int done = 0;
    d.window().after_event = [&](const ProgressEvent& e) { done += e.kind == EventKind::TrackDone; };
    d.click(kStartButton);
    ASSERT_TRUE(d.pump_until([&] { return done >= 5; }, 5min));
    auto box = gui::answer_next_box(IDCANCEL, 2min);
    gui::press_with_alt(VK_F4);
    d.pump_until([&] { return box.wait_for(0s) == std::future_status::ready; }, 2min);
    gui::SeenBox seen = box.get();
    EXPECT_TRUE(seen.found);
    ASSERT_TRUE(d.pump_until([&] { return finished(d); }, 5min));
    EXPECT_TRUE(d.open());
    EXPECT_EQ(d.text(kStatusText), "Done");
}

}  // namespace
}  // namespace lapsmith
