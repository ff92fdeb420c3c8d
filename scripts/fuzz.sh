#!/usr/bin/env bash
# Runs every libFuzzer target for a while (default 60 s each), growing its corpus under fuzz/corpus and
# keeping any crash, leak or timeout reproducer under fuzz/regressions, which scripts/test.sh replays.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

scripts/install-deps.sh clang libclang-rt-14-dev cmake ninja-build
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for f in fuzz/*.cpp; do
        name=$(basename "$f" .cpp)
        case $name in replay_main | fuzz_support | make_seeds) continue ;; esac
        targets+=("$name")
    done
fi

# Seeds come from the synthesizer; they only enter a corpus that is still empty.
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
build/fuzz/bin/make_seeds "$seeds"

for name in "${targets[@]}"; do
    corpus=fuzz/corpus/$name
    found=fuzz/regressions/$name
    work=$(mktemp -d)
    mkdir -p "$corpus" "$found"
    if [ -z "$(ls -A "$corpus")" ] && [ -d "$seeds/$name" ]; then cp "$seeds/$name"/* "$corpus"/; fi
    echo "=== $name: ${seconds}s"
    build/fuzz/bin/fuzz_"$name" "$work" "$corpus" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$found/" 2>&1 |
        grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss|==[0-9]+==ERROR|SUMMARY)" || true
    # Keep the corpus small: only inputs that add coverage stay.
    merged=$(mktemp -d)
    build/fuzz/bin/fuzz_"$name" -merge=1 "$merged" "$corpus" "$work" >/dev/null 2>&1 || true
    rm -rf "$corpus" && mv "$merged" "$corpus"
    rm -rf "$work"
    echo "$name: corpus $(ls "$corpus" | wc -l) inputs, regressions $(ls "$found" | wc -l)"
done
