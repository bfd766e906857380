#!/bin/sh
# Installs a built tree into a temporary DESTDIR and checks what landed there:
# bin/modfuse runs (without arguments it prints its banner and usage and exits
# 0), and share/man/man1/modfuse.1 renders without a warning.
#   tools/install-check.sh [build folder]
set -eu
build=${1:-build}
prefix=/usr/local
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

fail() {
  echo "install-check: $*" >&2
  exit 1
}

DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >"$stage/install.log" || {
  cat "$stage/install.log" >&2
  fail "cmake --install failed"
}

tool="$stage$prefix/bin/modfuse"
page="$stage$prefix/share/man/man1/modfuse.1"
[ -x "$tool" ] || fail "$tool was not installed"
[ -f "$page" ] || fail "$page was not installed"

"$tool" </dev/null >"$stage/usage.out" 2>"$stage/usage.err" || fail "modfuse without arguments exited with $?"
grep -q '^modfuse [0-9][0-9.]* - System BIOS component editor' "$stage/usage.out" || fail "modfuse printed no banner"
grep -q '^Syntax:' "$stage/usage.out" || fail "modfuse printed no usage"

# The page: groff's warnings are errors here; then it is rendered as a reader
# sees it, through man when it is there.
if command -v groff >/dev/null 2>&1; then
  groff -man -Tutf8 -ww -z "$page" 2>"$stage/groff.err" || fail "groff failed on the manual page"
  [ ! -s "$stage/groff.err" ] || {
    cat "$stage/groff.err" >&2
    fail "groff warned about the manual page"
  }
fi
if command -v man >/dev/null 2>&1; then
  MANWIDTH=80 man -l "$page" >"$stage/page.txt" 2>"$stage/man.err" || {
    cat "$stage/man.err" >&2
    fail "man -l failed on the manual page"
  }
  grep -v -i 'locale' "$stage/man.err" >"$stage/man.other" || true
  [ ! -s "$stage/man.other" ] || {
    cat "$stage/man.other" >&2
    fail "man -l warned about the manual page"
  }
elif command -v groff >/dev/null 2>&1; then
  groff -man -Tutf8 "$page" >"$stage/page.txt"
else
  fail "neither man nor groff is installed (Debian: apt-get install -y man-db groff-base)"
fi
grep -q 'modfuse' "$stage/page.txt" || fail "the manual page rendered empty"
grep -q 'SYNOPSIS' "$stage/page.txt" || fail "the manual page has no SYNOPSIS"

echo "install-check: $prefix/bin/modfuse runs and $prefix/share/man/man1/modfuse.1 renders (staged in a temporary DESTDIR)"
