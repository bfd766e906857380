#!/usr/bin/env bash
# Whole-process timing of the read-only views: `modfuse IMAGE --json`,
# `modfuse IMAGE --verify` and the /D listing on the sample image, against
# `lhasa t` on an archive of the same members (each member header and its
# data as they lie in the image, one after another, then a 0 byte).
#   bench/views.sh [BUILD_DIR] [RUNS]     (defaults: build, 300)
# With hyperfine installed it does the timing (-N, warm-up runs); otherwise
# a timing loop here does. Prints the median of each and the ratio
# modfuse / lhasa (at or under 1: the view takes no longer than lhasa).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-300}
TOOL=$(realpath "$BUILD/modfuse")
SAMPLE=$(realpath "$BUILD/tests/modfuse-sample")
[ -x "$TOOL" ] && [ -x "$SAMPLE" ] || { echo "build first: $TOOL or $SAMPLE is missing" >&2; exit 1; }
command -v lhasa >/dev/null 2>&1 || { echo "lhasa is not installed" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
"$SAMPLE" sample.bin >/dev/null

# The members: the System BIOS module at 0, then the chain, each walked by
# its header (size byte, sum byte, method "-lh?-", packed size at 7).
python3 - sample.bin members.lzh <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
def member(p):
    if p + 22 > len(d) or d[p + 2:p + 5] != b"-lh" or d[p + 6:p + 7] != b"-":
        return None
    size = d[p]
    if sum(d[p + 2:p + 2 + size]) & 0xFF != d[p + 1]:
        return None
    end = p + 2 + size + struct.unpack_from("<I", d, p + 7)[0]
    return end if end <= len(d) else None
out, p, count = bytearray(), 0, 0
while p < len(d):
    end = member(p)
    if end is None:
        p += 1  # between the module and the chain: look further
        continue
    out += d[p:end]
    count += 1
    p = end
out += b"\0"
open(sys.argv[2], "wb").write(out)
print("archive of the members: %d members, %d bytes" % (count, len(out)))
PY
lhasa t members.lzh >/dev/null || { echo "lhasa refuses the archive" >&2; exit 1; }

names=(json verify listing lhasa)
cmds=("$TOOL sample.bin --json" "$TOOL sample.bin --verify" "$TOOL sample.bin /D" "lhasa t members.lzh")
declare -A med=()
if command -v hyperfine >/dev/null 2>&1; then
    hyperfine -N --style none --warmup 20 --runs "$RUNS" --export-json times.json "${cmds[@]}" >/dev/null 2>&1
    mapfile -t values < <(python3 -c '
import json, statistics
for r in json.load(open("times.json"))["results"]:
    print("%.6f" % statistics.median(r["times"]))')
    for i in "${!names[@]}"; do med[${names[$i]}]=${values[$i]}; done
else
    # Alternating runs, each timed as a whole process.
    python3 - "$RUNS" "${cmds[@]}" > medians.txt <<'PY'
import shlex, statistics, subprocess, sys, time
runs, cmds = int(sys.argv[1]), [shlex.split(c) for c in sys.argv[2:]]
times = [[] for _ in cmds]
for i in range(runs + 10):
    for k, c in enumerate(cmds):
        t0 = time.perf_counter()
        subprocess.run(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        if i >= 10:
            times[k].append(time.perf_counter() - t0)
for t in times:
    print("%.6f" % statistics.median(t))
PY
    mapfile -t values < medians.txt
    for i in "${!names[@]}"; do med[${names[$i]}]=${values[$i]}; done
fi

printf "%-28s %10s %8s\n" command median_ms ratio
for i in "${!names[@]}"; do
    n=${names[$i]}
    printf "%-28s %10.3f %8.2f\n" "$(echo "${cmds[$i]}" | sed "s#$TOOL#modfuse#")" \
        "$(awk -v m="${med[$n]}" 'BEGIN { print m * 1000 }')" "$(awk -v m="${med[$n]}" -v l="${med[lhasa]}" 'BEGIN { print m / l }')"
done
