#include "batch/events.h"

#include <utility>

#include "files/text.h"

namespace lapsmith {

void ProgressQueue::set_wakeup(std::function<void()> wakeup) {
    wakeup_ = std::move(wakeup);
}

// The lock covers only the append. The wake-up runs after it is released: on Windows it posts a message
// to the window, and a consumer woken that way takes the lock itself to drain, so calling it under the
// lock would only make the consumer wait for us. A wake-up that arrives before the consumer looks is
// harmless, as is one that finds the queue already drained.
void ProgressQueue::post_event(std::unique_ptr<ProgressEvent> event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    if (wakeup_) wakeup_();
}

void ProgressQueue::post_line(std::string text) {
    auto event = std::make_unique<ProgressEvent>();
    event->kind = EventKind::LogLine;
    event->text = std::move(text);
    post_event(std::move(event));
}

void WakeSignal::notify() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notified_ = true;
    }
    woken_.notify_one();
}

void WakeSignal::wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    woken_.wait_for(lock, timeout, [&] { return notified_; });
    notified_ = false;
}

std::unique_ptr<ProgressEvent> ProgressQueue::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (events_.empty()) return nullptr;
    std::unique_ptr<ProgressEvent> event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::string track_log_entry(const std::string& name, const JobResult& result) {
    // Each part on its own: the line breaks between them are the entry's, any inside them are escaped.
    std::string entry = printable(name) + ": " + printable(result.status);
    if (!result.before.empty()) entry += "\n    before: " + result.before;
    if (!result.settled.empty()) entry += "\n    settled: " + result.settled;
    if (!result.after.empty()) entry += "\n    after:  " + result.after;
    for (const std::string& note : result.notes) entry += "\n    " + printable(note);
    if (!result.error.empty()) entry += "\n    " + printable(result.error);
    return entry;
}

}  // namespace lapsmith
