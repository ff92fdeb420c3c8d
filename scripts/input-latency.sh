#!/usr/bin/env bash
# Measures how long the window takes to answer real input during the GUI test's 300-track check run
# under wine: Alt+O and a click on Stop (until Stop is disabled) and Alt+F4 (until the quit question
# shows), sent through the input queue at random moments of the run. Three rounds for each of 1, 4
# and all jobs; prints the median, the 99th percentile and the longest answer of each kind.
# Usage: scripts/input-latency.sh [TRIALS]   (trials of each kind per round, 20 by default)
# LAPSMITH_LATENCY_EXE names another build's lapsmith_input_latency.exe to measure (this tree's is built).
set -euo pipefail
cd "$(dirname "$0")/.."
trials=${1:-20}
scripts/install-deps.sh cmake ninja-build mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth
exe=${LAPSMITH_LATENCY_EXE:-}
if [ -z "$exe" ]; then
    cmake --preset windows >/dev/null
    cmake --build --preset windows -j 6 --target lapsmith_input_latency >/dev/null
    exe=build/windows/bin/lapsmith_input_latency.exe
fi

work=$(mktemp -d)
trap 'WINEPREFIX="$work/wine" wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX="$work/wine"
wineboot -i >/dev/null 2>&1 || true
wineserver -w

all=$(nproc)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $all hardware threads"
printf '%-6s %-6s %8s %10s %8s %10s  %s\n' jobs input trials "median ms" "p99 ms" "longest ms" "(run ended first)"
for jobs in 1 4 "$all"; do
    samples="$work/jobs$jobs"
    : >"$samples"
    for round in 1 2 3; do
        xvfb-run -a -s "-screen 0 1280x1024x24" wine "$exe" \
            "$jobs" "$trials" >"$work/round" 2>/dev/null || { echo "round $round with $jobs job(s) failed:"; cat "$work/round"; exit 1; }
        tr -d '\r' <"$work/round" >>"$samples"
    done
    for kind in key click close; do
        ended=$(grep -c "^# $kind: the run ended first" "$samples" || true)
        # The same percentile as scripts/ping-window.sh: the sorted sample at q * (n - 1).
        grep "^$kind " "$samples" | cut -d' ' -f2 | sort -g | awk -v jobs="$jobs" -v kind="$kind" -v ended="$ended" '
            { v[NR - 1] = $1 }
            END {
                n = NR
                printf "%-6s %-6s %8d %10.1f %8.1f %10.1f  %s\n", jobs, kind, n, v[int(0.5 * (n - 1))],
                       v[int(0.99 * (n - 1))], v[n - 1], ended
            }'
    done
done
