#!/usr/bin/env bash
# Measures the window's responsiveness during the GUI test's 300-track check run under wine: an
# outside program pings the window (WM_NULL round trips) for as long as it is open and prints the
# median, the 99th percentile and the longest round trip.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth
cmake --preset windows >/dev/null
cmake --build --preset windows -j 6 --target test_window_gui lapsmith_ping >/dev/null

work=$(mktemp -d)
trap 'WINEPREFIX="$work/wine" wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX="$work/wine"
wineboot -i >/dev/null 2>&1 || true
wineserver -w

xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    wine build/windows/bin/lapsmith_ping.exe &
    ping=$!
    wine build/windows/bin/test_window_gui.exe --gtest_filter="*ThreeHundredTracks*" | grep -E "OK|FAILED|PASSED"
    wait "$ping"
'
