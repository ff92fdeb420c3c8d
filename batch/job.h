#pragma once
// Everything the system does to one track.

#include <filesystem>
#include <optional>
#include <string>

#include "surface/deviation.h"

namespace lapsmith {

struct JobOptions {
    bool check_only = false;
    bool force = false;
    bool asphalt_only = false;
    bool walls = true;
    bool in_place = false;
    double tol = 0.25;        // inches, > 0
    double skip_below = 1.0;  // inches
    // In place: the input tree. A model or archive that is reached through a link leading out of it
    // is left alone, since replacing it would change a file outside what the user picked.
    std::filesystem::path tree;
};

struct JobResult {
    std::filesystem::path path;
    std::string status;  // "checked", "already matches (...)", "rebuilt, 3DO ...", "FAILED"
    std::string before;
    std::string after;
    std::string error;
    // The figures behind `before` and `after`, for reports that want full precision.
    std::optional<DeviationStats> before_stats;
    std::optional<DeviationStats> after_stats;
};

/// Never throws: every failure becomes status "FAILED" with the message in `error`.
JobResult run_track_job(const std::filesystem::path& track_path, const JobOptions& options);

/// "median %.2f / p90 %.2f / max %.2f in"
std::string deviation_text(const DeviationStats& stats);

}  // namespace lapsmith
