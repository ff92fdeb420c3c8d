#include "batch/tree_copy.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "batch/run_lock.h"
#include "files/bytes.h"
#include "files/file_id.h"
#include "files/file_sync.h"
#include "files/text.h"

namespace lapsmith {
namespace fs = std::filesystem;

namespace {

bool skipped(const fs::path& name) {
    return is_lock_file_name(name) || is_temp_file_name(name);
}

// What tells a folder from every other whatever path reaches it: its file id, or where the system
// numbers no files, its real path. A real path is as long as the tree is deep, and comparing one per
// folder on the way down made deep copies slow with the cube of their depth.
struct FolderIdentity {
    std::optional<FileId> id;
    fs::path real;
    bool operator==(const FolderIdentity&) const = default;
};

FolderIdentity identity_of_folder(const fs::path& folder) {
    if (const auto id = file_id(folder)) return {id, {}};
    return {std::nullopt, fs::canonical(folder)};
}

// The copy is renamed into place only once all of it is on disk: a power cut after the rename must
// not leave a copy whose files are still empty. A full device shows in the error's code.
void copy_file_to_disk(const fs::path& from, const fs::path& to) {
    std::error_code error;
    const sync::TempWrite result = sync::copy_new_file(from, to, error);
    if (result == sync::TempWrite::written) return;
    if (result == sync::TempWrite::cannot_read) throw fs::filesystem_error("cannot read file", from, error);
    throw fs::filesystem_error("cannot copy file", from, to, error);
}

void flush_folder(const fs::path& folder) {
    const std::error_code error = sync::flush_folder(folder);
    if (error) throw fs::filesystem_error("cannot flush folder", folder, error);
}

// chain holds the identities of the folders being copied, from the top down to from. The folder to is
// flushed after everything in it, so each name is on disk before the folder that holds it is.
void copy_folder(const fs::path& from, const fs::path& to, std::vector<FolderIdentity>& chain) {
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const fs::path name = entry.path().filename();
        if (skipped(name)) continue;
        std::error_code ec;
        const fs::file_status status = fs::status(entry.path(), ec);
        if (fs::is_directory(status)) {
            FolderIdentity identity = identity_of_folder(entry.path());
            if (std::find(chain.begin(), chain.end(), identity) != chain.end()) continue;
            fs::create_directory(to / name, entry.path());
            chain.push_back(std::move(identity));
            copy_folder(entry.path(), to / name, chain);
            chain.pop_back();
        } else if (fs::is_regular_file(status)) {
            copy_file_to_disk(entry.path(), to / name);
        } else if (ec && !fs::is_symlink(entry.symlink_status())) {
            throw fs::filesystem_error("cannot copy", entry.path(), ec);
        }
        // A broken link has nothing to copy; devices, pipes and sockets are no track files.
    }
    flush_folder(to);
}

fs::path make_temp_folder(const fs::path& from, const fs::path& to) {
    for (int attempt = 0;; ++attempt) {
        const fs::path temp = temp_name(to, attempt);
        // create_directory returns false when the folder is already there, so the next attempt
        // number is tried; other errors throw at once. Attempts 0 to 99 give a hundred tries.
        if (fs::create_directory(temp, from)) return temp;
        if (attempt == 99)
            throw fs::filesystem_error("cannot create directory", temp,
                                       std::make_error_code(std::errc::file_exists));
    }
}

// Copies from into the new folder temp, then gives it the name to; temp goes on failure.
void copy_and_place(const fs::path& from, const fs::path& temp, const fs::path& to) {
    try {
        std::vector<FolderIdentity> chain{identity_of_folder(from)};
        copy_folder(from, temp, chain);
        const sync::Placed placed = sync::place_new(temp, to);
        if (placed == sync::Placed::exists)
            throw Error(narrow(to) + " already exists - pick a new folder (it becomes a copy of " +
                        narrow(from) + ")");
        if (placed == sync::Placed::failed)
            throw fs::filesystem_error("cannot copy", from, to, std::make_error_code(std::errc::io_error));
    } catch (...) {
        std::error_code ec;
        fs::remove_all(temp, ec);
        throw;
    }
}

}  // namespace

void copy_tree(const fs::path& from, const fs::path& to) {
    try {
        copy_and_place(from, make_temp_folder(from, to), to);
    } catch (const fs::filesystem_error& e) {
        if (sync::is_no_space(e.code())) throw Error("no space left on the device holding " + narrow(to));
        throw;
    }
}

int remove_temp_copies(const fs::path& to) {
    int removed = 0;
    std::error_code ec;
    const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
    fs::directory_iterator it(folder, ec);
    // Collected first and removed afterwards, so the folder does not change while it is being
    // iterated.
    std::vector<fs::path> leftovers;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (fs::is_directory(it->symlink_status(entry_ec)) &&
            is_temp_file_name(it->path().filename(), to.filename()))
            leftovers.push_back(it->path());
    }
    for (const fs::path& leftover : leftovers) {
        std::error_code remove_ec;
        // remove_all returns the largest uintmax_t on failure, so a folder removed only in part is
        // not counted.
        if (fs::remove_all(leftover, remove_ec) != static_cast<std::uintmax_t>(-1) && !remove_ec) ++removed;
    }
    return removed;
}

}  // namespace lapsmith
