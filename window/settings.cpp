/*
 * Converts the window's inputs to and from key and text pairs without touching a file itself.
 * load_settings pulls each key through the reader it is handed, and settings_entries returns the
 * pairs for a caller to write. The two must agree on key names, on "1" and "0" for switches and on
 * a decimal mode, or a stored value would not come back.
 */
#include "window/settings.h"

#include <climits>

namespace lapsmith {

std::string jobs_for_threads(unsigned hardware_threads) {
    return std::to_string(hardware_threads > 0 ? hardware_threads : 1);
}

int leading_integer(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    // The index moves on only past a sign, so in "+-5" the second sign ends the number and the
    // result is 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checking after each digit keeps value far inside long long however long the text is;
        // "-2147483648" also leaves here, with INT_MIN as its exact value.
        if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

Settings load_settings(const ProfileReader& read) {
    const Settings defaults;
    auto flag = [&](const char* key) { return read(key, "0") == "1"; };
    Settings s;
    s.input = read("input", "");
    s.output = read("output", "");
    const int stored = leading_integer(read("mode", "0"));
    s.mode =
        (stored == mode::in_place || stored == mode::check || stored == mode::restore) ? stored : mode::copy;
    s.tol = read("tol", defaults.tol.c_str());
    s.skip_below = read("skip_below", defaults.skip_below.c_str());
    s.jobs = read("jobs", defaults.jobs.c_str());
    s.force = flag("force");
    s.asphalt_only = flag("asphalt_only");
    s.no_walls = flag("no_walls");
    s.settle = flag("settle");
    s.reach = read("reach", defaults.reach.c_str());
    s.dry_run = flag("dry_run");
    s.from_orig = flag("from_orig");
    return s;
}

std::vector<std::pair<const char*, std::string>> settings_entries(const Settings& s) {
    auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    // The keys are string literals, so their pointers stay valid in the returned vector.
    return {
        {"input", s.input},
        {"output", s.output},
        {"mode", std::to_string(s.mode)},
        {"tol", s.tol},
        {"skip_below", s.skip_below},
        {"jobs", s.jobs},
        {"force", flag(s.force)},
        {"asphalt_only", flag(s.asphalt_only)},
        {"no_walls", flag(s.no_walls)},
        {"settle", flag(s.settle)},
        {"reach", s.reach},
        {"dry_run", flag(s.dry_run)},
        {"from_orig", flag(s.from_orig)},
    };
}

std::string settings_file_path(const std::string& exe_path) {
    std::size_t cut = exe_path.find_last_of("\\/");
    // Otherwise cut + 1 keeps the separator itself.
    if (cut == std::string::npos) return kSettingsFileName;
    return exe_path.substr(0, cut + 1) + kSettingsFileName;
}

}  // namespace lapsmith
