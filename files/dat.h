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

/// The directory's layout: a 16-bit entry count at position 0, then one entry of this many bytes each.
inline constexpr std::int64_t kDatEntrySize = 27;

/// One directory entry as stored.
struct DatDirectoryEntry {
    std::uint16_t tag = 0;
    std::uint32_t length = 0;             // the member's data, in bytes
    std::array<std::uint8_t, 13> name{};  // exactly as stored
    std::uint32_t offset = 0;             // where the member's data starts in the archive
};

/// The entry whose 27 bytes start at position p of bytes. Throws "read past end of data" when the
/// bytes end inside its tag, "read past end of data at %lld" (p + 2) inside its length, and
/// "truncated DAT directory" inside the rest of it.
DatDirectoryEntry read_dat_entry(const Bytes& bytes, std::int64_t p);

/// A stored name up to its first zero byte (all 13 bytes when there is none), as stored.
std::string dat_stored_name(const std::array<std::uint8_t, 13>& name);

/// Every entry with a copy of its member's bytes; members past the end are cut, not refused.
/// Throws "DAT members overlap (%lld bytes of members in a %lld-byte archive)" before copying any
/// member when the members' data (as cut) add up to more than the archive's size.
std::vector<DatEntry> read_dat_directory(const Bytes& archive);
/// Throws "too many DAT members to write (%lld)" above 65,535 members (the count is 16 bits) and
/// "DAT archive too large to write (%llu bytes)" for an archive past 4 GB (offsets are 32 bits).
void check_dat_layout(std::size_t count, std::uint64_t data_bytes);
/// A compact archive: the directory, then the members back to back in list order. Checks the
/// layout with check_dat_layout before allocating anything.
Bytes build_dat(const std::vector<DatEntry>& entries);
/// The stored name up to its first zero byte, ASCII letters lowered.
std::string dat_entry_name(const DatEntry& entry);

}  // namespace lapsmith
