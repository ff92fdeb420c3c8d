#include "files/work_share.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/helpers.h"

namespace lapsmith {
namespace {

using testing::Helpers;

// Counts how often each index ran; the counters are atomic since helpers run tasks at the same time.
struct Runs {
    explicit Runs(std::size_t count) : counts(count) {}
    void ran(std::size_t i) { counts[i].fetch_add(1); }
    int operator[](std::size_t i) const { return counts[i].load(); }
    std::vector<std::atomic<int>> counts;
};

// 0 helpers: no share at all, the plain loop.
void with_helpers(std::size_t helpers, const std::function<void(WorkShare*)>& body) {
    if (helpers == 0) return body(nullptr);
    Helpers h(helpers);
    body(h.share());
}

TEST(WorkShare, EveryIndexRunsExactlyOnce) {
    struct Case {
        std::size_t count;
        std::size_t helpers;
    };
    for (const Case c : std::vector<Case>{{0, 0}, {0, 2}, {1, 3}, {7, 0}, {7, 3}, {1000, 1}, {1000, 7}}) {
        SCOPED_TRACE(std::to_string(c.count) + " tasks, " + std::to_string(c.helpers) + " helpers");
        Runs runs(c.count);
        with_helpers(c.helpers, [&](WorkShare* share) {
            share_tasks(share, c.count, [&](std::size_t i) { runs.ran(i); });
        });
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i], 1) << i;
    }
}

// The failure a loop would have met first is the one that comes out, whichever thread met which
// failure first; everything below it ran, and the loop alone stops right at it.
TEST(WorkShare, TheLowestFailingIndexWins) {
    struct Case {
        std::set<std::size_t> failing;
        std::size_t lowest;
    };
    const std::vector<Case> cases{{{0}, 0}, {{5}, 5}, {{900, 17, 5}, 5}, {{999}, 999}, {{40, 41, 42}, 40}};
    for (const std::size_t helpers : {0u, 1u, 5u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(helpers) + " helpers, lowest " + std::to_string(c.lowest));
            Runs runs(1000);
            std::string message;
            with_helpers(helpers, [&](WorkShare* share) {
                try {
                    share_tasks(share, 1000, [&](std::size_t i) {
                        runs.ran(i);
                        if (c.failing.count(i)) throw std::runtime_error(std::to_string(i));
                    });
                } catch (const std::runtime_error& e) {
                    message = e.what();
                }
            });
            EXPECT_EQ(message, std::to_string(c.lowest));
            for (std::size_t i = 0; i <= c.lowest; ++i) EXPECT_EQ(runs[i], 1) << i;
            if (helpers == 0) {
                for (std::size_t i = c.lowest + 1; i < 1000; ++i) EXPECT_EQ(runs[i], 0) << i;
            }
        }
    }
}

// Task 0 holds its thread until task 1 has started: only a helper can take task 1, so both finish
// only because the idle worker joined. A lost helper shows as a timeout, not a hang.
TEST(WorkShare, IdleWorkersTakePart) {
    Helpers helpers(1);
    std::mutex mutex;
    std::condition_variable changed;
    bool second_started = false;
    bool waited_out = false;
    std::thread::id ids[2];
    share_tasks(helpers.share(), 2, [&](std::size_t i) {
        ids[i] = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(mutex);
        if (i == 1) {
            second_started = true;
            changed.notify_all();
            return;
        }
        waited_out = !changed.wait_for(lock, std::chrono::seconds(30), [&] { return second_started; });
    });
    EXPECT_FALSE(waited_out);
    EXPECT_NE(ids[0], ids[1]);
}

// Tasks that share steps of their own, as a track's steps would within a shared task, all finish,
// and a failure inside comes out of the outer call as the lowest outer task's.
TEST(WorkShare, NestedSharesFinishAndPassFailuresOut) {
    for (const std::size_t helpers : {0u, 3u}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        Runs runs(8 * 50);
        std::string message;
        with_helpers(helpers, [&](WorkShare* share) {
            share_tasks(share, 8, [&](std::size_t i) {
                share_tasks(share, 50, [&](std::size_t j) { runs.ran(i * 50 + j); });
            });
            try {
                share_tasks(share, 8, [&](std::size_t i) {
                    share_tasks(share, 50, [&](std::size_t j) {
                        if (i >= 3 && j == 20) throw std::runtime_error(std::to_string(i));
                    });
                });
            } catch (const std::runtime_error& e) {
                message = e.what();
            }
        });
        for (std::size_t k = 0; k < 8 * 50; ++k) EXPECT_EQ(runs[k], 1) << k;
        EXPECT_EQ(message, "3");
    }
}

// Helpers wait for the workers that may still share work, and return once every worker is idle or
// has left; none is left waiting.
TEST(WorkShare, HelpersReturnOnceEveryWorkerIsIdleOrLeft) {
    WorkShare share(4);
    std::atomic<int> returned{0};
    std::vector<std::thread> helpers;
    for (int k = 0; k < 2; ++k)
        helpers.emplace_back([&] {
            share.help_until_all_idle();
            returned.fetch_add(1);
        });
    share.leave();  // a worker that never started
    Runs runs(100);
    share_tasks(&share, 100, [&](std::size_t i) { runs.ran(i); });
    EXPECT_EQ(returned.load(), 0);
    share.help_until_all_idle();
    for (std::thread& t : helpers) t.join();
    EXPECT_EQ(returned.load(), 2);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(runs[i], 1) << i;
}

TEST(WorkShare, ChunksCoverTheRangeInOrder) {
    WorkShare one(1), eight(8);
    for (const WorkShare* share :
         {static_cast<const WorkShare*>(nullptr), static_cast<const WorkShare*>(&one),
          static_cast<const WorkShare*>(&eight)}) {
        for (const std::size_t count : {0u, 1u, 5u, 255u, 256u, 1000u, 100003u}) {
            for (const std::size_t least : {1u, 256u}) {
                SCOPED_TRACE(std::to_string(share ? share->workers() : 0) + " workers, " +
                             std::to_string(count) + " items, least " + std::to_string(least));
                const std::size_t chunks = chunk_count(share, count, least);
                if (count == 0) {
                    EXPECT_EQ(chunks, 0u);
                    continue;
                }
                EXPECT_GE(chunks, 1u);
                EXPECT_LE(chunks, share ? 4 * share->workers() : 1u);
                if (chunks > 1) {
                    EXPECT_GE(count / chunks, least);
                }
                EXPECT_EQ(chunk_begin(0, chunks, count), 0u);
                EXPECT_EQ(chunk_begin(chunks, chunks, count), count);
                for (std::size_t k = 0; k < chunks; ++k)
                    EXPECT_LT(chunk_begin(k, chunks, count), chunk_begin(k + 1, chunks, count)) << k;
            }
        }
    }
}

}  // namespace
}  // namespace lapsmith
