// The rebuild's own steps on the long synthesized track: stitching, building the new 3DO, settling
// the road onto the surface, and a whole rebuild of the track as the job runs it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "batch/job.h"
#include "files/o3d_writer.h"
#include "retessellation/cutting.h"
#include "retessellation/finishing.h"
#include "retessellation/retessellate.h"
#include "retessellation/settle.h"
#include "retessellation/stitching.h"
#include "retessellation/walk.h"
#include "surface/deviation.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

namespace fs = std::filesystem;

constexpr double kTolerance = 0.25 * 500.0;

const support::SynthTrack& long_track() {
    static const support::SynthTrack track = support::synthesize(support::long_course());
    return track;
}

std::int64_t piece_count(const Retess& retess) {
    std::int64_t n = 0;
    for (const PolyRef& ref : retess.polys) n += static_cast<std::int64_t>(ref.pieces.size());
    return n;
}

void BM_Retessellate(benchmark::State& state) {
    const support::SynthTrack& track = long_track();
    const O3D model(track.model_bytes);
    Inverse inverse(track.trk);
    std::int64_t pieces = 0;
    for (auto _ : state) {
        Retess retess;
        retessellate(model, track.trk, inverse, kTolerance, false, true, retess);
        pieces = piece_count(retess);
        benchmark::DoNotOptimize(retess.polys.data());
    }
    state.counters["pieces"] = static_cast<double>(pieces);
}

// Steps 1 to 3 of retessellate: the walk, the lists below the polygon lists and their kinds.
struct Classified {
    Retess retess;
    std::vector<std::int32_t> lists;
    KeptEdges kept;
};

Classified classify_track(const O3D& model, Inverse& inverse) {
    Classified c;
    model.collect_nodes(c.retess.nodes, c.retess.refs);
    c.lists = select_lists(model, c.retess.nodes);
    walk_lists(model, c.lists, c.retess);
    c.kept = classify(c.retess, model, inverse, false, true);
    return c;
}

// Steps 4 and 5: every road and wall entry planned, cut and finished.
void cut_and_finish(const O3D& model, const TRK& trk, Inverse& inverse, const std::vector<double>& stations,
                    const KeptEdges& kept, Retess& out) {
    for (PolyRef& entry : out.polys) {
        if (entry.kind == PolyKind::Keep) continue;
        const std::vector<ModelVertex> vertices = read_polygon(model, entry.polygon);
        std::vector<Vec3> positions;
        positions.reserve(vertices.size());
        for (const ModelVertex& v : vertices) positions.push_back({double(v.x), double(v.y), double(v.z)});
        CutResult cut = cut_polygon(positions, entry.kind, stations, trk, inverse);
        finish_polygon(entry, std::move(cut.pieces), cut.reversed, vertices, kept, inverse);
    }
}

void BM_StitchAndSplit(benchmark::State& state) {
    const support::SynthTrack& track = long_track();
    const O3D model(track.model_bytes);
    Inverse inverse(track.trk);
    // Steps 1 to 5 of retessellate once; every iteration stitches a fresh copy of their result.
    Classified classified = classify_track(model, inverse);
    Retess& finished = classified.retess;
    cut_and_finish(model, track.trk, inverse, track.trk.height_stations(kTolerance), classified.kept,
                   finished);
    for (auto _ : state) {
        state.PauseTiming();
        Retess copy = finished;
        state.ResumeTiming();
        stitch_and_split(model, classified.lists, copy);
        benchmark::DoNotOptimize(copy.polys.data());
    }
    state.counters["pieces_before"] = static_cast<double>(piece_count(finished));
}

/// Classifying the long track's polygons with the Inverse already holding their answers, as after
/// the measurement a rebuild starts from.
void BM_Classify(benchmark::State& state) {
    const support::SynthTrack& track = long_track();
    const O3D model(track.model_bytes);
    Inverse inverse(track.trk);
    Classified walked = classify_track(model, inverse);
    std::size_t kept = 0;
    for (auto _ : state) {
        kept = classify(walked.retess, model, inverse, false, true).size();
        benchmark::DoNotOptimize(walked.retess.polys.data());
    }
    state.counters["kept_edges"] = static_cast<double>(kept);
}

/// Planning, cutting and finishing every road and wall polygon of the long track (steps 4 and 5 of
/// retessellate), with the Inverse holding the answers of an earlier run.
void BM_CutAndFinish(benchmark::State& state) {
    const support::SynthTrack& track = long_track();
    const O3D model(track.model_bytes);
    Inverse inverse(track.trk);
    const Classified classified = classify_track(model, inverse);
    const std::vector<double> stations = track.trk.height_stations(kTolerance);
    {
        Retess warm = classified.retess;
        cut_and_finish(model, track.trk, inverse, stations, classified.kept, warm);
    }
    for (auto _ : state) {
        state.PauseTiming();
        Retess copy = classified.retess;
        state.ResumeTiming();
        cut_and_finish(model, track.trk, inverse, stations, classified.kept, copy);
        benchmark::DoNotOptimize(copy.polys.data());
        state.PauseTiming();
        copy = Retess{};
        state.ResumeTiming();
    }
}

void BM_Build3do(benchmark::State& state) {
    const support::SynthTrack& track = long_track();
    const O3D model(track.model_bytes);
    Inverse inverse(track.trk);
    Retess retess;
    retessellate(model, track.trk, inverse, kTolerance, false, true, retess);
    std::size_t size = 0;
    for (auto _ : state) {
        const Bytes bytes = build_3do(model, retess);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["old_kb"] = static_cast<double>(track.model_bytes.size() / 1024);
    state.counters["new_kb"] = static_cast<double>(size / 1024);
}

/// The re-measurement part of a rebuild: a fresh Inverse and measure_road over the rebuilt model.
void BM_RemeasureRebuilt(benchmark::State& state) {
    const support::SynthTrack& track = long_track();
    const O3D model(track.model_bytes);
    Inverse inverse(track.trk);
    Retess retess;
    retessellate(model, track.trk, inverse, kTolerance, false, true, retess);
    const O3D rebuilt(build_3do(model, retess));
    for (auto _ : state) {
        Inverse fresh(track.trk);
        benchmark::DoNotOptimize(measure_road(rebuilt, track.trk, fresh));
    }
}

/// A whole rebuild as the job does it: load, parse, measure, retessellate, build, verify, re-measure
/// and write, into a copy of the track that is restored between iterations.
void BM_RebuildLongTrack(benchmark::State& state) {
    const support::SynthTrack& track = long_track();
    // A folder of this run's own: two benchmark runs at once must not rebuild each other's track.
    const fs::path folder = fs::temp_directory_path() /
                            ("lapsmith_bench_rebuild_" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) /
                            track.name;
    fs::create_directories(folder);
    const fs::path model_path = folder / (track.name + ".3do");
    write_whole_file(folder / (track.name + ".trk"), track.trk_bytes);
    JobOptions options;
    options.force = true;
    for (auto _ : state) {
        state.PauseTiming();
        write_whole_file(model_path, track.model_bytes);
        state.ResumeTiming();
        const JobResult result = run_track_job(folder, options);
        if (result.outcome == TrackOutcome::failed) state.SkipWithError(result.error.c_str());
    }
    fs::remove_all(folder.parent_path());
}

/// The long track's model with every vertex record a polygon reads raised by `lift` track units.
Bytes raised_model(const Bytes& bytes, std::int32_t lift) {
    const O3D model(bytes);
    NodeSet nodes;
    model.collect_nodes(nodes);
    Bytes out = bytes;
    std::vector<bool> raised(static_cast<std::size_t>(model.body_size), false);
    for (const std::int32_t node : nodes) {
        for (const std::int32_t v : model.polygon_vertices(node)) {
            if (raised[static_cast<std::size_t>(v)]) continue;
            raised[static_cast<std::size_t>(v)] = true;
            const std::int32_t z = model.read_vertex(v).z;
            store_u32_at(out, model.header_size + v + 12, static_cast<std::uint32_t>(z + lift));
        }
    }
    return out;
}

/// Settling the long track's model before its rebuild, with the Inverse of the measurement before
/// it (copied afresh for every iteration): raised 1.7 in, so that all its road and what stands on it
/// moves (range(0) = 1), or as built, with nothing to move (range(0) = 0).
void BM_SettleLongTrack(benchmark::State& state) {
    const support::SynthTrack& track = long_track();
    const bool raised = state.range(0) != 0;
    const O3D model(raised ? raised_model(track.model_bytes, 850) : track.model_bytes);
    Inverse measured(track.trk);
    measure_road(model, track.trk, measured);
    SettleSummary summary;
    for (auto _ : state) {
        state.PauseTiming();
        Inverse inverse = measured;
        state.ResumeTiming();
        Settled settled = settle(model, track.trk, inverse, 12 * 500.0, kTolerance);
        summary = settled.summary;
        benchmark::DoNotOptimize(settled.bytes.data());
    }
    state.counters["moved"] = static_cast<double>(summary.moved_vertices);
    state.counters["road"] = static_cast<double>(summary.road_vertices);
    state.counters["records"] = static_cast<double>(summary.moved_records);
}

BENCHMARK(BM_Retessellate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Classify)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CutAndFinish)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StitchAndSplit)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Build3do)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RemeasureRebuilt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SettleLongTrack)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("raised")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(10);
BENCHMARK(BM_RebuildLongTrack)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lapsmith
