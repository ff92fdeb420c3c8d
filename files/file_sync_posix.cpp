#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/file_sync.h"

namespace lapsmith::sync {

namespace {

// Makes a rename or a new name in the folder durable; a folder that cannot be synced does not undo
// the rename, so it is not reported.
void sync_folder_of(const std::filesystem::path& path) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

TempWrite write_new_file(const std::filesystem::path& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? TempWrite::exists : TempWrite::cannot_create;
    int error = 0;
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (error == 0 && left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0) return TempWrite::written;
    return error == ENOSPC || error == EDQUOT ? TempWrite::no_space : TempWrite::failed;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    sync_folder_of(to);
    return true;
}

Placed place_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        sync_folder_of(to);
        return Placed::placed;
    }
    if (errno == EEXIST) return Placed::exists;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Placed::failed;
    // A file system without a non-replacing rename: a second name for a file is made in one step and
    // fails when the name is taken; the temporary name then goes.
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(from, ec))) {
        if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return Placed::exists;
        return replace_file(from, to) ? Placed::placed : Placed::failed;
    }
    if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? Placed::exists : Placed::failed;
    ::unlink(from.c_str());
    sync_folder_of(to);
    return Placed::placed;
}

bool is_no_space(const std::error_code& error) {
    return error == std::errc::no_space_on_device || error.value() == EDQUOT;
}

}  // namespace lapsmith::sync
