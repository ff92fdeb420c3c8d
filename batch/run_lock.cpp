/*
 * Keeps two runs off the same files by means of lock files. Folder and track paths are resolved
 * through links before the lock name is added, so different spellings of one place meet at the
 * same lock. A RunLock holds its lock from construction to destruction. held_lock_above looks for
 * locks on enclosing folders, which taking a folder's own lock would not notice.
 */
#include "batch/run_lock.h"

#include <system_error>

#include "files/bytes.h"
#include "files/text.h"

namespace lapsmith {

namespace fs = std::filesystem;

namespace {

// The real path as far as it exists: a lock reached through a link is the lock of what it leads to.
fs::path real_path(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::absolute(path, ec).lexically_normal() : real;
}

}  // namespace

bool is_lock_file_name(const fs::path& name) {
    const std::string text = narrow(name);
    const std::string suffix = std::string(".") + kLockFileName;
    // The longer form needs something before the dot: "a.dat" plus the suffix matches, the suffix
    // alone does not.
    return text == kLockFileName || (text.size() > suffix.size() && text.ends_with(suffix));
}

fs::path track_lock_file(const fs::path& track_path) {
    const fs::path real = real_path(track_path);
    std::error_code ec;
    if (fs::is_directory(fs::status(real, ec))) return real / kLockFileName;
    return real.parent_path() / path_from_narrow(narrow(real.filename()) + "." + kLockFileName);
}

RunLock::RunLock(const fs::path& folder) : RunLock(real_path(folder) / kLockFileName, folder) {}

RunLock::RunLock(const fs::path& file, const fs::path& shown) : file_(file) {
    std::error_code ec;
    // Not followed, so that a link under the lock's name is refused below instead of leading the
    // lock to some other file.
    const fs::file_status status = fs::symlink_status(file, ec);
    if (fs::is_symlink(status)) throw Error("cannot lock " + narrow(file) + ": it is a link");
    if (fs::exists(status) && !fs::is_regular_file(status))
        throw Error("cannot lock " + narrow(file) + ": it is not a file");
    std::string reason;
    const lock::Taken taken = lock::take(file, handle_, reason);
    if (taken == lock::Taken::held) throw Error("another Lapsmith run is working on " + narrow(shown));
    // System messages may end in a full stop or a line break, which a message of ours never does.
    while (!reason.empty() &&
           (reason.back() == '.' || reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    if (taken == lock::Taken::unavailable) throw Error("cannot lock " + narrow(file) + ": " + reason);
}

RunLock::~RunLock() {
    if (handle_ != -1) lock::release(file_, handle_);
}

std::optional<fs::path> held_lock_above(const fs::path& folder) {
    const fs::path real = real_path(folder);
    for (fs::path above = real.parent_path(); !above.empty(); above = above.parent_path()) {
        if (lock::held(above / kLockFileName)) return above;
        // The parent of a root is the root itself, so without this the loop would never end. For
        // /a/b/c the folders tested are /a/b, /a and /.
        if (above == above.root_path()) break;
    }
    return std::nullopt;
}

}  // namespace lapsmith
