#include "files/dat.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/error_text.h"
#include "tools/support/builders.h"

namespace lapsmith {
namespace {

using support::build_dat_bytes;
using support::DatMember;
using testing::error_text;

std::array<std::uint8_t, 13> name13(const std::string& text) {
    std::array<std::uint8_t, 13> n{};
    for (std::size_t i = 0; i < text.size() && i < 13; ++i) n[i] = static_cast<std::uint8_t>(text[i]);
    return n;
}

DatMember member(std::uint16_t tag, std::string name, Bytes data, std::optional<std::uint32_t> offset = {},
                 std::optional<std::uint32_t> length = {}) {
    return DatMember{tag, std::move(name), std::move(data), offset, length};
}

TEST(DatDirectory, TruncatedDirectories) {
    // One entry: count (2) | tag (2) | length (4) | second length (4) | name (13) | offset (4).
    const Bytes full = build_dat_bytes({member(7, "A.TRK", Bytes{1, 2, 3})});
    struct Case {
        std::size_t size;
        const char* message;
    };
    const Case cases[] = {
        {0, "read past end of data"},      {1, "read past end of data"},
        {3, "read past end of data"},                                        // inside the tag
        {5, "read past end of data at 4"},                                   // inside the length
        {6, "read past end of data at 4"}, {28, "truncated DAT directory"},  // one byte short of the entry
    };
    for (const Case& c : cases) {
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.size));
        EXPECT_EQ(error_text([&] { read_dat_directory(cut); }), c.message) << c.size << " bytes";
    }
    // 29 bytes: the entry reads; its data (at 29, 3 bytes) lies wholly past the end.
    const Bytes at29(full.begin(), full.begin() + 29);
    const auto entries = read_dat_directory(at29);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].data.empty());
    EXPECT_EQ(entries[0].tag, 7u);
}

TEST(DatDirectory, EmptyArchive) {
    EXPECT_TRUE(read_dat_directory(Bytes{0, 0}).empty());
    EXPECT_EQ(build_dat({}), (Bytes{0, 0}));
}

TEST(DatDirectory, MembersAreCutAtTheEnd) {
    const Bytes data{10, 11, 12, 13};
    // Member 0 claims 10 bytes from the real data; member 1 starts past the end; member 2 overlaps 0.
    const Bytes archive =
        build_dat_bytes({member(1, "a", data, std::nullopt, 10), member(2, "b", {}, 5000, 4),
                         member(3, "c", {}, 2 + 27 * 3 + 2, 2)});
    const auto entries = read_dat_directory(archive);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].data, data);
    EXPECT_TRUE(entries[1].data.empty());
    EXPECT_EQ(entries[2].data, (Bytes{12, 13}));
    // The rewrite stores the lengths actually read.
    const auto again = read_dat_directory(build_dat(entries));
    EXPECT_EQ(read_u32_at(build_dat(entries), 2 + 2), 4u);
    EXPECT_EQ(again[0].data, data);
}

TEST(DatDirectory, OffsetPlusLengthDoesNotWrap) {
    // offset + length overflows 32 bits: computed in 64, the member is cut at the end.
    const Bytes archive = build_dat_bytes({member(0, "x", Bytes{1, 2}, 2 + 27, 0xFFFFFFFFu)});
    const auto entries = read_dat_directory(archive);
    EXPECT_EQ(entries[0].data, (Bytes{1, 2}));
}

// Members may overlap, but their data add up to at most the archive's size: every member is copied
// (and rewritten) on its own, so entries that all cover the whole file would multiply it.
TEST(DatDirectory, MembersAddUpToAtMostTheArchive) {
    auto whole_file_entries = [](int count, std::size_t padding) {
        // count entries, each over the whole archive: directory and padding included.
        const std::uint32_t size = static_cast<std::uint32_t>(2 + 27 * count + padding);
        std::vector<DatMember> members;
        for (int k = 0; k < count; ++k) members.push_back(member(0, "M.BIN", {}, 0, size));
        Bytes archive = build_dat_bytes(members);
        archive.resize(size, 0xAB);
        return archive;
    };
    struct Case {
        const char* what;
        Bytes archive;
        std::string message;
    };
    const Bytes shared = build_dat_bytes({member(0, "a", Bytes(10, 1)), member(0, "b", {}, 2 + 54, 10)});
    const Case cases[] = {
        {"one entry over the whole file", whole_file_entries(1, 100), "(no error)"},
        {"two entries sharing their data", shared, "(no error)"},
        {"two entries over the whole file", whole_file_entries(2, 100),
         "DAT members overlap (312 bytes of members in a 156-byte archive)"},
        {"1000 entries over the whole file", whole_file_entries(1000, 2000000),
         "DAT members overlap (2027002000 bytes of members in a 2027002-byte archive)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_text([&] { read_dat_directory(c.archive); }), c.message) << c.what;
    EXPECT_EQ(read_dat_directory(shared)[1].data, Bytes(10, 1));
}

// The count is 16 bits and every offset 32: an archive that does not fit them is refused, not wrapped.
TEST(DatRewrite, LayoutMustFitTheFormat) {
    struct Case {
        std::size_t count;
        std::uint64_t data_bytes;
        std::string message;
    };
    const Case cases[] = {
        {65535, 0, "(no error)"},
        {65536, 0, "too many DAT members to write (65536)"},
        {1, 0xFFFFFFFFull - 29, "(no error)"},
        {1, 0xFFFFFFFFull - 28, "DAT archive too large to write (4294967296 bytes)"},
        {2, 0xFFFFFFFFull * 2, "DAT archive too large to write (8589934646 bytes)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_text([&] { check_dat_layout(c.count, c.data_bytes); }), c.message)
            << c.count << " members, " << c.data_bytes << " bytes";
    }
    EXPECT_EQ(error_text([] { build_dat(std::vector<DatEntry>(65536)); }),
              "too many DAT members to write (65536)");
}

TEST(DatNames, LowerCaseUpToTheFirstZero) {
    DatEntry e;
    e.name = name13("ABCDEFGHIJKLM");  // 13 characters, no zero byte
    EXPECT_EQ(dat_entry_name(e), "abcdefghijklm");
    e.name = name13("TRACK.TRK");
    e.name[10] = 'X';
    e.name[11] = 'Y';
    e.name[12] = 'Z';
    EXPECT_EQ(dat_entry_name(e), "track.trk");
    e.name = name13("\xC4Z.3DO");  // only A to Z change
    EXPECT_EQ(dat_entry_name(e), "\xC4z.3do");
}

TEST(DatRewrite, CompactsInDirectoryOrderKeepingNamesAndTags) {
    // Members stored in reverse order with a dead gap: the rewrite lists them in directory order.
    Bytes archive{2, 0};
    auto entry = [&](std::uint16_t tag, const std::string& name, std::uint32_t length, std::uint32_t offset) {
        archive.push_back(static_cast<std::uint8_t>(tag));
        archive.push_back(static_cast<std::uint8_t>(tag >> 8));
        append_u32(archive, length);
        append_u32(archive, 999);  // second length: not read
        const auto n = name13(name);
        archive.insert(archive.end(), n.begin(), n.end());
        append_u32(archive, offset);
    };
    entry(0x1234, "FIRST.TRK", 3, 60);
    entry(0xBEEF, "SECOND.3DO", 2, 56);
    archive.resize(56, 0xAA);  // dead bytes after the directory
    for (const int b : {21, 22, 0xAA, 0xAA, 11, 12, 13}) archive.push_back(static_cast<std::uint8_t>(b));
    archive.resize(60);
    for (const int b : {11, 12, 13}) archive.push_back(static_cast<std::uint8_t>(b));

    auto entries = read_dat_directory(archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].data, (Bytes{11, 12, 13}));
    EXPECT_EQ(entries[1].data, (Bytes{21, 22}));

    const Bytes rebuilt = build_dat(entries);
    ASSERT_EQ(rebuilt.size(), 2u + 54 + 5);
    EXPECT_EQ(read_u16_at(rebuilt, 2), 0x1234);
    EXPECT_EQ(read_u32_at(rebuilt, 4), 3u);
    EXPECT_EQ(read_u32_at(rebuilt, 8), 3u);
    EXPECT_EQ(read_u32_at(rebuilt, 25), 56u);
    EXPECT_EQ(read_u16_at(rebuilt, 29), 0xBEEF);
    EXPECT_EQ(read_u32_at(rebuilt, 31), 2u);
    EXPECT_EQ(read_u32_at(rebuilt, 35), 2u);
    EXPECT_EQ(read_u32_at(rebuilt, 52), 59u);
    EXPECT_EQ(Bytes(rebuilt.begin() + 56, rebuilt.end()), (Bytes{11, 12, 13, 21, 22}));
    const auto again = read_dat_directory(rebuilt);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(again[i].name, entries[i].name);
        EXPECT_EQ(again[i].tag, entries[i].tag);
        EXPECT_EQ(again[i].data, entries[i].data);
    }
}

TEST(DatRewrite, KeepsBytesAfterTheNameTerminator) {
    DatEntry e;
    e.tag = 3;
    e.name = name13("TRACK.TRK");
    e.name[10] = 1;
    e.name[11] = 2;
    e.name[12] = 3;
    e.data = {9};
    const Bytes archive = build_dat({e});
    EXPECT_EQ(Bytes(archive.begin() + 12, archive.begin() + 25), Bytes(e.name.begin(), e.name.end()));
    EXPECT_EQ(read_dat_directory(archive)[0].name, e.name);
}

}  // namespace
}  // namespace lapsmith
