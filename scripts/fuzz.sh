#!/usr/bin/env bash
# Runs every libFuzzer target for a while (default 60 s each), all targets at once, one process each,
# growing its corpus under fuzz/corpus and keeping any crash, leak, out-of-memory or timeout reproducer
# under fuzz/regressions, which the replay tests run. Ends with a table: target, seconds, executions,
# exec/s, corpus size, faults found.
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

# Seeds come from the synthesizer. Every run starts from them as well as from the corpus, and the merge
# keeps those that add coverage, so a new seed reaches a corpus that is already grown.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build/fuzz/bin/make_seeds "$scratch/seeds"

# A DAT entry may cover the whole archive, so the members read can cost the archive's size once per
# entry; that shows only in archives of a hundred KB and more (1000 entries over 2 MB ask for 2 GB).
# The dat target gets that room from its first run: libFuzzer would otherwise widen its length limit
# by a few bytes at a time.
length_options() {
    case $1 in
    dat) echo "-max_len=1048576 -len_control=0" ;;
    *) echo "-max_len=65536" ;;
    esac
}

# A model that does not lie on its track is looked up until 100 million sample points were compared,
# about 2 s in a release build and 30 s under this build's instrumentation on a busy machine; only a
# run far longer than that is a hang.
timeout_of() {
    case $1 in
    model | rebuild_model | rebuild_trk) echo 120 ;;
    *) echo 10 ;;
    esac
}

# One target for the whole time: a run that stops at a fault starts again for what is left, from the
# corpus grown so far, until the time is spent or five faults are kept.
campaign() {
    local name=$1 corpus=fuzz/corpus/$1 found=fuzz/regressions/$1 dir=$scratch/$1
    local seeds=$scratch/seeds/$1 limit start now left runs=0 execs=0 faults=0 n
    limit=$(timeout_of "$name")
    mkdir -p "$corpus" "$found" "$dir/new" "$seeds"
    start=$(date +%s)
    while :; do
        now=$(date +%s)
        left=$((start + seconds - now))
        if [ "$left" -le 0 ] || [ "$faults" -ge 5 ]; then break; fi
        runs=$((runs + 1))
        # A slow unit is no fault: its report stays off, so that only reproducers land in $found.
        # shellcheck disable=SC2046
        build/fuzz/bin/fuzz_"$name" "$dir/new" "$corpus" "$seeds" -max_total_time="$left" \
            -timeout="$limit" -report_slow_units="$limit" -rss_limit_mb=2048 $(length_options "$name") \
            -print_final_stats=1 -artifact_prefix="$found/" >"$dir/run$runs.log" 2>&1 || true
        n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/run$runs.log" | tail -1)
        execs=$((execs + ${n:-0}))
        grep -qE "^==[0-9]+== ?ERROR|^SUMMARY: " "$dir/run$runs.log" && faults=$((faults + 1))
    done
    now=$(date +%s)
    # Keep the corpus small: only inputs that add coverage stay. A merge that fails keeps the old corpus.
    mkdir -p "$dir/merged"
    # shellcheck disable=SC2046
    if build/fuzz/bin/fuzz_"$name" -merge=1 -rss_limit_mb=2048 $(length_options "$name") "$dir/merged" \
        "$corpus" "$dir/new" "$seeds" >"$dir/merge.log" 2>&1 && [ -n "$(ls -A "$dir/merged")" ]; then
        rm -rf "$corpus" && mv "$dir/merged" "$corpus"
    else
        echo "$name: merge failed, corpus left as it was" >&2
    fi
    printf '%s %d %d %d %d %d\n' "$name" $((now - start)) "$execs" $((execs / (now - start > 0 ? now - start : 1))) \
        "$(ls "$corpus" | wc -l)" "$faults" >"$dir/row"
    grep -hE "^==[0-9]+== ?ERROR|^SUMMARY: |^artifact_prefix|Test unit written" "$dir"/run*.log || true
}

echo "=== ${#targets[@]} targets, ${seconds}s each, in parallel"
for name in "${targets[@]}"; do campaign "$name" & done
wait

printf '\n| target | seconds | executions | exec/s | corpus | faults |\n|---|---|---|---|---|---|\n'
for name in "${targets[@]}"; do
    read -r n s e r c f <"$scratch/$name/row"
    printf '| %s | %s | %s | %s | %s | %s |\n' "$n" "$s" "$e" "$r" "$c" "$f"
done
