#pragma once
// Finding the tracks below a folder: loose track folders and DAT archives that list a .trk.

#include <filesystem>
#include <string>
#include <vector>

namespace lapsmith {

/// A .dat file that discovery examined and did not take for a track archive.
struct SkippedArchive {
    std::filesystem::path path;
    std::string reason;  // what dat_skip_reason said
};

/// Appends the tracks of folder and everything below it, depth first in name order. Each real folder
/// is visited once, so links that lead back into the tree end. Unreadable folders are skipped.
void find_tracks(const std::filesystem::path& folder, std::vector<std::filesystem::path>& result);

/// The same, and appends to skipped, in walk order, every .dat file it examined and did not take: those
/// of folders without a loose .trk (the others are not opened).
void find_tracks(const std::filesystem::path& folder, std::vector<std::filesystem::path>& result,
                 std::vector<SkippedArchive>& skipped);

/// Why the file is not a DAT archive whose directory lists a .trk member, as a fixed text ("lists no
/// .trk member", "more than 20000 members", ...); nullptr when it is one. Reads only the entry count
/// and the directory, and never throws.
const char* dat_skip_reason(const std::filesystem::path& file);

/// True when the file is a DAT archive whose directory lists a .trk member. Never throws.
bool dat_holds_trk(const std::filesystem::path& file);

}  // namespace lapsmith
