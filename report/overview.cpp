#include "report/overview.h"

#include <cstdlib>
#include <exception>

#include "files/text.h"

namespace lapsmith::report {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (month 1 .. 12).
long long days_from_civil(long long year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long year_of_era = year - era * 400;
    const long long day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

long long seconds_of(const std::tm& t) {
    return days_from_civil(t.tm_year + 1900LL, t.tm_mon + 1, t.tm_mday) * 86400 + t.tm_hour * 3600LL +
           t.tm_min * 60LL + t.tm_sec;
}

std::vector<std::string> switch_names(const RunRequest& request) {
    const JobOptions& o = request.options;
    std::vector<std::string> names;
    if (o.force) names.push_back("--force");
    if (o.asphalt_only) names.push_back("--asphalt-only");
    if (!o.walls) names.push_back("--no-walls");
    if (o.dry_run) names.push_back("--dry-run");
    if (o.from_orig) names.push_back("--from-orig");
    if (o.settle) names.push_back(format_message("--settle --reach %g", o.reach));
    return names;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) out += (out.empty() ? "" : " ") + text;
    return out;
}

}  // namespace

const char* mode_name(int mode) {
    switch (mode) {
        case 0:
            return "copy";
        case 1:
            return "in-place";
        case 3:
            return "restore";
        default:
            return "check";
    }
}

std::string narrow_to_utf8(const std::string& text) {
    try {
        return utf8_path(path_from_narrow(text));
    } catch (const std::exception&) {
        return text;
    }
}

RunFacts run_facts(const RunRequest& request) {
    RunFacts facts;
    facts.tol = request.options.tol;
    facts.skip = request.options.skip_below;
    facts.jobs = request.jobs;
    facts.switches = switch_names(request);
    facts.version = LAPSMITH_VERSION;
    facts.started = time_text(std::chrono::system_clock::now());
    return facts;
}

std::string time_text(std::chrono::system_clock::time_point moment) {
    const std::time_t t = std::chrono::system_clock::to_time_t(moment);
    const std::tm local = calendar_time(t, false);
    const long long offset = seconds_of(local) - seconds_of(calendar_time(t, true));
    const long long minutes = std::llabs(offset) / 60;
    return format_message("%04d-%02d-%02d %02d:%02d:%02d UTC%c%02lld:%02lld", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                          offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

RunOverview run_overview(int mode, const std::string& input, const std::string& summary,
                         const std::string& run_error, const RunFacts& facts) {
    RunOverview overview;
    overview.mode = mode_name(mode);
    overview.input = narrow_to_utf8(input);
    overview.summary = narrow_to_utf8(summary);
    overview.run_error = narrow_to_utf8(run_error);
    // A restore judges nothing, and only a rebuild skips or takes switches.
    const bool rebuild = mode == mode::copy || mode == mode::in_place;
    auto& record = overview.record;
    record.push_back({"mode", overview.mode});
    if (mode != mode::restore) record.push_back({"tolerance", format_message("%.2f in", facts.tol)});
    if (rebuild) {
        record.push_back({"skip", format_message("p90 under %.2f in: left alone", facts.skip)});
        record.push_back({"switches", facts.switches.empty() ? "none" : joined(facts.switches)});
    }
    record.push_back({"jobs", std::to_string(facts.jobs)});
    record.push_back({"version", "Lapsmith " + facts.version});
    record.push_back({"started", facts.started});
    record.push_back({"ended", facts.ended});
    return overview;
}

}  // namespace lapsmith::report
