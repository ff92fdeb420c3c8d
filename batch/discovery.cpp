#include "batch/discovery.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "files/bytes.h"
#include "files/dat.h"
#include "files/file_id.h"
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

// The folders the walk has been through. Links are followed, so one folder can be reached under
// several paths (and a link to an ancestor would be walked forever). Its file id names it under every
// path at the cost of one status query, whatever its depth; only when the id cannot be read does
// the lexical absolute path stand in.
struct Visited {
    std::set<FileId> ids;
    std::set<fs::path> paths;

    bool first_visit(const fs::path& folder) {
        if (const std::optional<FileId> id = file_id(folder)) return ids.insert(*id).second;
        std::error_code ec;
        return paths.insert(fs::absolute(folder, ec).lexically_normal()).second;
    }
};

// Lists one folder, appends its own tracks (and the archives it did not take) and returns its
// sub-folders in name order.
std::vector<Entry> take_folder(const fs::path& folder, std::vector<fs::path>& result,
                               std::vector<SkippedArchive>& skipped) {
    std::vector<Entry> files;
    std::vector<Entry> folders;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A listing that fails part way keeps what it read so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        // The entry's type comes with the listing; only a link costs a status query (which follows
        // it), so a deep tree is not walked down from the root once more for every entry.
        std::error_code status_ec;
        if (it->is_directory(status_ec)) {
            folders.push_back({lower_ascii(narrow(path.filename())), path});
        } else if (!status_ec && it->is_regular_file(status_ec)) {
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
            if (!f.key.ends_with(".dat")) continue;
            if (const char* reason = dat_skip_reason(f.path)) {
                skipped.push_back({f.path, reason});
            } else {
                result.push_back(f.path);
            }
        }
    }
    return folders;
}

constexpr std::uint64_t kMaxEntries = 20000;

// Only the count and the directory are read, never the members: a quick test of a candidate, with its
// own plausibility rules on top of the archive's layout. The first rule broken is the answer.
const char* directory_skip_reason(const fs::path& file) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return "cannot be read";
    if (size < 2) return "too short to be an archive";

    std::ifstream in(file, std::ios::binary);
    std::array<char, 2> count_bytes{};
    if (!in.read(count_bytes.data(), 2)) return "cannot be read";
    std::uint64_t n = std::uint64_t(static_cast<std::uint8_t>(count_bytes[0])) |
                      std::uint64_t(static_cast<std::uint8_t>(count_bytes[1])) << 8;
    const auto entry_size = static_cast<std::uint64_t>(kDatEntrySize);
    if (n == 0) return "no members";
    if (n > kMaxEntries) return "more than 20000 members";
    if (2 + entry_size * n > size) return "its directory runs past the end of the file";

    Bytes directory(entry_size * n);
    if (!in.read(reinterpret_cast<char*>(directory.data()), static_cast<std::streamsize>(directory.size())))
        return "cannot be read";

    for (std::uint64_t i = 0; i < n; ++i) {
        const DatDirectoryEntry entry = read_dat_entry(directory, static_cast<std::int64_t>(entry_size * i));
        const std::string name = dat_stored_name(entry.name);
        if (name.empty()) return "a member name is empty";
        for (char c : name) {
            auto byte = static_cast<std::uint8_t>(c);
            if (byte < 32 || byte > 126) return "a member name holds bytes outside printable ASCII";
        }
        if (entry.offset > size) return "a member's data lies past the end of the file";
        if (lower_ascii(name).ends_with(".trk")) return nullptr;
    }
    return "lists no .trk member";
}

}  // namespace

void find_tracks(const fs::path& folder, std::vector<fs::path>& result) {
    std::vector<SkippedArchive> skipped;
    find_tracks(folder, result, skipped);
}

void find_tracks(const fs::path& folder, std::vector<fs::path>& result,
                 std::vector<SkippedArchive>& skipped) {
    // Depth first through an explicit stack, each folder's sub-folders pushed in reverse name order:
    // the same pre-order as a recursion, but a tree thousands of folders deep needs no deep call stack,
    // and the path of a folder that is done (thousands of elements deep down) is freed at once.
    Visited visited;
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path next = std::move(pending.back());
        pending.pop_back();
        if (!visited.first_visit(next)) continue;
        std::vector<Entry> folders = take_folder(next, result, skipped);
        for (auto sub = folders.rbegin(); sub != folders.rend(); ++sub)
            pending.push_back(std::move(sub->path));
    }
}

const char* dat_skip_reason(const fs::path& file) {
    try {
        return directory_skip_reason(file);
    } catch (...) {
        return "cannot be read";
    }
}

bool dat_holds_trk(const fs::path& file) {
    return dat_skip_reason(file) == nullptr;
}

}  // namespace lapsmith
