/*
 * Turns a run's request into the record that its reports carry: the version and the current time,
 * beside the request's own fields and its job options flattened into one struct.
 */
#include "batch/run_record.h"

namespace lapsmith {

namespace {

RunSettings run_settings(const RunRequest& request) {
    const JobOptions& o = request.options;
    // Designated initializers must follow the order in which RunSettings declares its members; a
    // setting left out here silently keeps the struct's default.
    return RunSettings{.mode = request.mode,
                       .tol = o.tol,
                       .skip = o.skip_below,
                       .jobs = request.jobs,
                       .force = o.force,
                       .asphalt_only = o.asphalt_only,
                       .walls = o.walls,
                       .dry_run = o.dry_run,
                       .from_orig = o.from_orig,
                       .settle = o.settle,
                       .reach = o.reach};
}

}  // namespace

RunStamp run_stamp(const RunRequest& request) {
    return RunStamp{.version = LAPSMITH_VERSION,
                    .started = std::chrono::system_clock::now(),
                    .ended = std::nullopt,
                    .settings = run_settings(request)};
}

}  // namespace lapsmith
