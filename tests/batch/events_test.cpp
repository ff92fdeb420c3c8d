#include "batch/events.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lapsmith {
namespace {

TEST(ProgressQueue, LateDrainHandlesEverythingInOrderAndLaterDrainsFindNothing) {
    ProgressQueue queue;
    int wakeups = 0;
    queue.set_wakeup([&] { ++wakeups; });

    queue.post_line("one");
    auto started = std::make_unique<ProgressEvent>();
    started->kind = EventKind::TrackStarted;
    started->index = 4;
    queue.post_event(std::move(started));
    queue.post_line("three");
    EXPECT_EQ(wakeups, 3);

    std::vector<std::string> seen;
    queue.drain([&](const ProgressEvent& e) {
        seen.push_back(std::to_string(static_cast<int>(e.kind)) + ":" + std::to_string(e.index) + ":" +
                       e.text);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"0:0:one", "2:4:", "0:0:three"}));

    int more = 0;
    queue.drain([&](const ProgressEvent&) { ++more; });
    queue.drain([&](const ProgressEvent&) { ++more; });
    EXPECT_EQ(more, 0);
    EXPECT_EQ(queue.take(), nullptr);
}

// The hook runs after the lock is released, so a consumer woken on the sender's own thread (or one
// that drains inside the hook) can take the event at once instead of deadlocking.
TEST(ProgressQueue, WakeupRunsOutsideTheLock) {
    ProgressQueue queue;
    std::vector<std::string> taken;
    queue.set_wakeup([&] {
        while (auto e = queue.take()) taken.push_back(e->text);
    });
    queue.post_line("a");
    queue.post_line("b");
    EXPECT_EQ(taken, (std::vector<std::string>{"a", "b"}));
}

// Several senders and one consumer woken by a condition variable, as a console front end drains it:
// nothing is lost, and each sender's events arrive in the order it sent them.
TEST(ProgressQueue, ConcurrentSendersKeepTheirOwnOrder) {
    constexpr int kSenders = 4;
    constexpr int kEach = 500;
    ProgressQueue queue;
    WakeSignal wake;
    queue.set_wakeup([&wake] { wake.notify(); });

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&queue, s] {
            for (int i = 0; i < kEach; ++i) {
                auto e = std::make_unique<ProgressEvent>();
                e->kind = EventKind::TrackDone;
                e->index = s;
                e->failed = i;
                queue.post_event(std::move(e));
            }
        });
    }

    std::vector<int> next(kSenders, 0);
    int received = 0;
    while (received < kSenders * kEach) {
        wake.wait(std::chrono::hours(1));
        queue.drain([&](const ProgressEvent& e) {
            ASSERT_GE(e.index, 0);
            ASSERT_LT(e.index, kSenders);
            EXPECT_EQ(e.failed, next[static_cast<std::size_t>(e.index)]++);
            ++received;
        });
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(queue.take(), nullptr);
}

// A name is one line of the log whatever it holds: a line break in a folder name would otherwise
// start a line that reads like another track's.
TEST(TrackLogEntry, ControlBytesInTheTextsAreEscaped) {
    JobResult r;
    r.status = "FAILED";
    r.error = "error: can't open T/a\nb\x1b/x.trk";
    r.notes = {"backup: x\r.3do.orig"};
    EXPECT_EQ(
        track_log_entry("a\nb\x1b", r),
        "a\\x0ab\\x1b: FAILED\n    backup: x\\x0d.3do.orig\n    error: can't open T/a\\x0ab\\x1b/x.trk");
}

// What settling did comes right after the figures of the model as found, which it acted on; a track
// the run did not settle has no such line.
TEST(TrackLogEntry, TheSettledLineFollowsBefore) {
    JobResult r;
    r.status = "rebuilt, 3DO 25 -> 72 KB";
    r.before = "median 1.53 / p90 1.70 / max 2.00 in";
    r.after = "median 0.10 / p90 0.18 / max 0.44 in";
    r.notes = {"backup: raised.3do.orig"};
    const std::string plain = track_log_entry("Raised", r);
    EXPECT_EQ(plain,
              "Raised: rebuilt, 3DO 25 -> 72 KB\n"
              "    before: median 1.53 / p90 1.70 / max 2.00 in\n"
              "    after:  median 0.10 / p90 0.18 / max 0.44 in\n"
              "    backup: raised.3do.orig");
    r.settle = SettleSummary{};
    r.settled = "130 vertices (78 road, 52 attached), up 2.00 in, down 0.00 in";
    EXPECT_EQ(track_log_entry("Raised", r),
              "Raised: rebuilt, 3DO 25 -> 72 KB\n"
              "    before: median 1.53 / p90 1.70 / max 2.00 in\n"
              "    settled: 130 vertices (78 road, 52 attached), up 2.00 in, down 0.00 in\n"
              "    after:  median 0.10 / p90 0.18 / max 0.44 in\n"
              "    backup: raised.3do.orig");
}

}  // namespace
}  // namespace lapsmith
