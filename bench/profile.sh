#!/usr/bin/env bash
# Profile of the conversion: the top entries per case.
#
#   bench/profile.sh [--size 512M] [--seed 1] [--build-dir DIR] [--exe PATH] [--top 12]
#
# Uses the mailbox of bench/run.sh (generated when missing) and the program it builds.
# With perf (sampling on the cpu-clock event, so that it also works where no hardware
# counters are available) it profiles (a) conversion with the index, (b) sequential
# conversion and (c) report only on the full-size mailbox. Without a working perf it
# falls back to valgrind --tool=callgrind on a 64 MB mailbox (instruction counts).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
size=512M
seed=1
build="$root/build-bench"
exe=""
top=12
while [ $# -gt 0 ]; do
    case "$1" in
        --size) size=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --build-dir) build=$2; shift 2 ;;
        --exe) exe=$2; shift 2 ;;
        --top) top=$2; shift 2 ;;
        -h|--help) sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "profile.sh: unknown argument: $1" >&2; exit 2 ;;
    esac
done

if [ -z "$exe" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOXMENDER_TESTS=OFF >/dev/null
    cmake --build "$build" --target boxmender -j"$(nproc)" >/dev/null
    exe="$build/boxmender"
fi

data="$here/data"
usePerf=0
if command -v perf >/dev/null && perf record -q -e cpu-clock -o /dev/null true >/dev/null 2>&1; then
    usePerf=1
else
    command -v valgrind >/dev/null || { echo "profile.sh: neither perf nor valgrind works here" >&2; exit 1; }
    size=64M
fi
dir="$data/mbx-$size-seed$seed"
if [ ! -f "$dir/In.toc" ] || [ "$here/make_mailbox.py" -nt "$dir/In.toc" ]; then
    rm -rf "$dir"
    python3 "$here/make_mailbox.py" --size "$size" --seed "$seed" "$dir" >&2
fi
out="$data/profile-out"
mkdir -p "$out"

for case in a b c; do
    rm -rf "$out/run"
    mkdir -p "$out/run"
    case "$case" in
        a) args=("-o+$out/run"); name="(a) convert with index" ;;
        b) args=(-T- "-o+$out/run"); name="(b) convert sequential (-T-)" ;;
        c) args=(); name="(c) report only" ;;
    esac
    echo "== $name, $size"
    if [ "$usePerf" = 1 ]; then
        perf record -q -F 4000 -e cpu-clock -o "$out/perf.data" "$exe" -V1 -S- "${args[@]}" "$dir" \
            >/dev/null 2>&1
        perf report -i "$out/perf.data" --stdio --no-children --sort dso,sym 2>/dev/null |
            grep -E '^ +[0-9]' | head -n "$top" || true
    else
        valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" "$exe" -V1 -S- "${args[@]}" \
            "$dir" >/dev/null 2>&1
        callgrind_annotate "$out/callgrind.out" 2>/dev/null | grep -E '^ *[0-9,]+ \(' |
            head -n "$((top + 1))" || true
    fi
done
rm -rf "$out/run"
