/*
 * Checks little-endian reads, stores and appends on a byte vector, and the printf-style formatter
 * with its length cap. Out-of-range reads go through error_text, which yields the error's message
 * for comparison, so the exact wording is tested too.
 */
#include "files/bytes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/error_text.h"

namespace lapsmith {
namespace {

using testing::error_text;

TEST(ByteReader, LittleEndianValues) {
    const Bytes b{1, 2, 0, 0, 254, 255};
    // 1 + 2 * 256 = 513; the zero bytes above add nothing.
    EXPECT_EQ(read_u32_at(b, 0), 513u);
    EXPECT_EQ(read_u16_at(b, 4), 65534u);
    EXPECT_EQ(static_cast<std::int16_t>(read_u16_at(b, 4)), -2);
    const Bytes high{0x78, 0x56, 0x34, 0xF2};
    EXPECT_EQ(read_u32_at(high, 0), 0xF2345678u);
}

TEST(ByteReader, BoundsCarryTheAbsolutePosition) {
    const Bytes ten(10, 0);
    // The last position that fits: 6 + 4 = 10, the size.
    EXPECT_NO_THROW(read_u32_at(ten, 6));
    EXPECT_EQ(error_text([&] { read_u32_at(ten, 7); }), "read past end of data at 7");
    EXPECT_EQ(error_text([&] { read_u32_at(ten, -1); }), "read past end of data at -1");
    // Adding the width to this position would overflow 64 bits, so the bound must hold without
    // that sum.
    EXPECT_EQ(error_text([&] { read_u32_at(ten, INT64_MAX); }),
              "read past end of data at 9223372036854775807");
    EXPECT_NO_THROW(read_u16_at(ten, 8));
    // Two-byte reads name no position in their message, unlike four-byte ones.
    EXPECT_EQ(error_text([&] { read_u16_at(ten, 9); }), "read past end of data");
    EXPECT_EQ(error_text([&] { read_u16_at(ten, -1); }), "read past end of data");
    EXPECT_EQ(error_text([&] { read_u32_at(Bytes{}, 0); }), "read past end of data at 0");
}

TEST(ByteReader, StoreAndAppendAreLittleEndian) {
    Bytes b;
    append_u32(b, 0x04030201u);
    EXPECT_EQ(b, (Bytes{1, 2, 3, 4}));
    store_u32_at(b, 0, 0xA0B0C0D0u);
    EXPECT_EQ(b, (Bytes{0xD0, 0xC0, 0xB0, 0xA0}));
}

TEST(FormatMessage, FormatsAndCutsLongOutput) {
    EXPECT_EQ(format_message("bad flavor at %lld", -16LL), "bad flavor at -16");
    const std::string long_text(2000, 'x');
    // 2001 characters are cut to 1023, losing the exclamation mark; exactly 1023 pass whole.
    const std::string cut = format_message("%s!", long_text.c_str());
    EXPECT_EQ(cut, std::string(1023, 'x'));
    const std::string exact(1023, 'y');
    EXPECT_EQ(format_message("%s", exact.c_str()), exact);
}

}  // namespace
}  // namespace lapsmith
