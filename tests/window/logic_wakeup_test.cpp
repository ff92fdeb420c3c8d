/*
 * Tests how worker threads wake the window to empty the progress queue. A push posts a wake-up
 * only if it claims the latch, and the consumer releases the latch before draining, so one message
 * can stand for many events. Two small functions decide whether a call drains and when the next
 * tick comes; the last test runs the latch and queue under real threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "window/drain.h"

namespace lapsmith {
namespace {

using namespace std::chrono_literals;

TEST(Wakeup, OnlyTheFirstPushPostsUntilTheWakeupIsTaken) {
    WakeupLatch latch;
    EXPECT_TRUE(claim_wakeup(latch));
    EXPECT_FALSE(claim_wakeup(latch));
    EXPECT_FALSE(claim_wakeup(latch));
    wakeup_taken(latch);
    EXPECT_TRUE(claim_wakeup(latch));
    EXPECT_FALSE(claim_wakeup(latch));
}

TEST(Wakeup, WakeupsDrainOnlyWhileNoTickIsGoing) {
    struct Case {
        DrainCall call;
        bool ticking;
        bool drains;
    };
    for (const Case& c : {Case{DrainCall::Tick, true, true}, Case{DrainCall::Tick, false, true},
                          Case{DrainCall::Wakeup, false, true}, Case{DrainCall::Wakeup, true, false}})
        EXPECT_EQ(drains_now(c.call, c.ticking), c.drains)
            << (c.call == DrainCall::Tick ? "tick" : "wake-up") << (c.ticking ? ", ticking" : "");
}

// The time spent is taken off a 33 ms beat, but at least 10 ms always remain. After 22.5 ms the
// 10.5 left is expected as 11, and after 400 ms the wait is still 10.
TEST(Wakeup, TheNextTickKeepsTheBeatButLeavesTheQueueAGap) {
    const std::pair<std::chrono::microseconds, std::chrono::milliseconds> cases[] = {
        {0us, 33ms}, {5ms, 28ms}, {20ms, 13ms}, {22500us, 11ms}, {23ms, 10ms}, {33ms, 10ms}, {400ms, 10ms},
    };
    for (const auto& [spent, next] : cases) EXPECT_EQ(next_tick_in(spent), next) << spent.count() << " us";
}

// Four threads push as a run's workers do while one consumer drains only when a wake-up reaches it,
// as the window does. No more than one wake-up is ever on its way, and none is lost: the consumer
// sees every event, each thread's in the order pushed, without looking at the queue on its own.
TEST(Wakeup, ConcurrentPushersKeepOneWakeupOutstandingAndLoseNone) {
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    ProgressQueue queue;
    WakeupLatch latch;
    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};
    std::atomic<int> posted{0};
    WakeSignal message;
    queue.set_wakeup([&] {
        if (!claim_wakeup(latch)) return;
        const int now = ++in_flight;
        int most = most_in_flight.load();
        // A failed exchange reloads most, so the loop ends once the recorded peak is at least now.
        while (now > most && !most_in_flight.compare_exchange_weak(most, now)) {
        }
        ++posted;
        message.notify();
    });

    std::vector<std::thread> pushers;
    for (int t = 0; t < kThreads; ++t)
        pushers.emplace_back([&queue, t] {
            for (int i = 0; i < kEach; ++i) queue.post_line(std::to_string(t) + ":" + std::to_string(i));
        });

    std::vector<int> next(kThreads, 0);
    int shown = 0;
    bool in_order = true;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (shown < kThreads * kEach && std::chrono::steady_clock::now() < give_up) {
        message.wait(10ms);
        if (in_flight.load() == 0) continue;
        // The count drops before the latch is released; otherwise a pusher could claim at once and
        // raise it to 2 with only one wake-up really outstanding.
        --in_flight;
        // Releasing before the drain matters: an event pushed after the queue was emptied but
        // before a later release would post nothing and stay unseen.
        wakeup_taken(latch);
        queue.drain([&](const ProgressEvent& e) {
            const std::size_t colon = e.text.find(':');
            const int t = std::stoi(e.text.substr(0, colon));
            const int i = std::stoi(e.text.substr(colon + 1));
            in_order = in_order && i == next[static_cast<std::size_t>(t)];
            next[static_cast<std::size_t>(t)] = i + 1;
            ++shown;
        });
    }
    // The threads use the queue and, through its callback, these locals by reference, so they must
    // finish before the test returns, even after a timeout.
    for (std::thread& p : pushers) p.join();

    EXPECT_EQ(shown, kThreads * kEach);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(most_in_flight.load(), 1);
    EXPECT_GE(posted.load(), 1);
    EXPECT_LE(posted.load(), kThreads * kEach);
    EXPECT_TRUE(std::all_of(next.begin(), next.end(), [](int n) { return n == kEach; }));
}

}  // namespace
}  // namespace lapsmith
