#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "batch/run_lock.h"

namespace lapsmith::lock {

Taken take(const std::filesystem::path& file, std::intptr_t& handle, std::string& reason) {
    // The run before us removes the file just before it lets the lock go. Whoever opened the old file
    // in between then holds a lock on a name that nobody else sees, so the lock only counts once the
    // name still leads to the locked file; otherwise it is tried again on the new one.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            reason = std::generic_category().message(errno);
            return Taken::unavailable;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            reason = std::generic_category().message(error);
            return error == EWOULDBLOCK ? Taken::held : Taken::unavailable;
        }
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd, &locked) == 0 && ::lstat(file.c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            handle = fd;
            return Taken::taken;
        }
        ::close(fd);
    }
    reason = "it keeps being replaced";
    return Taken::unavailable;
}

void release(const std::filesystem::path& file, std::intptr_t handle) {
    ::unlink(file.c_str());
    ::close(static_cast<int>(handle));
}

bool held(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // A shared lock is refused exactly while another run holds the exclusive one, and is let go at once.
    const bool refused = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return refused;
}

}  // namespace lapsmith::lock
