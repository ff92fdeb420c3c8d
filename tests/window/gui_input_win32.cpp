/*
 * Builds keyboard and mouse events and hands them to SendInput, so they reach whichever window has
 * the focus or lies under the pointer, not a chosen handle. Callers therefore need the target in
 * front and uncovered. The remaining functions poll for an effect, find a message box and write
 * tracks for a long run.
 */
#include "gui_input_win32.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gui_driver_win32.h"
#include "tools/support/synth.h"
#include "window/run_control.h"

namespace lapsmith::gui {

namespace {

INPUT key_input(WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

INPUT mouse_input(DWORD flags, LONG x = 0, LONG y = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = x;
    input.mi.dy = y;
    input.mi.dwFlags = flags;
    return input;
}

// One call for the whole batch keeps other input from slipping in between its events.
void send(std::vector<INPUT> inputs) {
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Absolute mouse positions run from 0 to 65535 across the primary screen.
LONG absolute(LONG pixel, int screen_metric) {
    const LONG extent = GetSystemMetrics(screen_metric);
    // Rounds to the nearest step: on a 1920 pixel wide screen, pixel 960 becomes 32785 and pixel
    // 1919 becomes 65535.
    return extent > 1 ? static_cast<LONG>((pixel * 65535LL + extent / 2) / (extent - 1)) : 0;
}

}  // namespace

void press_with_alt(WORD key) {
    // Alt is released last; left down, it would alter later keys.
    send({key_input(VK_MENU, false), key_input(key, false), key_input(key, true), key_input(VK_MENU, true)});
}

void click_on(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    const LONG x = absolute((r.left + r.right) / 2, SM_CXSCREEN);
    const LONG y = absolute((r.top + r.bottom) / 2, SM_CYSCREEN);
    send({mouse_input(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, y), mouse_input(MOUSEEVENTF_LEFTDOWN),
          mouse_input(MOUSEEVENTF_LEFTUP)});
}

std::optional<Millis> time_until(std::chrono::steady_clock::time_point since,
                                 const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Checked before the limit, so a condition that holds late still returns its time.
        if (done()) return now - since;
        if (now - since > limit) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

HWND visible_message_box() {
    // The main window shares the caption; a message box is a dialog.
    HWND box = FindWindowA("#32770", kCaption);
    return box && IsWindowVisible(box) ? box : nullptr;
}

std::filesystem::path write_numbered_tracks(const std::filesystem::path& folder, int count) {
    const std::filesystem::path tracks = folder / "TRACKS";
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "t%03d", i);
        support::SynthOptions options = support::small_oval();
        options.name = name;
        // Gives t000 seed 7, t001 seed 8 and so on, so the tracks differ yet repeat between runs.
        options.seed = 7 + static_cast<unsigned>(i);
        support::SynthTrack track = support::synthesize(options);
        write_track_folder(tracks, name, track.trk_bytes, track.model_bytes);
    }
    return tracks;
}

}  // namespace lapsmith::gui
