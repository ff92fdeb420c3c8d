/*
 * Checks job-count text before converting it.
 */
#include "cli/arguments.h"

namespace lapsmith::cli {

std::optional<std::int32_t> parse_jobs(const std::string& text) {
    std::optional<double> value = parse_number(text);
    // Compared before conversion, so 0.9 is refused and 1.5 passes.
    if (!value || *value < 1) return std::nullopt;
    return job_count(*value);
}

}  // namespace lapsmith::cli
