/*
 * Computes SHA-256 over a byte range held in memory and spells a digest as hex. The eight-word
 * state starts at fixed values and takes the message in 64-byte blocks, in order, since each
 * block's result feeds the next. Full blocks are read straight from the caller's data; the
 * remainder is copied into a padded buffer and goes through the same block step. Nothing is kept
 * between calls.
 */
#include "files/sha256.h"

namespace lapsmith {
namespace {

constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> kInitial = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

using State = std::array<std::uint32_t, 8>;

// n must stay between 1 and 31: at 0 the left shift would be by 32, which is undefined for a
// 32-bit value.
std::uint32_t rotr(std::uint32_t x, int n) {
    return x >> n | x << (32 - n);
}

std::uint32_t read_be32(const std::uint8_t* b) {
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 |
           std::uint32_t(b[3]);
}

// One 64-byte block into the state.
void compress(State& state, const std::uint8_t* block) {
    std::array<std::uint32_t, 64> w;
    for (int t = 0; t < 16; ++t) w[t] = read_be32(block + 4 * t);
    // Each later word depends on words 2, 7, 15 and 16 places back, so the schedule can only be
    // filled upwards. Sums wrap modulo 2^32, as the algorithm requires; a wider type would change
    // the digest.
    for (int t = 16; t < 64; ++t) {
        const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // The eight variables shift down one place per round, so the assignments run from h up to a:
    // each must read its neighbour before that is overwritten. Only e and a receive newly mixed
    // values.
    for (int t = 0; t < 64; ++t) {
        const std::uint32_t sum1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + sum1 + choose + kRound[t] + w[t];
        const std::uint32_t sum0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = sum0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The rounds worked on copies, so state still holds the value from before this block; adding
    // it in chains the blocks together.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// The last partial block, the 0x80 marker, zeros and the message length in bits as a big-endian
// 64-bit number: one block, or two when fewer than 9 bytes are left after the tail.
void compress_tail(State& state, const std::uint8_t* tail, std::size_t count, std::uint64_t size) {
    std::array<std::uint8_t, 128> last{};
    for (std::size_t i = 0; i < count; ++i) last[i] = tail[i];
    last[count] = 0x80;
    // The 9 bytes are the marker and the 8-byte length. A tail of 55 bytes gives 64 and fits one
    // block; 56 gives 65 and needs two.
    const std::size_t length = count + 9 <= 64 ? 64 : 128;
    // size is the length of the whole message, not of the tail.
    const std::uint64_t bits = size * 8;
    for (int i = 0; i < 8; ++i)
        last[length - 1 - std::size_t(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    for (std::size_t pos = 0; pos < length; pos += 64) compress(state, last.data() + pos);
}

}  // namespace

Sha256 sha256(const std::uint8_t* data, std::size_t size) {
    State state = kInitial;
    // For 130 bytes whole is 128, leaving a tail of 2. An empty message or an exact multiple of 64
    // leaves a tail of 0, which still needs its padding block.
    const std::size_t whole = size - size % 64;
    for (std::size_t pos = 0; pos < whole; pos += 64) compress(state, data + pos);
    compress_tail(state, data + whole, size - whole, size);
    Sha256 digest;
    for (std::size_t i = 0; i < 8; ++i) {
        // The most significant byte goes first whatever the byte order of the machine.
        digest[4 * i] = static_cast<std::uint8_t>(state[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
    }
    return digest;
}

Sha256 sha256(const Bytes& bytes) {
    return sha256(bytes.data(), bytes.size());
}

std::string to_hex(const Sha256& digest) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

}  // namespace lapsmith
