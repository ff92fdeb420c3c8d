#pragma once
// Where one path lies relative to another.

#include <filesystem>
#include <string>

namespace lapsmith {

/// A path typed as text, as the run takes it: through the system's code page, lexically normalised
/// (dot and dot-dot elements folded, redundant separators gone), with the platform's separators; a
/// trailing separator stays.
std::filesystem::path normalised_path(const std::string& text);

/// True when inner is outer or lies below it, element by element (letter case ignored on Windows,
/// whose file names ignore it). Both are taken as they are: resolve links before asking.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace lapsmith
