#include "fuzz/fuzz_support.h"

#include <cstdlib>
#include <string>

#include "files/o3d_writer.h"
#include "retessellation/retessellate.h"
#include "surface/deviation.h"
#include "tools/support/synth.h"

#ifdef _WIN32
#include <process.h>
#define lapsmith_getpid _getpid
#else
#include <unistd.h>
#define lapsmith_getpid getpid
#endif

namespace lapsmith::fuzz {
namespace {

// The default tolerance of the window and the console: 0.25 in.
constexpr double kTolerance = 0.25 * 500.0;

const support::SynthTrack& fixed_track() {
    static const support::SynthTrack track = support::synthesize(support::small_oval());
    return track;
}

}  // namespace

const TRK& fixed_trk() {
    return fixed_track().trk;
}
const Bytes& fixed_trk_bytes() {
    return fixed_track().trk_bytes;
}
const Bytes& fixed_model() {
    return fixed_track().model_bytes;
}

const O3D& fixed_o3d() {
    static const O3D model(fixed_model());
    return model;
}

// Building an Inverse (the surface evaluated at every sample, then a k-d tree sorted over them) cost
// most of each run of the model targets, the same work every time. Its samples and tree depend on the
// TRK alone, but the object must not be carried from one input to the next: a lookup memoises its
// answer and counts its search, the "model too far from the track" judgement reads those counts, and
// the memo only grows, so one input's outcome (and the memory in use) would depend on the inputs run
// before it, which neither a replay nor a minimisation repeats. This one is const, so no lookup ever
// touches it, and a copy of it has an empty memo and zero counts, exactly what a fresh build gives, at
// the cost of copying arrays.
const Inverse& fixed_inverse() {
    static const Inverse inverse(fixed_trk());
    return inverse;
}

void exercise_surface(const TRK& trk) {
    for (int i = 0; i <= 8; ++i) {
        const double s = static_cast<double>(trk.length) * (i - 1) / 7.0;
        for (double w : {double(trk.lines.front()), double(trk.lines.back()), 0.5 * trk.lines.back()}) {
            try {
                trk.eval(s, w);
            } catch (const Error&) {
            }
        }
    }
    try {
        trk.height_stations(kTolerance);
    } catch (const Error&) {
    }
}

void rebuild_in_memory(const TRK& trk, const O3D& model, const Inverse& unused) {
    try {
        Inverse inverse = unused;
        measure_road(model, trk, inverse);
        Retess retess;
        retessellate(model, trk, inverse, kTolerance, false, true, retess);
        const Bytes rebuilt = build_3do(model, retess);
        // The old model walked cleanly, so every pointer of the new one must land inside its body.
        if (count_bad_offsets(rebuilt) != 0) std::abort();
        const O3D again(rebuilt);
        Inverse fresh = unused;
        measure_road(again, trk, fresh);
    } catch (const Error&) {
    }
}

std::filesystem::path scratch_file(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("lapsmith-fuzz-" + std::to_string(lapsmith_getpid()) + "-" + name);
}

}  // namespace lapsmith::fuzz
