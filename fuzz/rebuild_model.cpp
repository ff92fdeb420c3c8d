// Any bytes as the .3do of a fixed synthesized track, taken through the whole rebuild in memory.
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const lapsmith::O3D model(lapsmith::Bytes(data, data + size));
        lapsmith::fuzz::rebuild_in_memory(lapsmith::fuzz::fixed_trk(), model,
                                          lapsmith::fuzz::fixed_inverse());
    } catch (const lapsmith::Error&) {
    }
    return 0;
}
