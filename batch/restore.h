#pragma once
// Undoing in-place rebuilds: every track with a backup gets its original back.

#include <filesystem>

#include "batch/job.h"

namespace lapsmith {

/// Gives the model or archive of the track at track_path the content of its *.orig, which is removed
/// only once the restored file is on disk: "restored from NAME.orig", "would restore from NAME.orig"
/// in a dry run, "no backup to restore" without one. A file reached through a link out of
/// options.tree is left alone. Never throws: every failure becomes status "FAILED".
JobResult restore_track_job(const std::filesystem::path& track_path, const JobOptions& options);

}  // namespace lapsmith
