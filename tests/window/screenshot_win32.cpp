// Opens the window on the sample tracks and pauses at each shot so scripts/screenshot.sh can photograph the
// display: idle, during and after writing a rebuilt copy, after a stopped check, after a dry run of an
// in-place rebuild, and after that rebuild was made and undone by restoring the originals. The pauses are a
// handshake of files in the folder named by the only argument: <shot>.ready (holding the window's screen
// geometry) from here, <shot>.taken back from the script.

#include <windows.h>
// windows.h first: commctrl.h needs its types.
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "files/text.h"
#include "gui_driver_win32.h"
#include "tools/support/synth.h"
#include "window/controls.h"

namespace fs = std::filesystem;
using namespace lapsmith;

namespace {

void pose_for(gui::Driver& d, const fs::path& folder, const char* shot) {
    RedrawWindow(d.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    GdiFlush();
    RECT r{};
    GetWindowRect(d.hwnd(), &r);
    {
        std::ofstream ready(folder / (std::string(shot) + ".ready"));
        ready << (r.right - r.left) << 'x' << (r.bottom - r.top) << '+' << r.left << '+' << r.top << '\n';
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(folder / (std::string(shot) + ".taken")) && std::chrono::steady_clock::now() < end) {
        // Waiting in the message wait (without handling anything) lets the display catch up.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lapsmith_screenshot FOLDER\n");
        return 2;
    }
    fs::path folder = path_from_narrow(argv[1]);
    fs::path tracks = folder / "TRACKS";
    support::write_sample_tree(tracks);

    Ui ui = start_ui(GetModuleHandleA(nullptr));
    {
        gui::Driver d(ui);
        if (!d.open()) {
            std::fprintf(stderr, "lapsmith_screenshot: the window could not be created\n");
            return 1;
        }
        SetWindowPos(d.hwnd(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        d.set_text(kInputEdit, narrow(tracks));
        d.click(kModeCopy);
        d.set_text(kOutputEdit, narrow(folder / "TRACKS_rebuilt"));
        d.set_text(kJobsEdit, "1");
        pose_for(d, folder, "idle");
        // The shot waits for the end of the slice that showed the fourth track starting: within a
        // slice the bar and the log do not paint.
        bool fourth = false;
        d.window().after_event = [&](const ProgressEvent& e) {
            if (e.kind == EventKind::TrackStarted && e.index == 3) fourth = true;
        };
        d.click(kStartButton);
        d.pump_until([&] { return fourth || d.window().running.load() == 0; }, std::chrono::minutes(10));
        pose_for(d, folder, "during");
        d.pump_until([&] { return d.window().running.load() == 0; }, std::chrono::minutes(10));
        SendMessageA(d.control(kTrackList), LVM_ENSUREVISIBLE, 0, FALSE);
        pose_for(d, folder, "after");

        // A check of the same tracks, stopped while its third track is measured.
        d.click(kModeCheck);
        d.window().after_event = [&](const ProgressEvent& e) {
            if (e.kind == EventKind::TrackStarted && e.index == 2) d.click(kStopButton);
        };
        d.click(kStartButton);
        d.pump_until([&] { return d.window().running.load() == 0; }, std::chrono::minutes(10));
        d.window().after_event = nullptr;
        SendMessageA(d.control(kTrackList), LVM_ENSUREVISIBLE, 0, FALSE);
        pose_for(d, folder, "stopped");

        // What an in-place rebuild would do, with nothing written.
        d.click(kModeInPlace);
        d.click(kDryRunBox);
        d.click(kStartButton);
        d.pump_until([&] { return d.window().running.load() == 0; }, std::chrono::minutes(10));
        SendMessageA(d.control(kTrackList), LVM_ENSUREVISIBLE, 0, FALSE);
        pose_for(d, folder, "dry_run");

        // The same rebuild made, then undone: each run asks first.
        d.click(kDryRunBox);
        for (int mode : {kModeInPlace, kModeRestore}) {
            d.click(mode);
            auto asked = gui::answer_next_box(IDOK);
            d.click(kStartButton);
            asked.wait();
            d.pump_until([&] { return d.window().running.load() == 0; }, std::chrono::minutes(10));
        }
        SendMessageA(d.control(kTrackList), LVM_ENSUREVISIBLE, 0, FALSE);
        pose_for(d, folder, "restored");
        d.close();
    }
    end_ui(ui);
    return 0;
}
