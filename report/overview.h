#pragma once
// What the index says about a run, from the record both front ends fill the same way.

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "batch/request.h"
#include "batch/run_record.h"
#include "report/pages.h"

namespace lapsmith::report {

/// The name a report gives a run's mode: "copy", "in-place", "restore" or "check".
const char* mode_name(int mode);

/// A text in the system's code page (as the run's messages are) as UTF-8; a text with no form there
/// keeps its bytes.
std::string narrow_to_utf8(const std::string& text);

/// The switches of settings that were on, as the console names them ("--force", "--settle --reach 12").
std::vector<std::string> switch_names(const RunSettings& settings);

/// The calendar fields of a moment in local time (in UTC when utc is set); safe on any thread. One
/// definition per platform.
std::tm calendar_time(std::time_t moment, bool utc);

/// A moment in local time with its offset from UTC: "2027-01-05 03:28:53 UTC+01:00".
std::string time_text(std::chrono::system_clock::time_point moment);

/// The run without rows: the input, summary and run error as UTF-8 (the texts are the run's, in the
/// system's code page), and the stamp as the index's record of the run: its mode, what it was asked
/// for, by which version, and when it ran (in local time).
RunOverview run_overview(const std::string& input, const std::string& summary, const std::string& run_error,
                         const RunStamp& stamp);

}  // namespace lapsmith::report
