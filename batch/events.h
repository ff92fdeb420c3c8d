#pragma once
// Progress events: the one channel from a run and its workers to whoever shows the run.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "batch/job.h"

namespace lapsmith {

enum class EventKind : std::int32_t {
    LogLine = 0,
    TrackList = 1,
    TrackStarted = 2,
    TrackDone = 3,
    RunSummary = 4,
    RunError = 5,
    RunEnded = 6,
};

struct ProgressEvent {
    EventKind kind = EventKind::LogLine;
    std::int32_t index = 0;
    std::int32_t failed = 0;
    std::string text;
    std::vector<std::string> names;
    JobResult result;
};

/// The log entry of a finished track, as every front end shows it: "NAME: STATUS", then the before,
/// settled and after texts, the notes and the error that are not empty, each indented on a line of its own;
/// control bytes in the texts are escaped (printable), so that a name cannot break the entry's lines.
std::string track_log_entry(const std::string& name, const JobResult& result);

/// The wake-up of a consumer that waits on a thread of its own (a console, a test): the queue calls
/// notify after each push, and a notice that comes between two waits is kept for the next one, so no
/// push is ever missed.
class WakeSignal {
  public:
    void notify();
    /// Returns once notified since the last wait, or after timeout at most; clears the notice.
    void wait(std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool notified_ = false;
};

/// First-in, first-out hand-over of owned events. Senders on any thread; one consumer.
class ProgressQueue {
  public:
    /// Called after every push, outside the lock (the window posts WM_APP+1; a console consumer
    /// notifies a condition variable). Set it before the first run starts.
    void set_wakeup(std::function<void()> wakeup);

    void post_event(std::unique_ptr<ProgressEvent> event);
    void post_line(std::string text);
    /// The front event, or null when the queue is empty.
    std::unique_ptr<ProgressEvent> take();

    /// Takes and handles events until the queue is found empty.
    template <class Handler>
    void drain(Handler&& handle) {
        while (auto event = take()) handle(*event);
    }

  private:
    std::mutex mutex_;
    std::deque<std::unique_ptr<ProgressEvent>> events_;
    std::function<void()> wakeup_;
};

}  // namespace lapsmith
