#!/usr/bin/env bash
# Builds the native Release tree and runs the benchmarks (Google Benchmark), one core at a time.
# Usage: scripts/bench.sh [REGEX]    e.g. scripts/bench.sh 'Retessellate|Rebuild'
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++ libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" --target lapsmith_bench
build/native/bin/lapsmith_bench --benchmark_filter="${1:-.}" --benchmark_counters_tabular=true
