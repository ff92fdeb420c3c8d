#!/usr/bin/env bash
# The main job in one command: install what is missing, build, write the sample tracks, check them,
# rebuild them into a new folder with an HTML report and check the copy, then show before and after
# side by side; then rebuild one track the plain rebuild leaves alone with --settle, and say where the
# report is. The build shows as one line that counts its steps, and every step says how long it took.
set -euo pipefail
export LC_ALL=C  # sort and join must agree on the order
cd "$(dirname "$0")/.."

# Milliseconds since the epoch, and the time since START as "1.23 s".
now_ms() { echo $(($(date +%s%N) / 1000000)); }
took() { local ms=$(($(now_ms) - $1)); printf '%d.%02d s' $((ms / 1000)) $((ms % 1000 / 10)); }

# The build as one line: ninja's "[12/161]" counter redrawn in place on a terminal, the whole log kept
# in build/demo-build.log and shown only when the build fails.
build() {
    local log=build/demo-build.log status=0 shown=""
    mkdir -p build
    cmake --preset native >"$log" 2>&1 || { cat "$log"; exit 1; }
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] && [ -t 1 ]; then
            shown="building: ${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} steps"
            printf '\r%s' "$shown"
        fi
    done < <(cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" 2>&1; echo "exit $?")
    [ -n "$shown" ] && printf '\r%*s\r' "${#shown}" ""
    status=$(tail -n 1 "$log" | sed -n 's/^exit //p')
    if [ "${status:-1}" -ne 0 ]; then
        tail -n 60 "$log"
        echo "the build failed (the whole log: $log)"
        exit 1
    fi
}

start=$(now_ms)
scripts/install-deps.sh cmake ninja-build g++ libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
build
echo "built into build/native/bin ($(took "$start"))"

bin=build/native/bin
samples=build/samples
tracks=$samples/TRACKS
rebuilt=$samples/TRACKS_rebuilt
settled=$samples/Raised_settled
report=$samples/report
# The sample writer refuses to overwrite, so every demo starts from a fresh set.
rm -rf "$samples"
"$bin/lapsmith-samples" "$samples"

# run TITLE LOG ARGS...: shows and keeps the log; exit 1 (some track FAILED) is part of the show, and
# the samples hold such a track on purpose.
run() {
    local title=$1 log=$2 status=0 begun
    shift 2
    echo
    echo "== $title: lapsmith-cli $*"
    begun=$(now_ms)
    "$bin/lapsmith-cli" "$@" | tee "$log" || status=$?
    [ "$status" -le 1 ] || { echo "lapsmith-cli ended with status $status"; exit "$status"; }
    echo "-- $title took $(took "$begun")"
}

# The figures of each track of a check log: "NAME<TAB>median / p90 / max in" (or the status).
figures() {
    awk '/^$/ { exit }
         /^[^ ].*: / && !/ track\(s\) found$/ { if (name != "") print name "\t" shown
                                                 name = $0; sub(/: .*/, "", name); shown = $0; sub(/^[^:]*: /, "", shown) }
         /^    before: / { shown = $0; sub(/^    before: /, "", shown) }
         END { if (name != "") print name "\t" shown }' "$1"
}

run "check" "$samples/check.log" check "$tracks"

begun=$(now_ms)
if "$bin/lapsmith-cli" rebuild "$tracks" --out "$rebuilt" --report "$report" --verbose \
       >"$samples/rebuild.log" 2>"$samples/rebuild.err" || [ $? -eq 1 ]; then
    echo
    echo "== rebuild: lapsmith-cli rebuild $tracks --out $rebuilt --report $report --verbose"
    cat "$samples/rebuild.log"
    echo "-- rebuild took $(took "$begun")"
    run "check of the copy" "$samples/check_rebuilt.log" check "$rebuilt"
    echo
    echo "== before and after (median / p90 / max, inches)"
    join -t $'\t' -a 1 -e "-" -o 0,1.2,2.2 <(figures "$samples/check.log" | sort) \
        <(figures "$samples/check_rebuilt.log" | sort) |
        awk -F '\t' 'BEGIN { printf "%-24s  %-40s  %s\n", "track", "before", "after" }
                     { printf "%-24s  %-40s  %s\n", $1, $2, $3 }'

    # Raised lies 1.5 in above its surface, too far off for its road to count as road, so the rebuild
    # above left it alone. --settle first puts that road on the surface, with the walls, kerbs and
    # decals on it; the rebuild then goes on as before.
    run "rebuild with --settle" "$samples/settle.log" rebuild "$tracks/Raised" --out "$settled" --settle
    echo
    echo "== Raised, before and after (median / p90 / max, inches)"
    printf '%-24s  %s\n' "as found" "$(figures "$samples/check.log" | awk -F '\t' '$1 == "Raised" { print $2 }')" \
        "rebuilt" "$(sed -n 's/^Raised: //p' "$samples/rebuild.log")" \
        "rebuilt with --settle" "$(sed -n 's/^    after: *//p' "$samples/settle.log")"
    echo
    echo "== the report: open $report/index.html in a browser (one page per track, maps of where the road is off)"
    echo "== the whole demo took $(took "$start")"
else
    cat "$samples/rebuild.err"
    exit 2
fi
