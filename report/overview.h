#pragma once
// What the index says about a run, built the same way by both front ends.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "batch/request.h"
#include "report/pages.h"

namespace lapsmith::report {

/// The name a report gives a run's mode: "copy", "in-place", "restore" or "check".
const char* mode_name(int mode);

/// A text in the system's code page (as the run's messages are) as UTF-8; a text with no form there
/// keeps its bytes.
std::string narrow_to_utf8(const std::string& text);

/// What the index records of a run besides its mode and input: what it was asked for, by which
/// version, and when it ran. Both front ends fill it the same way: run_facts as the run starts, ended
/// once it has ended.
struct RunFacts {
    double tol = 0.25;  // inches
    double skip = 1.0;  // inches: tracks whose p90 lies below are left alone
    std::int32_t jobs = 1;
    std::vector<std::string> switches;  // the switches that were on, as the console names them
    std::string version;                // of the program that ran
    std::string started;                // time_text of the moment the run started
    std::string ended;                  // time_text of the moment it ended; empty until then
};

/// The facts of the request, started now.
RunFacts run_facts(const RunRequest& request);

/// The calendar fields of a moment in local time (in UTC when utc is set); safe on any thread. One
/// definition per platform.
std::tm calendar_time(std::time_t moment, bool utc);

/// A moment in local time with its offset from UTC: "2027-01-05 03:28:53 UTC+01:00".
std::string time_text(std::chrono::system_clock::time_point moment);

/// The run without rows: its mode's name, the input, summary and run error as UTF-8 (the texts are
/// the run's, in the system's code page), and the facts as the index's record of the run.
RunOverview run_overview(int mode, const std::string& input, const std::string& summary,
                         const std::string& run_error, const RunFacts& facts);

}  // namespace lapsmith::report
