/*
 * Lowers A to Z by byte arithmetic, so no locale affects it.
 */
#include "files/text.h"

namespace lapsmith {

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace lapsmith
