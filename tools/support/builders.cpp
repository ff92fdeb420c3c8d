/*
 * Writes TRK, 3DO and DAT files into byte vectors, front to back. build_trk puts out the header
 * and tables first and then stores the section records into a zeroed area. O3dBuilder collects
 * nodes in body and hands back their offsets, which later nodes take as pointers; build then puts
 * the header and tables in front. build_dat_bytes works out the data offsets while writing the
 * directory, before any data is stored.
 */
#include "tools/support/builders.h"

#include <algorithm>

namespace lapsmith::support {

namespace {

// Low byte first; each cast keeps just the lowest 8 bits.
void put_u16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_i32(Bytes& out, std::int32_t value) {
    append_u32(out, static_cast<std::uint32_t>(value));
}

}  // namespace

Bytes build_trk(const TRK& trk, const TrkLayout& layout) {
    // A copy, because the default offsets are filled in here when the layout gives none.
    std::vector<std::int32_t> offsets = layout.section_offsets;
    if (offsets.empty())
        for (std::size_t k = 0; k < trk.sections.size(); ++k)
            offsets.push_back(static_cast<std::int32_t>(48 * k));
    std::int32_t area = layout.area_size;
    if (area < 0) {
        // Starting from 0 keeps the area from going negative. Offsets 0, 48 and 96 give 96 + 48 =
        // 144 bytes.
        area = 0;
        for (const std::int32_t v : offsets) area = std::max(area, v + 48);
    }

    Bytes out;
    // The magic takes exactly four bytes: a longer one is cut, a shorter one is padded with zeros.
    for (std::size_t i = 0; i < 4; ++i)
        out.push_back(i < layout.magic.size() ? static_cast<std::uint8_t>(layout.magic[i]) : std::uint8_t(0));
    put_i32(out, layout.version);
    put_i32(out, trk.length);
    put_i32(out, trk.line_count);
    put_i32(out, trk.section_count);
    put_i32(out, layout.gap);
    put_i32(out, area);
    for (std::size_t i = 0; i < 10; ++i) put_i32(out, i < trk.lines.size() ? trk.lines[i] : 0);
    for (const std::int32_t v : offsets) put_i32(out, v);
    for (const TrkLine& line : trk.line_records) {
        for (const std::int32_t value :
             {line.c3, line.c2, line.c1, line.c0, line.aux0, line.aux1, line.px, line.py})
            put_i32(out, value);
    }
    // A negative gap stands in the header as given but adds no bytes here.
    out.resize(out.size() + static_cast<std::size_t>(std::max(layout.gap, 0)), 0);

    const std::size_t area_at = out.size();
    out.resize(area_at + static_cast<std::size_t>(area), 0);
    for (std::size_t k = 0; k < trk.sections.size() && k < offsets.size(); ++k) {
        const std::int32_t v = offsets[k];
        // A record that would stick out of the area is left out, though its offset stays in the
        // table. With an area of 100, offset 52 is written and 53 is not. The 64-bit sum cannot
        // overflow for offsets near the int limit.
        if (v < 0 || std::int64_t(v) + 48 > area) continue;
        const TrkSection& s = trk.sections[k];
        const std::int32_t fields[12] = {s.kind, s.start, s.length, s.heading,    s.ax, s.ay,
                                         s.bx,   s.by,    0,        s.first_line, 0,    0};
        for (std::size_t j = 0; j < 12; ++j)
            store_u32_at(out, static_cast<std::int64_t>(area_at) + v + static_cast<std::int64_t>(4 * j),
                         static_cast<std::uint32_t>(fields[j]));
    }
    return out;
}

std::int32_t O3dBuilder::add(const std::vector<std::uint32_t>& words) {
    // Taken before appending, while the size is still the place where the first new word goes.
    const auto offset = size();
    for (const std::uint32_t w : words) append_u32(body, w);
    return offset;
}

// Words already at this place are overwritten. Two words at offset 8 need a body of 16 bytes; a
// longer body keeps its size.
void O3dBuilder::place(std::int32_t offset, const std::vector<std::uint32_t>& words) {
    const auto end = static_cast<std::size_t>(offset) + 4 * words.size();
    if (body.size() < end) body.resize(end, 0);
    for (std::size_t i = 0; i < words.size(); ++i)
        store_u32_at(body, offset + static_cast<std::int64_t>(4 * i), words[i]);
}

// The length need not be a multiple of 4, so nodes added afterwards can sit at odd offsets.
std::int32_t O3dBuilder::add_bytes(const Bytes& bytes) {
    const auto offset = size();
    body.insert(body.end(), bytes.begin(), bytes.end());
    return offset;
}

std::int32_t O3dBuilder::vertex(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t u,
                                std::int32_t v) {
    // u fills the low half and v the high half. The masks stop a negative u from spilling into v:
    // u = -1 and v = 2 give 0x0002FFFF.
    const std::uint32_t uv =
        (static_cast<std::uint32_t>(u) & 0xFFFFu) | (static_cast<std::uint32_t>(v) & 0xFFFFu) << 16;
    return add(
        {0, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(z), uv});
}

std::int32_t O3dBuilder::polygon1(std::uint32_t attr, const std::vector<std::int32_t>& vertices) {
    // The count is stored less one, so a triangle stores 2.
    std::vector<std::uint32_t> words{0x80000001u, attr, static_cast<std::uint32_t>(vertices.size()) - 1};
    for (const std::int32_t v : vertices) words.push_back(static_cast<std::uint32_t>(v));
    return add(words);
}

std::int32_t O3dBuilder::polygon2(std::uint32_t attr1, std::uint32_t attr2,
                                  const std::vector<std::int32_t>& vertices) {
    // The second attribute moves the count to word 3 and the vertices to word 4 onwards.
    std::vector<std::uint32_t> words{0x80000002u, attr1, attr2,
                                     static_cast<std::uint32_t>(vertices.size()) - 1};
    for (const std::int32_t v : vertices) words.push_back(static_cast<std::uint32_t>(v));
    return add(words);
}

std::int32_t O3dBuilder::wrapper(std::uint32_t attr1, std::uint32_t attr2, std::int32_t target) {
    return add({0x80000004u, attr1, attr2, static_cast<std::uint32_t>(target)});
}

std::int32_t O3dBuilder::list(const std::vector<std::int32_t>& entries) {
    // Unlike in the polygons, the count here is the full number of entries.
    std::vector<std::uint32_t> words{0x8000000Bu, static_cast<std::uint32_t>(entries.size())};
    for (const std::int32_t e : entries) words.push_back(static_cast<std::uint32_t>(e));
    return add(words);
}

std::int32_t O3dBuilder::node8(std::int32_t a, std::int32_t b, std::int32_t c) {
    return add({0x80000008u, 0, 0, 0, 0, 0, static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                static_cast<std::uint32_t>(c)});
}

// The five header words take 20 bytes and each table record 8, so with two records the body starts
// at byte 36. Node offsets count from there and need no adjusting. The builder is left unchanged,
// so the same body can be built again with another root.
Bytes O3dBuilder::build(std::int32_t root) const {
    Bytes out;
    append_u32(out, static_cast<std::uint32_t>(body.size()));
    append_u32(out, static_cast<std::uint32_t>(root));
    for (const auto& table : tables) append_u32(out, static_cast<std::uint32_t>(table.size()));
    for (const auto& table : tables)
        for (const auto& record : table) {
            append_u32(out, record[0]);
            append_u32(out, record[1]);
        }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes build_dat_bytes(const std::vector<DatMember>& members) {
    Bytes out;
    put_u16(out, static_cast<std::uint16_t>(members.size()));
    // A directory entry has 27 bytes: tag 2, two lengths 8, name 13, offset 4. With two members
    // the data starts at 2 + 54 = 56.
    auto data_at = static_cast<std::uint32_t>(2 + 27 * members.size());
    for (const DatMember& m : members) {
        const auto length = m.length.value_or(static_cast<std::uint32_t>(m.data.size()));
        put_u16(out, m.tag);
        append_u32(out, length);
        append_u32(out, length);
        // A name of 13 characters fills the field and leaves no zero at its end.
        for (std::size_t i = 0; i < 13; ++i)
            out.push_back(i < m.name.size() ? static_cast<std::uint8_t>(m.name[i]) : std::uint8_t(0));
        append_u32(out, m.offset.value_or(data_at));
        // Moves on by the real data size, so a forced length or offset does not shift the members
        // after it.
        data_at += static_cast<std::uint32_t>(m.data.size());
    }
    for (const DatMember& m : members) out.insert(out.end(), m.data.begin(), m.data.end());
    return out;
}

}  // namespace lapsmith::support
