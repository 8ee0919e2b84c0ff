#!/usr/bin/env bash
# Converts the examples/ tree, a generated tree of a few thousand messages, a set of
# damaged mailboxes and 300 generated damaged mailboxes with the built program, then
# reads every output mbox with Python's mailbox and email modules and with Dovecot's
# IMAP server, and checks them against the input (see check_mbox.py, odd_cases.py and
# damaged.py); the From: headers of odd_cases.py --senders, converted with -F3, are
# also counted by mutt. The examples, the generated tree and a tree of awkward attachment lines
# are also converted with --attachments and read back against the runs without it
# (attachments.py).
#
#   tests/mailreaders/run.sh [PATH/TO/boxmender]
#
# The program defaults to $BOXMENDER, else build/boxmender of the checkout. Dovecot
# (dovecot-core, dovecot-imapd) and mutt are installed with apt-get when they are
# missing and the script runs as root. Dovecot refuses to run as root, so as root it runs as the
# unprivileged user boxtest (created when missing). The examples and the generated
# tree, and the examples and the attachment lines converted with --attachments, are
# also read by the mail client itself, headless (thunderbird.sh, which installs
# Debian's thunderbird package the same way). Prints one line per check and closes
# with "N passed, M failed"; the exit status is 1 when anything failed.
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
program="${1:-${BOXMENDER:-$root/build/boxmender}}"
messages="${MAILREADER_MESSAGES:-3000}"
imap=/usr/lib/dovecot/imap
user=boxtest

results=()
note() { results+=("$1"); echo "$1"; }
pass() { note "PASS $1"; }
fail() { note "FAIL $1"; }

finish() {
    local passed=0 failed=0 line
    for line in "${results[@]}"; do
        case "$line" in
            PASS*) passed=$((passed + 1)) ;;
            FAIL*) failed=$((failed + 1)) ;;
        esac
    done
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit $?
}

if [ ! -x "$program" ]; then
    fail "program: $program is not an executable (give the path to boxmender)"
    finish
fi
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"

# ---------------------------------------------------------------- Dovecot

install_dovecot() {
    [ -x "$imap" ] && return 0
    [ "$(id -u)" -eq 0 ] || return 1
    command -v apt-get >/dev/null || return 1
    echo "installing dovecot-core and dovecot-imapd"
    # Keep the package scripts from starting a Dovecot service on this machine.
    local policy=/usr/sbin/policy-rc.d made_policy=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && made_policy=1
    fi
    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        dovecot-core dovecot-imapd; } >/tmp/boxmender-dovecot-install.log 2>&1
    local status=$?
    [ "$made_policy" -eq 1 ] && rm -f "$policy"
    [ "$status" -eq 0 ] && [ -x "$imap" ]
}

# mutt (Debian's mutt package) counts the messages of the -F3 cases.
install_mutt() {
    [ -x /usr/bin/mutt ] && return 0
    [ "$(id -u)" -eq 0 ] || return 1
    command -v apt-get >/dev/null || return 1
    echo "installing mutt"
    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -o DPkg::Lock::Timeout=600 mutt; } >/tmp/boxmender-mutt-install.log 2>&1
    [ -x /usr/bin/mutt ]
}
install_mutt

dovecot_args=()
if install_dovecot; then
    if [ "$(id -u)" -eq 0 ]; then
        id "$user" >/dev/null 2>&1 || useradd -r -M -d /nonexistent -s /usr/sbin/nologin "$user"
        if id "$user" >/dev/null 2>&1 && command -v runuser >/dev/null; then
            dovecot_args=(--dovecot "$here/dovecot.conf.in" --user "$user")
        else
            fail "dovecot: cannot create or switch to the user $user"
        fi
    else
        # Not root: Dovecot runs as the current user.
        dovecot_args=(--dovecot "$here/dovecot.conf.in" --user "$(id -un)")
    fi
else
    fail "dovecot: $imap is missing and could not be installed (see /tmp/boxmender-dovecot-install.log)"
fi

# ---------------------------------------------------------------- trees

work="$(mktemp -d "${TMPDIR:-/tmp}/boxmender-mailreaders-XXXXXX")"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/scratch"
[ "$(id -u)" -eq 0 ] && [ ${#dovecot_args[@]} -gt 0 ] && chown "$user" "$work/scratch"

cp -r "$root/examples" "$work/examples"
# Copies of the examples whose mailboxes end their lines in LF alone and in CR alone.
for style in lf cr; do
    cp -r "$root/examples" "$work/examples_$style"
    find "$work/examples_$style" -name '*.mbx' -exec python3 -c '
import sys
end = b"\n" if sys.argv[1] == "lf" else b"\r"
for path in sys.argv[2:]:
    data = open(path, "rb").read()
    open(path, "wb").write(data.replace(b"\r\n", end))
' "$style" {} +
done
python3 "$here/gen_tree.py" "$work/generated" --messages "$messages"
python3 "$here/odd_cases.py" make "$work/odd"
python3 "$here/odd_cases.py" make --senders "$work/odd_senders"
python3 "$here/damaged.py" make "$work/damaged" --count "${MAILREADER_DAMAGED:-300}"
python3 "$here/attachments.py" make "$work/attach"

digest() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

# Converts tree $1 into $work/$1.out, with the options that follow; records what the
# program printed.
convert() {
    local name="$1" in="$work/$1" out="$work/$1.out"
    shift
    mkdir -p "$out"
    local before status
    before="$(digest "$in")"
    TZ=UTC0 "$program" "$@" -o"$out" "$in" >"$work/$name.stdout" 2>"$work/$name.stderr"
    status=$?
    if [ "$status" -eq 0 ]; then
        pass "program $name: converted with status 0"
    else
        fail "program $name: status $status: $(tr '\n' ' ' <"$work/$name.stderr")"
    fi
    if [ "$before" == "$(digest "$in")" ]; then
        pass "program $name: the input tree is unchanged"
    else
        fail "program $name: the input tree changed"
    fi
}

# The mailbox lines of a run, without the spinner, the timing report and the first
# line of the verdict (a report-only run says there that it wrote nothing).
counts_of() {
    sed -e 's/ \{36\}[ 0-9,]\{11\}\x08\{47\}//g' -e 's/[|/\\-]\x08//g' -e 's/ \x08//g' "$1" |
        grep -v -e '^Program ' -e '^Not all the mail came across:$' -e '^Report only: '
}

for tree in examples examples_lf examples_cr generated odd damaged attach/mail; do
    convert "$tree"
done
convert odd_senders -F3

# The LF and CR copies are read without their indexes, with a warning for each
# mailbox, and give what the examples give without their indexes.
mkdir -p "$work/examples_seq.out"
TZ=UTC0 "$program" -T- -o"$work/examples_seq.out" "$work/examples" >/dev/null 2>&1
for style in lf cr; do
    upper=$(echo "$style" | tr a-z A-Z)
    warned=$(grep -c "Warning:  mailbox has $upper line ends; reading them as CR LF:  " "$work/examples_$style.stderr")
    unused=$(grep -c "Warning:  toc file does not fit a mailbox without CR LF line ends; converting without:  " \
        "$work/examples_$style.stderr")
    if [ "$warned" -eq 5 ] && [ "$unused" -eq 4 ]; then
        pass "program examples_$style: a warning for each of the 5 mailboxes and the 4 indexes not used"
    else
        fail "program examples_$style: $warned line-end warnings (5 expected), $unused index warnings (4 expected)"
    fi
    if diff -r "$work/examples_seq.out" "$work/examples_$style.out" >/dev/null; then
        pass "program examples_$style: the same output as the examples with -T-"
    else
        fail "program examples_$style: the output differs from that of the examples with -T-"
    fi
done

# With --attachments: the examples, the generated tree (none of whose attachment
# files is there) and the awkward attachment lines of attachments.py, each into
# $work/TREE.att.
for tree in examples generated attach/mail; do
    mkdir -p "$work/$tree.att"
    TZ=UTC0 "$program" --attachments -o"$work/$tree.att" "$work/$tree" >"$work/$tree.att.stdout" \
        2>"$work/$tree.att.stderr"
    status=$?
    if [ "$status" -eq 0 ]; then
        pass "program $tree --attachments: converted with status 0"
    else
        fail "program $tree --attachments: status $status: $(tr '\n' ' ' <"$work/$tree.att.stderr")"
    fi
done

# A run without -o reads and counts the same and writes nothing.
TZ=UTC0 "$program" "$work/generated" >"$work/report.stdout" 2>/dev/null
if [ "$(counts_of "$work/report.stdout")" == "$(counts_of "$work/generated.stdout")" ]; then
    pass "program generated: report-only run prints the same counts"
else
    fail "program generated: report-only run prints other counts"
fi

chmod -R a+rX "$work"

while IFS= read -r line; do
    note "$line"
done < <(
    for tree in examples examples_lf examples_cr generated; do
        python3 "$here/check_mbox.py" --input "$work/$tree" --output "$work/$tree.out" \
            --stdout "$work/$tree.stdout" --label "$tree" --scratch "$work/scratch" "${dovecot_args[@]}" 2>&1 ||
            echo "FAIL check_mbox.py $tree: exit status $?"
    done
    python3 "$here/odd_cases.py" check "$work/odd" "$work/odd.out" "$work/odd.stdout" \
        --scratch "$work/scratch" "${dovecot_args[@]}" 2>&1 || echo "FAIL odd_cases.py: exit status $?"
    if [ -x /usr/bin/mutt ]; then
        python3 "$here/odd_cases.py" check --senders "$work/odd_senders" "$work/odd_senders.out" \
            "$work/odd_senders.stdout" --scratch "$work/scratch" "${dovecot_args[@]}" 2>&1 ||
            echo "FAIL odd_cases.py --senders: exit status $?"
    else
        echo "FAIL mutt: /usr/bin/mutt is missing and could not be installed (see /tmp/boxmender-mutt-install.log)"
    fi
    python3 "$here/damaged.py" check "$work/damaged" "$work/damaged.out" "$work/damaged.stdout" \
        --scratch "$work/scratch" --python-at-least 100 --dovecot-at-least 99 "${dovecot_args[@]}" 2>&1 ||
        echo "FAIL damaged.py: exit status $?"
    # The mail client itself, headless (see thunderbird.sh).
    bash "$here/thunderbird.sh" "$work" "$program" \
        --tree examples "$work/examples" "$work/examples.out" "$work/examples.stdout" \
        --tree generated "$work/generated" "$work/generated.out" "$work/generated.stdout" \
        --attached examples.att "$work/examples" "$work/examples.out" "$work/examples.att" "$work/examples.att.stdout" \
        --attached attach/mail.att "$work/attach/mail" "$work/attach/mail.out" "$work/attach/mail.att" \
        "$work/attach/mail.att.stdout" 2>&1
    for tree in examples generated attach/mail; do
        python3 "$here/attachments.py" check --input "$work/$tree" --plain "$work/$tree.out" \
            --plain-stdout "$work/$tree.stdout" \
            --output "$work/$tree.att" --stdout "$work/$tree.att.stdout" --label "attachments $tree" \
            --scratch "$work/scratch" "${dovecot_args[@]}" 2>&1 || echo "FAIL attachments.py $tree: exit status $?"
    done
)

finish
