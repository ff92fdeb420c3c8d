#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "files/file_id.h"

namespace lapsmith {

std::optional<FileId> file_id(const std::filesystem::path& path) {
    // Opened for its attributes only, sharing everything, so that a file another program holds open
    // still answers; backup semantics let a folder be opened too. Links are followed.
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL got = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!got) return std::nullopt;
    const std::uint64_t index = std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    // 0 is no file's index: a file system with none to give reports it, and it must not make all
    // files one.
    if (index == 0) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, index};
}

}  // namespace lapsmith
