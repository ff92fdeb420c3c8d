#pragma once
// The copy that a copy run works on.

#include <filesystem>

namespace lapsmith {

/// Copies the folder from, with everything below it, to a new folder to. The copy is made in a
/// temporary folder beside to that takes the name to only once it is complete and on disk, every file
/// and folder of it flushed, so a copy that fails part way leaves nothing under that name, and the
/// temporary folder is removed. Links are followed, except a link back to a folder that is being
/// copied (it would copy itself without end); the lock files and temporary files of runs are not
/// copied, nor anything that is neither a file nor a folder.
/// Throws Error "no space left on the device holding " + to when the device fills up, to + " already
/// exists - pick a new folder (it becomes a copy of " + from + ")" when to appeared meanwhile, or
/// filesystem errors naming the paths ("cannot read file" for a file of from that cannot be read).
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

/// Removes the temporary folders that copies into to, cut short by a killed process, left beside it.
/// Returns how many went.
int remove_temp_copies(const std::filesystem::path& to);

}  // namespace lapsmith
