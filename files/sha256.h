#pragma once
// SHA-256 digests, for recording the identity of the files a run writes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/bytes.h"

namespace lapsmith {

using Sha256 = std::array<std::uint8_t, 32>;

/// The SHA-256 digest of size bytes at data.
Sha256 sha256(const std::uint8_t* data, std::size_t size);
Sha256 sha256(const Bytes& bytes);

/// The digest as 64 lower-case hex digits.
std::string to_hex(const Sha256& digest);

}  // namespace lapsmith
