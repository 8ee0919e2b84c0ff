#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each for a
# bounded time on a copy of its seed corpus, one after the other: the conversion for
# the seconds given (default 60), each of the others for half as long. Exits non-zero
# when a target crashes, reports a sanitizer error, times out or finds an invariant
# violated.
#
#   tests/fuzz/run.sh [seconds] [extra libFuzzer arguments...]
#
# The targets (tests/fuzz/fuzz_NAME.cpp, seeds in tests/fuzz/corpus_NAME/, the
# conversion's in tests/fuzz/corpus/):
#   convert   the message conversion
#   options   the command line: option parsing and the output-directory check
#   map       the folder name map: lookups and the output names made from them
#   walk      the directory walk on small generated trees
#   books     the address books: a nickname file read and written as LDIF
#
# Environment: FUZZ_TARGETS (names, blank-separated; default all five),
# FUZZ_TREE_SECONDS (the time of each target but the conversion), FUZZ_BUILD_DIR
# (default build-fuzz in the checkout), CXX (default clang++), FUZZ_JOBS (parallel
# fuzzing processes per target, default 1), FUZZ_BUILD_ONLY=1 to stop after the build.
set -euo pipefail

# The whole script is one function, read before it runs: an edit of this file during
# a long run does not change what the run does.
main() {
    here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
    root="$(cd "$here/../.." && pwd)"
    seconds="${1:-60}"
    [ $# -gt 0 ] && shift
    tree_seconds="${FUZZ_TREE_SECONDS:-$(( (seconds + 1) / 2 ))}"
    build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
    cxx="${CXX:-clang++}"
    jobs="${FUZZ_JOBS:-1}"
    targets="${FUZZ_TARGETS:-convert options map walk books}"
    flags=(-std=c++17 -O1 -g -fno-omit-frame-pointer -Wall -Wextra -fno-sanitize-recover=all -pthread
           -I"$root")

    mkdir -p "$build/objects"

    # The library sources as the CMake build globs them, without the program's entry,
    # and the platform layer of this system (every file but the Windows one).
    sources=()
    for dir in text base convert attach tree books app platform; do
        for f in "$root/$dir"/*.cpp; do
            [ "$f" = "$root/app/main.cpp" ] && continue
            [ "$f" = "$root/platform/windows.cpp" ] && continue
            sources+=("$f")
        done
    done

    # Each library source is compiled once for all targets; all of them again when a
    # header is newer than the objects.
    stamp="$build/objects/.built"
    newest_header="$(find "$root/text" "$root/base" "$root/convert" "$root/attach" "$root/tree" "$root/books" "$root/app" "$root/platform" \
                          -maxdepth 1 -name '*.h' -newer "$stamp" -print -quit 2>/dev/null || true)"
    [ -e "$stamp" ] || newest_header=all
    objects=()
    stale=()
    for f in "${sources[@]}"; do
        rel="${f#"$root"/}"
        obj="$build/objects/${rel//\//_}.o"
        objects+=("$obj")
        if [ -n "$newest_header" ] || [ ! -e "$obj" ] || [ "$f" -nt "$obj" ]; then stale+=("$f"); fi
    done
    [ "${#stale[@]}" -gt 0 ] && echo "fuzz: compiling ${#stale[@]} library sources"
    # Four compilers at a time; a failed one stops the script.
    batch=()
    failed=0
    for f in "${stale[@]}" ""; do
        if [ -n "$f" ]; then
            rel="${f#"$root"/}"
            obj="$build/objects/${rel//\//_}.o"
            rm -f "$obj"
            "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link,address,undefined -c "$f" -o "$obj" &
            batch+=($!)
        fi
        if [ "${#batch[@]}" -ge 4 ] || { [ -z "$f" ] && [ "${#batch[@]}" -gt 0 ]; }; then
            for pid in "${batch[@]}"; do wait "$pid" || failed=1; done
            batch=()
        fi
    done
    if [ "$failed" != 0 ]; then
        echo "fuzz: a library source did not compile" >&2
        return 1
    fi
    touch "$stamp"

    for target in $targets; do
        bin="$build/fuzz_$target"
        src="$here/fuzz_$target.cpp"
        relink=0
        [ -x "$bin" ] && [ ! "$src" -nt "$bin" ] || relink=1
        for obj in "${objects[@]}"; do [ "$obj" -nt "$bin" ] && relink=1; done
        if [ "$relink" = 1 ]; then
            echo "fuzz: building $bin"
            "$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined "$src" "${objects[@]}" -o "$bin"
        fi
    done
    [ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && return 0

    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

    status=0
    for target in $targets; do
        bin="$build/fuzz_$target"
        seeds="$here/corpus_$target"
        [ "$target" = convert ] && seeds="$here/corpus"
        # libFuzzer adds what it finds to the first directory: work on a copy, never on
        # the committed corpus.
        work="$build/corpus_$target"
        [ "$target" = convert ] && work="$build/corpus"
        artifacts="$build/artifacts/$target"
        [ "$target" = convert ] && artifacts="$build/artifacts"
        mkdir -p "$work" "$artifacts"
        cp -n "$seeds/"* "$work/" 2>/dev/null || true

        time="$seconds"
        [ "$target" = convert ] || time="$tree_seconds"
        max_len=8192
        [ "$target" = options ] && max_len=4096
        args=(-max_total_time="$time" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048
              -print_final_stats=1 -artifact_prefix="$artifacts/")
        # The command line and the walk print what the program prints.
        [ "$target" = convert ] || args+=(-close_fd_mask=1)
        if [ "$jobs" -gt 1 ]; then
            args+=(-fork="$jobs")
        fi
        echo "fuzz: running $target for $time s on $work"
        result=0
        "$bin" "${args[@]}" "$@" "$work" || result=$?
        if [ "$result" -ne 0 ]; then
            echo "fuzz: $target FAILED (status $result); inputs that failed are in $artifacts" >&2
            ls -l "$artifacts" >&2 || true
            status=$result
        fi
    done
    return "$status"
}

main "$@"
exit
