#!/usr/bin/env python3
"""Writes a Eudora-style mail directory of a few thousand messages for the mail
reader tests.

    gen_tree.py DIR [--messages N] [--seed S]

The tree (display names in descmap.pce files that need sanitising):

    DIR/descmap.pce
    DIR/In.mbx, In.toc           most of the messages, an exact index
    DIR/Out.mbx, Out.toc         sent mail, queued and forwarded states
    DIR/Plain.mbx                no index: converted by its separators
    DIR/Damaged.mbx, Damaged.toc index entries out of order, inside messages,
                                 covering two messages, cut short; glued
                                 separators, text before the first separator
    DIR/Arch.fol/descmap.pce
    DIR/Arch.fol/Old.mbx, Old.toc
    DIR/Arch.fol/Deep.fol/Deep.mbx no index, no folder map

Messages have realistic headers (some folded, some Content-Type forms that get
rewritten, X-Persona), plain, flowed and HTML bodies with the source client's
x-html and x-flowed tags, messages that still hold their MIME parts (and some
whose header declares parts that the body no longer holds), body lines that begin
with "From " in several forms, "Attachment Converted: " lines, lines of a few
thousand bytes, and messages that run straight into the next separator line. Index entries carry varied statuses,
priorities, labels and flag bits. Everything is CR LF, as the source client
writes it. The same seed gives the same tree.
"""

import argparse
import base64
import datetime
import os
import random
import struct

HEADER_SIZE = 104
ENTRY_SIZE = 218

WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
NAMES = ["Ann Example", "Bob Sample", "Carol Tester", "Dan Other", "Eve Listener", "Frank Ledger",
         "Grace Client", "Heidi Hopper", "Ivan Ivanov", "Judy Garden"]
DOMAINS = ["example.com", "example.net", "example.org", "acme.example.com", "mail.example.edu"]
WORDS = ("the shed roof garden committee meeting minutes beans seeds catalogue invoice quote "
         "order delivery monday tuesday project budget draft report photos family holiday "
         "weather train ticket booking confirm please thanks regards from here now later "
         "tomorrow week month year office printer network backup server").split()
FROM_BODY_LINES = [
    "From the chair: the roof is fixed.",
    "from now on we meet on Tuesdays.",
    ">From an earlier letter, quoted once.",
    ">>From a letter quoted twice.",
    "FROM THE DESK OF THE TREASURER",
    "From: this looks like a header but is body text",
    "Fromage is French for cheese.",
    "From here",
]


class Writer:
    """Builds one mailbox and its index entries."""

    def __init__(self, rng):
        self.rng = rng
        self.data = bytearray()
        self.entries = []

    def tell(self):
        return len(self.data)

    def add(self, text):
        self.data += text if isinstance(text, bytes) else text.encode("latin-1")


def crlf(lines):
    return "".join(line + "\r\n" for line in lines)


def rand_time(rng):
    # 1998 to 2007, as the source client's archives hold.
    year = rng.randint(1998, 2007)
    month = rng.randint(1, 12)
    day = rng.randint(1, 28)
    hour, minute, second = rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)
    wd = (datetime.date(year, month, day).weekday() + 1) % 7  # 0 Sunday
    return year, month, day, hour, minute, second, wd


def separator_line(rng, t):
    year, month, day, hour, minute, second, wd = t
    # The client writes the day zero-padded; older files have it blank-padded.
    day_text = "%02d" % day if rng.random() < 0.7 else "%2d" % day
    address = "???@???" if rng.random() < 0.8 else rng.choice(["ann@example.com", "-", "MAILER-DAEMON"])
    return "From %s %s %s %s %02d:%02d:%02d %d" % (address, WEEKDAYS[wd], MONTHS[month - 1], day_text,
                                                    hour, minute, second, year)


def date_header(rng, t):
    year, month, day, hour, minute, second, wd = t
    zone = rng.choice(["+0000", "-0500", "+0100", "+0530", "-0800", "+0900"])
    day_text = "%d" % day if rng.random() < 0.5 else "%02d" % day
    return "Date: %s, %s %s %d %02d:%02d:%02d %s" % (WEEKDAYS[wd], day_text, MONTHS[month - 1], year,
                                                     hour, minute, second, zone)


def address(rng):
    name = rng.choice(NAMES)
    user = name.split()[0].lower()
    return name, "%s@%s" % (user, rng.choice(DOMAINS))


def sentence(rng, n=None):
    n = n or rng.randint(4, 14)
    words = [rng.choice(WORDS) for _ in range(n)]
    words[0] = words[0].capitalize()
    return " ".join(words) + rng.choice([".", ".", "?", "!", ","])


def long_line(rng, size):
    """A line of about size bytes of words, without tags or line ends."""
    parts = []
    total = 0
    while total < size:
        w = rng.choice(WORDS)
        parts.append(w)
        total += len(w) + 1
    return " ".join(parts)


def headers(rng, t, kind, number):
    name, addr = address(rng)
    to_name, to_addr = address(rng)
    lines = []
    if rng.random() < 0.3:
        lines.append("Received: from mx%d.%s by pop.example.org; %s" % (
            rng.randint(1, 9), rng.choice(DOMAINS), date_header(rng, t)[6:]))
    lines.append("Return-Path: <%s>" % addr)
    style = rng.random()
    if style < 0.5:
        lines.append('From: %s <%s>' % (name, addr))
    elif style < 0.8:
        lines.append("From: %s (%s)" % (addr, name))
    else:
        lines.append('From: "%s" <%s>' % (name, addr))
    lines.append("To: %s <%s>" % (to_name, to_addr))
    if rng.random() < 0.2:
        lines.append("Cc: %s," % address(rng)[1])
        lines.append("\t%s" % address(rng)[1])
    lines.append("Subject: %s" % sentence(rng, rng.randint(2, 7)).rstrip(".?!,"))
    if rng.random() < 0.95:
        lines.append(date_header(rng, t))
    lines.append("Message-ID: <%d.%d@%s>" % (number, rng.randint(1000, 99999), rng.choice(DOMAINS)))
    if kind == "html":
        lines.append("MIME-Version: 1.0")
        lines.append(rng.choice(["Content-Type: text/html", "Content-Type: text/html; charset=iso-8859-1",
                                 "Content-Type: multipart/alternative;\r\n\tboundary=\"=_%d\"" % number]))
    elif kind == "flowed":
        lines.append("Content-Type: text/plain; charset=us-ascii; format=flowed")
    elif kind == "mime":
        # A message that still holds its MIME parts (see body); the boundary on the
        # header line or a continuation line, quoted or bare.
        lines.append("MIME-Version: 1.0")
        lines.append(rng.choice(["Content-Type: multipart/mixed; boundary=\"=_part_%d\"" % number,
                                 "Content-Type: multipart/mixed;\r\n\tboundary=\"=_part_%d\"" % number,
                                 "Content-type: Multipart/Mixed;\r\n boundary=_part_%d" % number]))
    else:
        choice = rng.random()
        if choice < 0.3:
            lines.append("Content-Type: text/plain; charset=us-ascii")
        elif choice < 0.4:
            lines.append("Content-Type: text/plain")
        elif choice < 0.45:
            lines.append("content-type: TEXT/PLAIN; CHARSET=\"windows-1252\"")
    if rng.random() < 0.1:
        lines.append("X-Persona: <%s>" % rng.choice(["home", "work"]))
    if rng.random() < 0.1:
        lines.append("X-Mailer: QUALCOMM Windows Eudora Version 5.1")
    return lines


def body(rng, kind, number=0):
    """Body lines (without line ends) and whether one is an attachment line."""
    lines = []
    attachment = False
    if kind == "html":
        lines.append("<x-html><!doctype html public \"-//W3C//DTD W3 HTML//EN\">")
        lines.append("<html><body>")
        for _ in range(rng.randint(1, 6)):
            lines.append("<p>%s <b>%s</b></p>" % (sentence(rng), rng.choice(WORDS)))
        if rng.random() < 0.3:
            lines.append("From the archive: <i>%s</i>" % sentence(rng))
        lines.append("</body></html>")
        lines.append("</x-html>")
        return lines, attachment
    if kind == "mime":
        boundary = "_part_%d" % number
        if rng.random() < 0.2:
            # The client took the parts out and left the header: no delimiter lines.
            lines.append(sentence(rng))
            return lines, attachment
        lines.append("This is a multi-part message in MIME format.")
        lines.append("")
        lines.append("--=" + boundary if rng.random() < 0.5 else "--" + boundary)
        lines.append("Content-Type: text/plain; charset=us-ascii")
        lines.append("")
        for _ in range(rng.randint(1, 5)):
            lines.append(sentence(rng))
        lines.append("")
        lines.append("--=" + boundary)
        lines.append("Content-Type: application/octet-stream; name=\"data%d.bin\"" % number)
        lines.append("Content-Transfer-Encoding: base64")
        lines.append("")
        data = bytes(rng.randrange(256) for _ in range(rng.randint(10, 400)))
        encoded = base64.b64encode(data).decode()
        lines.extend(encoded[i:i + 76] for i in range(0, len(encoded), 76))
        if rng.random() < 0.8:
            lines.append("--=" + boundary + "--")
        return lines, attachment
    if kind == "flowed":
        lines.append("<x-flowed>" + sentence(rng) + " ")
        for _ in range(rng.randint(1, 5)):
            lines.append(sentence(rng) + " ")
        lines.append(sentence(rng) + "</x-flowed>")
        return lines, attachment
    for _ in range(rng.randint(1, 12)):
        r = rng.random()
        if r < 0.12:
            lines.append("")
        elif r < 0.2:
            lines.append(rng.choice(FROM_BODY_LINES))
        elif r < 0.23:
            lines.append(long_line(rng, rng.randint(1200, 4500)))
        elif r < 0.26:
            lines.append("> " + sentence(rng))
        else:
            lines.append(sentence(rng))
    if rng.random() < 0.1:
        lines.append("Attachment Converted: \"C:\\Eudora\\Attach\\%s%d.pdf\"" % (rng.choice(WORDS), rng.randint(1, 99)))
        attachment = True
    elif rng.random() < 0.02:
        lines.append("attachment converted: \"C:\\Eudora\\Attach\\scan.tif\"")
        attachment = True
    if rng.random() < 0.03:
        # Tags written as text inside a line, in mixed case.
        lines.append("see <X-HTML>this</X-Html> and <x-flowed>that</x-flowed> inline")
    lines.append("")
    lines.append(rng.choice(NAMES).split()[0])
    return lines, attachment


def message(rng, number, glue_next=False):
    """The text of one message and the index fields that describe it."""
    t = rand_time(rng)
    r = rng.random()
    kind = "html" if r < 0.15 else "flowed" if r < 0.22 else "mime" if r < 0.28 else "plain"
    head = headers(rng, t, kind, number)
    lines, attachment = body(rng, kind, number)
    text = separator_line(rng, t) + "\r\n" + crlf(head) + "\r\n" + crlf(lines)
    if rng.random() < 0.6:
        text += "\r\n"  # a blank line before the next separator, as usual
    if glue_next:
        # The last line runs straight into the next separator line.
        text = text.rstrip("\r\n") + " and that was all."
    status = rng.choice([0, 1, 1, 1, 1, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12])
    flags = (0x20 if kind == "html" else 0) | (0x80 if attachment else 0)
    flags |= rng.choice([0, 0, 0x01, 0x40, 0x04])  # bits the converter does not read
    priority = rng.choice([3, 3, 3, 3, 1, 2, 4, 5, 0, 9])
    label = rng.choice([0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 9])
    return text, dict(status=status, flags=flags, priority=priority, label=label)


def toc_bytes(entries, cut=0):
    out = bytearray(HEADER_SIZE)
    out[0:12] = b"Eudora index"
    for e in entries:
        record = bytearray(ENTRY_SIZE)
        struct.pack_into("<i", record, 0, e["offset"])
        struct.pack_into("<i", record, 4, e["length"])
        struct.pack_into("<H", record, 12, e["status"] & 0xFFFF)
        record[15] = e["flags"] & 0xFF
        struct.pack_into("<H", record, 16, e["priority"] & 0xFFFF)
        struct.pack_into("<H", record, 186, e["label"] & 0xFFFF)
        # Bytes the converter does not read are not zero in real indexes.
        record[8:12] = bytes([0x5A] * 4)
        record[18:60] = (b"Subject and sender text " * 2)[:42]
        out += record
    return bytes(out[:len(out) - cut])


def mailbox(rng, count, start_number, glue_rate=0.0):
    """A mailbox of count messages; returns its bytes and exact index entries."""
    w = Writer(rng)
    for i in range(count):
        glue = i + 1 < count and rng.random() < glue_rate
        text, fields = message(rng, start_number + i, glue_next=glue)
        offset = w.tell()
        w.add(text)
        fields.update(offset=offset, length=w.tell() - offset)
        w.entries.append(fields)
    return bytes(w.data), w.entries


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def damaged(rng, number):
    """A mailbox whose index disagrees with its text in the ways old archives do."""
    data, entries = mailbox(rng, 12, number, glue_rate=0.3)
    preamble = b"This text stands before the first separator line.\r\n\r\n"
    data = preamble + data
    for e in entries:
        e["offset"] += len(preamble)
    index = []
    # Entries out of mailbox order.
    index.append(entries[3])
    index.append(entries[0])
    index.append(entries[1])
    # An entry that begins inside a message (at its body's second line): a fragment.
    body_at = data.index(b"\r\n\r\n", entries[2]["offset"]) + 4
    second = data.index(b"\r\n", body_at) + 2
    index.append(dict(entries[2], offset=second, length=entries[2]["offset"] + entries[2]["length"] - second))
    # One entry that covers two messages: the second is recovered.
    index.append(dict(entries[4], length=entries[4]["length"] + entries[5]["length"]))
    # An entry shorter than its message: the message is cut after its header block.
    header_end = data.index(b"\r\n\r\n", entries[6]["offset"]) + 4
    index.append(dict(entries[6], length=header_end - entries[6]["offset"]))
    index.extend(entries[7:])
    # A trailing partial entry, ignored.
    return data, toc_bytes(index) + b"\x00" * 100


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("dir")
    ap.add_argument("--messages", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=5)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    n = args.messages
    root = args.dir
    os.makedirs(os.path.join(root, "Arch.fol", "Deep.fol"), exist_ok=True)

    write(os.path.join(root, "descmap.pce"),
          b"Inbox,In.mbx,S,N\r\nSent Items,Out.mbx,S,N\r\nDamaged?,Damaged.mbx,S,N\r\n"
          b"Archive: 2004,Arch.fol,F,N\r\n")
    write(os.path.join(root, "Arch.fol", "descmap.pce"), b"Old Stuff.,Old.mbx,S,N\n")

    sizes = dict(In=int(n * 0.4), Out=int(n * 0.1), Plain=int(n * 0.17), Old=int(n * 0.26))
    sizes["Deep"] = max(1, n - sum(sizes.values()) - 12)
    number = 1
    for name, where, with_index, glue in [("In", "", True, 0.01), ("Out", "", True, 0.0),
                                          ("Plain", "", False, 0.02), ("Old", "Arch.fol", True, 0.01),
                                          ("Deep", "Arch.fol/Deep.fol", False, 0.0)]:
        data, entries = mailbox(rng, sizes[name], number, glue_rate=glue)
        number += sizes[name]
        if name == "Plain":
            data = b"Text before the first separator is not written.\r\n" + data
        write(os.path.join(root, where, name + ".mbx"), data)
        if with_index:
            write(os.path.join(root, where, name + ".toc"), toc_bytes(entries))
    data, toc = damaged(rng, number)
    write(os.path.join(root, "Damaged.mbx"), data)
    write(os.path.join(root, "Damaged.toc"), toc)


if __name__ == "__main__":
    main()
