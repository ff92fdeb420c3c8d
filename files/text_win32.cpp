#include "files/text.h"

namespace lapsmith {

// By hand, not through WideCharToMultiByte: that refuses or replaces a lone surrogate, and a name
// holding one must still come back as the same path.
std::string utf8_from_wide(std::wstring_view wide) {
    return utf8_from_utf16(std::u16string(wide.begin(), wide.end()));
}

std::wstring wide_from_utf8(std::string_view text) {
    const std::u16string units = utf16_from_utf8(text);
    return std::wstring(units.begin(), units.end());
}

// UTF-8, never the ANSI code page: that cannot hold most names, and the report, the JSON and the
// console all want UTF-8.
std::string narrow(const std::filesystem::path& path) {
    return utf8_from_wide(path.native());
}

std::filesystem::path path_from_narrow(const std::string& text) {
    return std::filesystem::path(wide_from_utf8(text));
}

}  // namespace lapsmith
