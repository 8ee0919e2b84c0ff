#!/usr/bin/env python3
"""Reads the mbox files that boxmender wrote for an input tree with real mail readers
and checks them against the input.

    check_mbox.py --input IN --output OUT --stdout RUN.txt [--dovecot CONF.in --user U]

IN is the Eudora mail directory that was converted with the default settings
(TZ=UTC0) into OUT; RUN.txt is what the program printed on standard output.

For every mailbox of IN (found as the program finds them: *.mbx in any letter case,
.fol folders below, display names from descmap.pce) the output mbox is read with
Python's mailbox.mbox and email, and

- the number of messages equals the count on the program's mailbox line, and the
  mailbox line's recovered, fragment and modified counts are those expected;
- every message has X-Mozilla-Status and X-Mozilla-Status2 with the values that the
  index entry's status, priority, label and flags give (or, for a message without an
  entry of its own, read and the attachment bit of its body);
- every Date: header parses with email.utils.parsedate_to_datetime;
- the only lines of the file that begin with "From " are the separators written;
- every message is byte for byte its input text with the documented rewrites: the
  separator's address, the added headers, the completed Content-type header, tag
  removal and From quoting.

What each message should be is worked out here from the input bytes, by the rules
of the format (separator lines, glued separators, index stretches), not by the
program. With --dovecot, each output mbox is also opened with Dovecot's IMAP server
(run as the unprivileged user U), and its "* N EXISTS" must equal the count.

Prints one "PASS name" or "FAIL name: why" line per check.
"""

import argparse
import email
import email.policy
import email.utils
import os
import re
import struct
import subprocess
import sys
import tempfile

EOF, BLANK, SEP, RECEIVED, FROMH, DATEH, CTYPE, OTHER, TEXT = 0, 1, 2, 3, 4, 5, 6, 7, 8
WS = b" \t\r\n"
INF = 1 << 62
VERSION = "0.7"

# ------------------------------------------------------------------ line rules


def skip(t, i):
    while i < len(t) and t[i] in WS:
        i += 1
    return i


def word_end(t, i):
    while i < len(t) and t[i] not in WS:
        i += 1
    return i


def digits(t, i, lo, hi):
    """End of a run of lo..hi ASCII digits at i, or -1."""
    j = i
    while j < len(t) and j - i < hi and 48 <= t[j] <= 57:
        j += 1
    return j if j - i >= lo else -1


def is_separator(t):
    """The whole text is a From_ separator line."""
    if len(t) < 5 or t[:4].lower() != b"from" or t[4] not in b" \t":
        return False
    i = skip(t, word_end(t, skip(t, 5)))
    for _ in range(2):  # weekday, month: three letters each
        if not (i + 3 < len(t) and t[i:i + 3].isalpha() and t[i + 3] in b" \t"):
            return False
        i = skip(t, i + 4)
    j = digits(t, i, 1, 2)  # day
    if j < 0 or j >= len(t) or t[j] not in b" \t":
        return False
    i = skip(t, j + 1)
    j = digits(t, i, 1, 2)  # time
    for _ in range(2):
        if j < 0 or t[j:j + 1] != b":":
            return False
        j = digits(t, j + 1, 2, 2)
    if j < 0 or j >= len(t) or t[j] not in b" \t":
        return False
    i = skip(t, j + 1)
    j = digits(t, i, 4, 4)  # year
    if j < 0:
        return False
    return skip(t, j) == len(t)


def kind(line):
    if not line:
        return EOF
    if line[:2] == b"\r\n":
        return BLANK
    if is_separator(line):
        return SEP
    for b in line:
        if b in b" \t":
            return TEXT
        if b == 58:  # ':'
            low = line[:13].lower()
            for prefix, k in ((b"received:", RECEIVED), (b"from:", FROMH), (b"date:", DATEH),
                              (b"content-type:", CTYPE)):
                if low.startswith(prefix):
                    return k
            return OTHER
    return TEXT


def raw_line(data, pos):
    """The line at pos and the position behind it. Lines end at CR LF; a lone LF or
    CR is part of the line. A last line of one byte, or one that ends in a lone LF,
    gets a CR LF."""
    if pos >= len(data):
        return b"", pos
    i = data.find(b"\r\n", pos)
    if i < 0:
        line = data[pos:]
        if len(line) == 1 or line.endswith(b"\n"):
            line += b"\r\n"
        return line, len(data)
    return data[pos:i + 2], i + 2


FROM_CHARS = re.compile(rb"[fF]")


def message_line(data, pos):
    """A line as a conversion reads it: (line, kind as read, next position, cut).
    A separator glued to the end of a line, followed by a header-like line, is cut
    off and read next."""
    line, nxt = raw_line(data, pos)
    k = kind(line)
    if k <= SEP or line.startswith(b">"):
        return line, k, nxt, False
    for m in FROM_CHARS.finditer(line, 1):
        p = m.start()
        if is_separator(line[p:]):
            ahead, _ = raw_line(data, nxt)
            ak = kind(ahead)
            if not ahead.startswith(b">") and RECEIVED <= ak <= OTHER:
                return line[:p] + b"\r\n", k, pos + p, True
            break
    return line, k, nxt, False


def remove_tags(line):
    b = bytearray(line)
    i = 0
    while i < len(b):
        if b[i] == 60:  # '<'
            j = i + 2 if b[i + 1:i + 2] == b"/" else i + 1
            low = bytes(b[j:j + 9]).lower()
            if low.startswith(b"x-html>"):
                del b[i:j + 7]
                continue
            if low.startswith(b"x-flowed>"):
                del b[i:j + 9]
                continue
        i += 1
    return bytes(b)


def quote_at(text):
    i = 0
    while i < len(text) and text[i] == 62:
        i += 1
    return text[i:i + 5].lower() == b"from "


def quote_from(line, piece=False):
    """A line with its "From " quoted: at its start (unless it continues a cut line)
    and behind each LF that no CR comes before, which readers take for a line end."""
    parts = line.split(b"\n")
    out = [b">" + parts[0] if not piece and quote_at(parts[0]) else parts[0]]
    for part in parts[1:]:
        lone = not out[-1].endswith(b"\r") or out[-1] == b""
        out.append(b">" + part if lone and quote_at(part) else part)
    return b"\n".join(out)


HTML_TAGS = (b"<html>", b"<x-html>", b"</html>", b"</x-html>")


def captured_date(data, pos):
    """The Date: value that the header scan captures (79 bytes at most), or None. The
    scan stops at a blank line or separator, or once it has seen all four of Received:,
    From:, Date: and Content-type:."""
    value, seen = None, set()
    while True:
        line, pos = raw_line(data, pos)
        k = kind(line)
        if k <= SEP:
            return value
        if k == DATEH:
            value = line[skip(line, word_end(line, 0)):][:79]
        seen.add(k)
        if {RECEIVED, FROMH, DATEH, CTYPE} <= seen:
            return value


def look_ahead(data, pos):
    """What the look-ahead learns of the message whose first line is at pos:
    (the captured Date: value or None, has Content-type:, body is HTML, body has an
    attachment line)."""
    has_date = has_ct = ended_blank = False
    start = pos
    while True:
        line, nxt = raw_line(data, pos)
        k = kind(line)
        if k == BLANK:
            ended_blank = True
            pos = nxt
            break
        if k <= SEP:
            break
        has_date |= k == DATEH
        has_ct |= k == CTYPE
        pos = nxt
    html = attachment = False
    while ended_blank:
        line, nxt = raw_line(data, pos)
        k = kind(line)
        if k in (EOF, SEP):
            break
        if line[:22].lower() == b"attachment converted: ":
            attachment = True
        else:
            low = line.lower()
            html |= any(tag in low for tag in HTML_TAGS)
        pos = nxt
    return captured_date(data, start) if has_date else None, has_ct, html, attachment


BOUNDARY = re.compile(rb'(?:^|[;\s])boundary[ \t]*=[ \t]*(?:"([^"]*)"|([^;\s]*))', re.I)


def multipart_kept(data, pos, end):
    """Whether the -C rewrite leaves the message's multipart Content-type alone: its
    boundary (on the header line or a continuation line) is found as a delimiter
    line ("--" and the boundary) in the body, before end."""
    boundary = None
    seen = declared = pending = False
    while True:
        line, nxt = raw_line(data, pos)
        k = kind(line)
        if k <= SEP:
            break
        if pending and k != TEXT:
            pending = False
        if k == CTYPE and not seen:
            # The first Content-type header decides.
            seen = True
            if content_type_value(line).lower().startswith(b"multipart/"):
                declared = pending = True
        if pending:
            m = BOUNDARY.search(content_type_value(line) if k == CTYPE else line)
            if m and (m.group(1) or m.group(2)):
                boundary, pending = m.group(1) or m.group(2), False
        pos = nxt
    if k != BLANK or not boundary:
        return False
    pos = nxt
    while pos < end:
        # The writer's lines: a glued separator that it cuts off ends the message.
        line, k, nxt, cut = message_line(data, pos)
        if k in (EOF, SEP):
            return False
        if line.startswith(b"--" + boundary):
            return True
        if cut:
            return False
        pos = nxt
    return False


def content_type_value(line):
    v = 13
    while v < len(line) and line[v] in b" \t":
        v += 1
    return line[v:]


class Stream:
    """What runs on from one message to the next within a mailbox."""

    def __init__(self):
        self.previous = BLANK
        self.last_ends_line = True


FRAGMENT_SUBJECT = b"Subject: Recovered fragment of this mailbox\r\n"


def write_message(data, pos, end, st, html, has_ct, as_body=False):
    """The lines written for a message whose first line is at pos, as a list, and
    where and why it stopped: (lines, stop kind, stop position, stop line, cut).
    as_body: a fragment whose text does not begin with a header line; the header
    block made for it is closed, with a Subject, and its text is the body."""
    out = []
    headers = True
    rewritten = False
    cut_seen = False
    kept = multipart_kept(data, pos, end)
    if as_body:
        out = [FRAGMENT_SUBJECT, b"Content-type: text/%s; charset=ISO-8859-1\r\n" % (b"html" if html else b"plain"),
               b"\r\n"]
        headers = False
        kept = False
        st.previous = BLANK
    while True:
        line, k, nxt, cut = message_line(data, pos)
        cut_seen |= cut
        if k == EOF or k == SEP or pos >= end:
            if headers:
                # A header block that nothing closed gets its blank line, behind the
                # line end of a last line that has none.
                out.append(b"\r\n" if not out or out[-1].endswith(b"\n") else b"\r\n\r\n")
                st.previous = BLANK
            return out, k, pos, line, cut_seen
        if headers:
            write = True
            if k == BLANK:
                if not has_ct:
                    out.append(b"Content-type: text/%s; charset=ISO-8859-1\r\n" % (b"html" if html else b"plain"))
                headers = False
            elif k == CTYPE:
                v = 13
                while v < len(line) and line[v] in b" \t":
                    v += 1
                want = b"text/html;" if html else b"text/plain;"
                if kept and line[v:v + 10].lower() == b"multipart/":
                    pass
                elif line[v:v + len(want)].lower() != want:
                    line = line[:v] + want + b" charset=ISO-8859-1\r\n"
                    rewritten = True
            elif k == TEXT and rewritten and st.previous == CTYPE:
                write = False
            if k != TEXT:
                st.previous = k
            if write:
                out.append(quote_from(line))
        else:
            out.append(quote_from(remove_tags(line)))
            st.previous = k
        pos = nxt


class Expected:
    def __init__(self, separator, status, status2, recovered, fragment, has_date, lines, label=0, as_body=False):
        self.label = label if 1 <= label <= 7 else 0  # an index label gives a keyword
        self.as_body = as_body  # a fragment whose text is its body
        self.separator = separator
        self.status = status
        self.status2 = status2
        self.recovered = recovered
        self.fragment = fragment
        self.has_date = has_date
        self.lines = lines
        self.trailer = b""  # written before the next separator


def finish(expected, st, item):
    """Notes the message written last and what the next separator puts behind it."""
    if expected:
        prev = expected[-1]
        # The blank line before a separator (-B) also ends an unterminated last line.
        if not st.last_ends_line_before or st.previous_before != BLANK:
            prev.trailer += b"\r\n"
    expected.append(item)


def begin(st):
    """The state a message meets when it begins (for the lines put before it)."""
    st.last_ends_line_before = st.last_ends_line
    st.previous_before = st.previous


def end_mailbox(expected, st):
    """The blank line that ends the file (-B) when its last bytes are not one."""
    if expected:
        last = expected[-1]
        if not (b"".join(last.lines) + last.trailer).endswith(b"\n\r\n"):
            last.trailer += b"\r\n" if st.last_ends_line else b"\r\n\r\n"
    return expected


def body_marks(data, pos):
    """(HTML, attachment line) of the body that begins at pos, read to the next separator."""
    html = attachment = False
    while True:
        line, nxt = raw_line(data, pos)
        k = kind(line)
        if k in (EOF, SEP):
            return html, attachment
        if line[:22].lower() == b"attachment converted: ":
            attachment = True
        else:
            html |= any(tag in line.lower() for tag in HTML_TAGS)
        pos = nxt


def close(st, lines):
    # Without lines of its own, the message ended with an added header line.
    st.last_ends_line = lines[-1].endswith(b"\n") if lines else True


def toc_status(entry):
    status, flags, priority, label = entry["status"], entry["flags"], entry["priority"], entry["label"]
    s = 0x0001 if status else 0
    if status == 2:
        s |= 0x0002
    if status in (3, 4):
        s |= 0x1000
    if status in (7, 10):
        s |= 0x0800
    if 1 <= priority <= 5:
        s |= (7 - priority) << 13
    s2 = ((label << 25) & 0x0E000000) | (0x10000000 if flags & 0x80 else 0)
    return s, s2


def read_toc(toc):
    if len(toc) < 104:
        raise ValueError("index shorter than its header")
    entries = []
    for at in range(104, len(toc) - 217, 218):
        e = toc[at:at + 218]
        offset, length = struct.unpack_from("<ii", e, 0)
        entries.append(dict(offset=offset, length=length, status=struct.unpack_from("<H", e, 12)[0],
                            flags=e[15], priority=struct.unpack_from("<H", e, 16)[0],
                            label=struct.unpack_from("<H", e, 186)[0]))
    return entries


def expected_by_index(data, toc):
    out = []
    st = Stream()
    for entry in read_toc(toc):
        offset, end = entry["offset"], entry["offset"] + entry["length"]
        if offset < 0:
            raise ValueError("negative offset")
        line, nxt = raw_line(data, offset)
        fragment = kind(line) != SEP
        as_body = fragment and not RECEIVED <= kind(line) <= OTHER
        start = offset if fragment else nxt
        has_date, has_ct, _, _ = look_ahead(data, start) if not as_body else (None, False, False, False)
        html = bool(entry["flags"] & 0x20)
        status, status2 = toc_status(entry)
        begin(st)
        lines, k, stop, stop_line, _ = write_message(data, start, end, st, html, has_ct, as_body)
        finish(out, st, Expected(None if fragment else line, status, status2, False, fragment, has_date, lines,
                                 entry["label"], as_body))
        close(st, lines)
        while k == SEP and stop < end:
            start = stop + len(stop_line)
            has_date, has_ct, html, attachment = look_ahead(data, start)
            begin(st)
            separator = stop_line
            lines, k, stop, stop_line, _ = write_message(data, start, end, st, html, has_ct)
            finish(out, st, Expected(separator, 1, 0x10000000 if attachment else 0, True, False, has_date, lines))
            close(st, lines)
    return end_mailbox(out, st)


def holds_text(line):
    return any(b not in b" \t\r\n\0" for b in line)


def expected_by_separators(data):
    out = []
    st = Stream()
    pos = 0
    split = False
    while True:
        line, k, nxt, cut = message_line(data, pos)
        split |= cut
        if k == EOF:
            return out
        if k == SEP:
            break
        if holds_text(line):
            # Text before the first separator is a fragment, read again from its first line.
            as_body = not RECEIVED <= k <= OTHER
            if as_body:
                has_date, has_ct, (html, attachment) = None, False, body_marks(data, pos)
            else:
                has_date, has_ct, html, attachment = look_ahead(data, pos)
            begin(st)
            lines, k, stop, stop_line, cut = write_message(data, pos, INF, st, html, has_ct, as_body)
            finish(out, st, Expected(None, 1, 0x10000000 if attachment else 0, False, True, has_date, lines,
                                     as_body=as_body))
            close(st, lines)
            split = cut
            if k != SEP:
                return end_mailbox(out, st)
            line, nxt = stop_line, stop + len(stop_line)
            break
        pos = nxt
    separator, start = line, nxt
    while True:
        has_date, has_ct, html, attachment = look_ahead(data, start)
        begin(st)
        lines, k, stop, stop_line, cut = write_message(data, start, INF, st, html, has_ct)
        finish(out, st, Expected(separator, 1, 0x10000000 if attachment else 0, split, False, has_date, lines))
        close(st, lines)
        split = cut
        if k != SEP:
            return end_mailbox(out, st)
        separator, start = stop_line, stop + len(stop_line)


def line_ends(data):
    """The mailbox's line-end style by its first CR or LF (zero bytes passed over)."""
    m = re.search(rb"[\r\n]", data)
    if not m or data[m.start()] == 10:
        return "crlf" if not m else "lf"
    rest = data[m.start() + 1:].lstrip(b"\0")
    return "crlf" if rest.startswith(b"\n") else "cr"


def to_crlf(data):
    """A mailbox with LF or CR line ends as the program reads it: every CR LF, lone LF and
    lone CR is a CR LF."""
    return re.sub(rb"\r\n|\r|\n", b"\r\n", data)


WEEKDAYS = [b"Sun", b"Mon", b"Tue", b"Wed", b"Thu", b"Fri", b"Sat"]
MONTHS = [b"Jan", b"Feb", b"Mar", b"Apr", b"May", b"Jun", b"Jul", b"Aug", b"Sep", b"Oct", b"Nov", b"Dec"]
RFC_DATE = re.compile(rb"[ \t]*(?:([A-Za-z]{3})[ \t]*,[ \t]*)?(\d{1,2})[ \t]+([A-Za-z]{3})[ \t]+(\d{4})[ \t]+"
                      rb"(\d\d):(\d\d)(?::(\d\d))?(?![\d:])")


def name_index(word, names):
    low = [n.lower() for n in names]
    return low.index(word.lower()) if word.lower() in low else -1


def asctime_date(weekday, month, day, hour, minute, second, year):
    if weekday < 0:
        import datetime
        base = datetime.date(int(year) % 400 + 2000, month + 1, 1)
        weekday = ((base.weekday() + 1) % 7 + int(day) - 1) % 7
    return b"%s %s %2s %02d:%s:%s %s" % (WEEKDAYS[weekday], MONTHS[month], day, int(hour), minute, second, year)


def output_separator(separator, captured=None, run_stamp=None):
    """The separator line as written: "From", a blank, "-" for the address, a blank,
    the date as asctime writes it (weekday and month names in their usual case, a
    weekday that is no name computed from the date; when the month is no name, the
    date of the captured Date: value of the mail-header form, else the run's start)."""
    f = separator.split()
    weekday, month, day, time, year = f[2], f[3], f[4], f[5], f[6]
    m = name_index(month, MONTHS)
    if m >= 0:
        hour, minute, second = time.split(b":")
        date = asctime_date(name_index(weekday, WEEKDAYS), m, day, hour, minute, second, year)
    else:
        r = RFC_DATE.match(captured) if captured is not None else None
        if r and name_index(r.group(3), MONTHS) >= 0:
            date = asctime_date(-1, name_index(r.group(3), MONTHS), r.group(2), r.group(5), r.group(6),
                                r.group(7) or b"00", r.group(4))
        else:
            date = run_stamp
    return b"From - " + date + b"\r\n"


def date_from_separator(separator):
    """The Date: value made from a separator line as read: its fields copied as they
    stand, each followed by the blank or tab that followed it there."""
    i = skip(separator, word_end(separator, skip(separator, 5)))  # the weekday

    def field(at):
        end = word_end(separator, at)
        return separator[at:end], end

    def after(end):
        c = separator[end:end + 1]
        return c if c in (b" ", b"\t") else b" " if c in (b"\r", b"\n") else b""

    weekday, end = field(i)
    month_at = skip(separator, end)
    month, month_end = field(month_at)
    day, day_end = field(skip(separator, month_end))
    time_at = skip(separator, day_end)
    time, time_end = field(time_at)
    year, year_end = field(skip(separator, time_end))
    year_after = separator[year_end:year_end + 1]
    value = (weekday + b", " + day + after(day_end) + month + after(month_end) + year +
             (year_after if year_after in (b" ", b"\t") else b" ") + time + after(time_end) + b"-0000")
    return value.decode("latin-1")


def expected_bytes(e, written_separator):
    head = b"X-Mozilla-Status: %04X\r\nX-Mozilla-Status2: %08X\r\n" % (e.status, e.status2)
    if e.label:
        head += b"X-Mozilla-Keys: $label%d\r\n" % e.label
    if e.recovered:
        head += b"X-Recovered: by Boxmender %s\r\n" % VERSION.encode()
    if e.fragment:
        head += b"X-Fragment: Recovered by Boxmender %s\r\n" % VERSION.encode()
    if e.has_date is None:
        read = e.separator if e.separator is not None else written_separator
        head += b"Date: %s\r\n" % date_from_separator(read).encode()
    return head + b"".join(e.lines) + e.trailer


# ------------------------------------------------------------------ the tree


def sanitise(name):
    for c in '/\\<>*|:?"':
        name = name.replace(c, "_")
    if name and name[-1] in ". ":
        name = name[:-1] + "_"
    return name


def find_no_case(directory, name):
    if os.path.exists(os.path.join(directory, name)):
        return name
    for entry in os.listdir(directory):
        if entry.lower() == name.lower():
            return entry
    return None


def lookup(map_bytes, name):
    """The display name of name in a folder map, or None."""
    if map_bytes is None:
        return None
    for raw in map_bytes.split(b"\n"):
        line = raw.decode("latin-1")
        if "," not in line:
            continue
        display, rest = line.split(",", 1)
        rest = rest.lstrip(" \t\r\n")
        if rest.lower().startswith(name.lower()):
            return sanitise(display)
    return None


def mailboxes(in_dir, out_dir):
    """(input directory, mailbox file, shown name, output file) in a walk of the tree
    with the default recursion (.fol folders only)."""
    found = []
    map_name = find_no_case(in_dir, "descmap.pce")
    map_bytes = open(os.path.join(in_dir, map_name), "rb").read() if map_name else None
    entries = os.listdir(in_dir)
    for name in entries:
        path = os.path.join(in_dir, name)
        if name.lower().endswith(".mbx") and os.path.isfile(path):
            display = lookup(map_bytes, name)
            ext = name[name.rfind("."):]
            out_name = display + ext if display is not None else name
            found.append((in_dir, name, display if display is not None else name, os.path.join(out_dir, out_name)))
    for name in entries:
        path = os.path.join(in_dir, name)
        if os.path.isdir(path) and not name.startswith(".") and name.lower().endswith(".fol"):
            display = lookup(map_bytes, name)
            out_name = display + ".fol" if display is not None else name
            found += mailboxes(path, os.path.join(out_dir, out_name))
    return found


SPINNER = re.compile(rb" {36}[ \d,]{11}\x08{47}|[|/\\-]\x08| \x08")
COUNTS = re.compile(rb"([ \d,]{11}) ([ \d,]{11}) ([ \d,]{11}) ([ \d,]{11})\n")


def printed_counts(stdout, found):
    """The four counts of each mailbox line: {(dir, file): (fragments, recovered, modified, messages)}."""
    text = SPINNER.sub(b"", stdout)
    result = {}
    by_dir = {}
    for d, f, shown, _ in found:
        by_dir.setdefault(d, []).append((f, shown))
    for d, names in by_dir.items():
        heading = ("\nConverting %s/*.mbx:\n" % d).encode()
        at = text.find(heading)
        if at < 0:
            continue
        pos = at + len(heading)
        ends = [x for x in (text.find(b"\nConverting ", pos), text.find(b"\nTotals for ", pos)) if x >= 0]
        section = text[pos:min(ends) if ends else len(text)]
        pos = 0
        while True:
            m = COUNTS.search(section, pos)
            if not m:
                break
            record = section[pos:m.start()]
            best = None
            for f, shown in names:
                s = shown.encode("latin-1")
                n = len(s) % 80
                pad = b"\n" + b" " * 32 if n >= 32 else b" " * (32 - n)
                if record.startswith(s + pad) and (best is None or len(s) > len(best[1])):
                    best = (f, shown)
            if best:
                result[(d, best[0])] = tuple(int(g.replace(b",", b"").strip() or b"0") for g in m.groups())
            pos = m.end()
    return result


# ------------------------------------------------------------------ readers


def check_python(path, expected, printed):
    """Problems found reading path with mailbox.mbox and email, or []."""
    import mailbox
    problems = []
    box = mailbox.mbox(path, create=False)
    keys = list(box.keys())
    fragments = sum(e.fragment for e in expected)
    recovered = sum(e.recovered for e in expected)
    want = (fragments, recovered, len(expected), len(expected))
    if printed != want:
        problems.append("mailbox line counts %s, expected %s" % (printed, want))
    if len(keys) != printed[3]:
        problems.append("mailbox.mbox reads %d messages, the program printed %d" % (len(keys), printed[3]))
    data = open(path, "rb").read()
    from_lines = sum(1 for line in data.split(b"\n") if line.startswith(b"From "))
    if from_lines != printed[3]:
        problems.append("%d lines begin with 'From ', %d separators written" % (from_lines, printed[3]))
    for i, key in enumerate(keys[:len(expected)]):
        e = expected[i]
        whole = box.get_bytes(key, from_=True)
        separator = whole[:whole.find(b"\n") + 1]
        raw = whole[len(separator):]
        where = "message %d" % (i + 1)
        if e.separator is not None:
            want = output_separator(e.separator, e.has_date, separator[7:-2])
            if separator != want:
                problems.append("%s: separator %r, expected %r" % (where, separator, want))
        if e.fragment and not separator.startswith(b"From - "):
            problems.append("%s: fragment separator %r" % (where, separator))
        msg = email.message_from_bytes(raw, policy=email.policy.compat32)
        status = (msg.get("X-Mozilla-Status"), msg.get("X-Mozilla-Status2"))
        if status != ("%04X" % e.status, "%08X" % e.status2):
            problems.append("%s: status headers %s, expected %04X %08X" % (where, status, e.status, e.status2))
        for value in msg.get_all("Date", []):
            try:
                email.utils.parsedate_to_datetime(value)
            except (TypeError, ValueError) as exc:
                problems.append("%s: Date %r does not parse (%s)" % (where, value, exc))
        if bool(msg.get("X-Recovered")) != e.recovered or bool(msg.get("X-Fragment")) != e.fragment:
            problems.append("%s: X-Recovered/X-Fragment marks wrong" % where)
        want_bytes = expected_bytes(e, separator)
        if raw != want_bytes:
            problems.append("%s: bytes differ from the input with its rewrites: %s" % (where, first_difference(raw, want_bytes)))
        if len(problems) > 20:
            problems.append("...")
            break
    return problems


def first_difference(a, b):
    n = 0
    while n < min(len(a), len(b)) and a[n] == b[n]:
        n += 1
    return "at byte %d: got %r, expected %r" % (n, a[max(0, n - 40):n + 60], b[max(0, n - 40):n + 60])


def dovecot_count(path, template, user, scratch):
    """The "* N EXISTS" of Dovecot's IMAP server for the mbox at path."""
    home = tempfile.mkdtemp(dir=scratch)
    os.chmod(home, 0o755)
    # Dovecot refuses to run as root: root hands it to the unprivileged user.
    as_user = ["runuser", "-u", user, "--"] if os.geteuid() == 0 else []
    if as_user:
        subprocess.run(["chown", user, home], check=True)
    conf = os.path.join(home, "dovecot.conf")
    text = open(template).read()
    for key, value in (("@HOME@", home), ("@INBOX@", path), ("@USER@", user)):
        text = text.replace(key, value)
    with open(conf, "w") as f:
        f.write(text)
    os.chmod(conf, 0o644)
    run = subprocess.run(as_user + ["env", "-i", "USER=" + user, "HOME=" + home,
                          "PATH=/usr/bin:/bin", "/usr/lib/dovecot/imap", "-c", conf],
                         input=b"a select INBOX\r\nb logout\r\n", capture_output=True, timeout=120)
    m = re.search(rb"^\* (\d+) EXISTS\r?$", run.stdout, re.M)
    if not m or b"\na OK" not in run.stdout:
        raise RuntimeError("no EXISTS answer: %r %r" % (run.stdout[-300:], run.stderr[-300:]))
    return int(m.group(1))


def mutt_count(path, timeout=30):
    """The number of messages mutt shows for the mbox at path (read-only, on a
    pseudo-terminal of its own, its status line naming the count), or None when it
    shows none in time."""
    import pty
    import select
    import time
    pid, fd = pty.fork()
    if pid == 0:
        env = {"PATH": "/usr/bin:/bin", "TERM": "vt100", "HOME": "/nonexistent", "LANG": "C"}
        os.execve("/usr/bin/mutt", ["mutt", "-n", "-F", "/dev/null", "-R", "-f", path,
                                    "-e", "set folder=/tmp spoolfile=%s mbox=%s record=/dev/null" % (path, path),
                                    "-e", "set status_format='BOXCOUNT=%m='", "-e", "set quit=yes",
                                    "-e", "push <quit>"], env)
    screen = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 1)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        screen += chunk
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)
    counts = re.findall(rb"BOXCOUNT=(\d+)=", screen)
    return int(counts[-1]) if counts else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--input", required=True)
    ap.add_argument("--output", required=True)
    ap.add_argument("--stdout", required=True)
    ap.add_argument("--label", default="")
    ap.add_argument("--dovecot")
    ap.add_argument("--user", default="boxtest")
    ap.add_argument("--scratch")
    args = ap.parse_args()
    label = args.label + ": " if args.label else ""
    found = mailboxes(os.path.abspath(args.input), os.path.abspath(args.output))
    counts = printed_counts(open(args.stdout, "rb").read(), found)
    if not found:
        print("FAIL %sno mailboxes found in %s" % (label, args.input))
    for d, f, shown, out_path in found:
        name = "%s%s" % (label, os.path.relpath(out_path, args.output))
        data = open(os.path.join(d, f), "rb").read()
        toc_name = find_no_case(d, f[:f.rfind(".")] + ".toc")
        if line_ends(data) != "crlf":
            # Read with CR LF line ends, and without its index.
            data = to_crlf(data)
            toc_name = None
        try:
            if toc_name:
                expected = expected_by_index(data, open(os.path.join(d, toc_name), "rb").read())
            else:
                expected = expected_by_separators(data)
        except ValueError as exc:
            print("FAIL python %s: the input cannot be converted (%s)" % (name, exc))
            continue
        printed = counts.get((d, f))
        if printed is None:
            print("FAIL python %s: no mailbox line for %s" % (name, shown))
            continue
        if not os.path.isfile(out_path):
            print("FAIL python %s: no output file" % name)
            continue
        problems = check_python(out_path, expected, printed)
        if problems:
            print("FAIL python %s: %s" % (name, "; ".join(problems)))
        else:
            print("PASS python %s (%d messages)" % (name, printed[3]))
        if args.dovecot:
            try:
                n = dovecot_count(out_path, args.dovecot, args.user, args.scratch)
            except Exception as exc:  # noqa: BLE001 - reported as a failed check
                print("FAIL dovecot %s: %s" % (name, exc))
                continue
            if n == printed[3]:
                print("PASS dovecot %s (%d EXISTS)" % (name, n))
            else:
                print("FAIL dovecot %s: %d EXISTS, the program printed %d" % (name, n, printed[3]))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
