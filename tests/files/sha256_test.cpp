/*
 * Checks sha256 against known digests, for inputs from nothing at all to a million bytes. Each
 * input is hashed as a container and compared in hex, then hashed again through a pointer and a
 * length, which must give the same digest.
 */
#include "files/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lapsmith {
namespace {

// Copies the characters without a terminating zero, which would change the digest: "abc" is 3
// bytes.
Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Bytes 0, 1, 2, ... up to count - 1.
Bytes counting_bytes(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

struct Sha256Case {
    std::string name;
    Bytes input;
    std::string digest;
};

// The published vectors, then lengths either side of the 56 bytes after which the padding needs a
// second block, and of the block size itself.
TEST(Sha256, KnownDigests) {
    // Padding adds at least one byte and an 8-byte length: 55 + 1 + 8 fills one 64-byte block
    // exactly, and 56 spills into a second.
    const std::vector<Sha256Case> cases = {
        {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", text_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", text_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"million a", Bytes(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"55 bytes", counting_bytes(55), "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
        {"56 bytes", counting_bytes(56), "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
        {"63 bytes", counting_bytes(63), "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
        {"64 bytes", counting_bytes(64), "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
        {"65 bytes", counting_bytes(65), "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
    };
    for (const Sha256Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_hex(sha256(c.input)), c.digest);
        // The empty case passes a length of 0, where data() need not point at anything.
        EXPECT_EQ(sha256(c.input.data(), c.input.size()), sha256(c.input));
    }
}

}  // namespace
}  // namespace lapsmith
