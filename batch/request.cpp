/*
 * Turns the typed texts of a run's settings into a RunRequest, or names the first number refused,
 * in the order tolerance, skip threshold, jobs, reach. Texts become numbers first, defaults may
 * then stand in for bad ones, and only after that do the range checks decide.
 */
#include "batch/request.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace lapsmith {

// The whole text must be consumed, so "0.5in" gives nothing; "inf" passes here, and finite_number
// turns it away.
std::optional<double> parse_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    if (end != begin + text.size() || std::isnan(value)) return std::nullopt;
    return value;
}

// "0,25" gives "0.25", while "1,234.5" becomes "1.234.5", which does not parse, and so gives
// nothing.
std::optional<std::string> with_decimal_point(const std::string& text) {
    if (std::count(text.begin(), text.end(), ',') != 1) return std::nullopt;
    std::string fixed = text;
    std::replace(fixed.begin(), fixed.end(), ',', '.');
    if (!parse_number(fixed)) return std::nullopt;
    return fixed;
}

// Capped before the cast, since converting an out-of-range double is undefined: 2.9 gives 2,
// infinity gives 2147483647. The caller must rule out NaN and values below 1.
std::int32_t job_count(double typed) {
    constexpr double kMost = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::min(std::trunc(typed), kMost));
}

namespace {

std::optional<double> finite_number(const std::string& text) {
    std::optional<double> value = parse_number(text);
    if (value && !std::isfinite(*value)) return std::nullopt;
    return value;
}

bool reach_in_range(const std::optional<double>& reach) {
    return reach && *reach >= kLeastReach && *reach <= kMostReach;
}

}  // namespace

RequestOutcome request_from_texts(const RequestTexts& texts) {
    std::optional<double> tol = finite_number(texts.tol);
    std::optional<double> skip = finite_number(texts.skip);
    // Without settling the reach text is not read, so nothing typed there can refuse the run.
    std::optional<double> reach = texts.switches.settle ? finite_number(texts.reach) : kUsualReach;
    if (texts.numbers_off_unless_rebuilding && (texts.mode == mode::check || texts.mode == mode::restore)) {
        if (!tol || !(*tol > 0)) tol = parse_number(kDefaultTol);
        if (!skip) skip = parse_number(kDefaultSkip);
        if (!reach_in_range(reach)) reach = kUsualReach;
    }
    if (!tol || !(*tol > 0)) return {std::nullopt, Refused::tol};
    if (!skip) return {std::nullopt, Refused::skip};
    // Not covered by the defaults above; infinity is accepted because job_count caps it.
    std::optional<double> jobs = parse_number(texts.jobs);
    if (!jobs || !(*jobs >= 1)) return {std::nullopt, Refused::jobs};
    if (!reach_in_range(reach)) return {std::nullopt, Refused::reach};

    RunRequest request;
    request.input = texts.input;
    request.output = texts.output;
    request.mode = texts.mode;
    request.options = texts.switches;
    request.options.tol = *tol;
    request.options.skip_below = *skip;
    request.options.reach = *reach;
    request.jobs = job_count(*jobs);
    return {request, Refused::nothing};
}

}  // namespace lapsmith
