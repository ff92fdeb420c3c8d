#pragma once
// Folders and files that the batch tests build on disk, under a fresh temporary folder per test.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "files/bytes.h"

namespace lapsmith::testing {

/// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("lapsmith_") + (info ? info->name() : "test") + "_" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
                           std::to_string(counter++);
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

  private:
    std::filesystem::path path_;
};

/// Writes bytes to path, creating the folders above it.
inline void put_file(const std::filesystem::path& path, const Bytes& bytes = {}) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "could not write " << path;
}

inline Bytes get_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

/// One directory entry of a hand-made DAT archive; its data is placed after the directory unless
/// offset says otherwise.
struct RawDatEntry {
    std::string name;  // the 13 name bytes, zero-padded; may hold any byte
    Bytes data;
    std::int64_t offset = -1;
};

/// Archive layout: uint16 count, then per entry uint16 tag, uint32 length, uint32 length again,
/// 13 name bytes, uint32 offset; then the members' data back to back.
inline Bytes raw_dat(const std::vector<RawDatEntry>& entries, std::int64_t count = -1) {
    Bytes out;
    auto u16 = [&](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    u16(static_cast<std::uint32_t>(count < 0 ? static_cast<std::int64_t>(entries.size()) : count));
    std::uint32_t data_at = static_cast<std::uint32_t>(2 + 27 * entries.size());
    for (const RawDatEntry& e : entries) {
        u16(0);                                          // tag
        u32(static_cast<std::uint32_t>(e.data.size()));  // length
        u32(static_cast<std::uint32_t>(e.data.size()));  // second length
        for (std::size_t k = 0; k < 13; ++k)             // name
            out.push_back(k < e.name.size() ? static_cast<std::uint8_t>(e.name[k]) : 0);
        u32(e.offset >= 0 ? static_cast<std::uint32_t>(e.offset) : data_at);  // offset
        data_at += static_cast<std::uint32_t>(e.data.size());
    }
    for (const RawDatEntry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

}  // namespace lapsmith::testing
