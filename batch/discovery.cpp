#include "batch/discovery.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "files/bytes.h"
#include "files/dat.h"
#include "files/text.h"

namespace lapsmith {
namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string key;  // lower-case narrow file name: the sort key and the extension test
    fs::path path;
};

// std::string compares through char_traits<char>, which orders bytes as unsigned char: the byte-wise
// name order, shorter first on a common prefix.
void sort_by_name(std::vector<Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

// What identifies a folder for the visited set. Links are followed, so the same folder can be reached
// under several paths (and a link to an ancestor would be walked forever); the canonical path is the
// same for all of them.
fs::path folder_identity(const fs::path& folder) {
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    if (ec) real = fs::absolute(folder, ec).lexically_normal();
    return real;
}

void walk(const fs::path& folder, std::vector<fs::path>& result, std::set<fs::path>& visited) {
    if (!visited.insert(folder_identity(folder)).second) return;

    std::vector<Entry> files;
    std::vector<Entry> folders;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A listing that fails part way keeps what it read so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code status_ec;
        fs::file_status status = fs::status(path, status_ec);
        if (status_ec) continue;
        if (fs::is_directory(status)) {
            folders.push_back({lower_ascii(narrow(path.filename())), path});
        } else if (fs::is_regular_file(status)) {
            files.push_back({lower_ascii(narrow(path.filename())), path});
        }
    }
    sort_by_name(files);
    sort_by_name(folders);

    bool loose_track =
        std::any_of(files.begin(), files.end(), [](const Entry& f) { return f.key.ends_with(".trk"); });
    if (loose_track) {
        result.push_back(folder);
    } else {
        for (const Entry& f : files) {
            if (f.key.ends_with(".dat") && dat_holds_trk(f.path)) result.push_back(f.path);
        }
    }
    for (const Entry& sub : folders) walk(sub.path, result, visited);
}

constexpr std::uint64_t kMaxEntries = 20000;

// Only the count and the directory are read, never the members: a quick test of a candidate, with its
// own plausibility rules on top of the archive's layout.
bool directory_lists_trk(const fs::path& file) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size < 2) return false;

    std::ifstream in(file, std::ios::binary);
    std::array<char, 2> count_bytes{};
    if (!in.read(count_bytes.data(), 2)) return false;
    std::uint64_t n = std::uint64_t(static_cast<std::uint8_t>(count_bytes[0])) |
                      std::uint64_t(static_cast<std::uint8_t>(count_bytes[1])) << 8;
    const auto entry_size = static_cast<std::uint64_t>(kDatEntrySize);
    if (n == 0 || n > kMaxEntries || 2 + entry_size * n > size) return false;

    Bytes directory(entry_size * n);
    if (!in.read(reinterpret_cast<char*>(directory.data()), static_cast<std::streamsize>(directory.size())))
        return false;

    for (std::uint64_t i = 0; i < n; ++i) {
        const DatDirectoryEntry entry = read_dat_entry(directory, static_cast<std::int64_t>(entry_size * i));
        const std::string name = dat_stored_name(entry.name);
        if (name.empty()) return false;
        for (char c : name) {
            auto byte = static_cast<std::uint8_t>(c);
            if (byte < 32 || byte > 126) return false;
        }
        if (entry.offset > size) return false;
        if (lower_ascii(name).ends_with(".trk")) return true;
    }
    return false;
}

}  // namespace

void find_tracks(const fs::path& folder, std::vector<fs::path>& result) {
    std::set<fs::path> visited;
    walk(folder, result, visited);
}

bool dat_holds_trk(const fs::path& file) {
    try {
        return directory_lists_trk(file);
    } catch (...) {
        return false;
    }
}

}  // namespace lapsmith
