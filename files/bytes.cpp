#include "files/bytes.h"

#include <algorithm>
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

void throw_read_past_end(std::int64_t pos) {
    throw Error(format_message("read past end of data at %lld", static_cast<long long>(pos)));
}

void throw_read_past_end() {
    throw Error("read past end of data");
}

namespace {

// Above this a file's reported size is not trusted to allocate at once.
constexpr std::uintmax_t kLargestGuess = std::uintmax_t{1} << 31;

}  // namespace

Bytes read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("can't open " + narrow(path));
    // The size is only a guess at what the read will find (the file may change meanwhile), but it
    // spares the copies of a growing buffer: the read goes straight into place, then on to the end.
    std::error_code error;
    const std::uintmax_t guess = std::filesystem::file_size(path, error);
    Bytes bytes(!error && guess <= kLargestGuess ? static_cast<std::size_t>(guess) : 0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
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

FileHead read_file_head(const std::filesystem::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw Error("can't open " + narrow(path));
    FileHead head;
    const auto end = static_cast<std::int64_t>(in.tellg());
    in.seekg(0);
    if (end < 0 || !in) throw Error("can't open " + narrow(path));
    head.size = end;
    head.bytes.resize(
        static_cast<std::size_t>(std::min<std::int64_t>(end, static_cast<std::int64_t>(count))));
    in.read(reinterpret_cast<char*>(head.bytes.data()), static_cast<std::streamsize>(head.bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(head.bytes.size()))
        throw Error("can't open " + narrow(path));
    return head;
}

namespace {

namespace fs = std::filesystem;
using Native = fs::path::string_type;

constexpr const char kTempMark[] = ".lapsmith-tmp";

Native native_text(const char* text) {
    Native out;
    for (const char* c = text; *c; ++c) out.push_back(static_cast<fs::path::value_type>(*c));
    return out;
}

// Writes the bytes to a new temporary file beside target and returns its path; failures are named
// after shown, the path the caller was given.
fs::path write_temp_beside(const fs::path& target, const Bytes& bytes, const fs::path& shown) {
    fs::path temp;
    auto result = sync::TempWrite::exists;
    for (int attempt = 0; attempt < 100 && result == sync::TempWrite::exists; ++attempt) {
        temp = temp_name(target, attempt);
        result = sync::write_new_file(temp, bytes);
    }
    if (result == sync::TempWrite::written) return temp;
    if (result == sync::TempWrite::exists || result == sync::TempWrite::cannot_create)
        throw Error("can't write " + narrow(shown));
    std::error_code ec;
    fs::remove(temp, ec);
    if (result == sync::TempWrite::no_space)
        throw Error("no space left on the device holding " + narrow(shown));
    throw Error("error writing " + narrow(shown));
}

}  // namespace

fs::path temp_name(const fs::path& target, int attempt) {
    Native name =
        target.filename().native() + native_text(kTempMark) + native_text(std::to_string(attempt).c_str());
    return target.parent_path() / fs::path(name);
}

PendingWrite::PendingWrite(const fs::path& path, const Bytes& bytes) : shown_(path), target_(path) {
    std::error_code ec;
    // Through a link the content of the file it names is replaced, as writing into it would; the rename
    // must not turn the link into a file of its own.
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        const auto resolved = fs::weakly_canonical(path, ec);
        if (!ec) target_ = resolved;
    }
    const auto old_status = fs::status(target_, ec);
    if (!ec && fs::exists(old_status)) {
        if (fs::is_directory(old_status)) throw Error("can't write " + narrow(path));
        if ((old_status.permissions() & fs::perms::owner_write) == fs::perms::none)
            throw Error("can't write " + narrow(path));
        perms_ = old_status.permissions();
    }
    temp_ = write_temp_beside(target_, bytes, path);
}

PendingWrite::~PendingWrite() {
    std::error_code ec;
    if (!temp_.empty()) fs::remove(temp_, ec);
}

void PendingWrite::commit() {
    std::error_code ec;
    // The replacement keeps the permissions the old file had.
    if (perms_ != fs::perms::unknown) fs::permissions(temp_, perms_, ec);
    if (!sync::replace_file(temp_, target_)) throw Error("error writing " + narrow(shown_));
    temp_.clear();
}

void write_whole_file(const fs::path& path, const Bytes& bytes) {
    PendingWrite(path, bytes).commit();
}

void create_whole_file(const fs::path& path, const Bytes& bytes) {
    const fs::path temp = write_temp_beside(path, bytes, path);
    const sync::Placed placed = sync::place_new(temp, path);
    if (placed == sync::Placed::placed) return;
    std::error_code ec;
    fs::remove(temp, ec);
    if (placed == sync::Placed::exists) throw Error(narrow(path) + " already exists");
    throw Error("error writing " + narrow(path));
}

bool is_temp_file_name(const fs::path& name, const fs::path& target) {
    const Native& text = name.native();
    const Native mark = native_text(kTempMark);
    const auto at = text.rfind(mark);
    if (at == Native::npos || at == 0 || at + mark.size() == text.size()) return false;
    if (!target.empty() && text.compare(0, at, target.native()) != 0) return false;
    if (!target.empty() && at != target.native().size()) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at + mark.size()), text.end(),
                       [](fs::path::value_type c) { return c >= '0' && c <= '9'; });
}

int remove_temp_files(const fs::path& folder, const fs::path& target) {
    int removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (!fs::is_regular_file(it->symlink_status(entry_ec))) continue;
        if (!is_temp_file_name(it->path().filename(), target)) continue;
        if (fs::remove(it->path(), entry_ec)) ++removed;
    }
    return removed;
}

}  // namespace lapsmith
