/*
 * Creates, flushes and renames files through Win32 calls and turns their error codes into the
 * results the callers branch on. The error code is fetched right after the call that failed,
 * before another call can overwrite it. Both renames ask for write-through, so no separate step is
 * needed to make them durable.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "files/file_sync.h"

namespace lapsmith::sync {

namespace {

bool is_disk_full(DWORD error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

}  // namespace

TempWrite write_new_file(const std::filesystem::path& path, const Bytes& bytes) {
    // CREATE_NEW makes the test for a taken name and the creation one step; share mode 0 keeps
    // others from opening the file until it is closed.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? TempWrite::exists
                                                                           : TempWrite::cannot_create;
    }
    DWORD error = 0;
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (error == 0 && left > 0) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB; a plain
        // cast would turn 4 GiB into 0.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(file, data, want, &done, nullptr)) {
            error = GetLastError();
            break;
        }
        // A write that succeeds without progress would otherwise loop forever.
        if (done == 0) {
            error = ERROR_WRITE_FAULT;
            break;
        }
        data += done;
        left -= done;
    }
    if (error == 0 && !FlushFileBuffers(file)) error = GetLastError();
    // The handle is closed on failure too, but an earlier error is kept, so a full disk is still
    // reported as one.
    if (!CloseHandle(file) && error == 0) error = GetLastError();
    if (error == 0) return TempWrite::written;
    return is_disk_full(error) ? TempWrite::no_space : TempWrite::failed;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

Placed place_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0) return Placed::placed;
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Placed::exists : Placed::failed;
}

bool is_no_space(const std::error_code& error) {
    if (error == std::errc::no_space_on_device) return true;
    // The raw number is a Win32 code only in the system category; elsewhere the same number can
    // mean something else.
    return error.category() == std::system_category() && is_disk_full(static_cast<DWORD>(error.value()));
}

}  // namespace lapsmith::sync
