#include "files/bytes.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "files/file_sync.h"
#include "files/text.h"

namespace lapsmith {

std::string format_message(const char* format, ...) {
    // Some C runtimes leave a cut buffer unterminated or return -1 for it; terminate it ourselves.
    char buffer[1024];
    buffer[0] = '\0';
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

std::uint32_t read_u32_at(const Bytes& bytes, std::int64_t pos) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (pos < 0 || pos > size - 4)
        throw Error(format_message("read past end of data at %lld", static_cast<long long>(pos)));
    const auto* b = bytes.data() + pos;
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

std::uint16_t read_u16_at(const Bytes& bytes, std::int64_t pos) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (pos < 0 || pos > size - 2) throw Error("read past end of data");
    const auto* b = bytes.data() + pos;
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

void store_u32_at(Bytes& bytes, std::int64_t pos, std::uint32_t value) {
    auto* b = bytes.data() + pos;
    b[0] = static_cast<std::uint8_t>(value);
    b[1] = static_cast<std::uint8_t>(value >> 8);
    b[2] = static_cast<std::uint8_t>(value >> 16);
    b[3] = static_cast<std::uint8_t>(value >> 24);
}

void append_u32(Bytes& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value >> 16));
    bytes.push_back(static_cast<std::uint8_t>(value >> 24));
}

Bytes read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("can't open " + narrow(path));
    Bytes bytes;
    char chunk[1 << 16];
    while (in) {
        in.read(chunk, sizeof chunk);
        const auto got = in.gcount();
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // A read error (a folder opened as a file, an I/O fault) would otherwise pass as a short file.
    if (in.bad() || !in.eof()) throw Error("can't open " + narrow(path));
    return bytes;
}

namespace {

// The temporary file's name: the target's own name plus a suffix, so it lands in the same folder (the
// rename must not cross file systems) and cannot be taken for a track file.
std::filesystem::path temp_name(const std::filesystem::path& target, int attempt) {
    auto name = target.filename().native();
    const char* suffix = ".lapsmith-tmp";
    for (const char* c = suffix; *c; ++c) name.push_back(static_cast<std::filesystem::path::value_type>(*c));
    for (const char c : std::to_string(attempt))
        name.push_back(static_cast<std::filesystem::path::value_type>(c));
    return target.parent_path() / std::filesystem::path(name);
}

}  // namespace

void write_whole_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::error_code ec;
    // Through a link the content of the file it names is replaced, as writing into it would; the rename
    // must not turn the link into a file of its own.
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        const auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec) target = resolved;
    }
    const auto old_status = std::filesystem::status(target, ec);
    const bool exists = !ec && std::filesystem::exists(old_status);
    if (exists) {
        if (std::filesystem::is_directory(old_status)) throw Error("can't write " + narrow(path));
        if ((old_status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none)
            throw Error("can't write " + narrow(path));
    }

    std::filesystem::path temp;
    auto result = sync::TempWrite::exists;
    for (int attempt = 0; attempt < 100 && result == sync::TempWrite::exists; ++attempt) {
        temp = temp_name(target, attempt);
        result = sync::write_new_file(temp, bytes);
    }
    if (result == sync::TempWrite::exists || result == sync::TempWrite::cannot_create)
        throw Error("can't write " + narrow(path));
    if (result == sync::TempWrite::failed) {
        std::filesystem::remove(temp, ec);
        throw Error("error writing " + narrow(path));
    }
    // The replacement keeps the permissions the old file had.
    if (exists) std::filesystem::permissions(temp, old_status.permissions(), ec);
    if (!sync::replace_file(temp, target)) {
        std::filesystem::remove(temp, ec);
        throw Error("error writing " + narrow(path));
    }
}

}  // namespace lapsmith
