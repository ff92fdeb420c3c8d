// Measures how quickly the main window answers while it is open: from another process, sends it
// WM_NULL over and over and times each round trip, until the window goes away. Prints the count,
// the median, the 99th percentile and the longest round trip. A measurement, not a test: run it
// beside the GUI test (scripts/ping-window.sh).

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
    std::vector<double> trips;
    while (IsWindow(window)) {
        DWORD_PTR answer = 0;
        auto sent = clock::now();
        LRESULT ok = SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &answer);
        auto back = clock::now();
        if (!ok) break;  // gone (or hung for a minute, which the longest trip would not show)
        trips.push_back(std::chrono::duration<double, std::milli>(back - sent).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (trips.empty()) {
        std::fprintf(stderr, "lapsmith_ping: the window never answered\n");
        return 1;
    }
    std::vector<double> sorted = trips;
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double q) {
        return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
    };
    std::printf("%zu round trips: median %.1f ms, 99th percentile %.1f ms, longest %.1f ms\n", sorted.size(),
                at(0.5), at(0.99), sorted.back());
    return 0;
}
