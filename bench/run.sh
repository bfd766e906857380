#!/usr/bin/env bash
# Codec benchmark: modfuse-lzh against the LHA tools installed here, as whole
# processes on the same inputs, alternating runs, medians and ratios.
#   bench/run.sh [BUILD_DIR] [RUNS]     (defaults: build, 5)
# Inputs (16 MB each, made in a scratch folder): firmware-like data (the
# expansions of the test vectors repeated), text (man pages unpacked), random.
# Expanding peers: lhasa t, bsdtar -xOf, 7z t. Compressing peer: jlha co5q;
# modfuse-lzh -j0 (its own finder alone, no workers) is timed beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-5}
TOOL=$(realpath "$BUILD/bench/modfuse-lzh")
[ -x "$TOOL" ] || { echo "build first: $TOOL is missing" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SIZE=$((16 * 1024 * 1024))

python3 - "$WORK" "$SIZE" tests/data/lh5 <<'PY'
import glob, gzip, os, random, sys
work, size, vectors = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def fill(data):
    return (data * (size // max(1, len(data)) + 1))[:size]
bins = b"".join(open(f, "rb").read() for f in sorted(glob.glob(vectors + "/*.bin")))
open(work + "/firmware.bin", "wb").write(fill(bins))
text = bytearray()
for f in sorted(glob.glob("/usr/share/man/**/*.gz", recursive=True)):
    try:
        text += gzip.open(f).read()
    except Exception:
        pass
    if len(text) >= size:
        break
if not text:
    text = b"".join(b"line %d of some generated text\n" % i for i in range(400000))
open(work + "/text.bin", "wb").write(fill(bytes(text)))
random.seed(1)
open(work + "/random.bin", "wb").write(random.randbytes(size))
PY

have() { command -v "$1" >/dev/null 2>&1; }

# seconds of one run of a command (whole process), output discarded. The
# clock is bash's own $EPOCHREALTIME where there is one: a `date` forked on
# each side of the run adds a few milliseconds to every figure, which would
# move the ratios of the fast runs towards 1.
elapsed() {
    local t0 t1
    if [ -n "${EPOCHREALTIME:-}" ]; then
        t0=$EPOCHREALTIME
        "$@" >/dev/null 2>&1 || true
        t1=$EPOCHREALTIME
    else
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        t1=$(date +%s.%N)
    fi
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}
calc() { awk "BEGIN { print $1 }"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

cd "$WORK"
printf "%-9s %-10s %-14s %9s %9s %8s\n" input task tool median_s MB_per_s ratio
for input in firmware text random; do
    src=$input.bin
    "$TOOL" c "$src" "$input.lzh" data.bin 4001:0
    if have jlha; then rm -f "$input.j.lzh"; jlha co5q "$input.j.lzh" "$src" >/dev/null 2>&1; fi

    # compressing: ours against jlha, alternating
    declare -A times=()
    for ((i = 0; i < RUNS; i++)); do
        times[ours]+="$(elapsed "$TOOL" c "$src" out.lzh data.bin 4001:0) "
        times[single]+="$(elapsed "$TOOL" -j0 c "$src" out1.lzh data.bin 4001:0) "
        if have jlha; then rm -f j2.lzh; times[jlha]+="$(elapsed jlha co5q j2.lzh "$src") "; fi
    done
    ours=$(echo ${times[ours]} | tr ' ' '\n' | median)
    printf "%-9s %-10s %-14s %9.3f %9.1f %8s\n" $input compress modfuse-lzh $ours $(calc "16 / $ours") 1.00
    m=$(echo ${times[single]} | tr ' ' '\n' | median)
    printf "%-9s %-10s %-14s %9.3f %9.1f %8.2f\n" $input compress "modfuse-lzh -j0" $m $(calc "16 / $m") \
        $(calc "$m / $ours")
    cmp -s out.lzh out1.lzh || { echo "the one-finder archive differs from the workers' one" >&2; exit 1; }
    if [ -n "${times[jlha]:-}" ]; then
        m=$(echo ${times[jlha]} | tr ' ' '\n' | median)
        printf "%-9s %-10s %-14s %9.3f %9.1f %8.2f\n" $input compress "jlha co5q" $m $(calc "16 / $m") \
            $(calc "$m / $ours")
    fi

    # expanding our archive: ours against each peer, alternating
    declare -A xt=()
    for ((i = 0; i < RUNS; i++)); do
        xt[ours]+="$(elapsed "$TOOL" t "$input.lzh") "
        have lhasa && xt[lhasa]+="$(elapsed lhasa t "$input.lzh") "
        have bsdtar && xt[bsdtar]+="$(elapsed bsdtar -xOf "$input.lzh") "
        have 7z && xt[7z]+="$(elapsed 7z t "$input.lzh") "
    done
    ours=$(echo ${xt[ours]} | tr ' ' '\n' | median)
    printf "%-9s %-10s %-14s %9.3f %9.1f %8s\n" $input expand "modfuse-lzh t" $ours $(calc "16 / $ours") 1.00
    for peer in lhasa bsdtar 7z; do
        [ -n "${xt[$peer]:-}" ] || continue
        m=$(echo ${xt[$peer]} | tr ' ' '\n' | median)
        label=$peer
        case $peer in lhasa) label="lhasa t";; bsdtar) label="bsdtar -xOf";; 7z) label="7z t";; esac
        printf "%-9s %-10s %-14s %9.3f %9.1f %8.2f\n" $input expand "$label" $m $(calc "16 / $m") \
            $(calc "$m / $ours")
    done
    unset times xt
done
echo "ratio: the peer's median time over modfuse-lzh's (above 1: modfuse-lzh is faster)"
