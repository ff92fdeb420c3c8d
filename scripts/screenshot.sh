#!/usr/bin/env bash
# Photographs the window over the sample tracks, on a virtual display under wine: idle
# (docs/window_idle.png), during and after writing a rebuilt copy (docs/window_during.png,
# docs/window.png), after a check run that was stopped (docs/window_stopped.png), after a dry run of an
# in-place rebuild (docs/window_dry_run.png) and after that rebuild was made and its originals restored
# (docs/window_restored.png).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth imagemagick

cmake --preset windows >/dev/null
cmake --build --preset windows -j 6 --target lapsmith_screenshot >/dev/null

work=$(mktemp -d)
trap 'WINEPREFIX="$work/wine" wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX="$work/wine"
wineboot -i >/dev/null 2>&1 || true
# Let the set-up's wineserver (and its display-less desktop) end before the display exists.
wineserver -w

# The driver pauses at each shot: it writes <shot>.ready holding the window's geometry and waits for
# <shot>.taken.
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
    work=$1
    wine build/windows/bin/lapsmith_screenshot.exe "$(winepath -w "$work")" &
    driver=$!
    for shot in idle during after stopped dry_run restored; do
        until [ -s "$work/$shot.ready" ]; do
            kill -0 "$driver" 2>/dev/null || { echo "the driver ended before the $shot shot"; exit 1; }
            sleep 0.2
        done
        sleep 0.5
        import -window root -crop "$(head -n 1 "$work/$shot.ready")" +repage "$work/$shot.png"
        touch "$work/$shot.taken"
    done
    wait "$driver"
' _ "$work"

mkdir -p docs
cp "$work/idle.png" docs/window_idle.png
cp "$work/during.png" docs/window_during.png
cp "$work/after.png" docs/window.png
cp "$work/stopped.png" docs/window_stopped.png
cp "$work/dry_run.png" docs/window_dry_run.png
cp "$work/restored.png" docs/window_restored.png
echo "wrote docs/window_idle.png, docs/window_during.png, docs/window.png, docs/window_stopped.png," \
    "docs/window_dry_run.png and docs/window_restored.png"
