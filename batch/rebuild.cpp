#include "batch/rebuild.h"

#include <filesystem>

#include "files/text.h"
#include "surface/deviation.h"

namespace lapsmith {

namespace {

namespace fs = std::filesystem;

/// The first backup ever made is kept: later in-place runs never replace it.
void back_up(const Track& track, const fs::path& track_path) {
    const fs::path& original = fs::is_directory(fs::status(track_path)) ? track.model_path : track_path;
    const fs::path backup = path_from_narrow(narrow(original) + ".orig");
    if (!fs::exists(backup)) fs::copy_file(original, backup, fs::copy_options::none);
}

int kilobytes(const Bytes& bytes) {
    return static_cast<int>(bytes.size() / 1024);
}

}  // namespace

void rebuild_track(const Track& track, const TRK& trk, const O3D& model, Inverse& inverse,
                   const JobOptions& options, JobResult& result) {
    rebuild_track(track, trk, model, inverse, options, result, RebuildSteps{});
}

void rebuild_track(const Track& track, const TRK& trk, const O3D& model, Inverse& inverse,
                   const JobOptions& options, JobResult& result, const RebuildSteps& steps) {
    Bytes rebuilt;
    {
        Retess retess;
        retessellate(model, trk, inverse, options.tol * 500.0, options.asphalt_only, options.walls, retess);
        rebuilt = steps.build(model, retess);
    }

    const std::uint32_t bad = steps.count_bad(rebuilt);
    if (bad != 0) {
        throw Error(
            format_message("%d bad offsets in the rebuilt 3DO, nothing written", static_cast<int>(bad)));
    }

    {
        const O3D fresh(rebuilt);
        Inverse fresh_inverse(trk);
        const DeviationStats after = measure_road(fresh, trk, fresh_inverse);
        result.after = deviation_text(after);
        result.after_stats = after;
    }

    if (options.in_place) back_up(track, result.path);
    track.write_3do(rebuilt);
    result.status =
        format_message("rebuilt, 3DO %d -> %d KB", kilobytes(track.model_bytes), kilobytes(rebuilt));
}

}  // namespace lapsmith
