// Peak memory of one track's check and rebuild: the job runs in a child process, whose peak resident
// size is then all its own. The rebuild is a dry run, so it does every step up to the writing.
// Compare peak_MB with model_MB + inverse_MB (the model's bytes and the Inverse as the job left it,
// its cache included): the ratio is per_model_and_inverse. Run it on its own
// (--benchmark_filter=BM_peak_memory): a child of a process whose earlier benchmarks left freed heap
// resident reuses that heap, which the figure then misses.

#include <benchmark/benchmark.h>

#if defined(__linux__)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "batch/job.h"
#include "files/o3d.h"
#include "surface/deviation.h"
#include "surface/inverse.h"
#include "tools/support/synth.h"

namespace {

using namespace lapsmith;
namespace fs = std::filesystem;

// Resident bytes of this process now.
double resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// What the job's peak is weighed against: the Inverse's samples, tree and cache as a check leaves
// them (a rebuild's Inverse ends larger, so its ratio is the stricter one).
double inverse_bytes(const support::SynthTrack& track) {
    const O3D model(track.model_bytes);
    Inverse inverse(track.trk);
    measure_road(model, track.trk, inverse);
    const KdTree2& tree = inverse.tree;
    return static_cast<double>(tree.points.size()) * (2 * sizeof(Point2) + sizeof(std::int32_t)) +
           static_cast<double>(tree.kd_nodes.size() * sizeof(KdNode)) +
           static_cast<double>(inverse.cache.table_bytes());
}

// Runs the job in a child; returns its peak resident bytes above what it started with, or -1.
double child_peak(const fs::path& folder, bool rebuild) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        const double start = resident_bytes();
        JobOptions options;
        options.check_only = !rebuild;
        options.force = true;
        options.dry_run = true;
        const JobResult result = run_track_job(folder, options);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double peak =
            result.outcome == TrackOutcome::failed ? -1 : static_cast<double>(usage.ru_maxrss) * 1024 - start;
        const bool sent = write(pipe_ends[1], &peak, sizeof peak) == static_cast<ssize_t>(sizeof peak);
        _exit(sent ? 0 : 1);
    }
    close(pipe_ends[1]);
    double peak = -1;
    if (child > 0 && read(pipe_ends[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = -1;
    close(pipe_ends[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return peak;
}

void BM_peak_memory_long_course(benchmark::State& state) {
    const bool rebuild = state.range(0) != 0;
    static const support::SynthTrack track = support::synthesize(support::long_course());
    const fs::path root = fs::temp_directory_path() /
                          ("lapsmith_bench_memory_" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    support::write_track_folder(root / track.name, track);
    double peak = 0;
    for (auto _ : state) peak = child_peak(root / track.name, rebuild);
    std::error_code ec;
    fs::remove_all(root, ec);
    if (peak < 0) {
        state.SkipWithError("the job failed");
        return;
    }
    const double model = static_cast<double>(track.model_bytes.size());
    const double inverse = inverse_bytes(track);
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["model_MB"] = model / 1e6;
    state.counters["inverse_MB"] = inverse / 1e6;
    state.counters["per_model_and_inverse"] = peak / (model + inverse);
}
BENCHMARK(BM_peak_memory_long_course)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("rebuild")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

#endif
