/*
 * Draws random names until one gives a new folder, hands out paths inside it, and deletes the
 * whole tree on destruction, so those paths are good only while the object lives.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace lapsmith::testing {

class TempFolder {
  public:
    TempFolder() {
        std::random_device seed;
        for (;;) {
            path_ = std::filesystem::temp_directory_path() / ("lapsmith-files-" + std::to_string(seed()));
            // create_directory returns false if the name is taken, so another number is drawn
            // rather than sharing a folder; other failures throw.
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
    // A copy would delete the folder under its twin.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace lapsmith::testing
