#pragma once
// What the index says about a run, built the same way by both front ends.

#include <string>

#include "report/pages.h"

namespace lapsmith::report {

/// The name a report gives a run's mode: "copy", "in-place", "restore" or "check".
const char* mode_name(int mode);

/// A narrow text (as the run's messages are) as UTF-8. Narrow text is UTF-8 already, but for a name
/// that was not (a lone surrogate on Windows, another encoding elsewhere), whose bytes stay.
std::string narrow_to_utf8(const std::string& text);

/// The run without rows: its mode's name and the input, summary and run error as UTF-8. The texts
/// are the run's narrow texts.
RunOverview run_overview(int mode, const std::string& input, const std::string& summary,
                         const std::string& run_error);

}  // namespace lapsmith::report
