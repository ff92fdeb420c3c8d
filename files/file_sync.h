#pragma once
// The platform layer under the durable writes of files/bytes.h: creating a file that must not exist
// yet, forcing it to disk, and moving it into place with or without replacing what is there.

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
};

/// Creates path exclusively and writes all bytes to disk.
TempWrite write_new_file(const std::filesystem::path& path, const Bytes& bytes);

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
