#include <windows.h>

#include "window/settings_file.h"

namespace lapsmith {

namespace {

// Recomputed on every access: the program may be moved while it runs, and it costs nothing.
std::string ini_path() {
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    return settings_file_path(exe);
}

}  // namespace

Settings read_settings_file() {
    return load_settings([](const char* key, const char* fallback) {
        char value[1024] = {};
        GetPrivateProfileStringA(kSettingsSection, key, fallback, value, sizeof value, ini_path().c_str());
        return std::string(value);
    });
}

void write_settings_file(const Settings& settings) {
    for (const auto& [key, value] : settings_entries(settings))
        WritePrivateProfileStringA(kSettingsSection, key, value.c_str(), ini_path().c_str());
}

}  // namespace lapsmith
