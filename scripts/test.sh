#!/usr/bin/env bash
# Builds native and Windows trees and runs every test: natively, under AddressSanitizer +
# UndefinedBehaviorSanitizer, under ThreadSanitizer (the run and its workers), and the Windows build
# under wine (with a virtual X display for the window test). Says at the start how long the whole run
# took here last time, prints each stage's build and test times, and ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# The last whole run's seconds on this machine, kept in the build folder.
duration_file=build/test-duration
minutes() { if [ "$1" -ge 60 ]; then echo "$(($1 / 60)) min $(($1 % 60)) s"; else echo "$1 s"; fi; }
if [ -s "$duration_file" ]; then
    echo "the whole run took $(minutes "$(cat "$duration_file")") on this machine last time"
else
    echo "the whole run takes about 25 min on a machine with 6 cores (no earlier run recorded here)"
fi
run_start=$SECONDS

scripts/install-deps.sh || { echo "could not install the build dependencies"; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
werror=-DLAPSMITH_WERROR=ON
passed=0
failed=0
log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT

# Adds ctest's "N tests failed out of M" line to the totals; a stage that could not build counts as
# one failure.
count() {
    local log=$1 line total fails
    line=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$log" | tail -n 1)
    if [ -z "$line" ]; then
        failed=$((failed + 1))
        return
    fi
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - fails))
    failed=$((failed + fails))
}

# stage NAME PRESET [CTEST ARGS...]; the command in `wrap` runs ctest (xvfb-run for the Windows tree).
wrap=()
stage() {
    local name=$1 preset=$2
    shift 2
    local log="$log_dir/$name.log" begun=$SECONDS built
    echo "=== $name: building ($(date -u +%H:%M:%S) UTC)"
    if ! { cmake --preset "$preset" $werror >"$log_dir/$name.configure" 2>&1 &&
           cmake --build --preset "$preset" -j "$jobs" >"$log_dir/$name.build" 2>&1; }; then
        tail -n 60 "$log_dir/$name.configure" "$log_dir/$name.build" 2>/dev/null
        echo "$name: build failed after $((SECONDS - begun)) s"
        failed=$((failed + 1))
        return
    fi
    built=$SECONDS
    echo "=== $name: built in $((built - begun)) s, testing"
    "${wrap[@]}" ctest --test-dir "build/$preset" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log"
    count "$log"
    echo "=== $name: tested in $((SECONDS - built)) s, $((SECONDS - begun)) s in all"
}

stage native native
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 stage asan asan
# The run, its workers and the front ends that drain the queue are what ThreadSanitizer is for.
TSAN_OPTIONS=halt_on_error=1 stage tsan tsan -R "files|surface|retessellation|batch|cli|window_logic"
export WINEDEBUG=-all
WINEPREFIX=$(mktemp -d /tmp/lapsmith-wine.XXXXXX)
export WINEPREFIX
wineboot -i >/dev/null 2>&1 || true
# Let the set-up finish, or the first window of the GUI test can find no desktop.
wineserver -w >/dev/null 2>&1 || true
wrap=(xvfb-run -a -s "-screen 0 1280x1024x24")
stage windows windows
wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"

echo
mkdir -p build
echo "$((SECONDS - run_start))" >"$duration_file"
echo "the whole run took $(minutes "$((SECONDS - run_start))")"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
