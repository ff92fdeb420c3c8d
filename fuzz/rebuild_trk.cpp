// Any bytes as the .trk of a fixed synthesized model, taken through the whole rebuild in memory.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "surface/trk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const lapsmith::TRK trk = lapsmith::parse_trk(lapsmith::Bytes(data, data + size));
        // Built once for this TRK; both measurements of the rebuild take a copy of it.
        const lapsmith::Inverse unused(trk);
        lapsmith::fuzz::rebuild_in_memory(trk, lapsmith::fuzz::fixed_o3d(), unused);
    } catch (const lapsmith::Error&) {
    }
    return 0;
}
