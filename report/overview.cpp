/*
 * Builds the row-free part of a run's index: its mode, the run's texts converted to UTF-8, and a
 * labelled record of settings and times. run_overview drives the rest: it takes names from
 * mode_name and switch_names and formats the stamp's times with time_text. time_text finds the UTC
 * offset by reading one moment as local and as UTC calendar fields, turning both into seconds and
 * subtracting. Nothing here escapes text for HTML; the page writer does that.
 */
#include "report/overview.h"

#include <cstdlib>
#include <exception>

#include "files/text.h"

namespace lapsmith::report {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (month 1 .. 12).
long long days_from_civil(long long year, int month, int day) {
    // The year is counted from March, so a leap day falls at its end and January and February
    // belong to the year before. For 1970-01-01 that gives year 1969, era 4, year of era 369, day
    // of year 306 and day of era 135080; 4 * 146097 + 135080 - 719468 is 0.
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

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) out += (out.empty() ? "" : " ") + text;
    return out;
}

}  // namespace

const char* mode_name(int mode) {
    // The value 2 and unknown numbers share the default, so a new mode reads "check" until it gets
    // its own case.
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
    return utf8_path(path_from_narrow(text));
}

std::vector<std::string> switch_names(const RunSettings& settings) {
    std::vector<std::string> names;
    if (settings.force) names.push_back("--force");
    if (settings.asphalt_only) names.push_back("--asphalt-only");
    // Walls are on by default, so this switch is named when the setting is off, unlike its
    // neighbours.
    if (!settings.walls) names.push_back("--no-walls");
    if (settings.dry_run) names.push_back("--dry-run");
    if (settings.from_orig) names.push_back("--from-orig");
    if (settings.settle) names.push_back(format_message("--settle --reach %g", settings.reach));
    return names;
}

std::string time_text(std::chrono::system_clock::time_point moment) {
    const std::time_t t = std::chrono::system_clock::to_time_t(moment);
    const std::tm local = calendar_time(t, false);
    // Both readings pass through the same arithmetic, so the difference is the local offset in
    // seconds: 03:28:53 against 02:28:53 gives 3600, and a local date one day ahead is handled
    // too.
    const long long offset = seconds_of(local) - seconds_of(calendar_time(t, true));
    // The sign is dropped here and printed on its own; an offset of -12600 seconds becomes 210
    // minutes and reads UTC-03:30.
    const long long minutes = std::llabs(offset) / 60;
    return format_message("%04d-%02d-%02d %02d:%02d:%02d UTC%c%02lld:%02lld", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                          offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

RunOverview run_overview(const std::string& input, const std::string& summary, const std::string& run_error,
                         const RunStamp& stamp) {
    const RunSettings& settings = stamp.settings;
    RunOverview overview;
    overview.mode = mode_name(settings.mode);
    overview.input = narrow_to_utf8(input);
    overview.summary = narrow_to_utf8(summary);
    overview.run_error = narrow_to_utf8(run_error);
    // A restore judges nothing, and only a rebuild skips or takes switches.
    const bool rebuild = settings.mode == mode::copy || settings.mode == mode::in_place;
    auto& record = overview.record;
    record.push_back({"mode", overview.mode});
    if (settings.mode != mode::restore)
        record.push_back({"tolerance", format_message("%.2f in", settings.tol)});
    if (rebuild) {
        record.push_back({"skip", format_message("p90 under %.2f in: left alone", settings.skip)});
        const std::vector<std::string> switches = switch_names(settings);
        record.push_back({"switches", switches.empty() ? "none" : joined(switches)});
    }
    record.push_back({"jobs", std::to_string(settings.jobs)});
    record.push_back({"version", "Lapsmith " + stamp.version});
    record.push_back({"started", time_text(stamp.started)});
    // A run without an end time keeps the "ended" entry with an empty value.
    record.push_back({"ended", stamp.ended ? time_text(*stamp.ended) : std::string()});
    return overview;
}

}  // namespace lapsmith::report
