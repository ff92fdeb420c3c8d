#include "files/text.h"

#include <algorithm>
#include <optional>

namespace lapsmith {

namespace {

constexpr char16_t kReplacement = 0xfffd;

void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

void put_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
        return;
    }
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xd800 | c >> 10));
    out.push_back(static_cast<char16_t>(0xdc00 | (c & 0x3ff)));
}

bool is_high_surrogate(char32_t c) {
    return c >= 0xd800 && c <= 0xdbff;
}

bool is_low_surrogate(char32_t c) {
    return c >= 0xdc00 && c <= 0xdfff;
}

// The value of the sequence of `length` bytes at text[at] (its lead byte already read as `lead`), or
// nothing when it is cut, has a byte that does not continue it, or is overlong or past U+10FFFF.
// A surrogate's three-byte form is let through: it is how a lone surrogate travels.
std::optional<char32_t> sequence_value(std::string_view text, std::size_t at, std::size_t length,
                                       char32_t lead) {
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (length > text.size() - at) return std::nullopt;
    char32_t c = lead;
    for (std::size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[at + k]);
        if ((byte & 0xc0) != 0x80) return std::nullopt;
        c = c << 6 | (byte & 0x3f);
    }
    if (c < kSmallest[length] || c > 0x10ffff) return std::nullopt;
    return c;
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t c = units[i];
        if (is_high_surrogate(c) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            put_utf8(out, 0x10000 + ((c - 0xd800) << 10) + (units[i + 1] - 0xdc00));
            ++i;
        } else {
            put_utf8(out, c);
        }
    }
    return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80       ? 1
                                   : lead >> 5 == 6  ? 2
                                   : lead >> 4 == 14 ? 3
                                   : lead >> 3 == 30 ? 4
                                                     : 0;
        if (length == 1) {
            out.push_back(lead);
            ++i;
            continue;
        }
        const char32_t lead_bits = length == 0 ? 0 : lead & (0x7f >> length);
        const std::optional<char32_t> c =
            length == 0 ? std::nullopt : sequence_value(text, i, length, lead_bits);
        if (!c) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        put_utf16(out, *c);
        i += length;
    }
    return out;
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string printable(std::string text) {
    const auto is_control = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    };
    if (std::none_of(text.begin(), text.end(), is_control)) return text;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        if (!is_control(c)) {
            out.push_back(c);
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 15]);
    }
    return out;
}

}  // namespace lapsmith
