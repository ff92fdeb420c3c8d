/*
 * Turns a DAT archive into entries that own their data, and turns such entries back into an
 * archive. Reading takes two passes: the first decodes the directory and cuts each member's range
 * to the archive, the second copies the data once the sum of the ranges has passed its check.
 * Building checks the layout first, because its 32-bit casts rely on those limits, then writes the
 * directory and the data in the same order.
 */
#include "files/dat.h"

#include <algorithm>
#include <utility>

#include "files/text.h"

namespace lapsmith {

namespace {
constexpr std::int64_t kEntrySize = kDatEntrySize;
}

DatDirectoryEntry read_dat_entry(const Bytes& bytes, std::int64_t p) {
    DatDirectoryEntry entry;
    entry.tag = read_u16_at(bytes, p);
    entry.length = read_u32_at(bytes, p + 2);
    // The two reads above check only their own bytes and throw their own messages. This check
    // covers the rest of the entry and must come before copy_n, which checks nothing.
    if (p + kEntrySize > static_cast<std::int64_t>(bytes.size())) throw Error("truncated DAT directory");
    // The fields take 2 + 4 + 4 + 13 + 4 = 27 bytes. The four bytes at p + 6, where build_dat
    // writes the length a second time, are skipped.
    std::copy_n(bytes.begin() + p + 10, entry.name.size(), entry.name.begin());
    entry.offset = read_u32_at(bytes, p + 23);
    return entry;
}

std::string dat_stored_name(const std::array<std::uint8_t, 13>& name) {
    const auto end = std::find(name.begin(), name.end(), std::uint8_t(0));
    return std::string(name.begin(), end);
}

std::vector<DatEntry> read_dat_directory(const Bytes& archive) {
    const auto size = static_cast<std::int64_t>(archive.size());
    if (size < 2) throw Error("read past end of data");
    const std::uint16_t count = read_u16_at(archive, 0);
    std::vector<DatEntry> entries;
    // The count may claim more entries than the archive can hold, so the reservation is capped by
    // what fits: 56 bytes claiming 65,535 entries reserve (56 - 2) / 27 = 2.
    entries.reserve(std::min<std::size_t>(count, static_cast<std::size_t>((size - 2) / kEntrySize)));
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // [from, to) of each member's data
    ranges.reserve(entries.capacity());
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t p = 2 + kEntrySize * i;
        const DatDirectoryEntry stored = read_dat_entry(archive, p);
        DatEntry entry;
        entry.tag = stored.tag;
        entry.name = stored.name;
        const std::int64_t from = std::min<std::int64_t>(stored.offset, size);
        // The sum is made in 64 bits so that it can't wrap. In a 100-byte archive, offset 90 with
        // length 20 gives [90, 100), and offset 150 gives the empty [100, 100).
        const std::int64_t to = std::min<std::int64_t>(std::int64_t(stored.offset) + stored.length, size);
        ranges.emplace_back(from, to);
        total += to - from;
        entries.push_back(std::move(entry));
    }
    // Every member is copied on its own (and written out on its own by a rewrite), so members that
    // cover the same bytes again and again would multiply the archive: 1,000 entries over a 2 MB
    // file are 2 GB. An archive holds its members' data once, so their total is at most its size.
    if (total > size) {
        throw Error(format_message("DAT members overlap (%lld bytes of members in a %lld-byte archive)",
                                   static_cast<long long>(total), static_cast<long long>(size)));
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].data.assign(archive.begin() + ranges[i].first, archive.begin() + ranges[i].second);
    return entries;
}

void check_dat_layout(std::size_t count, std::uint64_t data_bytes) {
    if (count > 0xFFFF)
        throw Error(format_message("too many DAT members to write (%lld)", static_cast<long long>(count)));
    const std::uint64_t size = 2 + std::uint64_t{kEntrySize} * count + data_bytes;
    if (size > 0xFFFFFFFFu) {
        throw Error(format_message("DAT archive too large to write (%llu bytes)",
                                   static_cast<unsigned long long>(size)));
    }
}

Bytes build_dat(const std::vector<DatEntry>& entries) {
    std::uint64_t data_bytes = 0;
    for (const auto& entry : entries) data_bytes += entry.data.size();
    check_dat_layout(entries.size(), data_bytes);
    Bytes out;
    out.reserve(static_cast<std::size_t>(2 + kEntrySize * static_cast<std::int64_t>(entries.size())) +
                static_cast<std::size_t>(data_bytes));
    out.push_back(static_cast<std::uint8_t>(entries.size()));
    out.push_back(static_cast<std::uint8_t>(entries.size() >> 8));
    // Offsets count from the start of the archive: two members of 10 and 5 bytes start at 2 + 2 *
    // 27 = 56 and at 66.
    auto data_start = static_cast<std::uint32_t>(2 + kEntrySize * static_cast<std::int64_t>(entries.size()));
    for (const auto& entry : entries) {
        const auto length = static_cast<std::uint32_t>(entry.data.size());
        out.push_back(static_cast<std::uint8_t>(entry.tag));
        out.push_back(static_cast<std::uint8_t>(entry.tag >> 8));
        append_u32(out, length);
        append_u32(out, length);
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        append_u32(out, data_start);
        data_start += length;
    }
    for (const auto& entry : entries) out.insert(out.end(), entry.data.begin(), entry.data.end());
    return out;
}

std::string dat_entry_name(const DatEntry& entry) {
    return lower_ascii(dat_stored_name(entry.name));
}

}  // namespace lapsmith
