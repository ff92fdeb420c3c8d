/*
 * Finds the access key in a control's text, skipping "&&" pairs: "A&&B &Copy" gives 'c', a
 * trailing '&' gives 0.
 */
#include "window/controls.h"

namespace lapsmith {

char access_key(const char* text) {
    for (const char* c = text; c[0] != '\0'; ++c) {
        if (c[0] != '&') continue;
        if (c[1] == '&') {  // "&&" shows one '&'
            ++c;
            continue;
        }
        char key = c[1];
        return key >= 'A' && key <= 'Z' ? static_cast<char>(key - 'A' + 'a') : key;
    }
    return 0;
}

}  // namespace lapsmith
