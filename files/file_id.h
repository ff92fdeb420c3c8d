#pragma once
// What identifies a file or a folder whatever path reaches it: the device (volume) it lives on and
// its index there. Links are followed, so every path that leads to one file gives one id.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace lapsmith {

struct FileId {
    std::uint64_t device = 0;  // the device number, or the volume's serial number on Windows
    std::uint64_t index = 0;   // the inode number, or the volume's 64-bit file index on Windows
    auto operator<=>(const FileId&) const = default;
};

/// The id of the file or folder at path, following links; nothing when it cannot be read (the path
/// is missing, a folder on the way cannot be searched, or the file system numbers no files). Two
/// paths give equal ids exactly when they lead to the same file, as long as both files exist.
std::optional<FileId> file_id(const std::filesystem::path& path);

}  // namespace lapsmith
