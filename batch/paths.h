#pragma once
// Where one path lies relative to another.

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace lapsmith {

/// A path typed as text (UTF-8 on Windows), as the run takes it: lexically normalised
/// (dot and dot-dot elements folded, redundant separators gone), with the platform's separators; a
/// trailing separator stays.
std::filesystem::path normalised_path(const std::string& text);

/// True when inner is outer or lies below it, element by element (letter case ignored on Windows,
/// whose file names ignore it). Both are taken as they are: resolve links before asking.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

/// The weakly canonical forms of the folders that weakly_canonical has been through, by path.
struct CanonicalFolders {
    std::map<std::filesystem::path::string_type, std::filesystem::path::string_type> known;
};

/// std::filesystem::weakly_canonical(path, ec) for many paths below the same folders, each folder
/// resolved once: an entry that exists and is no link resolves to its folder's form with its own name
/// added. Every track of a deep tree would otherwise resolve every folder above it again, one status
/// query of the whole path per element. Fails (setting ec) where the library's function fails.
std::filesystem::path weakly_canonical(const std::filesystem::path& path, CanonicalFolders& folders,
                                       std::error_code& ec);

}  // namespace lapsmith
