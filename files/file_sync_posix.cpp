#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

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

// Large enough that the calls cost nothing beside the disk, small enough to hold for any file.
constexpr std::size_t kCopyChunk = std::size_t{1} << 18;

// Writes all of data; returns 0 or the failure's errno.
int write_all(int fd, const std::uint8_t* data, std::size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

TempWrite write_failure(int error) {
    return error == ENOSPC || error == EDQUOT ? TempWrite::no_space : TempWrite::failed;
}

// Copies what is left of in to out, gives out the permissions mode and forces it to disk; error
// receives the failure's errno.
TempWrite fill(int in, int out, mode_t mode, int& error) {
    std::vector<std::uint8_t> chunk(kCopyChunk);
    for (;;) {
        const ssize_t got = ::read(in, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            return TempWrite::cannot_read;
        }
        if (got == 0) break;
        error = write_all(out, chunk.data(), static_cast<std::size_t>(got));
        if (error != 0) return write_failure(error);
    }
    if (::fchmod(out, mode & 07777) != 0) {
        error = errno;
        return TempWrite::failed;
    }
    if (::fsync(out) != 0) {
        error = errno;
        return write_failure(error);
    }
    return TempWrite::written;
}

std::error_code errno_code(int error) {
    return {error, std::generic_category()};
}

}  // namespace

TempWrite write_new_file(const std::filesystem::path& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? TempWrite::exists : TempWrite::cannot_create;
    int error = write_all(fd, bytes.data(), bytes.size());
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error == 0 ? TempWrite::written : write_failure(error);
}

TempWrite copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::error_code& error) {
    error.clear();
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat source {};
    if (in < 0 || ::fstat(in, &source) != 0) {
        error = errno_code(errno);
        if (in >= 0) ::close(in);
        return TempWrite::cannot_read;
    }
    // Only the owner may touch the file until it is complete; then it takes the source's permissions.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (out < 0) {
        const int failure = errno;
        ::close(in);
        error = errno_code(failure);
        return failure == EEXIST ? TempWrite::exists : TempWrite::cannot_create;
    }
    int failure = 0;
    TempWrite result = fill(in, out, source.st_mode, failure);
    if (::close(out) != 0 && result == TempWrite::written) {
        failure = errno;
        result = write_failure(failure);
    }
    ::close(in);
    if (result != TempWrite::written) error = errno_code(failure);
    return result;
}

std::error_code flush_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_code(errno);
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // A file system that cannot flush a folder at all keeps its names as well as it ever will.
    if (error == 0 || error == EINVAL || error == ENOTSUP) return {};
    return errno_code(error);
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
