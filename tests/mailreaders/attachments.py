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
- a message none of whose "Attachment Converted:" or "Embedded Content:" lines or
  X-Attachments: paths names a file that can be found, or whose Content-Type header
  is too long to move into a first part, is byte for byte the message without the
  option;
- every other message has the structure its kind and its files give: files beside
  the message in a multipart/mixed (Python's iter_attachments() finds each of them),
  the pictures of an HTML message beside it in a multipart/related whose root is the
  HTML (in a multipart/alternative message, that related part takes the place of its
  HTML alternative), the pictures of a multipart/related message inside it, every part of a
  multipart/mixed one before its closing delimiter; the text is the body without the
  option (its Content-Type and Content-Transfer-Encoding headers moved into its part
  where parts go around it); each file found is a part of its own whose decoded
  bytes are the file's, with its name (get_filename()), its type by extension (or by
  a Mac line's type code where the name has none), disposition attachment, or inline
  with the line's id as Content-ID for a picture; the files of an X-Attachments:
  header come behind those of the lines, each file once;
- the summary line counts the files embedded and the names not found.

Which names are found is worked out here from the rules (the last part of the path,
letter case, composition (NFC) and encoding ignored, a Mac line's name read as Mac
Roman where it is not UTF-8, the given folders first, then the line's own kind of
folder, an absolute path as written), not by the program. Prints one "PASS name" or
"FAIL name: why" per check.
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
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_mbox  # noqa: E402

FOLDERS = ("attach", "attachments", "attachments folder", "embedded")
TYPES = {"pdf": "application/pdf", "doc": "application/msword", "jpg": "image/jpeg", "jpeg": "image/jpeg",
         "gif": "image/gif", "png": "image/png", "txt": "text/plain", "csv": "text/csv", "zip": "application/zip",
         "xls": "application/vnd.ms-excel", "htm": "text/html", "html": "text/html"}
MAC_GROUPS = re.compile(rb" \((.{4})/.{4}\)( \([^()]*\))?$")
MAC_TYPES = {b"PDF ": "application/pdf", b"TEXT": "text/plain", b"JPEG": "image/jpeg", b"GIFf": "image/gif",
             b"PNGf": "image/png", b"W8BN": "application/msword", b"XLS8": "application/vnd.ms-excel"}
HOLD = 16 * 1024


def text_of(name, mac=False):
    try:
        return name.decode("utf-8")
    except UnicodeDecodeError:
        return name.decode("mac_roman" if mac else "cp1252", errors="replace")


def key_of(name, mac=False):
    """A name as compared: its text composed (NFC) and case folded."""
    return unicodedata.normalize("NFC", text_of(name, mac)).casefold()


class Named:
    """A file a line or an X-Attachments: path names."""

    def __init__(self, embedded, path, name, mac=False, code=None, ident=None):
        self.embedded, self.path, self.name, self.mac, self.code, self.ident = embedded, path, name, mac, code, ident
        self.folder = b""
        if path:
            parts = re.split(rb"[:]" if mac else rb"[\\/]", MAC_GROUPS.sub(b"", path) if mac else path)
            self.folder = parts[-2] if len(parts) > 1 else b""

    def text(self):
        return text_of(self.name, self.mac and not is_utf8(self.name))

    def content_type(self):
        ext = self.text().rsplit(".", 1)[-1].lower() if "." in self.text() else ""
        if not ext and self.code:
            return MAC_TYPES.get(self.code, "application/octet-stream")
        return TYPES.get(ext, "application/octet-stream")


def is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def named_file(line):
    """The Named of a body line that names a file, or None."""
    low = line.lower()
    if low.startswith(b"attachment converted: "):
        rest, embedded = line[22:], False
    elif low.startswith(b"embedded content: "):
        rest, embedded = line[18:], True
    else:
        return None
    rest = rest.rstrip(b"\r\n \t").lstrip(b" \t")
    if embedded:
        name, _, ident = rest.partition(b":")
        ident = ident.strip(b" \t")
        if re.search(rb'[<> \t"]', ident) or len(ident) >= 128:
            ident = b""
        return Named(True, None, re.split(rb"[\\/]", name.rstrip(b" \t"))[-1], ident=ident.decode("latin-1"))
    return path_file(rest)


def path_file(rest):
    if rest.startswith(b'"'):
        rest = rest[1:]
        if rest.endswith(b'"'):
            rest = rest[:-1]
    if b"\\" in rest:
        return Named(False, rest, re.split(rb"[\\/]", rest)[-1])
    if b":" in rest:
        group = MAC_GROUPS.search(rest)
        return Named(False, rest, MAC_GROUPS.sub(b"", rest).split(b":")[-1], mac=True,
                     code=group.group(1) if group else None)
    return Named(False, rest, rest.split(b"/")[-1])


def sent_files(head):
    """The Named of each path of the message's X-Attachments: header (head: its header
    block), continuation lines included."""
    unfolded = re.sub(rb"\r\n(?=[ \t])", b"", head)
    m = re.search(rb"(?:^|\r\n)X-Attachments:([^\r\n]*)", unfolded, re.I)
    if not m:
        return []
    result = []
    for path in m.group(1).split(b";"):
        path = path.strip(b" \t")
        if path:
            result.append(path_file(path))
    return result


def search_folders(in_dir, given):
    """(given folders, [(kind, folder)] of the folders found in in_dir)."""
    found = []
    for kind, wanted in enumerate(FOLDERS):
        for entry in os.listdir(in_dir):
            if entry.lower() == wanted and os.path.isdir(os.path.join(in_dir, entry)):
                found.append((kind, os.path.join(in_dir, entry)))
    return list(given), found


def look_up(folders, named):
    given, found = folders
    name = named.name
    if name and name not in (b".", b"..") and b"/" not in name and b"\\" not in name:
        mac = named.mac and not is_utf8(name)
        key = key_of(name, mac)

        def rank(kind_folder):
            kind = kind_folder[0]
            if named.embedded:
                return 0 if kind == 3 else 1
            if kind == 3:
                return 2
            return 0 if key_of(FOLDERS[kind].encode()) == key_of(named.folder, mac) else 1
        ordered = list(given) + [f for _, f in sorted(found, key=rank)]
        for folder in ordered:
            exact = os.path.join(folder.encode(), name)
            if os.path.isfile(exact):
                return exact
            for entry in os.listdir(folder.encode()):
                full = os.path.join(folder.encode(), entry)
                if key_of(entry) == key and os.path.isfile(full):
                    return full
    path = named.path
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


def structure_of(head, body):
    """The MIME structure the message declares and its body still holds: "single",
    "mixed", "related", "alternative" or "other"."""
    unfolded = re.sub(rb"\r\n(?=[ \t])", b" ", head)
    m = re.search(rb"(?:^|\r\n)Content-Type:[ \t]*([^;\r\n]*)([^\r\n]*)", unfolded, re.I)
    if not m or not m.group(1).strip().lower().startswith(b"multipart/"):
        return "single"
    b = re.search(rb'boundary=(?:"([^"]*)"|([^;\s]*))', m.group(2), re.I)
    boundary = (b.group(1) if b and b.group(1) is not None else b.group(2) if b else b"") or b""
    if not boundary or not re.search(rb"(?:^|\r\n)--" + re.escape(boundary) + rb"--", body):
        return "single"
    sub = m.group(1).strip().lower()[10:]
    return {b"mixed": "mixed", b"related": "related", b"alternative": "alternative"}.get(sub, "other")


def moving_bytes(head):
    """The bound the program puts on the header lines that would move into a first part."""
    total, moving = 0, False
    for line in head.split(b"\r\n")[1:]:
        if line[:1] not in (b" ", b"\t"):
            low = line.lower()
            moving = low.startswith(b"content-type:") or low.startswith(b"content-transfer-encoding:")
            if low.startswith(b"content-type:"):
                total += 64
        if moving:
            total += len(line) + 3
    return total


def check_part(named, data, part):
    want_name = named.text()
    if part.get_filename() != want_name:
        return "part named %r, not %r" % (part.get_filename(), want_name)
    if part.get_payload(decode=True) != data:
        return "%s: the decoded bytes differ from the file" % want_name
    if part.get_content_type() != named.content_type():
        return "%s: type %s, not %s" % (want_name, part.get_content_type(), named.content_type())
    if part.get_content_disposition() != ("inline" if named.embedded else "attachment"):
        return "%s: disposition %s" % (want_name, part.get_content_disposition())
    if named.embedded and named.ident and part.get("Content-ID") != "<%s>" % named.ident:
        return "%s: Content-ID %r, not <%s>" % (want_name, part.get("Content-ID"), named.ident)
    return None


def check_message(label, plain, written, folders, totals):
    """Checks one message; gives the reason it is wrong, or None."""
    head, _, body = plain.partition(b"\r\n\r\n")
    files, paths = [], []
    for line in body_lines(plain):
        named = named_file(line)
        if named is None:
            continue
        found = look_up(folders, named)
        if found:
            files.append((named, open(found, "rb").read()))
            paths.append(found)
        else:
            totals["missing"] += 1
    if b"\r\n\r\n" in plain:
        for named in sent_files(head + b"\r\n"):
            found = look_up(folders, named)
            if not found:
                totals["missing"] += 1
            elif found not in paths:
                files.append((named, open(found, "rb").read()))
                paths.append(found)
    structure = structure_of(head + b"\r\n", body)
    pictures = [f for f in files if f[0].embedded]
    attached = [f for f in files if not f[0].embedded]
    plain_parsed = email.message_from_bytes(plain, policy=email.policy.default)
    # The pictures of a multipart/alternative message go beside its HTML part.
    html_alternative = structure == "alternative" and any(
        p.get_content_type() == "text/html" for p in plain_parsed.iter_parts())
    related_inside = html_alternative and bool(pictures)
    # (The bound on the header is looked at before the HTML part is looked for.)
    may_go_around = structure != "mixed" and not (structure == "related" and not attached)
    around = may_go_around and not (related_inside and not attached)
    if files and may_go_around and moving_bytes(head) > HOLD:
        return None if written == plain else "changed, but its header is too long to move"
    totals["embedded"] += len(files)
    if not files:
        return None if written == plain else "changed without a file found"
    parsed = email.message_from_bytes(written, policy=email.policy.default)
    html = plain_parsed.get_content_type() == "text/html"
    related_around = structure == "single" and bool(pictures) and html
    if structure == "mixed" or (structure == "related" and not attached) or (related_around and not attached) or \
            (related_inside and not attached):
        want_top = "multipart/" + (structure if structure != "single" else "related")
    else:
        want_top = "multipart/mixed"
    if parsed.get_content_type() != want_top:
        return "%s, not %s" % (parsed.get_content_type(), want_top)
    # The parts in the order written: pictures first where they go into a related part.
    order = pictures + attached if related_around or related_inside or structure == "related" else files
    leaves = [p for p in parsed.walk() if not p.is_multipart()]
    original = len([p for p in plain_parsed.walk() if not p.is_multipart()])
    new = leaves[original:]
    if len(new) != len(order):
        return "%d parts behind the message's own, %d files found" % (len(new), len(order))
    for (named, data), part in zip(order, new):
        why = check_part(named, data, part)
        if why:
            return why
    if want_top == "multipart/mixed":
        listed = [p.get_filename() for p in parsed.iter_attachments()]
        for named, _ in attached:
            if named.text() not in listed:
                return "iter_attachments() does not find %s (finds %r)" % (named.text(), listed)
    if related_around:
        related = parsed if want_top == "multipart/related" else next(parsed.iter_parts())
        if related.get_content_type() != "multipart/related":
            return "the HTML and its pictures are not in a multipart/related part"
        inner = list(related.iter_parts())
        if inner[0].get_content_type() != "text/html" or len(inner) != 1 + len(pictures):
            return "the multipart/related part holds %s" % [p.get_content_type() for p in inner]
    if related_inside:
        alternative = parsed if want_top == "multipart/alternative" else next(parsed.iter_parts())
        inner = list(alternative.iter_parts())
        mine = [p.get_content_type() for p in plain_parsed.iter_parts()]
        theirs = [p.get_content_type() for p in inner]
        at = mine.index("text/html")
        if theirs != mine[:at] + ["multipart/related"] + mine[at + 1:]:
            return "the alternatives are %s, without the option %s" % (theirs, mine)
        related = list(inner[at].iter_parts())
        if related[0].get_content_type() != "text/html" or len(related) != 1 + len(pictures) or \
                related[0].get_content() != list(plain_parsed.iter_parts())[at].get_content():
            return "the multipart/related part in place of the HTML holds %s" % [p.get_content_type() for p in related]
    for header in ("X-Mozilla-Status", "X-Mozilla-Status2", "Subject", "Date", "X-Attachments"):
        if parsed.get(header) != plain_parsed.get(header):
            return "%s: %r, without the option %r" % (header, parsed.get(header), plain_parsed.get(header))
    if related_inside and not around:
        # The alternatives as they were around the multipart/related (checked above).
        boundary = plain_parsed.get_boundary().encode()
        first = plain.find(b"\r\n--" + boundary + b"\r\n")
        return None if written.startswith(plain[:first]) else "the header or the text before the parts changed"
    if not around:
        # Parts put in front of the structure's closing delimiter.
        boundary = plain_parsed.get_boundary().encode()
        closing = re.search(rb"\r\n--" + re.escape(boundary) + rb"--", plain)
        cut = closing.start() + 2
        if not (written.startswith(plain[:cut]) and written.endswith(plain[cut:])):
            return "not the message without the option with parts before its closing delimiter"
        return None
    # The first part: the moved headers, then the body as written without the option
    # (up to its closing delimiter where pictures join its own structure).
    outer = (parsed.get_param("boundary") or "").encode()
    inner = b""
    if related_around and want_top == "multipart/mixed":
        inner = (next(parsed.iter_parts()).get_param("boundary") or "").encode()
    first_at = written.find(b"\r\n--" + (inner or outer) + b"\r\n")
    if first_at < 0:
        return "no first part"
    first = written[first_at + len(inner or outer) + 6:]
    moved = [h for h in re.split(rb"\r\n(?![ \t])", head)[1:]
             if h.lower().startswith((b"content-type:", b"content-transfer-encoding:"))]
    want = b"".join(h + b"\r\n" for h in moved) + b"\r\n" + body
    if (structure == "related" and pictures) or related_inside:
        own = plain_parsed.get_boundary().encode()
        want = want[:want.find(b"\r\n--" + own + (b"--" if structure == "related" else b"\r\nContent-Type: text/html"))]
    if not first.startswith(want.rstrip(b"\r\n")):
        return "the first part is not the body without the option"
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
    # Names as copied on or through a Mac (decomposed), a name without an extension,
    # and a picture's name in both folders: the one in Embedded is the right one.
    files.update({"Cafe\u0301 noir.txt".encode(): b"noir", "Notizen fu\u0308r Ju\u0308rgen.txt".encode(): b"mac",
                  b"scan": b"%PDF-1.4", b"image001.jpg": b"the wrong picture", b"sent.txt": b"sent"})
    for name, data in files.items():
        with open(os.path.join(attach.encode(), name), "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(mail, "Embedded"), exist_ok=True)
    with open(os.path.join(mail, "Embedded", "image001.jpg"), "wb") as f:
        f.write(b"\xff\xd8 the picture")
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
        b"Attachment Converted: \"C:\\Eudora\\Attach\\Caf\xe9 noir.txt\"",
        b"Attachment converted: HD:Mail:Attachments Folder:Notizen f\x9fr J\x9frgen.txt (TEXT/ttxt)",
        b"Attachment converted: HD:Mail:Attachments Folder:scan (PDF /CARO) (0001A2B3)",
        b"Embedded Content: image001.jpg:0001.0002",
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
        # HTML with its picture; both with a file; sent mail; the structures a message
        # already holds; a Content-Type header too long to move.
        html = b"Content-Type: text/html\r\n\r\n<html><p>Hi <img src=\"cid:0001.0002\"></p></html>\r\n"
        picture = b"Embedded Content: image001.jpg:0001.0002\r\n"
        f.write(sep + b"Subject: html\r\n" + html + picture)
        f.write(sep + b"Subject: html and a file\r\n" + html + picture + b"Attachment Converted: ok.txt\r\n")
        f.write(sep + b"Subject: sent\r\nX-Attachments: C:\\Eudora\\Attach\\sent.txt; C:\\x\\not kept.pdf;\r\n"
                b"\tC:\\Eudora\\Attach\\ok.txt;\r\n\r\nSee the files.\r\nAttachment Converted: ok.txt\r\n")
        for kind, lines in ((b"alternative", b"Attachment Converted: ok.txt\r\n"), (b"alternative", picture),
                            (b"alternative", picture + b"Attachment Converted: ok.txt\r\n"),
                            (b"related", picture), (b"related", picture + b"Attachment Converted: zero.bin\r\n")):
            f.write(sep + b"Subject: %s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/%s; boundary=\"in\"\r\n\r\n"
                    b"--in\r\nContent-Type: text/plain\r\n\r\nText\r\n%s--in\r\nContent-Type: text/html\r\n\r\n"
                    b"<html><p>Text</p></html>\r\n--in--\r\n" % (kind, kind, lines))
        long = b"".join(b"\tx-p%d=\"%s\";\r\n" % (i, b"v" * 60) for i in range(300))
        f.write(sep + b"Subject: long\r\nContent-Type: text/plain;\r\n" + long + b"\r\nAttachment Converted: ok.txt\r\n")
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
