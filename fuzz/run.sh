#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for a bounded time from
# its seeds. Any finding (crash, leak, sanitizer report, time-out) fails.
#   fuzz/run.sh [seconds per target] [extra libFuzzer flags...]
# FUZZ_JOBS=N runs up to N targets at a time (default: half the processors);
# FUZZ_TARGETS="edit driver" runs only those.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 ))}
[ "$jobs" -ge 1 ] || jobs=1
targets=${FUZZ_TARGETS:-"archive listing edit image bitmap mib driver squeeze cells picture microcode"}
build=${FUZZ_BUILD:-build-fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMODFUSE_FUZZ=ON -DMODFUSE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/fuzz/fuzz_make_seeds" "$work"

seed_dirs() {
  case "$1" in
    archive) echo tests/data/lh5 tests/data/lh5-expand-only ;;
    squeeze) echo tests/data/lh5 ;;
    image) echo "$work/images" ;;
    listing|edit) echo "$work/edits" ;;
    bitmap) echo tests/data/bitmaps ;;
    cells) echo tests/data/epa-cell tests/data/bitmaps tests/data/lh5 ;;
    picture) echo tests/data/pictures tests/data/bitmaps ;;
    microcode) echo tests/data/microcode tests/data/lh5 ;;
    mib) echo tests/data/mib tests/data/lh5 ;;
    driver) echo fuzz/seeds/driver "$work/driver" ;;
  esac
}

# The squeeze target looks at inputs of up to 12 KB only.
target_flags() {
  case "$1" in
    squeeze) echo -max_len=12288 ;;
  esac
}

# One target: its corpus from the seeds, then the run; its log in $work.
run_target() {
  local target=$1
  shift
  local corpus="$work/corpus-$target" scratch="$work/run-$target"
  mkdir -p "$corpus" "$scratch"
  for d in $(seed_dirs "$target"); do
    if [ -d "$d" ]; then
      find "$d" -maxdepth 1 -type f -size -2M -exec cp {} "$corpus/" \;
    fi
  done
  (cd "$scratch" && "$OLDPWD/$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
     -print_final_stats=1 $(target_flags "$target") "$@" "$corpus" 2>"$work/log-$target")
}

report() {
  local target=$1 result=$2
  echo "== fuzz_$target for ${seconds}s"
  if [ "$result" -ne 0 ]; then
    tail -n 60 "$work/log-$target"
    echo "== fuzz_$target found a fault"
  else
    grep -E "stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb" "$work/log-$target" || true
    grep -E "cov:" "$work/log-$target" | tail -n 1 || true
  fi
}

status=0
for target in $targets; do
  if [ "$jobs" -gt 1 ]; then
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fi
  (result=0; run_target "$target" "$@" || result=$?; echo "$result" >"$work/rc-$target") &
  [ "$jobs" -gt 1 ] || wait
done
wait
for target in $targets; do
  result=$(cat "$work/rc-$target" 2>/dev/null || echo 1)
  report "$target" "$result"
  [ "$result" -eq 0 ] || status=1
done
exit $status
