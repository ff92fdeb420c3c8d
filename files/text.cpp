/*
 * Converts between UTF-8 and UTF-16, lowers ASCII letters and escapes text for logs. One strict
 * decoder serves both the conversion to UTF-16 and the escaping, and each caller decides what a
 * refused byte turns into. Surrogates pass through the decoder and encoders unchecked, so the
 * conversions can carry lone ones, while the escaping rejects them itself.
 */
#include "files/text.h"

#include <algorithm>
#include <optional>

namespace lapsmith {

namespace {

constexpr char16_t kReplacement = 0xfffd;

// The lead byte's high bits tell the sequence length and each further byte carries six bits:
// U+00E9 becomes C3 A9. Surrogates take the three-byte branch like other values of that size.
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
    // Leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, which splits into D83D and DE00.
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

bool is_surrogate(char32_t c) {
    return c >= 0xd800 && c <= 0xdfff;
}

// length counts the bytes used, 1 to 4 and never 0, so a loop that advances by it always ends.
struct Decoded {
    char32_t value;
    std::size_t length;
};

// The UTF-8 sequence at text[at], or nothing when its first byte begins none, or it is cut, has a
// byte that does not continue it, or is overlong or past U+10FFFF. A surrogate's three-byte form is
// let through: it is how a lone surrogate travels.
std::optional<Decoded> decode_at(std::string_view text, std::size_t at) {
    // Smallest value that needs each length, indexed by length. C0 80 decodes to 0, below the 0x80
    // for two bytes, and is refused as overlong.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return Decoded{lead, 1};
    // Tests the lead patterns 110xxxxx, 1110xxxx and 11110xxx; a stray continuation byte matches
    // none and gives 0.
    const std::size_t length = lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
    // The caller must pass at below the text's size, which also keeps this subtraction from
    // wrapping.
    if (length == 0 || length > text.size() - at) return std::nullopt;
    char32_t c = lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[at + k]);
        if ((byte & 0xc0) != 0x80) return std::nullopt;
        c = c << 6 | (byte & 0x3f);
    }
    if (c < kSmallest[length] || c > 0x10ffff) return std::nullopt;
    return Decoded{c, length};
}

bool is_plain_ascii(char c) {
    return c >= 0x20 && c < 0x7f;
}

// C1 as well: some terminals take U+009B for the start of an escape sequence.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0);
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t c = units[i];
        // Only a high unit directly followed by a low one is joined; D83D DE00 gives U+1F600. The
        // bounds test comes first, so a high unit at the end is written alone.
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
        const std::optional<Decoded> decoded = decode_at(text, i);
        put_utf16(out, decoded ? decoded->value : kReplacement);
        // After a refusal only one byte is skipped, so a valid character right behind a broken
        // sequence survives: E2 82 41 gives two U+FFFD and then A.
        i += decoded ? decoded->length : 1;
    }
    return out;
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string printable(std::string text) {
    if (std::all_of(text.begin(), text.end(), is_plain_ascii)) return text;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::optional<Decoded> decoded = decode_at(text, i);
        if (decoded && !is_control(decoded->value) && !is_surrogate(decoded->value)) {
            out.append(text, i, decoded->length);
            i += decoded->length;
            continue;
        }
        // Only the first byte is escaped here; the continuation bytes of a rejected character
        // begin no sequence, so the next passes escape them too. U+009B, stored as C2 9B, comes
        // out as \xc2\x9b.
        const auto byte = static_cast<unsigned char>(text[i++]);
        out += "\\x";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 15]);
    }
    return out;
}

}  // namespace lapsmith
