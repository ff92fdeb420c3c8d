#pragma once
// The rebuild branch of the track job: settle (when asked for), re-tessellate, build, verify,
// re-measure, back up, write.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "batch/backup.h"
#include "batch/job.h"
#include "files/o3d.h"
#include "files/o3d_writer.h"
#include "files/track.h"
#include "retessellation/retess.h"
#include "retessellation/settle.h"
#include "surface/inverse.h"
#include "surface/trk.h"

namespace lapsmith {

/// The first element on the way from tree to file that is a link leading out of tree, or nothing
/// when the file really lies inside it.
std::optional<std::filesystem::path> link_out_of(const std::filesystem::path& tree,
                                                 const std::filesystem::path& file);

/// Sets result.after (and after_stats) and result.status, or throws; keeps the rebuilt model's
/// per-polygon records in *after_figures when given, and takes over *walk, the model's collect_nodes,
/// when given (settling changes no pointer, so it serves the settled model too). With options.settle, the model is settled first
/// (result.settle and result.settled) and the settled bytes are rebuilt; in place, the backup is still
/// of the file as found. "nothing to rebuild" adds the note of nothing_to_rebuild_advice. Nothing is written
/// unless the new bytes passed the pointer check and were re-parsed and re-measured; in place, the file about
/// to be replaced is first backed up (backup.h) unless its backup is already there, and nothing is backed up
/// unless the file can then be replaced.
void rebuild_track(const Track& track, const TRK& trk, const O3D& model, Inverse& inverse,
                   const JobOptions& options, JobResult& result, RoadFigures* after_figures = nullptr,
                   ModelWalk* walk = nullptr);

/// The steps that produce and verify the new bytes. The verification can only fail on bytes that a
/// correct writer never builds, so tests replace these to reach that path; and they replace settling to
/// hand the rebuild heights of their own choosing.
struct RebuildSteps {
    std::function<Bytes(const O3D&, const Retess&, WorkShare*)> build = build_3do;
    std::function<std::uint32_t(const O3D&)> count_bad = [](const O3D& model) {
        return count_bad_offsets(model);
    };
    std::function<Settled(const O3D&, const TRK&, Inverse&, double, double)> settle = lapsmith::settle;
};

/// rebuild_track with its settle, build and verification steps given.
void rebuild_track(const Track& track, const TRK& trk, const O3D& model, Inverse& inverse,
                   const JobOptions& options, JobResult& result, const RebuildSteps& steps,
                   RoadFigures* after_figures = nullptr, ModelWalk* walk = nullptr);

}  // namespace lapsmith
