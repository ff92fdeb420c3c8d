#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <system_error>

#include "batch/run_lock.h"

namespace lapsmith::lock {

// Opened without sharing, a second open fails for as long as the handle lives; the system closes the
// handle of a process that dies and then deletes the file, so no stale lock survives its run. A link
// is opened as itself, never followed (the caller refuses links it sees).
Taken take(const std::filesystem::path& file, std::intptr_t& handle, std::string& reason) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        reason = std::system_category().message(static_cast<int>(error));
        return error == ERROR_SHARING_VIOLATION ? Taken::held : Taken::unavailable;
    }
    handle = reinterpret_cast<std::intptr_t>(h);
    return Taken::taken;
}

void release(const std::filesystem::path&, std::intptr_t handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool held(const std::filesystem::path& file) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
}

}  // namespace lapsmith::lock
