#!/usr/bin/env python3
"""Writes the mail directory of the bench's look-up case into DIR: an Attach folder of
--files small files and In.mbx, a mailbox of --lines messages that name one file each:
half as the folder holds the name, a quarter in another letter case, a quarter of
files that are not there.

    make_lookups.py [--files 40000] [--lines 8000] DIR
"""
import argparse
import os

ap = argparse.ArgumentParser()
ap.add_argument("--files", type=int, default=40000)
ap.add_argument("--lines", type=int, default=8000)
ap.add_argument("dir")
args = ap.parse_args()
os.makedirs(os.path.join(args.dir, "Attach"), exist_ok=True)
for i in range(args.files):
    with open(os.path.join(args.dir, "Attach", "Scan %05d Report.pdf" % i), "wb") as f:
        f.write(b"%%PDF-1.4 %d\n" % i)
forms = ["Scan %05d Report.pdf", "Scan %05d Report.pdf", "SCAN %05d REPORT.PDF", "Gone %05d.pdf"]
with open(os.path.join(args.dir, "In.mbx"), "wb") as f:
    for i in range(args.lines):
        name = forms[i % 4] % (i * 5 % args.files)
        f.write(b"From a@b Mon Mar 21 14:03:22 2005\r\nSubject: %d\r\n\r\nText.\r\n"
                b"Attachment Converted: \"C:\\Eudora\\Attach\\%s\"\r\n\r\n" % (i, name.encode()))
