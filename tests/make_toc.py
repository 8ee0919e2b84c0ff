#!/usr/bin/env python3
"""Writes a Eudora-style index (.toc) file from entry fields.

The file is a 104-byte header followed by one 218-byte little-endian record per
entry. Of each record only the fields the converter reads are filled:

    bytes 0-3    offset    (signed 32-bit) where the message's separator line begins
    bytes 4-7    length    (signed 32-bit) bytes of the message
    bytes 12-13  status    (16-bit)
    byte  15     flags     (8-bit; 0x20 HTML body, 0x80 attachments)
    bytes 16-17  priority  (16-bit)
    bytes 186-187 label    (16-bit)

Usage:
    make_toc.py [--mailbox FILE.mbx] OUT.toc ENTRY...

Each ENTRY is a comma-separated list of field=value pairs; fields left out are 0.
Numbers may be decimal or 0x-hex. With --mailbox, offsets and lengths can also be
given by the mailbox's separator lines (lines that begin "From " and end in a year
of four digits, at the start of a line):

    offset=msgK        the offset of the K-th separator line (from 1)
    offset=find:TEXT   the offset of the first line that begins with TEXT
    length=next        up to the next separator line after the offset, or the end
    length=msgK        up to the K-th separator line
    length=end         up to the end of the mailbox

Example:
    make_toc.py --mailbox In.mbx In.toc offset=msg1,length=next,status=1 \\
        offset=msg2,length=next,status=2,flags=0x20,priority=3
"""

import re
import struct
import sys

HEADER_SIZE = 104
ENTRY_SIZE = 218
FIELDS = ("offset", "length", "status", "flags", "priority", "label")

SEPARATOR = re.compile(
    rb"From[ \t]+\S+[ \t]+[A-Za-z]{3}[ \t]+[A-Za-z]{3}[ \t]+\d{1,2}[ \t]+"
    rb"\d{1,2}:\d\d:\d\d[ \t]+\d{4}[ \t\r\n]*$",
    re.IGNORECASE)


def line_starts(data):
    starts = [0]
    for i, byte in enumerate(data):
        if byte == 0x0A and i + 1 < len(data):
            starts.append(i + 1)
    return starts


def separator_offsets(data):
    found = []
    starts = line_starts(data)
    for n, start in enumerate(starts):
        end = starts[n + 1] if n + 1 < len(starts) else len(data)
        if SEPARATOR.match(data[start:end]):
            found.append(start)
    return found


def number(text):
    return int(text, 0)


def resolve_offset(value, data, separators):
    if value.startswith("msg"):
        return separators[int(value[3:]) - 1]
    if value.startswith("find:"):
        wanted = value[5:].encode("latin-1")
        for start in line_starts(data):
            if data.startswith(wanted, start):
                return start
        raise SystemExit("no line begins with %r" % value[5:])
    return number(value)


def resolve_length(value, offset, data, separators):
    if value == "end":
        return len(data) - offset
    if value == "next":
        later = [s for s in separators if s > offset]
        return (later[0] if later else len(data)) - offset
    if value.startswith("msg"):
        return separators[int(value[3:]) - 1] - offset
    return number(value)


def parse_entry(text, data, separators):
    raw = {}
    for part in text.split(","):
        name, _, value = part.partition("=")
        if name not in FIELDS:
            raise SystemExit("unknown field %r in %r" % (name, text))
        raw[name] = value
    needs_mailbox = any(not re.fullmatch(r"-?(0x[0-9a-fA-F]+|\d+)", v) for v in raw.values())
    if needs_mailbox and data is None:
        raise SystemExit("entry %r needs --mailbox" % text)
    entry = {name: 0 for name in FIELDS}
    for name in ("status", "flags", "priority", "label"):
        if name in raw:
            entry[name] = number(raw[name])
    if "offset" in raw:
        entry["offset"] = resolve_offset(raw["offset"], data, separators)
    if "length" in raw:
        entry["length"] = resolve_length(raw["length"], entry["offset"], data, separators)
    return entry


def toc_bytes(entries):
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
        out += record
    return bytes(out)


def main(argv):
    args = list(argv)
    data = None
    if args[:1] == ["--mailbox"]:
        if len(args) < 2:
            raise SystemExit(__doc__)
        with open(args[1], "rb") as f:
            data = f.read()
        args = args[2:]
    if len(args) < 1 or args[0] in ("-h", "--help"):
        raise SystemExit(__doc__)
    separators = separator_offsets(data) if data is not None else []
    entries = [parse_entry(text, data, separators) for text in args[1:]]
    with open(args[0], "wb") as f:
        f.write(toc_bytes(entries))
    for e in entries:
        print("%s: offset %d length %d status %d flags 0x%02X priority %d label %d"
              % (args[0], e["offset"], e["length"], e["status"], e["flags"],
                 e["priority"], e["label"]))


if __name__ == "__main__":
    main(sys.argv[1:])
