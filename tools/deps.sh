#!/bin/sh
# Makes sure that the build dependencies of `make sample` or `make test` are
# there before the build starts.
#   tools/deps.sh sample   g++, cmake, make (ninja-build when it can be had)
#   tools/deps.sh test     the same and libgtest-dev; lhasa, nasm, imagemagick
#                          and acpica-tools when they can be had (the tests that
#                          use them skip without them)
#   tools/deps.sh web      the WebAssembly build: emscripten, cmake, nlohmann-json, and
#                          pci.ids, whose names the page gets in a compressed copy
#   tools/deps.sh web-test the browser tests: chromium, node and npm
# Missing packages are installed with apt-get as root, or through `sudo -n`
# when that works without a password. Otherwise the script prints the one
# apt-get line that is needed and fails when a required package is missing;
# a missing optional package is only named.
# MODFUSE_DEPS=check only looks and tells, it never installs.
set -eu

what=${1:-}
case $what in
  sample | test | web | web-test) ;;
  *)
    echo "usage: tools/deps.sh sample|test|web|web-test" >&2
    exit 2
    ;;
esac

have_command() { command -v "$1" >/dev/null 2>&1; }
have_package() {
  have_command dpkg-query || return 1
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q ' installed$'
}

need=""  # the build cannot go without these
want=""  # these only make the build faster or let more tests run

if [ -n "${CXX:-}" ]; then
  have_command "$CXX" || need="$need g++"
else
  have_command g++ || need="$need g++"
fi
have_command cmake || need="$need cmake"
have_command make || need="$need make"
have_command ninja || want="$want ninja-build"
# The JSON output is written with nlohmann-json (headers only).
if ! have_package nlohmann-json3-dev && [ ! -f /usr/include/nlohmann/json.hpp ]; then
  need="$need nlohmann-json3-dev"
fi

# Pictures are decoded with stb_image (headers only).
if ! have_package libstb-dev && [ ! -f /usr/include/stb/stb_image.h ]; then
  need="$need libstb-dev"
fi

# The names of PCI devices, read at run time (the listing goes without them).
have_pci_ids() { have_package pci.ids || [ -f /usr/share/misc/pci.ids ] || [ -f /usr/share/hwdata/pci.ids ]; }
if [ "$what" = web ]; then
  have_command emcc || need="$need emscripten"
  have_command node || need="$need nodejs"
  have_pci_ids || need="$need pci.ids"
  have_command gzip || need="$need gzip"
fi
if [ "$what" = web-test ]; then
  have_command chromium || need="$need chromium"
  have_command node || need="$need nodejs"
  have_command npm || need="$need npm"
fi

if [ "$what" = test ]; then
  if ! have_package libgtest-dev && [ ! -f /usr/include/gtest/gtest.h ] && [ ! -f /usr/local/include/gtest/gtest.h ]; then
    need="$need libgtest-dev"
  fi
  have_command lhasa || want="$want lhasa"
  have_command nasm || want="$want nasm"
  # The test suite calls ImageMagick's convert; ask dpkg where it can, since a
  # convert on PATH may be something else.
  if have_command dpkg-query; then
    have_package imagemagick || want="$want imagemagick"
  else
    have_command convert || want="$want imagemagick"
  fi
  have_command iasl || want="$want acpica-tools"
  have_pci_ids || want="$want pci.ids"
  # The microcode tests read their files back with iucode_tool (in /usr/sbin).
  have_command iucode_tool || [ -x /usr/sbin/iucode_tool ] || want="$want iucode-tool"
fi

need=${need# }
want=${want# }
all="$need${need:+${want:+ }}$want"
[ -z "$all" ] && exit 0

# Who may install: root, or sudo that does not ask for a password.
sudo=""
can_install=no
if have_command apt-get && [ "${MODFUSE_DEPS:-}" != check ]; then
  if [ "$(id -u)" = 0 ]; then
    can_install=yes
  elif have_command sudo && sudo -n true 2>/dev/null; then
    sudo="sudo -n"
    can_install=yes
  fi
fi

updated=no
apt_install() {
  # A machine whose package lists are missing or stale fails at once; the
  # lists are then fetched (once) and the install is tried again.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null 2>&1 && return 0
  if [ "$updated" = no ]; then
    updated=yes
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null 2>&1 || true
  fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
}

if [ "$can_install" = yes ]; then
  echo "modfuse: installing $all for make $what"
  # shellcheck disable=SC2086  # the lists are words
  if ! apt_install $all; then
    if [ -n "$need" ]; then
      # shellcheck disable=SC2086
      apt_install $need || {
        echo "modfuse: apt-get could not install $need" >&2
        exit 1
      }
    fi
    for p in $want; do
      apt_install "$p" || echo "modfuse: $p could not be installed; going on without it" >&2
    done
  fi
  exit 0
fi

prefix=""
[ "$(id -u)" = 0 ] || prefix="sudo "
line="${prefix}apt-get install -y $all"
have_command apt-get || line="install these packages (Debian names): $all"
if [ -n "$need" ]; then
  echo "modfuse: make $what needs $need (not installed). Run:" >&2
  echo "    $line" >&2
  [ -z "$want" ] || echo "  ($want: optional, but named here so that one line sets up everything)" >&2
  exit 1
fi
echo "modfuse: optional for make $what, not installed: $want (going on without; to add them: $line)" >&2
exit 0
