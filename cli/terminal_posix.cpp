#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include "cli/terminal.h"

namespace lapsmith::cli {

namespace {

static_assert(StopFlag::is_always_lock_free, "the signal handler may only touch lock-free atomics");

// A signal handler gets no argument, so it reaches the run's stop flag through this one process-wide
// pointer. It is set before the handler is installed and cleared after the old handler is back, and
// the handler does nothing but an atomic load and an atomic store, which are safe in a handler.
std::atomic<StopFlag*> interrupt_target{nullptr};

void on_interrupt(int) {
    if (StopFlag* stop = interrupt_target.load()) stop->store(1);
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void put_text(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

int stderr_terminal_width() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

InterruptCatcher::InterruptCatcher(StopFlag& stop) {
    struct sigaction previous {};
    if (sigaction(SIGINT, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
    interrupt_target.store(&stop);
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND puts the default action back after the first Ctrl-C, so the second one ends the
    // program at once; SA_RESTART keeps the console's own reads and writes from failing with EINTR.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    installed_ = sigaction(SIGINT, &action, nullptr) == 0;
}

InterruptCatcher::~InterruptCatcher() {
    if (!installed_) return;
    // Nothing else in the program handles SIGINT, so what was there before is the default.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    interrupt_target.store(nullptr);
}

}  // namespace lapsmith::cli
