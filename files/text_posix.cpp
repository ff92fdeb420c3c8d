#include "files/text.h"

namespace lapsmith {

// Outside Windows a path already is its narrow bytes, UTF-8 or not.
std::string narrow(const std::filesystem::path& path) {
    return path.native();
}

std::filesystem::path path_from_narrow(const std::string& text) {
    return std::filesystem::path(text);
}

}  // namespace lapsmith
