#pragma once
// The message of the Error a call throws, so tests can pin texts exactly.

#include <string>

#include "files/bytes.h"

namespace lapsmith::testing {

template <class F>
std::string error_text(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace lapsmith::testing
