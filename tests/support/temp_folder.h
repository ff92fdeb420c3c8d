#pragma once
// Folders and files that tests build on disk: a fresh folder under the system's temporary folder,
// removed with everything in it, and whole-file helpers for filling and comparing trees.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "files/bytes.h"

namespace lapsmith::testing {

class TempFolder {
  public:
    TempFolder() {
        std::random_device seed;
        for (;;) {
            path_ = std::filesystem::temp_directory_path() / ("lapsmith-test-" + std::to_string(seed()));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempFolder() {
        std::error_code ec;
        // Read-only files would stop remove_all on Windows.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

/// Writes bytes to path, creating the folders above it; throws when the file cannot be written.
inline void put_file(const std::filesystem::path& path, const Bytes& bytes = {}) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) throw std::runtime_error("could not write " + path.string());
}

inline Bytes get_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string get_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Every regular file below root with its content, keyed by its path relative to root.
inline std::vector<std::pair<std::string, Bytes>> snapshot(const std::filesystem::path& root) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files.emplace_back(entry.path().lexically_relative(root).generic_string(),
                               get_file(entry.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace lapsmith::testing
