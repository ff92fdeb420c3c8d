/*
 * Turns a DPI and a client or screen size into pixel geometry, keeping no state and calling
 * nothing of the system. Fixed lengths are written for 96 DPI and pass through scale, and so
 * mul_div, before they are used. The control rectangles are built row by row from the top, each
 * row's y resting on the one above, so a changed height moves everything below it. The height left
 * over is split between the list and the log.
 */
#include "window/layout.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace lapsmith {

int mul_div(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    // Widened first, because the product of two ints can overflow an int.
    std::int64_t product = std::int64_t(number) * numerator;
    std::int64_t den = denominator;
    std::int64_t half = std::llabs(den) / 2;
    // Round half away from zero: push the magnitude by half the divisor before truncating.
    bool negative = (product < 0) != (den < 0);
    // For 10 at 120 DPI: (1200 + 48) / 96 gives 13, the rounded 12.5; -10 gives -13.
    std::int64_t q = (std::llabs(product) + half) / std::llabs(den);
    if (negative) q = -q;
    if (q > std::numeric_limits<int>::max() || q < std::numeric_limits<int>::min()) return -1;
    return static_cast<int>(q);
}

WindowSize initial_window_size(int dpi) {
    return {scale(960, dpi), scale(680, dpi)};
}

WindowSize minimum_window_size(int dpi) {
    return {scale(820, dpi), scale(560, dpi)};
}

Rect fitted_window(int dpi, const Rect& work_area) {
    WindowSize want = initial_window_size(dpi);
    int width = std::max(0, std::min(want.width, work_area.width));
    int height = std::max(0, std::min(want.height, work_area.height));
    // The work area's own origin is added, since a second monitor need not start at 0. A 1920 x
    // 1040 area at 96 DPI puts the window 480 right and 180 down from it.
    return {work_area.x + (work_area.width - width) / 2, work_area.y + (work_area.height - height) / 2, width,
            height};
}

WindowSize fitted_minimum(int dpi, const Rect& work_area) {
    WindowSize least = minimum_window_size(dpi);
    return {std::max(0, std::min(least.width, work_area.width)),
            std::max(0, std::min(least.height, work_area.height))};
}

int last_column_width(int list_client_width, int other_columns_width, int dpi) {
    return std::max(scale(120, dpi), list_client_width - other_columns_width);
}

namespace {

// Division that rounds down even below zero, where / truncates: -7 by 5 gives -2, not -1. b must
// not be 0.
int floor_div(int a, int b) {
    int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::array<Rect, kControlCount> layout_controls(int W, int H, int dpi) {
    // Lengths are rounded singly and then added: at 120 DPI m is 13, so 2 * m is 26, though s(20)
    // is 25. Build sums from the same pieces to keep edges aligned.
    auto s = [dpi](int n) { return scale(n, dpi); };
    const int m = s(10), h = s(23), g = s(6), lw = s(64), bw = s(78);
    std::array<Rect, kControlCount> r{};

    // Labels sit s(4) below the controls of their row so their text lines up with the edits'.
    r[kSlotInputLabel] = {m, m + s(4), lw, h};
    r[kSlotDat] = {W - bw - m, m, bw, h};
    r[kSlotFolder] = {W - 2 * bw - g - m, m, bw, h};
    // Ends one gap before the Folder button: at 96 DPI and W = 900 it runs from 74 to 722, and the
    // button starts at 728.
    r[kSlotInputEdit] = {m + lw, m, W - 2 * (g + bw + m) - lw, h};
    r[kSlotInputHint] = {m + lw, m + h + s(2), W - 2 * m - lw, s(18)};

    const int y2 = m + h + s(2) + s(22);
    r[kSlotModeLabel] = {m, y2 + s(4), lw, h};
    r[kSlotModeCopy] = {m + lw, y2, s(170), h};
    r[kSlotModeInPlace] = {m + lw + s(175), y2, s(220), h};
    r[kSlotModeCheck] = {m + lw + s(400), y2, s(110), h};
    r[kSlotModeRestore] = {m + lw + s(515), y2, s(140), h};
    // The two switches of the mode sit below it, starting from the originals under the in-place
    // rebuild, the only mode it works in.
    const int y2s = y2 + g + h;
    r[kSlotDryRun] = {m + lw, y2s, s(170), h};
    r[kSlotFromOrig] = {m + lw + s(175), y2s, s(220), h};

    const int y3 = y2s + g + h;
    r[kSlotOutputLabel] = {m, y3 + s(4), lw, h};
    r[kSlotBrowse] = {W - bw - m, y3, bw, h};
    r[kSlotOutputEdit] = {m + lw, y3, W - 2 * m - bw - lw - g, h};
    r[kSlotOutputHint] = {m + lw, y3 + h + s(2), W - 2 * m - lw, s(18)};

    const int y4 = y3 + s(2) + h + s(26);
    const int x0 = m + s(62) + s(52);
    const int x1 = x0 + s(175) + s(110) + s(52);
    r[kSlotTolLabel] = {m, y4 + s(4), s(62), h};
    r[kSlotTolEdit] = {m + s(62), y4, s(48), h};
    r[kSlotTolHint] = {x0, y4 + s(4), s(170), h};
    r[kSlotSkipLabel] = {x0 + s(175), y4 + s(4), s(110), h};
    r[kSlotSkipEdit] = {x0 + s(175) + s(110), y4, s(48), h};
    r[kSlotSkipHint] = {x1, y4 + s(4), s(30), h};
    r[kSlotJobsLabel] = {x1 + s(40), y4 + s(4), s(80), h};
    r[kSlotJobsEdit] = {x1 + s(40) + s(80), y4, s(36), h};

    const int y5 = y4 + g + h;
    r[kSlotForce] = {m, y5, s(250), h};
    r[kSlotAsphalt] = {m + s(260), y5, s(110), h};
    r[kSlotNoWalls] = {m + s(380), y5, s(180), h};
    // The settle switch reads on into its reach and unit: "Settle road off by up to [12] in". The row
    // ends s(784) after the margin, inside the client of the smallest window at any DPI.
    r[kSlotSettle] = {m + s(570), y5, s(150), h};
    r[kSlotReachEdit] = {m + s(724), y5, s(36), h};
    r[kSlotReachHint] = {m + s(764), y5 + s(4), s(20), h};

    const int y6 = y5 + h + s(10);
    r[kSlotStart] = {m, y6, bw, s(26)};
    r[kSlotStop] = {m + bw + g, y6, bw, s(26)};
    r[kSlotOpen] = {m + 2 * bw + 2 * g, y6, s(92), s(26)};
    r[kSlotReport] = {m + 2 * bw + 3 * g + s(92), y6, bw, s(26)};
    const int px = m + 3 * bw + 3 * g + s(92) + s(12);
    // Takes what the buttons and the status text leave, but at least s(40): at 96 DPI and W = 900,
    // px is 366 and the width 268.
    r[kSlotProgress] = {px, y6 + s(4), std::max(s(40), W - s(250) - px - g - m), s(18)};
    r[kSlotStatus] = {W - s(250) - m, y6 + s(5), s(250), s(18)};

    const int y7 = y6 + s(26) + s(8);
    // The list gets three fifths of the remaining height: at 96 DPI and H = 640, y7 is 262, so 368
    // remain, 220 for the list and, after the gap, 142 for the log. In a short window both stop at
    // their minimum and may reach past the client's bottom.
    const int list_height = std::max(s(60), floor_div((H - y7 - m) * 3, 5));
    r[kSlotList] = {m, y7, W - 2 * m, list_height};
    const int log_y = y7 + list_height + g;
    r[kSlotLog] = {m, log_y, W - 2 * m, std::max(s(40), H - log_y - m)};
    return r;
}

}  // namespace lapsmith
