#include "files/dat.h"

#include <algorithm>

#include "files/text.h"

namespace lapsmith {

namespace {
constexpr std::int64_t kEntrySize = 27;
}

std::vector<DatEntry> read_dat_directory(const Bytes& archive) {
    const auto size = static_cast<std::int64_t>(archive.size());
    if (size < 2) throw Error("read past end of data");
    const std::uint16_t count = read_u16_at(archive, 0);
    std::vector<DatEntry> entries;
    entries.reserve(std::min<std::size_t>(count, static_cast<std::size_t>((size - 2) / kEntrySize)));
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t p = 2 + kEntrySize * i;
        DatEntry entry;
        entry.tag = read_u16_at(archive, p);
        const std::uint32_t length = read_u32_at(archive, p + 2);
        if (p + kEntrySize > size) throw Error("truncated DAT directory");
        std::copy_n(archive.begin() + p + 10, entry.name.size(), entry.name.begin());
        const std::uint32_t offset = read_u32_at(archive, p + 23);
        const std::int64_t from = std::min<std::int64_t>(offset, size);
        const std::int64_t to = std::min<std::int64_t>(std::int64_t(offset) + length, size);
        entry.data.assign(archive.begin() + from, archive.begin() + to);
        entries.push_back(std::move(entry));
    }
    return entries;
}

Bytes build_dat(const std::vector<DatEntry>& entries) {
    Bytes out;
    std::size_t total = 2 + static_cast<std::size_t>(kEntrySize) * entries.size();
    for (const auto& entry : entries) total += entry.data.size();
    out.reserve(total);
    out.push_back(static_cast<std::uint8_t>(entries.size()));
    out.push_back(static_cast<std::uint8_t>(entries.size() >> 8));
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
    const auto end = std::find(entry.name.begin(), entry.name.end(), std::uint8_t(0));
    return lower_ascii(std::string(entry.name.begin(), end));
}

}  // namespace lapsmith
