// Any bytes as a .DAT: read the directory; an archive built from what was read reads back the same.
#include "files/dat.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<lapsmith::DatEntry> entries;
    try {
        entries = lapsmith::read_dat_directory(lapsmith::Bytes(data, data + size));
    } catch (const lapsmith::Error&) {
        return 0;
    }
    if (entries.size() > 0xFFFF) std::abort();
    const auto again = lapsmith::read_dat_directory(lapsmith::build_dat(entries));
    if (again.size() != entries.size()) std::abort();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (again[i].tag != entries[i].tag || again[i].name != entries[i].name ||
            again[i].data != entries[i].data)
            std::abort();
    }
    return 0;
}
