/*
 * Tests how a TRK image is read, and how its extent is worked out from the header alone.
 * sample_trk makes a model, build_trk turns it into bytes, and parse_trk must either give the
 * model back, as expect_same checks field by field, or fail with an exact message. TrkLayout
 * changes how the builder lays out the same model (gap, area size, section offsets, magic), while
 * store_u32_at patches header words in finished bytes. The expected numbers rest on one layout: a
 * 68-byte header, 4 bytes per section offset, 32 per line record, the gap, then the section area
 * with 48 bytes per section.
 */
#include <gtest/gtest.h>

#include <string>

#include "surface/trk.h"
#include "tests/support/error_text.h"
#include "tools/support/builders.h"

namespace lapsmith {
namespace {

using support::build_trk;
using support::TrkLayout;
using testing::error_text;

/// n lines, s straight sections of length 1000, every field distinct so misplaced reads show.
TRK sample_trk(std::int32_t n, std::int32_t s) {
    TRK t;
    t.length = 1000 * s;
    t.line_count = n;
    t.section_count = s;
    for (std::int32_t i = 0; i < n; ++i) t.lines.push_back(-5000 + 1000 * i);
    // There is one record per line per section, so n * s in all. Eight consecutive values in each
    // record make two swapped fields show up as a mismatch.
    for (std::int32_t k = 0; k < n * s; ++k)
        t.line_records.push_back({k + 1, k + 2, k + 3, k + 4, k + 5, k + 6, k + 7, k + 8});
    for (std::int32_t k = 0; k < s; ++k) {
        // The last value, first_line, is n * k: section k owns records n * k to n * k + n - 1.
        // With n = 3 and s = 4 the last section starts at record 9 and uses up all 12.
        t.sections.push_back({k % 2 ? 2 : 1, 1000 * k, 1000, 77 * k, 1 << 30, k, 3 * k, -k, n * k});
        // Repeats the section's own start, because the parser fills starts from the section
        // records it reads and expect_same compares both.
        t.starts.push_back(1000 * k);
    }
    return t;
}

void expect_same(const TRK& a, const TRK& b) {
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.line_count, b.line_count);
    EXPECT_EQ(a.section_count, b.section_count);
    EXPECT_EQ(a.lines, b.lines);
    // The sizes are asserted, not just expected, because the loop indexes both vectors by a's
    // size. A failed assertion returns from this helper alone; the calling test carries on.
    ASSERT_EQ(a.line_records.size(), b.line_records.size());
    for (std::size_t i = 0; i < a.line_records.size(); ++i) {
        const TrkLine &x = a.line_records[i], &y = b.line_records[i];
        EXPECT_TRUE(x.c3 == y.c3 && x.c2 == y.c2 && x.c1 == y.c1 && x.c0 == y.c0 && x.aux0 == y.aux0 &&
                    x.aux1 == y.aux1 && x.px == y.px && x.py == y.py)
            << "line record " << i;
    }
    ASSERT_EQ(a.sections.size(), b.sections.size());
    for (std::size_t i = 0; i < a.sections.size(); ++i) {
        const TrkSection &x = a.sections[i], &y = b.sections[i];
        EXPECT_TRUE(x.kind == y.kind && x.start == y.start && x.length == y.length &&
                    x.heading == y.heading && x.ax == y.ax && x.ay == y.ay && x.bx == y.bx && x.by == y.by &&
                    x.first_line == y.first_line)
            << "section " << i;
    }
    EXPECT_EQ(a.starts, b.starts);
}

TEST(ParseTrk, RoundTrip) {
    for (const std::int32_t n : {1, 3, 10}) {
        const TRK t = sample_trk(n, 4);
        expect_same(parse_trk(build_trk(t)), t);
        // A gap of 12 bytes moves the section area away from the records, so a parser that ignored
        // the header's gap would read the sections from the wrong place.
        TrkLayout gapped;
        gapped.gap = 12;
        expect_same(parse_trk(build_trk(t, gapped)), t);
    }
}

TEST(ParseTrk, HeaderFaults) {
    const TRK good = sample_trk(2, 3);
    const Bytes valid = build_trk(good);
    // Each call patches a fresh copy of the valid file, so a case holds exactly one fault and its
    // message can't come from an earlier patch.
    auto patched = [&](std::int64_t pos, std::int32_t value) {
        Bytes b = valid;
        store_u32_at(b, pos, static_cast<std::uint32_t>(value));
        return b;
    };
    auto with_magic = [&](const char* magic) {
        TrkLayout layout;
        layout.magic = magic;
        return build_trk(good, layout);
    };
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    // A short head, a wrong magic or a wrong version gives the first message; a count or size out
    // of range gives the second. The values sit just outside the limits: N runs from 1 to 10, S
    // from 1 to 100000, and neither G nor A may be negative.
    const Case cases[] = {
        {"67 bytes", Bytes(valid.begin(), valid.begin() + 67), "not an Apexa TRK file"},
        {"empty", Bytes{}, "not an Apexa TRK file"},
        {"magic TRAK", with_magic("TRAK"), "not an Apexa TRK file"},
        {"version 2", patched(4, 2), "not an Apexa TRK file"},
        {"version 0", patched(4, 0), "not an Apexa TRK file"},
        {"length 0", patched(8, 0), "bad TRK header"},
        {"length negative", patched(8, -1), "bad TRK header"},
        {"N = 0", patched(12, 0), "bad TRK header"},
        {"N = 11", patched(12, 11), "bad TRK header"},
        {"S = 0", patched(16, 0), "bad TRK header"},
        {"S = 100001", patched(16, 100001), "bad TRK header"},
        {"G negative", patched(20, -1), "bad TRK header"},
        {"A negative", patched(24, -48), "bad TRK header"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_text([&] { parse_trk(c.bytes); }), c.message) << c.what;
}

// The end of the section area as the header places it, from the head alone; -1 exactly where the
// parser refuses the header.
TEST(TrkExtent, EndOfTheSectionAreaFromTheHeader) {
    TrkLayout gapped;
    gapped.gap = 12;
    TrkLayout wide_area;
    wide_area.area_size = 1000;
    const Bytes valid = build_trk(sample_trk(2, 3));
    // Cuts the file to its 68-byte header before patching, so the extent has to come from the
    // header fields with no table, records or sections behind them.
    const auto head_with = [&](std::initializer_list<std::pair<std::int64_t, std::int32_t>> fields) {
        Bytes head(valid.begin(), valid.begin() + 68);
        for (const auto& [pos, value] : fields) store_u32_at(head, pos, static_cast<std::uint32_t>(value));
        return head;
    };
    struct Case {
        const char* what;
        Bytes head;
        std::int64_t extent;
    };
    // For N = 2 and S = 3 the sum is 68 + 12 + 192 + 144 = 416, and a gap of 12 makes it 428. The
    // largest header gives 4327367362, which no longer fits in 32 bits, so the sum must be done in
    // 64.
    const Case cases[] = {
        {"whole file", valid, 416},  // a file the builder writes ends where its header says
        {"its first 68 bytes", Bytes(valid.begin(), valid.begin() + 68), 416},
        {"with a gap", build_trk(sample_trk(2, 3), gapped), 428},
        {"an area larger than the sections", build_trk(sample_trk(1, 1), wide_area), 68 + 4 + 32 + 1000},
        {"largest header, in 64 bits",
         head_with({{12, 10}, {16, 100000}, {20, 2147483647}, {24, 2147483647}}),
         68 + 4 * std::int64_t{100000} + 32 * std::int64_t{10} * 100000 + 2 * std::int64_t{2147483647}},
        {"67 bytes", Bytes(valid.begin(), valid.begin() + 67), -1},
        {"bad magic", Bytes(68, 0), -1},
        {"no lines", head_with({{12, 0}}), -1},
        {"negative gap", head_with({{20, -1}}), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(trk_extent(c.head), c.extent) << c.what;
}

// 68 bytes are enough to pass the header checks, one byte fewer is not. The failure therefore
// comes from the first section offset, which would start at byte 68.
TEST(ParseTrk, SixtyEightByteHeaderHasNoSectionTable) {
    const Bytes header = build_trk(sample_trk(1, 1));
    EXPECT_EQ(error_text([&] { parse_trk(Bytes(header.begin(), header.begin() + 68)); }),
              "read past end of data at 68");
}

TEST(ParseTrk, HeaderLimitsAccepted) {
    // Ten lines read all ten slots.
    const TRK ten = sample_trk(10, 2);
    EXPECT_EQ(parse_trk(build_trk(ten)).lines, ten.lines);
    // 100000 sections sharing one entry and one line record range.
    TRK big = sample_trk(1, 1);
    big.section_count = 100000;
    // The record count must still be N * S = 100000 although the sections share one entry. That
    // entry's first_line is 0, which is in range for each of them.
    big.line_records.resize(100000);
    TrkLayout layout;
    layout.section_offsets.assign(100000, 0);
    const TRK parsed = parse_trk(build_trk(big, layout));
    EXPECT_EQ(parsed.sections.size(), 100000u);
    EXPECT_EQ(parsed.starts.size(), 100000u);
}

TEST(ParseTrk, SectionOffsetsAgainstTheArea) {
    TRK t = sample_trk(1, 2);
    struct Case {
        std::vector<std::int32_t> offsets;
        std::int32_t area;
        const char* message;  // nullptr: accepted
    };
    // An offset is accepted from 0 up to the area size less the 48 bytes of a section: 52 + 48 =
    // 100 fits in 100, 53 + 48 = 101 does not. Offsets need not be multiples of 48, distinct or
    // ascending.
    const Case cases[] = {
        {{0, 52}, 100, nullptr},                   // A - 48
        {{0, 53}, 100, "bad TRK section offset"},  // A - 47
        {{0, -4}, 100, "bad TRK section offset"},
        {{0, 0}, 48, nullptr},   // two entries, one place
        {{48, 0}, 96, nullptr},  // not in offset order
        {{0, 48}, 0, "bad TRK section offset"},
    };
    for (const Case& c : cases) {
        TrkLayout layout;
        layout.section_offsets = c.offsets;
        layout.area_size = c.area;
        const Bytes file = build_trk(t, layout);
        if (c.message) {
            EXPECT_EQ(error_text([&] { parse_trk(file); }), c.message) << c.offsets[1] << " in " << c.area;
        } else {
            EXPECT_NO_THROW(parse_trk(file)) << c.offsets[1] << " in " << c.area;
        }
    }
    TrkLayout same;
    same.section_offsets = {0, 0};
    // Both entries read the one record (the builder wrote section 1 over section 0).
    const TRK twice = parse_trk(build_trk(t, same));
    EXPECT_EQ(twice.sections[0].heading, t.sections[1].heading);
    EXPECT_EQ(twice.starts, (std::vector<std::int32_t>{t.sections[1].start, t.sections[1].start}));
    // Section 0 stored behind section 1: the table, not the storage order, decides.
    TrkLayout reversed;
    reversed.section_offsets = {48, 0};
    expect_same(parse_trk(build_trk(t, reversed)), t);
}

TEST(ParseTrk, SectionRecordIndex) {
    // N = 3, S = 4: N*S = 12 records; first_line may go up to 9.
    for (const auto& [first_line, ok] : {std::pair{9, true}, {10, false}, {-1, false}, {0, true}}) {
        TRK t = sample_trk(3, 4);
        t.sections[2].first_line = first_line;
        const Bytes file = build_trk(t);
        if (ok) {
            EXPECT_EQ(parse_trk(file).sections[2].first_line, first_line);
        } else {
            EXPECT_EQ(error_text([&] { parse_trk(file); }), "bad TRK section record index") << first_line;
        }
    }
}

TEST(ParseTrk, FirstFailureInStepOrderWins) {
    // A bad offset in entry 0 and a bad index in entry 1: the table is walked in order.
    TRK t = sample_trk(1, 2);
    t.sections[0].first_line = 99;
    TrkLayout layout;
    layout.section_offsets = {0, 1000};
    layout.area_size = 96;
    EXPECT_EQ(error_text([&] { parse_trk(build_trk(t, layout)); }), "bad TRK section record index");
    // Now entry 0 itself points outside the area. Its offset is checked before its record is read,
    // so the bad index stored there is not reported.
    layout.section_offsets = {1000, 0};
    EXPECT_EQ(error_text([&] { parse_trk(build_trk(t, layout)); }), "bad TRK section offset");
}

TEST(ParseTrk, TruncationNamesTheFirstMissingField) {
    // N = 2, S = 3: table at 68..79, records at 80..271, no gap, area at 272..415.
    const Bytes file = build_trk(sample_trk(2, 3));
    ASSERT_EQ(file.size(), 416u);
    struct Case {
        std::size_t size;
        const char* message;
    };
    // The position in the message is where the unreadable field starts, not where the file ends.
    // Cut at 101 bytes, the field at 100 to 103 is incomplete, so 100 is named. The last section
    // starts at 272 + 2 * 48 = 368, which puts its field 11 at 368 + 44 = 412.
    const Case cases[] = {
        {70, "read past end of data at 68"},    // inside the section-offset table
        {80, "read past end of data at 80"},    // records start
        {101, "read past end of data at 100"},  // inside record 0
        {272, "read past end of data at 272"},  // records done, section 0 missing
        {300, "read past end of data at 300"},  // inside section 0, field 7
        {415, "read past end of data at 412"},  // field 11 of the last section
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_text([&] { parse_trk(Bytes(file.begin(), file.begin() + std::ptrdiff_t(c.size))); }),
                  c.message)
            << c.size;
    }
}

TEST(ParseTrk, AreaLargerThanTheFileFailsOnTheMissingField) {
    TRK t = sample_trk(1, 1);
    TrkLayout layout;
    layout.section_offsets = {0};
    layout.area_size = 48;
    Bytes file = build_trk(t, layout);
    // Area claims 4000 bytes; the entry at 2000 lies inside it but past the file's end.
    store_u32_at(file, 24, 4000);
    // Offset 2000 passes the area check, since 2000 + 48 is within 4000, but the file is still 152
    // bytes long. The read at 104 + 2000 = 2104 is what fails, so the area size in the header
    // doesn't stand in for the bounds check on each read.
    store_u32_at(file, 68, 2000);
    const std::int64_t area_at = 68 + 4 + 32;
    EXPECT_EQ(error_text([&] { parse_trk(file); }),
              format_message("read past end of data at %lld", static_cast<long long>(area_at + 2000)));
}

// A section of zero length, lines out of order and starts that go back are passed through
// unchanged, so code using a parsed TRK can't take their order or a positive section length for
// granted.
TEST(ParseTrk, ValuesTheParserDoesNotJudge) {
    TRK t = sample_trk(3, 3);
    t.sections[1].length = 0;
    t.lines = {500, -500, 0};
    t.sections[2].start = 10;  // starts do not ascend
    const TRK parsed = parse_trk(build_trk(t));
    EXPECT_EQ(parsed.sections[1].length, 0);
    EXPECT_EQ(parsed.lines, t.lines);
    EXPECT_EQ(parsed.starts[2], 10);
}

}  // namespace
}  // namespace lapsmith
