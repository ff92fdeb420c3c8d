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
#include "files/work_share.h"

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
    WorkShare* share = nullptr;  // set when the run has more than one worker
    // Set when the jobs write in place: each job then runs holding its track's lock, except the track
    // whose lock is the run's own (run_lock), which the run holds already.
    bool lock_tracks = false;
    std::filesystem::path run_lock = {};
    // Per track: empty, or the status of a track left alone unworked ("same file as TRACK").
    std::vector<std::string> left_alone = {};
};

/// The body of the run thread. Never throws; its last event is always RunEnded.
void run_batch(const RunRequest& request, ProgressQueue& queue, const StopFlag& stop);

/// The run's links to the outside that tests replace: how a worker thread is started (the std::thread
/// constructor, which throws std::system_error when it cannot), the job each worker runs, and the
/// machine's hardware threads.
struct RunSeams {
    std::function<std::thread(std::function<void()>)> start_thread;  // empty: std::thread
    TrackJob job = run_track_job;
    std::function<unsigned()> hardware_threads;  // empty: std::thread::hardware_concurrency
};

/// The run's worker threads for count tracks and the jobs asked for: a worker per track up to jobs,
/// and when the tracks' jobs share their steps (more than one job, hardware_threads known) as many
/// more as the hardware threads allow within jobs, to help them; always at least one.
std::size_t pool_size(std::size_t count, std::int32_t jobs, bool sharing, unsigned hardware_threads);

/// run_batch with its seams replaced. A worker that cannot be started ends the run with RunError and
/// RunEnded, after the workers already started have finished the tracks they hold and been joined.
void run_batch(const RunRequest& request, ProgressQueue& queue, const StopFlag& stop, const RunSeams& seams);

/// The body of each worker thread: takes tracks until none is left or the run is stopped, then
/// helps the tracks still running until every worker is done.
void worker_loop(WorkerShared& shared);

}  // namespace lapsmith
