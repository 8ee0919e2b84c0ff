#!/usr/bin/env python3
"""Writes the seed corpora of the command-line, folder-map and walk fuzz targets into
tests/fuzz/corpus_options/, corpus_map/ and corpus_walk/ (layouts: see
fuzz_options.cpp, fuzz_map.cpp and fuzz_walk.cpp). Run it again after changing a
seed; the files are committed.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(corpus, name, data):
    d = os.path.join(HERE, corpus)
    os.makedirs(d, exist_ok=True)
    assert len(data) <= 8192, name
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ------------------------------------------------------------------ command line

def args(*items):
    return b"\0".join(i.encode("latin-1") if isinstance(i, str) else i for i in items)


OPTIONS = {
    "switches": args("-bcd", "-B-C-D-", "-e+g-M", "-n", "-p+q-S+"),
    "values": args("-Fu", "-F=U", "-F3", "-F-", "-F+", "-F", "-T=A", "-Tn", "-V-", "-Vx", "-V="),
    "recursion": args("-R++", "-R+", "-R-", "-R+-", "-R"),
    "unknown": args("-bkx", "-bkz", "-k+b-", "-k", "-j"),
    "extension": args("-x=.txt", "-x.txt", "-xtxt", "-x", "-x.text", "-x-", "-x+b-", "-x-b"),
    "extension_separators": args("-x/ab", "-x=.a\\", "-x./", "-x/abcd", "-xa:b"),
    "zone": args("-z+0100", "-z=-0500", "-Z+9999", "-z+100", "-z0100", "-z+01000", "-z+01a0", "-z"),
    "output": args("-o+out", "-o+=out", "-o=+out", "-o=out", "-oout", "-o+", "-o-"),
    "output_relative": args("-oa/b/", "-o./a/../out", "-o/", "-o//", "-o.", "-o..", "-ox/.."),
    "output_missing": args("-o=missing"),
    "output_file_path": args("-o/dev/null"),
    "output_999": args(b"-o" + b"\x01"),
    "output_999_slash": args(b"-o" + b"\x01/"),
    "output_1000": args(b"-o" + b"\x02"),
    "output_too_long": args("-o" + "x" * 1100, "-o+"),
    "output_too_long_then_good": args("-o" + "x" * 1100, "-oout"),
    "help": args("-h", "-?", "-H+?-"),
    "help_then_error": args("-h", "-k"),
    "error_then_help": args("-k", "--help"),
    "long_forms": args("--xyz", "--HELP", "---", "--help"),
    "layout_and_mac": args("--mac", "--local-folders=Eudora", "--local-folders=", "--local-folders=a/b",
                           "--local-folders", "--Mac"),
    "end_of_options": args("-B-", "--", "-b", "-k", "--help"),
    "version": args("-k", "--version"),
    "version_after_end": args("--", "--version", "-k"),
    "directories": args("in", "-V1", "/abs/dir", "-oout", "rel"),
    "empty_arguments": args("", "-", "", "-b"),
}


# ------------------------------------------------------------------ folder map

def map_seed(flags, text, *names):
    text = text.encode("latin-1") if isinstance(text, str) else text
    return bytes([flags]) + struct.pack("<H", len(text)) + text + b"\0".join(
        n.encode("latin-1") if isinstance(n, str) else n for n in names)


MAPS = {
    "ordinary": map_seed(0, "Inbox,In.mbx,S,N\r\nOut,Out.mbx,S,N\r\nWork,Work.fol,F,N\r\n",
                         "In.mbx", "Out.mbx", "Work.fol", "Trash.mbx"),
    "prefixes": map_seed(0, "Archive 2,Old2,F,N\r\nArchive,Old,F,N\r\nOlder,In.mbx.old\nInbox,In.mbx\n",
                         "Old", "Old2", "In.mbx", "In.mb"),
    "empty_names": map_seed(1, ",Sub,F,N\r\n,E.mbx,S,N\r\n", "Sub", "E.mbx"),
    "sanitising": map_seed(2, 'Work/Home: 2005?,In.mbx\n<a>*|"b\\,B.mbx\nTrash.,T.mbx\nOld ,O.mbx\nMisc. ,M.mbx\n'
                           '.,D.fol\n..,DD.fol\n', "In.mbx", "B.mbx", "T.mbx", "O.mbx", "M.mbx", "D.fol", "DD.fol"),
    "case_and_blanks": map_seed(0, "Inbox, \tIN.MBX,S,N\r\nTab\tName,\tX.mbx\n", "In.mbx", "x.MBX"),
    "no_comma": map_seed(0, "In.mbx\nInbox In.mbx\n", "In.mbx"),
    "long_line": map_seed(0, "x" * 1000 + "Piece,In.mbx\n" + "y" * 998 + ",A.mbx\r\n", "In.mbx", "A.mbx"),
    "comma_at_piece_start": map_seed(0, "n" * 1000 + ",In.mbx\n", "In.mbx"),
    "zero_bytes": map_seed(0, b"In\0box,In.mbx\nA,B\0.mbx\n", b"In.mbx", b"B"),
    "lone_cr": map_seed(0, "Inbox,In.mbx\rOther,Out.mbx\r", "In.mbx", "Out.mbx"),
    "high_bytes": map_seed(4, b"Posteingang \xe4\xf6\xfc,In.mbx\n\xff\xfe,\xe9t\xe9.mbx\n", b"In.mbx", b"\xe9t\xe9.mbx"),
    "names_with_separators": map_seed(0, "a,b,c\nx\\y,Z.mbx\n", "b", "Z.mbx", "b,c"),
    "long_display_name": map_seed(1, "d" * 990 + ",In.mbx\n", "In.mbx"),
    "no_map": map_seed(8, "", "In.mbx", "Work.fol"),
    # Found by the first runs (also in found/): "." and ".." as output names under -x.
    "found_only_dots_under_x": map_seed(4, "Inbox,In.mbx\n", ".mbx", "..mbx", "In.mbx"),
}


# ------------------------------------------------------------------ walk

# Operations, each a kind byte and its fields (see fuzz_walk.cpp):
MKDIR, MAILBOX, MAP, TOC, LINK, FIFO = range(6)


def name_field(name):
    name = name.encode("latin-1") if isinstance(name, str) else name
    return bytes([len(name)]) + name


def op_dir(parent, name):
    return bytes([MKDIR, parent]) + name_field(name)


def op_mailbox(parent, name, messages=1):
    return bytes([MAILBOX, parent, messages]) + name_field(name)


def op_map(parent, text):
    text = text.encode("latin-1") if isinstance(text, str) else text
    return bytes([MAP, parent]) + struct.pack("<H", len(text)) + text


def op_toc(parent, name, entries):
    return bytes([TOC, parent, entries]) + name_field(name)


def op_link(parent, name, target_kind, target):
    return bytes([LINK, parent, target_kind, target]) + name_field(name)


def op_fifo(parent, name):
    return bytes([FIFO, parent]) + name_field(name)


# Target kinds of a link: 0 a directory of the tree (by number), 1 the output root or
# a folder in it, 2 the directory outside both trees, 3 nothing, 4 the parent, 5 /dev/zero.
TO_DIR, TO_OUTPUT, TO_OUTSIDE, TO_NOTHING, TO_PARENT, TO_DEVICE = range(6)

# Flag byte: bit 0 -R++, bit 1 -T0, bits 2-3 vocal level, bit 4 output inside the
# input tree, bit 5 -x, bit 6 -o+ on the first run.
ALL, NO_TOC, NORMAL, INSIDE, EXT, OVERWRITE = 1, 2, 8, 16, 32, 64


def walk_seed(flags, *ops):
    return bytes([flags]) + b"".join(ops)


WALKS = {
    "folders": walk_seed(NORMAL, op_dir(0, "A.fol"), op_dir(1, "B.fol"), op_mailbox(0, "In.mbx", 2),
                         op_mailbox(1, "X.mbx"), op_mailbox(2, "Y.mbx", 3), op_map(0, "Inbox,In.mbx\r\n"),
                         op_toc(0, "In.toc", 2)),
    "map_prefix": walk_seed(ALL | NO_TOC, op_dir(0, "Old"), op_dir(0, "Old2"), op_mailbox(1, "In.mbx"),
                            op_mailbox(2, "In.mbx", 2), op_map(0, "Archive 2,Old2,F,N\r\nArchive,Old,F,N\r\n")),
    "map_empty_names": walk_seed(ALL, op_dir(0, "Sub"), op_mailbox(1, "In.mbx"), op_mailbox(0, "E.mbx"),
                                 op_map(0, ",Sub,F,N\r\n,E.mbx,S,N\r\n")),
    "link_into_output": walk_seed(0, op_dir(0, "A.fol"), op_mailbox(1, "X.mbx"),
                                  op_link(1, "B.fol", TO_OUTPUT, 1)),
    "link_to_output_root": walk_seed(ALL, op_dir(0, "A.fol"), op_mailbox(1, "X.mbx"),
                                     op_link(1, "B", TO_OUTPUT, 0)),
    "link_cycle": walk_seed(ALL, op_dir(0, "A.fol"), op_mailbox(1, "X.mbx"), op_link(1, "Up.fol", TO_PARENT, 0),
                            op_link(0, "Again.fol", TO_DIR, 1)),
    "link_outside": walk_seed(ALL, op_link(0, "Out.fol", TO_OUTSIDE, 0), op_link(0, "None.fol", TO_NOTHING, 0),
                              op_mailbox(0, "In.mbx")),
    "devices_and_fifos": walk_seed(0, op_link(0, "descmap.pce", TO_DEVICE, 0), op_fifo(0, "In.toc"),
                                   op_mailbox(0, "In.mbx"), op_fifo(0, "F.mbx"), op_link(0, "Z.mbx", TO_DEVICE, 0),
                                   op_dir(0, "A.fol"), op_fifo(1, "descmap.pce"), op_mailbox(1, "B.mbx")),
    "output_inside_input": walk_seed(INSIDE | ALL, op_dir(0, "A.fol"), op_mailbox(0, "In.mbx"),
                                     op_mailbox(1, "X.mbx")),
    "odd_names": walk_seed(ALL | NORMAL, op_dir(0, b"\xe4 b.c.FOL"), op_mailbox(1, b"\xff\x01\t.MBX"),
                           op_dir(0, ".hidden.fol"), op_mailbox(2, "h.mbx"), op_dir(0, "Dir.mbx"),
                           op_mailbox(0, "a,b .mbx"), op_map(0, b"x\\y:z,\xe4 b.c.FOL\nq,a,b .mbx\n")),
    "extension": walk_seed(EXT | NO_TOC, op_mailbox(0, "In.mbx"), op_mailbox(0, "In"), op_dir(0, "In.")),
    "same_output_name": walk_seed(OVERWRITE, op_mailbox(0, "A.mbx"), op_mailbox(0, "B.mbx", 2),
                                  op_map(0, "Same,A.mbx\nSame,B.mbx\n"), op_dir(0, "X.fol"), op_dir(0, "Y.fol"),
                                  op_map(0, "Z,X.fol\nZ,Y.fol\n")),
    "deep_names": walk_seed(0, op_dir(0, "d" * 240 + ".fol"), op_dir(1, "e" * 240 + ".fol"),
                            op_dir(2, "f" * 240 + ".fol"), op_dir(3, "g" * 200 + ".fol"),
                            op_mailbox(4, "m" * 40 + ".mbx"), op_mailbox(3, "In.mbx")),
    "long_map_name": walk_seed(0, op_mailbox(0, "In.mbx"), op_map(0, "n" * 250 + ",In.mbx\n")),
}


def main():
    for name, data in OPTIONS.items():
        write("corpus_options", name, data)
    for name, data in MAPS.items():
        write("corpus_map", name, data)
    for name, data in WALKS.items():
        write("corpus_walk", name, data)


if __name__ == "__main__":
    main()
