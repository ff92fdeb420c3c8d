#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "cli/terminal.h"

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
