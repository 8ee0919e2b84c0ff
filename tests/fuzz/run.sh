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
#   convert   the message conversion, on one thread (its buffers are plain static
#             storage, which the address checker guards)
#   pieces    the same harness built with the converter's record per thread, so that
#             it also converts each input in pieces on worker threads and compares
#             (the checker does not guard thread-local buffers); the conversion's
#             seeds, for as long as the targets after the conversion
#   options   the command line: option parsing and the output-directory check
#   map       the folder name map: lookups and the output names made from them
#   walk      the directory walk on small generated trees
#   books     the address books: a nickname file read and written as LDIF
#
# Environment: FUZZ_TARGETS (names, blank-separated; default all six),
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
    targets="${FUZZ_TARGETS:-convert pieces options map walk books}"
    flags=(-std=c++17 -O1 -g -fno-omit-frame-pointer -Wall -Wextra -fno-sanitize-recover=all -pthread
           -I"$root")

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

    # Each library source is compiled once for all targets in objects/, the converter
    # on one thread; for the pieces target once more in objects-threads/. All of them
    # again when a header is newer than the objects.
    compile_objects() {
        local into="$1"
        shift
        mkdir -p "$into"
        local stamp="$into/.built"
        local newest_header
        newest_header="$(find "$root/text" "$root/base" "$root/convert" "$root/attach" "$root/tree" "$root/books" "$root/app" "$root/platform" \
                              -maxdepth 1 -name '*.h' -newer "$stamp" -print -quit 2>/dev/null || true)"
        [ -e "$stamp" ] || newest_header=all
        # Objects compiled with other flags (an older script) are compiled again too.
        local wanted="${flags[*]} $*"
        [ "$(cat "$stamp" 2>/dev/null || true)" = "$wanted" ] || newest_header=all
        local stale=() f rel obj
        for f in "${sources[@]}"; do
            rel="${f#"$root"/}"
            obj="$into/${rel//\//_}.o"
            if [ -n "$newest_header" ] || [ ! -e "$obj" ] || [ "$f" -nt "$obj" ]; then stale+=("$f"); fi
        done
        [ "${#stale[@]}" -gt 0 ] && echo "fuzz: compiling ${#stale[@]} library sources into $into"
        # Four compilers at a time; a failed one stops the script.
        local batch=() failed=0 pid
        for f in "${stale[@]}" ""; do
            if [ -n "$f" ]; then
                rel="${f#"$root"/}"
                obj="$into/${rel//\//_}.o"
                rm -f "$obj"
                "$cxx" "${flags[@]}" "$@" -fsanitize=fuzzer-no-link,address,undefined -c "$f" -o "$obj" &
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
        printf '%s' "$wanted" > "$stamp"
    }
    objects_of() {
        local f rel
        for f in "${sources[@]}"; do
            rel="${f#"$root"/}"
            echo "$1/${rel//\//_}.o"
        done
    }
    wants_one_thread=0
    wants_threads=0
    for target in $targets; do
        if [ "$target" = pieces ]; then wants_threads=1; else wants_one_thread=1; fi
    done
    if [ "$wants_one_thread" = 1 ]; then compile_objects "$build/objects" -DBOXMENDER_ONE_THREAD || return 1; fi
    if [ "$wants_threads" = 1 ]; then compile_objects "$build/objects-threads" || return 1; fi

    for target in $targets; do
        bin="$build/fuzz_$target"
        src="$here/fuzz_$target.cpp"
        define=(-DBOXMENDER_ONE_THREAD)
        mapfile -t objects < <(objects_of "$build/objects")
        if [ "$target" = pieces ]; then
            src="$here/fuzz_convert.cpp"
            define=()
            mapfile -t objects < <(objects_of "$build/objects-threads")
        fi
        relink=0
        [ -x "$bin" ] && [ ! "$src" -nt "$bin" ] || relink=1
        for obj in "${objects[@]}"; do [ "$obj" -nt "$bin" ] && relink=1; done
        if [ "$relink" = 1 ]; then
            echo "fuzz: building $bin"
            "$cxx" "${flags[@]}" "${define[@]}" -fsanitize=fuzzer,address,undefined "$src" "${objects[@]}" -o "$bin"
        fi
    done
    [ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && return 0

    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

    status=0
    for target in $targets; do
        bin="$build/fuzz_$target"
        seeds="$here/corpus_$target"
        [ "$target" = convert ] || [ "$target" = pieces ] && seeds="$here/corpus"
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
        [ "$target" = convert ] || [ "$target" = pieces ] || args+=(-close_fd_mask=1)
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
