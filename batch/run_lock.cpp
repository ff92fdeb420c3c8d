/*
 * Ties a folder's lock file to an object's lifetime through the platform's take and release.
 */
#include "batch/run_lock.h"

#include "files/bytes.h"
#include "files/text.h"

namespace lapsmith {

RunLock::RunLock(const std::filesystem::path& folder) : file_(folder / kLockFileName) {
    if (lock::take(file_, handle_) == lock::Taken::held)
        throw Error("another Lapsmith run is working on " + narrow(folder));
}

RunLock::~RunLock() {
    // Still -1 when take reported unavailable.
    if (handle_ != -1) lock::release(file_, handle_);
}

}  // namespace lapsmith
