#pragma once
// Keeping two runs off one tree: a lock file in the folder a run writes to, held through an open
// handle for as long as the run lasts.

#include <cstdint>
#include <filesystem>

namespace lapsmith {

/// The lock file's name. Runs never copy it and discovery never takes it for a track file.
inline constexpr char kLockFileName[] = "lapsmith.lock";

/// Holds the lock of one folder from construction to destruction, which removes the lock file.
class RunLock {
  public:
    /// Throws Error "another Lapsmith run is working on " + folder while a live process holds that
    /// folder's lock. The handle is what holds the lock, not the file: a lock file left behind by a
    /// process that died is taken over. A folder where no lock file can be made (read-only, or not
    /// there) is worked on without one, as before: nothing written there could have been kept apart.
    explicit RunLock(const std::filesystem::path& folder);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

  private:
    std::filesystem::path file_;
    std::intptr_t handle_ = -1;
};

namespace lock {

enum class Taken { taken, held, unavailable };

/// The platform half: opens or creates file and locks it without waiting.
Taken take(const std::filesystem::path& file, std::intptr_t& handle);
/// Removes file and lets the lock go.
void release(const std::filesystem::path& file, std::intptr_t handle);

}  // namespace lock

}  // namespace lapsmith
