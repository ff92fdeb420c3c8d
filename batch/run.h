#pragma once
// One run: validate, copy (copy runs), discover, run the jobs on a pool of workers, summarise.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/events.h"
#include "batch/job.h"
#include "batch/request.h"

namespace lapsmith {

/// Set by "Stop" and at program exit, cleared at Start; read by the workers before each track.
using StopFlag = std::atomic<std::uint8_t>;

/// What a worker runs on one track; the run uses run_track_job.
using TrackJob = std::function<JobResult(const std::filesystem::path&, const JobOptions&)>;

struct WorkerShared {
    std::atomic<std::uint64_t> next_index{0};
    const std::vector<std::filesystem::path>& tracks;
    const JobOptions& options;
    const StopFlag& stop;
    ProgressQueue& queue;
    std::mutex results_lock;  // guards results and done
    std::vector<JobResult> results;
    std::vector<std::uint8_t> done;
    TrackJob job = run_track_job;
};

/// The body of the run thread. Never throws; its last event is always RunEnded.
void run_batch(const RunRequest& request, ProgressQueue& queue, const StopFlag& stop);

/// The run's links to the outside that tests replace: how a worker thread is started (the std::thread
/// constructor, which throws std::system_error when it cannot) and the job each worker runs.
struct RunSeams {
    std::function<std::thread(std::function<void()>)> start_thread;  // empty: std::thread
    TrackJob job = run_track_job;
};

/// run_batch with its seams replaced. A worker that cannot be started ends the run with RunError and
/// RunEnded, after the workers already started have finished the tracks they hold and been joined.
void run_batch(const RunRequest& request, ProgressQueue& queue, const StopFlag& stop, const RunSeams& seams);

/// The body of each worker thread.
void worker_loop(WorkerShared& shared);

}  // namespace lapsmith
