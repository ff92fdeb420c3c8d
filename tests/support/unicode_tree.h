#pragma once
// The same tracks twice: under plain names, and in folders and files named in Greek, Romanian,
// Chinese and emoji, so that a front end's handling of names can be compared with itself.

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>

#include "files/text.h"
#include "tests/support/temp_folder.h"
#include "tools/support/synth.h"

namespace lapsmith::testing {

struct NamedTrack {
    const char* plain;    // the folder and file names of the reference tree
    const char* unicode;  // the same track's names in the other tree (UTF-8)
};

inline constexpr NamedTrack kNamedTracks[] = {
    {"alpha", "\xCE\xA9mega"},  // Greek capital omega
    {"beta",
     "Tr\xC4\x83"
     "ck \xC3\xBC"},                        // Romanian a with breve, a space, u with diaeresis
    {"gamma", "\xE8\xB3\xBD\xE9\x81\x93"},  // two CJK ideographs
    {"delta", "\xF0\x9F\x8F\x81 Flag"},     // an emoji, outside the BMP
    {"epsilon", "N\xC3\xBCrburg"},          // in most code pages, but UTF-8 here
};

inline constexpr std::size_t kNamedTrackCount = std::size(kNamedTracks);

/// A folder name for the root of the unicode tree (Greek and Romanian).
inline constexpr const char* kUnicodeRoot = "\xCE\xA0\xC3\xAEst\xC4\x83";

/// Track i of the table: different tracks, some that match their surface and some to rebuild, so
/// that a mix-up of names shows.
inline support::SynthTrack named_track(std::size_t i) {
    support::SynthOptions options = i % 2 == 0 ? support::coarse_hills() : support::small_oval();
    options.name = kNamedTracks[i].plain;
    options.seed = 11 + i;
    if (i == 3) {
        options.deviation = support::Deviation::offset;
        options.offset = 2000;
    }
    return support::synthesize(options);
}

/// root/NAME, or root/NAME/NAME<extension> with an extension.
inline std::filesystem::path named(const std::filesystem::path& root, const std::string& name,
                                   const char* extension = nullptr) {
    std::filesystem::path folder = root / path_from_narrow(name);
    return extension ? folder / path_from_narrow(name + extension) : folder;
}

/// Writes every track of the table under its plain name in plain and under its unicode name in
/// unicode.
inline void make_named_trees(const std::filesystem::path& plain, const std::filesystem::path& unicode) {
    for (std::size_t i = 0; i < kNamedTrackCount; ++i) {
        const support::SynthTrack track = named_track(i);
        for (const auto& [root, name] : {std::pair{plain, std::string(kNamedTracks[i].plain)},
                                         std::pair{unicode, std::string(kNamedTracks[i].unicode)}}) {
            put_file(named(root, name, ".trk"), track.trk_bytes);
            put_file(named(root, name, ".3do"), track.model_bytes);
        }
    }
}

}  // namespace lapsmith::testing
