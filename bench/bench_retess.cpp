#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "retessellation/retessellate.h"
#include "tools/support/synth.h"

// Heap accounting for the memory figures. Replacing the global allocation functions is the only way
// to see a peak inside one call; the count is switched on only around the untimed measuring runs.
namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> in_use{0};
std::atomic<std::int64_t> peak{0};

// Every block carries its size in front so that the unsized delete can give it back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(std::size_t size) {
    void* raw = std::malloc(size + kHeader);
    if (!raw) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = size;
    if (counting.load(std::memory_order_relaxed)) {
        const std::int64_t now =
            in_use.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
        std::int64_t seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    return static_cast<char*>(raw) + kHeader;
}

void counted_free(void* p) noexcept {
    if (!p) return;
    void* raw = static_cast<char*>(p) - kHeader;
    if (counting.load(std::memory_order_relaxed))
        in_use.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(raw)));
    std::free(raw);
}

}  // namespace

void* operator new(std::size_t size) {
    return counted_alloc(size);
}
void* operator new[](std::size_t size) {
    return counted_alloc(size);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}

namespace {

using namespace lapsmith;

const support::SynthTrack& long_track() {
    static const support::SynthTrack track = support::synthesize(support::long_course());
    return track;
}

// Starts counting from zero; blocks freed while counting that were allocated before may take in_use
// below zero, which only lowers the peak, so measured figures are conservative only for the call.
void start_counting() {
    in_use = 0;
    peak = 0;
    counting = true;
}
std::int64_t stop_counting() {
    counting = false;
    return peak.load();
}

// The whole rebuild of the long course (six lines, hills, banking, walls on) at a tolerance in inches.
void BM_retessellate_long_course(benchmark::State& state) {
    const double inches = static_cast<double>(state.range(0)) / 100;
    const support::SynthTrack& track = long_track();
    const O3D model(track.model_bytes);

    std::size_t pieces = 0, replaced = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Inverse inverse(track.trk);
        state.ResumeTiming();
        Retess out;
        retessellate(model, track.trk, inverse, inches * 500, false, true, out);
        pieces = replaced = 0;
        for (const PolyRef& e : out.polys) {
            if (!e.replaced) continue;
            ++replaced;
            pieces += e.pieces.size();
        }
        benchmark::DoNotOptimize(out);
    }

    // Untimed runs for the memory. The Inverse is counted as it stands after one call (its cache then
    // holds every position the rebuild looks up); the call's own peak is taken on a second call, whose
    // lookups all hit that cache.
    start_counting();
    Inverse inverse(track.trk);
    const std::int64_t inverse_built = in_use.load();
    {
        Retess out;
        retessellate(model, track.trk, inverse, inches * 500, false, true, out);
    }
    const std::int64_t inverse_bytes = in_use.load();
    stop_counting();
    start_counting();
    {
        Retess out;
        retessellate(model, track.trk, inverse, inches * 500, false, true, out);
        benchmark::DoNotOptimize(out);
    }
    const std::int64_t call_peak = stop_counting();

    const double model_bytes = static_cast<double>(track.model_bytes.size());
    state.counters["road_quads"] = track.counts.road_quads;
    state.counters["replaced"] = static_cast<double>(replaced);
    state.counters["pieces"] = static_cast<double>(pieces);
    state.counters["model_MB"] = model_bytes / 1e6;
    state.counters["inverse_built_MB"] = static_cast<double>(inverse_built) / 1e6;
    state.counters["inverse_MB"] = static_cast<double>(inverse_bytes) / 1e6;
    state.counters["call_peak_MB"] = static_cast<double>(call_peak) / 1e6;
    // The call's peak plus the model's own copy, against 10 times the model plus the Inverse.
    state.counters["peak_per_budget"] = (static_cast<double>(call_peak) + model_bytes) /
                                        (10 * model_bytes + static_cast<double>(inverse_bytes));
}
BENCHMARK(BM_retessellate_long_course)
    ->Arg(25)
    ->Arg(50)
    ->ArgName("hundredths_in")
    ->Unit(benchmark::kMillisecond);

}  // namespace
