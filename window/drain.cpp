/*
 * Coordinates the handoff of progress events to the window's thread: one latch limits the
 * wake-ups, and slices are bounded by count and time.
 */
#include "window/drain.h"

#include <algorithm>

namespace lapsmith {

bool claim_wakeup(WakeupLatch& latch) {
    // exchange hands back the old value, so of several threads racing here just one sees false.
    return !latch.outstanding.exchange(true);
}

void wakeup_taken(WakeupLatch& latch) {
    latch.outstanding.store(false);
}

bool drains_now(DrainCall call, bool ticking) {
    return call == DrainCall::Tick || !ticking;
}

std::chrono::milliseconds next_tick_in(std::chrono::steady_clock::duration spent) {
    // Rounded up: after 5.2 ms, 27.8 left becomes 28; after 40 ms, -7 gives way to 10.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(kProgressTick - spent);
    return std::max(left, kTickGap);
}

DrainEnd drain_slice(ProgressQueue& queue, const std::function<void(const ProgressEvent&)>& show,
                     const DrainBudget& budget, const DrainClock& now) {
    const auto end = now() + budget.time;
    for (int handled = 0;;) {
        std::unique_ptr<ProgressEvent> event = queue.take();
        if (!event) return DrainEnd::Empty;
        show(*event);
        ++handled;
        if (handled >= budget.events || now() >= end) return DrainEnd::Budget;
    }
}

}  // namespace lapsmith
