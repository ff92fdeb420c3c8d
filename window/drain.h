#pragma once
// Draining the progress queue in slices, so the window's thread returns to its message loop (paints,
// answers input and other programs) between slices however fast a run's tracks finish.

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
/// (the caller then asks for another wake-up).
enum class DrainEnd { Empty, Budget };

using DrainClock = std::function<std::chrono::steady_clock::time_point()>;

/// Takes events from the front of queue and hands each to show, in queue order, until the queue is
/// empty or the budget is spent. now is asked once before the slice and once after every event.
DrainEnd drain_slice(ProgressQueue& queue, const std::function<void(const ProgressEvent&)>& show,
                     const DrainBudget& budget, const DrainClock& now);

}  // namespace lapsmith
