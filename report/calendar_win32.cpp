/*
 * Breaks a moment into calendar fields; the Windows calls take the destination first, unlike
 * POSIX.
 */
#include <ctime>

#include "report/overview.h"

namespace lapsmith::report {

std::tm calendar_time(std::time_t moment, bool utc) {
    std::tm fields{};
    if (utc) {
        gmtime_s(&fields, &moment);
    } else {
        localtime_s(&fields, &moment);
    }
    return fields;
}

}  // namespace lapsmith::report
