#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "batch/events.h"
#include "batch/run.h"
#include "files/bytes.h"
#include "files/text.h"
#include "tools/support/synth.h"

namespace {

using namespace lapsmith;
namespace fs = std::filesystem;

constexpr int kTracks = 32;

// 32 banked ovals of about a thousand polygons each, a few inches off the surface, one folder each;
// written once and removed at exit.
class TrackFolder {
  public:
    TrackFolder() {
        path_ = fs::temp_directory_path() /
                ("lapsmith_bench_batch_" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        for (int i = 0; i < kTracks; ++i) {
            support::SynthOptions options = support::banked_oval();
            options.name = "oval" + std::to_string(100 + i);
            options.seed = static_cast<std::uint64_t>(i + 1);
            options.deviation = support::Deviation::offset;
            options.offset = 250 * (i % 8);
            support::write_track_folder(path_ / options.name, support::synthesize(options));
        }
    }
    ~TrackFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

const TrackFolder& tracks() {
    static const TrackFolder folder;
    return folder;
}

int core_jobs() {
    unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 8u));
}

// A whole check-only run, discovery and event hand-over included; the queue is drained after each run.
void BM_check_run_32_tracks(benchmark::State& state) {
    RunRequest request;
    request.input = narrow(tracks().path());
    request.mode = 2;
    request.jobs = static_cast<std::int32_t>(state.range(0));
    ProgressQueue queue;
    StopFlag stop{0};
    int failed = 0;
    for (auto _ : state) {
        run_batch(request, queue, stop);
        queue.drain([&](const ProgressEvent& e) {
            if (e.kind == EventKind::RunSummary) failed += e.failed;
            if (e.kind == EventKind::RunError) failed += kTracks;
        });
    }
    if (failed != 0) state.SkipWithError("tracks failed");
    state.counters["tracks/s"] =
        benchmark::Counter(static_cast<double>(kTracks), benchmark::Counter::kIsIterationInvariantRate);
}
// A whole copy run with every track rebuilt (forced): the copy of the folder, then per track the
// measurement, the rebuild, its verification and re-measurement, and the write into the copy.
void BM_copy_rebuild_32_tracks(benchmark::State& state) {
    RunRequest request;
    request.input = narrow(tracks().path());
    request.mode = 0;
    request.options.force = true;
    request.jobs = static_cast<std::int32_t>(state.range(0));
    ProgressQueue queue;
    StopFlag stop{0};
    int failed = 0;
    int run = 0;
    for (auto _ : state) {
        const fs::path out = tracks().path().parent_path() /
                             (tracks().path().filename().string() + "_copy" + std::to_string(run++));
        request.output = narrow(out);
        run_batch(request, queue, stop);
        state.PauseTiming();
        queue.drain([&](const ProgressEvent& e) {
            if (e.kind == EventKind::RunSummary) failed += e.failed;
            if (e.kind == EventKind::RunError) failed += kTracks;
        });
        std::error_code ec;
        fs::remove_all(out, ec);
        state.ResumeTiming();
    }
    if (failed != 0) state.SkipWithError("tracks failed");
    state.counters["tracks/s"] =
        benchmark::Counter(static_cast<double>(kTracks), benchmark::Counter::kIsIterationInvariantRate);
}

// One job, then doubling up to as many jobs as cores (at most 8): the speed-up is the ratio of the
// tracks/s figures.
void job_counts(benchmark::internal::Benchmark* b) {
    b->ArgName("jobs");
    for (int jobs = 1; jobs < core_jobs(); jobs *= 2) b->Arg(jobs);
    b->Arg(core_jobs());
}
BENCHMARK(BM_check_run_32_tracks)->Apply(job_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_copy_rebuild_32_tracks)->Apply(job_counts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
