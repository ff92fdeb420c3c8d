#pragma once
// The main window and its run state. Split from WinMain so a test can open the same window in its
// own process and drive it through window messages.

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/events.h"
#include "batch/run.h"
#include "window/controls.h"
#include "window/drain.h"
#include "window/run_control.h"
#include "window/run_report.h"
#include "window/track_table.h"

namespace lapsmith {

/// The wake-up a run posts after a queued event when none is outstanding.
inline constexpr UINT kProgressMessage = WM_APP + 1;
/// The tick that takes a run's progress from the queue and shows it while the run is going.
inline constexpr UINT_PTR kDrainTimer = 1;
/// The program's icon in the resources.
inline constexpr int kIconResource = 1;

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
    /// The list's rows by track index; each list item holds its index as its parameter.
    std::vector<TrackRow> rows;
    /// Each row's page in its run's report, by track index (empty: none was written).
    std::vector<std::filesystem::path> row_pages;
    /// The last run's report: its folder, what its index needs, and the index once written.
    RunReport report;
    /// Opens a report page; when empty, the shell opens it with the default browser. Tests
    /// record the path here instead.
    std::function<void(const std::filesystem::path&)> open_page;
    SortOrder sort;
    /// How much of the queue one wake-up or tick handles.
    DrainBudget budget;
    /// Set while a wake-up message is on its way; shared with the run's threads.
    WakeupLatch wakeup;
    /// Whether the progress tick is going (from Start until the run has ended).
    bool ticking = false;
    /// While a slice is shown: the bar, the status line and the log paint nothing, the log's
    /// entries wait in the batch, and the row to scroll into view is only noted.
    bool painting_held = false;
    std::optional<LogBatch> log_batch;
    int row_to_show = -1;
    /// The hover tip over the list, and the cell it was made for.
    HWND tooltip = nullptr;
    int tip_row = -1;
    int tip_column = -1;
    /// The control that had the focus when the window was last deactivated.
    HWND focus = nullptr;
    /// The Input given on the command line (a folder or archive dropped on the program's icon).
    std::string start_input;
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

/// The first argument of a command line as narrow (UTF-8) text, or empty when there is none.
std::string command_line_input(const wchar_t* command_line);

/// The whole program: start, window, loop, end.
int run_lapsmith(HINSTANCE instance, int show);

}  // namespace lapsmith
