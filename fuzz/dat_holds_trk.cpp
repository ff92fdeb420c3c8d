// Any file as a candidate track archive: the quick directory test must answer, never throw.
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "batch/discovery.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = lapsmith::fuzz::scratch_file("candidate.dat");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    lapsmith::dat_holds_trk(file);
    return 0;
}
