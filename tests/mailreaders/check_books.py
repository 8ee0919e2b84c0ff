#!/usr/bin/env python3
"""Imports the address books that the program writes from the nickname files of
tests/books/ into the mail client itself, headless, and compares every contact and
every list with what the nickname files say.

    check_books.py --app APPDIR --work DIR --program BOXMENDER

APPDIR is the private copy of the client's application directory that thunderbird.sh
makes (its AutoConfig script thunderbird_report.cfg imports each file named in
$BOXMENDER_TB_BOOKS into a new address book and reports its cards and lists). The
mail directories of tests/books/ are copied into DIR and converted with
--address-books; the Mac directory too with --mac when the program takes that
option. Prints one line per check.

Each book's expectation below is written from the nickname files, field by field:
the names (shown, first, last, nickname), the addresses, phones, postal addresses,
web pages and notes of every contact, and every list's name, nickname, description
and members, all in the order of the file.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_thunderbird  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "books")


def contact(name=None, first=None, last=None, nick=None, mail=None, second=None, **fields):
    c = {"DisplayName": name, "FirstName": first, "LastName": last, "NickName": nick,
         "PrimaryEmail": mail, "SecondEmail": second}
    c = {k: v for k, v in c.items() if v is not None}
    c.update(fields)
    return c


def bare(mail, name=None):
    return contact(name=name, mail=mail)


def lst(name, nick, members, description=""):
    return {"name": name, "nickname": nick, "description": description, "members": members}


# ADR components as the client keeps them: post office box, extended (the street's
# second line), street, city, region, postal code, country.
EXPECTED = {
    "Eudora Nicknames.ldif": {
        "contacts": [
            contact("Mary Smith", "Mary", "Smith", "mom", "mary@example.com",
                    notes="Birthday in May.\nLikes tea.",
                    tel={"home": "555-0101", "fax": "555-0102", "cell": "555-0103"},
                    adr={"home": ["", "Apt 2", "1 Main St", "Springfield", "IL", "62701", "USA"]},
                    url={"home": "http://mary.example.com/"}),
            contact("John Smith", "John", "Smith", "dad", "john@example.com", "jsmith@acme.example.com",
                    notes="birthday: 1950-01-01", tel={"work": "555-0201", "fax": "555-0202"},
                    adr={"work": ["", "", "2 Works Rd", "Shelbyville", "IL", "62565", "USA"]},
                    url={"work": "http://acme.example.com/"}, title="Engineer", org="Acme, Inc."),
            contact("Sue Smith", nick="sis", mail="sue@example.com"),
            contact("Jos\u00e9 Mu\u00f1oz", "Jos\u00e9", "Mu\u00f1oz", "jose", "jose@example.es",
                    notes="Runs the caf\u00e9 \u20ac 10 a cup"),
            contact("Zo\u00eb \u00dcnal", nick="zoe", mail="zoe@example.de"),
            contact("Line 15 not understood", notes="this line is not an entry"),
            contact("Line 16 not understood", notes='alias "unterminated x@example.com'),
            contact("nobody", nick="nobody", notes="A note without an alias", tel={"home": "555-0300"}),
            contact("twice", nick="twice", mail="first@example.com"),
            contact("twice", nick="twice", mail="second@example.com"),
            contact("blank", nick="blank"),
            contact("solo", nick="solo", mail="only@example.com"),
            bare("ann@example.org"),
            bare("bob@example.net", "Lee, Bob"),
            bare("carl@example.com"),
            bare("b@example.com"),
            bare("a@example.com"),
            bare("x1@example.com"),
            bare("x2@example.com"),
        ],
        "lists": [
            lst("Book Club", "Book Club", ["ann@example.org", "bob@example.net", "carl@example.com"],
                "Meets on Thursdays."),
            lst("The Smiths all of them", "family",
                ["mary@example.com", "john@example.com", "ann@example.org", "bob@example.net",
                 "carl@example.com", "sue@example.com"]),
            lst("loop1", "loop1", ["b@example.com", "a@example.com"]),
            lst("loop2", "loop2", ["a@example.com", "b@example.com"]),
            lst("a b", "a  b", ["x1@example.com", "x2@example.com"]),
        ],
    },
    "Empty.ldif": {"contacts": [], "lists": []},
    "Work.ldif": {
        "contacts": [
            contact("boss", nick="boss", mail="boss@corp.example"),
            bare("x@corp.example"),
            bare("pat@corp.example", "Pat Doe"),
        ],
        "lists": [lst("Team core", "team", ["boss@corp.example", "x@corp.example", "pat@corp.example"],
                      "Weekly on Mondays")],
    },
    "Eudora Nicknames-2.ldif": {
        "contacts": [contact("Other Person", nick="other", mail="other@example.com")],
        "lists": [],
    },
}

# The Mac book (Mac Roman, CR line ends, the file "Eudora Nicknames"), converted in a
# run of its own with --mac.
EXPECTED_MAC = {
    "Eudora Nicknames.ldif": {
        "contacts": [
            contact("Ren\u00e9 Dupr\u00e9", "Ren\u00e9", "Dupr\u00e9", "ren\u00e9", "rene@example.fr",
                    notes="\u2022 old friend\nfrom Caf\u00e9 Flore"),
            bare("luc@example.fr"),
        ],
        "lists": [lst("amis", "amis", ["rene@example.fr", "luc@example.fr"])],
    },
}


# ------------------------------------------------------------------ the client's cards


def vcard_lines(text):
    """The vCard's content lines, unfolded, as (name, parameters, value)."""
    unfolded = text.replace("\r\n ", "").replace("\n ", "")
    for line in unfolded.replace("\r\n", "\n").split("\n"):
        if ":" not in line:
            continue
        head, value = line.split(":", 1)
        parts = head.split(";")
        yield parts[0].upper(), [p.lower() for p in parts[1:]], value


def unescape(value):
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            nxt = value[i + 1]
            out.append("\n" if nxt in "nN" else nxt)
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def split_components(value):
    parts, current, i = [], [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            current.append(value[i:i + 2])
            i += 2
            continue
        if c == ";":
            parts.append(unescape("".join(current)))
            current = []
        else:
            current.append(c)
        i += 1
    parts.append(unescape("".join(current)))
    return parts


def kind_of(params):
    for p in params:
        if p.startswith("type="):
            types = [t for t in p[5:].split(",") if t not in ("pref", "voice")]
            if types:
                return types[0]
    return ""


def shown(card):
    """A card as the expectations describe one."""
    c = {k: v for k, v in card.items() if k != "vCard"}
    for name, params, value in vcard_lines(card.get("vCard", "")):
        if name == "NOTE":
            c["notes"] = unescape(value)
        elif name == "TEL":
            c.setdefault("tel", {})[kind_of(params)] = unescape(value)
        elif name == "ADR":
            parts = split_components(value)
            c.setdefault("adr", {})[kind_of(params)] = parts + [""] * (7 - len(parts))
        elif name == "URL":
            c.setdefault("url", {})[kind_of(params)] = unescape(value)
        elif name == "TITLE":
            c["title"] = unescape(value)
        elif name == "ORG":
            c["org"] = ";".join(p for p in split_components(value) if p)
    c.pop("Notes", None)
    for key in [k for k, v in c.items() if v == ""]:
        del c[key]
    return c


# ------------------------------------------------------------------ the run


def convert(program, work, label, dirs, options):
    books = os.path.join(work, label)
    out = os.path.join(work, label + ".out")
    for d in (books, out):
        os.makedirs(d, exist_ok=True)
    run = subprocess.run([program, *options, "--address-books=" + books, "-o" + out, *dirs],
                         env=dict(os.environ, TZ="UTC0"), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return run, books


def compare_book(label, got, want):
    problems = []
    if got.get("error"):
        return ["the import failed: " + got["error"]]
    cards = [shown(c) for c in got["contacts"]]
    if len(cards) != len(want["contacts"]):
        problems.append("%d contacts, %d expected" % (len(cards), len(want["contacts"])))
    for i, (have, expect) in enumerate(zip(cards, want["contacts"])):
        if have != expect:
            problems.append("contact %d is %s, expected %s" % (i + 1, json.dumps(have, ensure_ascii=False),
                                                               json.dumps(expect, ensure_ascii=False)))
    # The client keeps its lists in its own order: compared by name.
    lists = sorted(got["lists"], key=lambda x: x["name"])
    expected_lists = sorted(want["lists"], key=lambda x: x["name"])
    if lists != expected_lists:
        problems.append("lists %s, expected %s" % (json.dumps(lists, ensure_ascii=False),
                                                  json.dumps(expected_lists, ensure_ascii=False)))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--program", required=True)
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for name in ("mail", "mail2", "mac"):
        shutil.copytree(os.path.join(FIXTURES, name), os.path.join(work, name))
    program = os.path.abspath(args.program)
    runs = [("books", ["mail", "mail2"], [], EXPECTED)]
    probe = subprocess.run([program, "--mac", "-V0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if b"Unknown option" not in probe.stderr:
        runs.append(("books-mac", ["mac"], ["--mac"], EXPECTED_MAC))
    else:
        print("SKIP thunderbird books mac: the program takes no --mac")
    paths, expected = [], {}
    for label, dirs, options, want in runs:
        run, books = convert(program, work, label, [os.path.join(work, d) for d in dirs], options)
        if run.returncode != 0:
            print("FAIL thunderbird %s: the program's status %d: %s" % (
                label, run.returncode, run.stderr.decode("utf-8", "replace").strip()))
            continue
        written = sorted(os.listdir(books))
        if written != sorted(want):
            print("FAIL thunderbird %s: wrote %s, expected %s" % (label, written, sorted(want)))
            continue
        print("PASS thunderbird %s: the program wrote %s" % (label, ", ".join(written)))
        for name in written:
            paths.append(os.path.join(books, name))
            expected[os.path.join(label, name)] = want[name]
    if not paths:
        return

    base = os.path.join(work, "client")
    profile = os.path.join(base, "profile")
    local = os.path.join(profile, "Mail", "Local Folders")
    os.makedirs(local)
    with open(os.path.join(profile, "user.js"), "w") as f:
        f.write(check_thunderbird.PREFS.replace("@LOCAL@", local))
    report = os.path.join(base, "report.json")
    failure = check_thunderbird.run_client(args.app, profile, report, os.path.join(base, "client.log"),
                                           {"BOXMENDER_TB_BOOKS": "\n".join(paths)})
    if failure:
        print("FAIL thunderbird books: %s" % failure)
        return
    result = json.load(open(report))
    if "error" in result:
        print("FAIL thunderbird books: the startup script failed: %s" % result["error"])
        return
    for got in result["books"]:
        name = os.path.relpath(got["path"], work)
        want = expected[name]
        problems = compare_book(name, got, want)
        if problems:
            print("FAIL thunderbird %s: %s" % (name, "; ".join(problems)))
        else:
            print("PASS thunderbird %s: %d contacts and %d lists as the nickname file has them" % (
                name, len(want["contacts"]), len(want["lists"])))


if __name__ == "__main__":
    main()
