#pragma once
// Text conversions: paths as UTF-8 text, UTF-16 text as UTF-8 and back, and log-safe text.

#include <filesystem>
#include <string>
#include <string_view>

namespace lapsmith {

/// A path as narrow text, UTF-8 (Windows: converted from its UTF-16 name; elsewhere: the path's
/// native bytes as they are). Never throws: a lone surrogate, which Windows allows in a name and no
/// UTF-8 can hold, keeps its three-byte form, so that path_from_narrow gives the same path back.
std::string narrow(const std::filesystem::path& path);

/// The inverse of narrow. Never throws: on Windows a byte that begins no UTF-8 sequence becomes
/// U+FFFD.
std::filesystem::path path_from_narrow(const std::string& text);

/// UTF-16 code units as UTF-8; a lone surrogate becomes its three-byte form (ED A0 80 to ED BF BF).
std::string utf8_from_utf16(std::u16string_view units);

/// UTF-8 as UTF-16 code units, the inverse of utf8_from_utf16 (the three-byte form of a surrogate
/// gives the lone surrogate back). A byte that begins no sequence, an overlong form, a value past
/// U+10FFFF or a cut sequence becomes one U+FFFD per byte.
std::u16string utf16_from_utf8(std::string_view text);

#ifdef _WIN32
/// The same two conversions over the wide text of Windows calls.
std::string utf8_from_wide(std::wstring_view wide);
std::wstring wide_from_utf8(std::string_view text);
#endif

/// The text with every control character (U+0000 to U+001F, U+007F to U+009F) written as \xNN for
/// each of its bytes, for one line of a log: a line break or an escape sequence in a file name must
/// not split the line or reach the terminal. So is every byte that is not part of well-formed UTF-8
/// (a lone surrogate's form, a name in another encoding): the log stays UTF-8 throughout and still
/// names such a file exactly.
std::string printable(std::string text);

/// Lowers only the ASCII letters A to Z; every other byte stays.
std::string lower_ascii(std::string text);

}  // namespace lapsmith
