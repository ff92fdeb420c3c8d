#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "retessellation/retess.h"
#include "tools/support/synth.h"

namespace {

using namespace lapsmith;

const support::SynthTrack& long_track() {
    static const support::SynthTrack track = support::synthesize(support::long_course());
    return track;
}

// Resident-set figures of this process from /proc (Linux), in bytes; 0 where they cannot be read.
std::int64_t status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
    return 0;
}
std::int64_t resident_bytes() {
    return status_kb("VmRSS") * 1024;
}
std::int64_t peak_resident_bytes() {
    return status_kb("VmHWM") * 1024;
}
// Lets the peak start again from the current resident size.
bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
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

    // One more run outside the timing for the memory figures: the Inverse as built, and the peak that
    // the call adds on top of the model and the Inverse (its cache growth included).
    const std::int64_t before_inverse = resident_bytes();
    Inverse inverse(track.trk);
    const std::int64_t inverse_bytes = resident_bytes() - before_inverse;
    const bool peak_reset = reset_peak();
    const std::int64_t before = resident_bytes();
    {
        Retess out;
        retessellate(model, track.trk, inverse, inches * 500, false, true, out);
        benchmark::DoNotOptimize(out);
    }
    const std::int64_t peak_added = peak_reset ? peak_resident_bytes() - before : 0;

    state.counters["road_quads"] = track.counts.road_quads;
    state.counters["replaced"] = static_cast<double>(replaced);
    state.counters["pieces"] = static_cast<double>(pieces);
    state.counters["model_MB"] = static_cast<double>(track.model_bytes.size()) / 1e6;
    state.counters["inverse_MB"] = static_cast<double>(inverse_bytes) / 1e6;
    state.counters["peak_added_MB"] = static_cast<double>(peak_added) / 1e6;
}
BENCHMARK(BM_retessellate_long_course)
    ->Arg(25)
    ->Arg(50)
    ->ArgName("hundredths_in")
    ->Unit(benchmark::kMillisecond);

}  // namespace
