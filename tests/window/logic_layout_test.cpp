#include <gtest/gtest.h>

#include <climits>

#include "window/layout.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace lapsmith {
namespace {

// Exact halves separate this rounding from truncation: 1 * 144 / 96 = 1.5 gives 2, -1.5 gives -2,
// and 7 * 1 / -2 = -3.5 gives -4. A zero divisor or a result beyond int, such as INT_MAX * 2,
// gives -1. That value is also a legal result, so a caller can't tell an error from a true -1.
// INT_MIN itself still fits and comes back unchanged.
TEST(Scaling, RoundsHalfAwayFromZeroLikeMulDiv) {
    struct Case {
        int n, num, den, want;
    };
    const Case cases[] = {
        {10, 96, 96, 10}, {10, 144, 96, 15},   {1, 144, 96, 2},          {-1, 144, 96, -2}, {3, 120, 96, 4},
        {5, 120, 96, 6},  {23, 144, 96, 35},   {-23, 144, 96, -35},      {7, -1, 2, -4},    {7, 1, -2, -4},
        {5, 3, 0, -1},    {INT_MAX, 2, 1, -1}, {INT_MIN, 1, 1, INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mul_div(c.n, c.num, c.den), c.want) << c.n << "*" << c.num << "/" << c.den;
}

#ifdef _WIN32
// Compares with the system's own MulDiv over a range that includes negative lengths. The first
// difference ends the test, so one wrong rule does not print thousands of failures.
TEST(Scaling, AgreesWithThePlatform) {
    for (int dpi : {72, 96, 120, 144, 168, 192, 288})
        for (int n = -300; n <= 1000; ++n) ASSERT_EQ(scale(n, dpi), MulDiv(n, dpi, 96)) << n << " at " << dpi;
}
#endif

TEST(WindowSize, InitialAndMinimumScaleWithDpi) {
    EXPECT_EQ(initial_window_size(96).width, 960);
    EXPECT_EQ(initial_window_size(96).height, 680);
    EXPECT_EQ(minimum_window_size(96).width, 820);
    EXPECT_EQ(minimum_window_size(96).height, 560);
    EXPECT_EQ(initial_window_size(144).width, 1440);
    EXPECT_EQ(initial_window_size(144).height, 1020);
    EXPECT_EQ(minimum_window_size(144).width, 1230);
    EXPECT_EQ(minimum_window_size(144).height, 840);
}

// The scaled initial size is cut to the work area, then centred in it, counted from the area's own
// origin. At 120 DPI, 960 x 680 becomes 1200 x 850; in an area starting at x = -1600 and 1600
// wide, the left edge is -1600 + (1600 - 1200) / 2 = -1400. The minimum is cut in the same way, or
// it would force the window past the screen: at 144 DPI its height of 840 becomes 824 in the third
// case.
TEST(WindowSize, FittedToTheWorkAreaAtAnyDpi) {
    struct Case {
        int dpi;
        Rect work;
        Rect want;
        WindowSize least;
    };
    const Case cases[] = {
        {96, {0, 0, 1280, 984}, {160, 152, 960, 680}, {820, 560}},          // fits: centred
        {144, {0, 0, 1280, 860}, {0, 0, 1280, 860}, {1230, 840}},           // cut to the screen
        {144, {0, 0, 1280, 824}, {0, 0, 1280, 824}, {1230, 824}},           // the minimum too
        {192, {100, 40, 1920, 1040}, {100, 40, 1920, 1040}, {1640, 1040}},  // a second monitor's area
        {120, {-1600, 0, 1600, 870}, {-1400, 10, 1200, 850}, {1025, 700}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitted_window(c.dpi, c.work), c.want) << c.dpi;
        WindowSize least = fitted_minimum(c.dpi, c.work);
        EXPECT_EQ(least.width, c.least.width) << c.dpi;
        EXPECT_EQ(least.height, c.least.height) << c.dpi;
    }
}

// The last column gets what the other columns leave, 900 - 680 = 220, but no less than 120 scaled
// by DPI. With 700 only 20 would be left, so 120 is used; at 144 DPI the floor is 180.
TEST(Layout, LastColumnFillsTheListButKeepsAMinimum) {
    EXPECT_EQ(last_column_width(900, 680, 96), 220);
    EXPECT_EQ(last_column_width(1800, 680, 96), 1120);
    EXPECT_EQ(last_column_width(700, 680, 96), 120);
    EXPECT_EQ(last_column_width(0, 1020, 144), 180);
}

// Worked by hand for a 944 x 641 client at 96 DPI (the client of a 960 x 680 window).
TEST(Layout, PlacesEveryControlAt96Dpi) {
    Rect want[kControlCount];
    want[kSlotInputLabel] = {10, 14, 64, 23};     // Input:
    want[kSlotInputHint] = {74, 35, 860, 18};     // input hint
    want[kSlotModeLabel] = {10, 61, 64, 23};      // Mode:
    want[kSlotOutputLabel] = {10, 119, 64, 23};   // Output:
    want[kSlotOutputHint] = {74, 140, 860, 18};   // output hint
    want[kSlotTolLabel] = {10, 170, 62, 23};      // Tolerance
    want[kSlotTolHint] = {124, 170, 170, 23};     // tolerance hint
    want[kSlotSkipLabel] = {299, 170, 110, 23};   // Skip if 90% within
    want[kSlotSkipHint] = {461, 170, 30, 23};     // in
    want[kSlotJobsLabel] = {501, 170, 80, 23};    // Parallel jobs
    want[kSlotInputEdit] = {74, 10, 692, 23};     // Input edit
    want[kSlotFolder] = {772, 10, 78, 23};        // Folder...
    want[kSlotDat] = {856, 10, 78, 23};           // .DAT...
    want[kSlotModeCopy] = {74, 57, 170, 23};      // Write a rebuilt copy
    want[kSlotModeInPlace] = {249, 57, 220, 23};  // Rebuild in place
    want[kSlotModeCheck] = {474, 57, 110, 23};    // Check only
    want[kSlotModeRestore] = {589, 57, 140, 23};  // Restore originals
    want[kSlotDryRun] = {74, 86, 170, 23};        // Dry run: below the first mode
    want[kSlotFromOrig] = {249, 86, 220, 23};     // Start from the originals: below in place
    want[kSlotOutputEdit] = {74, 115, 776, 23};   // Output edit
    want[kSlotBrowse] = {856, 115, 78, 23};       // Browse...
    want[kSlotTolEdit] = {72, 166, 48, 23};       // Tolerance edit
    want[kSlotSkipEdit] = {409, 166, 48, 23};     // Skip edit
    want[kSlotJobsEdit] = {581, 166, 36, 23};     // Jobs edit
    want[kSlotForce] = {10, 195, 250, 23};        // force
    want[kSlotAsphalt] = {270, 195, 110, 23};     // asphalt only
    want[kSlotNoWalls] = {390, 195, 180, 23};     // no walls
    want[kSlotSettle] = {580, 195, 150, 23};      // settle road off by up to
    want[kSlotReachEdit] = {734, 195, 36, 23};    // reach edit
    want[kSlotReachHint] = {774, 199, 20, 23};    // in
    want[kSlotStart] = {10, 228, 78, 26};         // Start
    want[kSlotStop] = {94, 228, 78, 26};          // Stop
    want[kSlotOpen] = {178, 228, 92, 26};         // Open folder
    want[kSlotReport] = {276, 228, 78, 26};       // Report: one gap after Open folder
    want[kSlotProgress] = {366, 232, 312, 18};    // progress bar: after Report, to 6 before the status
    want[kSlotStatus] = {684, 233, 250, 18};      // status
    want[kSlotList] = {10, 262, 924, 221};        // list: (641 - 262 - 10) * 3 / 5 = 221.4
    want[kSlotLog] = {10, 489, 924, 142};         // log
    auto got = layout_controls(944, 641, 96);
    for (int i = 0; i < kControlCount; ++i)
        EXPECT_EQ(got[i], want[i]) << "control " << i << " " << kControls[i].text;
}

// The modes and the switches below them fit the smallest window at any DPI, one after the other, the
// switches clear of the modes and of the Output row.
TEST(Layout, TheModeRowsFitTheSmallestWindowAt96And144Dpi) {
    for (int dpi : {96, 144}) {
        const int width = minimum_window_size(dpi).width - 2 * scale(8, dpi);
        const auto r = layout_controls(width, minimum_window_size(dpi).height, dpi);
        const ControlSlot modes[] = {kSlotModeCopy, kSlotModeInPlace, kSlotModeCheck, kSlotModeRestore};
        for (std::size_t i = 1; i < std::size(modes); ++i) {
            EXPECT_LE(r[modes[i - 1]].x + r[modes[i - 1]].width, r[modes[i]].x) << dpi;
            EXPECT_EQ(r[modes[i]].y, r[kSlotModeCopy].y) << dpi;
        }
        EXPECT_LE(r[kSlotModeRestore].x + r[kSlotModeRestore].width, width - scale(10, dpi)) << dpi;
        EXPECT_EQ(r[kSlotDryRun].x, r[kSlotModeCopy].x) << dpi;
        EXPECT_EQ(r[kSlotFromOrig].x, r[kSlotModeInPlace].x) << dpi;
        EXPECT_LE(r[kSlotDryRun].x + r[kSlotDryRun].width, r[kSlotFromOrig].x) << dpi;
        EXPECT_LE(r[kSlotModeCopy].y + r[kSlotModeCopy].height, r[kSlotDryRun].y) << dpi;
        EXPECT_EQ(r[kSlotFromOrig].y, r[kSlotDryRun].y) << dpi;
        EXPECT_LE(r[kSlotDryRun].y + r[kSlotDryRun].height, r[kSlotOutputEdit].y) << dpi;
    }
}

TEST(Layout, FixedSizesScaleAt144Dpi) {
    auto r = layout_controls(1416, 962, 144);
    EXPECT_EQ(r[kSlotStart].width, 117);     // Start: 78 * 1.5
    EXPECT_EQ(r[kSlotStart].height, 39);     // 26 * 1.5
    EXPECT_EQ(r[kSlotModeCopy].width, 255);  // 170 * 1.5
    EXPECT_EQ(r[kSlotInputLabel].x, 15);
    EXPECT_EQ(r[kSlotInputLabel].y, 21);  // s(10) + s(4)
    EXPECT_EQ(r[kSlotDat].x, 1416 - 117 - 15);
}

// The row of the rebuild switches is the widest row of fixed controls: in the smallest window (less
// a sizing frame of s(8) on each side) it still ends a margin short of the edge, and its controls
// follow one another without overlapping.
TEST(Layout, TheSwitchRowFitsTheSmallestWindowAt96And144Dpi) {
    const ControlSlot row[] = {kSlotForce,  kSlotAsphalt,   kSlotNoWalls,
                               kSlotSettle, kSlotReachEdit, kSlotReachHint};
    for (int dpi : {96, 144}) {
        const int width = minimum_window_size(dpi).width - 2 * scale(8, dpi);
        const auto r = layout_controls(width, minimum_window_size(dpi).height, dpi);
        for (std::size_t i = 1; i < std::size(row); ++i) {
            EXPECT_LE(r[row[i - 1]].x + r[row[i - 1]].width, r[row[i]].x)
                << kControls[row[i]].text << " at " << dpi;
            EXPECT_EQ(r[row[i]].y, r[kSlotForce].y + (row[i] == kSlotReachHint ? scale(4, dpi) : 0));
        }
        const Rect& last = r[row[std::size(row) - 1]];
        EXPECT_LE(last.x + last.width, width - scale(10, dpi)) << dpi;
        // Nothing of the row above reaches down into it, nor of the buttons below up.
        EXPECT_LE(r[kSlotJobsEdit].y + r[kSlotJobsEdit].height, r[kSlotForce].y) << dpi;
        EXPECT_LE(r[kSlotForce].y + r[kSlotForce].height, r[kSlotStart].y) << dpi;
    }
}

// Controls of fixed size must not be squeezed when the client is too small, even at 0 x 0; they
// may run past its edge instead. The progress bar, list and log have floors of 40, 60 and 40,
// scaled by DPI.
TEST(Layout, NarrowWindowKeepsMinimumsAndNoNegativeSizes) {
    for (int dpi : {96, 144}) {
        for (auto [w, h] : {std::pair{0, 0}, {100, 80}, {300, 250}, {820, 560}}) {
            auto r = layout_controls(w, h, dpi);
            EXPECT_GE(r[kSlotProgress].width, scale(40, dpi));
            EXPECT_GE(r[kSlotList].height, scale(60, dpi));
            EXPECT_GE(r[kSlotLog].height, scale(40, dpi));
            for (int i = 0; i < kControlCount; ++i) {
                if (i == kSlotInputEdit || i == kSlotOutputEdit) continue;  // the path edits may vanish
                EXPECT_GE(r[i].height, 0) << i;
                if (i == kSlotInputHint || i == kSlotOutputHint || i == kSlotList || i == kSlotLog)
                    continue;  // full-width rows shrink with W
                EXPECT_GT(r[i].width, 0) << i << " at " << w << "x" << h << ", " << dpi << " dpi";
            }
        }
    }
    // Exact values here show that the floors are reached and not merely respected.
    auto tiny = layout_controls(100, 80, 96);
    EXPECT_EQ(tiny[kSlotProgress].width, 40);
    EXPECT_EQ(tiny[kSlotList].height, 60);
    EXPECT_EQ(tiny[kSlotLog].height, 40);
}

}  // namespace
}  // namespace lapsmith
