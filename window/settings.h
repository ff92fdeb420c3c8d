#pragma once
// The window's thirteen remembered inputs and how they are read from and written to lapsmith_gui.ini.

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/request.h"

namespace lapsmith {

/// The Parallel jobs text before one is stored: as many jobs as the system has hardware threads, like
/// the console; "1" when the system does not say.
std::string jobs_for_threads(unsigned hardware_threads);

/// The inputs as the user left them. The texts are kept as typed: numbers are validated only
/// when a run starts.
struct Settings {
    std::string input;
    std::string output;
    int mode = mode::copy;  // mode::copy, mode::in_place, mode::check or mode::restore
    std::string tol = kDefaultTol;
    std::string skip_below = kDefaultSkip;
    std::string jobs = jobs_for_threads(std::thread::hardware_concurrency());
    bool force = false;
    bool asphalt_only = false;
    bool no_walls = false;
    bool settle = false;
    std::string reach = kDefaultReach;  // inches
    bool dry_run = false;
    bool from_orig = false;  // used only by in-place rebuilds
    bool operator==(const Settings&) const = default;
};

inline constexpr const char* kSettingsSection = "settings";
inline constexpr const char* kSettingsFileName = "lapsmith_gui.ini";

/// Reads one key of the settings section; returns fallback when the key (or the file) is absent.
using ProfileReader = std::function<std::string(const char* key, const char* fallback)>;

/// The record from the stored keys: mode by its leading decimal digits (anything but 1, 2 or 3 is 0),
/// the six switches true only for the exact text "1", the texts as stored.
Settings load_settings(const ProfileReader& read);

/// The thirteen keys and their texts, in the order they are written.
std::vector<std::pair<const char*, std::string>> settings_entries(const Settings& settings);

/// The decimal integer at the start of text (after blanks and an optional sign); 0 without digits.
/// Values beyond the int range saturate.
int leading_integer(const std::string& text);

/// The INI beside the program: exe_path cut after its last '\' or '/', plus the file name; the bare
/// file name when exe_path has no separator.
std::string settings_file_path(const std::string& exe_path);

}  // namespace lapsmith
