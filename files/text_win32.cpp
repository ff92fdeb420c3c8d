#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>

#include "files/text.h"

namespace lapsmith {

// The ANSI code page, not the UTF-8 that libstdc++'s path::string() produces on mingw: messages and
// names must match what the rest of Windows shows for the same path.
std::string narrow(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    if (wide.size() > 0x7fffffff) throw std::range_error("path too long for the system code page");
    const int wide_length = static_cast<int>(wide.size());
    // WC_NO_BEST_FIT_CHARS and the default-character report are refused for UTF-8; there the only
    // unrepresentable input is a lone surrogate, which WC_ERR_INVALID_CHARS catches.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* used_default_ptr = utf8 ? nullptr : &used_default;
    const int length =
        WideCharToMultiByte(CP_ACP, flags, wide.data(), wide_length, nullptr, 0, nullptr, used_default_ptr);
    if (length <= 0 || used_default) throw std::range_error("path not representable in the system code page");
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide.data(), wide_length, text.data(), length, nullptr,
                        used_default_ptr);
    if (used_default) throw std::range_error("path not representable in the system code page");
    return text;
}

std::filesystem::path path_from_narrow(const std::string& text) {
    if (text.empty()) return {};
    if (text.size() > 0x7fffffff) throw std::range_error("text too long for a path");
    const int text_length = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), text_length, nullptr, 0);
    if (length <= 0) throw std::range_error("text not convertible from the system code page");
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), text_length, wide.data(), length);
    return std::filesystem::path(wide);
}

}  // namespace lapsmith
