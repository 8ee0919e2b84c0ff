#!/usr/bin/env python3
"""Reads back what boxmender --attachments wrote, with Python's email package and
with Dovecot, against a run without the option.

    attachments.py make DIR
    attachments.py check --input IN --plain PLAIN --output OUT --stdout RUN.txt
                         [--dovecot CONF.in --user U --scratch S] [--label L]

"make" writes a mail directory of awkward attachment lines into DIR (a mailbox and
its Attach folder, and a file outside it that one line names by its absolute path).
"check" takes the tree IN converted with the default settings (TZ=UTC0) into PLAIN,
and with --attachments into OUT (RUN.txt is what that run printed), and checks every
mailbox:

- both outputs hold the same number of messages, and Dovecot counts that many;
- a message none of whose "Attachment Converted:" or "Embedded Content:" lines names
  a file that can be found is byte for byte the message without the option;
- every other message is multipart/mixed: its first part is the body without the
  option (with its Content-Type and Content-Transfer-Encoding headers), and each file
  found is a part of its own, in the order of the lines, whose decoded bytes are the
  file's, with its name, its type by extension, and disposition attachment (inline
  for embedded content); a message that still held its MIME structure is the message
  without the option with the new parts before its closing delimiter;
- the summary line counts the files embedded and the names not found.

Which names are found is worked out here from the rules (the last part of the path,
letter case and encoding ignored, the search folders in order, an absolute path as
written), not by the program. Prints one "PASS name" or "FAIL name: why" per check.
"""

import argparse
import email
import email.policy
import mailbox
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_mbox  # noqa: E402

FOLDERS = ("attach", "attachments", "attachments folder", "embedded")
TYPES = {"pdf": "application/pdf", "doc": "application/msword", "jpg": "image/jpeg", "jpeg": "image/jpeg",
         "gif": "image/gif", "png": "image/png", "txt": "text/plain", "csv": "text/csv", "zip": "application/zip",
         "xls": "application/vnd.ms-excel", "htm": "text/html", "html": "text/html"}
MAC_GROUPS = re.compile(rb" \(.{4}/.{4}\)( \([^()]*\))?$")


def text_of(name):
    try:
        return name.decode("utf-8")
    except UnicodeDecodeError:
        return name.decode("cp1252", errors="replace")


def named_file(line):
    """(embedded, path as written or None, name) of a body line that names a file."""
    low = line.lower()
    if low.startswith(b"attachment converted: "):
        rest, embedded = line[22:], False
    elif low.startswith(b"embedded content: "):
        rest, embedded = line[18:], True
    else:
        return None
    rest = rest.rstrip(b"\r\n \t").lstrip(b" \t")
    if embedded:
        rest = rest.split(b":")[0].rstrip(b" \t")
        return True, None, re.split(rb"[\\/]", rest)[-1]
    if rest.startswith(b'"'):
        rest = rest[1:]
        if rest.endswith(b'"'):
            rest = rest[:-1]
    if b"\\" in rest:
        name = re.split(rb"[\\/]", rest)[-1]
    elif b":" in rest:
        name = MAC_GROUPS.sub(b"", rest).split(b":")[-1]
    else:
        name = rest.split(b"/")[-1]
    return False, rest, name


def search_folders(in_dir, given):
    found = []
    for wanted in FOLDERS:
        for entry in os.listdir(in_dir):
            if entry.lower() == wanted and os.path.isdir(os.path.join(in_dir, entry)):
                found.append(os.path.join(in_dir, entry))
    return list(given) + found


def look_up(folders, path, name):
    if name and name not in (b".", b"..") and b"/" not in name and b"\\" not in name:
        key = text_of(name).lower()
        for folder in folders:
            exact = os.path.join(folder.encode(), name)
            if os.path.isfile(exact):
                return exact
            for entry in os.listdir(folder.encode()):
                full = os.path.join(folder.encode(), entry)
                if text_of(entry).lower() == key and os.path.isfile(full):
                    return full
    if path and path.startswith(b"/") and os.path.isfile(path):
        return path
    return None


def body_lines(raw):
    """The body's lines as the program reads them: a line longer than the read limit
    of 1000 bytes names a file, if at all, in its first 1000 bytes."""
    at = raw.find(b"\r\n\r\n")
    if at < 0:
        return []
    return [(line + b"\r\n")[:1000] for line in raw[at + 4:].split(b"\r\n")]


def dovecot(path, template, user, scratch):
    """Dovecot's message count and, per message, the dispositions in its BODYSTRUCTURE."""
    home = tempfile.mkdtemp(dir=scratch)
    os.chmod(home, 0o755)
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
    run = subprocess.run(as_user + ["env", "-i", "USER=" + user, "HOME=" + home, "PATH=/usr/bin:/bin",
                                    "/usr/lib/dovecot/imap", "-c", conf],
                         input=b"a select INBOX\r\nc fetch 1:* (BODYSTRUCTURE)\r\nb logout\r\n",
                         capture_output=True, timeout=120)
    m = re.search(rb"^\* (\d+) EXISTS\r?$", run.stdout, re.M)
    if not m or b"\nc OK" not in run.stdout:
        raise RuntimeError("no answer: %r %r" % (run.stdout[-300:], run.stderr[-300:]))
    parts = [len(re.findall(rb'\("(?:attachment|inline)"', line))
             for line in run.stdout.split(b"\r\n") if re.match(rb"^\* \d+ FETCH", line)]
    return int(m.group(1)), parts


def check_message(label, plain, written, folders, totals):
    """Checks one message; gives the reason it is wrong, or None."""
    files = []
    for line in body_lines(plain):
        named = named_file(line)
        if named is None:
            continue
        found = look_up(folders, named[1], named[2])
        if found:
            files.append((named[0], named[2], open(found, "rb").read()))
        else:
            totals["missing"] += 1
    totals["embedded"] += len(files)
    if not files:
        return None if written == plain else "changed without a file found"
    parsed = email.message_from_bytes(written, policy=email.policy.default)
    if parsed.get_content_type() != "multipart/mixed":
        return "not multipart/mixed but %s" % parsed.get_content_type()
    boundary = parsed.get_boundary().encode()
    plain_parsed = email.message_from_bytes(plain, policy=email.policy.default)
    leaves = [p for p in parsed.walk() if not p.is_multipart()]
    new = leaves[-len(files):]
    for (embedded, name, data), part in zip(files, new):
        want_name = text_of(name)
        if part.get_filename() != want_name:
            return "part named %r, not %r" % (part.get_filename(), want_name)
        if part.get_payload(decode=True) != data:
            return "%s: the decoded bytes differ from the file" % want_name
        ext = want_name.rsplit(".", 1)[-1].lower() if "." in want_name else ""
        if part.get_content_type() != TYPES.get(ext, "application/octet-stream"):
            return "%s: type %s" % (want_name, part.get_content_type())
        if part.get_content_disposition() != ("inline" if embedded else "attachment"):
            return "%s: disposition %s" % (want_name, part.get_content_disposition())
    for header in ("X-Mozilla-Status", "X-Mozilla-Status2", "Subject", "Date"):
        if parsed.get(header) != plain_parsed.get(header):
            return "%s: %r, without the option %r" % (header, parsed.get(header), plain_parsed.get(header))
    closing = re.search(rb"\r\n--" + re.escape(boundary) + rb"--", plain)
    if closing and plain_parsed.is_multipart():
        # Parts put in front of the structure's closing delimiter.
        cut = closing.start() + 2
        if not (written.startswith(plain[:cut]) and written.endswith(plain[cut:])):
            return "not the message without the option with parts before its closing delimiter"
        return None
    # The first part: the moved headers, then the body as written without the option.
    head, _, body = plain.partition(b"\r\n\r\n")
    first = written.split(b"\r\n--" + boundary + b"\r\n")[1] if written.count(boundary) >= 3 else b""
    moved = [h for h in re.split(rb"\r\n(?![ \t])", head)[1:]
             if h.lower().startswith((b"content-type:", b"content-transfer-encoding:"))]
    want = b"".join(h + b"\r\n" for h in moved) + b"\r\n" + body
    if not written.split(b"\r\n\r\n--" + boundary + b"\r\n")[1].startswith(want.rstrip(b"\r\n")):
        return "the first part is not the body without the option"
    if not first:
        return "no first part"
    return None


def stamp_forms(stdout_path):
    """The forms of a run's start time in what it wrote (the separator line and the
    Date: value of a message that has neither, such as a fragment), from the run's
    "Program begin time" line."""
    m = re.search(rb"Program begin time:  (\w{3}) (\w{3}) (\d\d) (\d\d:\d\d:\d\d) (\d{4})",
                  open(stdout_path, "rb").read())
    if not m:
        return []
    weekday, month, day, time, year = m.groups()
    return [b"%s %s %s %s %s" % (weekday, month, day, time, year), b"%s, %s %s %s %s" % (weekday, day, month, year, time)]


def unstamped(data, forms):
    """The message with its run's start time in one form for every run: two runs of a
    tree may begin in different seconds."""
    for form in forms:
        data = data.replace(form, b"<run start>")
    return data


def check(args):
    label = args.label + ": " if args.label else ""
    found = check_mbox.mailboxes(os.path.abspath(args.input), os.path.abspath(args.output))
    given = [os.path.abspath(g) for g in args.folder]
    folders = search_folders(os.path.abspath(args.input), given)
    totals = {"embedded": 0, "missing": 0}
    plain_stamps = stamp_forms(args.plain_stdout) if args.plain_stdout else []
    stamps = stamp_forms(args.stdout) if args.plain_stdout else []
    for d, f, _, out_path in found:
        rel = os.path.relpath(out_path, args.output)
        name = label + rel
        plain_path = os.path.join(args.plain, rel)
        plain = [m.as_bytes() for m in mailbox.mbox(plain_path, create=False)]
        plain_raw = [bytes(mailbox.mbox(plain_path, create=False).get_bytes(k))
                     for k in mailbox.mbox(plain_path, create=False).keys()]
        written_box = mailbox.mbox(out_path, create=False)
        written = [bytes(written_box.get_bytes(k)) for k in written_box.keys()]
        if len(written) != len(plain):
            print("FAIL %s: %d messages, %d without the option" % (name, len(written), len(plain)))
            continue
        wrong = []
        for i, (p, w) in enumerate(zip(plain_raw, written)):
            why = check_message(name, unstamped(p, plain_stamps), unstamped(w, stamps), folders, totals)
            if why:
                wrong.append("message %d: %s" % (i + 1, why))
        if wrong:
            print("FAIL python %s: %s" % (name, "; ".join(wrong)))
        else:
            print("PASS python %s (%d messages)" % (name, len(written)))
        if args.dovecot:
            try:
                count, parts = dovecot(out_path, args.dovecot, args.user, args.scratch)
                pythons = [sum(1 for p in email.message_from_bytes(w, policy=email.policy.default).walk()
                               if p.get_content_disposition() in ("attachment", "inline")) for w in written]
                if count != len(written) or parts != pythons:
                    print("FAIL dovecot %s: %d messages with %s parts with a disposition, Python %d with %s"
                          % (name, count, parts, len(written), pythons))
                else:
                    print("PASS dovecot %s (%d messages, %d parts with a disposition)" % (name, count, sum(parts)))
            except Exception as exc:  # noqa: BLE001 - reported as a failed check
                print("FAIL dovecot %s: %s" % (name, exc))
        del plain
    out = open(args.stdout, "rb").read()
    want = ("\nAttachments:  %d embedded,  %d not found.\n" % (totals["embedded"], totals["missing"])).encode()
    if want in out:
        print("PASS %ssummary line (%d embedded, %d not found)" % (label, totals["embedded"], totals["missing"]))
    else:
        print("FAIL %ssummary line: %r not in the output" % (label, want))


def make(directory):
    mail = os.path.join(directory, "mail")
    attach = os.path.join(mail, "Attach")
    os.makedirs(os.path.join(attach, "dir.doc"), exist_ok=True)
    os.makedirs(os.path.join(directory, "elsewhere"), exist_ok=True)
    files = {b"ok.txt": b"plain text\r\n", b"zero.bin": b"", b"UPPER.TXT": b"upper",
             b"Caf\xc3\xa9 menu.pdf": b"%PDF-1.1\n" + bytes(range(256)), b"photo.gif": b"GIF89a\x01\x00"}
    for name, data in files.items():
        with open(os.path.join(attach.encode(), name), "wb") as f:
            f.write(data)
    outside = os.path.abspath(os.path.join(directory, "elsewhere", "abs.dat"))
    with open(outside, "wb") as f:
        f.write(b"outside\x00bytes")
    sep = b"From ann@example.com Mon Jan  3 10:00:00 2005\r\n"
    head = b"Subject: %s\r\nDate: Mon, 3 Jan 2005 10:00:00 +0000\r\n\r\n"
    lines = [
        b"Attachment Converted: C:\\" + b"d" * 990 + b"\\ok.txt",  # cut by the line limit
        b'Attachment Converted: ""',
        b'Attachment Converted: "C:\\x\\..\\..\\ok.txt"',
        b'Attachment Converted: "C:\\x\\.."',
        b"Attachment Converted: C:\\x\\dir.doc",
        b'Attachment Converted: "C:\\x\\zero.bin"',
        b"Attachment Converted: ../../etc/passwd",
        b"Attachment Converted: C:\\x\\upper.txt",
        b"ATTACHMENT CONVERTED: C:\\x\\caf\xc9 MENU.PDF",
        b"Embedded Content: photo.gif:0001A2B3",
        b"Attachment Converted: " + outside.encode(),
        b"Attachment converted: HD:Mail:Attach:ok.txt (TEXT/ttxt) (00012345)",
    ]
    with open(os.path.join(mail, "Odd.mbx"), "wb") as f:
        for i, line in enumerate(lines):
            f.write(sep + head % (b"case %d" % i) + b"Text before.\r\n" + line + b"\r\n\r\n")
        # A message glued to the last line of the one before: the file it names is its own.
        f.write(sep + head % b"before the glued one" + b"Bye." + sep + head % b"glued" +
                b"Attachment Converted: ok.txt\r\n\r\n")
        # The same behind the closing delimiter of a message that holds its parts (after
        # a message that names two files: nothing of it may be taken for the glued one's).
        f.write(sep + head % b"two files" + b"Attachment Converted: ok.txt\r\nEmbedded Content: photo.gif:1\r\n")
        f.write(sep + b"Subject: parts\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n"
                b"Attachment Converted: ok.txt\r\n--b--\r\nBye." + sep + head % b"glued behind parts" +
                b"Attachment Converted: zero.bin\r\n\r\n")
        f.write(sep + head % b"no lines" + b"Nothing named here.\r\n")
    with open(os.path.join(mail, "descmap.pce"), "wb"):
        pass


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make")
    m.add_argument("dir")
    c = sub.add_parser("check")
    c.add_argument("--input", required=True)
    c.add_argument("--plain", required=True)
    c.add_argument("--output", required=True)
    c.add_argument("--stdout", required=True)
    c.add_argument("--plain-stdout", help="standard output of the run without the option (its start time)")
    c.add_argument("--folder", action="append", default=[])
    c.add_argument("--label", default="")
    c.add_argument("--dovecot")
    c.add_argument("--user", default="boxtest")
    c.add_argument("--scratch")
    args = ap.parse_args()
    if args.command == "make":
        make(args.dir)
    else:
        check(args)


if __name__ == "__main__":
    main()
