#!/usr/bin/env python3
"""Writes a large, realistic Eudora mailbox with its index, for the benchmark.

    make_mailbox.py [--size 512M] [--seed 1] [--name In] [--profile mixed|mime] DIR

DIR gets NAME.mbx (CR LF line ends, "From ???@??? Mon Jan 03 10:00:00 2005" style
separator lines) and NAME.toc (a 104-byte header, then one 218-byte little-endian
entry per message: offset, length, status, flags, priority, label). The same size and
seed always give the same bytes.

The messages are built from templates and from pools of lines made up once at the
start, and are written in big chunks, so that 512 MB take a few seconds:

- sizes mostly 2-20 KB, some 20-100 KB, a few 100 KB-1 MB;
- header blocks with folded Received: lines, From, To, Cc, Subject, Date,
  Message-Id, some MIME and Content-Type headers, X-Mailer, X-Persona; a few
  messages have no Date: header;
- bodies of wrapped text with quoted replies, "From " lines, "Attachment Converted: "
  lines, long lines of a few KB, x-flowed bodies and a small share of x-html
  bodies with HTML;
- a little damage as old mailboxes have it: a zero byte here and there, a lone LF
  line end, a separator glued to the end of the line before it.

With --profile mime the mailbox holds many small MIME messages instead, as later
archives do: most of 0.5-3 KB (1.5 KB on average), a few large; about 70% of them
declare multipart/mixed or multipart/alternative and hold about 65% of the bytes,
with their delimiter lines in the body, most with a closing delimiter, some without,
a few with a boundary that never occurs; the parts are quoted-printable or base64.
"""

import argparse
import os
import random
import struct
import sys
import time

WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun",
          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

WORDS = """the of and to a in that is was he for it with as his on be at by i this had
not are but from or have an they which one you were her all she there would their we
him been has when who will more no if out so said what up its about into than them can
only other new some could time these two may then do first any my now such like our
over man me even most made after also did many before must through back years where
much your way well down should because each just those people how too little state
good very make world still own see men work long get here between both life being
under never day same another know while last might us great old year off come since
against go came right used take three meeting budget project report draft schedule
server backup invoice order shipment review quarter figures slides agenda minutes
contract proposal deadline office printer network password account update release
version patch install holiday weekend garden committee newsletter conference hotel
flight ticket train station lunch dinner coffee thanks regards cheers please attached
""".split()

FIRST = ["Ann", "Bob", "Carol", "David", "Erika", "Frank", "Grace", "Hans", "Irene",
         "James", "Karin", "Lars", "Maria", "Nils", "Olga", "Peter", "Quentin", "Rosa",
         "Stefan", "Tanja", "Ulrich", "Vera", "Walter", "Xenia", "Yusuf", "Zoe"]
LAST = ["Smith", "Meyer", "Garcia", "Novak", "Rossi", "Jensen", "Kowalski", "Dubois",
        "Brown", "Schulz", "Larsen", "Moreau", "Fischer", "Silva", "Berg", "Keller"]
DOMAINS = ["example.com", "example.org", "example.net", "mail.example.de",
           "uni-example.edu", "corp.example.co.uk", "isp.example.fr", "lists.example.org"]
HOSTS = ["mx1", "mx2", "smtp", "mail", "relay", "gate", "mailhub", "in"]
ZONES = ["+0100", "+0200", "-0500", "-0800", "+0000", "+0930", "-0300"]
MAILERS = ["QUALCOMM Windows Eudora Version 5.1", "QUALCOMM Windows Eudora Version 6.2.1.2",
           "Microsoft Outlook Express 6.00.2800.1106", "Mozilla 4.79 [en] (Win98; U)",
           "Mutt/1.4.1i", "Pine 4.58"]
ATTACH = ["report.doc", "budget-2005.xls", "photo 012.jpg", "minutes.pdf",
          "slides.ppt", "setup.zip", "scan0001.tif", "contract_v3.doc"]


def parse_size(text):
    text = text.strip().upper()
    factor = 1
    for suffix, f in (("K", 1 << 10), ("M", 1 << 20), ("G", 1 << 30)):
        if text.endswith(suffix) or text.endswith(suffix + "B"):
            factor = f
            text = text[:text.index(suffix)]
            break
    value = int(float(text) * factor)
    if value <= 0:
        raise argparse.ArgumentTypeError("size must be positive")
    return value


class Pools:
    """Lines and paragraphs made up once; messages are assembled from them."""

    def __init__(self, rng):
        self.rng = rng
        self.people = []
        for _ in range(300):
            first, last = rng.choice(FIRST), rng.choice(LAST)
            user = rng.choice([first.lower(), first.lower() + "." + last.lower(),
                               first[0].lower() + last.lower()])
            self.people.append((first + " " + last, user + "@" + rng.choice(DOMAINS)))
        self.paragraphs = [self.paragraph() for _ in range(3000)]
        self.quoted = [b"".join(b"> " + line + b"\r\n" for line in self.wrap(self.sentence_run(3, 9)))
                       + b"\r\n" for _ in range(600)]
        self.from_lines = [self.from_paragraph() for _ in range(200)]
        self.html_paragraphs = [self.html_paragraph() for _ in range(800)]
        self.long_lines = [self.long_line() for _ in range(100)]

    def sentence(self):
        rng = self.rng
        words = rng.choices(WORDS, k=rng.randint(4, 18))
        words[0] = words[0].capitalize()
        return " ".join(words) + rng.choice([".", ".", ".", "?", "!", ","])

    def sentence_run(self, lo, hi):
        return " ".join(self.sentence() for _ in range(self.rng.randint(lo, hi)))

    def wrap(self, text, width=None):
        width = width or self.rng.choice([64, 70, 72, 76])
        lines, line = [], ""
        for word in text.split(" "):
            if line and len(line) + 1 + len(word) > width:
                lines.append(line.encode())
                line = word
            else:
                line = line + " " + word if line else word
        if line:
            lines.append(line.encode())
        return lines

    def paragraph(self):
        return b"".join(line + b"\r\n" for line in self.wrap(self.sentence_run(1, 8))) + b"\r\n"

    def from_paragraph(self):
        # Body lines that begin with "From " (and some already quoted ones).
        rng = self.rng
        head = rng.choice(["From what I remember,", "From the minutes:", "From now on",
                           "From my side", "From: the list owner", "from the archive",
                           ">From the chair:", "From the desk of"])
        lines = self.wrap(head + " " + self.sentence_run(1, 3))
        return b"".join(line + b"\r\n" for line in lines) + b"\r\n"

    def html_paragraph(self):
        rng = self.rng
        kind = rng.randrange(4)
        text = self.sentence_run(1, 5)
        if kind == 0:
            return ("<p>" + text + "</p>\r\n").encode()
        if kind == 1:
            return ("<div><font face=\"Arial\" size=\"2\">" + text + "</font></div>\r\n").encode()
        if kind == 2:
            return ("<blockquote type=cite cite>" + text + "<br>\r\n" + self.sentence() +
                    "</blockquote>\r\n").encode()
        return ("<p><b>" + self.sentence() + "</b><br>\r\n" + text + "</p>\r\n").encode()

    def long_line(self):
        rng = self.rng
        if rng.random() < 0.5:
            query = "&".join("%s=%d" % (rng.choice(WORDS), rng.randrange(10 ** 6))
                             for _ in range(rng.randint(60, 400)))
            return ("http://www." + rng.choice(DOMAINS) + "/cgi-bin/track?" + query + "\r\n").encode()
        return (" ".join(self.sentence() for _ in range(rng.randint(15, 60))) + "\r\n").encode()


def separator(t, address):
    tm = time.gmtime(t)
    return ("From %s %s %s %02d %02d:%02d:%02d %d\r\n" % (
        address, WEEKDAYS[tm.tm_wday], MONTHS[tm.tm_mon - 1], tm.tm_mday,
        tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year)).encode()


def date_value(t, zone):
    tm = time.gmtime(t)
    return "%s, %d %s %d %02d:%02d:%02d %s" % (
        WEEKDAYS[tm.tm_wday], tm.tm_mday, MONTHS[tm.tm_mon - 1], tm.tm_year,
        tm.tm_hour, tm.tm_min, tm.tm_sec, zone)


def message_size(rng):
    r = rng.random()
    if r < 0.015:
        return rng.randint(100_000, 1_000_000)
    if r < 0.05:
        return rng.randint(20_000, 100_000)
    return int(min(20_000, max(2_000, rng.lognormvariate(8.7, 0.55))))


def headers(rng, pools, t, kind, number):
    name, sender = rng.choice(pools.people)
    rname, recipient = rng.choice(pools.people)
    zone = rng.choice(ZONES)
    out = []
    if rng.random() < 0.7:
        out.append("Return-Path: <%s>" % sender)
    for hop in range(rng.randint(1, 4)):
        host = rng.choice(HOSTS) + "." + rng.choice(DOMAINS)
        out.append("Received: from %s (%s [192.0.2.%d])\r\n\tby %s.%s (8.12.11/8.12.11) with ESMTP id "
                   "j%dA%05d\r\n\tfor <%s>; %s" % (
                       host, host, rng.randrange(1, 255), rng.choice(HOSTS), rng.choice(DOMAINS),
                       hop, number % 100000, recipient, date_value(t - hop * 7, zone)))
    if rng.random() < 0.15:
        out.append("X-Sender: %s" % sender)
    out.append("X-Mailer: %s" % rng.choice(MAILERS))
    if rng.random() < 0.96:
        out.append("Date: %s" % date_value(t - rng.randrange(5, 300), zone))
    form = rng.randrange(3)
    if form == 0:
        out.append("From: %s <%s>" % (name, sender))
    elif form == 1:
        out.append("From: %s (%s)" % (sender, name))
    else:
        out.append("From: %s" % sender)
    subject = " ".join(rng.choices(WORDS, k=rng.randint(2, 9))).capitalize()
    out.append("Subject: %s%s" % (rng.choice(["", "", "Re: ", "RE: ", "Fwd: ", "[list] "]), subject))
    out.append("To: %s <%s>" % (rname, recipient))
    if rng.random() < 0.3:
        cc = rng.sample(pools.people, rng.randint(1, 4))
        out.append("Cc: " + ",\r\n\t".join("%s <%s>" % p for p in cc))
    out.append("Message-Id: <%d.%d.%d@%s>" % (t, number, rng.randrange(10 ** 6), sender.split("@")[1]))
    if kind == "html":
        out.append("Mime-Version: 1.0")
        out.append("Content-Type: text/html; charset=\"iso-8859-1\"")
    elif kind == "flowed":
        out.append("Mime-Version: 1.0")
        out.append("Content-Type: text/plain; charset=\"us-ascii\"; format=flowed")
    elif rng.random() < 0.4:
        out.append("Mime-Version: 1.0")
        out.append(rng.choice(["Content-Type: text/plain; charset=\"us-ascii\"",
                               "Content-Type: text/plain; charset=iso-8859-1",
                               "Content-Type: text/plain;\r\n\tcharset=\"Windows-1252\"",
                               "Content-Transfer-Encoding: 8bit"]))
    if rng.random() < 0.2:
        out.append("X-Persona: <%s>" % rng.choice(["Work", "Home", "Lists"]))
    if rng.random() < 0.1:
        out.append("X-Priority: %d" % rng.choice([1, 2, 4, 5]))
    return ("\r\n".join(out) + "\r\n\r\n").encode()


def body(rng, pools, size, kind, attachments, long_line):
    parts = []
    n = 0
    if kind == "html":
        parts.append(b"<x-html><!x-stuff-for-pete base=\"\" src=\"\" id=\"0\" charset=\"\"><html>\r\n"
                     b"<head><title></title></head>\r\n<body>\r\n")
        pool = pools.html_paragraphs
    else:
        if kind == "flowed":
            parts.append(b"<x-flowed>")
        pool = pools.paragraphs
    # Paragraphs are about 500 bytes; draw them in batches until the size is reached.
    while n < size:
        batch = rng.choices(pool, k=max(1, (size - n) // 600 + 1))
        for p in batch:
            parts.append(p)
            n += len(p)
            if n >= size:
                break
        if kind == "plain" and rng.random() < 0.25:
            q = rng.choice(pools.quoted)
            parts.append(q)
            n += len(q)
    if kind != "html" and rng.random() < 0.12:
        parts.insert(rng.randrange(len(parts) + 1), rng.choice(pools.from_lines))
    if long_line:
        parts.insert(rng.randrange(1, len(parts) + 1), rng.choice(pools.long_lines))
    if kind == "html":
        parts.append(b"</body>\r\n</html>\r\n</x-html>\r\n")
    elif kind == "flowed":
        parts.append(b"</x-flowed>\r\n")
    for _ in range(attachments):
        parts.append(("Attachment Converted: \"C:\\Program Files\\Eudora\\attach\\%s\"\r\n"
                      % rng.choice(ATTACH)).encode())
    return b"".join(parts)


BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


class MimePools:
    """The parts of the small MIME messages, made up once."""

    def __init__(self, rng, pools):
        self.rng = rng
        self.pools = pools
        self.base64_lines = ["".join(rng.choice(BASE64) for _ in range(76)).encode() + b"\r\n"
                             for _ in range(400)]
        self.qp_lines = [self.qp_line() for _ in range(800)]
        self.html_lines = [b"<div>" + line + b"</div>\r\n"
                           for p in pools.paragraphs[:300] for line in pools.wrap(pools.sentence_run(1, 2))]

    def qp_line(self):
        line = self.pools.wrap(self.pools.sentence_run(1, 2), 72)[0]
        line = line.replace(b"e ", b"=E9 ", 1).replace(b". ", b".=20", 1)
        return line + (b"=\r\n" if self.rng.random() < 0.5 else b"\r\n")

    def text(self, size):
        rng, out, n = self.rng, [], 0
        while n < size:
            p = rng.choice(self.pools.paragraphs)
            out.append(p)
            n += len(p)
        return b"".join(out)

    def lines(self, pool, size):
        rng, out, n = self.rng, [], 0
        while n < size:
            line = rng.choice(pool)
            out.append(line)
            n += len(line)
        return b"".join(out)


def mime_message_size(rng):
    r = rng.random()
    if r < 0.002:
        return rng.randint(20_000, 200_000)
    return int(min(3_000, max(500, rng.lognormvariate(6.85, 0.45))))


def mime_headers(rng, pools, t, number, content_type):
    name, sender = rng.choice(pools.people)
    rname, recipient = rng.choice(pools.people)
    zone = rng.choice(ZONES)
    out = []
    if rng.random() < 0.5:
        out.append("Return-Path: <%s>" % sender)
    host = rng.choice(HOSTS) + "." + rng.choice(DOMAINS)
    out.append("Received: from %s ([192.0.2.%d])\r\n\tby %s.%s; %s" % (
        host, rng.randrange(1, 255), rng.choice(HOSTS), rng.choice(DOMAINS), date_value(t - 7, zone)))
    out.append("Date: %s" % date_value(t - rng.randrange(5, 300), zone))
    out.append("From: %s <%s>" % (name, sender))
    out.append("To: %s <%s>" % (rname, recipient))
    subject = " ".join(rng.choices(WORDS, k=rng.randint(2, 7))).capitalize()
    out.append("Subject: %s%s" % (rng.choice(["", "", "Re: ", "Fwd: "]), subject))
    out.append("Message-Id: <%d.%d@%s>" % (t, number, sender.split("@")[1]))
    out.append("Mime-Version: 1.0")
    out.append(content_type)
    out.append("X-Mailer: %s" % rng.choice(MAILERS))
    return ("\r\n".join(out) + "\r\n\r\n").encode()


def mime_message(rng, pools, mime, t, number, size):
    """A separator-less message: its header block and body, and its kind."""
    if rng.random() >= (0.72 if size < 5_000 else 0.5):
        if rng.random() < 0.5:
            head = mime_headers(rng, pools, t, number, "Content-Type: text/plain; charset=us-ascii")
            return head + mime.text(max(200, size - len(head))), "plain"
        head = mime_headers(rng, pools, t, number,
                            "Content-Type: text/plain; charset=iso-8859-1\r\n"
                            "Content-Transfer-Encoding: quoted-printable")
        return head + mime.lines(mime.qp_lines, max(200, size - len(head))), "plain"
    boundary = "----=_NextPart_%03d_%04X_%08X.%08X" % (rng.randrange(1000), rng.randrange(1 << 16),
                                                      rng.randrange(1 << 32), rng.randrange(1 << 32))
    subtype = "alternative" if rng.random() < 0.5 else "mixed"
    folded = rng.random() < 0.6
    declared = "Content-Type: multipart/%s;%sboundary=\"%s\"" % (subtype, "\r\n\t" if folded else " ", boundary)
    head = mime_headers(rng, pools, t, number, declared)
    room = max(300, size - len(head) - 300)  # the delimiters and part headers take the rest
    # A few bodies never hold the boundary they declare.
    written = boundary if rng.random() >= 0.03 else boundary[:-4] + "ZZZZ"
    delimiter = ("--" + written + "\r\n").encode()
    parts = [b"This is a multi-part message in MIME format.\r\n\r\n"]
    if subtype == "alternative":
        share = room // 2
        parts += [delimiter, b"Content-Type: text/plain; charset=iso-8859-1\r\n"
                  b"Content-Transfer-Encoding: quoted-printable\r\n\r\n", mime.lines(mime.qp_lines, share),
                  b"\r\n", delimiter, b"Content-Type: text/html; charset=iso-8859-1\r\n"
                  b"Content-Transfer-Encoding: quoted-printable\r\n\r\n",
                  mime.lines(mime.html_lines, room - share), b"\r\n"]
    else:
        share = room // 3 if room > 900 else room
        parts += [delimiter, b"Content-Type: text/plain; charset=us-ascii\r\n\r\n", mime.text(share), b"\r\n"]
        if room > 900:
            parts += [delimiter, ("Content-Type: application/octet-stream; name=\"%s\"\r\n"
                                  "Content-Transfer-Encoding: base64\r\n"
                                  "Content-Disposition: attachment; filename=\"%s\"\r\n\r\n"
                                  % ((rng.choice(ATTACH),) * 2)).encode(),
                      mime.lines(mime.base64_lines, room - share), b"\r\n"]
    # Most end in the closing delimiter; some lost it (and what stood behind it).
    if rng.random() < 0.85:
        parts.append(("--" + written + "--\r\n\r\n").encode())
    else:
        parts.append(b"\r\n")
    return head + b"".join(parts), "multipart"


def generate_mime(directory, name, size, seed):
    rng = random.Random(seed)
    pools = Pools(rng)
    mime = MimePools(rng, pools)
    mbx_path = os.path.join(directory, name + ".mbx")
    toc_path = os.path.join(directory, name + ".toc")
    t = 1104573600  # Sat Jan 01 10:00:00 2005
    offset = 0
    number = 0
    chunk, chunk_len = [], 0
    entries = []
    with open(mbx_path, "wb") as mbx:
        while offset < size:
            number += 1
            t += rng.randrange(60, 8 * 3600)
            who, address = rng.choice(pools.people)
            sep = separator(t, "???@???" if rng.random() < 0.9 else address)
            text, kind = mime_message(rng, pools, mime, t, number, mime_message_size(rng))
            message = sep + damage(rng, text)
            subject_line = text.split(b"Subject: ", 1)[1].split(b"\r\n", 1)[0].decode()
            flags = 0x80 if kind == "multipart" and b"base64" in text else 0
            entries.append(toc_entry(offset, len(message), rng.choice(STATUSES), flags,
                                     rng.choice(PRIORITIES), rng.choice(LABELS), t, who, subject_line))
            chunk.append(message)
            chunk_len += len(message)
            offset += len(message)
            if chunk_len >= 8 << 20:
                mbx.write(b"".join(chunk))
                chunk, chunk_len = [], 0
        mbx.write(b"".join(chunk))
    with open(toc_path, "wb") as toc:
        toc.write(toc_header(name, len(entries)))
        toc.write(b"".join(entries))
    return offset, len(entries)


def damage(rng, text):
    """Now and then a zero byte in a line or a lone LF line end."""
    r = rng.random()
    if r < 0.0004:
        at = text.find(b"\r\n", rng.randrange(len(text)))
        if at > 0:
            return text[:at] + b"\x00" + text[at:]
    elif r < 0.0008:
        at = text.find(b"\r\n", rng.randrange(len(text)))
        if at > 0 and at + 2 < len(text) - 2:
            return text[:at] + text[at + 1:]
    return text


def toc_header(name, count):
    header = bytearray(104)
    header[0:2] = struct.pack("<H", 0x30)              # version
    label = name.encode()[:31]
    header[2:2 + len(label)] = label
    struct.pack_into("<H", header, 34, 0)              # mailbox type: In
    struct.pack_into("<H", header, 102, min(count, 0xFFFF))
    return bytes(header)


def toc_entry(offset, length, status, flags, priority, label, t, who, subject):
    entry = bytearray(218)
    struct.pack_into("<i", entry, 0, offset)
    struct.pack_into("<i", entry, 4, length)
    struct.pack_into("<I", entry, 8, t & 0xFFFFFFFF)  # not read by the converter
    struct.pack_into("<H", entry, 12, status)
    entry[15] = flags
    struct.pack_into("<H", entry, 16, priority)
    # Display texts, as the mail client keeps them (not read by the converter).
    date = time.strftime("%I:%M %p %m/%d/%Y", time.gmtime(t)).encode()[:31]
    entry[24:24 + len(date)] = date
    who = who.encode()[:63]
    entry[56:56 + len(who)] = who
    subject = subject.encode()[:63]
    entry[120:120 + len(subject)] = subject
    struct.pack_into("<H", entry, 186, label)
    return bytes(entry)


STATUSES = [0] * 15 + [1] * 58 + [2] * 12 + [3] * 3 + [4] * 1 + [7] * 1 + [8] * 8 + [10] * 1 + [5, 6]
PRIORITIES = [3] * 90 + [1, 2, 2, 4, 4, 5, 5, 5]
LABELS = [0] * 88 + [1, 2, 2, 3, 4, 5, 6, 7, 7, 1]


def generate(directory, name, size, seed, attachment_lines=True):
    rng = random.Random(seed)
    pools = Pools(rng)
    mbx_path = os.path.join(directory, name + ".mbx")
    toc_path = os.path.join(directory, name + ".toc")
    t = 1041415200  # Wed Jan 01 10:00:00 2003
    offset = 0
    number = 0
    chunk, chunk_len = [], 0
    entries = []
    glue_next = False
    with open(mbx_path, "wb") as mbx:
        while offset < size:
            number += 1
            t += rng.randrange(60, 36 * 3600)
            r = rng.random()
            kind = "html" if r < 0.05 else "flowed" if r < 0.09 else "plain"
            attachments = 0
            if rng.random() < 0.08:
                attachments = rng.choice([1, 1, 1, 2, 3])
            if not attachment_lines:
                attachments = 0
            long_line = rng.random() < 0.03
            who, address = rng.choice(pools.people)
            sep_address = "???@???" if rng.random() < 0.9 else address
            sep = separator(t, sep_address)
            head = headers(rng, pools, t, kind, number)
            target = min(message_size(rng), max(1500, size - offset))
            text = body(rng, pools, max(200, target - len(sep) - len(head)), kind, attachments,
                        long_line)
            text = damage(rng, text)
            # Messages end with a blank line, except a few; rarely the next separator is
            # glued to the last line without a line end between them.
            glue_next = False
            message = sep + head + text
            if rng.random() < 0.0002 and message.endswith(b"\r\n\r\n"):
                message = message[:-4] + b" See you."
                glue_next = True
            elif rng.random() < 0.05 and message.endswith(b"\r\n\r\n"):
                message = message[:-2]
            flags = (0x20 if kind == "html" else 0) | (0x80 if attachments else 0)
            subject_line = head.split(b"Subject: ", 1)[1].split(b"\r\n", 1)[0].decode()
            entries.append(toc_entry(offset, len(message), rng.choice(STATUSES), flags,
                                     rng.choice(PRIORITIES), rng.choice(LABELS), t, who,
                                     subject_line))
            chunk.append(message)
            chunk_len += len(message)
            offset += len(message)
            if chunk_len >= 8 << 20:
                mbx.write(b"".join(chunk))
                chunk, chunk_len = [], 0
        if glue_next:
            chunk.append(b"\r\n")  # the last message gets its line end after all
            offset += 2
            last = bytearray(entries[-1])
            struct.pack_into("<i", last, 4, struct.unpack_from("<i", last, 4)[0] + 2)
            entries[-1] = bytes(last)
        mbx.write(b"".join(chunk))
    with open(toc_path, "wb") as toc:
        toc.write(toc_header(name, len(entries)))
        toc.write(b"".join(entries))
    return offset, len(entries)


def main():
    parser = argparse.ArgumentParser(description="Write a large Eudora mailbox and its .toc.")
    parser.add_argument("directory", help="where NAME.mbx and NAME.toc are written")
    parser.add_argument("--size", type=parse_size, default=parse_size("512M"),
                        help="mailbox size, e.g. 64M, 512M, 2G (default 512M)")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    parser.add_argument("--name", default="In", help="mailbox name (default In)")
    parser.add_argument("--no-attachment-lines", action="store_true",
                        help="write no \"Attachment Converted: \" lines (the same mailbox otherwise)")
    parser.add_argument("--profile", choices=["mixed", "mime"], default="mixed",
                        help="mixed: messages of 2-20 KB and more (default); mime: many small MIME messages")
    args = parser.parse_args()
    if args.size >= 1 << 31:
        parser.error("a mailbox with an index must stay below 2 GiB (32-bit offsets)")
    os.makedirs(args.directory, exist_ok=True)
    start = time.time()
    if args.profile == "mime":
        size, count = generate_mime(args.directory, args.name, args.size, args.seed)
    else:
        size, count = generate(args.directory, args.name, args.size, args.seed, not args.no_attachment_lines)
    print("%s: %d bytes, %d messages in %.1f s" % (
        os.path.join(args.directory, args.name + ".mbx"), size, count, time.time() - start),
        file=sys.stderr)


if __name__ == "__main__":
    main()
