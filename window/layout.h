#pragma once
// Geometry of the main window: DPI scaling and the control rectangles for a client size.

#include <array>

#include "window/controls.h"

namespace lapsmith {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

/// number * numerator / denominator rounded half away from zero, as the platform's MulDiv does;
/// -1 when the denominator is 0 or the result does not fit in an int.
int mul_div(int number, int numerator, int denominator);

/// A 96-DPI size at dpi.
inline int scale(int n, int dpi) {
    return mul_div(n, dpi, 96);
}

/// The window's size when it opens, and the smallest size the user can drag it to.
struct WindowSize {
    int width;
    int height;
};
WindowSize initial_window_size(int dpi);
WindowSize minimum_window_size(int dpi);

/// Where the window opens on a monitor whose work area (the screen without the task bar) is
/// work_area: its initial size, cut to the work area, centred in it.
Rect fitted_window(int dpi, const Rect& work_area);
/// The minimum size, cut to the work area, so the system never forces the window beyond the screen.
WindowSize fitted_minimum(int dpi, const Rect& work_area);

/// The width of the list's last column: what the list's client width leaves after the other
/// columns, and no less than s(120).
int last_column_width(int list_client_width, int other_columns_width, int dpi);

/// The rectangle of every control of kControls, same order, for a client area of width x height.
std::array<Rect, kControlCount> layout_controls(int width, int height, int dpi);

}  // namespace lapsmith
