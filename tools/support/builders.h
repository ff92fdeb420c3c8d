#pragma once
// Byte builders for TRK, 3DO and DAT files, so that every fixture is made in code: tests, fuzz seeds,
// benchmarks and the sample-track synthesizer all start here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/bytes.h"
#include "surface/trk.h"

namespace lapsmith::support {

/// How a TRK struct is laid out as a file; the defaults give the plain valid layout.
struct TrkLayout {
    std::string magic = "KART";
    std::int32_t version = 1;
    std::int32_t gap = 0;                       // G: bytes skipped between line records and sections
    std::vector<std::int32_t> section_offsets;  // empty: 48 bytes per section, in order
    std::int32_t area_size = -1;                // A; -1: just large enough for the offsets used
};

/// The bytes of a .trk file holding trk. The header takes length, line_count and section_count from trk
/// as they stand (so a header can disagree with the vectors); the ten line slots take the first ten of
/// lines, zero-filled; the offset table has one entry per section_offsets value (default one per
/// section); then every line record, G zero bytes and an area of A zero bytes in which section k is
/// written at offsets[k] wherever its 48 bytes fit (fields 8, 10 and 11 zero).
Bytes build_trk(const TRK& trk, const TrkLayout& layout = {});

/// Lays out a 3DO body node by node, at chosen offsets or appended, then adds the header. Offsets are
/// body offsets; since a pointer of 0 means "empty", only the root can sit at offset 0, so start with the
/// root or with a placeholder. Nothing is validated: broken models are built as easily as good ones.
class O3dBuilder {
  public:
    /// Appends words at the end of the body; returns their body offset.
    std::int32_t add(const std::vector<std::uint32_t>& words);
    /// Writes words at a chosen body offset, growing the body with zero bytes as needed.
    void place(std::int32_t offset, const std::vector<std::uint32_t>& words);
    /// Appends raw bytes (dead bytes, odd alignments).
    std::int32_t add_bytes(const Bytes& bytes);

    std::int32_t vertex(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t u = 0,
                        std::int32_t v = 0);
    std::int32_t polygon1(std::uint32_t attr, const std::vector<std::int32_t>& vertices);
    std::int32_t polygon2(std::uint32_t attr1, std::uint32_t attr2,
                          const std::vector<std::int32_t>& vertices);
    std::int32_t wrapper(std::uint32_t attr1, std::uint32_t attr2, std::int32_t target);
    std::int32_t list(const std::vector<std::int32_t>& entries);
    /// A flavor-8 node: words 1 to 5 zero, pointers at words 6, 7, 8.
    std::int32_t node8(std::int32_t a, std::int32_t b, std::int32_t c);

    std::int32_t size() const { return static_cast<std::int32_t>(body.size()); }

    /// Header (body size, root, the three table counts), the tables (8 bytes a record), then the body.
    Bytes build(std::int32_t root) const;

    Bytes body;
    std::array<std::vector<std::array<std::uint32_t, 2>>, 3> tables;
};

/// The first attribute word of a textured asphalt polygon has bit 0 set.
inline constexpr std::uint32_t kTexturedAsphalt = 1;

/// One member of a hand-made DAT archive; offset and length can be forced to craft broken archives.
/// The data is always stored back to back after the directory; a forced offset or length only changes
/// what the directory entry says (a forced length goes into both length fields).
struct DatMember {
    std::uint16_t tag = 0;
    std::string name;  // up to 13 bytes (longer ones are cut); shorter names are zero-padded
    Bytes data;
    std::optional<std::uint32_t> offset;  // default: back to back after the directory
    std::optional<std::uint32_t> length;  // default: data.size()
};

Bytes build_dat_bytes(const std::vector<DatMember>& members);

}  // namespace lapsmith::support
