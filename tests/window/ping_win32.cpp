// Measures how quickly the main window answers while it is open: from another process, sends it
// WM_NULL over and over and times each round trip, until the window goes away. Prints the count,
// the median, the 99th percentile and the longest round trip, and the five longest with the time
// they were sent (seconds after the window was found), so the opening of the window can be told
// from the run. A measurement, not a test: run it beside the GUI test (scripts/ping-window.sh).

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

int main() {
    using clock = std::chrono::steady_clock;
    const auto give_up = clock::now() + std::chrono::minutes(5);
    HWND window = nullptr;
    while (!(window = FindWindowA("LapsmithWnd", nullptr))) {
        if (clock::now() > give_up) {
            std::fprintf(stderr, "lapsmith_ping: no window appeared\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    struct Trip {
        double ms;
        double at;
    };
    std::vector<Trip> trips;
    const auto found = clock::now();
    while (IsWindow(window)) {
        DWORD_PTR answer = 0;
        auto sent = clock::now();
        LRESULT ok = SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &answer);
        auto back = clock::now();
        if (!ok) break;  // gone (or hung for a minute, which the longest trip would not show)
        trips.push_back({std::chrono::duration<double, std::milli>(back - sent).count(),
                         std::chrono::duration<double>(sent - found).count()});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (trips.empty()) {
        std::fprintf(stderr, "lapsmith_ping: the window never answered\n");
        return 1;
    }
    std::vector<Trip> sorted = trips;
    std::sort(sorted.begin(), sorted.end(), [](const Trip& x, const Trip& y) { return x.ms < y.ms; });
    auto at = [&](double q) {
        return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))].ms;
    };
    std::printf("%zu round trips: median %.1f ms, 99th percentile %.1f ms, longest %.1f ms\n", sorted.size(),
                at(0.5), at(0.99), sorted.back().ms);
    std::printf("longest:");
    for (std::size_t i = 0; i < 5 && i < sorted.size(); ++i) {
        const Trip& t = sorted[sorted.size() - 1 - i];
        std::printf(" %.1f ms at %.2f s%s", t.ms, t.at, i + 1 < 5 && i + 1 < sorted.size() ? "," : "\n");
    }
    return 0;
}
