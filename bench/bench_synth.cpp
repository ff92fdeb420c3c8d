// Generation speed of the sample tracks: the long course feeds the rebuild benchmarks, the sample tree
// the demo.

#include <benchmark/benchmark.h>

#include "tools/support/synth.h"

namespace {

using namespace lapsmith::support;

void BM_SynthesizeLongCourse(benchmark::State& state) {
    const SynthOptions options = long_course();
    SynthCounts counts;
    for (auto _ : state) {
        SynthTrack t = synthesize(options);
        counts = t.counts;
        benchmark::DoNotOptimize(t.model_bytes.data());
    }
    state.counters["road_quads"] = counts.road_quads;
    state.counters["vertices"] = counts.vertices;
}
BENCHMARK(BM_SynthesizeLongCourse)->Unit(benchmark::kMillisecond);

void BM_SampleTree(benchmark::State& state) {
    for (auto _ : state) {
        auto files = sample_tree();
        benchmark::DoNotOptimize(files.data());
    }
}
BENCHMARK(BM_SampleTree)->Unit(benchmark::kMillisecond);

}  // namespace
