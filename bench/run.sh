#!/usr/bin/env bash
# Benchmark of the whole program on a large generated mailbox.
#
#   bench/run.sh [--size 512M] [--small 64M] [--embed 256M] [--rounds 5] [--seed 1]
#                [--build-dir DIR] [--exe PATH] [--against PATH]
#
# Builds boxmender in Release (in build-bench/ unless --build-dir or --exe say
# otherwise), generates mailboxes with their index at the full size and at the small
# size into bench/data/ (kept for later runs) in two profiles (the mixed one of
# messages of 2-20 KB and more, and one of many small MIME messages: make_mailbox.py
# --profile mime), and then measures, over all cases, both sizes and, for (a) to (e),
# both profiles, N rounds, each round in an order of its own:
#   (a) converting with the index       boxmender -V1 -S- -o+OUT DIR
#   (b) converting sequentially         boxmender -V1 -S- -T- -o+OUT DIR
#   (c) report only                     boxmender -V1 -S- DIR
#   (d) the limits: cat MBX > FILE (copy, for a and b), cat MBX > /dev/null (read, for c)
#   (e) --attachments on a mailbox of the same kind without attachment lines (the MIME
#       profile has none), with the index, against (e0), the same run without the
#       option (goal: within 10%)
#   (f) embedding: boxmender --attachments on a mailbox of four messages that name one
#       file of --embed bytes (default 256M) in its Attach folder; MB/s of attachment
#       data (goal: at least 500 MB/s)
#   (g) look-ups in a large folder: boxmender --attachments on a mailbox of 8,000
#       messages that name one file each in an Attach folder of 40,000 files, half of
#       them as the folder holds them, a quarter in another letter case and a quarter
#       missing (bench/make_lookups.py; goal: under 1 s)
# It prints the median wall time, MB/s (10^6 bytes per second), the ratio to the
# case's limit and the peak resident memory at both sizes, and the SHA-256 of the
# outputs of (a) and (b). With --against, a second build of the program is measured
# in the same rounds (cases a', b', c') and its outputs are compared with the first's.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
size=512M
small=64M
embed=256M
rounds=5
seed=1
build="$root/build-bench"
exe=""
other=""

usage() { sed -n '2,30p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
while [ $# -gt 0 ]; do
    case "$1" in
        --size) size=$2; shift 2 ;;
        --small) small=$2; shift 2 ;;
        --embed) embed=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --build-dir) build=$2; shift 2 ;;
        --exe) exe=$2; shift 2 ;;
        --against) other=$2; shift 2 ;;
        -h|--help) usage 0 ;;
        *) echo "run.sh: unknown argument: $1" >&2; usage 2 >&2 ;;
    esac
done
[ "$rounds" -ge 1 ] 2>/dev/null || { echo "run.sh: --rounds needs a number >= 1" >&2; exit 2; }

# ---- tools
if [ ! -x /usr/bin/time ]; then
    echo "run.sh: /usr/bin/time is missing; installing the Debian package 'time'" >&2
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y time >/dev/null || { apt-get update >/dev/null && apt-get install -y time >/dev/null; }
    else
        sudo apt-get install -y time >/dev/null
    fi
fi
command -v python3 >/dev/null || { echo "run.sh: python3 is needed" >&2; exit 1; }

# ---- build
if [ -z "$exe" ]; then
    echo "== building (Release) in $build" >&2
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOXMENDER_TESTS=OFF >/dev/null
    cmake --build "$build" --target boxmender -j"$(nproc)" >/dev/null
    exe="$build/boxmender"
fi
[ -x "$exe" ] || { echo "run.sh: no program at $exe" >&2; exit 1; }
[ -z "$other" ] || [ -x "$other" ] || { echo "run.sh: no program at $other" >&2; exit 1; }

# ---- data
data="$here/data"
mkdir -p "$data"
generate() {  # generate SIZE -> prints the mailbox directory
    local dir="$data/mbx-$1-seed$seed"
    if [ ! -f "$dir/In.toc" ] || [ "$here/make_mailbox.py" -nt "$dir/In.toc" ]; then
        rm -rf "$dir"
        python3 "$here/make_mailbox.py" --size "$1" --seed "$seed" "$dir" >&2
    fi
    echo "$dir"
}
echo "== mailboxes" >&2
fullDir=$(generate "$size")
smallDir=$(generate "$small")
generatePlain() {  # generatePlain SIZE -> the mailbox directory without attachment lines
    local dir="$data/mbx-$1-seed$seed-noattach"
    if [ ! -f "$dir/In.toc" ] || [ "$here/make_mailbox.py" -nt "$dir/In.toc" ]; then
        rm -rf "$dir"
        python3 "$here/make_mailbox.py" --size "$1" --seed "$seed" --no-attachment-lines "$dir" >&2
    fi
    echo "$dir"
}
plainFullDir=$(generatePlain "$size")
plainSmallDir=$(generatePlain "$small")
generateMime() {  # generateMime SIZE -> the directory of the mailbox of small MIME messages
    local dir="$data/mbx-$1-seed$seed-mime"
    if [ ! -f "$dir/In.toc" ] || [ "$here/make_mailbox.py" -nt "$dir/In.toc" ]; then
        rm -rf "$dir"
        python3 "$here/make_mailbox.py" --size "$1" --seed "$seed" --profile mime "$dir" >&2
    fi
    echo "$dir"
}
mimeFullDir=$(generateMime "$size")
mimeSmallDir=$(generateMime "$small")
embedDir="$data/embed-$embed"
if [ ! -f "$embedDir/Attach/file.bin" ]; then
    rm -rf "$embedDir"
    mkdir -p "$embedDir/Attach"
    head -c "$(numfmt --from=iec "$embed")" /dev/urandom >"$embedDir/Attach/file.bin"
    for i in 1 2 3 4; do
        printf 'From a@b Mon Mar 21 14:03:2%d 2005\r\nSubject: file %d\r\n\r\nAttachment Converted: "C:\\Eudora\\Attach\\file.bin"\r\n\r\n' "$i" "$i"
    done >"$embedDir/In.mbx"
fi
embedBytes=$((4 * $(stat -c %s "$embedDir/Attach/file.bin")))
lookupDir="$data/lookup-40000"
if [ ! -f "$lookupDir/In.mbx" ] || [ "$here/make_lookups.py" -nt "$lookupDir/In.mbx" ]; then
    rm -rf "$lookupDir"
    python3 "$here/make_lookups.py" "$lookupDir"
fi
cat "$embedDir/Attach/file.bin" "$plainFullDir/In.mbx" "$plainSmallDir/In.mbx" >/dev/null
scratch="$data/out"
rm -rf "$scratch"
mkdir -p "$scratch"
# Both mailboxes are read once so that every case finds them in the page cache.
cat "$fullDir/In.mbx" "$fullDir/In.toc" "$smallDir/In.mbx" "$smallDir/In.toc" >/dev/null
cat "$mimeFullDir/In.mbx" "$mimeFullDir/In.toc" "$mimeSmallDir/In.mbx" "$mimeSmallDir/In.toc" >/dev/null

# ---- memory for the run's output: on a virtual machine that hands free memory back
# to its host (free page reporting), a run that writes its output into memory that has
# been free for a few seconds waits for the host page by page: a copy of the mailbox
# took 1.5 to 2.5 s instead of 0.25 s, at random. So every measured run is preceded by
# writing and removing a file in /dev/shm larger than its output: the memory that run
# then takes has just been in use. (Elsewhere this costs a fraction of a second.)
warmMemory() {
    local bytes=$((1024 * 1024 * 1024))
    case "$1" in small|mime-small) bytes=$((256 * 1024 * 1024)) ;; esac
    [ -d /dev/shm ] && [ -w /dev/shm ] || return 0
    local available
    available=$(awk '/^MemAvailable:/ {printf "%.0f", $2 * 1024}' /proc/meminfo 2>/dev/null || echo 0)
    [ "${available:-0}" -gt $((3 * bytes)) ] || return 0
    head -c "$bytes" /dev/zero >/dev/shm/boxmender-bench-warm 2>/dev/null || true
    rm -f /dev/shm/boxmender-bench-warm
}

# ---- one measured run: measure SIZE-LABEL CASE DIR ROUND -> a line of the results
results="$data/results.tsv"
: >"$results"
measure() {
    local sizeLabel=$1 case=$2 dir=$3 round=$4
    local out="$scratch/$sizeLabel-$case" rss="$scratch/rss" log="$scratch/log"
    rm -rf "$out"
    mkdir -p "$out"
    sync  # no write-back of an earlier run's output during this one
    warmMemory "$sizeLabel"
    local -a cmd
    local program=$exe
    case "$case" in *2) program=$other ;; esac
    case "$case" in
        a|a2) cmd=("$program" -V1 -S- "-o+$out" "$dir") ;;
        b|b2) cmd=("$program" -V1 -S- -T- "-o+$out" "$dir") ;;
        c|c2) cmd=("$program" -V1 -S- "$dir") ;;
        e) cmd=("$program" -V1 -S- --attachments "-o+$out" "$dir") ;;
        e0) cmd=("$program" -V1 -S- "-o+$out" "$dir") ;;
        f|g) cmd=("$program" -V1 -S- -T- --attachments "-o+$out" "$dir") ;;
    esac
    local start end status=0
    start=$EPOCHREALTIME
    case "$case" in
        copy) /usr/bin/time -f %M -o "$rss" cat "$dir/In.mbx" >"$out/In.mbx" 2>"$log" || status=$? ;;
        read) /usr/bin/time -f %M -o "$rss" cat "$dir/In.mbx" >/dev/null 2>"$log" || status=$? ;;
        *) /usr/bin/time -f %M -o "$rss" "${cmd[@]}" >/dev/null 2>"$log" || status=$? ;;
    esac
    end=$EPOCHREALTIME
    if [ "$status" -ne 0 ]; then
        echo "run.sh: case $case on $dir failed with status $status:" >&2
        cat "$log" >&2
        exit 1
    fi
    printf '%s\t%s\t%s\t%s\t%s\n' "$sizeLabel" "$case" "$round" \
        "$(python3 -c "print(${end/,/.} - ${start/,/.})")" "$(tail -n 1 "$rss")" >>"$results"
    # Every output, the copy's too, stays until its case runs again (for the checksums):
    # each run then writes into memory freed just before by its own last output. (On a
    # virtual machine memory freed a while ago may have gone back to the host, and a
    # run writing into it took up to ten times as long.)
}

# Every round runs every case at both sizes and in both profiles, in an order of its
# own (shuffled by the seed and the round), so that no case always follows the same
# one: not (e) the read, nor (e0) the case before it.
cases=(a b c copy read e e0 f g)
[ -z "$other" ] || cases=(a a2 b b2 c c2 copy read e e0 f g)
echo "== $rounds rounds of ${#cases[@]} cases at $size and $small, two profiles" >&2
for ((r = 1; r <= rounds; r++)); do
    order=("${cases[@]}")
    RANDOM=$((seed * 1000 + r))
    for ((i = ${#order[@]} - 1; i > 0; i--)); do
        j=$((RANDOM % (i + 1)))
        t=${order[$i]}
        order[$i]=${order[$j]}
        order[$j]=$t
    done
    for c in "${order[@]}"; do
        case "$c" in
            e|e0) measure full "$c" "$plainFullDir" "$r"; measure small "$c" "$plainSmallDir" "$r"
                  measure mime-full "$c" "$mimeFullDir" "$r"; measure mime-small "$c" "$mimeSmallDir" "$r" ;;
            f) measure full "$c" "$embedDir" "$r"; measure small "$c" "$embedDir" "$r" ;;
            g) measure full "$c" "$lookupDir" "$r"; measure small "$c" "$lookupDir" "$r" ;;
            *) measure full "$c" "$fullDir" "$r"; measure small "$c" "$smallDir" "$r"
               measure mime-full "$c" "$mimeFullDir" "$r"; measure mime-small "$c" "$mimeSmallDir" "$r" ;;
        esac
    done
    echo "   round $r done: ${order[*]}" >&2
done

# ---- report
count() { echo $((($(stat -c %s "$1/In.toc") - 104) / 218)); }
python3 - "$results" "$size" "$small" "$rounds" "$exe" "$other" "$embedBytes" \
    "$(stat -c %s "$fullDir/In.mbx")" "$(count "$fullDir")" \
    "$(stat -c %s "$mimeFullDir/In.mbx")" "$(count "$mimeFullDir")" <<'EOF'
import statistics, sys
path, size, small, rounds, exe, other, embed_bytes = sys.argv[1:8]
full_bytes, messages, mime_bytes, mime_messages = map(int, sys.argv[8:12])
runs = {}
for line in open(path):
    label, case, _round, wall, rss = line.split("\t")
    runs.setdefault((label, case), []).append((float(wall), int(rss)))
def med(label, case, i):
    return statistics.median(r[i] for r in runs[(label, case)])
names = {"a": "(a) convert with index", "b": "(b) convert sequential (-T-)",
         "c": "(c) report only", "copy": "(d) cat > file (copy)", "read": "(d) cat > /dev/null (read)",
         "a2": "(a') convert with index", "b2": "(b') convert sequential", "c2": "(c') report only"}
limits = {"a": ("copy", 1.5), "b": ("copy", 1.5), "c": ("read", 2.0),
          "a2": ("copy", 1.5), "b2": ("copy", 1.5), "c2": ("read", 2.0)}
print("%s rounds, medians; program: %s" % (rounds, exe))
if other:
    print("program': %s" % other)
ok = True
for profile, full, part, nbytes, count in (("mixed", "full", "small", full_bytes, messages),
                                           ("mime", "mime-full", "mime-small", mime_bytes, mime_messages)):
    print()
    print("profile %s, mailbox %s: %s bytes, %s messages" % (profile, size, format(nbytes, ","), format(count, ",")))
    print("%-30s %9s %8s %7s %6s %6s  %s" % ("case", "wall s", "MB/s", "ratio", "goal", "",
                                             "peak RSS MiB at %s / %s" % (small, size)))
    order = ["a", "b", "c"] + (["a2", "b2", "c2"] if other else []) + ["copy", "read"]
    for case in order:
        wall = med(full, case, 0)
        mbs = nbytes / wall / 1e6
        rss_small, rss_full = med(part, case, 1) / 1024, med(full, case, 1) / 1024
        if case in limits:
            limit, goal = limits[case]
            ratio = wall / med(full, limit, 0)
            verdict = "ok" if ratio <= goal else "MISSED"
            mem = rss_full <= 8 and abs(rss_full - rss_small) <= 1
            if not case.endswith("2"):
                ok &= ratio <= goal and mem
            against = ""
            if other and not case.endswith("2"):
                against = "  %.2fx of (%s')" % (wall / med(full, case + "2", 0), case)
            print("%-30s %9.3f %8.0f %6.2fx %5.1fx %6s  %5.1f / %5.1f %s%s" % (
                names[case], wall, mbs, ratio, goal, verdict, rss_small, rss_full, "ok" if mem else "MISSED",
                against))
        else:
            print("%-30s %9.3f %8.0f %7s %6s %6s  %5.1f / %5.1f" % (
                names[case], wall, mbs, "", "", "", rss_small, rss_full))
    # --attachments: (e) against (e0) on a mailbox without attachment lines.
    ratio_e = med(full, "e", 0) / med(full, "e0", 0)
    rss_e = med(full, "e", 1) / 1024
    print("%-30s %9.3f %8s %6.2fx %5.2fx %6s  %5.1f / %5.1f %s" % (
        "(e) --attachments, no lines", med(full, "e", 0), "", ratio_e, 1.10, "ok" if ratio_e <= 1.10 else "MISSED",
        med(part, "e", 1) / 1024, rss_e, "ok" if rss_e <= 8 else "MISSED"))
    print("%-30s %9.3f" % ("(e0) the same without it", med(full, "e0", 0)))
    ok &= ratio_e <= 1.10 and rss_e <= 8
print()
embed_mbs = int(embed_bytes) / med("full", "f", 0) / 1e6
rss_f = med("full", "f", 1) / 1024
print("%-30s %9.3f %8.0f %7s %6s %6s  %5.1f / %5.1f %s" % (
    "(f) embedding (MB/s of files)", med("full", "f", 0), embed_mbs, "", ">=500", "ok" if embed_mbs >= 500 else "MISSED",
    rss_f, rss_f, "ok" if rss_f <= 8 else "MISSED"))
wall_g = med("full", "g", 0)
rss_g = med("full", "g", 1) / 1024
print("%-30s %9.3f %8s %7s %6s %6s  %5.1f / %5.1f %s" % (
    "(g) 8,000 look-ups, 40,000 files", wall_g, "", "", "<1 s", "ok" if wall_g < 1 else "MISSED",
    rss_g, rss_g, "ok" if rss_g <= 8 else "MISSED"))
ok &= embed_mbs >= 500 and rss_f <= 8 and wall_g < 1 and rss_g <= 8
print("goals: (a), (b) <= 1.5x copy; (c) <= 2x read; peak RSS <= 8 MiB, same within 1 MiB at both sizes;")
print("       (e) <= 1.10x (e0); (f) >= 500 MB/s of attachment data; (g) under 1 s")
print("all goals met" if ok else "some goals missed")
EOF
echo "output SHA-256 at $size:"
(cd "$scratch" && sha256sum full-a/In.mbx full-b/In.mbx mime-full-a/In.mbx mime-full-b/In.mbx)
if [ -n "$other" ]; then
    same=yes
    for label in full small mime-full mime-small; do
        for c in a b; do
            cmp -s "$scratch/$label-$c/In.mbx" "$scratch/$label-${c}2/In.mbx" || same=no
        done
    done
    # The report-only counts, as printed at the normal vocal level.
    for dir in "$fullDir" "$smallDir" "$mimeFullDir" "$mimeSmallDir"; do
        for t in "" -T-; do
            # (The verdict's line of a report-only run is left out: a build before it
            # has none.)
            [ "$("$exe" -S- $t "$dir" 2>&1 | grep -v -e '^Program ' -e '^Report only: nothing was written')" = \
              "$("$other" -S- $t "$dir" 2>&1 | grep -v -e '^Program ' -e '^Report only: nothing was written')" ] || same=no
        done
    done
    echo "outputs and counts of program' identical to program's: $same"
fi
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) CPUs, Linux $(uname -r)"
