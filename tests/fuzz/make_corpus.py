#!/usr/bin/env python3
"""Writes the seed corpus of the conversion fuzz target into tests/fuzz/corpus/.

Each seed is laid out as the target reads it: three switch bytes, the length of the
index part, the index part, the mailbox (see fuzz_convert.cpp). Run it again after
changing a seed; the files are committed.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")

# Switch byte 0: B C D e G M n p; byte 1: Q, F mode (2 bits), index, compact index,
# input buffer (2 bits); byte 2: output buffer (2 bits).
DEFAULTS0 = 0b00110111          # -B -C -D -G -M on, -e -n -p off
EVERYTHING0 = 0b11111111
F_KEEP, F_SENDER, F_DASH, F_PLACE = 0, 1, 2, 3


# Byte 2: the narrower run search compared with the widest, and the read ahead.
NARROW_SSE2, NARROW_BYTES, NARROW_NONE = 0 << 2, 1 << 2, 2 << 2
READ_AHEAD = 1 << 4
# Byte 2: the mailbox's CR LFs made LF or CR alone.
LF_ENDS, CR_ENDS = 1 << 5, 2 << 5
ATTACHMENTS = 1 << 7  # --attachments, with the target's small attachment folder

# Lines that name the files of the target's attachment folder (and some that it does
# not hold), in a plain message and in one that still holds its MIME parts.
ATTACHING = (
    b"From a Mon Jan  3 10:00:00 2005\r\nContent-Type: text/plain; charset=x\r\n"
    b"Content-Transfer-Encoding: 8bit\r\nMIME-Version: 1.0\r\n\r\nSee below.\r\n"
    b"Attachment Converted: \"C:\\Eudora\\Attach\\A.TXT\"\r\n"
    b"Attachment Converted: C:\\Eudora\\Attach\\r\xe9sum\xe9.doc\r\n"
    b"Attachment converted: Disk:Attachments Folder:report.pdf (PDF /CARO) (0001A2B3)\r\n"
    b"Attachment Converted: \"C:\\x\\missing.doc\"\r\nAttachment Converted: \"C:\\x\\..\"\r\n"
    b"Attachment Converted: C:\\x\\dir.doc\r\nEmbedded Content: empty.bin:0001\r\n"
    b"From b Mon Jan  3 11:00:00 2005\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"b1\"\r\n\r\n"
    b"--b1\r\n\r\nAttachment Converted: \"C:\\Eudora\\Attach\\a.txt\"\r\n--b1--\r\n"
    b"From c Mon Jan  3 12:00:00 2005\r\nSubject: none\r\n\r\nEmbedded Content: a.txt\r\n")


# Multipart messages for the look-ahead: delimiter lines with and without the closing
# one, a boundary that never comes, one declared on a continuation line, delimiter
# lines with a zero byte, behind a lone LF, cut by the read limit, and behind the end
# that an index entry gives.
MULTIPART = (
    b"From a Mon Jan  3 10:00:00 2005\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    b"pre\r\n--b1\r\nContent-Type: text/plain\r\n\r\ntext\r\n-- \r\n--b1x\r\n--b1--\r\nafter\r\n--b1--\r\n"
    b"From b Mon Jan  3 11:00:00 2005\r\nContent-Type: multipart/alternative;\r\n\tboundary=b2\r\n"
    b"Subject: no closing\r\n\r\n--b2\r\n\r\n<html>x</html>\r\n--b2\r\n\r\nplain\r\n"
    b"From c Mon Jan  3 12:00:00 2005\r\nContent-type: multipart/mixed; boundary=never\r\n\r\n"
    b"--b1--\r\n--neve\r\n-\r\n--\r\n"
    b"From d Mon Jan  3 13:00:00 2005\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n"
    b"--\x00z--\r\nlone\n--z--\r\n" + b"y" * 998 + b"--z--\r\n--z\r\n" + b"w" * 1200 + b"\r\n--z--\r\n"
    b"From e Mon Jan  3 14:00:00 2005\r\nContent-Type: multipart/mixed; boundary=e\r\n\r\n"
    b"--e\r\nAttachment Converted: \"C:\\Eudora\\Attach\\a.txt\"\r\n--e--\r\n")


def byte1(quote=True, fmode=F_DASH, toc=False, compact=False, inbuf=0):
    return (1 if quote else 0) | fmode << 1 | (1 if toc else 0) << 3 | (1 if compact else 0) << 4 | inbuf << 5


def crlf(text):
    return text.replace("\n", "\r\n").encode("latin-1")


def toc_bytes(entries):
    """A .toc file from (offset, length, status, flags, priority, label) tuples."""
    out = bytearray(104)
    for offset, length, status, flags, priority, label in entries:
        e = bytearray(218)
        struct.pack_into("<iiH", e, 0, offset, length, 0)
        struct.pack_into("<H", e, 12, status)
        e[15] = flags
        struct.pack_into("<H", e, 16, priority)
        struct.pack_into("<H", e, 186, label)
        out += e
    return bytes(out)


def seed(name, mailbox, b0=DEFAULTS0, b1=None, b2=0, toc=b""):
    if b1 is None:
        b1 = byte1(toc=bool(toc))
    data = bytes([b0, b1, b2]) + struct.pack("<H", len(toc)) + toc + mailbox
    assert len(data) <= 8192, name
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def offsets_of(mailbox, marker=b"From "):
    """Offsets of the lines that begin with the marker."""
    result = []
    at = 0
    for line in mailbox.split(b"\r\n"):
        if line.startswith(marker):
            result.append(at)
        at += len(line) + 2
    return result


def entries_for(mailbox, statuses=None):
    starts = offsets_of(mailbox) + [len(mailbox)]
    entries = []
    for i in range(len(starts) - 1):
        status, flags, priority, label = (statuses[i] if statuses else (1, 0, 3, 0))
        entries.append((starts[i], starts[i + 1] - starts[i], status, flags, priority, label))
    return entries


ORDINARY = crlf(
    "From ???@??? Mon Mar 21 14:03:22 2005\n"
    "Received: from mail.example.org by pop.example.org; Mon, 21 Mar 2005 14:03:20 -0500\n"
    "Date: Mon, 21 Mar 2005 14:03:18 -0500\n"
    "From: Ann Example <ann@example.org>\n"
    "To: bob@example.net\n"
    "Subject: Lunch on Friday\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "\n"
    "Bob,\n"
    "\n"
    "are we still on for Friday?\n"
    "\n"
    "Ann\n"
    "\n"
    "From ???@??? Tue Mar 22 09:15:00 2005\n"
    "Date: Tue, 22 Mar 2005 09:14:58 -0500\n"
    "From: bob@example.net (Bob)\n"
    "To: Ann Example <ann@example.org>\n"
    "Subject: Re: Lunch on Friday\n"
    "\n"
    "Yes. From noon on I am free.\n"
    "\n"
)

NO_DATE = crlf(
    "From bob@example.net Tue Mar  1 09:05:00 2005\n"
    "From: bob@example.net\n"
    "Subject: no date here\n"
    "\n"
    "Body without a Date header.\n"
)

HTML = crlf(
    "From ???@??? Wed Apr  6 18:30:01 2005\n"
    "Date: Wed, 6 Apr 2005 18:29:59 +0200\n"
    "From: \"News\" <news@example.com>\n"
    "Subject: Newsletter\n"
    "Content-Type: multipart/alternative;\n"
    "\tboundary=\"----=_NextPart_000\"\n"
    "X-Persona: <work>\n"
    "X-Persona:home\n"
    "\n"
    "<x-html><!x-stuff-for-pete base=\"\" src=\"\" id=\"0\" charset=\"\"><html>\n"
    "<body><p>Hello <b>there</b></p>\n"
    "From the editor: <x-flowed>read on</x-flowed>\n"
    "</body></html></x-html>\n"
    "\n"
)

ATTACHMENT = crlf(
    "From ???@??? Thu Apr  7 07:00:00 2005\n"
    "Date: Thu, 7 Apr 2005 06:59:00 -0700\n"
    "From: carol@example.org\n"
    "Subject: the report\n"
    "\n"
    "Here it is.\n"
    "Attachment Converted: \"C:\\Eudora\\Attach\\report.doc\"\n"
    "ATTACHMENT CONVERTED: \"C:\\Eudora\\Attach\\report2.doc\"\n"
    "\n"
)

GLUED_IN_BODY = crlf(
    "From ???@??? Mon Mar 21 14:03:22 2005\n"
    "Subject: first\n"
    "\n"
    "Thanks, see you.From sam Tue Mar  2 10:11:12 2004\n"
    "Received: from host\n"
    "Subject: second\n"
    "\n"
    "second body\n"
)

GLUED_BEFORE_FIRST = crlf(
    "some text before any separatorFrom sam Tue Mar  2 10:11:12 2004\n"
    "Subject: cut from the line before\n"
    "\n"
    "body\n"
)

GLUED_NOT_CUT = crlf(
    "From a Mon Jan  1 00:00:00 2005\n"
    "\n"
    "a line From x Mon Jan  1 00:00:00 2005\n"
    "plain text follows, so nothing is cut\n"
    "quoted From y Mon Jan  1 00:00:00 2005\n"
    ">Subject: quoted header\n"
    ">From z Mon Jan  1 00:00:00 2005\n"
    "Subject: hi From w Mon Jan  1 00:00:00 2005\n"
    "X-Header: header-like\n"
    "\n"
)

# Heads of cut lines that look like separator lines themselves: one in other letters
# and with tabs, one that ends in a CR.
CUT_HEADS = crlf(
    "From a Mon Jan  1 00:00:00 2005\n"
    "\n"
    "body\n"
    "FROM\tx\tMon\tJan\t1\t00:00:00\t2005From y Tue Mar 22 09:15:00 2005\n"
    "Date: Tue, 22 Mar 2005 09:14:58 -0500\n"
    "\n"
    "body\n"
) + b"From b Sat Apr  9 10:00:01 2005\rFrom c Mon Mar 21 14:03:22 2005\r\nReceived: x\r\n\r\nbody\r\n"

SEPARATOR_FORMS = crlf(
    "from x sat FEB 29 1:02:03 2004\n"
    "Subject: lower case\n"
    "\n"
    "body\n"
    "FROM\tx\tMon\tJan\t1\t00:00:00\t2005\n"
    "Subject: tabs\n"
    "\n"
    "body\n"
    "From x Mon Jan 1 00:00:00 +0100 2005\n"
    "From x Mon Jan 1 00:00 2005\n"
    "From x Mon Jan 1 00:00:00 05\n"
    "From: x\n"
    "Fromage Mon Jan  1 00:00:00 2005\n"
    "From sam Mon Jan  1 00:00:00 2005   \n"
    "Subject: trailing blanks\n"
    "\n"
)

FROM_LINES = crlf(
    "From ???@??? Fri Apr  8 12:00:00 2005\n"
    "From a line in the header block\n"
    "Subject: From lines\n"
    "\n"
    "From here\n"
    "from here\n"
    ">>From here\n"
    "From: not quoted\n"
    "Fromage\n"
    "<x-flowed>From here\n"
    "\n"
)

CONTENT_TYPES = crlf(
    "From ???@??? Sat Apr  9 10:00:00 2005\n"
    "Content-type: text/plain\n"
    "Subject: bare type\n"
    "\n"
    "x\n"
    "From ???@??? Sat Apr  9 10:00:01 2005\n"
    "Content-type:text/html\n"
    "\n"
    "y\n"
    "From ???@??? Sat Apr  9 10:00:02 2005\n"
    "content-TYPE: \n"
    "\n"
    "z\n"
    "From ???@??? Sat Apr  9 10:00:03 2005\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "\n"
    "<html>\n"
)

NO_BLANK_LINE = crlf(
    "From a Mon Jan  1 00:00:00 2005\n"
    "Subject: headers only\n"
    "From b Mon Jan  1 00:00:01 2005\n"
    "Subject: the end of the file ends the headers"
)

DATE_SHAPES = crlf(
    "From ???@??? Mon Jan  1 00:00:00 2005\n"
    "Date:\n"
    "\n"
    "From ???@??? Mon Jan  1 00:00:00 2005\n"
    "Date:Mon, 1 Jan 2005\n"
    "\n"
    "From ???@??? Mon Jan  1 00:00:00 2005\n"
    "Date: " + "x" * 120 + "\n"
    " continued\n"
    "From: " + "a" * 100 + "@example.org\n"
    "\n"
)


def long_line(n, end="\r\n"):
    return (("0123456789" * (n // 10 + 1))[:n]).encode() + end.encode()


def long_lines():
    head = crlf("From ???@??? Mon Jan  1 00:00:00 2005\nSubject: long lines\n\n")
    body = b"".join(long_line(n) for n in (997, 998, 999, 1000, 1001))
    return head + body


def long_header_lines():
    head = crlf("From ???@??? Mon Jan  1 00:00:00 2005\n")
    return head + b"X-Long: " + long_line(992) + b"Content-type: " + long_line(990) + crlf("\nbody\n")


def long_lf_piece():
    # A piece that ends in a lone LF at the read limit, and a CR LF split around it.
    head = crlf("From ???@??? Mon Jan  1 00:00:00 2005\nSubject: pieces\n\n")
    return head + long_line(999, "\n") + b"next\r\n" + long_line(999, "\r") + b"\n" + long_line(1200)


def long_separator():
    sep = b"From x Mon Jan  1 00:00:00 2005" + b" " * 969
    return sep + b"From y Mon Jan  1 00:00:00 2005\r\n" + crlf("Subject: s\n\nbody\n")


def long_separator_cut():
    # The first read of a long line is a separator; a later one holds a glued one.
    sep = b"From x Mon Jan  1 00:00:00 2005" + b" " * 1249
    return sep + b"From y Mon Jan  1 00:00:00 2005\r\n" + crlf("Subject: s\n\nbody\n")


def long_separator_exact(n):
    # A separator line of n bytes before its CR LF, which stays with it at the limit.
    sep = b"From x Mon Jan  1 00:00:00 2005"
    return sep + b" " * (n - len(sep)) + b"\r\n" + crlf("Subject: s\n\nbody\n")


def long_before_first():
    return long_line(1500) + crlf("From ???@??? Mon Jan  1 00:00:00 2005\nSubject: after a long line\n\nb\n")


def long_glued():
    return (long_line(1300, "") + b"From sam Tue Mar  2 10:11:12 2004\r\n" +
            crlf("Subject: glued to a long line\n\nb\n"))


def zeros():
    text = crlf("From ???@??? Mon Jan  1 00:00:00 2005\nSubject: zero bytes\n\nab\n")
    return b"\0" + text.replace(b"ab", b"a\0b").replace(b"\r\n\r\n", b"\r\0\n\r\n") + b"\0\0"


def zero_glued():
    return crlf("From a Mon Jan  1 00:00:00 2005\n\n") + \
        b"t\0e\0xt\0From sam Tue Mar  2 10:11:12 2004\r\n" + crlf("Received: x\n\nb\n")


def lone_cr_lf():
    return (b"From a Mon Jan  1 00:00:00 2005\r\nSubject: mixed ends\r\n\r\n"
            b"lone LF\nline\r\nlone CR\rline\r\n\n\r\rFrom b Mon Jan  1 00:00:00 2005\n"
            b"Subject: x\r\n\r\nlast line ends in LF\n")


def unix_mailbox():
    return (b"From a Mon Jan  1 00:00:00 2005\nSubject: LF only\n\nbody\n"
            b"From b Mon Jan  1 00:00:00 2005\nSubject: second\n\nbody\n")


def eof_shapes():
    return [
        ("eof_single_byte", crlf("From a Mon Jan  1 00:00:00 2005\n\n") + b"x"),
        ("eof_no_line_end", crlf("From a Mon Jan  1 00:00:00 2005\n\n") + b"last"),
        ("eof_separator_unterminated", crlf("From a Mon Jan  1 00:00:00 2005\n\nb\n") +
         b"From b Mon Jan  1 00:00:00 2005"),
        ("eof_999_lf", crlf("From a Mon Jan  1 00:00:00 2005\n\n") + long_line(998, "\n")),
        ("eof_1000_lf", crlf("From a Mon Jan  1 00:00:00 2005\n\n") + long_line(999, "\n")),
        ("eof_lone_cr", crlf("From a Mon Jan  1 00:00:00 2005\n\n") + b"\r"),
    ]


# Separators that strict readers would not take, written in their one form: names that
# are no names (with and without a Date: value to take the date from), runs of blanks
# and tabs, a one-digit hour and day, blanks behind the year.
ODD_SEPARATORS = crlf(
    "from  a@b\tXyz  mar 1 4:05:06 2005 \t\nSubject: s\n\nbody\n"
    "From a@b Mon Abc 21 14:03:22 2005\nDate: Tue, 1 Feb 2005 10:11 +0100\n\nbody\n"
    "From a@b Mon Abc 21 14:03:22 2005\nDate: yesterday\n\nbody\n"
    "FROM a@b MON ABC 21 14:03:22 2005\nSubject: no date\n\nbody\n")
# Header blocks that nothing closes: before a separator, behind a glued one, and at the
# end of the file in a last line without line end.
OPEN_HEADERS = crlf(
    "From a@b Mon Mar 21 14:03:22 2005\n"
    "From a@b Mon Mar 21 14:03:23 2005\nSubject: one\n"
    "From a@b Mon Mar 21 14:03:24 2005\nSubject: two From c@d Mon Mar 21 14:03:25 2005\nX-A: b\n"
    "From a@b Mon Mar 21 14:03:26 2005\nSubject: last")
# "From " behind a lone LF: in a header, in a body, before a separator date and glued.
LONE_LF_FROM = crlf(
    "From a@b Mon Mar 21 14:03:22 2005\nSubject: a|From here\nDate: x|From y\n\n"
    "one|From b@c Mon Mar 21 14:03:22 2005\ntwo|>From x|from y\n"
    "three|From c@d Mon Mar 21 14:03:23 2005\nX-A: b\n\nbody\n").replace(b"|", b"\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        os.remove(os.path.join(OUT, f))

    plain_mailboxes = {
        "ordinary": ORDINARY, "no_date": NO_DATE, "html": HTML, "attachment": ATTACHMENT,
        "glued_in_body": GLUED_IN_BODY, "glued_before_first": GLUED_BEFORE_FIRST,
        "glued_not_cut": GLUED_NOT_CUT, "cut_heads": CUT_HEADS, "separator_forms": SEPARATOR_FORMS, "from_lines": FROM_LINES,
        "content_types": CONTENT_TYPES, "no_blank_line": NO_BLANK_LINE, "date_shapes": DATE_SHAPES,
        "long_lines": long_lines(), "long_header_lines": long_header_lines(),
        "long_lf_piece": long_lf_piece(), "long_separator": long_separator(),
        "long_separator_cut": long_separator_cut(),
        "long_separator_999": long_separator_exact(999),
        "long_separator_1000": long_separator_exact(1000),
        "long_before_first": long_before_first(), "long_glued": long_glued(),
        "zeros": zeros(), "zero_glued": zero_glued(), "lone_cr_lf": lone_cr_lf(),
        "unix_mailbox": unix_mailbox(),
        "odd_separators": ODD_SEPARATORS, "open_headers": OPEN_HEADERS, "lone_lf_from": LONE_LF_FROM,
    }
    for name, mbx in eof_shapes():
        plain_mailboxes[name] = mbx
    plain_mailboxes["no_separator"] = crlf("just text\nno separator at all\n")
    plain_mailboxes["only_zeros"] = b"\0" * 64
    plain_mailboxes["empty"] = b""

    for name, mbx in plain_mailboxes.items():
        seed("seq_" + name, mbx)
    # A few with other switches: every change off, everything on, other -F modes,
    # small stream buffers.
    seed("off_ordinary", ORDINARY, 0, byte1(quote=False, fmode=F_KEEP))
    seed("off_glued", GLUED_IN_BODY, 0, byte1(quote=False, fmode=F_KEEP), 3)
    seed("off_cut_heads", CUT_HEADS, 0, byte1(quote=False, fmode=F_KEEP))
    seed("all_html", HTML, EVERYTHING0, byte1(fmode=F_SENDER))
    seed("all_date_shapes", DATE_SHAPES, EVERYTHING0, byte1(fmode=F_PLACE))
    seed("off_odd_separators", ODD_SEPARATORS, 0, byte1(quote=False, fmode=F_KEEP))
    seed("off_open_headers", OPEN_HEADERS, 0, byte1(quote=False, fmode=F_KEEP))
    seed("all_lone_lf_from", LONE_LF_FROM, EVERYTHING0, byte1(fmode=F_KEEP))
    seed("toc_open_headers", OPEN_HEADERS, toc=toc_bytes([(0, 40, 1, 0, 0, 0), (40, 20, 1, 0, 0, 0),
                                                          (len(OPEN_HEADERS) + 3, 5, 0, 0, 0, 0)]))
    seed("smallbuf_long_lf_piece", long_lf_piece(), DEFAULTS0, byte1(inbuf=3), 3)
    seed("smallbuf_zero_glued", zero_glued(), DEFAULTS0, byte1(inbuf=2), 2)

    # Index-guided conversions.
    statuses = [(2, 0xA0, 3, 2), (7, 0x80, 9, 9)]
    seed("toc_ordinary", ORDINARY, toc=toc_bytes(entries_for(ORDINARY, statuses)))
    rev = list(reversed(entries_for(ORDINARY)))
    seed("toc_out_of_order", ORDINARY, toc=toc_bytes(rev))
    seed("toc_out_of_order_noB", ORDINARY, DEFAULTS0 & ~1, byte1(toc=True), toc=toc_bytes(rev))
    e = entries_for(ORDINARY)
    seed("toc_truncated_entry", ORDINARY, toc=toc_bytes(e)[:-100])
    seed("toc_header_only", ORDINARY, toc=toc_bytes([]))
    seed("toc_short_header", ORDINARY, toc=toc_bytes([])[:50])
    whole = [(0, len(ORDINARY), 1, 0, 0, 0)]
    seed("toc_two_in_one_entry", ORDINARY, toc=toc_bytes(whole))
    seed("toc_fragment", ORDINARY, toc=toc_bytes([(60, 200, 1, 0, 0, 0), (len(ORDINARY) + 10, 5, 0, 0, 0, 0)]))
    seed("toc_negative", ORDINARY, toc=toc_bytes([(0, 100, 1, 0, 0, 0), (-5, 10, 0, 0, 0, 0)]))
    seed("toc_cut_inside_long_line", long_lines(),
         toc=toc_bytes([(0, 1500, 1, 0, 0, 0), (1500, 3000, 0, 0x20, 0, 0)]))
    seed("toc_huge_length", HTML, toc=toc_bytes([(0, 0x7FFFFFFF, 3, 0x20, 1, 1)]))
    seed("toc_glued", GLUED_IN_BODY, toc=toc_bytes([(0, len(GLUED_IN_BODY), 4, 0, 0, 0)]))
    # Compact index form: 8 bytes per entry, top bit = line start index.
    compact = struct.pack("<HHBBBB", 0x8000 | 14, 0x8000 | 100, 2, 0x20, 3, 2) + \
        struct.pack("<HHBBBB", 0x8000, 0x8000 | 14, 10, 0x80, 1, 1) + \
        struct.pack("<HHBBBB", 0x8000 | 3, 0x7FFF, 0, 0, 0, 0) + b"\x01\x02"
    seed("tocc_ordinary", ORDINARY, b1=byte1(toc=True, compact=True), toc=compact)
    seed("tocc_zeros", zeros(), b1=byte1(toc=True, compact=True, inbuf=3),
         toc=struct.pack("<HHBBBB", 64, 30, 1, 0, 0, 0) + struct.pack("<HHBBBB", 0x8000, 0x8001, 1, 0, 0, 0))

    # The narrower run searches and the kept windows with the read ahead (byte 2).
    seed("ahead_ordinary", ORDINARY, b2=NARROW_SSE2 | READ_AHEAD)
    seed("ahead_long_lines", long_lines(), b1=byte1(inbuf=1), b2=NARROW_NONE | READ_AHEAD)
    seed("ahead_toc_out_of_order", ORDINARY, b1=byte1(toc=True, inbuf=1), b2=NARROW_BYTES | READ_AHEAD,
         toc=toc_bytes(rev))

    # LF and CR line ends (byte 2), and text in front of the first separator.
    seed("lf_ordinary", ORDINARY, b2=LF_ENDS)
    seed("cr_ordinary", ORDINARY, b2=CR_ENDS)
    seed("lf_html_narrow", HTML, b2=LF_ENDS | NARROW_BYTES)
    seed("lf_glued_in_body", GLUED_IN_BODY, b2=LF_ENDS | NARROW_SSE2 | READ_AHEAD, b1=byte1(inbuf=1))
    seed("lf_long_lines", long_lines(), b2=LF_ENDS)
    seed("cr_long_lines", long_lines(), b1=byte1(inbuf=2), b2=CR_ENDS)
    seed("lf_from_lines_off", FROM_LINES, 0, byte1(quote=False, fmode=F_KEEP), LF_ENDS)
    seed("lf_zeros", zeros(), b1=byte1(inbuf=3), b2=LF_ENDS)
    seed("lf_lone_cr_lf", lone_cr_lf(), b2=LF_ENDS)
    seed("lf_toc_ordinary", ORDINARY, b2=LF_ENDS, toc=toc_bytes(entries_for(ORDINARY)))
    seed("off_preamble", crlf("Notes in front.\n\n") + ORDINARY, 0, byte1(quote=False, fmode=F_KEEP))
    seed("lf_off_glued_before_first", GLUED_BEFORE_FIRST, 0, byte1(quote=False, fmode=F_KEEP), LF_ENDS)
    seed("off_blank_preamble", b" \t\r\n\r\n" + ORDINARY, 0, byte1(quote=False, fmode=F_KEEP))
    # Multipart messages, sequential and with an index whose entries end inside them.
    seed("seq_multipart", MULTIPART)
    seed("lf_multipart", MULTIPART, b2=LF_ENDS | NARROW_SSE2)
    seed("cr_multipart", MULTIPART, b2=CR_ENDS)
    seed("smallbuf_multipart", MULTIPART, b1=byte1(inbuf=2), b2=NARROW_BYTES | 3)
    seed("toc_multipart", MULTIPART, b1=byte1(toc=True), b2=NARROW_NONE,
         toc=toc_bytes([(o, length - 12, 1, 0, 0, 0) for o, length, *_ in entries_for(MULTIPART)]))
    seed("attach_multipart", MULTIPART, b1=byte1(toc=True), b2=ATTACHMENTS | NARROW_BYTES,
         toc=toc_bytes(entries_for(MULTIPART)))
    # --attachments, sequential and with an index.
    seed("attach_seq", ATTACHING, b2=ATTACHMENTS)
    seed("attach_toc", ATTACHING, b1=byte1(toc=True), b2=ATTACHMENTS | NARROW_BYTES,
         toc=toc_bytes(entries_for(ATTACHING)))
    seed("attach_toc_one_entry", ATTACHING, EVERYTHING0, byte1(toc=True, inbuf=2), ATTACHMENTS | 3,
         toc=toc_bytes([(0, len(ATTACHING), 1, 0, 0, 0)]))

    # Inputs that runs found, kept as they were (tests/fuzz/found/).
    found = os.path.join(HERE, "found")
    for name in sorted(os.listdir(found)):
        with open(os.path.join(found, name), "rb") as f, open(os.path.join(OUT, "found_" + name), "wb") as g:
            g.write(f.read())


if __name__ == "__main__":
    main()
