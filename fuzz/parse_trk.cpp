// Any bytes as a .trk: parse, then evaluate the surface and its stations where the parse succeeded.
#include <cstdint>
#include <exception>

#include "fuzz/fuzz_support.h"
#include "surface/trk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const lapsmith::TRK trk = lapsmith::parse_trk(lapsmith::Bytes(data, data + size));
        lapsmith::fuzz::exercise_surface(trk);
    } catch (const lapsmith::Error&) {
    }
    return 0;
}
