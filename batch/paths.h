#pragma once
// Where one path lies relative to another.

#include <filesystem>

namespace lapsmith {

/// True when inner is outer or lies below it, element by element (letter case ignored on Windows,
/// whose file names ignore it). Both are taken as they are: resolve links before asking.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace lapsmith
