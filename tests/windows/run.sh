#!/usr/bin/env bash
# End-to-end tests of the Windows build: boxmender.exe is cross-built with MinGW-w64
# and run under Wine on fixture trees, which are reached through a drive letter of
# their own (T:), so that every path the program prints is a Windows path. Standard
# output, standard error, exit status and output trees are compared byte for byte:
# with expected texts here (console text as a Windows console stream carries it: CR
# LF for each line break the program prints, CR CR LF where the program itself ends a
# line with CR LF), or with what the Linux build writes for the same run.
#
#   tests/windows/run.sh
#
# Installs the MinGW-w64 compiler, Wine and the zone data with apt-get when they are
# missing. Environment:
#   BOXMENDER_WIN_BUILD_DIR    the cross build (default build-win/ at the top)
#   BOXMENDER_LINUX_EXE        a Linux boxmender to compare with (default: one is
#                              built in build-win-linux/)
# The Wine prefix, the fixture trees (work/) and the captured runs (runs/) live in the
# cross build directory. Only one run at a time may use a build directory.
set -uo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="${BOXMENDER_WIN_BUILD_DIR:-$ROOT/build-win}"
LINUX_BUILD="$ROOT/build-win-linux"
EXPECTED="$HERE/expected"
JOBS="$(nproc 2>/dev/null || echo 2)"

say() { printf '\n==> %s\n' "$*"; }
die() { echo "tests/windows/run.sh: $*" >&2; exit 1; }

# ---------------------------------------------------------------- tools

install_tools() {
    local missing=()
    command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64)
    command -v wine >/dev/null 2>&1 || missing+=(wine wine64)
    command -v cmake >/dev/null 2>&1 || missing+=(cmake)
    command -v c++ >/dev/null 2>&1 || missing+=(g++)
    # Wine takes the system zone from the host's zone files.
    [ -e /usr/share/zoneinfo/Asia/Kolkata ] || missing+=(tzdata)
    [ "${#missing[@]}" -eq 0 ] && return 0
    say "installing ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null 2>&1 || die "need root or sudo to install ${missing[*]}"
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq >/dev/null || die "apt-get update failed"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null || die "could not install ${missing[*]}"
}

build() {
    say "cross build in $BUILD"
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null || die "cross configure failed"
    cmake --build "$BUILD" -j"$JOBS" --target boxmender || die "cross build failed"
    EXE="$BUILD/boxmender.exe"
    if [ -n "${BOXMENDER_LINUX_EXE:-}" ]; then
        LINUX_EXE="$BOXMENDER_LINUX_EXE"
    else
        say "Linux build for comparison in $LINUX_BUILD"
        cmake -S "$ROOT" -B "$LINUX_BUILD" -DCMAKE_BUILD_TYPE=Release -DBOXMENDER_TESTS=OFF >/dev/null ||
            die "Linux configure failed"
        cmake --build "$LINUX_BUILD" -j"$JOBS" --target boxmender || die "Linux build failed"
        LINUX_EXE="$LINUX_BUILD/boxmender"
    fi
}

# ---------------------------------------------------------------- Wine

export WINEPREFIX="$BUILD/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko set-up prompts
export WINEARCH=win64

stop_wine() { wineserver -k >/dev/null 2>&1 || true; }

start_wine() {
    say "Wine prefix $WINEPREFIX"
    trap stop_wine EXIT
    if [ ! -e "$WINEPREFIX/system.reg" ]; then
        # A new prefix: its registry is written when its server ends.
        wine wineboot --init >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
        [ -e "$WINEPREFIX/system.reg" ] || die "could not create the Wine prefix"
    fi
    # One persistent server for the whole suite; every program start then costs
    # milliseconds instead of seconds.
    wineserver -p >/dev/null 2>&1 || true
    # T: is the fixture tree; Q: must not exist.
    ln -sfn "$WORK" "$WINEPREFIX/dosdevices/t:"
    rm -f "$WINEPREFIX/dosdevices/q:"
}

# ---------------------------------------------------------------- bookkeeping

PASSED=0
FAILED=0
pass() { PASSED=$((PASSED + 1)); echo "ok    $1"; }
fail() {
    FAILED=$((FAILED + 1))
    echo "FAIL  $1: $2"
    if [ -n "${3:-}" ]; then sed 's/^/      /' "$3" | head -40; fi
}

# Shows a difference of two files with control characters made visible.
show_diff() {
    diff <(cat -A "$1") <(cat -A "$2") >"$RUNS/diff.txt" 2>&1
    echo "$RUNS/diff.txt"
}

# ---------------------------------------------------------------- running

# win NAME CWD [VAR=value...] -- ARGS...: boxmender.exe under Wine in the Linux
# directory CWD (under the T: tree, so that Wine's current drive is T:), capturing
# $RUNS/NAME.out, .err and .status. TZ is UTC0 unless given.
win() {
    local name="$1" cwd="$2"
    shift 2
    local vars=(TZ=UTC0)
    while [ "$1" != "--" ]; do vars+=("$1"); shift; done
    shift
    (cd "$cwd" && env "${vars[@]}" wine "$EXE" "$@" >"$RUNS/$name.out" 2>"$RUNS/$name.err"
     echo $? >"$RUNS/$name.status")
}

# linux NAME [VAR=value...] -- ARGS...: the Linux build, likewise.
linux() {
    local name="$1"
    shift
    local vars=(TZ=UTC0)
    while [ "$1" != "--" ]; do vars+=("$1"); shift; done
    shift
    env "${vars[@]}" "$LINUX_EXE" "$@" >"$RUNS/$name.linux.out" 2>"$RUNS/$name.linux.err"
    echo $? >"$RUNS/$name.linux.status"
}

# The run's own time in a file: the stamps of the timing report, and in output
# files the stamp of a made-up fragment separator line and the Date: value built
# from it. The fixtures' own dates are all from before 2020.
mask() {
    perl -pe '
        s/^(Program (?:begin|end  ) time:  )\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}/$1<time>/;
        s/^(Program run   time:  )\d+ seconds/$1<n> seconds/;
        s/\w{3} \w{3} \d\d \d\d:\d\d:\d\d 20[2-9]\d/<run time>/g;
        s/\w{3}, \d{1,2} \w{3} 20[2-9]\d \d{1,2}:\d\d:\d\d/<run time>/g;
    ' "$1"
}

# expect_status NAME STATUS
expect_status() {
    local got
    got="$(cat "$RUNS/$1.status")"
    [ "$got" = "$2" ] && return 0
    fail "$1" "exit status $got, expected $2" "$RUNS/$1.err"
    return 1
}

# The console text without the verdict block of the end of the run (checked on its
# own by verdict cases): from its empty line up to the timing report or the end.
without_verdict() {
    perl -0pe 's/\r?\n(?=(?:All |Report only: nothing was written|Not all the mail came across:|No mailbox was written\.|The run ended before all the mail))[\s\S]*?(?=\r?\nProgram begin time:|\z)//' "$1"
}

# expect_stream NAME STREAM EXPECTED-FILE: the masked stream against the file (the
# verdict block left out unless KEEP_VERDICT is set).
expect_stream() {
    if [ -n "${KEEP_VERDICT:-}" ]; then
        mask "$RUNS/$1.$2" >"$RUNS/$1.$2.masked"
    else
        without_verdict "$RUNS/$1.$2" >"$RUNS/$1.$2.plain"
        mask "$RUNS/$1.$2.plain" >"$RUNS/$1.$2.masked"
    fi
    cmp -s "$RUNS/$1.$2.masked" "$3" && return 0
    local stream="standard output"
    [ "$2" = err ] && stream="standard error"
    fail "$1" "$stream differs from $3" "$(show_diff "$3" "$RUNS/$1.$2.masked")"
    return 1
}

# expect_text NAME STREAM TEXT: the masked stream against a text given inline.
expect_text() {
    printf '%s' "$3" >"$RUNS/$1.$2.expected"
    expect_stream "$1" "$2" "$RUNS/$1.$2.expected"
}

# check NAME STATUS: status, standard output and standard error against
# expected/NAME.out and expected/NAME.err.
check() {
    expect_status "$1" "$2" || return 1
    expect_stream "$1" out "$EXPECTED/$1.out" || return 1
    expect_stream "$1" err "$EXPECTED/$1.err" || return 1
    pass "$1"
}

# check_inline NAME STATUS STDOUT STDERR
check_inline() {
    expect_status "$1" "$2" || return 1
    expect_text "$1" out "$3" || return 1
    expect_text "$1" err "$4" || return 1
    pass "$1"
}

# same_tree NAME WINDOWS-DIR LINUX-DIR: the same files with the same bytes, the
# run's own time masked.
same_tree() {
    local name="$1" a="$2" b="$3" f
    (cd "$a" && find . -type f | LC_ALL=C sort) >"$RUNS/$name.files"
    (cd "$b" && find . -type f | LC_ALL=C sort) >"$RUNS/$name.linux.files"
    if ! cmp -s "$RUNS/$name.files" "$RUNS/$name.linux.files"; then
        fail "$name" "output files differ from the Linux build's" "$(show_diff "$RUNS/$name.linux.files" "$RUNS/$name.files")"
        return 1
    fi
    if [ ! -s "$RUNS/$name.files" ]; then
        fail "$name" "no output files"
        return 1
    fi
    while IFS= read -r f; do
        if ! cmp -s <(mask "$a/$f") <(mask "$b/$f"); then
            mask "$a/$f" >"$RUNS/$name.file.win"
            mask "$b/$f" >"$RUNS/$name.file.linux"
            fail "$name" "$f differs from the Linux build's" "$(show_diff "$RUNS/$name.file.linux" "$RUNS/$name.file.win")"
            return 1
        fi
    done <"$RUNS/$name.files"
    pass "$name"
}

# ---------------------------------------------------------------- fixtures

make_fixtures() {
    rm -rf "$WORK" "$RUNS"
    mkdir -p "$WORK" "$RUNS"
    local ex="$ROOT/examples"
    cp -r "$ex" "$WORK/examples"
    rm -f "$WORK/examples/README.md"
    for d in attr same inside; do cp -r "$WORK/examples" "$WORK/$d"; done
    mkdir "$WORK/inside/o.fol"

    # Listing rules: a pattern that ignores case, a directory that matches the
    # mailbox pattern, a name that matches it only through its 8.3 short name,
    # folders by their extension in any case, names beginning with '.'.
    local box="$ex/Trash.mbx" d
    mkdir -p "$WORK/list"
    cp "$box" "$WORK/list/LOUD.MBX"
    cp "$box" "$WORK/list/Long.mbxold"
    for d in Dir.mbx Spool work.FOL .dot.fol; do
        mkdir "$WORK/list/$d"
        cp "$box" "$WORK/list/$d/In.mbx"
    done

    # Folders nested deeper than the classic 260-character limit of Windows paths.
    local deep="$WORK/deep" i
    mkdir -p "$deep"
    for i in 1 2 3 4 5 6; do
        : >"$deep/descmap.pce"
        deep="$deep/folder-$i-with-a-long-name-to-pass-the-classic-path-limit.fol"
        mkdir "$deep"
    done
    : >"$deep/descmap.pce"
    cp "$ex/Out.mbx" "$ex/Out.toc" "$deep/"

    # Two display names that differ in letter case only: one output name here.
    mkdir -p "$WORK/case"
    printf 'Same,A.mbx\r\nSAME,B.mbx\r\n' >"$WORK/case/descmap.pce"
    cp "$box" "$WORK/case/A.mbx"
    cp "$box" "$WORK/case/B.mbx"

    # A folder name map that is a directory.
    mkdir -p "$WORK/mapdir/descmap.pce"
    cp "$box" "$WORK/mapdir/In.mbx"

    # A folder name map in the Windows code page (Windows-1252) over names that the
    # Linux side holds in UTF-8: the mailbox "Café.mbx" mapped as "Café", the folder
    # "Résumés.fol" as "Été".
    mkdir -p "$WORK/ansi/Résumés.fol"
    printf 'Caf\xe9,Caf\xe9.mbx,S,N\r\n\xc9t\xe9,R\xe9sum\xe9s.fol,F,N\r\n' >"$WORK/ansi/descmap.pce"
    : >"$WORK/ansi/Résumés.fol/descmap.pce"
    cp "$box" "$WORK/ansi/Café.mbx"
    cp "$box" "$WORK/ansi/Résumés.fol/In.mbx"

    mkdir -p "$WORK/out-ex" "$WORK/out-opts" "$WORK/out-attr" "$WORK/out-ta" "$WORK/out-clash" \
        "$WORK/out-full" "$WORK/out-replace" "$WORK/out-deep" "$WORK/out-case" "$WORK/lx-ex" "$WORK/lx-opts" "$WORK/lx-attr" "$WORK/lx-deep" \
        "$WORK/out-ansi" "$WORK/lx-ansi" "$WORK/out-lf" "$WORK/lx-lf" \
        "$WORK/out-files" "$WORK/lx-files"
    # Nickname files: the default book and a Nickname folder, lines in Windows-1252.
    cp -r "$ROOT/tests/books" "$WORK/books"
    mkdir -p "$WORK/books-win" "$WORK/books-lx" "$WORK/out-books" "$WORK/lx-books"
    # A file where the output folder of Work.fol belongs.
    : >"$WORK/out-clash/Projects_ 2005_.fol"
    # A device where an output file belongs (the finished file is not moved over it).
    ln -s /dev/full "$WORK/out-full/In.mbx"
}

# Sets the attributes under Wine: a read-only, a hidden and a system mailbox, and a
# hidden system folder. Echoes what the file system kept, as attrib lists it.
set_attributes() {
    (cd "$WORK" &&
     wine attrib +r 'T:\attr\In.mbx' &&
     wine attrib +h 'T:\attr\Out.mbx' &&
     wine attrib +s 'T:\attr\Trash.mbx' &&
     wine attrib +h 'T:\attr\Work.fol' &&
     wine attrib +s 'T:\attr\Work.fol') >/dev/null 2>&1
    (cd "$WORK" && wine attrib /d 'T:\attr\*' 2>/dev/null | tr -d '\r')
}

# ---------------------------------------------------------------- the cases

test_imports() {
    local dlls
    dlls="$(x86_64-w64-mingw32-objdump -p "$EXE" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')"
    if [ -z "$dlls" ]; then
        fail static-exe "no imports found in $EXE"
        return
    fi
    local other
    other="$(grep -viE '^(kernel32|msvcrt|ucrtbase|advapi32|user32|ntdll|api-ms-win-[a-z0-9-]+)\.dll$' <<<"$dlls")"
    if [ -n "$other" ]; then
        fail static-exe "imports DLLs beyond the system's: $(echo $other)"
        return
    fi
    pass static-exe
}

# Options begin with '/' as well as '-'.
test_options() {
    win help-slash "$WORK" -- '/?'
    check help-slash 1

    win wrong-slash "$WORK" -- '/k' '-x.text' '/V0'
    check wrong-slash 2

    # --help asks for the usage as the run's output: standard output, status 0.
    win help-long "$WORK" -- --help
    check help-long 0

    win version "$WORK" -- '/V0' --version '/k'
    check_inline version 0 $'Boxmender 0.7\r\n' ''

    # /V1 quiet, /x.txt the extension, /T0 no index (every mailbox read
    # sequentially), /o the output directory; compared with the Linux build.
    win options-slash "$WORK" -- '/V1' '/x.txt' '/T0' '/oT:\out-opts' 'T:\examples'
    linux options-slash -- -V1 -x.txt -T0 -o"$WORK/lx-opts" "$WORK/examples"
    if check_inline options-slash 0 '' ''; then
        same_tree options-slash-files "$WORK/out-opts" "$WORK/lx-opts"
    fi

    # After "--" an argument that begins with '/' is a directory. Windows would
    # expand "/b" on the current drive (T:\b); Wine takes a path that begins with
    # '/' for a Unix path, which its drive Z: holds.
    win end-of-options "$WORK" -- -V1 -- '/b'
    check_inline end-of-options 3 '' $'\r\nboxmender:  Input directory not found:  Z:\\b.\r\n'
}

# The bundled examples: index and sequential conversion, display names, a .fol
# folder, a fragment; the same files as the Linux build writes with the same TZ.
test_examples() {
    win examples "$WORK" TZ=EST5EDT -- '-oT:\out-ex' 'T:\examples'
    linux examples TZ=EST5EDT -- -o"$WORK/lx-ex" "$WORK/examples"
    if check examples 0; then
        same_tree examples-files "$WORK/out-ex" "$WORK/lx-ex"
    fi

    # --attachments: the files of examples\Attach (one of them with a name in UTF-8
    # that the mailbox holds in the Windows code page) go into their messages.
    win examples-attachments "$WORK" -- -V1 -S- --attachments '-oT:\out-files' 'T:\examples'
    linux examples-attachments -- -V1 -S- --attachments -o"$WORK/lx-files" "$WORK/examples"
    if check_inline examples-attachments 0 '' $'\r\nboxmender:  Warning:  no toc file; converting without:  T:\\examples\\Trash.toc.\r\n\r\nboxmender:  Warning:  attachment file not found:  invoice.pdf, named in T:\\examples\\Trash.mbx.\r\n\r\nboxmender:  Warning:  1 separator line begins outside every toc entry; -T- converts its message too:  T:\\examples\\Work.fol\\Acme.mbx.\r\n'; then
        same_tree examples-attachments-files "$WORK/out-files" "$WORK/lx-files"
    fi

    # Again, into the same directory: every output file exists, every mailbox is
    # skipped, the files stay as they are.
    (cd "$WORK/out-ex" && find . -type f -exec md5sum {} + | LC_ALL=C sort) >"$RUNS/before.md5"
    win examples-again "$WORK" -- -V1 -S- '-oT:\out-ex' 'T:\examples'
    if check examples-again 0; then
        (cd "$WORK/out-ex" && find . -type f -exec md5sum {} + | LC_ALL=C sort) >"$RUNS/after.md5"
        if cmp -s "$RUNS/before.md5" "$RUNS/after.md5"; then pass examples-again-untouched
        else fail examples-again-untouched "a skipped output file changed"; fi
    fi
}

# Read-only, hidden and system mailboxes are mailboxes; a hidden system folder is
# walked. The zone comes from the system (TZ names no offset): the dates made for
# messages without one carry +0530.
test_attributes() {
    local attrs
    attrs="$(set_attributes)"
    if ! grep -q ' R .*T:\\attr\\In.mbx' <<<"$attrs"; then
        fail attributes-set "attrib did not make In.mbx read-only" 
        return
    fi
    grep -q 'H.*T:\\attr\\Out.mbx' <<<"$attrs" ||
        echo "note  this file system keeps no hidden attribute; Out.mbx is only checked as a plain file"
    win attributes "$WORK" TZ=Asia/Kolkata -- '-oT:\out-attr' 'T:\attr'
    linux attributes TZ=Asia/Kolkata -- -o"$WORK/lx-attr" "$WORK/examples"
    if check attributes 0; then
        same_tree attributes-files "$WORK/out-attr" "$WORK/lx-attr"
    fi
}

test_listing() {
    win listing "$WORK" -- -R++ -T0 'T:\list'
    check listing 0
}

# The folder name map is read in the ANSI code page as it is: the console shows the
# display names in that code page, and the output files get the same names as the
# Linux build gives them (which reads such a map as Windows-1252). The same with the
# Mozilla profile layout.
test_ansi_names() {
    win ansi-names "$WORK" -- -T0 -S- '-oT:\out-ansi' 'T:\ansi'
    linux ansi-names -- -T0 -o"$WORK/lx-ansi" "$WORK/ansi"
    if check ansi-names 0; then
        same_tree ansi-names-files "$WORK/out-ansi" "$WORK/lx-ansi"
    fi
    win local-folders "$WORK" -- -V1 -T0 --local-folders '-oT:\out-lf' 'T:\ansi'
    linux local-folders -- -V1 -T0 --local-folders -o"$WORK/lx-lf" "$WORK/ansi"
    if check_inline local-folders 0 '' ''; then
        same_tree local-folders-files "$WORK/out-lf" "$WORK/lx-lf"
        (cd "$WORK/out-lf" && find . | LC_ALL=C sort) >"$RUNS/local-folders.names"
        if [ "$(cat "$RUNS/local-folders.names")" = "$(printf '.\n./Caf\xc3\xa9\n./\xc3\x89t\xc3\xa9\n./\xc3\x89t\xc3\xa9.sbd\n./\xc3\x89t\xc3\xa9.sbd/In')" ]; then
            pass local-folders-names
        else
            fail local-folders-names "unexpected output names" "$RUNS/local-folders.names"
        fi
    fi
}

# Output names compare as the file system compares them: without regard to letter
# case. The mailbox listed second gets a free name, and a warning names both.
test_collisions() {
    win collision "$WORK" -- -V1 -T0 '-oT:\out-case' 'T:\case'
    local first=Same second=SAME box=B
    if [ -e "$WORK/out-case/SAME.mbx" ]; then first=SAME second=Same box=A; fi
    if check_inline collision 0 '' $'\r\nboxmender:  Warning:  output file written already in this run:  T:\\out-case\\'"$second"$'.mbx; T:\\case\\'"$box"$'.mbx goes to T:\\out-case\\'"$second"$'-2.mbx.\r\n'; then
        local files
        files="$(cd "$WORK/out-case" && ls | tr '\n' ' ')"
        if [ "$files" = "$first.mbx $second-2.mbx " ] || [ "$files" = "$second-2.mbx $first.mbx " ]; then
            pass collision-files
        else
            fail collision-files "output files: $files"
        fi
    fi
}

# Input and output paths of more than 260 characters. (Wine itself has no such
# limit: this shows that the long path forms work, not that they are needed.)
test_long_paths() {
    win long-paths "$WORK" -- -V1 -T0 '-oT:\out-deep' 'T:\deep'
    linux long-paths -- -V1 -T0 -o"$WORK/lx-deep" "$WORK/deep"
    if check_inline long-paths 0 '' ''; then
        same_tree long-paths-files "$WORK/out-deep" "$WORK/lx-deep"
    fi
}

# Directory arguments against the current drive and directory: "." and ".."
# resolved, '/' taken as '\', a trailing separator dropped, a drive-relative path.
test_relative() {
    win relative "$WORK/list" -- -R- -T0 '..\examples\..\list\' 'T:/list' 'T:.'
    check relative 0
}

# The zone suffix: from a TZ rule, else the standard-time offset of the system
# zone (which Wine takes from the host's TZ). New York and Sydney never have
# daylight saving at the same time, so one of them shows that it never enters.
test_zones() {
    local tz suffix name
    while read -r tz suffix; do
        name="zone-${tz//[\/:]/_}"
        win "$name" "$WORK" TZ="$tz" --
        check_inline "$name" 0 "Boxmender 0.7 Mailbox Converter"$'\r\n'"Convert Eudora mailboxes to standard mbox format."$'\r\n'"Timezone detected as:  $suffix"$'\r\r\n\r\n'"Program begin time:  <time>"$'\r\r\n'"Program end   time:  <time>"$'\r\n'"Program run   time:  <n> seconds."$'\r\n' ''
    done <<'EOF'
EST5EDT -0500
JST-9 +0900
UTC0 -0000
Asia/Kolkata +0530
America/New_York -0500
Australia/Sydney +1000
:Asia/Tokyo +0900
EOF
}

# Errors with the system's reason texts, and their exit statuses.
test_errors() {
    win no-output-dir "$WORK" -- -V1 '-oT:\missing' 'T:\examples'
    check_inline no-output-dir 3 '' $'\r\nboxmender:  Output directory not found:  T:\\missing.\r\n'

    win no-drive "$WORK" -- -V1 'Q:\mail'
    check_inline no-drive 3 '' $'\r\nboxmender:  Invalid input path:  Q:\\mail.\r\n'

    win no-drive-output "$WORK" -- -V1 '-oQ:\out' 'T:\examples'
    check_inline no-drive-output 3 '' $'\r\nboxmender:  Output directory not found:  Q:\\out.\r\n'

    # A full path may have 1000 characters, not one more.
    local longest="T:\\$(printf 'a%.0s' $(seq 997))"
    win path-limit "$WORK" -- -V1 "$longest"
    check_inline path-limit 3 '' $'\r\nboxmender:  Input directory not found:  '"$longest"$'.\r\n'
    win path-too-long "$WORK" -- -V1 "${longest}a"
    check_inline path-too-long 3 '' $'\r\nboxmender:  Invalid input path:  '"${longest}a"$'.\r\n'

    win input-is-file "$WORK" -- -V1 'T:\examples\In.mbx'
    check_inline input-is-file 3 '' $'\r\nboxmender:  Input directory not found:  T:\\examples\\In.mbx.\r\n'

    win silent "$WORK" -- -V0 'Q:\mail'
    check_inline silent 3 '' ''

    win toc-required "$WORK" -- -V1 -Ta '-oT:\out-ta' 'T:\examples'
    # The mailbox without its index fails; the walk goes on.
    check_inline toc-required 3 '' $'\r\nboxmender:  Error no .toc file:  T:\\examples\\Trash.toc; No such file or directory.\r\n\r\nboxmender:  Warning:  1 separator line begins outside every toc entry; -T- converts its message too:  T:\\examples\\Work.fol\\Acme.mbx.\r\n'
    # Its verdict, at -V1 on standard error after the warnings.
    if grep -q $'^Not all the mail came across:\r$' "$RUNS/toc-required.err" &&
        grep -q $'^  1 mailbox failed:\r$' "$RUNS/toc-required.err" &&
        grep -qF $'    T:\\examples\\Trash.mbx:  no .toc file; No such file or directory\r' "$RUNS/toc-required.err"; then
        pass toc-required-verdict
    else
        fail toc-required-verdict "no verdict naming the failed mailbox" "$RUNS/toc-required.err"
    fi

    # Whole files: a second run with -o+ replaces every output file by a move
    # (MoveFileEx with replacing); one without it skips every mailbox, and the
    # verdict says so. No unfinished file is left.
    win replace-first "$WORK" TZ=EST5EDT -- -V1 '-oT:\out-replace' 'T:\examples'
    win replace-again "$WORK" TZ=EST5EDT -- -V1 -o+'T:\out-replace' 'T:\examples'
    expect_status replace-again 0 && same_tree replace-again "$WORK/out-replace" "$WORK/lx-ex"
    win replace-skip "$WORK" TZ=EST5EDT -- -V1 '-oT:\out-replace' 'T:\examples'
    if expect_status replace-skip 0 &&
        grep -q $'^  5 mailboxes skipped:\r$' "$RUNS/replace-skip.err" &&
        grep -qF $'    T:\\out-replace\\In.mbx (output file exists; -o+ replaces it)\r' "$RUNS/replace-skip.err"; then
        pass replace-skip
    else
        fail replace-skip "no verdict of the skipped mailboxes" "$RUNS/replace-skip.err"
    fi
    if find "$WORK/out-replace" -name '*.boxmender-tmp' | grep -q .; then
        fail replace-files "an unfinished file was left"
    else
        pass replace-files
    fi

    win folder-is-file "$WORK" -- -V1 '-oT:\out-clash' 'T:\examples'
    check_inline folder-is-file 3 '' $'\r\nboxmender:  Warning:  no toc file; converting without:  T:\\examples\\Trash.toc.\r\n\r\nboxmender:  Error creating dir; file exists:  T:\\out-clash\\Projects_ 2005_.fol; File exists.\r\n'

    # A map that is no regular file counts as absent.
    win map-is-directory "$WORK" -- -V1 'T:\mapdir'
    check_inline map-is-directory 0 '' $'\r\nboxmender:  Warning:  descmap.pce file is not a regular file; converting without:  T:\\mapdir\\descmap.pce.\r\n\r\nboxmender:  Warning:  no toc file; converting without:  T:\\mapdir\\In.toc.\r\n'

    # The output is written under its unfinished name and moved over the file with
    # -o+: a device where the output file should be is not replaced, the unfinished
    # file is removed, and the walk goes on with the next mailbox.
    if [ -w /dev/full ]; then
        win disk-full "$WORK" -- -V1 -o+'T:\out-full' 'T:\examples'
        check_inline disk-full 3 '' $'\r\nboxmender:  Error renaming unfinished file to T:\\out-full\\In.mbx; Permission denied.\r\n\r\nboxmender:  Warning:  no toc file; converting without:  T:\\examples\\Trash.toc.\r\n\r\nboxmender:  Warning:  1 separator line begins outside every toc entry; -T- converts its message too:  T:\\examples\\Work.fol\\Acme.mbx.\r\n'
        if [ -e "$WORK/out-full/In.mbx.boxmender-tmp" ]; then fail disk-full-files "the unfinished file was left"; fi
    else
        echo "note  no /dev/full: the full-disk case is left out"
    fi

    # The output file would be the mailbox itself (the same volume and file index).
    win output-is-input "$WORK" -- -V1 -o+'T:\same' 'T:\same'
    check_inline output-is-input 3 '' $'\r\nboxmender:  Output file is the input file:  T:\\same\\Home.mbx.\r\n'

    # The output directory inside the tree is not walked (a different spelling of
    # the same directory is still the same one).
    win output-inside-input "$WORK" -- -V1 '-oT:\INSIDE\O.FOL\' 'T:\inside'
    check_inline output-inside-input 0 '' $'\r\nboxmender:  Warning:  no toc file; converting without:  T:\\inside\\Trash.toc.\r\n\r\nboxmender:  Warning:  skipping output directory:  T:\\inside\\o.fol.\r\n\r\nboxmender:  Warning:  1 separator line begins outside every toc entry; -T- converts its message too:  T:\\inside\\Work.fol\\Acme.mbx.\r\n'
}

# Ctrl-C while a large mailbox is written (Wine gives the console program a Ctrl-C
# event for SIGINT): the unfinished file is removed, standard error says which
# mailbox was not written, the status is 3; a later run converts it whole. The
# spinner fills a small pipe that is not read, which holds the run inside the mailbox.
test_interrupt() {
    mkdir -p "$WORK/big" "$WORK/out-big" "$WORK/lx-big"
    : >"$WORK/big/descmap.pce"
    python3 - "$WORK/big/Big.mbx" <<'PY'
import sys
with open(sys.argv[1], 'w', newline='') as f:
    for k in range(300000):
        f.write('From a@b Mon Jan  3 10:00:01 2005\r\nSubject: m%d\r\n\r\nbody %d\r\n' % (k, k))
PY
    (cd "$WORK" && python3 - "$EXE" "$WORK/out-big" "$RUNS/ctrl-c" <<'PY'
import fcntl, os, signal, subprocess, sys, time
exe, out, base = sys.argv[1:4]
r, w = os.pipe()
fcntl.fcntl(w, 1031, 4096)  # F_SETPIPE_SZ
with open(base + '.err', 'wb') as err:
    p = subprocess.Popen(['env', 'TZ=UTC0', 'wine', exe, '-S', '-T0', r'-oT:\out-big', r'T:\big'], stdout=w, stderr=err)
os.close(w)
unfinished = os.path.join(out, 'Big.mbx.boxmender-tmp')
for _ in range(600):
    if os.path.exists(unfinished) and os.path.getsize(unfinished) > 0:
        break
    time.sleep(0.05)
time.sleep(0.3)
for pid in subprocess.run(['pgrep', '-x', os.path.basename(exe)], capture_output=True, text=True).stdout.split():
    os.kill(int(pid), signal.SIGINT)
os.set_blocking(r, False)
status = None
for _ in range(200):
    try:
        while os.read(r, 65536):
            pass
    except BlockingIOError:
        pass
    status = p.poll()
    if status is not None:
        break
    time.sleep(0.05)
if status is None:
    p.kill()
    status = 'hung'
open(base + '.status', 'w').write('%s\n' % status)
open(base + '.out', 'w').close()
PY
    )
    if check_inline ctrl-c 3 '' $'\r\nboxmender:  Interrupted; mailbox not written:  T:\\big\\Big.mbx.\r\n' 2>/dev/null; then :; fi
    if [ -e "$WORK/out-big/Big.mbx" ] || [ -e "$WORK/out-big/Big.mbx.boxmender-tmp" ]; then
        fail ctrl-c-files "a file was left under the mailbox's name"
    else
        pass ctrl-c-files
    fi
    win ctrl-c-again "$WORK" -- -V1 -T0 '-oT:\out-big' 'T:\big'
    linux ctrl-c-again -- -V1 -T0 -o"$WORK/lx-big" "$WORK/big"
    expect_status ctrl-c-again 0 && same_tree ctrl-c-again "$WORK/out-big" "$WORK/lx-big"
}

# A file the client holds open (here a small program that opens the output file
# without sharing and waits): -o+ cannot move the finished file over it, which is an
# error for that mailbox with its reason; the file stays as it was, the unfinished
# file is removed, and the walk goes on.
test_held_open() {
    cat >"$BUILD/holder.c" <<'C'
#include <windows.h>
int main(int argc, char** argv) {
    HANDLE h = CreateFileA(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return 1;
    HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    CloseHandle(ready);
    Sleep(atoi(argv[3]) * 1000);
    CloseHandle(h);
    return 0;
}
C
    x86_64-w64-mingw32-gcc -O2 -o "$BUILD/holder.exe" "$BUILD/holder.c" -static 2>/dev/null ||
        { echo "note  no holder program: the held-open case is left out"; return; }
    mkdir -p "$WORK/out-held"
    printf 'held by the client\r\n' >"$WORK/out-held/In.mbx"
    rm -f "$WORK/held-ready"
    (cd "$WORK" && wine "$BUILD/holder.exe" 'T:\out-held\In.mbx' 'T:\held-ready' 4 >/dev/null 2>&1 &)
    for _ in $(seq 100); do [ -e "$WORK/held-ready" ] && break; sleep 0.1; done
    win held-open "$WORK" TZ=EST5EDT -- -V1 -o+'T:\out-held' 'T:\examples'
    if expect_status held-open 3 &&
        grep -qF $'boxmender:  Error renaming unfinished file to T:\\out-held\\In.mbx; Permission denied.\r' "$RUNS/held-open.err" &&
        [ "$(cat "$WORK/out-held/In.mbx")" = $'held by the client\r' ] &&
        [ ! -e "$WORK/out-held/In.mbx.boxmender-tmp" ] && [ -e "$WORK/out-held/Home.mbx" ]; then
        pass held-open
    else
        fail held-open "the held file was not an error of its mailbox alone" "$RUNS/held-open.err"
    fi
    # The holder lets go after its four seconds.
    for _ in $(seq 100); do pgrep -x holder.exe >/dev/null 2>&1 || break; sleep 0.1; done
}

# Address books: the same LDIF files as the Linux build writes (lines not in UTF-8
# read as Windows-1252 there and as the ANSI code page here), and the same warnings
# with Windows paths; a second run with -o+ replaces every file.
test_address_books() {
    local again
    for again in "" "+"; do
        win "books$again" "$WORK" -- -V1 '--address-books=T:\books-win' "-o${again}T:\out-books" \
            'T:\books\mail' 'T:\books\mail2'
        linux "books$again" -- -V1 --address-books="$WORK/books-lx" -o${again}"$WORK/lx-books" \
            "$WORK/books/mail" "$WORK/books/mail2"
        # The Linux build's messages, its paths in the Windows form, its line ends CR LF.
        WORK="$WORK" perl -pe 's{\Q$ENV{WORK}\E([^\s,]*)}{my $p = "T:" . $1; $p =~ tr{/}{\\}; $p}ge; s/\n/\r\n/' \
            "$RUNS/books$again.linux.err" >"$RUNS/books$again.err.expected"
        if expect_status "books$again" 0 && expect_stream "books$again" err "$RUNS/books$again.err.expected"; then
            pass "books$again"
            same_tree "books$again-files" "$WORK/books-win" "$WORK/books-lx"
        fi
    done
}

# ---------------------------------------------------------------- main

install_tools
build
WORK="$BUILD/work"
RUNS="$BUILD/runs"
make_fixtures
start_wine

say "tests"
test_imports
test_options
test_examples
test_attributes
test_listing
test_ansi_names
test_collisions
test_long_paths
test_relative
test_zones
test_errors
test_interrupt
test_held_open
test_address_books

echo
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
