#include "tools/support/sample_tree.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "files/text.h"
#include "tools/support/builders.h"
#include "tools/support/synth.h"
#include "tools/support/synth_math.h"

namespace lapsmith::support {

namespace {

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes noise(std::uint64_t seed, std::size_t size) {
    Rng rng{seed};
    Bytes out(size);
    for (auto& byte : out) byte = static_cast<std::uint8_t>(rng.next() >> 56);
    return out;
}

SynthTrack named(SynthOptions o, const std::string& name, std::uint64_t seed) {
    o.name = name;
    o.seed = seed;
    return synthesize(o);
}

}  // namespace

std::vector<SampleFile> sample_tree() {
    std::vector<SampleFile> files;
    auto loose = [&](const std::string& folder, const std::string& trk_file, const std::string& model_file,
                     const SynthTrack& track) {
        files.push_back({folder + "/" + trk_file, track.trk_bytes});
        files.push_back({folder + "/" + model_file, track.model_bytes});
    };

    // Already matches: on the surface, p90 well below 1 in.
    loose("Oval", "Oval.trk", "OVAL.3DO", named(banked_oval(), "oval", 11));
    files.push_back(
        {"Oval/readme.txt", text_bytes("Banked oval, three surface lines. Made by lapsmith-samples.\r\n")});

    // Coarse over hills: the rebuild cuts it down to the tolerance.
    loose("Hillside", "HILLSIDE.TRK", "Hillside.3do", named(coarse_hills(), "hillside", 12));

    // Banking modelled flat, six lines.
    SynthOptions highbank = banked_oval();
    highbank.line_count = 6;
    highbank.cells_per_lane = 1;
    highbank.deviation = Deviation::flat_banking;
    loose("Highbank", "highbank.trk", "HIGHBANK.3DO", named(highbank, "highbank", 13));

    // Raised by 1.5 in: too far above the surface for its road to count as road.
    SynthOptions raised = hilly_course();
    raised.line_count = 3;
    raised.deviation = Deviation::offset;
    raised.offset = 750;
    raised.trk_gap = 24;
    loose("Raised", "Raised.TRK", "raised.3do", named(raised, "raised", 14));

    // Nested one folder down: sunk by 0.3 in, left alone unless forced.
    SynthOptions sunken = small_oval();
    sunken.deviation = Deviation::offset;
    sunken.offset = -150;
    loose("Classics/Sunken", "SUNKEN.trk", "Sunken.3DO", named(sunken, "sunken", 15));

    // An archive among other members: an oval over hills, coarse, six lines.
    SynthOptions circuit = coarse_hills();
    circuit.layout = Layout::oval;
    circuit.line_count = 6;
    const SynthTrack ct = named(circuit, "circuit", 16);
    files.push_back(
        {"Circuit.DAT", build_dat_bytes({{0x0101, "CIRCUIT.TXT", text_bytes("Circuit, packed.\r\n"), {}, {}},
                                         {0x0102, "CIRCUIT.TRK", ct.trk_bytes, {}, {}},
                                         {0x0103, "SKY.PCX", noise(161, 700), {}, {}},
                                         {0x0104, "CIRCUIT.3DO", ct.model_bytes, {}, {}},
                                         {0x0105, "HORN.WAV", noise(162, 300), {}, {}}})});

    // A figure-eight whose second straight crosses the first on a 7.5 m bridge, coarse over hills, so
    // that it is rebuilt however its crossing is looked up.
    SynthOptions eight = figure_eight_bridge_7m5();
    eight.bank = 0;
    eight.hill_height = 45000;
    eight.section_length = 600000;
    eight.row_turn = 15;
    eight.deviation = Deviation::coarse;
    loose("Eight", "Eight.trk", "EIGHT.3DO", named(eight, "eight", 18));

    // Fails to load: the model does not carry the track's name.
    loose("Pitlane", "pitlane.trk", "track.3do", named(small_oval(), "pitlane", 17));
    return files;
}

void write_sample_tree(const std::filesystem::path& tracks_dir) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(tracks_dir, ec)))
        throw Error("already exists, not overwriting: " + narrow(tracks_dir));
    for (const SampleFile& file : sample_tree()) {
        const std::filesystem::path path = tracks_dir / std::filesystem::path(file.path).make_preferred();
        std::filesystem::create_directories(path.parent_path());
        write_whole_file(path, file.bytes);
    }
}

}  // namespace lapsmith::support
