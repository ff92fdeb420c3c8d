#include <gtest/gtest.h>

#include <climits>

#include "window/layout.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace lapsmith {
namespace {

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

// Worked by hand for a 944 x 641 client at 96 DPI (the client of a 960 x 680 window).
TEST(Layout, PlacesEveryControlAt96Dpi) {
    const Rect want[kControlCount] = {
        {10, 14, 64, 23},     // Input:
        {74, 35, 860, 18},    // input hint
        {10, 61, 64, 23},     // Mode:
        {10, 90, 64, 23},     // Output:
        {74, 111, 860, 18},   // output hint
        {10, 141, 62, 23},    // Tolerance
        {124, 141, 170, 23},  // tolerance hint
        {299, 141, 110, 23},  // Skip if 90% within
        {461, 141, 30, 23},   // in
        {501, 141, 80, 23},   // Parallel jobs
        {74, 10, 692, 23},    // Input edit
        {772, 10, 78, 23},    // Folder...
        {856, 10, 78, 23},    // .DAT...
        {74, 57, 170, 23},    // Write a rebuilt copy
        {249, 57, 220, 23},   // Rebuild in place
        {474, 57, 110, 23},   // Check only
        {74, 86, 776, 23},    // Output edit
        {856, 86, 78, 23},    // Browse...
        {72, 137, 48, 23},    // Tolerance edit
        {409, 137, 48, 23},   // Skip edit
        {581, 137, 36, 23},   // Jobs edit
        {10, 166, 250, 23},   // force
        {270, 166, 110, 23},  // asphalt only
        {390, 166, 180, 23},  // no walls
        {10, 199, 78, 26},    // Start
        {94, 199, 78, 26},    // Stop
        {178, 199, 92, 26},   // Open folder
        {282, 203, 396, 18},  // progress bar
        {684, 204, 250, 18},  // status
        {10, 233, 924, 238},  // list: (641 - 233 - 10) * 3 / 5 = 238.8
        {10, 477, 924, 154},  // log
    };
    auto got = layout_controls(944, 641, 96);
    for (int i = 0; i < kControlCount; ++i)
        EXPECT_EQ(got[i], want[i]) << "control " << i << " " << kControls[i].text;
}

TEST(Layout, FixedSizesScaleAt144Dpi) {
    auto r = layout_controls(1416, 962, 144);
    EXPECT_EQ(r[24].width, 117);  // Start: 78 * 1.5
    EXPECT_EQ(r[24].height, 39);  // 26 * 1.5
    EXPECT_EQ(r[13].width, 255);  // 170 * 1.5
    EXPECT_EQ(r[0].x, 15);
    EXPECT_EQ(r[0].y, 21);  // s(10) + s(4)
    EXPECT_EQ(r[12].x, 1416 - 117 - 15);
}

TEST(Layout, NarrowWindowKeepsMinimumsAndNoNegativeSizes) {
    for (int dpi : {96, 144}) {
        for (auto [w, h] : {std::pair{0, 0}, {100, 80}, {300, 250}, {820, 560}}) {
            auto r = layout_controls(w, h, dpi);
            EXPECT_GE(r[27].width, scale(40, dpi));
            EXPECT_GE(r[29].height, scale(60, dpi));
            EXPECT_GE(r[30].height, scale(40, dpi));
            for (int i = 0; i < kControlCount; ++i) {
                if (i == 10 || i == 16) continue;  // the path edits may vanish
                EXPECT_GE(r[i].height, 0) << i;
                if (i == 1 || i == 4 || i == 29 || i == 30) continue;  // full-width rows shrink with W
                EXPECT_GT(r[i].width, 0) << i << " at " << w << "x" << h << ", " << dpi << " dpi";
            }
        }
    }
    auto tiny = layout_controls(100, 80, 96);
    EXPECT_EQ(tiny[27].width, 40);
    EXPECT_EQ(tiny[29].height, 60);
    EXPECT_EQ(tiny[30].height, 40);
}

}  // namespace
}  // namespace lapsmith
