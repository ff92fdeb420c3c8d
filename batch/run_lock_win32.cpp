#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "batch/run_lock.h"

namespace lapsmith::lock {

// Opened without sharing, a second open fails for as long as the handle lives; the system closes the
// handle of a process that dies and then deletes the file, so no stale lock survives its run.
Taken take(const std::filesystem::path& file, std::intptr_t& handle) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? Taken::held : Taken::unavailable;
    handle = reinterpret_cast<std::intptr_t>(h);
    return Taken::taken;
}

void release(const std::filesystem::path&, std::intptr_t handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace lapsmith::lock
