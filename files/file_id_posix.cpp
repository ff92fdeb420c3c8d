#include <sys/stat.h>

#include "files/file_id.h"

namespace lapsmith {

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat info {};
    // 0 is no file's inode number: a file system with none to give reports it, and it must not make
    // all files one.
    if (::stat(path.c_str(), &info) != 0 || info.st_ino == 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace lapsmith
