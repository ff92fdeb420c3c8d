/*
 * Builds the run's header data for the index: the mode number becomes a name and the run's texts
 * become UTF-8, while rows stays empty for the caller to fill.
 */
#include "report/overview.h"

#include <exception>

#include "files/text.h"

namespace lapsmith::report {

const char* mode_name(int mode) {
    switch (mode) {
        case 0:
            return "copy";
        case 1:
            return "in-place";
        case 3:
            return "restore";
        // Mode 2 and unknown numbers end up here too.
        default:
            return "check";
    }
}

std::string narrow_to_utf8(const std::string& text) {
    try {
        // The detour through a path does the conversion; if either step throws, the text is
        // returned unchanged.
        return utf8_path(path_from_narrow(text));
    } catch (const std::exception&) {
        return text;
    }
}

RunOverview run_overview(int mode, const std::string& input, const std::string& summary,
                         const std::string& run_error) {
    RunOverview overview;
    overview.mode = mode_name(mode);
    overview.input = narrow_to_utf8(input);
    overview.summary = narrow_to_utf8(summary);
    overview.run_error = narrow_to_utf8(run_error);
    return overview;
}

}  // namespace lapsmith::report
