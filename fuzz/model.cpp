// Any bytes as a .3do: parse, walk, and measure against a fixed synthesized track.
#include <cstdint>

#include "files/o3d.h"
#include "fuzz/fuzz_support.h"
#include "surface/deviation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const lapsmith::O3D model(lapsmith::Bytes(data, data + size));
        lapsmith::NodeSet nodes;
        lapsmith::RefMap refs;
        model.collect_nodes(nodes, refs);
        lapsmith::Inverse inverse = lapsmith::fuzz::fixed_inverse();
        lapsmith::measure_road(model, lapsmith::fuzz::fixed_trk(), inverse);
    } catch (const lapsmith::Error&) {
    }
    return 0;
}
