#pragma once
// What a report records about the run itself, beside its tracks: the program's version, when the run
// started and ended, and the settings it ran with. Both front ends fill it in the same way and every
// report (the JSON, the HTML index) renders the same record.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "batch/request.h"

namespace lapsmith {

/// The settings a run was asked for, as numbers and switches (not as typed).
struct RunSettings {
    int mode = mode::copy;
    double tol = 0.25;  // inches
    double skip = 1.0;  // inches; meaningful when rebuilding
    std::int32_t jobs = 1;
    bool force = false;
    bool asphalt_only = false;
    bool walls = true;
    bool dry_run = false;
    bool from_orig = false;
    bool settle = false;
    double reach = kUsualReach;  // inches; meaningful with settle
};

/// The one record of a run beside its tracks, filled by run_stamp as the run starts and given its end
/// by the front end once the run has ended; each report renders it in its own form.
struct RunStamp {
    std::string version;  // the program's, "1.4.0"
    std::chrono::system_clock::time_point started;
    std::optional<std::chrono::system_clock::time_point> ended;  // none while the run is going
    RunSettings settings;
};

/// The record of a run of request that starts now, by this program's version.
RunStamp run_stamp(const RunRequest& request);

}  // namespace lapsmith
