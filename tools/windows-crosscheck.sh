#!/usr/bin/env bash
# The Windows executable, run under Wine, against the Linux one on the sample
# image: the listing is the same file byte for byte, and an add, a release
# and an extract give the same image and the same extracted file.
#   tools/windows-crosscheck.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
wine=${WINE:-wine}
linux="$linux_build/modfuse"
windows="$windows_build/modfuse.exe"
sample="$linux_build/tests/modfuse-sample"
for f in "$linux" "$windows" "$sample"; do
  [ -x "$f" ] || { echo "windows-crosscheck: $f is missing; build it first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows"
"$sample" "$work/sample.bin" >/dev/null
# An add payload with line breaks in it, which a text-mode write would change.
printf 'first line\nsecond line\r\nthird\n' > "$work/note.txt"
for f in sample.bin note.txt; do
  cp "$work/$f" "$work/linux/$f"
  cp "$work/$f" "$work/windows/$f"
done

failed=0
same() {  # what, file
  if cmp -s "$work/linux/$2" "$work/windows/$2"; then
    echo "same: $1 ($2)"
  else
    echo "DIFFERENT: $1 ($2)" >&2
    failed=1
  fi
}
# Runs one command line in both folders; exit codes must agree too.
both() {  # what, output file, arguments...
  local what=$1 out=$2
  shift 2
  local rl=0 rw=0
  (cd "$work/linux" && "$linux" "$@" > "$out" 2> "$out.err" < /dev/null) || rl=$?
  (cd "$work/windows" && "$wine" "$windows" "$@" > "$out" 2> "$out.err" < /dev/null) || rw=$?
  if [ "$rl" != "$rw" ]; then
    echo "DIFFERENT: $what exits $rl on Linux, $rw under Wine" >&2
    failed=1
  fi
  same "$what: standard output" "$out"
  same "$what: standard error" "$out.err"
}

# Each edit must have done something, or equal files would prove nothing.
changed() {  # what, file, earlier copy
  if cmp -s "$work/linux/$2" "$3"; then
    echo "UNCHANGED: $1 ($2)" >&2
    failed=1
  fi
}

both "listing" list.txt sample.bin /D
grep -q "vgabios.rom" "$work/linux/list.txt" || { echo "the listing shows no VGA ROM" >&2; failed=1; }
both "add" add.txt sample.bin /oem1 note.txt /err
same "add: image" sample.bin
changed "add: image" sample.bin "$work/sample.bin"
cp "$work/linux/sample.bin" "$work/after-add.bin"
both "release" release.txt sample.bin /logo release /err
same "release: image" sample.bin
changed "release: image" sample.bin "$work/after-add.bin"
both "extract" extract.txt sample.bin /vga extract --name vga-copy.rom /err
same "extract: extracted file" vga-copy.rom
[ -s "$work/linux/vga-copy.rom" ] || { echo "nothing was extracted" >&2; failed=1; }
same "extract: image" sample.bin
both "listing after the edits" list2.txt sample.bin /D
exit $failed
