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

// True when the folder's form with path's last element added is path's own: a plain name of an entry
// that exists and is no link.
bool plain_entry(const fs::path& path) {
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == ".." || !path.has_parent_path()) return false;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status) && !fs::is_symlink(status);
}

}  // namespace

fs::path weakly_canonical(const fs::path& path, CanonicalFolders& folders, std::error_code& ec) {
    ec.clear();
    // Up from path over plain entries to a folder already known or one the library must resolve ...
    std::vector<fs::path> names;  // the elements climbed over, the last one first
    fs::path at = path;
    fs::path form;
    for (;;) {
        if (const auto known = folders.known.find(at.native()); known != folders.known.end()) {
            form = known->second;
            break;
        }
        if (!plain_entry(at)) {
            form = fs::weakly_canonical(at, ec);
            if (ec) return {};
            folders.known.emplace(at.native(), form.native());
            break;
        }
        names.push_back(at.filename());
        at = at.parent_path();
    }
    // ... then down again, each folder on the way known from now on.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        at /= *name;
        form /= *name;
        folders.known.emplace(at.native(), form.native());
    }
    return form;
}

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
