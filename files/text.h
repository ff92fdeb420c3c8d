#pragma once
// Text conversions between wide paths and the system's narrow code page.

#include <filesystem>
#include <string>

namespace lapsmith {

/// A path as narrow text in the system's code page (Windows: the ANSI code page, refusing characters
/// it cannot represent with std::range_error; elsewhere: the path's native bytes).
std::string narrow(const std::filesystem::path& path);

/// The inverse of narrow: narrow text in the system's code page as a path.
std::filesystem::path path_from_narrow(const std::string& text);

/// The text with every control byte (0x00 to 0x1f, 0x7f) written as \xNN, for one line of a log: a
/// line break or an escape sequence in a file name must not split the line or reach the terminal.
std::string printable(std::string text);

/// Lowers only the ASCII letters A to Z; every other byte stays.
std::string lower_ascii(std::string text);

}  // namespace lapsmith
