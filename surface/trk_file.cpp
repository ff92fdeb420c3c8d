/*
 * Decodes a TRK byte buffer into a TRK value and works out from the header alone how large such a
 * file may be. Both entry points go through the same header check, which one reports as -1 and the
 * other as a thrown Error. After the header come a table of section offsets, the line records, a
 * gap, and an area holding the section entries that the offsets point into.
 */
#include <cstring>

#include "surface/trk.h"

namespace lapsmith {

namespace {

constexpr auto kHeaderSize = static_cast<std::int64_t>(kTrkHeaderSize);
constexpr std::int64_t kLineRecordSize = 32;
constexpr std::int64_t kSectionEntrySize = 48;

// Keeps the bit pattern, so 0xFFFFFFFF reads as -1 and the sign checks on counts and offsets catch
// it.
std::int32_t field(const Bytes& bytes, std::int64_t pos) {
    return static_cast<std::int32_t>(read_u32_at(bytes, pos));
}

struct Header {
    std::int32_t length = 0;
    std::int32_t line_count = 0;
    std::int32_t section_count = 0;
    // Bytes skipped between the last line record and the section area.
    std::int32_t gap = 0;
    std::int32_t area = 0;
};

// The header's checks, in the parser's order: the message that refuses the header, or nullptr.
const char* read_header(const Bytes& bytes, Header& header) {
    // The size test comes first so that memcmp and the fixed fields stay inside the buffer.
    if (static_cast<std::int64_t>(bytes.size()) < kHeaderSize || std::memcmp(bytes.data(), "KART", 4) != 0 ||
        field(bytes, 4) != 1)
        return "not an Apexa TRK file";
    header.length = field(bytes, 8);
    header.line_count = field(bytes, 12);
    header.section_count = field(bytes, 16);
    header.gap = field(bytes, 20);
    header.area = field(bytes, 24);
    if (header.length <= 0 || header.line_count < 1 || header.line_count > 10 || header.section_count < 1 ||
        header.section_count > 100000 || header.gap < 0 || header.area < 0)
        return "bad TRK header";
    return nullptr;
}

}  // namespace

// Needs only the header bytes. The sum is 64-bit because gap and area may each come close to 2^31.
std::int64_t trk_extent(const Bytes& head) {
    Header header;
    if (read_header(head, header)) return -1;
    const std::int64_t n = header.line_count;
    const std::int64_t s = header.section_count;
    return kHeaderSize + 4 * s + kLineRecordSize * n * s + header.gap + header.area;
}

TRK parse_trk(const Bytes& bytes) {
    Header header;
    if (const char* fault = read_header(bytes, header)) throw Error(fault);
    TRK trk;
    trk.length = header.length;
    trk.line_count = header.line_count;
    trk.section_count = header.section_count;
    const std::int32_t gap = header.gap;
    const std::int32_t area = header.area;

    const std::int64_t n = trk.line_count;
    const std::int64_t s = trk.section_count;
    trk.lines.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) trk.lines[static_cast<std::size_t>(i)] = field(bytes, 28 + 4 * i);

    std::vector<std::int32_t> offsets(static_cast<std::size_t>(s));
    for (std::int64_t k = 0; k < s; ++k)
        offsets[static_cast<std::size_t>(k)] = field(bytes, kHeaderSize + 4 * k);

    const std::int64_t records_at = kHeaderSize + 4 * s;
    trk.line_records.resize(static_cast<std::size_t>(n * s));
    std::int64_t pos = records_at;
    for (TrkLine& line : trk.line_records) {
        line.c3 = field(bytes, pos);
        line.c2 = field(bytes, pos + 4);
        line.c1 = field(bytes, pos + 8);
        line.c0 = field(bytes, pos + 12);
        line.aux0 = field(bytes, pos + 16);
        line.aux1 = field(bytes, pos + 20);
        line.px = field(bytes, pos + 24);
        line.py = field(bytes, pos + 28);
        pos += kLineRecordSize;
    }

    const std::int64_t area_at = records_at + kLineRecordSize * n * s + gap;
    trk.sections.reserve(static_cast<std::size_t>(s));
    // Sections follow the order of the offset table, not their place in the area, and two offsets
    // may name the same entry.
    for (const std::int32_t v : offsets) {
        // The whole 48-byte entry must fit: an area of 96 accepts offsets 0 to 48. Widening first
        // keeps a large offset from overflowing.
        if (v < 0 || std::int64_t(v) + kSectionEntrySize > area) throw Error("bad TRK section offset");
        const std::int64_t at = area_at + v;
        TrkSection section;
        section.kind = field(bytes, at);
        section.start = field(bytes, at + 4);
        section.length = field(bytes, at + 8);
        section.heading = field(bytes, at + 12);
        section.ax = field(bytes, at + 16);
        section.ay = field(bytes, at + 20);
        section.bx = field(bytes, at + 24);
        section.by = field(bytes, at + 28);
        // The value is dropped, but the read still fails if the data ends here.
        field(bytes, at + 32);
        section.first_line = field(bytes, at + 36);
        field(bytes, at + 40);
        field(bytes, at + 44);
        // A section uses n consecutive records: with n = 2 and s = 3 there are 6, so 4 is the last
        // valid start.
        if (section.first_line < 0 || std::int64_t(section.first_line) + n > n * s)
            throw Error("bad TRK section record index");
        trk.sections.push_back(section);
    }
    trk.index_sections();
    return trk;
}

}  // namespace lapsmith
