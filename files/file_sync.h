#pragma once
// The platform layer under write_whole_file: creating a file that must not exist yet, forcing it to
// disk, and renaming it over another.

#include <filesystem>

#include "files/bytes.h"

namespace lapsmith::sync {

enum class TempWrite {
    written,        // created, written, flushed to disk and closed
    exists,         // the name is taken; nothing was touched
    cannot_create,  // the file could not be created (missing or read-only folder, ...)
    failed,         // created, but writing, flushing or closing failed; the caller removes it
};

/// Creates path exclusively and writes all bytes to disk.
TempWrite write_new_file(const std::filesystem::path& path, const Bytes& bytes);

/// Renames from over to, replacing to if it exists, in one step; false on failure.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lapsmith::sync
