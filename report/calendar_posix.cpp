/*
 * Breaks a moment into UTC or local calendar fields with the reentrant POSIX calls.
 */
#include <ctime>

#include "report/overview.h"

namespace lapsmith::report {

std::tm calendar_time(std::time_t moment, bool utc) {
    std::tm fields{};
    if (utc) {
        gmtime_r(&moment, &fields);
    } else {
        localtime_r(&moment, &fields);
    }
    return fields;
}

}  // namespace lapsmith::report
