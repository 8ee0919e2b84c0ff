#!/usr/bin/env python3
"""Damaged mailboxes on which the mail readers and the program could disagree.

    odd_cases.py make DIR
    odd_cases.py check DIR OUT RUN.txt [--dovecot CONF.in --user U --scratch S]

"make" writes one small mailbox (no index) per case into DIR. "check" takes the
output tree OUT that the program wrote for DIR (default settings, TZ=UTC0) and what
it printed (RUN.txt), and compares, for every case, the message count of the
program's mailbox line, of Python's mailbox.mbox and of Dovecot with the counts
written down in CASES, where all three agree; any other count is a failure.

With --senders, "make" writes the cases of SENDER_CASES instead: From: headers whose
address a separator line may carry or not, for a tree converted with -F3; "check"
then also counts with mutt and checks each separator's address.
"""

import argparse
import email.utils
import mailbox
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_mbox  # noqa: E402

DATE = b"Date: Mon, 3 Jan 2005 10:00:00 +0000\r\n"


def msg(separator, body, headers=b"Subject: test\r\n" + DATE):
    return separator + b"\r\n" + headers + b"\r\n" + body


FIRST = msg(b"From ann@example.com Mon Jan  3 10:00:00 2005", b"First message.\r\n\r\n")

SECOND = b"Second message.\r\n"

# name: (mailbox bytes, program, Python, Dovecot, why the readers differ or what to note)
CASES = {
    # Separator lines that the grammar takes and strict readers do not: the program
    # writes each in one form ("From - Mon Jan  3 11:00:00 2005").
    "tab_after_the_address": (
        FIRST + msg(b"From\tbob@example.com\tMon Jan  3 11:00:00 2005", SECOND), 2, 2, 2, ""),
    "tabs_between_date_fields": (
        FIRST + msg(b"From bob@example.com Mon Jan\t3\t11:00:00\t2005", SECOND), 2, 2, 2, ""),
    "runs_of_blanks": (
        FIRST + msg(b"From  bob@example.com   Mon   Jan 3   11:00:00    2005", SECOND), 2, 2, 2, ""),
    "one_digit_hour": (
        FIRST + msg(b"From bob@example.com Mon Jan  3 1:00:00 2005", SECOND), 2, 2, 2, ""),
    "blanks_after_the_year": (
        FIRST + msg(b"From bob@example.com Mon Jan  3 11:00:00 2005 \t ", SECOND), 2, 2, 2, ""),
    "letter_cases": (
        FIRST + msg(b"FROM bob@example.com MON jAN  3 11:00:00 2005", SECOND), 2, 2, 2, ""),
    "lower_case_from": (
        FIRST + msg(b"from bob@example.com Mon Jan  3 11:00:00 2005", SECOND), 2, 2, 2, ""),
    "weekday_not_a_name": (
        FIRST + msg(b"From bob@example.com Xyz Jan  3 11:00:00 2005", SECOND), 2, 2, 2, ""),
    "any_letters_as_month": (
        FIRST + msg(b"From bob@example.com Mon Abc  9 10:11:12 2005", SECOND), 2, 2, 2, ""),
    "any_letters_as_month_no_date": (
        FIRST + msg(b"From bob@example.com Xyz Abc  9 10:11:12 2005", SECOND, headers=b"Subject: no date\r\n"),
        2, 2, 2,
        "The separator is written with the run's start time, but the Date: header that the "
        "program makes from the separator as read, \"Xyz, 9 Abc 2005 10:11:12 -0000\", does "
        "not parse in Python (the fields are copied as they stand)."),
    "odd_separator_first_in_the_file": (
        msg(b"From\tann@example.com  mon jan 3 1:00:00 2005  ", b"Only message.\r\n"), 1, 1, 1, ""),
    # Header blocks that nothing closes: each gets its blank line.
    "header_block_cut_off_by_the_end": (
        FIRST + b"From bob@example.com Mon Jan  3 11:00:00 2005\r\nSubject: cut\r\nX-Note: off", 2, 2, 2, ""),
    "only_a_header_block": (
        b"From ann@example.com Mon Jan  3 10:00:00 2005\r\nSubject: only headers\r\n", 1, 1, 1, ""),
    "separator_at_the_end": (
        FIRST + b"From bob@example.com Mon Jan  3 11:00:00 2005\r\n", 2, 2, 2, ""),
    "header_only_messages_in_a_row": (
        b"From ann@example.com Mon Jan  3 10:00:00 2005\r\nSubject: one\r\n"
        b"From bob@example.com Mon Jan  3 11:00:00 2005\r\nSubject: two\r\n", 2, 2, 2, ""),
    # A "From " behind a lone LF, which readers take for a line end, is quoted.
    "lone_lf_from_separator": (
        msg(b"From ann@example.com Mon Jan  3 10:00:00 2005",
            b"one line\nFrom bob@example.com Mon Jan  3 11:00:00 2005\r\nstill the first message\r\n"),
        1, 1, 1, ""),
    "lone_lf_from_text": (
        msg(b"From ann@example.com Mon Jan  3 10:00:00 2005", b"one line\nFrom here on.\r\n"), 1, 1, 1, ""),
    "lone_lf_from_in_a_header": (
        msg(b"From ann@example.com Mon Jan  3 10:00:00 2005", b"Body.\r\n",
            headers=b"Subject: two\nFrom here on\r\n" + DATE),
        1, 1, 1, ""),
    "lf_line_ends_only": (
        b"From ann@example.com Mon Jan  3 10:00:00 2005\nSubject: one\n\nFirst.\n\n"
        b"From bob@example.com Mon Jan  3 11:00:00 2005\nSubject: two\n\nSecond.\n",
        2, 2, 2, ""),
    "cr_line_ends_only": (
        b"From ann@example.com Mon Jan  3 10:00:00 2005\rSubject: one\r\rFirst.\r\r"
        b"From bob@example.com Mon Jan  3 11:00:00 2005\rSubject: two\r\rSecond.\r",
        2, 2, 2, ""),
    "text_before_the_first_separator": (
        b"Notes kept in front of the mail.\r\n\r\n" + FIRST,
        2, 2, 2, ""),
    "glued_separator": (
        msg(b"From ann@example.com Mon Jan  3 10:00:00 2005", b"Bye.") +
        msg(b"From bob@example.com Mon Jan  3 11:00:00 2005", b"Second.\r\n"),
        2, 2, 2, ""),
    "five_digit_year": (
        FIRST + msg(b"From bob@example.com Mon Jan  3 11:00:00 12005", b"Quoted body line.\r\n"),
        1, 1, 1, ""),
    "cr_inside_a_line": (
        msg(b"From ann@example.com Mon Jan  3 10:00:00 2005",
            b"one\rFrom bob@example.com Mon Jan  3 11:00:00 2005\r\n"),
        1, 1, 1, ""),
    "zero_bytes": (
        msg(b"From ann@example.com Mon Jan  3 10:00:00 2005", b"a\x00b\r\n\x00\x00From here\r\n"),
        1, 1, 1, ""),
}


def sender(from_header):
    return msg(b"From orig@example.com Mon Jan  3 10:00:00 2005", b"First message.\r\n\r\n",
               headers=from_header + b"\r\nSubject: test\r\n" + DATE)


# Converted with -F3, which puts the address of the From: header into the separator:
# each reader must count both messages, the one with the odd From: header first and
# second in the file. (name: (From: header, the address its separator gets))
SENDERS = {
    "quoted_name_with_at": (b'From: "Joe@Home Smith" <joe@example.com>', b"joe@example.com"),
    "quote_unbalanced": (b'From: "Joe@Home Smith"', b"orig@example.com"),
    "quoted_local_part": (b'From: "joe smith"@example.com', b"orig@example.com"),
    "bracket_unbalanced": (b"From: [joe@example.com", b"orig@example.com"),
    "angle_glued_to_the_name": (b"From:<joe@example.com>", b"joe@example.com"),
    # The first word with an '@' is "<x@y>)", which no separator can carry.
    "comment_with_angles": (b"From: (Joe <x@y>) joe@example.com", b"orig@example.com"),
    "comment_then_angles": (b"From: (Joe <x@y>) <joe@example.com>", b"joe@example.com"),
    "plain_address": (b"From: Joe Smith <joe@example.com>", b"joe@example.com"),
}
SENDER_CASES = {}
for _name, (_header, _) in SENDERS.items():
    SENDER_CASES[_name] = (sender(_header) + FIRST, 2, 2, 2, "")
    SENDER_CASES[_name + "_second"] = (FIRST + sender(_header), 2, 2, 2, "")


def make(directory, cases=None):
    cases = CASES if cases is None else cases
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "descmap.pce"), "wb"):
        pass
    for name, case in cases.items():
        with open(os.path.join(directory, name + ".mbx"), "wb") as f:
            f.write(case[0])


def check(directory, out, stdout, dovecot, user, scratch, senders=False):
    """senders: the tree of SENDER_CASES, converted with -F3; mutt counts too, and the
    separators carry the addresses of SENDERS."""
    cases, label = (SENDER_CASES, "odd -F3") if senders else (CASES, "odd")
    found = check_mbox.mailboxes(os.path.abspath(directory), os.path.abspath(out))
    counts = check_mbox.printed_counts(open(stdout, "rb").read(), found)
    for d, f, _, out_path in found:
        name = f[:-4]
        _, want_program, want_python, want_dovecot, why = cases[name]
        printed = counts.get((d, f))
        got_program = printed[3] if printed else None
        got_python = len(mailbox.mbox(out_path, create=False))
        got = [("program", got_program, want_program), ("python", got_python, want_python)]
        if dovecot:
            try:
                got.append(("dovecot", check_mbox.dovecot_count(out_path, dovecot, user, scratch), want_dovecot))
            except Exception as exc:  # noqa: BLE001 - reported as a failed check
                got.append(("dovecot", "error %s" % exc, want_dovecot))
        if senders:
            got.append(("mutt", check_mbox.mutt_count(out_path), want_dovecot))
        wrong = ["%s %s (expected %s)" % (who, g, w) for who, g, w in got if g != w]
        if senders:
            address = SENDERS[name[:-len("_second")] if name.endswith("_second") else name][1]
            separators = re.findall(rb"^From (\S*) ", open(out_path, "rb").read(), re.M)
            odd = separators[-1 if name.endswith("_second") else 0] if len(separators) == 2 else None
            if odd != address:
                wrong.append("separator address %r (expected %r)" % (odd, address))
        dates = []
        for message in mailbox.mbox(out_path, create=False):
            for value in message.get_all("Date", []):
                try:
                    email.utils.parsedate_to_datetime(value)
                except (TypeError, ValueError):
                    dates.append(value)
        if ("does not parse" in why) != bool(dates):
            wrong.append("Dates that do not parse: %r" % dates)
        if wrong:
            print("FAIL %s %s: %s" % (label, name, ", ".join(wrong)))
            continue
        summary = ", ".join("%s %s" % (who, g) for who, g, _ in got)
        print("PASS %s %s (%s)" % (label, name, summary))
        if why:
            print("NOTE %s %s: %s" % (label, name, re.sub(r"\s+", " ", why)))


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make")
    m.add_argument("dir")
    m.add_argument("--senders", action="store_true", help="the -F3 cases")
    c = sub.add_parser("check")
    c.add_argument("--senders", action="store_true", help="the -F3 cases, converted with -F3")
    c.add_argument("dir")
    c.add_argument("out")
    c.add_argument("stdout")
    c.add_argument("--dovecot")
    c.add_argument("--user", default="boxtest")
    c.add_argument("--scratch")
    args = ap.parse_args()
    if args.command == "make":
        make(args.dir, SENDER_CASES if args.senders else CASES)
    else:
        check(args.dir, args.out, args.stdout, args.dovecot, args.user, args.scratch, args.senders)


if __name__ == "__main__":
    main()
