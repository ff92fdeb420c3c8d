#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/discovery.h"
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

// Check-only runs over folder on jobs threads, one per iteration, each queue drained after its run.
// Returns the tracks that failed, a run that failed counting as run_error_counts of them.
int time_check_runs(benchmark::State& state, const fs::path& folder, std::int32_t jobs,
                    int run_error_counts) {
    RunRequest request;
    request.input = narrow(folder);
    request.mode = mode::check;
    request.jobs = jobs;
    ProgressQueue queue;
    StopFlag stop{0};
    int failed = 0;
    for (auto _ : state) {
        run_batch(request, queue, stop);
        queue.drain([&](const ProgressEvent& e) {
            if (e.kind == EventKind::RunSummary) failed += e.failed;
            if (e.kind == EventKind::RunError) failed += run_error_counts;
        });
    }
    return failed;
}

// A whole check-only run, discovery and event hand-over included; the queue is drained after each run.
void BM_check_run_32_tracks(benchmark::State& state) {
    const int failed =
        time_check_runs(state, tracks().path(), static_cast<std::int32_t>(state.range(0)), kTracks);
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

// A chain of folders named "a", depth of them, with one small track folder at the bottom; written
// on first use and removed at exit. One-letter names keep the deepest path under Linux's 4096 bytes.
class DeepTree {
  public:
    explicit DeepTree(int depth) {
        path_ = fs::temp_directory_path() /
                ("lapsmith_bench_deep_" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        // Folder by folder: create_directories gives up on paths of a few thousand bytes.
        fs::path bottom = path_;
        std::error_code ec;
        fs::create_directory(bottom, ec);
        for (int i = 0; i < depth && !ec; ++i) fs::create_directory(bottom /= "a", ec);
        if (ec) return;
        support::write_track_folder(bottom / "oval", support::synthesize(support::small_oval()));
        made_ = true;
    }
    ~DeepTree() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    bool made() const { return made_; }

  private:
    fs::path path_;
    bool made_ = false;
};

const DeepTree& deep_tree(int depth) {
    static std::map<int, std::unique_ptr<DeepTree>> trees;
    auto& tree = trees[depth];
    if (!tree) tree = std::make_unique<DeepTree>(depth);
    return *tree;
}

// Discovery alone: one listing and one file id a folder, so the time grows with the depth times the
// length of the path the system walks for each folder, not with a power of the depth.
void BM_find_tracks_deep(benchmark::State& state) {
    const DeepTree& tree = deep_tree(static_cast<int>(state.range(0)));
    if (!tree.made()) {
        state.SkipWithError("the tree cannot be made this deep here");
        return;
    }
    std::size_t found = 0;
    for (auto _ : state) {
        std::vector<fs::path> result;
        find_tracks(tree.path(), result);
        found = result.size();
    }
    if (found != 1) state.SkipWithError("the track was not found");
}

// The whole check run over that tree: discovery, the track's display name, its job.
void BM_check_run_deep(benchmark::State& state) {
    const DeepTree& tree = deep_tree(static_cast<int>(state.range(0)));
    if (!tree.made()) {
        state.SkipWithError("the tree cannot be made this deep here");
        return;
    }
    if (time_check_runs(state, tree.path(), 1, 1) != 0) state.SkipWithError("the track failed");
}

void depths(benchmark::internal::Benchmark* b) {
    b->ArgName("depth");
    for (int depth : {250, 500, 1000, 2000}) b->Arg(depth);
}
BENCHMARK(BM_find_tracks_deep)->Apply(depths)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_check_run_deep)->Apply(depths)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
