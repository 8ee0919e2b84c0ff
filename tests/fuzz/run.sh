#!/usr/bin/env bash
# Builds the conversion fuzz target with clang (libFuzzer, ASan, UBSan) and runs it
# for a bounded time on a copy of the seed corpus. Exits non-zero when the target
# crashes, reports a sanitizer error, times out or finds an invariant violated.
#
#   tests/fuzz/run.sh [seconds] [extra libFuzzer arguments...]
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz in the checkout), CXX (default
# clang++), FUZZ_JOBS (parallel fuzzing processes, default 1), FUZZ_BUILD_ONLY=1 to
# stop after the build.
set -euo pipefail

# The whole script is one function, read before it runs: an edit of this file during
# a long run does not change what the run does.
main() {
    here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
    root="$(cd "$here/../.." && pwd)"
    seconds="${1:-60}"
    [ $# -gt 0 ] && shift
    build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
    cxx="${CXX:-clang++}"
    jobs="${FUZZ_JOBS:-1}"
    bin="$build/fuzz_convert"

    mkdir -p "$build"

    # The library sources as the CMake build globs them, without the program's entry.
    sources=()
    for dir in text convert attach tree app; do
        for f in "$root/$dir"/*.cpp; do
            [ "$f" = "$root/app/main.cpp" ] && continue
            sources+=("$f")
        done
    done
    # The platform layer of this system: every file but the Windows one.
    for f in "$root/platform"/*.cpp; do
        [ "$f" = "$root/platform/windows.cpp" ] && continue
        sources+=("$f")
    done
    sources+=("$here/fuzz_convert.cpp")

    # Rebuild when any source or header is newer than the binary.
    rebuild=1
    if [ -x "$bin" ]; then
        rebuild=0
        while IFS= read -r -d '' f; do
            if [ "$f" -nt "$bin" ]; then rebuild=1; break; fi
        done < <(find "$root/text" "$root/convert" "$root/tree" "$root/app" "$root/platform" "$here" \
                      -maxdepth 1 \( -name '*.cpp' -o -name '*.h' \) -print0)
    fi
    if [ "$rebuild" = 1 ]; then
        echo "fuzz: building $bin"
        "$cxx" -std=c++17 -O1 -g -fno-omit-frame-pointer -Wall -Wextra \
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -pthread \
            -I"$root" "${sources[@]}" -o "$bin"
    fi
    [ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && return 0

    # libFuzzer adds what it finds to the first directory: work on a copy, never on the
    # committed corpus.
    work="$build/corpus"
    artifacts="$build/artifacts"
    mkdir -p "$work" "$artifacts"
    cp -n "$here/corpus/"* "$work/" 2>/dev/null || true

    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

    args=(-max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048
          -print_final_stats=1 -artifact_prefix="$artifacts/")
    if [ "$jobs" -gt 1 ]; then
        args+=(-fork="$jobs")
    fi
    echo "fuzz: running $seconds s on $work"
    status=0
    "$bin" "${args[@]}" "$@" "$work" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "fuzz: FAILED (status $status); inputs that failed are in $artifacts" >&2
        ls -l "$artifacts" >&2 || true
    fi
    return "$status"
}

main "$@"
exit
