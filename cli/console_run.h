#pragma once
// One run driven from the console: the run on a thread of its own, its events shown on this one.

#include <string>

#include "batch/run.h"

namespace lapsmith::cli {

struct ConsoleRun {
    RunRequest request;
    std::string json_path;  // empty: no report; "-": the report on standard output, the log on standard error
    bool quiet = false;     // log only the failed tracks, the summary and a run error
    std::string report_dir;  // empty: no HTML report
    std::string csv_path;    // empty: no CSV of the stretches
    bool verbose = false;    // a line per track with its worst stretch
};

/// Every error the console prints starts with this, and goes to standard error.
inline constexpr const char* kErrorLead = "lapsmith-cli: error: ";

/// Prints kErrorLead + message + a line break on standard error.
void print_error(const std::string& message);

/// Runs the request to its end and returns the exit status (see exit_status). Prints the log on
/// standard output (standard error with a report on standard output), a run error through
/// print_error, and a progress bar on standard error when that is a terminal. With a report folder,
/// each track's page is written as the track finishes and the index once the run has ended ("report: "
/// + its path on the log). A JSON, CSV or report file that cannot be written or closed (a full device
/// says so only then) is named through print_error and ends the run with exit status 2.
int run_console(const ConsoleRun& run);

}  // namespace lapsmith::cli
