#pragma once
// The sample TRACKS tree of the demo and the tests, made of synthesized tracks.

#include <filesystem>
#include <string>
#include <vector>

#include "files/bytes.h"

namespace lapsmith::support {

/// One file of the sample tree, relative to the TRACKS folder ('/' separated).
struct SampleFile {
    std::string path;
    Bytes bytes;
};

/// The sample TRACKS tree, as files: loose track folders with mixed-case names, a DAT archive holding
/// a track among other members, a nested folder, a folder whose .trk has no matching .3do, models off
/// the surface by different amounts, one that already matches, one coarse over hills and a figure-eight
/// that crosses itself on a bridge.
std::vector<SampleFile> sample_tree();

/// Writes sample_tree() below tracks_dir, which must not exist yet (its parent is created as needed).
/// Throws Error "already exists, not overwriting: " + the path, or the errors of write_whole_file.
void write_sample_tree(const std::filesystem::path& tracks_dir);

}  // namespace lapsmith::support
