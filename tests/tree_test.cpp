// End-to-end tests of the mailbox tree, by subject: names (the folder name map and the
// names made from it), the Local Folders layout, the directory walk, the mailbox job,
// the mailbox line on the console, Mac archives, and the bundled example tree. The built program
// runs on small fixture trees; output trees and console text are compared byte for
// byte.
//
// Where a level of a fixture holds more than one mailbox or folder, the listing order
// is the file system's, so those tests compare sorted trees or sets of lines; the
// others hold one entry at each such level.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/options.h"
#include "app/run.h"
#include "base/settings.h"
#include "tests/console_text.h"
#include "tests/support.h"
#include "text/text.h"
#include "tree/tree.h"

using namespace testing_support;
using namespace console_text;

namespace {

using Tree = std::vector<std::pair<std::string, std::string>>;

const std::string noMap = "no descmap.pce file; converting without:  ";
const std::string blanks32(32, ' ');

// ------------------------------------------------------------------ console lines

// The four count fields of a mailbox line, with its line end.
std::string counts(unsigned fragments, unsigned recovered, unsigned modified, unsigned messages) {
    return field(fragments) + " " + field(recovered) + " " + field(modified) + " " +
           field(messages) + "\n";
}

std::string mailboxLine(const std::string& name, unsigned fragments, unsigned recovered,
                        unsigned modified, unsigned messages) {
    size_t column = nameColumns(name) % 80;
    std::string s = name;
    if (column >= 32) {
        s += "\n";
        column = 0;
    }
    s += std::string(32 - column, ' ');
    return s + spin + counts(fragments, recovered, modified, messages);
}

std::string fiveFields(unsigned mailboxes, unsigned fragments, unsigned recovered,
                       unsigned modified, unsigned messages) {
    return field(mailboxes) + " " + counts(fragments, recovered, modified, messages);
}

std::string totals(const std::string& dir, unsigned mailboxes, unsigned modified,
                   unsigned messages, unsigned fragments = 0, unsigned recovered = 0) {
    return "\nTotals for " + dir + "/*.mbx:\n" + std::string(20, ' ') +
           fiveFields(mailboxes, fragments, recovered, modified, messages);
}

std::string runTotals(unsigned mailboxes, unsigned modified, unsigned messages,
                      unsigned fragments = 0, unsigned recovered = 0) {
    return "\nTOTALS:" + std::string(13, ' ') +
           fiveFields(mailboxes, fragments, recovered, modified, messages);
}

// The same lines for mailboxes of whose messages the run modified every one.
std::string modifiedMailboxLine(const std::string& name, unsigned messages) {
    return mailboxLine(name, 0, 0, messages, messages);
}
std::string modifiedTotals(const std::string& dir, unsigned mailboxes, unsigned messages) {
    return totals(dir, mailboxes, messages, messages);
}
std::string modifiedRunTotals(unsigned mailboxes, unsigned messages) {
    return runTotals(mailboxes, messages, messages);
}

std::vector<std::string> headingsOf(const std::string& out) {
    std::vector<std::string> found;
    for (const std::string& line : sortedLines(out))
        if (line.rfind("Converting ", 0) == 0) found.push_back(line);
    return found;
}

// ------------------------------------------------------------------ fixtures

Tree sortedTree(Tree t) {
    std::sort(t.begin(), t.end());
    return t;
}

// Writes the fixture: directories end in '/', every other entry is a file with its bytes.
void makeTree(const std::string& root, const Tree& entries) {
    makeDirs(root);
    for (const auto& [name, bytes] : entries) {
        if (!name.empty() && name.back() == '/') makeDirs(root + "/" + name);
        else writeFile(root + "/" + name, bytes);
    }
}

Tree join(std::vector<Tree> parts) {
    Tree all;
    for (const Tree& p : parts) all.insert(all.end(), p.begin(), p.end());
    std::sort(all.begin(), all.end());
    return all;
}

// Whether the directory lists name a before name b (the file system's order, which the
// walk takes too).
bool listedBefore(const std::string& dir, const std::string& a, const std::string& b) {
    DIR* d = opendir(dir.c_str());
    int seen = 0;
    bool aFirst = false;
    while (struct dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name == a || e->d_name == b) {
            if (seen++ == 0) aFirst = e->d_name == a;
        }
    }
    if (d) closedir(d);
    return aFirst;
}

RunResult run(const std::vector<std::string>& args) { return runProgram(args); }

// Two kinds of fixture messages, neither with a Date, From or Content-type header, so
// that the default settings modify each.

// Numbered: message k (1 to 9) has the subject "m<k>" and the body "body <k>".
std::string numberedMessage(int k) {
    std::string n = std::to_string(k);
    return crlf("From x@y Mon Jan  3 10:00:0" + n + " 2005\nSubject: m" + n + "\n\nbody " + n +
                "\n");
}

std::string numberedMailbox(int messages) {
    std::string s;
    for (int k = 1; k <= messages; ++k) s += numberedMessage(k);
    return s;
}

// The blank line that -B puts at the end of a file whose last message ends without one.
const std::string fileEnd = "\r\n";

// Message k as the default settings write it: the address becomes "-", the status
// pair follows the separator (and an index label's keyword), a Date header is made
// from the separator (zone -0000), and a Content-type header is added at the end of
// the header block. A message after the first follows a body line, so a blank line
// goes in front of it; behind the last one a blank line ends the file (fileEnd).
std::string numberedConverted(int k, const std::string& status = "0001",
                              const std::string& status2 = "00000000", int label = 0) {
    std::string n = std::to_string(k);
    std::string s = k > 1 ? "\n" : "";
    s += "From - Mon Jan  3 10:00:0" + n + " 2005\n";
    s += "X-Mozilla-Status: " + status + "\nX-Mozilla-Status2: " + status2 + "\n";
    if (label) s += "X-Mozilla-Keys: $label" + std::to_string(label) + "\n";
    s += "Date: Mon, 3 Jan 2005 10:00:0" + n + " -0000\n";
    s += "Subject: m" + n + "\nContent-type: text/plain; charset=ISO-8859-1\n\nbody " + n + "\n";
    return crlf(s);
}

std::string numberedConvertedMailbox(int messages) {
    std::string s;
    for (int k = 1; k <= messages; ++k) s += numberedConverted(k);
    return s + fileEnd;
}

// Plain: every message has the subject "m" and the body "body"; message k is sent at
// second k (modulo 10).
std::string plainMessage(int k) {
    std::string n = std::to_string(k % 10);
    return crlf("From x@y Mon Jan  3 10:00:0" + n + " 2005\nSubject: m\n\nbody\n");
}

std::string plainMailbox(int messages) {
    std::string s;
    for (int k = 1; k <= messages; ++k) s += plainMessage(k);
    return s;
}

// Message 1 as the default settings write it, with the status pair that an index
// entry of status 2 gives (sequential conversion gives 0001), and the file's end.
std::string plainConverted(const std::string& status) {
    return crlf("From - Mon Jan  3 10:00:01 2005\nX-Mozilla-Status: " + status +
                "\nX-Mozilla-Status2: 00000000\nDate: Mon, 3 Jan 2005 10:00:01 -0000\n"
                "Subject: m\nContent-type: text/plain; charset=ISO-8859-1\n\nbody\n") +
           fileEnd;
}

// plainMailbox(n) (n up to 9) as the default settings write it.
std::string plainOutput(int n) {
    std::string s;
    for (int k = 1; k <= n; ++k) {
        std::string d = std::to_string(k);
        s += crlf(std::string(k > 1 ? "\n" : "") + "From - Mon Jan  3 10:00:0" + d +
                  " 2005\nX-Mozilla-Status: 0001\nX-Mozilla-Status2: 00000000\n"
                  "Date: Mon, 3 Jan 2005 10:00:0" + d +
                  " -0000\nSubject: m\nContent-type: text/plain; charset=ISO-8859-1\n\nbody\n");
    }
    return s + fileEnd;
}

// A mailbox of one plain message, and what the default settings make of it (the blank
// line behind its body ends the file).
const std::string box = crlf("From x@y Mon Jan  3 10:00:01 2005\nSubject: m\n\nbody\n");
const std::string boxConverted =
    crlf("From - Mon Jan  3 10:00:01 2005\nX-Mozilla-Status: 0001\n"
         "X-Mozilla-Status2: 00000000\nDate: Mon, 3 Jan 2005 10:00:01 -0000\n"
         "Subject: m\nContent-type: text/plain; charset=ISO-8859-1\n\nbody\n\n");
// The same mailbox with two messages, so that the outputs tell which input they are
// (the blank line goes in front of the second message).
const std::string box2 = box + box;
const std::string box2Converted = boxConverted + boxConverted;

// ------------------------------------------------------------------ names
// The folder name map and the names made from it: display names, sanitising, letter
// case, map entries, names in the Windows code page, and the -x extension.

struct NameCase {
    const char* map;  // descmap.pce text, or nullptr for none
    std::string mailboxName;
    std::vector<std::string> options;
    std::string outputName;
    std::string shownName;
};

TEST(TreeNames, DisplayNamesSanitisingAndOutputExtension) {
    const std::string longLine = std::string(1000, 'x') + "Piece,In.mbx\n";
    const std::vector<NameCase> cases = {
        {"Work/Home: 2005?,In.mbx,S,N\n", "In.mbx", {}, "Work_Home_ 2005_.mbx", "Work_Home_ 2005_"},
        {"<a>*|\"b\\,In.mbx\n", "In.mbx", {}, "_a____b_.mbx", "_a____b_"},
        {"Trash.,In.mbx\n", "In.mbx", {}, "Trash_.mbx", "Trash_"},
        {"Old ,In.mbx\n", "In.mbx", {}, "Old_.mbx", "Old_"},
        {"Misc. ,In.mbx\n", "In.mbx", {}, "Misc._.mbx", "Misc._"},
        {"\tTabbed  name,In.mbx\n", "In.mbx", {}, "\tTabbed  name.mbx", "\tTabbed  name"},
        // An empty display name names nothing: the mailbox keeps its own name.
        {",In.mbx\n", "In.mbx", {}, "In.mbx", "In.mbx"},
        // Blanks and tabs after the comma, letters in any case, CR LF line ends.
        {"Inbox, \tIN.MBX,S,N\r\n", "In.mbx", {}, "Inbox.mbx", "Inbox"},
        // The file name must end behind the wanted name (a comma, blank, tab or the
        // line end follows); the first matching line wins.
        {"Older,In.mbx.old\nLonger,In.mbxx\nInbox,In.mbx\n", "In.mbx", {}, "Inbox.mbx", "Inbox"},
        {"Inbox,In.mbx\tS\n", "In.mbx", {}, "Inbox.mbx", "Inbox"},
        {"Inbox,In.mbx S\n", "In.mbx", {}, "Inbox.mbx", "Inbox"},
        {"Inbox,In.mbx", "In.mbx", {}, "Inbox.mbx", "Inbox"},
        {"Inbox,In.mbx\nOther,In.mbx\n", "In.mbx", {}, "Inbox.mbx", "Inbox"},
        // Lines without a comma are no entries; a name that is only a prefix of the
        // wanted one does not match.
        {"In.mbx\nInbox In.mbx\nShort,In.mb\n", "In.mbx", {}, "In.mbx", "In.mbx"},
        // A line longer than 1000 characters is read in pieces, each a line of its own.
        {longLine.c_str(), "In.mbx", {}, "Piece.mbx", "Piece"},
        {nullptr, "a.b.mbx", {}, "a.b.mbx", "a.b.mbx"},
        // The display name takes the mailbox's own extension, or the -x one.
        {"Inbox,IN.MBX\n", "IN.MBX", {}, "Inbox.MBX", "Inbox"},
        {"Inbox,In.mbx\n", "In.mbx", {"-xtxt"}, "Inbox.txt", "Inbox"},
        {nullptr, "Old.mbx", {"-x=.txt"}, "Old.txt", "Old.mbx"},
        {"Inbox,In.mbx\n", "In.mbx", {"-x"}, "Inbox.", "Inbox"},
        {nullptr, "Old.mbx", {"-x"}, "Old.", "Old.mbx"},
        {nullptr, "Old.mbx", {"-xtxt", "-x-"}, "Old.mbx", "Old.mbx"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.outputName);
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeDirs(in);
        makeDirs(out);
        if (c.map) writeFile(in + "/descmap.pce", c.map);
        writeFile(in + "/" + c.mailboxName, numberedMailbox(1));
        const std::string expectedErr = c.map ? "" : warning(noMap, in + "/descmap.pce");
        const std::string expectedProgress = heading(in) + mailboxLine(c.shownName, 0, 0, 1, 1) +
                                             totals(in, 1, 1, 1) + runTotals(1, 1, 1);

        std::vector<std::string> args = {"-T0", "-o=" + out, in};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = run(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(expectedErr, r.err);
        EXPECT_EQ(expectedProgress, progress(r));
        EXPECT_EQ((Tree{{c.outputName, numberedConverted(1) + fileEnd}}), treeContents(out));

        // Without -o the same is looked up, counted and shown, and nothing is written.
        args.erase(args.begin() + 1);
        RunResult report = run(args);
        EXPECT_EQ(0, report.status);
        EXPECT_EQ(expectedErr, report.err);
        EXPECT_EQ(expectedProgress, progress(report));
        EXPECT_EQ((Tree{{c.outputName, numberedConverted(1) + fileEnd}}), treeContents(out));
    }
}

// A mapped folder directory is written as its display name and ".fol", whatever that
// name is: sanitised, or ending in ".fol" already. An empty one names nothing.
TEST(TreeNames, MappedFolderNames) {
    const std::vector<std::pair<std::string, std::string>> folders = {
        {",A.fol\n", "A.fol"},
        {"Trash.,A.fol\n", "Trash_.fol"},
        {"Old.fol,A.fol\n", "Old.fol.fol"},
        {"x:y,a.FOL\n", "x_y.fol"},
    };
    for (const auto& [map, outputName] : folders) {
        SCOPED_TRACE(outputName);
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeDirs(in + "/A.fol");
        makeDirs(out);
        writeFile(in + "/descmap.pce", map);
        writeFile(in + "/A.fol/descmap.pce", "");
        writeFile(in + "/A.fol/In.mbx", plainMailbox(1));
        RunResult r = runProgram({"-T0", "-V1", "-o=" + out, in});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ((Tree{{outputName + "/", ""}, {outputName + "/In.mbx", plainConverted("0001")}}),
                  treeContents(out));
    }
}

TEST(TreeNames, MapAndIndexNamesInAnyLetterCase) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(in);
    makeDirs(out);
    writeFile(in + "/DESCMAP.PCE", "Inbox,IN.MBX,S,N\r\n");
    writeFile(in + "/In.mbx", numberedMailbox(1));
    writeFile(in + "/IN.TOC", tocBytes({{0, (int32_t)numberedMessage(1).size(), 2, 0, 0, 0}}));
    RunResult r = run({"-T2", "-o=" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(heading(in) + mailboxLine("Inbox", 0, 0, 1, 1) + totals(in, 1, 1, 1) +
                  runTotals(1, 1, 1),
              progress(r));
    EXPECT_EQ((Tree{{"Inbox.mbx", numberedConverted(1, "0003") + fileEnd}}), treeContents(out));
}

// "Old" is not "Old2": each folder gets its own line of the map, whatever the order
// of the lines, and nothing is skipped or overwritten.
TEST(TreeNames, MapEntryMatchesTheWholeFileName) {
    for (const std::string overwrite : {"-o", "-o+"}) {
        SCOPED_TRACE(overwrite);
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeDirs(in + "/Old");
        makeDirs(in + "/Old2");
        makeDirs(out);
        writeFile(in + "/Old/In.mbx", box);
        writeFile(in + "/Old2/In.mbx", box2);
        writeFile(in + "/Old/descmap.pce", "");
        writeFile(in + "/Old2/descmap.pce", "");
        writeFile(in + "/descmap.pce", "Archive 2,Old2,F,N\r\nArchive,Old,F,N\r\n");
        RunResult r = runProgram({"-R++", "-T0", "-V1", overwrite + "=" + out, in});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ((Tree{{"Archive 2/", ""},
                        {"Archive 2/In.mbx", box2Converted},
                        {"Archive/", ""},
                        {"Archive/In.mbx", boxConverted}}),
                  treeContents(out));
    }
}

// An entry with nothing before its comma names nothing: the folder and the mailbox
// keep their own names, instead of landing in the output root and in a hidden ".mbx".
TEST(TreeNames, EmptyDisplayNameIsNotMapped) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(in + "/Sub");
    makeDirs(out);
    writeFile(in + "/descmap.pce", ",Sub,F,N\r\n,E.mbx,S,N\r\n");
    writeFile(in + "/Sub/descmap.pce", "");
    writeFile(in + "/E.mbx", box);
    writeFile(in + "/Sub/In.mbx", box2);
    const std::string expectedProgress = heading(in) + modifiedMailboxLine("E.mbx", 1) +
                                         heading(in + "/Sub") + modifiedMailboxLine("In.mbx", 2) +
                                         modifiedTotals(in + "/Sub", 1, 2) + modifiedTotals(in, 2, 3) +
                                         modifiedRunTotals(2, 3);
    RunResult r = runProgram({"-R++", "-T0", "-o=" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(expectedProgress, progress(r));
    EXPECT_EQ((Tree{{"E.mbx", boxConverted}, {"Sub/", ""}, {"Sub/In.mbx", box2Converted}}),
              treeContents(out));
}

TEST(TreeNames, WindowsCodePageMapOverUtf8FileNames) {
    struct Case {
        std::string map;
        std::string fileName;  // of the mailbox, as it is on disk
        std::string outputName;
        std::string shownName;
    };
    const std::string cafe = "Caf\xC3\xA9";  // "Café" in UTF-8
    const std::vector<Case> cases = {
        // The map's name matches the UTF-8 file name, and the display name is given
        // in UTF-8; letters fold in ASCII only.
        {"Caf\xE9,Caf\xE9.mbx,S,N\r\n", cafe + ".mbx", cafe + ".mbx", cafe},
        {"Caf\xE9,CAF\xE9.MBX,S,N\r\n", cafe + ".mbx", cafe + ".mbx", cafe},
        {"CAF\xC9,caf\xC9.mbx,S,N\r\n", cafe + ".mbx", cafe + ".mbx", cafe + ".mbx"},
        // A file name kept in the Windows code page matches the map's bytes.
        {"Caf\xE9,Caf\xE9.mbx,S,N\r\n", "Caf\xE9.mbx", cafe + ".mbx", cafe},
        // Every character of the code page, the five bytes it leaves undefined as the
        // control characters of their value; sanitising after the conversion.
        {"\x80 \x93Q\x94 \x81\x9F\xFF: \xE9.,x.mbx\n", "x.mbx",
         "\xE2\x82\xAC \xE2\x80\x9CQ\xE2\x80\x9D \xC2\x81\xC5\xB8\xC3\xBF_ \xC3\xA9_.mbx",
         "\xE2\x82\xAC \xE2\x80\x9CQ\xE2\x80\x9D \xC2\x81\xC5\xB8\xC3\xBF_ \xC3\xA9_"},
        // Not UTF-8 only in its display name, and a lead byte with nothing behind it.
        {"Caf\xE9,In.mbx\n", "In.mbx", cafe + ".mbx", cafe},
        {"Caf\xC3,In.mbx\n", "In.mbx", "Caf\xC3\x83.mbx", "Caf\xC3\x83"},
        // A UTF-8 map stays as it is: its name does not match a name in the Windows
        // code page, and its display names are used as they are.
        {"Caf\xC3\xA9,Caf\xC3\xA9.mbx\n", cafe + ".mbx", cafe + ".mbx", cafe},
        {"Caf\xC3\xA9,Caf\xC3\xA9.mbx\n", "Caf\xE9.mbx", "Caf\xE9.mbx", "Caf\xE9.mbx"},
        {"\xE2\x82\xAC,In.mbx\n", "In.mbx", "\xE2\x82\xAC.mbx", "\xE2\x82\xAC"},
        // Read as Windows-1252 and still another name.
        {"Caf\xE9,Cafe.mbx\n", cafe + ".mbx", cafe + ".mbx", cafe + ".mbx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeTree(in, {{"descmap.pce", c.map}, {c.fileName, plainMailbox(1)}});
        makeDirs(out);
        RunResult r = runProgram({"-T0", "-o" + out, in});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(heading(in) + modifiedMailboxLine(c.shownName, 1) +
                  modifiedTotals(in, 1, 1) + modifiedRunTotals(1, 1),
                  progress(r));
        EXPECT_EQ((Tree{{c.outputName, plainOutput(1)}}), treeContents(out));
    }
}

// Folder names take the same way, with and without the profile layout.
TEST(TreeNames, WindowsCodePageFolderNames) {
    const std::string cafe = "Caf\xC3\xA9";
    TempDir t;
    const std::string in = t / "in";
    makeTree(in, {{"descmap.pce", "\xC9t\xE9,R\xE9sum\xE9s.fol,F,N\r\n"},
                  {"R\xC3\xA9sum\xC3\xA9s.fol/", ""},
                  {"R\xC3\xA9sum\xC3\xA9s.fol/descmap.pce", "Caf\xE9,Caf\xE9.mbx,S,N\r\n"},
                  {"R\xC3\xA9sum\xC3\xA9s.fol/" + cafe + ".mbx", plainMailbox(1)}});
    const std::string folder = "\xC3\x89t\xC3\xA9";  // "Été"
    for (bool layout : {false, true}) {
        SCOPED_TRACE(layout);
        TempDir o;
        const std::string out = o / "out";
        makeDirs(out);
        std::vector<std::string> args = {"-T0", "-V1", "-o" + out, in};
        if (layout) args.insert(args.begin(), "--local-folders");
        RunResult r = runProgram(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        const Tree expected =
            layout ? Tree{{folder, ""}, {folder + ".sbd/", ""}, {folder + ".sbd/" + cafe, plainOutput(1)}}
                   : Tree{{folder + ".fol/", ""}, {folder + ".fol/" + cafe + ".mbx", plainOutput(1)}};
        EXPECT_EQ(expected, treeContents(out));
    }
}

// An extension with a path separator is a wrong option: nothing is converted, and no
// file is written into a directory that happens to have the mailbox's name.
TEST(TreeNames, ExtensionWithAPathSeparator) {
    for (const std::string option : {"-x/ab", "-x=.a\\", "-x./"}) {
        SCOPED_TRACE(option);
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeDirs(in);
        makeDirs(out + "/In.");
        writeFile(in + "/descmap.pce", "");
        writeFile(in + "/In.mbx", box);
        RunResult r = runProgram({"-T0", option, "-o=" + out, in});
        EXPECT_EQ(2, r.status);
        EXPECT_EQ("", r.out);
        const std::string tail = "boxmender:  Invalid character in extension:  " + option.substr(1) + ".\n";
        ASSERT_GE(r.err.size(), tail.size());
        EXPECT_EQ(tail, r.err.substr(r.err.size() - tail.size()));
        EXPECT_EQ((Tree{{"In./", ""}}), treeContents(out));
    }
}

// Mailboxes whose names are only dots before ".mbx" keep their names under an -x
// without text, instead of a name for a directory ("." or "..") that fails the run.
TEST(TreeNames, ExtensionThatWouldLeaveOnlyDots) {
    for (const auto& [option, first, second] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"-x", ".mbx", "..mbx"}, {"-x.txt", ".txt", "..txt"}}) {
        SCOPED_TRACE(option);
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeDirs(in);
        makeDirs(out);
        writeFile(in + "/descmap.pce", "");
        writeFile(in + "/.mbx", box);
        writeFile(in + "/..mbx", box2);
        RunResult r = runProgram({"-T0", "-V1", option, "-o=" + out, in});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ((Tree{{second, box2Converted}, {first, boxConverted}}), treeContents(out));
    }
}

// ------------------------------------------------------------------ profile layout
// --local-folders: the output tree in the layout of a Mozilla profile's Local Folders,
// the names the client opens, and the top folder of --local-folders=NAME.

// A tree with every kind of name at two levels: a folder whose display name is the
// name of a mailbox beside it ("Work.fol" shown as "Work", and "Work.mbx"), a folder
// with a mailbox of its own name under -x only, unmapped folders and mailboxes, a
// folder in a folder, a mapped mailbox, and a plain directory for -R++. The number of
// messages tells the mailboxes apart.
TEST(TreeLayout, NestedFoldersUnmappedNamesAndTheExtension) {
    TempDir t;
    const std::string in = t / "in";
    makeTree(in, {{"descmap.pce", "Work,Work.fol,F,N\r\nInbox,In.mbx,S,N\r\n"},
                  {"In.mbx", plainMailbox(1)},
                  {"Work.mbx", plainMailbox(2)},
                  {"Old.fol/", ""},
                  {"Old.fol/descmap.pce", ""},
                  {"Old.fol/Misc.mbx", plainMailbox(3)},
                  {"Work.fol/", ""},
                  {"Work.fol/descmap.pce", "Clients,Acme.fol,F,N\r\n"},
                  {"Work.fol/Notes.mbx", plainMailbox(4)},
                  {"Work.fol/Acme.fol/", ""},
                  {"Work.fol/Acme.fol/descmap.pce", ""},
                  {"Work.fol/Acme.fol/a.b.mbx", plainMailbox(5)},
                  {"Spool/", ""},
                  {"Spool/descmap.pce", ""},
                  {"Spool/Queue.mbx", plainMailbox(6)}});
    const Tree input = treeContents(in);

    struct Case {
        std::vector<std::string> options;
        Tree expected;
    };
    const Tree folders = {{"Old.sbd/", ""}, {"Old", ""}, {"Work.sbd/", ""},
                          {"Work.sbd/Clients.sbd/", ""}, {"Work.sbd/Clients", ""}};
    const std::vector<Case> cases = {
        // The mailbox Work.mbx is the folder Work's own mbox file; an unmapped folder
        // is shown without its ".fol", a mailbox without its ".mbx".
        {{}, join({folders,
                   {{"Inbox", plainOutput(1)}, {"Work", plainOutput(2)}, {"Old.sbd/Misc", plainOutput(3)},
                    {"Work.sbd/Notes", plainOutput(4)}, {"Work.sbd/Clients.sbd/a.b", plainOutput(5)}}})},
        // Any other directory keeps its whole name.
        {{"-R++"}, join({folders,
                         {{"Inbox", plainOutput(1)}, {"Work", plainOutput(2)},
                          {"Old.sbd/Misc", plainOutput(3)}, {"Work.sbd/Notes", plainOutput(4)},
                          {"Work.sbd/Clients.sbd/a.b", plainOutput(5)}, {"Spool.sbd/", ""},
                          {"Spool", ""}, {"Spool.sbd/Queue", plainOutput(6)}}})},
        // -x names the mailbox files; the folder Work then gets an empty file of its own.
        {{"-xtxt"}, join({folders,
                          {{"Inbox.txt", plainOutput(1)}, {"Work.txt", plainOutput(2)}, {"Work", ""},
                           {"Old.sbd/Misc.txt", plainOutput(3)}, {"Work.sbd/Notes.txt", plainOutput(4)},
                           {"Work.sbd/Clients.sbd/a.b.txt", plainOutput(5)}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
        TempDir o;
        const std::string out = o / "out";
        makeDirs(out);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-T0", "--local-folders", "-o=" + out, in});
        RunResult r = runProgram(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(c.expected, treeContents(out));

        // Nothing is written without -o, not even the empty folder files; the console
        // shows the same, and the same as without the layout.
        args.erase(args.end() - 2);
        RunResult report = runProgram(args);
        EXPECT_EQ(0, report.status);
        EXPECT_EQ(progress(r), progress(report));
        EXPECT_EQ(c.expected, treeContents(out));
        args.erase(std::find(args.begin(), args.end(), "--local-folders"));
        EXPECT_EQ(progress(runProgram(args)), progress(report));
    }
    EXPECT_EQ(input, treeContents(in));
}

// One entry per level, so that the whole console text is fixed.
TEST(TreeLayout, ConsoleTextOfANestedRun) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(out);
    makeTree(in, {{"descmap.pce", "Projects: 2005?,Work.fol,F,N\n"},
                  {"Work.fol/", ""},
                  {"Work.fol/descmap.pce", "Clients/Acme,Acme.mbx,S,N\n"},
                  {"Work.fol/Acme.mbx", plainMailbox(2)}});
    RunResult r = runProgram({"-T0", "--local-folders", "-o" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(heading(in) + heading(in + "/Work.fol") + modifiedMailboxLine("Clients_Acme", 2) +
                  modifiedTotals(in + "/Work.fol", 1, 2) + modifiedTotals(in, 1, 2) + modifiedRunTotals(1, 2),
              progress(r));
    EXPECT_EQ((Tree{{"Projects_ 2005_", ""},
                    {"Projects_ 2005_.sbd/", ""},
                    {"Projects_ 2005_.sbd/Clients_Acme", plainOutput(2)}}),
              treeContents(out));
}

// What stands at the name of a folder's mbox file before the run is never written
// to: a file keeps its bytes (under -o+ as well), a directory or a link that leads
// nowhere gets a warning and the run goes on.
TEST(TreeLayout, SomethingWhereTheFolderFileBelongs) {
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::string warned;  // empty: no warning
    };
    const std::vector<Case> cases = {
        {"file", {}, ""},
        {"file", {"-o+"}, ""},
        {"directory", {}, "Work"},
        {"link to nowhere", {"-o+"}, "Work"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.options.empty() ? "" : " -o+"));
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeTree(in, {{"descmap.pce", ""}, {"Work.fol/", ""}, {"Work.fol/descmap.pce", ""},
                      {"Work.fol/W.mbx", plainMailbox(1)}});
        makeDirs(out);
        Tree before;
        if (c.name == "file") {
            writeFile(out + "/Work", "mail of an earlier run\r\n");
            before = {{"Work", "mail of an earlier run\r\n"}};
        } else if (c.name == "directory") {
            makeDirs(out + "/Work");
            before = {{"Work/", ""}};
        } else {
            ASSERT_EQ(0, symlink((t / "nowhere").c_str(), (out + "/Work").c_str()));
        }
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-T0", "-V1", "--local-folders", "-o=" + out, in});
        RunResult r = runProgram(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.warned.empty() ? "" : warning("no mbox file for folder; name taken:  ", out + "/" + c.warned),
                  r.err);
        EXPECT_EQ(join({before, {{"Work.sbd/", ""}, {"Work.sbd/W", plainOutput(1)}}}), treeContents(out));
        EXPECT_FALSE(exists(t / "nowhere"));
    }
}

// The client hides a name that begins with '.', cannot open one that holds a control
// character, and looks for a name of more than 55 characters (UTF-16 units) under a
// hashed name of its own. The layout's names avoid all three; the plain layout keeps
// the names as they were.
TEST(TreeLayout, NamesTheClientOpens) {
    const std::string a54(54, 'a'), a60(60, 'a');
    const std::string e = "\xC3\xA9";                 // U+00E9, one character
    const std::string mail = "\xF0\x9F\x93\xA7";      // U+1F4E7, two UTF-16 units
    std::string mail27, mail28;
    for (int i = 0; i < 27; ++i) mail27 += mail;
    mail28 = mail27 + mail;
    struct Case {
        std::string map;       // the display name's map line, or empty for none
        std::string fileName;  // of the mailbox
        std::vector<std::string> options;
        std::string layoutName;  // with --local-folders
        std::string plainName;   // without
    };
    const std::vector<Case> cases = {
        {"", ".hidden.mbx", {}, "_hidden", ".hidden.mbx"},
        {".Trash,T.mbx\n", "T.mbx", {}, "_Trash", ".Trash.mbx"},
        {"", "..x.mbx", {}, "_.x", "..x.mbx"},
        {"a\tb,T.mbx\n", "T.mbx", {}, "a_b", "a\tb.mbx"},
        {"", "del\x7F.mbx", {}, "del_", "del\x7F.mbx"},
        {"", "c1 \xC2\x85.mbx", {}, "c1 _", "c1 \xC2\x85.mbx"},
        // A map in the Windows code page: its undefined byte 0x81 is the C1 U+0081.
        {"w\x81,T.mbx\n", "T.mbx", {}, "w_", "w\xC2\x81.mbx"},
        {"", "x\x01y.mbx", {}, "x_y", "x\x01y.mbx"},
        {"", a60 + ".mbx", {}, std::string(55, 'a'), a60 + ".mbx"},
        {"", a54 + e + ".mbx", {}, a54 + e, a54 + e + ".mbx"},
        {"", a54 + e + e + ".mbx", {}, a54 + e, a54 + e + e + ".mbx"},
        {"", mail27 + "b.mbx", {}, mail27 + "b", mail27 + "b.mbx"},
        {"", mail28 + ".mbx", {}, mail27, mail28 + ".mbx"},
        {"", a54 + "b" + mail + ".mbx", {}, a54 + "b", a54 + "b" + mail + ".mbx"},
        {"", a54 + " b.mbx", {}, a54 + "_", a54 + " b.mbx"},
        // The extension is part of the name the client opens.
        {"", a60 + ".mbx", {"-xtxt"}, std::string(51, 'a') + ".txt", a60 + ".txt"},
        // Only what is needed changes.
        {"", "a.b c~.mbx", {}, "a.b c~", "a.b c~.mbx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName + " / " + c.map);
        for (bool layout : {true, false}) {
            TempDir t;
            const std::string in = t / "in", out = t / "out";
            makeTree(in, {{"descmap.pce", c.map}, {c.fileName, plainMailbox(1)}});
            makeDirs(out);
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"-T0", "-V1", "-o" + out, in});
            if (layout) args.insert(args.begin(), "--local-folders");
            RunResult r = runProgram(args);
            EXPECT_EQ(0, r.status);
            EXPECT_EQ("", r.err);
            EXPECT_EQ((Tree{{layout ? c.layoutName : c.plainName, plainOutput(1)}}), treeContents(out));
        }
    }
}

// The name rules on their own: what counts as a character, and what is replaced.
TEST(TreeLayout, ClientNameRules) {
    struct Case {
        std::string name;
        size_t limit;
        std::string cleaned;
        size_t characters;  // of the name as given
    };
    const std::vector<Case> cases = {
        {"plain", 55, "plain", 5},
        {".", 55, "_", 1},
        {"", 55, "", 0},
        {"a.b.", 55, "a.b.", 4},
        // A byte that begins no whole UTF-8 sequence is one character, kept as it is:
        // C1 controls are replaced only in their UTF-8 form.
        {"\x85x", 55, "\x85x", 2},
        {"\xC2\x85x", 55, "_x", 2},
        {"\xC2\xA0x", 55, "\xC2\xA0x", 2},  // U+00A0 is no control character
        {"\xC3", 55, "\xC3", 1},
        {"\xC0\xAFx", 55, "\xC0\xAFx", 3},          // an overlong form: two bytes of their own
        {"\xED\xA0\x80", 55, "\xED\xA0\x80", 3},    // a surrogate
        {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC", 2},
        // Beyond U+FFFF a character counts two, and is never split.
        {"\xF0\x9F\x93\xA7\xF0\x9F\x93\xA7", 3, "\xF0\x9F\x93\xA7", 4},
        {"a\xF0\x9F\x93\xA7", 2, "a", 3},
        {"\x1F\x7F\t\n", 55, "____", 4},
        {"abcdef", 3, "abc", 6},
        // A cut that leaves a blank or a '.' last: that one becomes '_'; uncut names
        // keep theirs.
        {"ab cd", 3, "ab_", 5},
        {"ab.cd", 3, "ab_", 5},
        {"ab ", 3, "ab ", 3},
        {"\xC2\x85 x", 2, "__", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        size_t n = clientName(out, sizeof out, c.name.data(), c.name.size(), c.limit);
        EXPECT_EQ(c.cleaned, std::string(out, n));
        EXPECT_EQ(c.characters, clientNameCharacters(c.name.data(), c.name.size()));
    }
    // The destination's capacity ends the name at a character boundary too.
    char small[4];
    EXPECT_EQ(3u, clientName(small, sizeof small, "a\xC3\xA9" "b", 4, 55));
    EXPECT_STREQ("a\xC3\xA9", small);
    EXPECT_EQ(1u, clientName(small, 3, "a\xC3\xA9" "b", 4, 55));
    EXPECT_STREQ("a", small);
    // The cut of a collision's stem: whole characters that fit.
    EXPECT_EQ(4u, clientNameCut("ab\xC3\xA9\xF0\x9F\x93\xA7", 8, 4));
    EXPECT_EQ(8u, clientNameCut("ab\xC3\xA9\xF0\x9F\x93\xA7", 8, 5));
}

// Folders the same way, the ".sbd" beside the limit; two long names that are one
// name once cut: the second mailbox gets "-2" within the 55 characters.
TEST(TreeLayout, FolderNamesAndCollisionsWithinTheLimit) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    const std::string long1 = std::string(56, 'n') + "1", long2 = std::string(56, 'n') + "2";
    makeTree(in, {{"descmap.pce", ".Work\x7F" + std::string(60, 'w') + ",Work.fol,F,N\n"},
                  {long1 + ".mbx", plainMailbox(1)},
                  {long2 + ".mbx", plainMailbox(2)},
                  {"Work.fol/", ""},
                  {"Work.fol/descmap.pce", ""},
                  {"Work.fol/.In.mbx", plainMailbox(3)}});
    makeDirs(out);
    RunResult r = runProgram({"-T0", "-V1", "--local-folders", "-o" + out, in});
    EXPECT_EQ(0, r.status);
    const std::string folder = "_Work_" + std::string(49, 'w');
    const std::string cut = std::string(55, 'n');
    // The listing's order decides which of the two comes first.
    std::string first = r.err.find(long2 + ".mbx goes to") != std::string::npos ? long1 : long2;
    std::string second = first == long1 ? long2 : long1;
    EXPECT_EQ(warning("output file written already in this run:  ",
                      out + "/" + cut + "; " + in + "/" + second + ".mbx goes to " + out + "/" +
                          std::string(53, 'n') + "-2"),
              r.err);
    EXPECT_EQ(join({{{cut, plainOutput(first == long1 ? 1 : 2)},
                     {std::string(53, 'n') + "-2", plainOutput(first == long1 ? 2 : 1)},
                     {folder, ""},
                     {folder + ".sbd/", ""},
                     {folder + ".sbd/_In", plainOutput(3)}}}),
              treeContents(out));
}

// The empty mbox file that the run made for a folder takes the messages of a mailbox
// of the same name that comes later in the run; a third mailbox of that name then
// finds a file the run wrote. An empty file of an earlier run is an output that
// exists, as always.
TEST(TreeLayout, TheRunsOwnFolderFileTakesALaterMailbox) {
    TempDir t;
    const std::string in1 = t / "in1", in2 = t / "in2", in3 = t / "in3";
    makeTree(in1, {{"descmap.pce", ""}, {"Work.fol/", ""}, {"Work.fol/descmap.pce", ""},
                   {"Work.fol/S.mbx", plainMailbox(1)}});
    makeTree(in2, {{"descmap.pce", ""}, {"Work.mbx", plainMailbox(2)}});
    makeTree(in3, {{"descmap.pce", ""}, {"Work.mbx", plainMailbox(3)}});
    {
        TempDir o;
        const std::string out = o / "out";
        makeDirs(out);
        RunResult r = runProgram({"-T0", "-V1", "--local-folders", "-o" + out, in1, in2, in3});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(warning("output file written already in this run:  ",
                          out + "/Work; " + in3 + "/Work.mbx goes to " + out + "/Work-2"),
                  r.err);
        EXPECT_EQ((Tree{{"Work", plainOutput(2)},
                        {"Work-2", plainOutput(3)},
                        {"Work.sbd/", ""},
                        {"Work.sbd/S", plainOutput(1)}}),
                  treeContents(out));
    }
    {
        TempDir o;
        const std::string out = o / "out";
        makeDirs(out);
        writeFile(out + "/Work", "");
        RunResult r = runProgram({"-T0", "-V1", "--local-folders", "-o" + out, in1, in2});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(warning("skipping mailbox; output file exists:  ", out + "/Work"), r.err);
        EXPECT_EQ((Tree{{"Work", ""}, {"Work.sbd/", ""}, {"Work.sbd/S", plainOutput(1)}}), treeContents(out));
    }
}

// --local-folders=NAME: every directory argument inside one top folder, so that the
// tree can be copied into a profile's Local Folders beside what is there.
TEST(TreeLayout, TopFolder) {
    TempDir t;
    const std::string in1 = t / "in1", in2 = t / "in2";
    makeTree(in1, {{"descmap.pce", "Inbox,In.mbx\n"}, {"In.mbx", plainMailbox(1)}, {"Work.fol/", ""},
                   {"Work.fol/descmap.pce", ""}, {"Work.fol/S.mbx", plainMailbox(2)}});
    makeTree(in2, {{"descmap.pce", ""}, {"Trash.mbx", plainMailbox(3)}});
    struct Case {
        std::string option;
        std::string top;
    };
    for (const Case& c : {Case{"--local-folders=Eudora", "Eudora"},
                          Case{"--local-folders=.Old\tmail", "_Old_mail"},
                          Case{"--local-folders=" + std::string(70, 'E'), std::string(55, 'E')}}) {
        SCOPED_TRACE(c.option);
        TempDir o;
        const std::string out = o / "out";
        makeDirs(out);
        RunResult r = runProgram({"-T0", "-V1", c.option, "-o" + out, in1, in2});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        const std::string d = c.top + ".sbd/";
        EXPECT_EQ((Tree{{c.top, ""},
                        {d, ""},
                        {d + "Inbox", plainOutput(1)},
                        {d + "Trash", plainOutput(3)},
                        {d + "Work", ""},
                        {d + "Work.sbd/", ""},
                        {d + "Work.sbd/S", plainOutput(2)}}),
                  treeContents(out));
        // The console is that of --local-folders alone.
        RunResult report = runProgram({"-T0", c.option, in1, in2});
        EXPECT_EQ(0, report.status);
        EXPECT_EQ(progress(runProgram({"-T0", "--local-folders", in1, in2})), progress(report));
    }
    // A top folder that exists is used as it is, its file kept; a file where its
    // directory belongs ends the run before anything is converted.
    {
        TempDir o;
        const std::string out = o / "out";
        makeTree(out, {{"Eudora", "earlier\r\n"}, {"Eudora.sbd/", ""}, {"Eudora.sbd/Old", "old\r\n"}});
        RunResult r = runProgram({"-T0", "-V1", "--local-folders=Eudora", "-o" + out, in2});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ((Tree{{"Eudora", "earlier\r\n"},
                        {"Eudora.sbd/", ""},
                        {"Eudora.sbd/Old", "old\r\n"},
                        {"Eudora.sbd/Trash", plainOutput(3)}}),
                  treeContents(out));
    }
    {
        TempDir o;
        const std::string out = o / "out";
        makeTree(out, {{"Eudora.sbd", "a file\r\n"}});
        RunResult r = runProgram({"-T0", "-V1", "--local-folders=Eudora", "-o" + out, in2});
        EXPECT_EQ(3, r.status);
        EXPECT_EQ(failure("creating dir; file exists:  ", out + "/Eudora.sbd", "File exists"), r.err);
        EXPECT_EQ((Tree{{"Eudora.sbd", "a file\r\n"}}), treeContents(out));
        EXPECT_EQ("", r.out);
    }
}

// ------------------------------------------------------------------ walk
// The directory walk: recursion, folders and their totals, failures below the top,
// and the trees, cycles and links it keeps out of.

TEST(TreeWalk, RecursionSettingsAndFolderNames) {
    TempDir t;
    const std::string in = t / "in";
    makeDirs(in);
    writeFile(in + "/descmap.pce", "Projects: 2005?,Work.fol,F,N\nQueue,Spool,F,N\n");
    writeFile(in + "/Top.mbx", numberedMailbox(1));
    symlink("Top.mbx", (in + "/Link.mbx").c_str());  // a link to a mailbox is a mailbox
    writeFile(in + "/Notes.fol", "not a folder");     // a file, never walked
    // Each subdirectory has its own (empty) map and one mailbox.
    const std::vector<std::pair<std::string, std::string>> subdirectories = {
        {"Work.fol", "w1.mbx"}, {"work.FOL", "w2.mbx"},      {"A.b.fol", "ab.mbx"},
        {"Work", "plain.mbx"},  {"Work.fol.old", "old.mbx"}, {"Spool", "spool.mbx"},
        {".hidden.fol", "hidden.mbx"}, {"Dir.mbx", "d.mbx"},
    };
    for (const auto& [dir, box] : subdirectories) {
        makeDirs(in + "/" + dir);
        writeFile(in + "/" + dir + "/descmap.pce", "");
        writeFile(in + "/" + dir + "/" + box, numberedMailbox(1));
    }
    const Tree input = treeContents(in);
    const std::string one = numberedConverted(1) + fileEnd;
    // The map's names are compared without regard to case, so work.FOL takes the
    // display name of Work.fol as well: both land in one output folder.
    const Tree top = {{"Top.mbx", one}, {"Link.mbx", one}};
    const Tree folders = {{"Projects_ 2005_.fol/", ""}, {"Projects_ 2005_.fol/w1.mbx", one},
                          {"Projects_ 2005_.fol/w2.mbx", one}, {"A.b.fol/", ""},
                          {"A.b.fol/ab.mbx", one}};
    // "Work" is only a prefix of the map's "Work.fol": it keeps its own name.
    const Tree others = {{"Work/", ""}, {"Work/plain.mbx", one},
                         {"Work.fol.old/", ""},
                         {"Work.fol.old/old.mbx", one}, {"Queue/", ""},
                         {"Queue/spool.mbx", one}, {"Dir.mbx/", ""}, {"Dir.mbx/d.mbx", one}};
    auto join = [](std::vector<Tree> parts) {
        Tree all;
        for (const Tree& p : parts) all.insert(all.end(), p.begin(), p.end());
        return sortedTree(all);
    };
    auto headings = [&](std::vector<std::string> dirs) {
        std::vector<std::string> lines;
        for (const std::string& d : dirs) lines.push_back("Converting " + in + d + "/*.mbx:");
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const std::vector<std::string> folderDirs = {"", "/Work.fol", "/work.FOL", "/A.b.fol"};
    const std::vector<std::string> allDirs = {"",      "/Work.fol",     "/work.FOL",
                                              "/A.b.fol", "/Work",       "/Work.fol.old",
                                              "/Spool", "/Dir.mbx"};

    struct Case {
        std::vector<std::string> options;
        Tree expected;
        std::vector<std::string> walked;
    };
    const std::vector<Case> cases = {
        {{}, join({top, folders}), headings(folderDirs)},
        {{"-R"}, join({top, folders}), headings(folderDirs)},
        {{"-R+"}, join({top, folders}), headings(folderDirs)},
        {{"-R++"}, join({top, folders, others}), headings(allDirs)},
        {{"-R-"}, join({top}), headings({""})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
        TempDir o;
        const std::string out = o / "out";
        makeDirs(out);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-T0", "-V1", "-o=" + out, in});
        RunResult r = run(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(c.expected, treeContents(out));

        // Report-only descends by the same rules and creates nothing.
        args = c.options;
        args.insert(args.end(), {"-T0", in});
        RunResult report = run(args);
        EXPECT_EQ(0, report.status);
        EXPECT_EQ("", report.err);
        EXPECT_EQ(c.walked, headingsOf(report.out));
        EXPECT_EQ(c.expected, treeContents(out));
        EXPECT_EQ(input, treeContents(in));
    }
}

// One entry per level, so the whole console text is fixed: mailboxes before the
// subdirectories, folder totals that include everything below, a folder with nothing
// in it, and run totals that add up over two directory arguments.
TEST(TreeWalk, FolderTotalsAndRunTotalsOverTwoArguments) {
    TempDir t;
    const std::string first = t / "first", second = t / "second", out = t / "out";
    for (const std::string& d : {first, first + "/A.fol", first + "/A.fol/B.fol", second,
                                 second + "/E.fol", out})
        makeDirs(d);
    writeFile(first + "/descmap.pce", "");
    writeFile(first + "/A.fol/descmap.pce", "");
    writeFile(first + "/A.fol/B.fol/descmap.pce", "");
    writeFile(second + "/descmap.pce", "");
    writeFile(first + "/T.mbx", numberedMailbox(1));
    writeFile(first + "/A.fol/A.mbx", numberedMailbox(2));
    writeFile(first + "/A.fol/B.fol/B.mbx", numberedMailbox(3));
    writeFile(second + "/C.mbx", numberedMailbox(1));
    const Tree input = treeContents(t.path);

    const std::string a = first + "/A.fol", b = a + "/B.fol", e = second + "/E.fol";
    const std::string expectedProgress =
        heading(first) + mailboxLine("T.mbx", 0, 0, 1, 1) +
        heading(a) + mailboxLine("A.mbx", 0, 0, 2, 2) +
        heading(b) + mailboxLine("B.mbx", 0, 0, 3, 3) +
        totals(b, 1, 3, 3) + totals(a, 2, 5, 5) + totals(first, 3, 6, 6) + runTotals(3, 6, 6) +
        heading(second) + mailboxLine("C.mbx", 0, 0, 1, 1) +
        heading(e) + totals(e, 0, 0, 0) + totals(second, 1, 1, 1) + runTotals(4, 7, 7);
    const std::string expectedErr = warning(noMap, e + "/descmap.pce");

    RunResult r = run({"-T0", "-o=" + out, first, second});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(expectedErr, r.err);
    EXPECT_EQ(expectedProgress, progress(r));
    EXPECT_EQ((Tree{{"A.fol/", ""},
                    {"A.fol/A.mbx", numberedConvertedMailbox(2)},
                    {"A.fol/B.fol/", ""},
                    {"A.fol/B.fol/B.mbx", numberedConvertedMailbox(3)},
                    {"C.mbx", numberedConvertedMailbox(1)},
                    {"E.fol/", ""},
                    {"T.mbx", numberedConvertedMailbox(1)}}),
              treeContents(out));

    // The report-only run counts and prints exactly the same.
    RunResult report = run({"-T0", first, second});
    EXPECT_EQ(0, report.status);
    EXPECT_EQ(expectedErr, report.err);
    EXPECT_EQ(expectedProgress, progress(report));

    // Quiet: warnings only.
    RunResult quiet = run({"-T0", "-V1", first, second});
    EXPECT_EQ("", quiet.out);
    EXPECT_EQ(expectedErr, quiet.err);

    // The input was only read; out still holds the first run's files only.
    Tree after = treeContents(t.path);
    after.erase(std::remove_if(after.begin(), after.end(),
                               [](const auto& p) { return p.first.rfind("out/", 0) == 0; }),
                after.end());
    Tree before = input;
    before.erase(std::remove_if(before.begin(), before.end(),
                                [](const auto& p) { return p.first.rfind("out/", 0) == 0; }),
                 before.end());
    EXPECT_EQ(before, after);
}

TEST(TreeWalk, DirectoryWithNothingInIt) {
    TempDir t;
    const std::string in = t / "empty";
    makeDirs(in);
    RunResult r = run({in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(warning(noMap, in + "/descmap.pce") + warning("no mailbox found:  ", in), r.err);
    EXPECT_EQ(heading(in) + totals(in, 0, 0, 0) + runTotals(0, 0, 0), progress(r));
}

// A fault of the run met in a folder (here its folder map cannot be read) ends the
// folder's walk, every walk above it and the run: no totals line of any level, no
// TOTALS line, the next directory argument is never looked at; what was written stays.
TEST(TreeWalk, FailureBelowEndsEveryEnclosingWalkAndTheRun) {
    if (!procMemFailsToRead()) GTEST_SKIP() << "/proc/self/mem reads without an error here";
    TempDir t;
    const std::string in = t / "in", a = in + "/A.fol", next = t / "next", out = t / "out";
    for (const std::string& d : {a, next, out}) makeDirs(d);
    writeFile(in + "/descmap.pce", "");
    ASSERT_EQ(0, symlink("/proc/self/mem", (a + "/descmap.pce").c_str()));
    writeFile(next + "/descmap.pce", "");
    writeFile(in + "/Top.mbx", plainMailbox(1));
    writeFile(in + "/Top.toc", tocBytes({{0, (int32_t)plainMessage(1).size(), 2, 0, 0, 0}}));
    writeFile(a + "/X.mbx", plainMailbox(1));
    writeFile(a + "/X.toc", tocBytes({{0, (int32_t)plainMessage(1).size(), 2, 0, 0, 0}}));
    writeFile(next + "/N.mbx", plainMailbox(1));

    for (bool convert : {true, false}) {
        SCOPED_TRACE(convert ? "convert" : "report only");
        std::vector<std::string> args = {in, next};
        if (convert) args.insert(args.begin(), "-o=" + out);
        RunResult r = runProgram(args);
        EXPECT_EQ(3, r.status);
        EXPECT_EQ(failure("reading descmap.pce file ", a + "/descmap.pce", "Input/output error"), r.err);
        EXPECT_EQ(heading(in) + "Top.mbx" + std::string(25, ' ') + spin + counts(0, 0, 1, 1) +
                      heading(a),
                  progress(r));
    }
    EXPECT_EQ((Tree{{"A.fol/", ""}, {"Top.mbx", plainConverted("0003")}}), treeContents(out));
}

// A map whose reading fails (a file that cannot be read from offset 0) fails every
// lookup: the mailbox's in either mode, the folder's in convert mode only. Report-only
// looks up no subdirectory name, so there the folder is walked as usual.
TEST(TreeWalk, MapReadErrorFailsLookupsAndReportOnlyLooksUpNoFolder) {
    if (!procMemFailsToRead()) GTEST_SKIP() << "no file that fails to read at offset 0";
    const std::string readError = "Input/output error";
    {
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeDirs(in + "/Work.fol");
        makeDirs(out);
        ASSERT_EQ(0, symlink("/proc/self/mem", (in + "/descmap.pce").c_str()));
        writeFile(in + "/Work.fol/descmap.pce", "");
        writeFile(in + "/Work.fol/W.mbx", plainMailbox(1));

        RunResult c = runProgram({"-T0", "-o=" + out, in});
        EXPECT_EQ(3, c.status);
        EXPECT_EQ(failure("reading descmap.pce file ", in + "/descmap.pce", readError), c.err);
        EXPECT_EQ(heading(in), progress(c));
        EXPECT_EQ(Tree{}, treeContents(out));

        RunResult report = runProgram({"-T0", in});
        EXPECT_EQ(0, report.status);
        EXPECT_EQ("", report.err);
        EXPECT_EQ(heading(in) + heading(in + "/Work.fol") + "W.mbx" + std::string(27, ' ') + spin +
                      counts(0, 0, 1, 1) + modifiedTotals(in + "/Work.fol", 1, 1) + modifiedTotals(in, 1, 1) +
                      modifiedRunTotals(1, 1),
                  progress(report));
    }
    {
        // A mailbox is looked up in report-only mode too; the job fails before its
        // name is shown.
        TempDir t;
        const std::string in = t / "in";
        makeDirs(in);
        ASSERT_EQ(0, symlink("/proc/self/mem", (in + "/descmap.pce").c_str()));
        writeFile(in + "/In.mbx", plainMailbox(1));
        RunResult r = runProgram({"-T0", in});
        EXPECT_EQ(3, r.status);
        EXPECT_EQ(failure("reading descmap.pce file ", in + "/descmap.pce", readError), r.err);
        EXPECT_EQ(heading(in), progress(r));
    }
}

TEST(TreeWalk, SymbolicLinkCycle) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(in + "/Work.fol");
    makeDirs(out);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/Work.fol/descmap.pce", "");
    writeFile(in + "/Work.fol/W.mbx", numberedMailbox(1));
    ASSERT_EQ(0, symlink("..", (in + "/Work.fol/Loop.fol").c_str()));

    const std::string expectedProgress = heading(in) + heading(in + "/Work.fol") +
                                         mailboxLine("W.mbx", 0, 0, 1, 1) +
                                         totals(in + "/Work.fol", 1, 1, 1) + totals(in, 1, 1, 1) +
                                         runTotals(1, 1, 1);
    const std::string expectedErr = warning("skipping directory cycle:  ", in + "/Work.fol/Loop.fol");
    for (bool convert : {true, false}) {
        std::vector<std::string> args = {"-T0", in};
        if (convert) args.insert(args.begin(), "-o=" + out);
        RunResult r = run(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(expectedErr, r.err);
        EXPECT_EQ(expectedProgress, progress(r));
    }
    EXPECT_EQ((Tree{{"Work.fol/", ""}, {"Work.fol/W.mbx", numberedConvertedMailbox(1)}}),
              treeContents(out));
}

// Paths that would pass 1000 characters are refused: a deep input tree, a map path
// that no longer fits behind a directory, and an output name made long by the map.
TEST(TreeWalk, PathTooLong) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    const std::string level = std::string(246, 'd') + ".fol";  // 250 characters
    const std::string three = in + "/" + level + "/" + level + "/" + level;
    makeDirs(three);
    makeDirs(out);
    writeFile(in + "/descmap.pce", "");
    // inputPath of a fourth level would need three + 1 + 250 + 6 characters.
    ASSERT_GT(three.size() + 1 + level.size() + 6, 1000u);
    makeDirs(three + "/" + level);
    {
        RunResult r = run({"-o=" + out, in});
        EXPECT_EQ(3, r.status);
        EXPECT_EQ(warning(noMap, in + "/" + level + "/descmap.pce") +
                      warning(noMap, in + "/" + level + "/" + level + "/descmap.pce") +
                      warning(noMap, three + "/descmap.pce") + statement("Path too long:  ", three),
                  r.err);
        EXPECT_EQ(heading(in) + heading(in + "/" + level) + heading(in + "/" + level + "/" + level) +
                      heading(three),
                  progress(r));
    }
    rmdir((three + "/" + level).c_str());

    // A last folder whose path leaves room for "*.mbx" but not for "descmap.pce".
    size_t directoryEnd = 992;  // characters before the last component of inputPath
    std::string last = std::string(directoryEnd - three.size() - 2 - 4, 'e') + ".fol";
    std::string lastPath = three + "/" + last;
    ASSERT_EQ(directoryEnd, lastPath.size() + 1);
    makeDirs(lastPath);
    {
        RunResult r = run({"-V1", in});
        EXPECT_EQ(3, r.status);
        EXPECT_EQ(warning(noMap, in + "/" + level + "/descmap.pce") +
                      warning(noMap, in + "/" + level + "/" + level + "/descmap.pce") +
                      warning(noMap, three + "/descmap.pce") + statement("Path too long:  ", lastPath),
                  r.err);
    }
    rmdir(lastPath.c_str());

    // A last folder with room for its map but not for the name of its mailbox.
    directoryEnd = 989;
    last = std::string(directoryEnd - three.size() - 2 - 4, 'e') + ".fol";
    lastPath = three + "/" + last;
    makeDirs(lastPath);
    writeFile(lastPath + "/descmap.pce", "");
    writeFile(lastPath + "/abcdefgh.mbx", numberedMailbox(1));  // 989 + 12 characters
    {
        RunResult r = run({"-V1", in});
        EXPECT_EQ(3, r.status);
        EXPECT_EQ(warning(noMap, in + "/" + level + "/descmap.pce") +
                      warning(noMap, in + "/" + level + "/" + level + "/descmap.pce") +
                      warning(noMap, three + "/descmap.pce") + statement("Path too long:  ", lastPath),
                  r.err);
    }

    // An output file name that does not fit behind the output directory.
    TempDir u;
    const std::string in2 = u / "in", out2 = u / "out";
    makeDirs(in2);
    makeDirs(out2);
    writeFile(in2 + "/descmap.pce", std::string(990, 'x') + ",In.mbx\n");
    writeFile(in2 + "/In.mbx", numberedMailbox(1));
    RunResult r = run({"-T0", "-o=" + out2, in2});
    EXPECT_EQ(3, r.status);
    EXPECT_EQ(statement("Path too long:  ", out2), r.err);
    EXPECT_EQ(heading(in2), progress(r));
    EXPECT_EQ(Tree{}, treeContents(out2));
}

// With no descriptor to spare while the map is open, the directory cannot be listed:
// an error, not an empty folder.
TEST(TreeWalk, DirectoryThatCannotBeListed) {
    TempDir t;
    const std::string in = t / "in";
    makeDirs(in);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/In.mbx", numberedMailbox(1));
    RunResult r = runProgram({in}, "", {}, 4);
    EXPECT_EQ(3, r.status);
    EXPECT_EQ(failure("listing directory ", in, "Too many open files"), r.err);
    EXPECT_EQ(heading(in), progress(r));
}

// A folder that links into the output tree is the output tree: it is not walked, so
// the run does not nest copies of itself until the path is too long. The link may
// lead to the output root or anywhere below it.
TEST(TreeWalk, LinkIntoTheOutputTreeIsNotWalked) {
    for (const std::string target : {"../../out/A.fol", "../../out", "../../out/A.fol/C"}) {
        SCOPED_TRACE(target);
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeDirs(in + "/A.fol");
        makeDirs(out + "/A.fol/C");
        writeFile(in + "/descmap.pce", "");
        writeFile(in + "/A.fol/descmap.pce", "");
        writeFile(in + "/A.fol/X.mbx", box);
        ASSERT_EQ(0, symlink(target.c_str(), (in + "/A.fol/B.fol").c_str()));
        RunResult r = runProgram({"-T0", "-o=" + out, in});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(warning("skipping output directory:  ", in + "/A.fol/B.fol"), r.err);
        EXPECT_EQ(heading(in) + heading(in + "/A.fol") + modifiedMailboxLine("X.mbx", 1) +
                      modifiedTotals(in + "/A.fol", 1, 1) + modifiedTotals(in, 1, 1) + modifiedRunTotals(1, 1),
                  progress(r));
        EXPECT_EQ((Tree{{"A.fol/", ""}, {"A.fol/C/", ""}, {"A.fol/X.mbx", boxConverted}}),
                  treeContents(out));

        // Without an output tree the link is a folder like any other.
        RunResult report = runProgram({"-T0", "-V1", in});
        EXPECT_EQ(0, report.status);
        EXPECT_EQ(std::string::npos, report.err.find("skipping")) << report.err;
    }
}

// An input tree that lies inside the output tree is walked whole: only what is
// reached outside the input tree counts as the output tree.
TEST(TreeWalk, InputTreeInsideTheOutputTree) {
    TempDir t;
    const std::string out = t / "out", in = out + "/eudora";
    makeDirs(in + "/Work.fol");
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/Work.fol/descmap.pce", "");
    writeFile(in + "/Work.fol/W.mbx", box);
    RunResult r = runProgram({"-T0", "-V1", "-o=" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(boxConverted, readFile(out + "/Work.fol/W.mbx"));
}

TEST(TreeWalk, OutputTreeInsideTheInputTree) {
    TempDir t;
    const std::string in = t / "in", out = in + "/out.fol";
    makeDirs(in + "/Work.fol");
    makeDirs(out);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/Work.fol/descmap.pce", "");
    writeFile(in + "/In.mbx", numberedMailbox(1));
    writeFile(in + "/Work.fol/W.mbx", numberedMailbox(2));

    RunResult r = run({"-T0", "-o=" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(warning("skipping output directory:  ", out), r.err);
    EXPECT_EQ(heading(in) + mailboxLine("In.mbx", 0, 0, 1, 1) + heading(in + "/Work.fol") +
                  mailboxLine("W.mbx", 0, 0, 2, 2) + totals(in + "/Work.fol", 1, 2, 2) +
                  totals(in, 2, 3, 3) + runTotals(2, 3, 3),
              progress(r));
    EXPECT_EQ((Tree{{"In.mbx", numberedConvertedMailbox(1)},
                    {"Work.fol/", ""},
                    {"Work.fol/W.mbx", numberedConvertedMailbox(2)}}),
              treeContents(out));
}

// A link that points nowhere, where an output folder belongs, exists and is no
// directory: "creating dir; file exists:  ".
TEST(TreeWalk, LinkAtTheOutputFolderIsAFileThatExists) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(in + "/W.fol");
    makeDirs(out);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/W.fol/descmap.pce", "");
    ASSERT_EQ(0, symlink((t / "nowhere").c_str(), (out + "/W.fol").c_str()));
    RunResult r = runProgram({"-T0", "-o=" + out, in});
    EXPECT_EQ(3, r.status);
    EXPECT_EQ(failure("creating dir; file exists:  ", out + "/W.fol", "File exists"), r.err);
    EXPECT_EQ(heading(in), progress(r));
}

// ------------------------------------------------------------------ mailbox job
// The mailbox job: the index, inputs that are no regular files, and output files that
// exist, are taken or cannot be made.

TEST(TreeJob, IndexUseByTheTSetting) {
    const std::string box = numberedMailbox(2);
    const std::string toc =
        tocBytes({{0, (int32_t)numberedMessage(1).size(), 2, 0, 0, 0},
                  {(int32_t)numberedMessage(1).size(), (int32_t)numberedMessage(2).size(), 0, 0, 0, 1}});
    const std::string byIndex = numberedConverted(1, "0003") + numberedConverted(2, "0000", "02000000", 1) + fileEnd;
    const std::string bySeparators = numberedConvertedMailbox(2);

    struct Case {
        std::string option;
        std::string mailboxName;
        std::string tocName;  // empty: no index
        bool converts;
        bool usesIndex;
        std::string err;  // with DIR for the input directory
    };
    const std::vector<Case> cases = {
        {"-T0", "In.mbx", "In.toc", true, false, ""},
        {"-T1", "In.mbx", "In.toc", true, true, ""},
        {"-T2", "In.mbx", "In.toc", true, true, ""},
        {"-T0", "In.mbx", "", true, false, ""},
        {"-T1", "In.mbx", "", true, false, "W"},
        {"-T2", "In.mbx", "", false, false, "E"},
        // The index is found without regard to letter case; its name follows the
        // mailbox's up to the last dot.
        {"-T1", "In.mbx", "IN.TOC", true, true, ""},
        {"-T2", "In.mbx", "in.Toc", true, true, ""},
        {"-T2", "a.b.mbx", "a.b.toc", true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.mailboxName + " " + c.tocName);
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeDirs(in);
        makeDirs(out);
        writeFile(in + "/descmap.pce", "");
        writeFile(in + "/" + c.mailboxName, box);
        if (!c.tocName.empty()) writeFile(in + "/" + c.tocName, toc);
        std::string tocPath = in + "/" + c.mailboxName.substr(0, c.mailboxName.rfind('.')) + ".toc";

        RunResult r = run({c.option, "-o=" + out, in});
        if (c.converts) {
            EXPECT_EQ(0, r.status);
            EXPECT_EQ(c.err == "W" ? warning("no toc file; converting without:  ", tocPath) : "",
                      r.err);
            EXPECT_EQ(heading(in) + mailboxLine(c.mailboxName, 0, 0, 2, 2) + totals(in, 1, 2, 2) +
                          runTotals(1, 2, 2),
                      progress(r));
            EXPECT_EQ((Tree{{c.mailboxName, c.usesIndex ? byIndex : bySeparators}}),
                      treeContents(out));
        } else {
            // Fails before any name is shown or any output is made; the walk goes on.
            EXPECT_EQ(3, r.status);
            EXPECT_EQ(failure("no .toc file:  ", tocPath, "No such file or directory"), r.err);
            EXPECT_EQ(heading(in) + totals(in, 0, 0, 0) + runTotals(0, 0, 0), progress(r));
            EXPECT_EQ(Tree{}, treeContents(out));
        }
    }
}

// The job's warnings come in the order of its steps: the missing index first, then the
// existing output. The skipped mailbox shows no line and is not counted.
TEST(TreeJob, MissingIndexWarningThenSkip) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(in);
    makeDirs(out);
    writeFile(in + "/descmap.pce", "Inbox,In.mbx\n");
    writeFile(in + "/In.mbx", plainMailbox(1));
    writeFile(out + "/Inbox.mbx", "kept");
    RunResult r = runProgram({"-o=" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(warning("no toc file; converting without:  ", in + "/In.toc") +
                  warning("skipping mailbox; output file exists:  ", out + "/Inbox.mbx"),
              r.err);
    EXPECT_EQ(heading(in) + modifiedTotals(in, 0, 0) + modifiedRunTotals(0, 0), progress(r));
    EXPECT_EQ((Tree{{"Inbox.mbx", "kept"}}), treeContents(out));
}

// A map or an index that is no regular file (a FIFO no one writes to, a device, a
// directory) is passed over with a warning, as if it were not there; with or without
// an output tree, and nothing waits for the FIFO.
TEST(TreeJob, MapOrIndexThatIsNoRegularFile) {
    enum Kind { Fifo, LinkToDevice, Directory };
    struct Case {
        std::string name;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"descmap.pce", Fifo}, {"descmap.pce", LinkToDevice}, {"DESCMAP.PCE", Directory},
        {"In.toc", Fifo},      {"In.toc", LinkToDevice},      {"IN.TOC", Directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.kind));
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeDirs(in);
        makeDirs(out);
        writeFile(in + "/In.mbx", box);
        const std::string path = in + "/" + c.name;
        if (c.kind == Fifo) {
            ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        } else if (c.kind == LinkToDevice) {
            ASSERT_EQ(0, symlink("/dev/zero", path.c_str()));
        } else {
            makeDirs(path);
        }
        const bool isMap = c.name.size() == 11;
        if (!isMap) writeFile(in + "/descmap.pce", "");
        const std::string expectedErr =
            isMap ? warning("descmap.pce file is not a regular file; converting without:  ", path)
                  : warning("toc file is not a regular file; converting without:  ", path);
        for (bool convert : {true, false}) {
            SCOPED_TRACE(convert ? "convert" : "report");
            std::vector<std::string> args = {in};
            if (convert) args.insert(args.begin(), "-o=" + out);
            if (isMap) args.insert(args.begin(), "-T0");
            RunResult r = runProgram(args);
            EXPECT_EQ(0, r.status);
            EXPECT_EQ(expectedErr, r.err);
            EXPECT_EQ(heading(in) + modifiedMailboxLine("In.mbx", 1) +
                      modifiedTotals(in, 1, 1) + modifiedRunTotals(1, 1),
                      progress(r));
            EXPECT_EQ((Tree{{"In.mbx", boxConverted}}), treeContents(out));
        }
        // An index that must be used and is no file fails the mailbox before its name
        // is shown; the walk goes on.
        if (!isMap) {
            TempDir o;
            RunResult r = runProgram({"-T2", "-o=" + o.path, in});
            EXPECT_EQ(3, r.status);
            EXPECT_EQ(statement("Toc file is not a regular file:  ", path), r.err);
            EXPECT_EQ(heading(in) + totals(in, 0, 0, 0) + runTotals(0, 0, 0), progress(r));
            EXPECT_EQ(Tree{}, treeContents(o.path));
        }
    }
}

// A mailbox that is a FIFO, a link to a device or a link that leads nowhere is no
// mailbox file: it is never opened, each gets its warning, and the run goes on.
TEST(TreeJob, MailboxThatIsNoRegularFile) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(in);
    makeDirs(out);
    writeFile(in + "/descmap.pce", "");
    ASSERT_EQ(0, mkfifo((in + "/F.mbx").c_str(), 0600));
    ASSERT_EQ(0, symlink("/dev/zero", (in + "/Z.mbx").c_str()));
    ASSERT_EQ(0, symlink((t / "nowhere").c_str(), (in + "/D.mbx").c_str()));
    RunResult r = runProgram({"-T0", "-o=" + out, in});
    EXPECT_EQ(0, r.status);
    for (const char* name : {"F.mbx", "Z.mbx", "D.mbx"})
        EXPECT_NE(r.err.find(warning("skipping mailbox; not a regular file:  ", in + "/" + name)), std::string::npos)
            << r.err;
    EXPECT_EQ(3 * warning("skipping mailbox; not a regular file:  ", in + "/F.mbx").size(), r.err.size());
    EXPECT_EQ(heading(in) + modifiedTotals(in, 0, 0) + modifiedRunTotals(0, 0), progress(r));
    EXPECT_EQ(Tree{}, treeContents(out));
}

TEST(TreeJob, ExistingOutputIsSkippedWithoutOverwriteAndRewrittenWithIt) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(in);
    makeDirs(out);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/In.mbx", numberedMailbox(2));
    writeFile(out + "/In.mbx", "OLD\r\n");

    RunResult skip = run({"-T0", "-o=" + out, in});
    EXPECT_EQ(0, skip.status);
    EXPECT_EQ(warning("skipping mailbox; output file exists:  ", out + "/In.mbx"), skip.err);
    // A skipped mailbox shows no line and is not counted.
    EXPECT_EQ(heading(in) + totals(in, 0, 0, 0) + runTotals(0, 0, 0), progress(skip));
    EXPECT_EQ((Tree{{"In.mbx", "OLD\r\n"}}), treeContents(out));

    RunResult overwrite = run({"-T0", "-o+=" + out, in});
    EXPECT_EQ(0, overwrite.status);
    EXPECT_EQ("", overwrite.err);
    EXPECT_EQ(heading(in) + mailboxLine("In.mbx", 0, 0, 2, 2) + totals(in, 1, 2, 2) +
                  runTotals(1, 2, 2),
              progress(overwrite));
    EXPECT_EQ((Tree{{"In.mbx", numberedConvertedMailbox(2)}}), treeContents(out));
}

// Two mailboxes of one directory whose display names give one output name: the first
// takes it, the second gets a free name and a warning that names both. A has one
// message and B two. Files from before the run are skipped or replaced as ever.
TEST(TreeJob, TwoMailboxesMappedToOneOutputName) {
    const std::string written = "output file written already in this run:  ";
    struct Case {
        const char* name;
        const char* map;
        std::vector<std::string> options;
        Tree before;                     // out/ before the run
        std::string first, second;       // the output names of the first and the second
        bool collides;                   // whether the second was given a free name
        bool skipped;                    // whether both were skipped (files from before)
    } cases[] = {
        {"one display name", "Same,A.mbx\nSame,B.mbx\n", {}, {}, "Same.mbx", "Same-2.mbx", true, false},
        {"overwriting", "Same,A.mbx\nSame,B.mbx\n", {"-o+"}, {}, "Same.mbx", "Same-2.mbx", true, false},
        {"sanitised alike", "A/B: x,A.mbx\nA_B? x,B.mbx\n", {}, {}, "A_B_ x.mbx", "A_B_ x-2.mbx", true, false},
        {"extension", "Same,A.mbx\nSame,B.mbx\n", {"-x.txt"}, {}, "Same.txt", "Same-2.txt", true, false},
        {"a display name and a file name", "A,B.mbx\n", {}, {}, "A.mbx", "A-2.mbx", true, false},
        // This file system tells letter case apart: no collision.
        {"letter case", "Same,A.mbx\nSAME,B.mbx\n", {}, {}, "", "", false, false},
        // A second run with -o+ replaces both files of the first, under the same names.
        {"again, overwriting", "Same,A.mbx\nSame,B.mbx\n", {"-o+"},
         {{"Same.mbx", "old"}, {"Same-2.mbx", "old 2"}}, "Same.mbx", "Same-2.mbx", true, false},
        // Without -o+ the files of an earlier run are kept: both mailboxes are skipped.
        {"again", "Same,A.mbx\nSame,B.mbx\n", {}, {{"Same.mbx", "old"}, {"Same-2.mbx", "old 2"}}, "", "",
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeDirs(in);
        makeDirs(out);
        writeFile(in + "/descmap.pce", c.map);
        writeFile(in + "/A.mbx", numberedMailbox(1));
        writeFile(in + "/B.mbx", numberedMailbox(2));
        for (const auto& [file, bytes] : c.before) writeFile(out + "/" + file, bytes);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-T0", "-V1", "-o=" + out, in});
        RunResult r = run(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.out);
        const bool aFirst = listedBefore(in, "A.mbx", "B.mbx");
        const std::string secondBox = in + (aFirst ? "/B.mbx" : "/A.mbx");
        if (c.skipped) {
            EXPECT_EQ(warning("skipping mailbox; output file exists:  ", out + "/Same.mbx") +
                          warning("skipping mailbox; output file exists:  ", out + "/Same.mbx"),
                      r.err);
            EXPECT_EQ(sortedTree(c.before), treeContents(out));
        } else if (c.collides) {
            EXPECT_EQ(warning(written, out + "/" + c.first + "; " + secondBox + " goes to " + out + "/" + c.second),
                      r.err);
            EXPECT_EQ(sortedTree({{c.first, numberedConvertedMailbox(aFirst ? 1 : 2)},
                                  {c.second, numberedConvertedMailbox(aFirst ? 2 : 1)}}),
                      treeContents(out));
        } else {
            EXPECT_EQ("", r.err);
            EXPECT_EQ((Tree{{"SAME.mbx", numberedConvertedMailbox(2)}, {"Same.mbx", numberedConvertedMailbox(1)}}),
                      treeContents(out));
        }
    }
}

// Two directory arguments share the output directory: a mailbox of the second that
// meets a file the first wrote gets a free name too; its shown name stays.
TEST(TreeJob, OutputNameTakenByAnEarlierDirectoryArgument) {
    TempDir t;
    const std::string one = t / "one", two = t / "two", out = t / "out";
    for (const std::string& d : {one, two, out}) makeDirs(d);
    writeFile(two + "/descmap.pce", "");
    writeFile(one + "/In.mbx", numberedMailbox(1));
    writeFile(two + "/In.mbx", numberedMailbox(2));
    // In-2.mbx is taken as well, by the first argument's second mailbox.
    writeFile(one + "/descmap.pce", "In-2,Other.mbx\n");
    writeFile(one + "/Other.mbx", numberedMailbox(3));
    RunResult r = run({"-T0", "-o" + out, one, two});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(warning("output file written already in this run:  ", out + "/In.mbx; " + two +
                                                                    "/In.mbx goes to " + out + "/In-3.mbx"),
              r.err);
    EXPECT_EQ((Tree{{"In-2.mbx", numberedConvertedMailbox(3)}, {"In-3.mbx", numberedConvertedMailbox(2)},
                    {"In.mbx", numberedConvertedMailbox(1)}}),
              treeContents(out));
    EXPECT_NE(progress(r).find(heading(two) + mailboxLine("In.mbx", 0, 0, 2, 2)), std::string::npos)
        << r.out;
}

// The record of the run's output files is bounded. Once it is full the run can no
// longer tell its own files from older ones, and keeps every existing file: under -o+
// the mailbox gets a name that nothing has, without -o+ it is skipped as an existing
// output always is. Runs in process, with a record of one entry.
TEST(TreeJob, FullRecordOfOutputFilesReplacesNothing) {
    const std::string full =
        "too many output files to keep track of; from here on no existing output file is replaced:  ";
    for (bool overwrite : {true, false}) {
        SCOPED_TRACE(overwrite ? "-o+" : "no -o+");
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeDirs(in);
        makeDirs(out);
        writeFile(in + "/descmap.pce", "Same,A.mbx\nSame,B.mbx\nSame,C.mbx\n");
        writeFile(in + "/A.mbx", numberedMailbox(1));
        writeFile(in + "/B.mbx", numberedMailbox(2));
        writeFile(in + "/C.mbx", numberedMailbox(3));
        writeFile(out + "/Same-3.mbx", "old");
        std::vector<std::string> args = {"boxmender", "-V1", "-T0", (overwrite ? "-o+" : "-o") + out, in};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        resetRunState();
        prepareRunTexts();
        resetOutputRecord(1);
        Console console = capture([&] {
            ASSERT_EQ(0, parseOptions((int)argv.size(), argv.data()));
            EXPECT_EQ(0, processArguments((int)argv.size(), argv.data()));
        });
        resetRunState();
        EXPECT_EQ("", console.out);
        // The mailboxes in listing order, and their output names.
        std::vector<std::string> order;
        if (DIR* d = opendir(in.c_str())) {
            while (struct dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n.size() == 5 && n.compare(1, 4, ".mbx") == 0) order.push_back(n);
            }
            closedir(d);
        }
        ASSERT_EQ(3u, order.size());
        auto messagesOf = [](const std::string& box) { return box[0] - 'A' + 1; };
        auto gone = [&](const std::string& taken, int k, const std::string& free) {
            return warning("output file written already in this run:  ",
                           out + "/" + taken + "; " + in + "/" + order[k] + " goes to " + out + "/" + free);
        };
        std::string err = gone("Same.mbx", 1, "Same-2.mbx") + warning(full, out + "/Same-2.mbx");
        Tree expected = {{"Same.mbx", numberedConvertedMailbox(messagesOf(order[0]))},
                         {"Same-2.mbx", numberedConvertedMailbox(messagesOf(order[1]))},
                         {"Same-3.mbx", "old"}};
        if (overwrite) {
            err += gone("Same.mbx", 2, "Same-4.mbx");
            expected.push_back({"Same-4.mbx", numberedConvertedMailbox(messagesOf(order[2]))});
        } else {
            err += gone("Same.mbx", 2, "Same-2.mbx") +
                   warning("skipping mailbox; output file exists:  ", out + "/Same-2.mbx");
        }
        EXPECT_EQ(err, console.err);
        EXPECT_EQ(sortedTree(expected), treeContents(out));
    }
}

// Failures around the output tree: each ends the run with status 3 and no totals.
TEST(TreeJob, OutputPathsThatCannotBeMade) {
    const std::string longName(300, 'n');  // longer than a file name may be
    struct Case {
        std::string name;
        std::string map;
        std::vector<std::string> options;
        std::string err;  // OUT stands for the output directory
    };
    const std::vector<Case> cases = {
        {"file in place of the output folder", "", {}, "dir"},
        {"folder name too long", longName + ",Work.fol\n", {}, "mkdir"},
        {"mailbox name too long", longName + ",In.mbx\n", {}, "open"},
        {"directory in place of the output file", "", {"-o+"}, "isdir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeDirs(in + "/Work.fol");
        makeDirs(out);
        writeFile(in + "/descmap.pce", c.map);
        writeFile(in + "/Work.fol/descmap.pce", "");
        writeFile(in + "/In.mbx", numberedMailbox(1));
        std::string expectedErr, expectedProgress = heading(in);
        if (c.err == "dir") {
            writeFile(out + "/Work.fol", "a file");
            expectedErr = failure("creating dir; file exists:  ", out + "/Work.fol", "File exists");
            expectedProgress += mailboxLine("In.mbx", 0, 0, 1, 1);
        } else if (c.err == "mkdir") {
            expectedErr = failure("creating output directory ", out + "/" + longName + ".fol",
                                  "File name too long");
            expectedProgress += mailboxLine("In.mbx", 0, 0, 1, 1);
        } else if (c.err == "open") {
            expectedErr = failure("opening output file ", out + "/" + longName + ".mbx",
                                  "File name too long");
        } else {
            // The mailbox is converted under its unfinished name; the move to its own
            // name fails, the unfinished file is removed, and the walk goes on.
            makeDirs(out + "/In.mbx");
            expectedErr = failure("renaming unfinished file to ", out + "/In.mbx", "Is a directory");
            expectedProgress += "In.mbx" + std::string(26, ' ') + "\n";
            expectedProgress += heading(in + "/Work.fol") + totals(in + "/Work.fol", 0, 0, 0) + totals(in, 0, 0, 0) +
                                runTotals(0, 0, 0);
        }
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-T0", "-o=" + out, in});
        RunResult r = run(args);
        EXPECT_EQ(3, r.status);
        EXPECT_EQ(expectedErr, r.err);
        EXPECT_EQ(expectedProgress, progress(r));
    }
}

TEST(TreeJob, OutputFileThatIsTheInputFile) {
    TempDir t;
    const std::string in = t / "in";
    makeDirs(in);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/In.mbx", numberedMailbox(1));
    writeFile(in + "/In.toc", tocBytes({{0, (int32_t)numberedMessage(1).size(), 1, 0, 0, 0}}));
    const Tree input = treeContents(in);

    // The mailbox itself, and under -xtoc its open index.
    for (const std::string extension : {"", "-xtoc"}) {
        SCOPED_TRACE(extension);
        std::vector<std::string> args = {"-o+=" + in, in};
        if (!extension.empty()) args.push_back(extension);
        RunResult r = run(args);
        EXPECT_EQ(3, r.status);
        EXPECT_EQ(statement("Output file is the input file:  ",
                            in + (extension.empty() ? "/In.mbx" : "/In.toc")),
                  r.err);
        EXPECT_EQ(heading(in), progress(r));
        EXPECT_EQ(input, treeContents(in));
    }
    // Without -o+ the existing file is a reason to skip.
    RunResult skip = run({"-o=" + in, in});
    EXPECT_EQ(0, skip.status);
    EXPECT_EQ(warning("skipping mailbox; output file exists:  ", in + "/In.mbx"), skip.err);
    EXPECT_EQ(input, treeContents(in));
}

// Something exists where the output file belongs, even if it is a link that points
// nowhere: without -o+ the mailbox is skipped, and nothing is written through the
// link to a place outside the output tree.
TEST(TreeJob, LinkAtTheOutputFileIsSomethingThatExists) {
    TempDir t;
    const std::string in = t / "in", out = t / "out", target = t / "elsewhere";
    makeDirs(in);
    makeDirs(out);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/In.mbx", plainMailbox(1));
    ASSERT_EQ(0, symlink(target.c_str(), (out + "/In.mbx").c_str()));
    RunResult r = runProgram({"-T0", "-o=" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(warning("skipping mailbox; output file exists:  ", out + "/In.mbx"), r.err);
    EXPECT_EQ(heading(in) + modifiedTotals(in, 0, 0) + modifiedRunTotals(0, 0), progress(r));
    EXPECT_FALSE(exists(target));
}

// ------------------------------------------------------------------ mailbox line
// The mailbox line on the console: name padding, the spinner, and outside text.

// The counts column starts in column 33 of an 80-column console: a name that reaches
// it (counted modulo 80) breaks the line first. One directory argument per name, so
// the order of the lines is the order of the arguments.
TEST(TreeConsole, NamePaddingByDisplayNameLength) {
    // (An empty display name names nothing, so no shown name is empty.)
    const std::vector<std::pair<size_t, std::string>> cases = {
        {1, std::string(31, ' ')},
        {31, " "},
        {32, "\n" + blanks32},
        {79, "\n" + blanks32},
        {80, blanks32},
        {100, std::string(12, ' ')},
        {111, " "},
        {112, "\n" + blanks32},
        {159, "\n" + blanks32},
        {160, blanks32},
        // The longest name a map line can give: name, comma and "In.mbx" fill the
        // 1000 characters of one read.
        {993, "\n" + blanks32},
    };
    TempDir t;
    std::vector<std::string> args = {"-T0"};
    std::string expected;
    unsigned k = 0;
    for (const auto& [length, padding] : cases) {
        const std::string dir = t / ("d" + std::to_string(length));
        const std::string name(length, (char)('a' + k % 26));
        makeDirs(dir);
        writeFile(dir + "/descmap.pce", name + ",In.mbx\n");
        writeFile(dir + "/In.mbx", plainMailbox(1));
        args.push_back(dir);
        ++k;
        expected += heading(dir) + name + padding + spin + counts(0, 0, 1, 1) + modifiedTotals(dir, 1, 1) +
                    modifiedRunTotals(k, k);
    }
    RunResult r = runProgram(args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(expected, progress(r));
}

// The spinner turns in column 33 every 200 messages; at every 1000th the running count
// is written into the message-count field and the cursor brought back. Standard output
// is a file here: the spinner shows only when -S or -S+ asks for it.
TEST(TreeConsole, SpinnerFramesAndRunningCountInTheMailboxLine) {
    const std::string back47(47, '\b');
    struct Case {
        int messages;
        std::vector<std::string> options;
        std::string spinner;
        std::string shownCounts;
    };
    const std::string thousand = field(0) + " " + field(0) + " " + "      1,000" + " " + "      1,000" + "\n";
    const std::vector<Case> cases = {
        {199, {"-S"}, "|\b \b", counts(0, 0, 199, 199)},
        {200, {"-S+"}, "|\b/\b \b", counts(0, 0, 200, 200)},
        {1000, {"-S"}, "|\b/\b-\b\\\b|\b" + std::string(36, ' ') + "      1,000" + back47 + "/\b \b", thousand},
        {1000, {"-S-"}, "", thousand},
        {1000, {}, "", thousand},
        {200, {"-S-", "-S"}, "|\b/\b \b", counts(0, 0, 200, 200)},
    };
    for (const Case& c : cases) {
        std::string shownOptions;
        for (const std::string& o : c.options) shownOptions += " " + o;
        SCOPED_TRACE(std::to_string(c.messages) + shownOptions);
        TempDir t;
        const std::string in = t / "in";
        makeDirs(in);
        writeFile(in + "/descmap.pce", "");
        writeFile(in + "/In.mbx", plainMailbox(c.messages));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-T0", in});
        RunResult r = runProgram(args);
        const std::string n = c.messages == 1000 ? "      1,000" : field((unsigned)c.messages);
        const std::string totalsFields = field(1) + " " + field(0) + " " + field(0) + " " + n + " " + n + "\n";
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(heading(in) + "In.mbx" + std::string(26, ' ') + c.spinner + c.shownCounts +
                      "\nTotals for " + in + "/*.mbx:\n" + std::string(20, ' ') + totalsFields +
                      "\nTOTALS:" + std::string(13, ' ') + totalsFields,
                  progress(r));
    }
}

// Without -S the spinner shows only when standard output is a terminal; -S shows it
// on a pipe too, -S- never.
TEST(TreeConsole, SpinnerOnATerminalOnlyUnlessAskedFor) {
    TempDir t;
    const std::string in = t / "in";
    makeDirs(in);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/In.mbx", plainMailbox(1));
    struct Case {
        OutputKind kind;
        std::vector<std::string> options;
        std::string spinner;
    } cases[] = {
        {OutputToTerminal, {}, shownSpin},
        {OutputToTerminal, {"-S+"}, shownSpin},
        {OutputToTerminal, {"-S-"}, ""},
        {OutputToPipe, {}, ""},
        {OutputToPipe, {"-S"}, shownSpin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind == OutputToTerminal ? "terminal" : "pipe") +
                     (c.options.empty() ? "" : " " + c.options[0]));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-T0", in});
        RunResult r = runProgramTo(c.kind, args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(heading(in) + "In.mbx" + std::string(26, ' ') + c.spinner + counts(0, 0, 1, 1) +
                      modifiedTotals(in, 1, 1) + modifiedRunTotals(1, 1),
                  progress(r));
    }
}

// Control bytes from outside the program (display names, mailbox lines, file names,
// option arguments) reach the console as '?'; tab stays, and so do the line ends of
// the program's own layout, the CR LF of the fragment notice among them. The files
// written keep every byte.
TEST(TreeConsole, ControlBytesOfOutsideTextAreShownAsQuestionMarks) {
    TempDir t;
    const std::string in = t / "in\x1b[2J", out = t / "out";
    makeDirs(in);
    makeDirs(out);
    const std::string name = "Red\x1b[31m\tbell\x07\x7f";
    const std::string shown = "Red?[31m\tbell??";
    writeFile(in + "/descmap.pce", name + ",In.mbx\n");
    // The index's entry begins inside the first message: its line is a fragment.
    const std::string line = "\x1b]0;owned\x07 text\rmore\r\n";
    const std::string box = crlf("From x@y Mon Jan  3 10:00:01 2005\nSubject: m\n\n") + line;
    const int32_t at = (int32_t)(box.size() - line.size());
    writeFile(in + "/In.mbx", box);
    writeFile(in + "/In.toc", tocBytes({{at, (int32_t)line.size(), 0, 0, 0, 0}}));
    const std::string shownIn = t / "in?[2J";

    RunResult r = runProgram({"-o" + out, in});
    EXPECT_EQ(0, r.status);
    // The first message lies outside the index's one entry.
    EXPECT_EQ("\nboxmender:  Warning:  1 separator line begins outside every toc entry; -T- converts its message too:  " +
                  shownIn + "/In.mbx.\n",
              r.err);
    EXPECT_EQ(heading(shownIn) + shown + std::string(32 - shown.size(), ' ') +
                  "Recovered message fragment begins:             \n"
                  "?]0;owned? text?more\r\n" + blanks32 + field(1) + " " + counts(0, 0, 1, 1).substr(12) +
                  "\nTotals for " + shownIn + "/*.mbx:\n" + std::string(20, ' ') + field(1) + " " + field(1) +
                  " " + field(0) + " " + field(1) + " " + field(1) + "\n" + "\nTOTALS:" + std::string(13, ' ') +
                  field(1) + " " + field(1) + " " + field(0) + " " + field(1) + " " + field(1) + "\n",
              progress(r));
    // The output file keeps its name and the line its bytes.
    const std::string written = readFile(out + "/" + name + ".mbx");
    EXPECT_NE(written.find("\r\n" + line), std::string::npos) << written;

    // A warning and an option error show their details the same way.
    RunResult quiet = runProgram({"-V1", "-T0", "-o+" + out, t / "missing\x1b[K"});
    EXPECT_EQ(statement("Input directory not found:  ", t / "missing?[K"), quiet.err);
    RunResult option = runProgram({"-k\x1b[0m"});
    EXPECT_EQ(2, option.status);
    EXPECT_NE(option.err.find("boxmender:  Unknown option:  k?[0m.\n"), std::string::npos) << option.err;
}

// ------------------------------------------------------------------ mac archives
// Mac archives: mailboxes without an extension, folders that are plain directories,
// no folder name maps and no index files (--mac); and the warning for a directory
// argument under which the walk finds no mailbox. Whole runs of the built program on
// small fixture trees.

// A mailbox of n messages with the given line end.
std::string macMailbox(int n, const std::string& end = "\r\n") {
    std::string s;
    for (int k = 1; k <= n; ++k)
        s += "From x@y Mon Jan  3 10:00:0" + std::to_string(k) + " 2005" + end + "Subject: m" + end + end +
             "body" + end;
    return s;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const std::string macNote =
    "; a Mac mailbox kept its index in the file's resource fork, which a copy loses: its read and "
    "replied states cannot come along";

// A Mac archive: mailboxes of any name (CR line ends or CR LF), a *.mbx beside them,
// files that are no mailboxes, index and map files that begin like one, plain
// folders, and the client's own folders that hold no mail.
const Tree macArchive = {
    {"In", macMailbox(1, "\r")},
    {"Out", macMailbox(2)},
    {"Mail.2005", macMailbox(3)},
    {"Old.mbx", ""},
    {"Eudora Settings", "settings\r"},
    {"notes.toc", macMailbox(1)},
    {"descmap.pce", macMailbox(1)},
    {"Work/", ""},
    {"Work/Projects", macMailbox(4, "\r")},
    {"Work/Deeper/", ""},
    {"Work/Deeper/x", macMailbox(5)},
    {"Spool/", ""},
    {"Spool/q", macMailbox(1)},
    {"Attachments Folder/", ""},
    {"Attachments Folder/a", macMailbox(1)},
    {"nickname/", ""},
    {"nickname/n", macMailbox(1)},
    {".hidden/", ""},
    {".hidden/h", macMailbox(1)},
};

// plainOutput(n) as --mac writes it: the charset that -C writes is Mac Roman's.
std::string macOutput(int n) {
    std::string s = plainOutput(n);
    for (size_t at = s.find("ISO-8859-1"); at != std::string::npos; at = s.find("ISO-8859-1", at))
        s.replace(at, 10, "macintosh");
    return s;
}

TEST(TreeMac, EveryFileThatBeginsWithASeparatorIsAMailbox) {
    TempDir t;
    const std::string in = t / "in";
    makeTree(in, macArchive);
    const Tree input = treeContents(in);
    struct Case {
        std::vector<std::string> options;
        Tree expected;
    };
    const std::vector<Case> cases = {
        {{}, {{"In", macOutput(1)}, {"Mail.2005", macOutput(3)}, {"Old.mbx", ""}, {"Out", macOutput(2)},
              {"Work/Deeper/x", macOutput(5)}, {"Work/Projects", macOutput(4)}}},
        // -R- stops the walk; -R++ walks what --mac walks.
        {{"-R-"}, {{"In", macOutput(1)}, {"Mail.2005", macOutput(3)}, {"Old.mbx", ""}, {"Out", macOutput(2)}}},
        {{"-R++"}, {{"In", macOutput(1)}, {"Mail.2005", macOutput(3)}, {"Old.mbx", ""}, {"Out", macOutput(2)},
                    {"Work/Deeper/x", macOutput(5)}, {"Work/Projects", macOutput(4)}}},
        // A Mac name has no extension to replace.
        {{"-xtxt"}, {{"In.txt", macOutput(1)}, {"Mail.2005.txt", macOutput(3)}, {"Old.txt", ""},
                     {"Out.txt", macOutput(2)}, {"Work/Deeper/x.txt", macOutput(5)},
                     {"Work/Projects.txt", macOutput(4)}}},
        {{"--local-folders"}, {{"In", macOutput(1)}, {"Mail.2005", macOutput(3)}, {"Old", ""},
                               {"Out", macOutput(2)}, {"Work", ""}, {"Work.sbd/Deeper", ""},
                               {"Work.sbd/Deeper.sbd/x", macOutput(5)}, {"Work.sbd/Projects", macOutput(4)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
        TempDir o;
        const std::string out = o / "out";
        makeDirs(out);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--mac", "-o" + out, in});
        RunResult r = runProgram(args);
        EXPECT_EQ(0, r.status);
        Tree files;
        for (const auto& entry : treeContents(out))
            if (entry.first.back() != '/') files.push_back(entry);
        EXPECT_EQ(c.expected, files);
        // Every mailbox without an index is warned about; the first warning says why
        // a Mac archive has none, once in the run.
        EXPECT_EQ(1u, occurrences(r.err, macNote));
        size_t first = r.err.find("no toc file; converting without:  ");
        ASSERT_NE(std::string::npos, first);
        EXPECT_EQ(macNote + ".\n", r.err.substr(r.err.find(".toc", first) + 4, macNote.size() + 2));
        EXPECT_EQ(0u, occurrences(r.err, "/Spool")) << r.err;
        EXPECT_EQ(0u, occurrences(r.err, "/nickname")) << r.err;
        EXPECT_EQ(0u, occurrences(r.err, "Attachments Folder")) << r.err;
        EXPECT_EQ(1u, occurrences(r.err, "mailbox has CR line ends; reading them as CR LF:  " + in + "/In."));
        EXPECT_EQ(0u, occurrences(r.err, "no mailbox found"));
        EXPECT_EQ(input, treeContents(in));
    }
}

// The note comes once per run, over every directory argument, and only with --mac.
TEST(TreeMac, TheMissingIndexNoteComesOnce) {
    TempDir t;
    const std::string a = t / "a", b = t / "b";
    makeTree(a, {{"descmap.pce", ""}, {"In", macMailbox(1)}});
    makeTree(b, {{"descmap.pce", ""}, {"Out.mbx", macMailbox(2)}});
    RunResult r = runProgram({"--mac", "-V1", a, b});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(warning("no toc file; converting without:  ", a + "/In.toc" + macNote) +
                  warning("no toc file; converting without:  ", b + "/Out.toc"),
              r.err);
    r = runProgram({"-V1", b});
    EXPECT_EQ(warning("no toc file; converting without:  ", b + "/Out.toc"), r.err);
}

// A directory argument under which the walk finds no mailbox is warned about; the
// warning counts the files that --mac would take, where --mac would walk.
TEST(TreeMac, NoMailboxFound) {
    struct Case {
        std::string name;
        Tree tree;
        std::vector<std::string> options;
        std::string message;  // empty: no warning
    };
    const std::string mac = "as the mailboxes of a Mac archive do (--mac converts them):  ";
    const std::vector<Case> cases = {
        {"empty", {}, {}, "no mailbox found:  "},
        {"archive", macArchive, {"-T0"}, ""},  // Old.mbx is a mailbox
        {"no mbx", {{"In", macMailbox(1)}, {"Out", macMailbox(1, "\r")}, {"Eudora Settings", "x\r"},
                    {"Work/", ""}, {"Work/Projects", macMailbox(1)}, {"Spool/", ""}, {"Spool/q", macMailbox(1)},
                    {"a.toc", macMailbox(1)}},
         {}, "no mailbox found; 3 files begin with a separator line, " + mac},
        {"no mbx, -R-",
         {{"In", macMailbox(1)}, {"Out", macMailbox(1)}, {"Work/", ""}, {"Work/Projects", macMailbox(1)}},
         {"-R-"}, "no mailbox found; 2 files begin with a separator line, " + mac},
        {"one", {{"Deep/", ""}, {"Deep/Mail/", ""}, {"Deep/Mail/In.mbx", macMailbox(1)}}, {},
         "no mailbox found; 1 file begins with a separator line, " + mac},
        {"zero bytes before the separator", {{"In", std::string(3, '\0') + macMailbox(1)}}, {},
         "no mailbox found; 1 file begins with a separator line, " + mac},
        {"not a separator", {{"In", "From x@y Mon Jan  3 2005\r\n"}, {"B", "\r\nFrom x@y Mon Jan  3 10:00:00 2005\r\n"}},
         {}, "no mailbox found:  "},
        {"--mac", {{"Eudora Settings", "x\r"}}, {"--mac"}, "no mailbox found:  "},
        {"silent", {{"In", macMailbox(1)}}, {"-V0"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const std::string in = t / "in";
        Tree tree = c.tree;
        tree.push_back({"descmap.pce", ""});
        makeTree(in, tree);
        std::vector<std::string> args = {"-V1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(in);
        RunResult r = runProgram(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.message.empty() ? "" : warning(c.message, in), r.err);
    }
    // A mailbox that is skipped was still found.
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeTree(in, {{"descmap.pce", ""}, {"In.mbx", macMailbox(1)}});
    makeTree(out, {{"In.mbx", "earlier\r\n"}});
    RunResult r = runProgram({"-T0", "-V1", "-o" + out, in});
    EXPECT_EQ(warning("skipping mailbox; output file exists:  ", out + "/In.mbx"), r.err);
    // Two arguments: each is judged on its own.
    const std::string empty = t / "empty";
    makeTree(empty, {{"descmap.pce", ""}});
    r = runProgram({"-T0", "-V1", in, empty});
    EXPECT_EQ(warning("no mailbox found:  ", empty), r.err);
}

// ------------------------------------------------------------------ example tree
// The bundled example mail directory (examples/), converted as `./quickstart example`
// does (from the top of the checkout, "-oout examples" into a fresh directory): the
// whole output tree and the console text, a second run that skips every mailbox, and
// the input tree left as it was.

const std::string sourceDir = BOXMENDER_SOURCE_DIR;
const std::string examples = sourceDir + "/examples";


std::string padded(const std::string& name) { return name + std::string(32 - name.size(), ' '); }


// Standard output up to the timing report.
std::string beforeTiming(const std::string& out) {
    return out.substr(0, out.find("\nProgram begin time:  "));
}

// The run stamp, as the timing report shows it ("Tue Feb 01 14:00:00 2005" and CR LF).
std::string runStampOf(const RunResult& r) {
    const std::string label = "\nProgram begin time:  ";
    size_t at = r.out.find(label);
    if (at == std::string::npos) return "";
    size_t end = r.out.find("\r\n", at);
    return r.out.substr(at + label.size(), end + 2 - at - label.size());
}

// The converted example tree. The fragment of Acme.mbx has no separator line of its
// own: it gets one with the run's start time, and its Date header is made from it; its
// text is its body, under a Subject that says what it is. A blank line ends each file.
Tree expectedTree(const std::string& stamp) {
    // Weekday, month, day, time and year of the stamp, as the date rule orders them.
    const std::string fragmentDate = stamp.substr(0, 3) + ", " + stamp.substr(8, 2) + " " +
                                     stamp.substr(4, 3) + " " + stamp.substr(20, 4) + " " +
                                     stamp.substr(11, 8) + " -0000";
    const std::string plain = "Content-type: text/plain; charset=ISO-8859-1\n";
    const std::string in =
        "From - Mon Jan 03 10:00:00 2005\n"
        "X-Mozilla-Status: 8001\n"
        "X-Mozilla-Status2: 00000000\n"
        "Return-Path: <ann@example.com>\n"
        "From: Ann Example <ann@example.com>\n"
        "To: you@example.org\n"
        "Subject: Minutes of the garden committee\n"
        "Date: Mon, 03 Jan 2005 09:58:12 +0100\n"
        "Message-ID: <20050103095812.1@example.com>\n" + plain +
        "\n"
        "Hello,\n"
        "\n"
        "the minutes are below.\n"
        "\n"
        ">From the chair: the shed roof is fixed.\n"
        ">From now on we meet on Tuesdays.\n"
        "\n"
        "Ann\n"
        "\n"
        "From - Tue Jan 04 18:30:05 2005\n"
        "X-Mozilla-Status: 8003\n"
        "X-Mozilla-Status2: 00000000\n"
        "From: Bob Sample <bob@example.net>\n"
        "To: you@example.org\n"
        "Subject: Photos of the new shed\n"
        "Date: Tue, 4 Jan 2005 18:29:40 +0000\n"
        "MIME-Version: 1.0\n"
        "Content-Type: text/html; charset=ISO-8859-1\n"
        "\n"
        "<html>\n"
        "<body><p>The new shed, <b>finally</b> finished.</p>\n"
        "</body></html>\n"
        "\n"
        "\n"
        "From - Wed Jan 05 08:15:00 2005\n"
        "X-Mozilla-Status: 8000\n"
        "X-Mozilla-Status2: 04000000\n"
        "X-Mozilla-Keys: $label2\n"
        "From: carol@example.org\n"
        "To: you@example.org\n"
        "Subject: Seed catalogue\n"
        "Date: Wed, 05 Jan 2005 08:14:51 -0500\n"
        "Content-Type: text/plain; charset=us-ascii; format=flowed\n"
        "\n"
        "Carol here. The seed catalogue arrived; shall I order \n"
        "the runner beans?\n"
        "\n";
    const std::string sent =
        "From - Thu Jan 06 12:00:00 2005\n"
        "X-Mozilla-Status: 8001\n"
        "X-Mozilla-Status2: 10000000\n"
        "Date: Thu, 06 Jan 2005 12:00:00 +0000\n"
        "To: ann@example.com\n"
        "From: you@example.org\n"
        "Subject: Re: Minutes of the garden committee\n"
        "X-Attachments: C:\\Eudora\\Attach\\shed-plan.pdf;\n" + plain +
        "\n"
        "Ann, the plan for the shed is attached.\n"
        "\n"
        "Attachment Converted: \"C:\\Eudora\\Attach\\shed-plan.pdf\"\n"
        "\n"
        "From - Fri Jan 07 07:45:00 2005\n"
        "X-Mozilla-Status: 8801\n"
        "X-Mozilla-Status2: 00000000\n"
        "Date: Fri, 07 Jan 2005 07:45:00 -0000\n"
        "To: bob@example.net\n"
        "From: you@example.org\n"
        "Subject: Saturday\n" + plain +
        "\n"
        "Bob, are you coming on Saturday?\n"
        "\n";
    const std::string trash =
        "From - Sat Jan 08 20:10:00 2005\n"
        "X-Mozilla-Status: 0001\n"
        "X-Mozilla-Status2: 00000000\n"
        "From: \"Dan Other\" <dan@example.net>\n"
        "Subject: Old newsletter\n"
        "Date: Sat, 08 Jan 2005 20:09:00 +0000\n" + plain +
        "\n"
        "Newsletter text that nobody read.\n"
        "Bye for now.\n"
        "\n"
        "From - Sun Jan 09 11:11:11 2005\n"
        "X-Mozilla-Status: 0001\n"
        "X-Mozilla-Status2: 00000000\n"
        "X-Recovered: by Boxmender 0.7\n"
        "Date: Sun, 09 Jan 2005 11:11:00 +0000\n"
        "From: eve@example.com\n"
        "Subject: Lost and found\n" + plain +
        "\n"
        "This message was glued to the one before it.\n"
        "\n"
        "From - Mon Jan 10 09:00:00 2005\n"
        "X-Mozilla-Status: 0001\n"
        "X-Mozilla-Status2: 10000000\n"
        "From: frank@example.com\n"
        "Subject: Invoice\n"
        "Date: Mon, 10 Jan 2005 09:00:00 +0000\n" + plain +
        "\n"
        "See the attached invoice.\n"
        "Attachment Converted: \"C:\\Eudora\\Attach\\invoice.pdf\"\n"
        "\n";
    const std::string acme =
        "From - Tue Feb 01 14:00:00 2005\n"
        "X-Mozilla-Status: 8001\n"
        "X-Mozilla-Status2: 00000000\n"
        "From: Grace Client <grace@acme.example.com>\n"
        "To: you@example.org\n"
        "Subject: Quote for the new site\n"
        "Date: Tue, 01 Feb 2005 13:59:00 +0000\n" + plain +
        "\n"
        "Dear customer,\n"
        "\n"
        "please find our quote below.\n"
        "\n"
        "Total: 1,200 EUR\n"
        "\n"
        "From - " + stamp.substr(0, 24) + "\n"
        "X-Mozilla-Status: 8001\n"
        "X-Mozilla-Status2: 00000000\n"
        "X-Fragment: Recovered by Boxmender 0.7\n"
        "Date: " + fragmentDate + "\n"
        "Subject: Recovered fragment of this mailbox\n" + plain +
        "\n"
        "this part of the message is all that the index still knows about.\n"
        "The revised total is 1,100 EUR.\n"
        "\n"
        "From - Thu Feb 03 09:00:00 2005\n"
        "X-Mozilla-Status: 8001\n"
        "X-Mozilla-Status2: 00000000\n"
        "From: you@example.org\n"
        "To: grace@acme.example.com\n"
        "Subject: Order\n"
        "Date: Thu, 03 Feb 2005 08:59:00 +0000\n" + plain +
        "\n"
        "We accept the revised quote.\n"
        "\n"
        "From - Thu Feb 03 16:20:00 2005\n"
        "X-Mozilla-Status: 0001\n"
        "X-Mozilla-Status2: 00000000\n"
        "X-Recovered: by Boxmender 0.7\n"
        "From: Grace Client <grace@acme.example.com>\n"
        "To: you@example.org\n"
        "Subject: Re: Order\n"
        "Date: Thu, 03 Feb 2005 16:19:00 +0000\n" + plain +
        "\n"
        "Thank you, the work starts on Monday.\n"
        "\n";
    const std::string home =
        "From - Sat Jan 15 16:00:00 2005\n"
        "X-Mozilla-Status: 8001\n"
        "X-Mozilla-Status2: 10000000\n"
        "From: Carol Sample <carol@example.com>\n"
        "To: you@example.org\n"
        "Subject: Photos of the garden\n"
        "Date: Sat, 15 Jan 2005 15:58:00 +0000\n"
        "Content-type: text/plain; charset=ISO-8859-1\n"
        "\n"
        "Here is the photo I took on Saturday.\n"
        "\n"
        "Attachment converted: Macintosh HD:Eudora Folder:Attachments Folder:garden photo.jpg "
        "(JPEG/ogle) (0003F2A1)\n"
        "\n"
        "From - Mon Jan 17 09:30:00 2005\n"
        "X-Mozilla-Status: 8003\n"
        "X-Mozilla-Status2: 10000000\n"
        "From: Dave Example <dave@example.net>\n"
        "To: you@example.org\n"
        "Subject: Application for the gardener's job\n"
        "Date: Mon, 17 Jan 2005 09:29:00 +0000\n"
        "Content-Type: text/plain; charset=iso-8859-1\n"
        "\n"
        "Dear committee,\n"
        "\n"
        "my r\xe9""sum\xe9"" is attached; I also looked at the shed plan.\n"
        "\n"
        "Attachment Converted: \"C:\\Eudora\\Attach\\R\xe9""sum\xe9"" Dave.doc\"\n"
        "Attachment Converted: \"C:\\Eudora\\Attach\\shed-plan.pdf\"\n"
        "\n"
        "From - Tue Jan 18 20:15:00 2005\n"
        "X-Mozilla-Status: 8000\n"
        "X-Mozilla-Status2: 10000000\n"
        "From: Ann Example <ann@example.com>\n"
        "To: you@example.org\n"
        "Subject: Budget\n"
        "Date: Tue, 18 Jan 2005 20:14:00 +0000\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed;\n"
        "	boundary=\"=_budget_2005\"\n"
        "\n"
        "This is a multi-part message in MIME format.\n"
        "\n"
        "--=_budget_2005\n"
        "Content-Type: text/plain; charset=us-ascii\n"
        "\n"
        "The budget is in the table; the notes are attached.\n"
        "Attachment Converted: \"C:\\Eudora\\Attach\\budget.csv\"\n"
        "\n"
        "--=_budget_2005\n"
        "Content-Type: text/plain; charset=us-ascii; name=\"notes.txt\"\n"
        "Content-Transfer-Encoding: base64\n"
        "Content-Disposition: attachment; filename=\"notes.txt\"\n"
        "\n"
        "QnV5IHRoZSByb29mIGZlbHQgYmVmb3JlIE1hcmNoLg0K\n"
        "--=_budget_2005--\n"
        "\n";
    return {{"Home.mbx", crlf(home)},
            {"In.mbx", crlf(in)},
            {"Projects_ 2005_.fol/", ""},
            {"Projects_ 2005_.fol/Clients_Acme.mbx", crlf(acme)},
            {"Sent.mbx", crlf(sent)},
            {"Trash_.mbx", crlf(trash)}};
}

TEST(TreeExample, QuickStartConvertsTheExampleTree) {
    const Tree input = treeContents(examples);
    ASSERT_EQ(18u, input.size());

    TempDir work;
    const std::string out = work / "out";
    makeDirs(out);
    RunResult r = runProgram({"-o" + out, "examples"}, sourceDir);
    ASSERT_EQ(0, r.status) << r.err;
    const std::string stamp = runStampOf(r);
    ASSERT_EQ(26u, stamp.size()) << r.out;
    EXPECT_EQ(expectedTree(stamp), treeContents(out));
    // Acme's index leaves out the message in whose middle its fragment entry points.
    EXPECT_EQ("\nboxmender:  Warning:  no toc file; converting without:  " + examples +
                  "/Trash.toc.\n\nboxmender:  Warning:  1 separator line begins outside every toc entry; "
                  "-T- converts its message too:  " + examples + "/Work.fol/Acme.mbx.\n",
              r.err);

    // Console: the three top-level mailboxes come in the file system's order, then the
    // folder, whose fragment notice stands inside its mailbox line.
    const std::string head =
        "Boxmender 0.7 Mailbox Converter\n"
        "Convert Eudora mailboxes to standard mbox format.\n"
        "Timezone detected as:  -0000\r\n"
        "\nConverting " + examples + "/*.mbx:\n";
    const std::vector<std::string> topLines = {
        padded("Trash_") + spin + counts(0, 1, 3, 3),
        padded("Sent") + spin + counts(0, 0, 2, 2),
        padded("Home") + spin + counts(0, 0, 3, 3),
        padded("In") + spin + counts(0, 0, 3, 3),
    };
    const std::string rest =
        "\nConverting " + examples + "/Work.fol/*.mbx:\n" +
        padded("Clients_Acme") + "Recovered message fragment begins:             \n"
        "this part of the message is all that the index still knows about.\r\n" +
        std::string(32, ' ') + counts(1, 1, 4, 4) +
        "\nTotals for " + examples + "/Work.fol/*.mbx:\n" + std::string(20, ' ') +
        field(1) + " " + counts(1, 1, 4, 4) +
        "\nTotals for " + examples + "/*.mbx:\n" + std::string(20, ' ') +
        field(5) + " " + counts(1, 2, 15, 15) +
        "\nTOTALS:" + std::string(13, ' ') + field(5) + " " + counts(1, 2, 15, 15) +
        "\nProgram begin time:  " + stamp;
    size_t topLength = topLines[0].size() + topLines[1].size() + topLines[2].size() + topLines[3].size();
    ASSERT_GE(r.out.size(), head.size() + topLength + rest.size());
    EXPECT_EQ(head, r.out.substr(0, head.size()));
    EXPECT_EQ(sortedLines(topLines[0] + topLines[1] + topLines[2] + topLines[3]),
              sortedLines(r.out.substr(head.size(), topLength)));
    EXPECT_EQ(rest, r.out.substr(head.size() + topLength, rest.size()));

    // The report-only run prints the same counts and writes nothing.
    TempDir elsewhere;
    RunResult report = runProgram({examples}, elsewhere.path);
    EXPECT_EQ(0, report.status);
    EXPECT_EQ(r.err, report.err);
    EXPECT_EQ(sortedLines(beforeTiming(r.out)), sortedLines(beforeTiming(report.out)));
    EXPECT_EQ(Tree{}, treeContents(elsewhere.path));

    // A second run without -o+ skips every mailbox and leaves the files alone.
    const Tree firstOutput = treeContents(out);
    RunResult again = runProgram({"-o" + out, "examples"}, sourceDir);
    EXPECT_EQ(0, again.status);
    auto skipped = [&](const std::string& file) {
        return "boxmender:  Warning:  skipping mailbox; output file exists:  " + out + "/" + file + ".";
    };
    EXPECT_EQ(sortedLines("\n" + skipped("Home.mbx") + "\n\n" + skipped("In.mbx") + "\n\n" +
                          skipped("Sent.mbx") + "\n\n" +
                          skipped("Trash_.mbx") + "\n\n" +
                          skipped("Projects_ 2005_.fol/Clients_Acme.mbx") + "\n" +
                          "\nboxmender:  Warning:  no toc file; converting without:  " + examples +
                          "/Trash.toc.\n"),
              sortedLines(again.err));
    EXPECT_NE(std::string::npos,
              again.out.find("\nTOTALS:" + std::string(13, ' ') + field(0) + " " + counts(0, 0, 0, 0)));
    EXPECT_EQ(firstOutput, treeContents(out));

    // With -o+ everything is written again from the start.
    RunResult overwrite = runProgram({"-o+" + out, "examples"}, sourceDir);
    EXPECT_EQ(0, overwrite.status);
    EXPECT_EQ(expectedTree(runStampOf(overwrite)), treeContents(out));

    EXPECT_EQ(input, treeContents(examples));
}

// The example tree's run with --attachments (examples/README.md): the files of examples/Attach go into the
// messages that name them (the Python and Dovecot checks in tests/mailreaders read
// them back); the mailboxes without files found are written as without the option.
TEST(TreeExample, AttachmentsOfTheExampleTree) {
    TempDir work;
    const std::string out = work / "out";
    makeDirs(out);
    RunResult r = runProgram({"-S-", "-o" + out, "--attachments", "examples"}, sourceDir);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("\n\nAttachments:  5 embedded,  1 not found.\n\nProgram begin time:  "));
    EXPECT_EQ("\nboxmender:  Warning:  no toc file; converting without:  " + examples + "/Trash.toc.\n"
              "\nboxmender:  Warning:  attachment file not found:  invoice.pdf, named in " + examples +
                  "/Trash.mbx.\n"
                  "\nboxmender:  Warning:  1 separator line begins outside every toc entry; -T- converts its "
                  "message too:  " + examples + "/Work.fol/Acme.mbx.\n",
              r.err);
    const Tree expected = expectedTree(runStampOf(r));
    const Tree written = treeContents(out);
    ASSERT_EQ(expected.size(), written.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const bool hasFiles = expected[i].first == "Home.mbx" || expected[i].first == "Sent.mbx";
        EXPECT_EQ(hasFiles, expected[i] != written[i]) << expected[i].first;
    }
}

}  // namespace
