/*
 * Starts the window program through run_lapsmith, whose result becomes the exit code.
 */
#include <windows.h>

#include "window/main_window_win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    return lapsmith::run_lapsmith(instance, show);
}
