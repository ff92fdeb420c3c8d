#!/usr/bin/env bash
# Builds the release from the checked-out commit and writes
#   dist/lapsmith-VERSION-win64.zip          lapsmith.exe, lapsmith-cli.exe, README.txt, samples/TRACKS,
#                                            licence, notices
#   dist/lapsmith-VERSION-linux-x86_64.tar.gz  lapsmith-cli, README.txt, samples/TRACKS, licence, notices
# README.txt is the users' guide (docs/user-readme.txt), the sample tracks are the synthesizer's. The
# Linux lapsmith-cli is linked wholly statically (the C and C++ runtimes included), so it needs no
# library of the system it runs on.
# VERSION is the project's version in the top CMakeLists.txt. Both archives are reproducible: each
# build starts from an empty folder, file times are the commit's time, names are in a fixed order and
# nothing records the build's place, user or clock, so the same commit gives the same bytes.
# Usage: scripts/package.sh [--check]   (--check: also start the archive's lapsmith.exe under wine,
# unpacked into a folder of its own, and wait for its window; and check the samples with the unpacked
# Linux lapsmith-cli inside an empty chroot, where no library can be found, when run as root)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
check=0
[ "${1:-}" = "--check" ] && check=1

scripts/install-deps.sh cmake ninja-build g++ mingw-w64 g++-mingw-w64-x86-64-posix \
    libcli11-dev nlohmann-json3-dev zip
[ "$check" -eq 1 ] && scripts/install-deps.sh wine wine64 xvfb xauth x11-utils unzip

# The archives hold the working tree; the commit's time stamps them.
[ -z "$(git status --porcelain)" ] || echo "note: the working tree has changes that are not committed"
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export TZ=UTC LC_ALL=C
# Sources are named relative to the tree (the toolchain keeps the link time out of the PE header).
flags="-ffile-prefix-map=$root=."

build() {  # build PRESET FOLDER LINK_FLAGS TARGETS...
    local preset=$1 dir=$2 link=$3
    shift 3
    rm -rf "$dir"
    cmake --preset "$preset" -B "$dir" -DLAPSMITH_TESTS=OFF -DLAPSMITH_BENCH=OFF \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" ${link:+-DCMAKE_EXE_LINKER_FLAGS="$link"} \
        >"$dir.log" 2>&1 ||
        { cat "$dir.log"; exit 1; }
    cmake --build "$dir" -j 6 --target "$@" >>"$dir.log" 2>&1 || { tail -n 40 "$dir.log"; exit 1; }
}

mkdir -p build
# The Windows toolchain links statically already.
build windows build/package-windows "" lapsmith lapsmith-cli
build native build/package-native -static lapsmith-cli lapsmith-samples
if objdump -p build/package-native/bin/lapsmith-cli | grep -q NEEDED; then
    echo "the Linux lapsmith-cli still needs shared libraries:"
    objdump -p build/package-native/bin/lapsmith-cli | grep NEEDED
    exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package-windows/CMakeCache.txt)
[ -n "$version" ] || { echo "no project version in the CMake cache"; exit 1; }

notices() {
    echo "Lapsmith includes code from the following projects, under the licences below."
    for doc in libcli11-dev:CLI11 nlohmann-json3-dev:nlohmann-json mingw-w64-x86-64-dev:"mingw-w64 runtime (Windows programs only)"; do
        echo
        echo "================================================================================"
        echo "${doc#*:}"
        echo "================================================================================"
        cat "/usr/share/doc/${doc%%:*}/copyright"
    done
}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
build/package-native/bin/lapsmith-samples "$stage/samples" >/dev/null
# stage_files FOLDER PROGRAMS...: the programs (stripped), the README, the licence and the notices.
stage_files() {
    local folder=$stage/$1 strip=$2
    shift 2
    mkdir -p "$folder"
    for program in "$@"; do
        cp "$program" "$folder/"
        "$strip" --strip-all "$folder/$(basename "$program")"
    done
    sed "s/@VERSION@/$version/" docs/user-readme.txt >"$folder/README.txt"
    cp LICENSE "$folder/"
    notices >"$folder/THIRD-PARTY-NOTICES.txt"
    mkdir -p "$folder/samples"
    cp -R "$stage/samples/TRACKS" "$folder/samples/"
    find "$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    chmod -R u=rwX,go=rX "$folder"
}

win=lapsmith-$version-win64
linux=lapsmith-$version-linux-x86_64
stage_files "$win" x86_64-w64-mingw32-strip build/package-windows/bin/lapsmith.exe build/package-windows/bin/lapsmith-cli.exe
stage_files "$linux" strip build/package-native/bin/lapsmith-cli

mkdir -p dist
rm -f "dist/$win.zip" "dist/$linux.tar.gz"
# zip: names in sorted order, no extra fields (owners, extended times).
(cd "$stage" && find "$win" -print | sort | zip -X -D -q -9 "$root/dist/$win.zip" -@)
tar -C "$stage" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --format=gnu -cf - "$linux" | gzip -n -9 >"dist/$linux.tar.gz"
(cd dist && sha256sum "$win.zip" "$linux.tar.gz")

if [ "$check" -eq 1 ]; then
    # The unpacked lapsmith.exe, alone in a folder, must open its window (no DLL beside it needed).
    try=$(mktemp -d)
    trap 'rm -rf "$stage"; WINEPREFIX="$try/wine" wineserver -k >/dev/null 2>&1 || true; rm -rf "$try"' EXIT
    unzip -q "dist/$win.zip" -d "$try/unpacked"
    export WINEDEBUG=-all WINEPREFIX="$try/wine"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
        cd "$1"
        wine lapsmith-cli.exe --version
        wine lapsmith.exe &
        program=$!
        for _ in $(seq 1 120); do
            if xwininfo -root -tree | grep -q "\"Lapsmith\""; then
                echo "lapsmith.exe opened its window from $1"
                kill "$program" 2>/dev/null || true
                exit 0
            fi
            sleep 0.5
        done
        echo "lapsmith.exe opened no window"
        exit 1
    ' _ "$try/unpacked/$win"

    # The unpacked Linux lapsmith-cli, alone in an empty root with its samples, must check them.
    if [ "$(id -u)" -eq 0 ]; then
        tar -C "$try" -xzf "dist/$linux.tar.gz"
        mkdir -p "$try/$linux/tmp"
        status=0
        chroot "$try/$linux" /lapsmith-cli check -q /samples/TRACKS || status=$?
        [ "$status" -le 1 ] || { echo "lapsmith-cli did not run in an empty root"; exit 1; }
        echo "lapsmith-cli checked the samples in an empty root (no system library)"
    fi
fi
