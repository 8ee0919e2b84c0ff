#!/usr/bin/env bash
# Reads converted trees with the mail client that the output is made for, headless,
# and checks what it shows (see check_thunderbird.py).
#
#   tests/mailreaders/thunderbird.sh WORK PROGRAM [--tree LABEL IN OUT RUN.txt]...
#                                    [--attached LABEL IN PLAIN OUT RUN.txt]...
#                                    [--direct LABEL IN OPTIONS]...
#
# WORK is a scratch directory; each --tree names a tree converted from IN into OUT,
# with RUN.txt what the program printed, each --attached one converted with
# --attachments into OUT and without into PLAIN. PROGRAM (the built boxmender)
# converts every input again, directly into the client's profile with
# --local-folders, and one more tree: a Trash mailbox whose last message is header
# lines alone at the end of the file (check_thunderbird.py --make-unclosed). Each
# --direct is converted by PROGRAM with OPTIONS straight into the Local Folders of
# a profile of their own, where the client must show every file written with all
# its messages; three more go there: a tree of names the client cannot take as
# they are (--local-folders), a Mac archive (--mac --local-folders=Mac) and the
# examples inside a top folder (--local-folders=Eudora). The
# client (Debian's thunderbird
# package) is installed with apt-get when it is missing and the script runs as
# root. Its startup script goes into a private copy of the application directory
# under WORK (links to the installed files, the executable and defaults/pref copied),
# so the installed application is never changed. The address books written from the
# nickname files of tests/books/ are imported too (check_books.py). Prints one line
# per check.
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$1"
program="$2"
shift 2
installed=/usr/lib/thunderbird

install_thunderbird() {
    [ -x "$installed/thunderbird-bin" ] && return 0
    [ "$(id -u)" -eq 0 ] || return 1
    command -v apt-get >/dev/null || return 1
    echo "installing thunderbird" >&2
    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -o DPkg::Lock::Timeout=600 thunderbird; } >/tmp/boxmender-thunderbird-install.log 2>&1
    [ -x "$installed/thunderbird-bin" ]
}

if ! install_thunderbird; then
    echo "FAIL thunderbird: $installed/thunderbird-bin is missing and could not be installed (see /tmp/boxmender-thunderbird-install.log)"
    exit 0
fi

# The private application directory: the client finds its AutoConfig files next
# to the executable it was started from.
app="$work/thunderbird-app"
rm -rf "$app"
mkdir -p "$app/defaults/pref"
for entry in "$installed"/*; do
    name="$(basename "$entry")"
    case "$name" in
        thunderbird-bin | defaults) ;;
        *) ln -s "$(readlink -f "$entry")" "$app/$name" ;;
    esac
done
cp "$installed/thunderbird-bin" "$app/thunderbird-bin"
rm -f "$app/thunderbird"
ln -s thunderbird-bin "$app/thunderbird"
for entry in "$installed"/defaults/*; do
    name="$(basename "$entry")"
    [ "$name" = pref ] || ln -s "$(readlink -f "$entry")" "$app/defaults/$name"
done
for entry in "$installed"/defaults/pref/*; do
    ln -s "$(readlink -f "$entry")" "$app/defaults/pref/$(basename "$entry")"
done
cat >"$app/defaults/pref/boxmender-report.js" <<'EOF'
pref("general.config.filename", "boxmender-report.cfg");
pref("general.config.obscure_value", 0);
pref("general.config.sandbox_enabled", false);
EOF
cp "$here/thunderbird_report.cfg" "$app/boxmender-report.cfg"

unclosed="$work/thunderbird-unclosed"
rm -rf "$unclosed" "$unclosed.out"
mkdir -p "$unclosed.out"
python3 "$here/check_thunderbird.py" --make-unclosed "$unclosed"
TZ=UTC0 "$program" -o"$unclosed.out" "$unclosed" >"$unclosed.stdout" 2>"$unclosed.stderr"
status=$?
if [ "$status" -ne 0 ]; then
    echo "FAIL thunderbird unclosed: the program's status $status: $(tr '\n' ' ' <"$unclosed.stderr")"
fi

odd="$work/thunderbird-odd-names"
mac="$work/thunderbird-mac"
rm -rf "$odd" "$mac"
python3 "$here/check_thunderbird.py" --make-odd-names "$odd" --make-mac "$mac"

python3 "$here/check_thunderbird.py" --app "$app" --work "$work/thunderbird" --program "$program" "$@" \
    --tree unclosed "$unclosed" "$unclosed.out" "$unclosed.stdout" \
    --direct odd-names "$odd" " --local-folders" \
    --direct mac "$mac" " --mac --local-folders=Mac" \
    --direct examples-top "$here/../../examples" " --local-folders=Eudora" 2>&1 ||
    echo "FAIL check_thunderbird.py: exit status $?"

# The address books of tests/books/, imported into address books of their own.
python3 "$here/check_books.py" --app "$app" --work "$work/thunderbird-books" --program "$program" 2>&1 ||
    echo "FAIL check_books.py: exit status $?"
