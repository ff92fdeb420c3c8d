#pragma once
// The platform layer under the durable writes of files/bytes.h and the copy of a copy run: creating a
// file that must not exist yet, forcing it and the folders holding it to disk, and moving it into place
// with or without replacing what is there.

#include <filesystem>
#include <system_error>

#include "files/bytes.h"

namespace lapsmith::sync {

enum class TempWrite {
    written,        // created, written, flushed to disk and closed
    exists,         // the name is taken; nothing was touched
    cannot_create,  // the file could not be created (missing or read-only folder, ...)
    no_space,       // created, but the device filled up; the caller removes it
    failed,         // created, but writing, flushing or closing failed otherwise; the caller removes it
    cannot_read,    // the source of a copy could not be opened or read; what was created, the caller removes
};

/// Creates path exclusively and writes all bytes to disk.
TempWrite write_new_file(const std::filesystem::path& path, const Bytes& bytes);

/// Creates to exclusively and copies the file from into it a chunk at a time, with from's permissions,
/// then forces it to disk and closes it. Unless the outcome is written, error receives the system's
/// error (the one is_no_space tells for a full device).
TempWrite copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::error_code& error);

/// Forces the entries of folder (the names of the files and folders made in it) to disk. Returns the
/// system's error, or none once they are durable or where the system keeps them so by itself.
std::error_code flush_folder(const std::filesystem::path& folder);

/// Renames from over to, replacing to if it exists, in one step, and makes the rename durable; false
/// on failure.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

enum class Placed { placed, exists, failed };

/// Renames from (a file or a folder) to to in one step when nothing exists at to, and makes the rename
/// durable; never replaces anything.
Placed place_new(const std::filesystem::path& from, const std::filesystem::path& to);

/// True when the error says that the device is full.
bool is_no_space(const std::error_code& error);

}  // namespace lapsmith::sync
