#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "files/file_sync.h"

namespace lapsmith::sync {

TempWrite write_new_file(const std::filesystem::path& path, const Bytes& bytes) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? TempWrite::exists
                                                                           : TempWrite::cannot_create;
    }
    bool ok = true;
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (ok && left > 0) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(file, data, want, &done, nullptr) || done == 0) {
            ok = false;
            break;
        }
        data += done;
        left -= done;
    }
    if (ok && !FlushFileBuffers(file)) ok = false;
    if (!CloseHandle(file)) ok = false;
    return ok ? TempWrite::written : TempWrite::failed;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace lapsmith::sync
