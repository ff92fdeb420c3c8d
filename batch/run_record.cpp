#include "batch/run_record.h"

#include "files/bytes.h"

namespace lapsmith {

RunSettings run_settings(const RunRequest& request) {
    const JobOptions& o = request.options;
    return RunSettings{.mode = request.mode,
                       .tol = o.tol,
                       .skip = o.skip_below,
                       .jobs = request.jobs,
                       .force = o.force,
                       .asphalt_only = o.asphalt_only,
                       .walls = o.walls,
                       .dry_run = o.dry_run,
                       .from_orig = o.from_orig,
                       .settle = o.settle,
                       .reach = o.reach};
}

std::string utc_time_text(std::chrono::system_clock::time_point moment) {
    // Whole seconds since the epoch, split into a civil date by hand: gmtime is not thread-safe and
    // its safe forms differ between the C libraries the program is built with.
    const std::chrono::sys_seconds seconds = std::chrono::floor<std::chrono::seconds>(moment);
    const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss<std::chrono::seconds> time{seconds - day};
    return format_message("%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                          static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                          static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                          static_cast<int>(time.seconds().count()));
}

}  // namespace lapsmith
