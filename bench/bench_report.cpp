// The report on the long synthesized course (54,696 quads and 9,168 triangles): what keeping the
// per-polygon records costs the check, how long the track page takes to build and write and how large
// it is, and how long headless Chromium takes to render it (skipped without Chromium).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "batch/job.h"
#include "files/o3d.h"
#include "files/text.h"
#include "report/folder.h"
#include "report/pages.h"
#include "surface/deviation.h"
#include "surface/inverse.h"
#include "surface/stretches.h"
#include "tests/support/temp_folder.h"
#include "tools/support/synth.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lapsmith {
namespace {

namespace fs = std::filesystem;

// The long course as synthesized: on its surface but for the chord errors of its rows.
const support::SynthTrack& long_track() {
    static const support::SynthTrack track = support::synthesize(support::long_course());
    return track;
}

struct Measured {
    RoadFigures figures;
    JobResult result;
};

const Measured& measured() {
    static const Measured m = [] {
        Measured out;
        const support::SynthTrack& track = long_track();
        const O3D model(track.model_bytes);
        Inverse inverse(track.trk);
        out.result.before_stats = measure_road(model, track.trk, inverse, out.figures);
        out.result.before_road = summarize_road(out.figures, track.trk, 0.25);
        out.result.path = "TRACKS/long";
        out.result.status = "checked";
        return out;
    }();
    return m;
}

// The check's measurement as it was: the three figures only.
void BM_check_long_course_figures_only(benchmark::State& state) {
    const support::SynthTrack& track = long_track();
    const O3D model(track.model_bytes);
    for (auto _ : state) {
        state.PauseTiming();
        Inverse inverse(track.trk);
        state.ResumeTiming();
        benchmark::DoNotOptimize(measure_road(model, track.trk, inverse));
    }
}

// What a check does now: the figures with every polygon's record kept, and the stretches.
void BM_check_long_course_with_records(benchmark::State& state) {
    const support::SynthTrack& track = long_track();
    const O3D model(track.model_bytes);
    for (auto _ : state) {
        state.PauseTiming();
        Inverse inverse(track.trk);
        state.ResumeTiming();
        RoadFigures figures;
        benchmark::DoNotOptimize(measure_road(model, track.trk, inverse, figures));
        benchmark::DoNotOptimize(summarize_road(figures, track.trk, 0.25));
    }
}

void BM_summarize_long_course(benchmark::State& state) {
    const Measured& m = measured();
    for (auto _ : state) benchmark::DoNotOptimize(summarize_road(m.figures, long_track().trk, 0.25));
}

void BM_track_page_long_course(benchmark::State& state) {
    const Measured& m = measured();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string page = report::track_page({m.result, long_track().trk, m.figures, nullptr});
        bytes = page.size();
        benchmark::DoNotOptimize(page.data());
    }
    state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["polygons"] = static_cast<double>(m.figures.polygons.size());
}

// The whole of what the sink does: page, small map for the index, file written and flushed.
void BM_write_track_report_long_course(benchmark::State& state) {
    const Measured& m = measured();
    const testing::TempFolder scratch;
    report::ReportFolder folder;
    report::open_report_folder(folder, scratch.path() / "report");
    for (auto _ : state) report::write_track_page(folder, {m.result, long_track().trk, m.figures, nullptr});
    if (!folder.errors.empty()) state.SkipWithError(folder.errors.front().c_str());
}

// The command that has headless Chromium open a page from disk and paint it whole (a screenshot at
// 1280 px); LAPSMITH_CHROMIUM names the browser when it is not "chromium" on the PATH.
std::string render_command(const fs::path& page, const fs::path& scratch) {
    const char* named = std::getenv("LAPSMITH_CHROMIUM");
    std::string command =
        std::string(named && *named ? named : "chromium") +
        " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
        " --disable-component-update --disable-sync --hide-scrollbars --window-size=1280,3000"
        " --user-data-dir=" +
        narrow(scratch / "profile") + " --screenshot=" + narrow(scratch / "shot.png");
#ifndef _WIN32
    if (geteuid() == 0) command += " --no-sandbox";
#endif
    return command + " file://" + narrow(page) + " >/dev/null 2>&1";
}

// A rebuild run's job on the long course with its report written: the page holds both maps.
void BM_rebuild_job_with_report_long_course(benchmark::State& state) {
    // A folder of this run's own: two benchmark runs at once must not write into each other's.
    const testing::TempFolder scratch;
    const fs::path& dir = scratch.path();
    std::error_code ec;
    report::ReportFolder folder;
    report::open_report_folder(folder, dir / "report");
    JobOptions options;
    options.force = true;
    options.figures_sink = report::report_sink(folder);
    std::uintmax_t bytes = 0;
    fs::path page;
    for (auto _ : state) {
        state.PauseTiming();
        support::write_track_folder(dir / "long", long_track());
        state.ResumeTiming();
        const JobResult result = run_track_job(dir / "long", options);
        if (result.outcome == TrackOutcome::failed) state.SkipWithError(result.error.c_str());
        page = dir / "report" / report::page_file_name(result.path);
        bytes = fs::file_size(page, ec);
    }
    state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
    // The before and after maps together: how long the browser takes over the larger page.
    const auto start = std::chrono::steady_clock::now();
    if (std::system(render_command(page, dir).c_str()) == 0) {
        state.counters["chromium_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
}

// Headless Chromium opening the page from disk and painting it (a full-page screenshot at 1280 px).
void BM_chromium_render_long_course(benchmark::State& state) {
    const testing::TempFolder scratch;
    const fs::path& dir = scratch.path();
    report::ReportFolder folder;
    report::open_report_folder(folder, dir);
    const Measured& m = measured();
    report::write_track_page(folder, {m.result, long_track().trk, m.figures, nullptr});
    const std::string command = render_command(dir / report::page_file_name(m.result.path), dir);
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("chromium did not run");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_check_long_course_figures_only)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_check_long_course_with_records)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_summarize_long_course)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_track_page_long_course)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_track_report_long_course)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rebuild_job_with_report_long_course)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_chromium_render_long_course)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace lapsmith
