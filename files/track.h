#pragma once
// Locating the files of one track: a folder with loose files, or a DAT archive.

#include <filesystem>
#include <functional>
#include <string>

#include "files/bytes.h"

namespace lapsmith {

struct Track {
    /// The track definition; of a loose .trk whose head is no TRK header, only that head, which is all
    /// the parser reads of such a file.
    Bytes trk_bytes;
    Bytes model_bytes;
    std::string name;  // lower-case base name of the .trk
    /// Stores a complete new 3DO where the model came from; throws Error on failure.
    std::function<void(const Bytes&)> write_3do;
    /// What write_3do would store in replaced_path for a new 3DO: the model itself, or the whole archive
    /// with its model member replaced.
    std::function<Bytes(const Bytes&)> replaced_content;
    std::filesystem::path model_path;  // the loose .3do; empty for an archive
    /// The file a rebuilt model replaces (and an in-place run backs up): the loose .3do, or the archive.
    std::filesystem::path replaced_path;
};

Track load_track(const std::filesystem::path& path);

/// The file a rebuild of the track at path replaces (Track::replaced_path), found without reading any
/// track file; throws as load_track does when the folder's files are not a track's.
std::filesystem::path replaced_file(const std::filesystem::path& path);

/// The track at path with the content of its model (the loose .3do, or the whole archive) read from
/// another file, such as its backup; the track still writes where path says.
Track load_track(const std::filesystem::path& path, const std::filesystem::path& model_source);

}  // namespace lapsmith
