#!/usr/bin/env bash
# Builds the native Release tree and runs the benchmarks (Google Benchmark), one core at a time.
# Usage: scripts/bench.sh [REGEX]    e.g. scripts/bench.sh 'Retessellate|Rebuild'
# When REGEX takes in the check's benchmarks (BM_measure_road_*), they run again from a second tree
# built without the lookups' prefetch hints (LAPSMITH_PREFETCH=OFF), to show what the hints gain.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++ libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
filter=${1:-.}
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target lapsmith_bench
build/native/bin/lapsmith_bench --benchmark_filter="$filter" --benchmark_counters_tabular=true

checks=$(build/native/bin/lapsmith_bench --benchmark_list_tests=true --benchmark_filter="$filter" |
    grep '^BM_measure_road_' || true)
if [[ -n "$checks" ]]; then
    cmake -S . -B build/bench-without-prefetch -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAPSMITH_TESTS=OFF \
        -DLAPSMITH_PREFETCH=OFF >/dev/null
    cmake --build build/bench-without-prefetch -j "$jobs" --target lapsmith_bench
    echo "The same checks built without prefetch hints:"
    regex="^($(echo "$checks" | sed 's/[][()/.*+?^$|]/\\&/g' | paste -sd'|'))\$"
    build/bench-without-prefetch/bin/lapsmith_bench --benchmark_filter="$regex" --benchmark_counters_tabular=true
fi
