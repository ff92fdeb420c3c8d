// Any bytes as the .trk of a fixed synthesized model, taken through the whole rebuild in memory.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "surface/trk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const lapsmith::TRK trk = lapsmith::parse_trk(lapsmith::Bytes(data, data + size));
        lapsmith::fuzz::rebuild_in_memory(trk, lapsmith::fuzz::fixed_model());
    } catch (const lapsmith::Error&) {
    }
    return 0;
}
