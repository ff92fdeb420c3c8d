// Writes the seed inputs of every fuzz target, from the synthesizer, into OUTDIR/<target>/.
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
    return 0;
}
