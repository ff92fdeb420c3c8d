#pragma once
// The main window and its run state. Split from WinMain so a test can open the same window in its
// own process and drive it through window messages.

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "batch/events.h"
#include "batch/run.h"
#include "window/controls.h"
#include "window/run_control.h"

namespace lapsmith {

/// The wake-up a run posts after every queued event.
inline constexpr UINT kProgressMessage = WM_APP + 1;

/// Process-wide user-interface state, made once by start_ui.
struct Ui {
    HINSTANCE instance = nullptr;
    int dpi = 96;
    HFONT font = nullptr;
    bool com = false;
};

/// Everything the window owns. It outlives the window itself: after the window is destroyed a
/// run may still be going, and finish_window stops and joins it.
struct MainWindow {
    const Ui* ui = nullptr;
    HWND hwnd = nullptr;
    std::array<HWND, kControlCount> controls{};
    ProgressQueue queue;
    std::atomic<std::uint8_t> running{0};
    StopFlag stop{0};
    std::thread run_thread;
    std::string open_target;
    RunProgress progress;
    /// Called after each progress event has been shown (tests follow the run through it).
    std::function<void(const ProgressEvent&)> after_event;
};

/// Steps before the first window: DPI awareness, COM for the folder browser, the common controls,
/// the screen's DPI, the message font and the window class.
Ui start_ui(HINSTANCE instance);
/// Releases what start_ui made.
void end_ui(Ui& ui);

/// Creates, shows and paints the main window; null on failure.
HWND create_main_window(const Ui& ui, MainWindow& window, int show);

/// Runs the message loop until the quit message, with dialog-style keyboard navigation.
void run_message_loop(MainWindow& window);

/// Handles one message as the loop does: keyboard navigation first, then dispatch.
void dispatch_message(MainWindow& window, MSG& msg);

/// At program end: asks a run still going to stop and waits for its thread.
void finish_window(MainWindow& window);

/// The whole program: start, window, loop, end.
int run_lapsmith(HINSTANCE instance, int show);

}  // namespace lapsmith
