#pragma once
// Finding the tracks below a folder: loose track folders and DAT archives that list a .trk.

#include <filesystem>
#include <vector>

namespace lapsmith {

/// Appends the tracks of folder and everything below it, depth first in name order. Each real folder
/// is visited once, so links that lead back into the tree end. Unreadable folders are skipped.
void find_tracks(const std::filesystem::path& folder, std::vector<std::filesystem::path>& result);

/// True when the file is a DAT archive whose directory lists a .trk member. Never throws.
bool dat_holds_trk(const std::filesystem::path& file);

}  // namespace lapsmith
