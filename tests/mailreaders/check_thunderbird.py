#!/usr/bin/env python3
"""Reads converted trees with the mail client itself, headless, and checks what it
shows against the program's counts and the input's index entries.

    check_thunderbird.py --app APPDIR --work DIR [--program BOXMENDER]
                         [--tree LABEL IN OUT RUN.txt]... [--attached LABEL IN PLAIN OUT RUN.txt]...
                         [--direct LABEL IN OPTIONS]...
    check_thunderbird.py --make-unclosed DIR
    check_thunderbird.py --make-odd-names DIR
    check_thunderbird.py --make-mac DIR

APPDIR is a private copy of the client's application directory that holds the
startup script thunderbird_report.cfg as its AutoConfig file (thunderbird.sh makes
it). Each --tree was converted with the default settings, TZ=UTC0, from IN into OUT
(RUN.txt is what the program printed) and goes into the "Local Folders" of a fresh
profile of its own in DIR. Each --attached was converted from IN with --attachments
into OUT and without into PLAIN; these trees join the profile of the first --tree,
each in a folder of its own in Local Folders, so that the client starts no more
often for them. With
--program the input is converted into the profile directly with --local-folders,
and that must give OUT in the client's layout (names and bytes, but for the run's
time stamps); without it, or when it does not, OUT is copied in that layout: a
mailbox N.mbx as the mbox file N, a folder X.fol as an empty mbox file X beside the
directory X.sbd. The client starts headless with the profile, has every folder
parse its mbox, and reports per folder the total and unread counts and per message
its offset, flags, priority and date. Then, for every mailbox of IN (found as
check_mbox.py finds them):

- the folder's total and its list of messages hold exactly the count on the
  program's mailbox line, one message at each separator of the output file;
- the unread count is the number of messages the index leaves unread;
- read, replied and forwarded are the index entry's status (a message without an
  entry of its own is read, not replied, not forwarded);
- the priority is the entry's on the client's scale (1 highest .. 5 lowest shows as
  6 .. 2, anything else as no priority);
- every message has a date: the one of its Date: header;
- a message whose index entry has a label 1..7 has the tag "$label" N among its
  keywords, and no other message has a "$label" keyword;
- a fragment whose header block the writer made and closed shows the Subject made
  for it and its text as its body (the start of the body that the client shows in
  its preview, or body lines when it gives no preview);
- the attachment flag is set on every message that got a file embedded (a part
  with a Content-Disposition of attachment that PLAIN does not have), and on any
  other message (one that got only pictures placed in its HTML, too) exactly where
  the client sets it itself (see attachment_flag).

Each --direct is converted by the program (required then) with OPTIONS (one
argument, split at blanks, that begins with a blank, so that it is not read as an
option here; --local-folders or --local-folders=NAME among them)
straight into the Local Folders of one more profile, all of them into the same one.
There the client must show every mbox file that the runs wrote as a folder of its
own (a name it hides, or one it looks for under a hashed name, shows no folder or an
empty one), with one message at each separator of the file; the messages of all its
files are the count of the run's TOTALS line, and the client shows no folder of a
file that no run wrote, but for its own special folders. --make-odd-names writes a
tree of names the client cannot take as they are (a leading '.', TAB, DEL and C1
control characters, names of more than 55 characters, one cut at a blank, two that
are one once cut);
--make-mac a Mac archive (mailboxes without an extension, CR line ends, plain
folders, the client's own folders that hold no mail).

Prints one "PASS name" or "FAIL name: why" line per check. The client drops a last
message whose header block runs to the end of the file without a blank line after
it; the writer closes such blocks, and --make-unclosed writes a tree that shows it: a
Trash mailbox and its index, the last message header lines alone at the end of the
file. BOXMENDER_TB_STRICT=0 reports a message lost that way as "XFAIL" instead of a
failure (to look at an older build).
"""

import argparse
import email.utils
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_mbox  # noqa: E402

# The client drops a last message whose header block is not closed by a blank line;
# the writer closes such blocks, so a message lost that way is a failure.
STRICT = os.environ.get("BOXMENDER_TB_STRICT", "1") != "0"

# A run takes a few seconds; a client that hangs fails the check instead of the CI run.
TIMEOUT = int(os.environ.get("BOXMENDER_TB_TIMEOUT", "120"))

READ, REPLIED, FORWARDED = 0x0001, 0x0002, 0x1000
ATTACHMENT = 0x10000000
NO_PRIORITY = (0, 1)  # the client's "not set" and "none"

PREFS = """\
user_pref("mail.accountmanager.accounts", "account1");
user_pref("mail.accountmanager.localfoldersserver", "server1");
user_pref("mail.account.account1.server", "server1");
user_pref("mail.account.lastKey", 1);
user_pref("mail.server.server1.type", "none");
user_pref("mail.server.server1.hostname", "Local Folders");
user_pref("mail.server.server1.userName", "nobody");
user_pref("mail.server.server1.name", "Local Folders");
user_pref("mail.server.server1.directory", "@LOCAL@");
// No account wizard, start page, system integration or rights notice.
user_pref("mail.provider.suppress_dialog_on_startup", true);
user_pref("mailnews.start_page.enabled", false);
user_pref("mail.shell.checkDefaultClient", false);
user_pref("mail.rights.override", true);
user_pref("mail.inappnotifications.enabled", false);
// No global indexer and no compaction of the folders.
user_pref("mailnews.database.global.indexer.enabled", false);
user_pref("mail.purge.ask", false);
user_pref("mail.prompt_purge_threshold", false);
user_pref("mail.purge_threshold_mb", 100000);
// No updates, telemetry or remote settings.
user_pref("app.update.enabled", false);
user_pref("app.update.auto", false);
user_pref("app.update.checkInstallTime", false);
user_pref("extensions.update.enabled", false);
user_pref("extensions.update.autoUpdateDefault", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("extensions.blocklist.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.unified", false);
user_pref("toolkit.telemetry.archive.enabled", false);
user_pref("app.shield.optoutstudies.enabled", false);
user_pref("browser.region.network.url", "");
user_pref("browser.region.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("mail.cloud_files.enabled", false);
user_pref("calendar.timezone.useSystemTimezone", true);
// Offline, and any connection that is still made goes to a closed local port.
user_pref("offline.startup_state", 3);
user_pref("offline.autoDetect", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("network.trr.mode", 5);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.socks", "127.0.0.1");
user_pref("network.proxy.socks_port", 9);
user_pref("network.proxy.socks_remote_dns", true);
user_pref("network.proxy.no_proxies_on", "");
user_pref("network.proxy.allow_hijacking_localhost", true);
user_pref("browser.dom.window.dump.enabled", true);
user_pref("devtools.console.stdout.chrome", true);
"""


# ------------------------------------------------------------------ layout


def client_name(rel):
    """The path in Local Folders of an output path relative to the output tree."""
    parts = rel.split(os.sep)
    dirs = [p[:-4] + ".sbd" if p.lower().endswith(".fol") else p + ".sbd" for p in parts[:-1]]
    leaf = parts[-1]
    if leaf.lower().endswith(".mbx"):
        leaf = leaf[:-4]
    return "/".join(dirs + [leaf])


def lay_out(out_dir, local):
    """Copies the output tree into Local Folders in the client's layout."""
    os.makedirs(local)
    for d, dirs, files in os.walk(out_dir):
        rel = os.path.relpath(d, out_dir)
        for name in files:
            target = os.path.join(local, client_name(os.path.normpath(os.path.join(rel, name))))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(os.path.join(d, name), target)
        for name in dirs:
            target = os.path.join(local, client_name(os.path.normpath(os.path.join(rel, name, "x"))))
            folder_dir = os.path.dirname(target)
            os.makedirs(folder_dir, exist_ok=True)
            # A folder is an mbox file beside its .sbd directory; empty without mail.
            folder_file = folder_dir[:-4]
            if not os.path.exists(folder_file):
                open(folder_file, "wb").close()


# ------------------------------------------------------------------ the client


def run_client(app, profile, report, log, extra_env=None):
    """Runs the client headless on profile (with the environment settings of
    extra_env besides); returns None or why it failed."""
    home = os.path.join(os.path.dirname(profile), "home")
    os.makedirs(home, exist_ok=True)
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": home,
        "TMPDIR": home,
        "TZ": "UTC0",
        "LANG": "C.UTF-8",
        "BOXMENDER_TB_REPORT": report,
        "MOZ_CRASHREPORTER_DISABLE": "1",
        "MOZ_DISABLE_AUTO_SAFE_MODE": "1",
        "MOZ_HEADLESS": "1",
    }
    env.update(extra_env or {})
    args = [os.path.join(app, "thunderbird"), "--headless", "-no-remote", "-profile", profile]
    with open(log, "wb") as out:
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                cwd=home, start_new_session=True)
        try:
            status = proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            status = None
        # The client's helper processes are in its process group: none may outlive it.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if status is None:
            proc.wait()
            return "no report within %d seconds%s" % (TIMEOUT, log_tail(log))
    if not os.path.isfile(report):
        return "exit status %d and no report%s" % (status, log_tail(log))
    return None


def log_tail(log):
    """The client's last messages, without the toolkit's noise about the missing display."""
    lines = [line for line in open(log, "rb").read().decode("utf-8", "replace").splitlines()
             if line.strip() and "Gtk-" not in line and "gtk_" not in line and "GFX1-" not in line]
    return "; the client's last messages: " + " | ".join(lines[-6:]) if lines else ""


# ------------------------------------------------------------------ expectations


def separator_offsets(data):
    return [m.start() for m in re.finditer(rb"(?:^|(?<=\n))From ", data)]


def entry_states(d, f, data):
    """Per message of the mailbox as written (worked out by check_mbox.py): the
    status, priority and label of its index entry, or (1, 0, 0) for a message without
    an entry of its own (a mailbox without an index, a message recovered inside an
    entry), and whether it is a fragment whose text is its body."""
    toc_name = check_mbox.find_no_case(d, f[:f.rfind(".")] + ".toc")
    if not toc_name:
        return [(1, 0, 0, e.as_body) for e in check_mbox.expected_by_separators(data)]
    toc = open(os.path.join(d, toc_name), "rb").read()
    entries = iter(check_mbox.read_toc(toc))
    states = []
    for e in check_mbox.expected_by_index(data, toc):
        if e.recovered:
            states.append((1, 0, 0, False))
        else:
            entry = next(entries)
            states.append((entry["status"], entry["priority"], entry["label"], e.as_body))
    return states


def words(text):
    return " ".join(text.split())


FRAGMENT_SUBJECT = check_mbox.FRAGMENT_SUBJECT.decode().split(":", 1)[1].strip()


def fragment_problems(where, m, raw, head):
    """A fragment whose text begins with no header line: the client shows the Subject
    made for it and the fragment's text as its body."""
    problems = []
    if m["subject"] != FRAGMENT_SUBJECT:
        problems.append("%s: fragment shown with the subject %r" % (where, m["subject"]))
    body = raw[len(head) + 2:].decode("latin-1")
    if words(body) and not m.get("preview") and not m.get("lines"):
        problems.append("%s: fragment shown with an empty body" % where)
    preview = words(m.get("preview") or "")
    if preview and not words(body).startswith(preview[:40]):
        problems.append("%s: fragment's body shown as %r, its text is %r" % (where, preview[:40], words(body)[:40]))
    return problems


def keyword_problems(where, m, label):
    """The index label 1..7 is the keyword $labelN (a tag); no other label keyword."""
    have = {k for k in (m.get("keywords") or "").split() if k.startswith("$label")}
    want = {"$label%d" % label} if 1 <= label <= 7 else set()
    if have != want:
        return ["%s: keywords %s, the index label %d gives %s" % (where, sorted(have) or "none", label,
                                                                  sorted(want) or "none")]
    return []


def header_block(raw):
    end = raw.find(b"\r\n\r\n")
    return raw if end < 0 else raw[:end + 2]


def embedded_parts(data, offsets, plain):
    """Per message of data (converted with --attachments), the number of files
    embedded: each file found is a part with a Content-Disposition of attachment, which
    the message converted without the option (in plain) does not have. None when plain
    holds another number of messages."""
    theirs = separator_offsets(plain)
    if len(theirs) != len(offsets):
        return None
    # Pictures placed in the HTML (inline) are no attachments to the client.
    disposition = re.compile(rb"\nContent-Disposition:[ \t]*attachment", re.I)
    parts = []
    for i, at in enumerate(offsets):
        mine = data[at:offsets[i + 1] if i + 1 < len(offsets) else len(data)]
        other = plain[theirs[i]:theirs[i + 1] if i + 1 < len(theirs) else len(plain)]
        parts.append(len(disposition.findall(mine)) - len(disposition.findall(other)))
    return parts


def attachment_flag(head):
    """Whether the client shows the message (its header block head) with the
    attachment flag. It sets the flag when it parses the mbox from either of two
    things: the attachment bit 0x10000000 of X-Mozilla-Status2 (which the index's
    attachment flag gives), or a Content-Type of multipart/mixed (the first such
    header, unfolded); it looks no deeper into the parts. A message with a file
    embedded is made multipart/mixed, so it has the flag whatever the index says; a
    message with neither has none. (On the trees of run.sh that holds on every
    message: the index bit on text messages, multipart/mixed without the bit, and
    neither, as the client reports them.)"""
    head = re.sub(rb"\r?\n[ \t]+", b" ", head)
    status2 = re.search(rb"\nX-Mozilla-Status2:[ \t]*([0-9A-Fa-f]{1,8})[ \t]*\r?\n", head)
    if status2 and int(status2.group(1), 16) & ATTACHMENT:
        return True
    ctype = re.search(rb"\nContent-Type:[ \t]*([^;\r\n]*)", head, re.I)
    return bool(ctype) and ctype.group(1).strip().lower() == b"multipart/mixed"


def unclosed_last_header_block(data, offsets):
    """The last message of the file is its header lines alone, with no blank line."""
    if not offsets:
        return False
    last = data[offsets[-1]:]
    return b"\r\n\r\n" not in last and b"\n\n" not in last


def check_mailbox(folder, out_path, states, printed, plain_path=None):
    """(failures, expected failures, summary) for one mailbox (the file out_path);
    plain_path is the mailbox converted without --attachments when out_path was
    converted with it."""
    problems, known = [], []
    data = open(out_path, "rb").read()
    offsets = separator_offsets(data)
    embedded = None
    if plain_path is not None:
        embedded = embedded_parts(data, offsets, open(plain_path, "rb").read())
        if embedded is None:
            problems.append("the run without --attachments holds another number of messages")
    count = printed[3]
    if folder is None:
        return ["the client shows no such folder"], [], ""
    got = {m["offset"]: m for m in folder["messages"]}
    missing = [i for i, at in enumerate(offsets) if at not in got]
    short = folder["total"] != count or len(folder["messages"]) != count
    if short:
        why = "the client shows %d messages (%d listed), the program printed %d" % (
            folder["total"], len(folder["messages"]), count)
        if missing == [len(offsets) - 1] and len(offsets) == count and folder["total"] == count - 1 \
                and unclosed_last_header_block(data, offsets):
            known.append(why + ": the last message's header block is not closed by a blank line")
        else:
            problems.append(why)
    extra = sorted(set(got) - set(offsets))
    if extra:
        problems.append("messages at offsets %s, where no separator is" % extra[:5])
    if len(states) != len(offsets):
        problems.append("%d messages expected, %d separators in the file" % (len(states), len(offsets)))
    unread = 0
    for i, (at, (status, priority, label, as_body)) in enumerate(zip(offsets, states)):
        if at not in got:
            if not known:
                problems.append("message %d (offset %d) is missing" % (i + 1, at))
            continue
        m = got[at]
        where = "message %d" % (i + 1)
        want = (READ if status else 0) | (REPLIED if status == 2 else 0) | (FORWARDED if status in (3, 4) else 0)
        have = m["flags"] & (READ | REPLIED | FORWARDED)
        if have != want:
            problems.append("%s: read/replied/forwarded flags 0x%04X, the index gives 0x%04X (status %d)" % (
                where, have, want, status))
        unread += not status
        raw = data[at:offsets[i + 1] if i + 1 < len(offsets) else len(data)]
        head = header_block(raw)
        # A priority header of the message's own takes the place of the status bits.
        if not re.search(rb"\n(x-)?priority:", head, re.I):
            if 1 <= priority <= 5:
                if m["priority"] != 7 - priority:
                    problems.append("%s: priority %d, expected %d for the index's %d" % (where, m["priority"], 7 - priority, priority))
            elif m["priority"] not in NO_PRIORITY:
                problems.append("%s: priority %d, the index sets none (%d)" % (where, m["priority"], priority))
        # A message with a file embedded must have the flag; any other has it only
        # where the client sets it from the status bit or the MIME type.
        parts = embedded[i] if embedded else 0
        want = parts > 0 or attachment_flag(head)
        have = bool(m["flags"] & ATTACHMENT)
        if have != want:
            problems.append("%s: %s the attachment flag (%s)" % (
                where, "has" if have else "lacks", "%d parts embedded" % parts if parts else
                "no part embedded, but its X-Mozilla-Status2 or Content-Type sets it" if want else
                "no part embedded, no X-Mozilla-Status2 bit, not multipart/mixed"))
        problems += keyword_problems(where, m, label)
        if as_body:
            problems += fragment_problems(where, m, raw, head)
        if not m["date"]:
            problems.append("%s: no date" % where)
        else:
            value = re.search(rb"\nDate:[ \t]*([^\r\n]*)", head, re.I)
            try:
                stamp = email.utils.parsedate_to_datetime(value.group(1).decode("latin-1")).timestamp()
            except (AttributeError, TypeError, ValueError):
                stamp = None
            if stamp is not None and abs(m["date"] - stamp) > 1:
                problems.append("%s: date %d, its Date: header gives %d" % (where, m["date"], stamp))
        if len(problems) > 20:
            problems.append("...")
            break
    if folder["unread"] != unread and not problems:
        problems.append("the client counts %d unread, the index leaves %d unread" % (folder["unread"], unread))
    return problems, known, "%d messages, %d unread" % (folder["total"], folder["unread"])


class Tree:
    """A converted tree: IN converted into OUT (RUN.txt what the program printed),
    with --attachments when PLAIN, the same tree converted without, is given. SUB
    is the folder of Local Folders that holds it ("" for Local Folders itself)."""

    def __init__(self, label, in_dir, out_dir, stdout, plain=None, sub=""):
        self.label, self.stdout, self.sub = label, stdout, sub
        self.in_dir, self.out_dir = os.path.abspath(in_dir), os.path.abspath(out_dir)
        self.plain = os.path.abspath(plain) if plain else None
        self.target = None  # the tree's directory in the profile


# A line that holds the time of the run (the separator and Date: of a message
# that has neither); two runs of a tree may write other times there.
STAMPED = re.compile(rb"(From - |Date: )[\w ,:+-]*\r?")


def same_but_stamps(a, b):
    if a == b:
        return True
    lines_a, lines_b = a.split(b"\n"), b.split(b"\n")
    return len(lines_a) == len(lines_b) and all(
        x == y or (STAMPED.fullmatch(x) and STAMPED.fullmatch(y)) for x, y in zip(lines_a, lines_b))


def tree_differences(a, b):
    """The paths in which the trees a and b differ: names, kinds, or bytes besides
    the run's time stamps."""
    diffs = []
    for d, dirs, files in os.walk(a):
        rel = os.path.relpath(d, a)
        other = os.path.join(b, rel)
        if not os.path.isdir(other):
            diffs.append(rel)
            continue
        names = set(dirs) | set(files)
        theirs = set(os.listdir(other))
        diffs += [os.path.join(rel, n) for n in sorted(names ^ theirs)]
        for name in sorted(set(files) & theirs):
            mine, their = os.path.join(d, name), os.path.join(other, name)
            if not os.path.isfile(their) or not same_but_stamps(open(mine, "rb").read(), open(their, "rb").read()):
                diffs.append(os.path.join(rel, name))
    return [os.path.normpath(x) for x in diffs]


def put_tree(tree, local, program):
    """Writes the tree into the profile's Local Folders. With the program, the input
    is converted there directly with --local-folders (the options of OUT besides),
    and the result must be the output tree in the client's layout, as lay_out copies
    it; otherwise (or when it is not) OUT is copied."""
    target = tree.target = os.path.join(local, tree.sub + ".sbd") if tree.sub else local
    if tree.sub:
        os.makedirs(local, exist_ok=True)
        open(os.path.join(local, tree.sub), "wb").close()
    if not program:
        lay_out(tree.out_dir, target)
        return
    os.makedirs(target)
    options = ["--attachments"] if tree.plain else []
    run = subprocess.run([program, *options, "--local-folders", "-o" + target, tree.in_dir],
                         env=dict(os.environ, TZ="UTC0"), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    name = "thunderbird %s: --local-folders" % tree.label
    copy = target + ".copy"
    lay_out(tree.out_dir, copy)
    diffs = tree_differences(copy, target) if run.returncode == 0 else []
    if run.returncode != 0:
        print("FAIL %s: status %d: %s" % (name, run.returncode, run.stderr.decode("utf-8", "replace").strip()))
    elif diffs:
        print("FAIL %s: differs from the output tree in the client's layout in %s" % (name, ", ".join(diffs[:5])))
    else:
        print("PASS %s: the output tree in the client's layout" % name)
        shutil.rmtree(copy)
        return
    shutil.rmtree(target)
    os.rename(copy, target)


def check_profile(app, work, name, trees, program=None):
    """Puts the trees into the Local Folders of one fresh profile, runs the client
    once and checks what it read of each."""
    base = os.path.join(work, name)
    profile = os.path.join(base, "profile")
    local = os.path.join(profile, "Mail", "Local Folders")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(profile)
    for tree in trees:
        put_tree(tree, local, program)
    with open(os.path.join(profile, "user.js"), "w") as f:
        f.write(PREFS.replace("@LOCAL@", local))
    report = os.path.join(base, "report.json")
    labels = ", ".join(t.label for t in trees)
    started = time.monotonic()
    failure = run_client(app, profile, report, os.path.join(base, "client.log"))
    seconds = time.monotonic() - started
    if failure:
        print("FAIL thunderbird %s: %s" % (labels, failure))
        return
    result = json.load(open(report))
    if "error" in result:
        print("FAIL thunderbird %s: the startup script failed: %s" % (labels, result["error"]))
        return
    print("PASS thunderbird %s: the client read %s in %.1f s" % (labels, "the tree" if len(trees) == 1 else
                                                                  "the trees", seconds))
    folders = {f["path"]: f for f in result["folders"]}
    for tree in trees:
        check_tree(tree, folders)
    sys.stdout.flush()


def check_tree(tree, folders):
    label, in_dir, out_dir = tree.label, tree.in_dir, tree.out_dir
    prefix = tree.sub + ".sbd/" if tree.sub else ""
    found = check_mbox.mailboxes(in_dir, out_dir)
    counts = check_mbox.printed_counts(open(tree.stdout, "rb").read(), found)
    if not found:
        print("FAIL thunderbird %s: no mailboxes found in %s" % (label, in_dir))
    for d, f, shown, out_path in found:
        rel = os.path.relpath(out_path, out_dir)
        name = "thunderbird %s: %s" % (label, rel)
        printed = counts.get((d, f))
        if printed is None:
            print("FAIL %s: no mailbox line for %s" % (name, shown))
            continue
        try:
            states = entry_states(d, f, open(os.path.join(d, f), "rb").read())
        except ValueError as exc:
            print("FAIL %s: the input cannot be converted (%s)" % (name, exc))
            continue
        plain_path = os.path.join(tree.plain, rel) if tree.plain else None
        # The file the client read: out_path in the client's layout, or what the
        # program wrote there itself (the same but for the run's time stamps).
        read = os.path.join(tree.target, client_name(rel))
        problems, known, summary = check_mailbox(folders.get(prefix + client_name(rel)), read, states, printed,
                                                 plain_path)
        if known and STRICT:
            problems = known + problems
            known = []
        for why in known:
            print("XFAIL %s: %s" % (name, why))
        if problems:
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        elif known:
            print("PASS %s (%s): the other messages" % (name, summary))
        else:
            print("PASS %s (%s)" % (name, summary))


# ------------------------------------------------------------------ fixture


def make_unclosed(directory):
    """A Trash mailbox with an index whose last message is header lines alone: the
    file ends without the blank line that closes its header block."""
    import gen_tree
    os.makedirs(directory, exist_ok=True)
    messages = [
        b"From ann@example.com Mon Jan 03 10:00:00 2005\r\nFrom: Ann <ann@example.com>\r\n"
        b"Subject: one\r\nDate: Mon, 3 Jan 2005 10:00:00 +0000\r\n\r\nFirst.\r\n\r\n",
        b"From bob@example.com Tue Jan 04 11:00:00 2005\r\nFrom: Bob <bob@example.com>\r\n"
        b"Subject: two\r\nDate: Tue, 4 Jan 2005 11:00:00 +0000\r\n\r\nSecond.\r\n\r\n",
        b"From eve@example.com Wed Jan 05 12:00:00 2005\r\nFrom: Eve <eve@example.com>\r\n"
        b"Subject: three, headers only\r\nDate: Wed, 5 Jan 2005 12:00:00 +0000\r\n",
    ]
    states = [(1, 1), (2, 5), (0, 3)]  # status, priority
    entries, offset = [], 0
    for text, (status, priority) in zip(messages, states):
        entries.append(dict(offset=offset, length=len(text), status=status, flags=0, priority=priority, label=0))
        offset += len(text)
    with open(os.path.join(directory, "Trash.mbx"), "wb") as f:
        f.write(b"".join(messages))
    with open(os.path.join(directory, "Trash.toc"), "wb") as f:
        f.write(gen_tree.toc_bytes(entries))


def mbox_text(count, tag, end=b"\r\n"):
    """count messages, each with a Date: header and a subject naming tag."""
    out = b""
    for k in range(1, count + 1):
        lines = [b"From sender@example.com Mon Jan 03 10:00:%02d 2005" % k, b"From: Sender <sender@example.com>",
                 b"Subject: %s %d" % (tag, k), b"Date: Mon, 3 Jan 2005 10:00:%02d +0000" % k, b"", b"Body %d." % k, b""]
        out += end.join(lines) + end
    return out


def make_odd_names(directory):
    """Mailboxes and folders whose names the client cannot take as they are."""
    d = os.fsencode(directory)
    os.makedirs(d, exist_ok=True)
    long_a = b"Long " + b"a" * 60
    names = [
        b".hidden.mbx", b"tab\there.mbx", b"del\x7f.mbx", b"c1 \xc2\x85 control.mbx",
        long_a + b".mbx",
        b"n" * 56 + b"1.mbx", b"n" * 56 + b"2.mbx",  # one name once cut
        b"a" * 54 + "\u00e9\u00e9".encode() + b".mbx",
        b"b" * 54 + b" cut at a blank.mbx",
        "\U0001F4E7".encode() * 28 + b".mbx",
        b"T.mbx", b"W.mbx",
    ]
    for i, name in enumerate(names):
        with open(os.path.join(d, name), "wb") as f:
            f.write(mbox_text(1 + i % 3, b"odd %d" % i))
    # Display names: a leading '.', a Windows code page byte that is a C1 control, a
    # folder shown under a name with DEL and too long.
    with open(os.path.join(d, b"descmap.pce"), "wb") as f:
        f.write(b".Trash,T.mbx,S,N\r\nw\x81x,W.mbx,S,N\r\n.Work\x7f" + b"w" * 60 + b",Work.fol,F,N\r\n")
    sub = os.path.join(d, b"Work.fol")
    os.makedirs(sub, exist_ok=True)
    open(os.path.join(sub, b"descmap.pce"), "wb").close()
    for i, name in enumerate([b"\x01ctrl.mbx", b".In.mbx", b"plain.mbx"]):
        with open(os.path.join(sub, name), "wb") as f:
            f.write(mbox_text(2 + i, b"odd folder %d" % i))


def make_mac(directory):
    """A Mac archive: mailboxes of any name without an index, mostly CR-only, plain
    directories as folders, files that are no mailboxes, the client's own folders."""
    d = os.fsencode(directory)
    files = {
        b"In": mbox_text(3, b"in", b"\r"),
        b"Out": mbox_text(2, b"out"),
        b"Mail.2005": mbox_text(1, b"2005", b"\r"),
        b"Eudora Settings": b"settings\r",
        b"Work/Projects": mbox_text(2, b"projects", b"\r"),
        b"Work/Deeper/x": mbox_text(1, b"deeper", b"\r"),
        b"Spool/q": mbox_text(1, b"spool", b"\r"),
        b"Attachments Folder/a": mbox_text(1, b"attachment", b"\r"),
    }
    for name, data in files.items():
        path = os.path.join(d, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


class Direct:
    """A tree that the program converts straight into Local Folders with OPTIONS."""

    def __init__(self, label, in_dir, options):
        self.label, self.in_dir, self.options = label, os.path.abspath(in_dir), options.split()
        self.written, self.stdout, self.failed = [], b"", False


def files_below(root):
    found = set()
    for d, _, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(d, name), root))
    return found


def check_direct_profile(app, work, directs, program):
    """Converts every direct tree into one fresh profile, runs the client once and
    checks that it shows every file written, with all its messages."""
    base = os.path.join(work, "direct")
    profile = os.path.join(base, "profile")
    local = os.path.join(profile, "Mail", "Local Folders")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(local)
    for t in directs:
        before = files_below(local)
        run = subprocess.run([program, *t.options, "-o" + local, t.in_dir], env=dict(os.environ, TZ="UTC0"),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        t.stdout = run.stdout
        t.written = sorted(files_below(local) - before)
        name = "thunderbird %s: %s" % (t.label, " ".join(t.options))
        skipped = [line for line in run.stderr.decode("utf-8", "replace").splitlines() if "skipping" in line]
        if run.returncode != 0 or skipped:
            t.failed = True
            print("FAIL %s: status %d: %s" % (name, run.returncode, run.stderr.decode("utf-8", "replace").strip()))
        else:
            print("PASS %s: converted into the profile, %d files" % (name, len(t.written)))
    with open(os.path.join(profile, "user.js"), "w") as f:
        f.write(PREFS.replace("@LOCAL@", local))
    report = os.path.join(base, "report.json")
    labels = ", ".join(t.label for t in directs)
    started = time.monotonic()
    failure = run_client(app, profile, report, os.path.join(base, "client.log"))
    if failure:
        print("FAIL thunderbird %s: %s" % (labels, failure))
        return
    result = json.load(open(report))
    if "error" in result:
        print("FAIL thunderbird %s: the startup script failed: %s" % (labels, result["error"]))
        return
    print("PASS thunderbird %s: the client read the trees in %.1f s" % (labels, time.monotonic() - started))
    folders = {f["path"]: f for f in result["folders"]}
    written = set()
    for t in directs:
        written.update(t.written)
        check_direct(t, folders, local)
    # The client's own special folders, which it makes in Local Folders itself.
    own = {"Trash", "Unsent Messages", "Outbox", "Drafts", "Sent", "Templates", "Archives", "Junk"}
    extra = sorted(p for p in folders if p not in written and p not in own)
    if extra:
        print("FAIL thunderbird %s: folders of no file the runs wrote (names the client changed?): %s" % (
            labels, ", ".join(repr(p) for p in extra[:8])))
    else:
        print("PASS thunderbird %s: every folder the client shows is a file the runs wrote" % labels)
    sys.stdout.flush()


def check_direct(t, folders, local):
    if t.failed:
        return
    name = "thunderbird %s" % t.label
    problems, shown = [], 0
    for rel in t.written:
        data = open(os.path.join(local, rel), "rb").read()
        offsets = separator_offsets(data)
        folder = folders.get(rel)
        if folder is None:
            problems.append("%r: the client shows no such folder" % rel)
            continue
        got = [m["offset"] for m in folder["messages"]]
        if folder["total"] != len(offsets) or got != offsets:
            problems.append("%r: the client shows %d messages (%d listed), the file holds %d" % (
                rel, folder["total"], len(got), len(offsets)))
        shown += folder["total"]
    totals = re.findall(rb"\nTOTALS:[ \d,]{13}(?:[ \d,]{11} ){4}([ \d,]{11})\n", SPINNER_FREE(t.stdout))
    printed = int(totals[-1].replace(b",", b"").strip()) if totals else None
    if printed is None:
        problems.append("no TOTALS line in what the program printed")
    elif shown != printed:
        problems.append("the client shows %d messages in all, the program printed %d" % (shown, printed))
    if problems:
        print("FAIL %s: %s" % (name, "; ".join(problems[:10])))
    else:
        print("PASS %s: every one of %d messages in %d folders" % (name, shown, len(t.written)))


def SPINNER_FREE(stdout):
    return check_mbox.SPINNER.sub(b"", stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--make-unclosed", metavar="DIR", help="write the unclosed-header fixture tree and stop")
    ap.add_argument("--make-odd-names", metavar="DIR", help="write the tree of odd names and stop")
    ap.add_argument("--make-mac", metavar="DIR", help="write the Mac archive and stop")
    ap.add_argument("--direct", nargs=3, action="append", default=[], metavar=("LABEL", "IN", "OPTIONS"))
    ap.add_argument("--app")
    ap.add_argument("--work")
    ap.add_argument("--program", help="convert into the profiles with --local-folders instead of copying")
    ap.add_argument("--tree", nargs=4, action="append", default=[], metavar=("LABEL", "IN", "OUT", "RUN.txt"))
    ap.add_argument("--attached", nargs=5, action="append", default=[],
                    metavar=("LABEL", "IN", "PLAIN", "OUT", "RUN.txt"))
    args = ap.parse_args()
    if args.make_unclosed or args.make_odd_names or args.make_mac:
        for make, directory in ((make_unclosed, args.make_unclosed), (make_odd_names, args.make_odd_names),
                                (make_mac, args.make_mac)):
            if directory:
                make(directory)
        return
    if not (args.app and args.work and (args.tree or args.attached or args.direct)):
        ap.error("--app, --work and --tree, --attached or --direct are required")
    if args.direct and not args.program:
        ap.error("--direct needs --program")
    app, work = os.path.abspath(args.app), os.path.abspath(args.work)
    program = os.path.abspath(args.program) if args.program else None
    # The trees converted with --attachments join the profile of the first --tree,
    # each in a folder of its own, so that the client starts no more often for them.
    attached = [Tree(label, in_dir, out_dir, stdout, plain, "%d-%s" % (i + 1, re.sub(r"[^\w]", "_", label)))
                for i, (label, in_dir, plain, out_dir, stdout) in enumerate(args.attached)]
    profiles = [[Tree(label, in_dir, out_dir, stdout)] for label, in_dir, out_dir, stdout in args.tree]
    if profiles:
        profiles[0] += attached
    elif attached:
        profiles = [attached]
    for trees in profiles:
        check_profile(app, work, re.sub(r"[^\w.-]", "_", trees[0].label), trees, program)
    if args.direct:
        check_direct_profile(app, work, [Direct(*d) for d in args.direct], program)


if __name__ == "__main__":
    main()
