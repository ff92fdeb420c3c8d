#pragma once
// The few console services that differ between Windows and POSIX.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "batch/run.h"

namespace lapsmith::cli {

/// The program's arguments as UTF-8 text. Windows hands main them in the ANSI code page, which
/// cannot hold most names, so there they are read again from the wide command line.
std::vector<std::string> utf8_arguments(int argc, char** argv);

/// Writes UTF-8 text to out: on Windows to a console as UTF-16 (the console's code page would garble
/// any name outside it), elsewhere and when redirected as the bytes themselves.
void put_text(std::FILE* out, std::string_view text);

/// True when standard error is a terminal, where a progress bar can be redrawn in place.
bool stderr_is_terminal();

/// The width in columns of the terminal on standard error; 80 when it cannot be told.
int stderr_terminal_width();

/// While it lives, Ctrl-C sets the stop flag instead of ending the program; a second Ctrl-C ends it
/// at once. A program started with Ctrl-C ignored (a background job) leaves it ignored. At most one
/// may live at a time.
class InterruptCatcher {
  public:
    explicit InterruptCatcher(StopFlag& stop);
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  private:
    bool installed_ = false;
};

}  // namespace lapsmith::cli
