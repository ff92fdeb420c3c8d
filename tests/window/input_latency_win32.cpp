// Measures how long the main window takes to answer real input during a run: opens the window on a
// 300-track check run and, from a second thread, sends Alt+O (Stop), a mouse click on Stop and Alt+F4
// (close) through the system's input queue at random moments of the run, timing each until its effect
// shows: the Stop button disabled, or the quit question on screen (answered Cancel, so the run goes
// on). The window runs the program's own message loop. Prints one line per trial, "KIND MS", for
// scripts/input-latency.sh to gather. A measurement, not a test.
//
// Usage: lapsmith_input_latency JOBS [TRIALS]   (TRIALS of each kind, 20 by default)

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "files/text.h"
#include "gui_driver_win32.h"
#include "gui_input_win32.h"
#include "window/controls.h"

namespace fs = std::filesystem;
using namespace lapsmith;
using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr int kTracks = 300;
// Longer than any answer worth timing, short enough that a lost input ends the measurement.
constexpr milliseconds kLimit{30000};

// Everything here runs on the second thread; the window's own thread only runs its message loop.
class Trials {
  public:
    Trials(gui::Driver& d, int count) : d_(d), count_(count) {}

    void run() {
        warm_up();
        for (const char* kind : {"key", "click", "close"}) {
            for (int done = 0; done < count_ && !gone_;) {
                if (trial(kind)) ++done;
            }
        }
        if (gone_) return;  // the loop ended with the window
        wait_idle();
        PostMessageA(d_.hwnd(), WM_CLOSE, 0, 0);
    }

  private:
    bool running() const {
        return d_.window().running.load() != 0 && IsWindowEnabled(d_.control(kStopButton));
    }
    bool idle() const { return d_.window().running.load() == 0 && IsWindowEnabled(d_.control(kStartButton)); }
    void wait_idle() const {
        gui::time_until(
            clock_type::now(), [this] { return idle(); }, milliseconds(600000));
    }

    // Start as the keyboard navigation's Enter does it: a posted command.
    void start_run() {
        PostMessageA(d_.hwnd(), WM_COMMAND, MAKEWPARAM(kStartButton, BN_CLICKED),
                     reinterpret_cast<LPARAM>(d_.control(kStartButton)));
        gui::time_until(
            clock_type::now(), [this] { return running(); }, kLimit);
        started_ = clock_type::now();
    }

    // A run with no input tells how long one takes, which sets the moments of the trials.
    void warm_up() {
        start_run();
        wait_idle();
        run_time_ = std::chrono::duration<double, std::milli>(clock_type::now() - started_).count();
        std::printf("# run of %d tracks: %.0f ms\n", kTracks, run_time_);
    }

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random_); }
    double elapsed() const {
        return std::chrono::duration<double, std::milli>(clock_type::now() - started_).count();
    }

    void make_foreground() {
        if (GetForegroundWindow() == d_.hwnd()) return;
        std::printf("# the window was not in the foreground\n");
        SetForegroundWindow(d_.hwnd());
    }

    // One input at a random moment of a run: true once timed.
    bool trial(const std::string& kind) {
        if (!running()) {
            wait_idle();
            start_run();
        }
        const bool close = kind == "close";
        // A close leaves the run going, so several fit in one; each ends the trials of its run early
        // enough that the question still finds the run going.
        const double at = close ? elapsed() + uniform(0.05, 0.2) * run_time_ : uniform(0.1, 0.5) * run_time_;
        if (close && at > 0.6 * run_time_) {
            wait_idle();
            return false;
        }
        while (elapsed() < at) std::this_thread::sleep_for(milliseconds(1));
        if (!running()) return false;
        make_foreground();
        const auto sent = clock_type::now();
        if (kind == "key")
            gui::press_with_alt('O');
        else if (kind == "click")
            gui::click_on(d_.control(kStopButton));
        else
            gui::press_with_alt(VK_F4);
        // A run that ended before the close was seen lets the window close without a question. One
        // that ended before a Stop was seen disables Stop too, but only once it no longer runs.
        const HWND window = d_.hwnd();
        bool ended_first = false;
        auto stopped = [this, &ended_first] {
            if (IsWindowEnabled(d_.control(kStopButton))) return false;
            ended_first = d_.window().running.load() == 0;
            return true;
        };
        auto took =
            close ? gui::time_until(
                        sent, [window] { return gui::visible_message_box() || !IsWindow(window); }, kLimit)
                  : gui::time_until(sent, stopped, kLimit);
        if (!took) {
            std::printf("# %s: no effect within %lld ms\n", kind.c_str(),
                        static_cast<long long>(kLimit.count()));
            std::fflush(stdout);
            std::exit(1);
        }
        if (close && !IsWindow(window)) {
            std::printf("# close: the run ended first\nclose %.1f\n", took->count());
            gone_ = true;
            return true;
        }
        if (close) {
            HWND box = gui::visible_message_box();
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            gui::time_until(
                clock_type::now(), [box] { return !IsWindow(box); }, kLimit);
        } else {
            wait_idle();
            // Then the time says only that the answer took at least that long.
            if (ended_first) std::printf("# %s: the run ended first\n", kind.c_str());
        }
        std::printf("%s %.1f\n", kind.c_str(), took->count());
        std::fflush(stdout);
        return true;
    }

    gui::Driver& d_;
    int count_;
    std::mt19937 random_{std::random_device{}()};
    clock_type::time_point started_{};
    double run_time_ = 0;
    bool gone_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: lapsmith_input_latency JOBS [TRIALS]\n");
        return 2;
    }
    const std::string jobs = argv[1];
    const int count = argc == 3 ? std::atoi(argv[2]) : 20;
    fs::path folder = fs::temp_directory_path() / "lapsmith_input_latency";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::path tracks = gui::write_numbered_tracks(folder, kTracks);

    Ui ui = start_ui(GetModuleHandleA(nullptr));
    {
        gui::Driver d(ui);
        if (!d.open()) {
            std::fprintf(stderr, "lapsmith_input_latency: the window could not be created\n");
            return 1;
        }
        d.set_text(kInputEdit, narrow(tracks));
        d.click(kModeCheck);
        d.set_text(kJobsEdit, jobs);
        std::printf("# jobs %s\n", jobs.c_str());
        Trials trials(d, count);
        std::thread helper([&trials] { trials.run(); });
        run_message_loop(d.window());
        helper.join();
    }
    end_ui(ui);
    fs::remove_all(folder, ec);
    return 0;
}
