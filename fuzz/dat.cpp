// Any bytes as a .DAT: read the directory; an archive built from what was read reads back the same.
#include "files/dat.h"

#include <cstdint>
#include <cstdlib>

namespace {

// One branch per doubling of the bytes of all members read. Entries may overlap, up to all of them
// covering the whole archive, so those bytes can reach the entry count times the archive's size; every
// doubling is new coverage, which keeps such an archive in the corpus and draws the fuzzer on towards
// more entries over larger archives, where members copied one by one would run out of memory.
template <int Level>
void note_member_bytes(std::size_t bytes) {
    if constexpr (Level < 40) {
        if ((bytes >> Level) == 0) return;
        __asm__ volatile("" ::: "memory");  // keeps this level a block of its own
        note_member_bytes<Level + 1>(bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<lapsmith::DatEntry> entries;
    try {
        entries = lapsmith::read_dat_directory(lapsmith::Bytes(data, data + size));
    } catch (const lapsmith::Error&) {
        return 0;
    }
    if (entries.size() > 0xFFFF) std::abort();
    std::size_t member_bytes = 0;
    for (const auto& entry : entries) member_bytes += entry.data.size();
    note_member_bytes<0>(member_bytes);
    // Overlapping members are refused before any is copied, so what was read never outgrows the archive.
    if (member_bytes > size) std::abort();
    const auto again = lapsmith::read_dat_directory(lapsmith::build_dat(entries));
    if (again.size() != entries.size()) std::abort();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (again[i].tag != entries[i].tag || again[i].name != entries[i].name ||
            again[i].data != entries[i].data)
            std::abort();
    }
    return 0;
}
