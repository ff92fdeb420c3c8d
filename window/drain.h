#pragma once
// Draining the progress queue in slices, so the window's thread returns to its message loop (paints,
// answers input and other programs) between slices however fast a run's tracks finish.
//
// Input goes first: a posted message is taken before any key or click waiting behind it, so a run
// must not keep the window's queue full of wake-ups. At most one wake-up is outstanding, and while a
// run is going the queue is drained only on a steady tick, which the system delivers only once no
// input is waiting.

#include <atomic>
#include <chrono>
#include <functional>

#include "batch/events.h"

namespace lapsmith {

/// How much one wake-up may handle: at most `events` events, and no new event once `time` has
/// passed since the slice began. The first event of a slice is always handled, so every slice
/// makes progress.
struct DrainBudget {
    std::chrono::steady_clock::duration time = std::chrono::milliseconds(15);
    int events = 500;
};

/// Why a slice ended: the queue was found empty, or the budget ran out with events possibly left
/// (the caller leaves them to its next tick).
enum class DrainEnd { Empty, Budget };

/// How often a run's progress is taken from the queue and shown while it is going.
inline constexpr std::chrono::milliseconds kProgressTick{33};
/// The least time from the end of one tick to the next, in which the window's queue runs dry.
inline constexpr std::chrono::milliseconds kTickGap{10};

/// When the next tick is due, counted from the end of one that took `spent`: on the steady beat when
/// the tick was short, but never sooner than kTickGap. A modal dialog shows itself only once its
/// queue runs dry (the quit question would otherwise wait for the run), and a run cannot keep the
/// window's thread busy all the time.
std::chrono::milliseconds next_tick_in(std::chrono::steady_clock::duration spent);

/// Whether a wake-up message is on its way to the window. Set by whichever of a run's threads posts
/// it, cleared by the window's thread when the message arrives, before it looks at the queue: an
/// event pushed after that posts a new one, and none is ever missed.
struct WakeupLatch {
    std::atomic<bool> outstanding{false};
};

/// On a run's thread after a push: true when this thread is to post the wake-up (none is outstanding).
bool claim_wakeup(WakeupLatch& latch);

/// On the window's thread when the wake-up arrives.
void wakeup_taken(WakeupLatch& latch);

/// What arrived: a wake-up message or a tick of the run's timer.
enum class DrainCall { Wakeup, Tick };

/// Whether a call drains the queue. A tick always does; a wake-up only while no tick is going (before
/// a run's first one, or after its last): during a run the next tick takes the events, after any input
/// that came meanwhile.
bool drains_now(DrainCall call, bool ticking);

using DrainClock = std::function<std::chrono::steady_clock::time_point()>;

/// Takes events from the front of queue and hands each to show, in queue order, until the queue is
/// empty or the budget is spent. now is asked once before the slice and once after every event.
DrainEnd drain_slice(ProgressQueue& queue, const std::function<void(const ProgressEvent&)>& show,
                     const DrainBudget& budget, const DrainClock& now);

}  // namespace lapsmith
