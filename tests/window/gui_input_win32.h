#pragma once
// Real input for the main window: keys and mouse clicks sent through the system's input queue, as a
// keyboard and a mouse would send them, and waits that time how long their effect takes to show.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace lapsmith::gui {

/// Alt held around one key press (a virtual-key code: 'O' for Alt+O, VK_F4 for Alt+F4).
void press_with_alt(WORD key);

/// Moves the mouse to the middle of control and presses and releases the left button there.
void click_on(HWND control);

using Millis = std::chrono::duration<double, std::milli>;

/// How long from since until done() held, polled about every millisecond from the calling thread;
/// nothing when limit passed first.
std::optional<Millis> time_until(std::chrono::steady_clock::time_point since,
                                 const std::function<bool()>& done, std::chrono::milliseconds limit);

/// The visible message box captioned "Lapsmith", or null.
HWND visible_message_box();

/// The long run of the window tests: folder/TRACKS with count small tracks t000, t001, ...; returns
/// that TRACKS folder.
std::filesystem::path write_numbered_tracks(const std::filesystem::path& folder, int count);

}  // namespace lapsmith::gui
