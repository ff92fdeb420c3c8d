#pragma once
// Byte vectors, the one exception type, and bounds-checked little-endian access.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace lapsmith {

/// The whole content of one file (or one DAT member, or a file under construction).
using Bytes = std::vector<std::uint8_t>;

/// The system's only exception type: it carries nothing but its message.
class Error : public std::exception {
  public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

/// printf-style formatting into a 1024-byte buffer; longer output is cut to 1023 characters.
[[gnu::format(printf, 1, 2)]] std::string format_message(const char* format, ...);

/// Little-endian uint32 at pos; throws "read past end of data at %lld" (pos) when it does not fit.
std::uint32_t read_u32_at(const Bytes& bytes, std::int64_t pos);
/// Little-endian uint16 at pos; throws "read past end of data" when it does not fit.
std::uint16_t read_u16_at(const Bytes& bytes, std::int64_t pos);
/// Overwrites four bytes at pos, unchecked: the caller guarantees pos + 4 <= size.
void store_u32_at(Bytes& bytes, std::int64_t pos, std::uint32_t value);
void append_u32(Bytes& bytes, std::uint32_t value);

/// The throws of the reads, kept out of line.
[[noreturn]] void throw_read_past_end(std::int64_t pos);
[[noreturn]] void throw_read_past_end();

// The reads and writes are defined here because a model's walk, measurement and rebuild make
// millions of them: inlined, the bounds check costs a compare.

inline std::uint32_t read_u32_at(const Bytes& bytes, std::int64_t pos) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (pos < 0 || pos > size - 4) throw_read_past_end(pos);
    const auto* b = bytes.data() + pos;
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

inline std::uint16_t read_u16_at(const Bytes& bytes, std::int64_t pos) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (pos < 0 || pos > size - 2) throw_read_past_end();
    const auto* b = bytes.data() + pos;
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

inline void store_u32_at(Bytes& bytes, std::int64_t pos, std::uint32_t value) {
    auto* b = bytes.data() + pos;
    b[0] = static_cast<std::uint8_t>(value);
    b[1] = static_cast<std::uint8_t>(value >> 8);
    b[2] = static_cast<std::uint8_t>(value >> 16);
    b[3] = static_cast<std::uint8_t>(value >> 24);
}

inline void append_u32(Bytes& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value >> 16));
    bytes.push_back(static_cast<std::uint8_t>(value >> 24));
}

/// Throws "can't open " + path.
Bytes read_whole_file(const std::filesystem::path& path);
/// The first bytes of a file and the size of the whole of it, from one open.
struct FileHead {
    Bytes bytes;            // the first `count` bytes, or all of a shorter file
    std::int64_t size = 0;  // of the whole file
};
/// Reads only the head of the file, so that a format can refuse a file by its header before it is
/// read whole. Throws "can't open " + path.
FileHead read_file_head(const std::filesystem::path& path, std::size_t count);
/// Replaces the file's content. The new content goes to a temporary file in the same folder that is
/// flushed and renamed over the target, so the target is either the old file or the new one.
/// Throws "can't write " + path, "error writing " + path or "no space left on the device holding " +
/// path; no temporary file is left on failure.
void write_whole_file(const std::filesystem::path& path, const Bytes& bytes);

/// A file's complete new content, already on disk under a temporary name beside it, that replaces the
/// file only when committed; dropped uncommitted, it leaves nothing behind. Whatever can stop the write
/// (a read-only file, a full disk, no free temporary name) shows when it is made, so that a caller can
/// do its other writes (a backup) only once the replacement is sure to be possible.
class PendingWrite {
  public:
    /// Throws as write_whole_file does.
    PendingWrite(const std::filesystem::path& path, const Bytes& bytes);
    ~PendingWrite();
    PendingWrite(const PendingWrite&) = delete;
    PendingWrite& operator=(const PendingWrite&) = delete;
    /// Renames the content into place; throws "error writing " + path.
    void commit();

  private:
    std::filesystem::path shown_;   // the path as the caller named it
    std::filesystem::path target_;  // what is replaced: the file a link leads to
    std::filesystem::path temp_;    // empty once committed
    std::filesystem::perms perms_ = std::filesystem::perms::unknown;
};

/// Writes a file that must not exist yet, the same way, and moves it into place without replacing
/// anything, so the name only ever holds the complete content. Throws as write_whole_file does, or
/// path + " already exists".
void create_whole_file(const std::filesystem::path& path, const Bytes& bytes);

/// The temporary name beside target that a write of it tries at attempt (0, 1, ...): the target's own
/// name, ".lapsmith-tmp" and the number. It lands in the same folder (the rename must not cross file
/// systems), cannot be taken for a track file, and is known for what it is when a killed run leaves it.
std::filesystem::path temp_name(const std::filesystem::path& target, int attempt);

/// True when name is one of the temporary names those writes use: a file name, ".lapsmith-tmp" and a
/// number. With a target, only the temporary names of that file name count.
bool is_temp_file_name(const std::filesystem::path& name, const std::filesystem::path& target = {});

/// Removes the regular files in folder that is_temp_file_name(name, target) calls temporary: what a
/// write cut short by a killed process leaves behind. Returns how many went; failures are skipped.
int remove_temp_files(const std::filesystem::path& folder, const std::filesystem::path& target = {});

}  // namespace lapsmith
