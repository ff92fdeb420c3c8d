#pragma once
// Hand-made DAT archives, byte by byte, for the tests of the archive reader and of its users.

#include <cstdint>
#include <string>
#include <vector>

#include "files/bytes.h"
#include "tests/support/temp_folder.h"

namespace lapsmith::testing {

/// One directory entry of a hand-made DAT archive; its data is placed after the directory unless
/// offset says otherwise.
struct RawDatEntry {
    std::string name;  // the 13 name bytes, zero-padded; may hold any byte
    Bytes data;
    std::int64_t offset = -1;
};

/// Archive layout: uint16 count, then per entry uint16 tag, uint32 length, uint32 length again,
/// 13 name bytes, uint32 offset; then the members' data back to back.
inline Bytes raw_dat(const std::vector<RawDatEntry>& entries, std::int64_t count = -1) {
    Bytes out;
    auto u16 = [&](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    u16(static_cast<std::uint32_t>(count < 0 ? static_cast<std::int64_t>(entries.size()) : count));
    std::uint32_t data_at = static_cast<std::uint32_t>(2 + 27 * entries.size());
    for (const RawDatEntry& e : entries) {
        u16(0);                                          // tag
        u32(static_cast<std::uint32_t>(e.data.size()));  // length
        u32(static_cast<std::uint32_t>(e.data.size()));  // second length
        for (std::size_t k = 0; k < 13; ++k)             // name
            out.push_back(k < e.name.size() ? static_cast<std::uint8_t>(e.name[k]) : 0);
        u32(e.offset >= 0 ? static_cast<std::uint32_t>(e.offset) : data_at);  // offset
        data_at += static_cast<std::uint32_t>(e.data.size());
    }
    for (const RawDatEntry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

}  // namespace lapsmith::testing
