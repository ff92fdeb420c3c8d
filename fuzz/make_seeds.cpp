// Writes the seed inputs of every fuzz target, from the synthesizer, into OUTDIR/<target>/.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/bytes.h"
#include "files/dat.h"
#include "tools/support/synth.h"

namespace {

using lapsmith::Bytes;
namespace support = lapsmith::support;

lapsmith::DatEntry member(const std::string& name, Bytes data) {
    lapsmith::DatEntry entry;
    for (std::size_t i = 0; i < name.size() && i < entry.name.size(); ++i)
        entry.name[i] = static_cast<std::uint8_t>(name[i]);
    entry.data = std::move(data);
    return entry;
}

// An archive whose directory room holds `room` entries that each cover the whole file, of which only
// the first `count` are listed: a change to the count alone makes every member read cost the archive's
// size again, the amplification a bound on members must stop.
Bytes overlapping_archive(std::uint16_t count, std::uint32_t room, std::size_t size) {
    Bytes archive{static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
    for (std::uint32_t i = 0; i < room; ++i) {
        archive.push_back(static_cast<std::uint8_t>(i));
        archive.push_back(0x01);
        lapsmith::append_u32(archive, 0xFFFFFFFFu);
        lapsmith::append_u32(archive, 0xFFFFFFFFu);
        char name[13] = {};
        std::snprintf(name, sizeof name, "M%u.BIN", static_cast<unsigned>(i));
        archive.insert(archive.end(), name, name + sizeof name);
        lapsmith::append_u32(archive, 0);
    }
    archive.resize(std::max(size, archive.size()), 0x5A);
    return archive;
}

void seed(const std::filesystem::path& dir, const std::string& target, const std::string& name,
          const Bytes& bytes) {
    std::filesystem::create_directories(dir / target);
    lapsmith::write_whole_file(dir / target / name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const support::SynthTrack small = support::synthesize(support::small_oval());
    support::SynthOptions banked = support::banked_oval();
    banked.line_count = 2;
    const std::vector<support::SynthTrack> tracks = {small, support::synthesize(banked),
                                                     support::synthesize(support::coarse_hills())};
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::string n = std::to_string(i);
        seed(dir, "parse_trk", "track" + n, tracks[i].trk_bytes);
        seed(dir, "rebuild_trk", "track" + n, tracks[i].trk_bytes);
    }
    seed(dir, "model", "small", small.model_bytes);
    seed(dir, "rebuild_model", "small", small.model_bytes);
    const Bytes archive =
        lapsmith::build_dat({member("README.TXT", Bytes{'h', 'i'}), member("OVAL.TRK", small.trk_bytes),
                             member("OVAL.3DO", small.model_bytes)});
    seed(dir, "dat", "oval", archive);
    seed(dir, "dat_holds_trk", "oval", archive);
    seed(dir, "dat", "overlap", overlapping_archive(16, 8192, 256 * 1024));
    return 0;
}
