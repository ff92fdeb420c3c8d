// lapsmith-samples OUTDIR: writes the sample TRACKS tree into OUTDIR/TRACKS.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "files/text.h"
#include "tools/support/synth.h"

namespace {

constexpr const char* kUsage =
    "usage: lapsmith-samples OUTDIR\n"
    "Writes made-up demo tracks into OUTDIR/TRACKS, which must not exist yet.\n"
    "Exit status: 0 written, 1 not written (TRACKS exists, or a write failed), 2 bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The count is tested first because argv[1] is null without an argument. A leading dash is
    // taken for an unknown option, so a folder with such a name has to be given as ./-name.
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Converting the path is inside the try as well, so a failure there also ends in a message on
    // stderr and status 1.
    try {
        const std::filesystem::path tracks = lapsmith::path_from_narrow(argv[1]) / "TRACKS";
        lapsmith::support::write_sample_tree(tracks);
        std::printf("wrote %s\n", lapsmith::narrow(tracks).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lapsmith-samples: %s\n", e.what());
        return 1;
    }
}
