#!/usr/bin/env python3
"""Generated damaged mailboxes, read back by the mail readers.

    damaged.py make DIR [--count N] [--seed S]
    damaged.py check DIR OUT RUN.txt [--dovecot CONF.in --user U --scratch S]
                     [--python-at-least P] [--dovecot-at-least P]

"make" writes N small mailboxes (default 300) into DIR, each with the damage that
old archives show, mixed at random: separator lines with tabs and runs of blanks
between the fields, one-digit hours and days, blanks behind the year, names in other
letter cases, a weekday or a month that is no name (with and without a Date: header
of the mail-header form), such a separator as the first line of the file, header
blocks that the next separator or the end of the file cuts off (the last line without
its line end, too), "From " behind a lone LF in headers and bodies (before a separator
date or plain text), separators glued to the line before them, lone CRs and zero
bytes; some get an index with entries inside messages, cut inside a header block, or
beyond the end of the file (fragments of nothing). The same seed gives the same files.

"check" takes the output tree OUT that the program wrote for DIR (default settings,
TZ=UTC0, so -Q on) and what it printed (RUN.txt), counts the messages of every output
mbox with Python's mailbox.mbox and with Dovecot, and prints one line per mailbox on
which a reader's count differs from the program's, then the share of mailboxes on
which each reader agrees. It fails (PASS/FAIL lines) when a share is below its bound
(default 100 for both).
"""

import argparse
import mailbox
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_mbox  # noqa: E402
import gen_tree  # noqa: E402

WEEKDAYS = gen_tree.WEEKDAYS
MONTHS = gen_tree.MONTHS


def case_mix(rng, word):
    return "".join(c.upper() if rng.random() < 0.5 else c.lower() for c in word)


def gap(rng):
    return rng.choice([" ", " ", "  ", "\t", " \t", "   "])


def damaged_separator(rng, t, address):
    """A separator line that the grammar takes, with some of its damage."""
    year, month, day, hour, minute, second, wd = t
    weekday, month_name = WEEKDAYS[wd], MONTHS[month - 1]
    r = rng.random()
    if r < 0.15:
        weekday = rng.choice(["Xyz", "Abc", "Qqq"])
    elif r < 0.3:
        month_name = rng.choice(["Abc", "Zzz", "Mon"])
    if rng.random() < 0.3:
        weekday, month_name = case_mix(rng, weekday), case_mix(rng, month_name)
    first = rng.choice(["From", "From", "from", "FROM"])
    day_text = rng.choice(["%d" % day, "%02d" % day, "%2d" % day])
    hour_text = "%d" % hour if rng.random() < 0.4 else "%02d" % hour
    tail = rng.choice(["", "", " ", "\t", "  \t "])
    if rng.random() < 0.1:  # a lone LF in a gap: a line end to the readers
        return "%s %s %s\n%s %s %s:%02d:%02d %d%s" % (first, address, weekday, month_name, day_text, hour_text,
                                                       minute, second, year, tail)
    return "%s%s%s%s%s%s%s%s%s%s%s:%02d:%02d%s%d%s" % (
        first, gap(rng), address, gap(rng), weekday, gap(rng), month_name, gap(rng), day_text, gap(rng),
        hour_text, minute, second, gap(rng), year, tail)


def good_separator(rng, t, address):
    year, month, day, hour, minute, second, wd = t
    return "From %s %s %s %2d %02d:%02d:%02d %d" % (address, WEEKDAYS[wd], MONTHS[month - 1], day, hour,
                                                     minute, second, year)


def one_message(rng, number, first):
    """The bytes of one message, and whether its header block is left open."""
    t = gen_tree.rand_time(rng)
    address = rng.choice(["???@???", "ann@example.com", "-", "MAILER-DAEMON"])
    damaged = rng.random() < (0.8 if first else 0.5)
    separator = damaged_separator(rng, t, address) if damaged else good_separator(rng, t, address)
    head = gen_tree.headers(rng, t, "plain", number)
    if rng.random() < 0.3:
        head = [h for h in head if not h.startswith("Date:")]
    elif rng.random() < 0.2:
        head = [h if not h.startswith("Date:") else rng.choice(["Date: yesterday", "Date: 2005-02-06 10:00",
                                                                "Date: Mon, 7 Feb 2005 9:05"])
                for h in head]
    if rng.random() < 0.15:
        head.insert(rng.randrange(len(head) + 1),
                    rng.choice(["Subject: a\nFrom here on", "X-Note: x\nFrom bob@example.com Mon Jan  3 11:00:00 2005",
                                "Comments: \nfrom now on"]))
    lines, _ = gen_tree.body(rng, "plain")
    for _ in range(rng.randint(0, 2)):
        lines.insert(rng.randrange(len(lines) + 1), rng.choice([
            "one line\nFrom here on.",
            "two\nFrom bob@example.com Mon Jan  3 11:00:00 2005",
            "lone\n>From quoted",
            "cr\rFrom bob@example.com Mon Jan  3 11:00:00 2005",
            "zero\x00byte\x00",
            "From the start of a line",
        ]))
    text = separator + "\r\n" + gen_tree.crlf(head)
    open_block = rng.random() < 0.12
    if not open_block:
        text += "\r\n" + gen_tree.crlf(lines)
        if rng.random() < 0.6:
            text += "\r\n"
    return text, open_block


def make_mailbox(rng, number):
    count = rng.randint(1, 6)
    parts = []
    for i in range(count):
        text, _ = one_message(rng, number + i, i == 0)
        parts.append(text)
    data = ""
    for i, text in enumerate(parts):
        if i > 0 and rng.random() < 0.1:
            data = data.rstrip("\r\n") + " and that was all."  # the next separator is glued on
        data += text
    if rng.random() < 0.3:
        data = data.rstrip("\r\n")  # the last line without its line end
    raw = data.encode("latin-1")
    toc = None
    if rng.random() < 0.25:
        starts = [i for i in range(len(raw)) if raw.startswith(b"From ", i) and (i == 0 or raw[i - 1] == 10)]
        entries = []
        for s in starts:
            entries.append(dict(offset=s, length=len(raw) - s, status=1, flags=0, priority=3, label=0))
        for e, nxt in zip(entries, starts[1:] + [len(raw)]):
            e["length"] = nxt - e["offset"]
        r = rng.random()
        if r < 0.35 and entries:
            # An entry that ends inside the header block of its message.
            e = rng.choice(entries)
            e["length"] = raw.index(b"\r\n", e["offset"]) + 2 + rng.randint(0, 20) - e["offset"]
        elif r < 0.7:
            # An entry that points into a message: a fragment.
            at = rng.randrange(len(raw))
            at = raw.index(b"\r\n", at) + 2 if b"\r\n" in raw[at:] else len(raw)
            entries.append(dict(offset=at, length=len(raw) - at, status=0, flags=0, priority=0, label=0))
        else:
            # An entry beyond the end of the file: a fragment of nothing.
            entries.append(dict(offset=len(raw) + 10, length=5, status=0, flags=0, priority=0, label=0))
        toc = gen_tree.toc_bytes(entries)
    return raw, toc


def make(directory, count, seed):
    rng = random.Random(seed)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "descmap.pce"), "wb"):
        pass
    for k in range(count):
        raw, toc = make_mailbox(rng, 1000 * k)
        gen_tree.write(os.path.join(directory, "D%03d.mbx" % k), raw)
        if toc is not None:
            gen_tree.write(os.path.join(directory, "D%03d.toc" % k), toc)


def check(directory, out, stdout, dovecot, user, scratch, python_bound, dovecot_bound):
    found = check_mbox.mailboxes(os.path.abspath(directory), os.path.abspath(out))
    counts = check_mbox.printed_counts(open(stdout, "rb").read(), found)
    agree = {"python": 0, "dovecot": 0}
    for d, f, _, out_path in sorted(found):
        printed = counts.get((d, f))
        program = printed[3] if printed else None
        got = {"python": len(mailbox.mbox(out_path, create=False)) if os.path.isfile(out_path) else None}
        if dovecot:
            try:
                got["dovecot"] = check_mbox.dovecot_count(out_path, dovecot, user, scratch)
            except Exception as exc:  # noqa: BLE001 - reported as a disagreement
                got["dovecot"] = "error %s" % str(exc)[-200:]
        for who, n in got.items():
            if n == program:
                agree[who] += 1
            else:
                print("DIFF damaged %s: %s %s, the program printed %s" % (f, who, n, program))
    total = len(found)
    for who, bound in (("python", python_bound), ("dovecot", dovecot_bound)):
        if who == "dovecot" and not dovecot:
            continue
        share = 100.0 * agree[who] / total if total else 0.0
        verdict = "PASS" if total and share >= bound else "FAIL"
        print("%s damaged: %s counts what the program printed on %d of %d mailboxes (%.1f%%, at least %g%% wanted)"
              % (verdict, who, agree[who], total, share, bound))


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make")
    m.add_argument("dir")
    m.add_argument("--count", type=int, default=300)
    m.add_argument("--seed", type=int, default=12)
    c = sub.add_parser("check")
    c.add_argument("dir")
    c.add_argument("out")
    c.add_argument("stdout")
    c.add_argument("--dovecot")
    c.add_argument("--user", default="boxtest")
    c.add_argument("--scratch")
    c.add_argument("--python-at-least", type=float, default=100.0)
    c.add_argument("--dovecot-at-least", type=float, default=100.0)
    args = ap.parse_args()
    if args.command == "make":
        make(args.dir, args.count, args.seed)
    else:
        check(args.dir, args.out, args.stdout, args.dovecot, args.user, args.scratch,
              args.python_at_least, args.dovecot_at_least)


if __name__ == "__main__":
    main()
