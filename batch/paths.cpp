/*
 * Normalises typed text into a path and decides containment by whole path elements rather than
 * characters, so a/bc does not lie below a/b.
 */
#include "batch/paths.h"

#include <algorithm>
#include <vector>

#include "files/text.h"

namespace lapsmith {
namespace fs = std::filesystem;

namespace {

fs::path::string_type element_key(const fs::path& element) {
    fs::path::string_type key = element.native();
#ifdef _WIN32
    for (auto& c : key) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
#endif
    return key;
}

std::vector<fs::path::string_type> element_keys(const fs::path& path) {
    std::vector<fs::path::string_type> keys;
    for (const fs::path& element : path) {
        // A trailing separator iterates as an empty last element; dropping it gives "a/b/" and
        // "a/b" the same keys.
        if (!element.empty()) keys.push_back(element_key(element));
    }
    return keys;
}

}  // namespace

fs::path normalised_path(const std::string& text) {
    fs::path path = path_from_narrow(text).lexically_normal();
    path.make_preferred();
    return path;
}

bool path_within(const fs::path& inner, const fs::path& outer) {
    const auto outer_keys = element_keys(outer);
    const auto inner_keys = element_keys(inner);
    // The size test must come first, as std::equal reads one inner key per outer key.
    return inner_keys.size() >= outer_keys.size() &&
           std::equal(outer_keys.begin(), outer_keys.end(), inner_keys.begin());
}

}  // namespace lapsmith
