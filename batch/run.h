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

namespace lapsmith {

/// The run modes, as the window's settings store them.
namespace mode {
constexpr int copy = 0;      // write a rebuilt copy
constexpr int in_place = 1;  // rebuild in place, keeping each replaced file as *.orig
constexpr int check = 2;     // check only
constexpr int restore = 3;   // give every track with a *.orig its original back
}  // namespace mode

struct RunRequest {
    std::string input;
    std::string output;  // used only in mode::copy
    int mode = mode::copy;
    JobOptions options;  // check_only and in_place are set by the run
    std::int32_t jobs = 1;
};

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

/// A number typed by the user: non-empty, consumed whole by the standard decimal-to-double
/// conversion (leading blanks skipped), and not NaN. Empty when it is not.
std::optional<double> parse_number(const std::string& text);

/// The number a text with a decimal comma in place of the point would be ("0,25" -> "0.25"), when
/// that is what it is; nothing otherwise.
std::optional<std::string> with_decimal_point(const std::string& text);

/// The job count of a request for a typed count of at least 1: truncated toward zero, and capped at
/// what the request holds (a huge or infinite count only means "as many as there are tracks").
std::int32_t job_count(double typed);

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
