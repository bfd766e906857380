#!/usr/bin/env bash
# Squeeze benchmark: the squeezed member data against the bit-exact one, in one
# run: over the real modules with each idea of the squeeze added in turn, then
# over pictures, then the speed with the worker threads.
#   bench/squeeze.sh [BUILD_DIR]     (default: build; a Release build)
# Real modules: tests/data/lh5/*.bin, ../shared/vectors/lh5/*.bin when present
# (files with the same bytes counted once) and the logo of
# tests/data/lh5-expand-only. Pictures: the real logos among them
# (v04, v05) and tests/data/epa-cell, the small bitmaps of tests/data/bitmaps,
# and the 640 x 480 16-colour set that bench/pictures.sh makes (when
# ImageMagick's convert is installed).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
TOOL=$(realpath "$BUILD/bench/modfuse-lzh")
[ -x "$TOOL" ] || { echo "build first: $TOOL is missing" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

declare -A seen=()
unique() {
    local f sum
    for f in "$@"; do
        [ -f "$f" ] || continue
        sum=$(sha1sum "$f" | cut -d' ' -f1)
        [ -n "${seen[$sum]:-}" ] && continue
        seen[$sum]=1
        echo "$f"
    done
}
mapfile -t modules < <(unique tests/data/lh5/*.bin ../shared/vectors/lh5/*.bin tests/data/lh5-expand-only/*.bin)
real_logos=(tests/data/lh5/v04_4002_epa_logo_small.bin tests/data/lh5-expand-only/v05_4000_logo.bin
            tests/data/epa-cell/energy_17x6.bin)
small_bitmaps=(tests/data/bitmaps/*.* tests/data/bitmaps/legacy/*)
made=()
if command -v convert >/dev/null 2>&1 && bench/pictures.sh "$BUILD" "$WORK/pictures" >/dev/null 2>&1; then
    made=("$WORK"/pictures/*.logo)
else
    echo "(convert is missing or failed: no 640 x 480 pictures)"
fi

echo "== real modules, each idea added in turn, one thread (ratios: squeeze / bit-exact member data)"
"$TOOL" -a -j1 zbench "${modules[@]}"
echo
echo "== real modules, all threads, per file"
"$TOOL" -v zbench "${modules[@]}"
echo
echo "== pictures: real logos, small bitmaps and 640 x 480 pictures, each idea added in turn, one thread"
"$TOOL" -a -j1 zbench "${real_logos[@]}" "${small_bitmaps[@]}" "${made[@]}"
echo
echo "== the real logos, per file"
"$TOOL" -v zbench "${real_logos[@]}"
if [ ${#made[@]} -gt 0 ]; then
    echo
    echo "== the 640 x 480 pictures, all threads, per file"
    "$TOOL" -v zbench "${made[@]}"
fi
echo
cat tests/data/lh5/*.bin > "$WORK/image.bin"
while [ "$(stat -c %s "$WORK/image.bin")" -lt 262144 ]; do cat tests/data/lh5/*.bin >> "$WORK/image.bin"; done
head -c 262144 "$WORK/image.bin" > "$WORK/image256.bin"
for j in -j1 -j2 ""; do
    echo "== 256 KB image made of the modules, ${j:-all} thread(s)"
    "$TOOL" $j zbench "$WORK/image256.bin"
done
