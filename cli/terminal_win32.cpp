#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <stdio.h>
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <algorithm>

#include "cli/terminal.h"
#include "files/text.h"

namespace lapsmith::cli {

namespace {

static_assert(StopFlag::is_always_lock_free, "the console handler may only touch lock-free atomics");

// The console calls its handler on a thread of its own and without an argument, so the handler
// reaches the run's stop flag through this one process-wide pointer. It is set before the handler is
// added and cleared after it is removed.
std::atomic<StopFlag*> interrupt_target{nullptr};

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    StopFlag* stop = interrupt_target.load();
    if (!stop) return FALSE;
    // The first press only asks the run to stop; on the second, the default handler ends the process.
    return stop->exchange(1) == 0 ? TRUE : FALSE;
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(utf8_from_wide(wide[i]));
    LocalFree(wide);
    return arguments;
}

void put_text(std::FILE* out, std::string_view text) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        std::fwrite(text.data(), 1, text.size(), out);
        return;
    }
    // What the C runtime still holds for this stream goes out first, to keep the order.
    std::fflush(out);
    const std::wstring wide = wide_from_utf8(text);
    // In pieces, as old consoles refuse a single large write; never between the halves of a pair.
    constexpr std::size_t kPiece = 8192;
    std::size_t at = 0;
    while (at < wide.size()) {
        std::size_t length = std::min(kPiece, wide.size() - at);
        if (length < wide.size() - at && wide[at + length - 1] >= 0xd800 && wide[at + length - 1] < 0xdc00)
            --length;
        DWORD written = 0;
        WriteConsoleW(handle, wide.data() + at, static_cast<DWORD>(length), &written, nullptr);
        at += length;
    }
}

bool stderr_is_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}

int stderr_terminal_width() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? width : 80;
}

InterruptCatcher::InterruptCatcher(StopFlag& stop) {
    interrupt_target.store(&stop);
    installed_ = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

InterruptCatcher::~InterruptCatcher() {
    if (installed_) SetConsoleCtrlHandler(on_console_event, FALSE);
    interrupt_target.store(nullptr);
}

}  // namespace lapsmith::cli
