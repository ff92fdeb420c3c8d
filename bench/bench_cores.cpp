// One track on several threads: the long course checked and rebuilt by one job with idle workers
// helping it, and a run over a tree that the long course dominates. Wall time (real time) is what
// counts; compare the threads:1 and threads:8 (or jobs:1 and jobs:8) medians.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "batch/events.h"
#include "batch/job.h"
#include "batch/run.h"
#include "files/bytes.h"
#include "files/text.h"
#include "tests/support/helpers.h"
#include "tools/support/synth.h"

namespace {

using namespace lapsmith;
namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
    return fs::temp_directory_path() /
           ("lapsmith_bench_cores_" + name + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
}

// The long course in a folder of its own, written once and removed at exit.
class LongCourseFolder {
  public:
    LongCourseFolder() : root_(scratch("long")), track_(support::synthesize(support::long_course())) {
        support::write_track_folder(root_ / track_.name, track_);
    }
    ~LongCourseFolder() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path folder() const { return root_ / track_.name; }
    fs::path model() const { return folder() / (track_.name + ".3do"); }
    const Bytes& model_bytes() const { return track_.model_bytes; }

  private:
    fs::path root_;
    support::SynthTrack track_;
};

const LongCourseFolder& long_course() {
    static const LongCourseFolder folder;
    return folder;
}

// One job on the long course with threads - 1 helpers; threads:1 is the one-thread job itself.
void one_track_job(benchmark::State& state, bool rebuild) {
    const LongCourseFolder& course = long_course();
    const auto threads = static_cast<std::size_t>(state.range(0));
    testing::Helpers helpers(threads - 1);
    JobOptions options;
    options.check_only = !rebuild;
    options.force = true;
    options.share = threads > 1 ? helpers.share() : nullptr;
    for (auto _ : state) {
        if (rebuild) {
            state.PauseTiming();
            write_whole_file(course.model(), course.model_bytes());
            state.ResumeTiming();
        }
        const JobResult result = run_track_job(course.folder(), options);
        if (result.outcome == TrackOutcome::failed) state.SkipWithError(result.error.c_str());
    }
}

void BM_long_course_check_threads(benchmark::State& state) {
    one_track_job(state, false);
}
void BM_long_course_rebuild_threads(benchmark::State& state) {
    one_track_job(state, true);
}

// The long course beside 24 small ovals: with a job per track the run would end with the long
// course alone on one thread.
class DominatedTree {
  public:
    DominatedTree() : root_(scratch("tree")) {
        support::write_track_folder(root_ / "long", support::synthesize(support::long_course()));
        for (int i = 0; i < 24; ++i) {
            support::SynthOptions options = support::small_oval();
            options.name = "oval" + std::to_string(100 + i);
            options.seed = static_cast<std::uint64_t>(i + 1);
            support::write_track_folder(root_ / options.name, support::synthesize(options));
        }
    }
    ~DominatedTree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& path() const { return root_; }

  private:
    fs::path root_;
};

void BM_check_run_long_course_and_24_ovals(benchmark::State& state) {
    static const DominatedTree tree;
    RunRequest request;
    request.input = narrow(tree.path());
    request.mode = mode::check;
    request.jobs = static_cast<std::int32_t>(state.range(0));
    ProgressQueue queue;
    StopFlag stop{0};
    int failed = 0;
    for (auto _ : state) {
        run_batch(request, queue, stop);
        queue.drain([&](const ProgressEvent& e) {
            if (e.kind == EventKind::RunSummary) failed += e.failed;
            if (e.kind == EventKind::RunError) ++failed;
        });
    }
    if (failed != 0) state.SkipWithError("tracks failed");
}

BENCHMARK(BM_long_course_check_threads)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_long_course_rebuild_threads)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_check_run_long_course_and_24_ovals)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
