#pragma once
// The command line of lapsmith-cli, turned into a console run.

#include <optional>
#include <string>
#include <vector>

#include "batch/run.h"

namespace lapsmith::cli {

/// The job count for a --jobs text: at least 1, truncated toward zero; counts beyond what the
/// request can hold are capped there (the run never starts more workers than tracks anyway).
std::optional<std::int32_t> parse_jobs(const std::string& text);

/// The candidate nearest to word, when one is close enough to be what was meant (at most two letters
/// added, dropped, changed or swapped, and fewer than half of the word).
std::optional<std::string> nearest(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace lapsmith::cli
