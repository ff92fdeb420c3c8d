#pragma once
// The DAT track archive: a directory of 27-byte entries followed by the members' data.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "files/bytes.h"

namespace lapsmith {

struct DatEntry {
    std::uint32_t tag = 0;                // the entry's 16-bit tag, carried through
    std::array<std::uint8_t, 13> name{};  // exactly as stored, trailing bytes included
    Bytes data;
};

/// Every entry with a copy of its member's bytes; members past the end are cut, not refused.
std::vector<DatEntry> read_dat_directory(const Bytes& archive);
/// A compact archive: the directory, then the members back to back in list order.
Bytes build_dat(const std::vector<DatEntry>& entries);
/// The stored name up to its first zero byte, ASCII letters lowered.
std::string dat_entry_name(const DatEntry& entry);

}  // namespace lapsmith
