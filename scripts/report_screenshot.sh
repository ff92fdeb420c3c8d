#!/usr/bin/env bash
# Photographs the HTML report in headless Chromium: the sample tracks are rebuilt into a copy with
# --report; Hillside's page (before and after side by side) is shot at 1280 px and at phone width, and
# the run's index at 1280 px: docs/report.png, docs/report_phone.png and docs/report_index.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++ libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev chromium

cmake --preset native >/dev/null
cmake --build --preset native -j 6 --target lapsmith-cli lapsmith-samples >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/native/bin/lapsmith-samples "$work" >/dev/null
build/native/bin/lapsmith-cli rebuild "$work/TRACKS" --out "$work/COPY" --report "$work/report" >/dev/null || true
page=$(ls "$work/report"/Hillside-*.html)

sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
# shoot WIDTH HEIGHT OUT PAGE: the browser starts each time with a profile of its own and no network.
shoot() {
    local profile
    profile=$(mktemp -d -p "$work")
    chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --hide-scrollbars "${sandbox[@]}" \
        --user-data-dir="$profile" --window-size="$1,$2" --screenshot="$3" "file://$4" >/dev/null 2>&1
    echo "wrote $3"
}
shoot 1280 1900 docs/report.png "$page"
shoot 390 1400 docs/report_phone.png "$page"
shoot 1280 1120 docs/report_index.png "$work/report/index.html"
