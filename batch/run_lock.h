#pragma once
// Keeping runs apart: a lock file held through an open handle for as long as a run works on what it
// covers. A run that writes holds one in the folder it writes to (the input, or the output's folder),
// and one for each track while its job works on it, so that runs on nested or overlapping inputs never
// work on one model or archive at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lapsmith {

/// The lock file's name in a folder. Runs never copy it and discovery never takes it for a track file.
inline constexpr char kLockFileName[] = "lapsmith.lock";

/// True for the names of lock files: kLockFileName, and an archive's name with "." + kLockFileName.
bool is_lock_file_name(const std::filesystem::path& name);

/// The lock file of the track at track_path, in its real folder (links resolved, so every path to the
/// track finds the same lock): a track folder's lapsmith.lock, or an archive's NAME.lapsmith.lock.
std::filesystem::path track_lock_file(const std::filesystem::path& track_path);

/// Holds one lock file from construction to destruction, which removes it.
class RunLock {
  public:
    /// Locks the lapsmith.lock of folder (its real path).
    explicit RunLock(const std::filesystem::path& folder);
    /// Locks file; a refusal names shown. Throws Error "another Lapsmith run is working on " + shown
    /// while a live process holds the lock, or "cannot lock " + file + ": " + reason when it cannot be
    /// taken at all (a folder or a link in its place, a read-only folder). The handle is what holds the
    /// lock, not the file: a lock file left behind by a process that died is taken over.
    RunLock(const std::filesystem::path& file, const std::filesystem::path& shown);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::intptr_t handle_ = -1;
};

/// The nearest folder above folder (its real path) whose lock a live run holds, or nothing. Only lock
/// files that are there are looked at; nothing is created.
std::optional<std::filesystem::path> held_lock_above(const std::filesystem::path& folder);

namespace lock {

enum class Taken { taken, held, unavailable };

/// The platform half: opens or creates file without following a link and locks it without waiting;
/// reason says why when it is unavailable.
Taken take(const std::filesystem::path& file, std::intptr_t& handle, std::string& reason);
/// Removes file and lets the lock go.
void release(const std::filesystem::path& file, std::intptr_t handle);
/// True when file exists and a live process holds its lock; never creates it.
bool held(const std::filesystem::path& file);

}  // namespace lock

}  // namespace lapsmith
