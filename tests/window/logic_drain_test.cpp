#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "window/drain.h"

namespace lapsmith {
namespace {

using namespace std::chrono_literals;

void post_lines(ProgressQueue& queue, int count) {
    for (int i = 0; i < count; ++i) queue.post_line(std::to_string(i));
}

// A clock that moves on by step each time it is read.
struct SteppingClock {
    std::chrono::steady_clock::time_point t{};
    std::chrono::steady_clock::duration step;
    std::chrono::steady_clock::time_point operator()() { return t += step; }
};

// Drains slices until the queue is empty; the sizes of the slices, and every event's text in the
// order shown.
struct Slices {
    std::vector<int> sizes;
    std::vector<std::string> shown;
};
Slices drain_all(ProgressQueue& queue, const DrainBudget& budget, const DrainClock& now) {
    Slices out;
    for (;;) {
        int before = static_cast<int>(out.shown.size());
        DrainEnd end = drain_slice(
            queue, [&](const ProgressEvent& e) { out.shown.push_back(e.text); }, budget, now);
        out.sizes.push_back(static_cast<int>(out.shown.size()) - before);
        if (end == DrainEnd::Empty) return out;
    }
}

TEST(Drain, ACountBudgetSlicesAThousandEventsInOrder) {
    ProgressQueue queue;
    post_lines(queue, 1000);
    Slices s = drain_all(queue, {1h, 300}, SteppingClock{{}, 0ns});
    // Three full slices that each ask for another wake-up, then the rest, which finds the end.
    EXPECT_EQ(s.sizes, (std::vector<int>{300, 300, 300, 100}));
    ASSERT_EQ(s.shown.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(s.shown[static_cast<std::size_t>(i)], std::to_string(i));
}

TEST(Drain, ATimeBudgetStopsAfterTheEventThatSpentIt) {
    ProgressQueue queue;
    post_lines(queue, 1000);
    // Each event takes 1 ms of the 15: fifteen per slice, and the last slice is the rest.
    Slices s = drain_all(queue, {15ms, 100000}, SteppingClock{{}, 1ms});
    ASSERT_EQ(s.sizes.size(), 67u);
    for (std::size_t i = 0; i + 1 < s.sizes.size(); ++i) EXPECT_EQ(s.sizes[i], 15) << i;
    EXPECT_EQ(s.sizes.back(), 1000 - 66 * 15);
    EXPECT_EQ(s.shown.back(), "999");
}

TEST(Drain, ASlowEventStillMakesProgressAndAnEmptyQueueEndsAtOnce) {
    ProgressQueue queue;
    int shown = 0;
    auto show = [&](const ProgressEvent&) { ++shown; };
    EXPECT_EQ(drain_slice(queue, show, {}, SteppingClock{{}, 1ms}), DrainEnd::Empty);
    EXPECT_EQ(shown, 0);
    post_lines(queue, 3);
    // Every event outlasts the budget: one per slice, never none.
    EXPECT_EQ(drain_slice(queue, show, {15ms, 500}, SteppingClock{{}, 1s}), DrainEnd::Budget);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(drain_slice(queue, show, {15ms, 500}, SteppingClock{{}, 1s}), DrainEnd::Budget);
    EXPECT_EQ(drain_slice(queue, show, {15ms, 500}, SteppingClock{{}, 1s}), DrainEnd::Budget);
    EXPECT_EQ(drain_slice(queue, show, {15ms, 500}, SteppingClock{{}, 1s}), DrainEnd::Empty);
    EXPECT_EQ(shown, 3);
}

TEST(Drain, EventsPostedWhileShowingAreTakenInTheirTurn) {
    ProgressQueue queue;
    post_lines(queue, 2);
    std::vector<std::string> shown;
    DrainEnd end = drain_slice(
        queue,
        [&](const ProgressEvent& e) {
            shown.push_back(e.text);
            if (e.text == "0") queue.post_line("late");
        },
        {}, SteppingClock{{}, 0ns});
    EXPECT_EQ(end, DrainEnd::Empty);
    EXPECT_EQ(shown, (std::vector<std::string>{"0", "1", "late"}));
}

}  // namespace
}  // namespace lapsmith
