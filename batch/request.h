#pragma once
// What a run is asked to do, and the one set of rules that turns the texts a user typed into it, for
// the window and the console alike.

#include <cstdint>
#include <optional>
#include <string>

#include "batch/job.h"

namespace lapsmith {

/// The run modes, as the window's settings store them.
namespace mode {
constexpr int copy = 0;      // write a rebuilt copy
constexpr int in_place = 1;  // rebuild in place, keeping each replaced file as *.orig
constexpr int check = 2;     // check only
constexpr int restore = 3;   // give every track with a *.orig its original back
}  // namespace mode

struct RunRequest {
    std::string input;
    std::string output;  // used only in mode::copy
    int mode = mode::copy;
    JobOptions options;  // check_only and in_place are set by the run
    std::int32_t jobs = 1;
};

/// The texts the numbers start out as, in both front ends.
inline constexpr const char* kDefaultTol = "0.25";
inline constexpr const char* kDefaultSkip = "1.0";
inline constexpr const char* kDefaultReach = "12";

/// A number typed by the user: non-empty, consumed whole by the standard decimal-to-double
/// conversion (leading blanks skipped), and not NaN. Empty when it is not.
std::optional<double> parse_number(const std::string& text);

/// The number a text with a decimal comma in place of the point would be ("0,25" -> "0.25"), when
/// that is what it is; nothing otherwise.
std::optional<std::string> with_decimal_point(const std::string& text);

/// The job count of a request for a typed count of at least 1: truncated toward zero, and capped at
/// what the request holds (a huge or infinite count only means "as many as there are tracks").
std::int32_t job_count(double typed);

/// Everything a run is asked for, as typed.
struct RequestTexts {
    std::string input;
    std::string output;
    int mode = mode::copy;
    std::string tol = kDefaultTol;
    std::string skip = kDefaultSkip;
    std::string jobs = "1";
    std::string reach = kDefaultReach;  // looked at only when switches.settle is set
    // force, asphalt_only, walls, dry_run, from_orig, settle; the numbers come from the texts
    JobOptions switches;
    // The window greys the tolerance, skip and reach out in check-only and restore runs: what they
    // hold then does not refuse the run, and the defaults stand in for a text that is no number. The
    // console checks whatever it was given.
    bool numbers_off_unless_rebuilding = false;
};

/// The one field of the texts that is refused; the message is the front end's.
enum class Refused { nothing, tol, skip, jobs, reach };

struct RequestOutcome {
    std::optional<RunRequest> request;  // set unless something is refused
    Refused refused = Refused::nothing;
};

/// The request for the texts: the tolerance a finite number above 0, the skip threshold a finite
/// number, the job count a number of at least 1 (see job_count), and for a run that settles the reach
/// a number from kLeastReach to kMostReach. Without settling, the reach is the default whatever its text.
RequestOutcome request_from_texts(const RequestTexts& texts);

}  // namespace lapsmith
