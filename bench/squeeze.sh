#!/usr/bin/env bash
# Squeeze benchmark: the squeezed member data against the bit-exact one over
# the real modules, each idea of the squeeze in turn, then the bitmaps alone,
# then a 256 KB image made of the modules, with one and with two threads.
#   bench/squeeze.sh [BUILD_DIR]     (default: build)
# Modules: tests/data/lh5/*.bin, ../shared/vectors/lh5/*.bin when present
# (files with the same bytes counted once), tests/data/lh5-expand-only/*.bin
# and tests/data/bitmaps/*.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
TOOL=$(realpath "$BUILD/bench/modfuse-lzh")
[ -x "$TOOL" ] || { echo "build first: $TOOL is missing" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

declare -A seen=()
files=()
add() {
    local f sum
    for f in "$@"; do
        [ -f "$f" ] || continue
        sum=$(sha1sum "$f" | cut -d' ' -f1)
        [ -n "${seen[$sum]:-}" ] && continue
        seen[$sum]=1
        files+=("$f")
    done
}
add tests/data/lh5/*.bin ../shared/vectors/lh5/*.bin tests/data/lh5-expand-only/*.bin tests/data/bitmaps/*
bitmaps=(tests/data/bitmaps/* tests/data/lh5-expand-only/*logo*.bin)

echo "== all modules, each idea added in turn (ratios: squeeze / bit-exact member data)"
"$TOOL" -a -j1 zbench "${files[@]}"
echo
echo "== logos and bitmaps"
"$TOOL" -j1 -v zbench "${bitmaps[@]}"
echo
cat tests/data/lh5/*.bin > "$WORK/image.bin"
while [ "$(stat -c %s "$WORK/image.bin")" -lt 262144 ]; do cat tests/data/lh5/*.bin >> "$WORK/image.bin"; done
head -c 262144 "$WORK/image.bin" > "$WORK/image256.bin"
for j in 1 2; do
    echo "== 256 KB image, $j thread(s)"
    "$TOOL" -j$j zbench "$WORK/image256.bin"
done
