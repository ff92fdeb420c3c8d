#pragma once
// What a report records about the run itself, beside its tracks: the program's version, when the run
// started and ended, and the settings it ran with. Both front ends fill it in and every report (the
// JSON, the HTML index) renders the same record.

#include <chrono>
#include <cstdint>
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

struct RunStamp {
    std::string version;  // the program's, "1.4.0"
    std::string started;  // UTC, ISO 8601 to the second: "2027-01-05T02:31:20Z"
    std::string ended;    // the same; empty while the run is going
    RunSettings settings;
};

/// The settings of a completed request.
RunSettings run_settings(const RunRequest& request);

/// A moment as UTC in ISO 8601 to the second, "2027-01-05T02:31:20Z".
std::string utc_time_text(std::chrono::system_clock::time_point moment);

}  // namespace lapsmith
