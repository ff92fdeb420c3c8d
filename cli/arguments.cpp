#include "cli/arguments.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace lapsmith::cli {

std::optional<double> parse_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || std::isnan(value)) return std::nullopt;
    return value;
}

std::optional<std::int32_t> parse_jobs(const std::string& text) {
    std::optional<double> value = parse_number(text);
    if (!value || *value < 1) return std::nullopt;
    constexpr double kMost = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(std::fmin(*value, kMost)));
}

}  // namespace lapsmith::cli
