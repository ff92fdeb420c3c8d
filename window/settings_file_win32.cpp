#include <windows.h>

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "files/bytes.h"
#include "files/text.h"
#include "window/settings_file.h"

namespace lapsmith {

namespace {

// Recomputed on every access: the program may be moved while it runs, and it costs nothing.
std::wstring ini_path() {
    std::wstring exe(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    exe.resize(length);
    return wide_from_utf8(settings_file_path(utf8_from_wide(exe)));
}

// Only for a file an earlier version wrote, which the profile functions wrote in the code page.
std::wstring from_code_page(const Bytes& bytes) {
    if (bytes.empty() || bytes.size() > 0x7fffffff) return {};
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(CP_ACP, 0, text, size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, text, size, wide.data(), length);
    return wide;
}

// The profile functions keep a file in the encoding it has and start a new one in the ANSI code
// page, which holds few paths; a file that begins with the UTF-16 mark they keep in UTF-16.
void make_unicode(const std::filesystem::path& ini) {
    try {
        std::error_code ec;
        const Bytes old = std::filesystem::exists(ini, ec) ? read_whole_file(ini) : Bytes();
        if (old.size() >= 2 && old[0] == 0xff && old[1] == 0xfe) return;
        const std::wstring text = L"\xFEFF" + from_code_page(old);
        Bytes bytes;
        for (const wchar_t unit : text) {
            bytes.push_back(static_cast<std::uint8_t>(unit & 0xff));
            bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        write_whole_file(ini, bytes);
    } catch (const std::exception&) {
        // A file that cannot be written: the writes that follow fail as quietly.
    }
}

}  // namespace

Settings read_settings_file() {
    const std::wstring ini = ini_path();
    return load_settings([&ini](const char* key, const char* fallback) {
        wchar_t value[1024] = {};
        GetPrivateProfileStringW(wide_from_utf8(kSettingsSection).c_str(), wide_from_utf8(key).c_str(),
                                 wide_from_utf8(fallback).c_str(), value, 1024, ini.c_str());
        return utf8_from_wide(value);
    });
}

void write_settings_file(const Settings& settings) {
    const std::wstring ini = ini_path();
    make_unicode(ini);
    for (const auto& [key, value] : settings_entries(settings))
        WritePrivateProfileStringW(wide_from_utf8(kSettingsSection).c_str(), wide_from_utf8(key).c_str(),
                                   wide_from_utf8(value).c_str(), ini.c_str());
}

}  // namespace lapsmith
