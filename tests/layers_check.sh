#!/usr/bin/env bash
# The layers of src/, each include pointing down only:
#   platform -> core -> lzh -> image -> payload -> engine -> cli
# and no console or keyboard call outside cli/ and platform/.
set -u
src=${1:-$(dirname "$0")/../src}
rank() {
  case "$1" in
    platform) echo 0 ;; core) echo 1 ;; lzh) echo 2 ;; image) echo 3 ;;
    payload) echo 4 ;; engine) echo 5 ;; cli) echo 6 ;; *) echo -1 ;;
  esac
}
status=0
for file in $(find "$src" -name '*.h' -o -name '*.cpp'); do
  layer=$(basename "$(dirname "$file")")
  own=$(rank "$layer")
  if [ "$own" -lt 0 ]; then
    echo "$file: a folder outside the layers"
    status=1
    continue
  fi
  while IFS= read -r target; do
    dir=${target%%/*}
    other=$(rank "$dir")
    if [ "$other" -lt 0 ]; then
      echo "$file: includes \"$target\", which is in no layer"
      status=1
    elif [ "$other" -gt "$own" ]; then
      echo "$file: includes \"$target\", a layer above $layer"
      status=1
    fi
    case "$target" in
      platform/console.h|platform/input.h)
        if [ "$layer" != cli ] && [ "$layer" != platform ]; then
          echo "$file: console or keyboard calls belong to cli/ and platform/ ($target)"
          status=1
        fi ;;
    esac
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done
[ "$status" = 0 ] && echo "every include points down"
exit "$status"
