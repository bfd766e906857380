#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for a bounded time from
# its seeds. Any finding (crash, leak, sanitizer report, time-out) fails.
#   fuzz/run.sh [seconds per target] [extra libFuzzer flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMODFUSE_FUZZ=ON -DMODFUSE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/images"
"$build/fuzz/fuzz_make_seeds" "$work/images"

seed_dirs() {
  case "$1" in
    archive) echo tests/data/lh5 tests/data/lh5-expand-only ;;
    squeeze) echo tests/data/lh5 ;;
    listing|edit) echo "$work/images" ;;
    bitmap) echo tests/data/bitmaps ;;
    cells) echo tests/data/epa-cell tests/data/bitmaps tests/data/lh5 ;;
    picture) echo tests/data/pictures tests/data/bitmaps ;;
    mib) echo tests/data/mib tests/data/lh5 ;;
    driver) echo fuzz/seeds/driver ;;
  esac
}

# The squeeze target looks at inputs of up to 12 KB only.
target_flags() {
  case "$1" in
    squeeze) echo -max_len=12288 ;;
  esac
}

status=0
for target in archive listing edit bitmap mib driver squeeze cells picture; do
  corpus="$work/corpus-$target"
  mkdir -p "$corpus"
  for d in $(seed_dirs "$target"); do
    [ -d "$d" ] && find "$d" -maxdepth 1 -type f -size -2M -exec cp {} "$corpus/" \;
  done
  echo "== fuzz_$target for ${seconds}s"
  if ! (cd "$work" && "$OLDPWD/$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 $(target_flags "$target") "$@" "$corpus" 2>"$work/log-$target"); then
    status=1
    tail -n 60 "$work/log-$target"
    echo "== fuzz_$target found a fault"
  else
    grep -E "stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb" "$work/log-$target" || true
    grep -E "cov:" "$work/log-$target" | tail -n 1 || true
  fi
done
exit $status
