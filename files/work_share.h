#pragma once
// Sharing one track's parallel steps with the run's idle workers.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace lapsmith {

/// The run's workers, seen from the tracks: a worker with no track left to take helps the tracks
/// still running with their parallel steps, so that the run never uses more threads than it has
/// workers. Every member may be called from any thread.
class WorkShare {
  public:
    /// workers: the run's worker threads, every one of which must end with help_until_all_idle or
    /// leave.
    explicit WorkShare(std::size_t workers);

    /// The run's worker threads, for sizing the steps' chunks.
    std::size_t workers() const { return workers_; }

    /// Called by a worker once it has no track left: runs the tasks that the running tracks share,
    /// and returns when every worker has got here (or left), since no task can come after that.
    void help_until_all_idle();

    /// For a worker that will never help (one that could not be started, or failed outside its job).
    void leave();

  private:
    friend void share_tasks(WorkShare* share, std::size_t count,
                            const std::function<void(std::size_t)>& task);
    struct Group;

    // Takes the next index of the oldest group that has one; false when none has.
    bool take(Group*& group, std::size_t& index);
    void run_taken(Group& group, std::size_t index);
    void retire_locked();

    const std::size_t workers_;
    std::mutex mutex_;
    // The one wake-up: a group opened or finished, or the last worker went idle. Waiters test their
    // own condition under mutex_, so one notify_all serves them all.
    std::condition_variable changed_;
    std::vector<Group*> open_;  // groups with indices not yet taken, oldest first
    std::size_t busy_;          // workers that may still open a group
};

/// Runs task(0) ... task(count - 1), each once, on this thread and on whichever idle workers of share
/// join in, and returns when all are done. When tasks fail, the exception of the lowest failing
/// index is rethrown, and no task above it is started after the failure is known, as a loop would.
/// With share null it is exactly that loop. A task may itself call share_tasks.
void share_tasks(WorkShare* share, std::size_t count, const std::function<void(std::size_t)>& task);

/// Splits [0, count) into contiguous chunks for a share: one chunk without one, otherwise about four
/// per worker and none smaller than least (when count allows).
std::size_t chunk_count(const WorkShare* share, std::size_t count, std::size_t least);

/// The first index of chunk k of chunks over [0, count); chunk_begin(chunks) is count.
std::size_t chunk_begin(std::size_t k, std::size_t chunks, std::size_t count);

}  // namespace lapsmith
