// End-to-end tests of the mailbox tree: the folder name map, the mailbox job and the
// directory walk, run through the built program on small fixture trees. Output trees
// and console text are compared byte for byte.
//
// Where a level of a fixture holds more than one mailbox or folder, the listing order
// is the file system's, so those tests compare sorted trees or sets of lines.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/run.h"
#include "base/settings.h"
#include "tests/console_text.h"
#include "tests/support.h"
#include "tree/tree.h"

using namespace testing_support;
using namespace console_text;

namespace {

using Tree = std::vector<std::pair<std::string, std::string>>;

const std::string noMap = "no descmap.pce file; converting without:  ";

std::string mailboxLine(const std::string& name, unsigned fragments, unsigned recovered,
                        unsigned modified, unsigned messages) {
    size_t column = name.size() % 80;
    std::string s = name;
    if (column >= 32) {
        s += "\n";
        column = 0;
    }
    s += std::string(32 - column, ' ');
    return s + spin + field(fragments) + " " + field(recovered) + " " + field(modified) + " " +
           field(messages) + "\n";
}

std::string fiveFields(unsigned mailboxes, unsigned fragments, unsigned recovered,
                       unsigned modified, unsigned messages) {
    return field(mailboxes) + " " + field(fragments) + " " + field(recovered) + " " +
           field(modified) + " " + field(messages) + "\n";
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

std::vector<std::string> headingsOf(const std::string& out) {
    std::vector<std::string> found;
    for (const std::string& line : sortedLines(out))
        if (line.rfind("Converting ", 0) == 0) found.push_back(line);
    return found;
}

Tree sortedTree(Tree t) {
    std::sort(t.begin(), t.end());
    return t;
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

// Message k (1 to 9) of a fixture mailbox: it has no Date, From or Content-type header.
std::string message(int k) {
    std::string n = std::to_string(k);
    return crlf("From x@y Mon Jan  3 10:00:0" + n + " 2005\nSubject: m" + n + "\n\nbody " + n +
                "\n");
}

std::string mailbox(int messages) {
    std::string s;
    for (int k = 1; k <= messages; ++k) s += message(k);
    return s;
}

// Message k as the default settings write it: the address becomes "-", the status
// pair follows the separator, a Date header is made from the separator (zone -0000),
// and a Content-type header is added at the end of the header block. A message after
// the first follows a body line, so a blank line goes in front of it.
std::string converted(int k, const std::string& status = "0001",
                      const std::string& status2 = "00000000") {
    std::string n = std::to_string(k);
    std::string s = k > 1 ? "\n" : "";
    s += "From - Mon Jan  3 10:00:0" + n + " 2005\n";
    s += "X-Mozilla-Status: " + status + "\nX-Mozilla-Status2: " + status2 + "\n";
    s += "Date: Mon, 3 Jan 2005 10:00:0" + n + " -0000\n";
    s += "Subject: m" + n + "\nContent-type: text/plain; charset=ISO-8859-1\n\nbody " + n + "\n";
    return crlf(s);
}

std::string convertedMailbox(int messages) {
    std::string s;
    for (int k = 1; k <= messages; ++k) s += converted(k);
    return s;
}

RunResult run(const std::vector<std::string>& args) { return runProgram(args); }

// ------------------------------------------------------------------ names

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
        writeFile(in + "/" + c.mailboxName, mailbox(1));
        const std::string expectedErr = c.map ? "" : warning(noMap, in + "/descmap.pce");
        const std::string expectedProgress = heading(in) + mailboxLine(c.shownName, 0, 0, 1, 1) +
                                             totals(in, 1, 1, 1) + runTotals(1, 1, 1);

        std::vector<std::string> args = {"-T0", "-o=" + out, in};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = run(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(expectedErr, r.err);
        EXPECT_EQ(expectedProgress, progress(r));
        EXPECT_EQ((Tree{{c.outputName, converted(1)}}), treeContents(out));

        // Without -o the same is looked up, counted and shown, and nothing is written.
        args.erase(args.begin() + 1);
        RunResult report = run(args);
        EXPECT_EQ(0, report.status);
        EXPECT_EQ(expectedErr, report.err);
        EXPECT_EQ(expectedProgress, progress(report));
        EXPECT_EQ((Tree{{c.outputName, converted(1)}}), treeContents(out));
    }
}

// ------------------------------------------------------------------ walk

TEST(TreeWalk, RecursionSettingsAndFolderNames) {
    TempDir t;
    const std::string in = t / "in";
    makeDirs(in);
    writeFile(in + "/descmap.pce", "Projects: 2005?,Work.fol,F,N\nQueue,Spool,F,N\n");
    writeFile(in + "/Top.mbx", mailbox(1));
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
        writeFile(in + "/" + dir + "/" + box, mailbox(1));
    }
    const Tree input = treeContents(in);
    const std::string one = converted(1);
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
    writeFile(first + "/T.mbx", mailbox(1));
    writeFile(first + "/A.fol/A.mbx", mailbox(2));
    writeFile(first + "/A.fol/B.fol/B.mbx", mailbox(3));
    writeFile(second + "/C.mbx", mailbox(1));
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
                    {"A.fol/A.mbx", convertedMailbox(2)},
                    {"A.fol/B.fol/", ""},
                    {"A.fol/B.fol/B.mbx", convertedMailbox(3)},
                    {"C.mbx", convertedMailbox(1)},
                    {"E.fol/", ""},
                    {"T.mbx", convertedMailbox(1)}}),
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

// ------------------------------------------------------------------ index use

TEST(TreeJob, IndexUseByTheTSetting) {
    const std::string box = mailbox(2);
    const std::string toc =
        tocBytes({{0, (int32_t)message(1).size(), 2, 0, 0, 0},
                  {(int32_t)message(1).size(), (int32_t)message(2).size(), 0, 0, 0, 1}});
    const std::string byIndex = converted(1, "0003") + converted(2, "0000", "02000000");
    const std::string bySeparators = convertedMailbox(2);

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
            // Fails before any name is shown or any output is made.
            EXPECT_EQ(3, r.status);
            EXPECT_EQ(failure("no .toc file:  ", tocPath, "No such file or directory"), r.err);
            EXPECT_EQ(heading(in), progress(r));
            EXPECT_EQ(Tree{}, treeContents(out));
        }
    }
}

// ------------------------------------------------------------------ output files

TEST(TreeJob, ExistingOutputIsSkippedWithoutOverwriteAndRewrittenWithIt) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(in);
    makeDirs(out);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/In.mbx", mailbox(2));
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
    EXPECT_EQ((Tree{{"In.mbx", convertedMailbox(2)}}), treeContents(out));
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
        writeFile(in + "/A.mbx", mailbox(1));
        writeFile(in + "/B.mbx", mailbox(2));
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
            EXPECT_EQ(sortedTree({{c.first, convertedMailbox(aFirst ? 1 : 2)},
                                  {c.second, convertedMailbox(aFirst ? 2 : 1)}}),
                      treeContents(out));
        } else {
            EXPECT_EQ("", r.err);
            EXPECT_EQ((Tree{{"SAME.mbx", convertedMailbox(2)}, {"Same.mbx", convertedMailbox(1)}}),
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
    writeFile(one + "/In.mbx", mailbox(1));
    writeFile(two + "/In.mbx", mailbox(2));
    // In-2.mbx is taken as well, by the first argument's second mailbox.
    writeFile(one + "/descmap.pce", "In-2,Other.mbx\n");
    writeFile(one + "/Other.mbx", mailbox(3));
    RunResult r = run({"-T0", "-o" + out, one, two});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(warning("output file written already in this run:  ", out + "/In.mbx; " + two +
                                                                    "/In.mbx goes to " + out + "/In-3.mbx"),
              r.err);
    EXPECT_EQ((Tree{{"In-2.mbx", convertedMailbox(3)}, {"In-3.mbx", convertedMailbox(2)},
                    {"In.mbx", convertedMailbox(1)}}),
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
        writeFile(in + "/A.mbx", mailbox(1));
        writeFile(in + "/B.mbx", mailbox(2));
        writeFile(in + "/C.mbx", mailbox(3));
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
        Tree expected = {{"Same.mbx", convertedMailbox(messagesOf(order[0]))},
                         {"Same-2.mbx", convertedMailbox(messagesOf(order[1]))},
                         {"Same-3.mbx", "old"}};
        if (overwrite) {
            err += gone("Same.mbx", 2, "Same-4.mbx");
            expected.push_back({"Same-4.mbx", convertedMailbox(messagesOf(order[2]))});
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
        writeFile(in + "/In.mbx", mailbox(1));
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
            makeDirs(out + "/In.mbx");
            expectedErr = failure("opening output file ", out + "/In.mbx", "Is a directory");
        }
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-T0", "-o=" + out, in});
        RunResult r = run(args);
        EXPECT_EQ(3, r.status);
        EXPECT_EQ(expectedErr, r.err);
        EXPECT_EQ(expectedProgress, progress(r));
    }
}

// ------------------------------------------------------------------ guards

TEST(TreeGuards, MapAndIndexNamesInAnyLetterCase) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(in);
    makeDirs(out);
    writeFile(in + "/DESCMAP.PCE", "Inbox,IN.MBX,S,N\r\n");
    writeFile(in + "/In.mbx", mailbox(1));
    writeFile(in + "/IN.TOC", tocBytes({{0, (int32_t)message(1).size(), 2, 0, 0, 0}}));
    RunResult r = run({"-T2", "-o=" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(heading(in) + mailboxLine("Inbox", 0, 0, 1, 1) + totals(in, 1, 1, 1) +
                  runTotals(1, 1, 1),
              progress(r));
    EXPECT_EQ((Tree{{"Inbox.mbx", converted(1, "0003")}}), treeContents(out));
}

TEST(TreeGuards, OutputFileThatIsTheInputFile) {
    TempDir t;
    const std::string in = t / "in";
    makeDirs(in);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/In.mbx", mailbox(1));
    writeFile(in + "/In.toc", tocBytes({{0, (int32_t)message(1).size(), 1, 0, 0, 0}}));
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

TEST(TreeGuards, OutputTreeInsideTheInputTree) {
    TempDir t;
    const std::string in = t / "in", out = in + "/out.fol";
    makeDirs(in + "/Work.fol");
    makeDirs(out);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/Work.fol/descmap.pce", "");
    writeFile(in + "/In.mbx", mailbox(1));
    writeFile(in + "/Work.fol/W.mbx", mailbox(2));

    RunResult r = run({"-T0", "-o=" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(warning("skipping output directory:  ", out), r.err);
    EXPECT_EQ(heading(in) + mailboxLine("In.mbx", 0, 0, 1, 1) + heading(in + "/Work.fol") +
                  mailboxLine("W.mbx", 0, 0, 2, 2) + totals(in + "/Work.fol", 1, 2, 2) +
                  totals(in, 2, 3, 3) + runTotals(2, 3, 3),
              progress(r));
    EXPECT_EQ((Tree{{"In.mbx", convertedMailbox(1)},
                    {"Work.fol/", ""},
                    {"Work.fol/W.mbx", convertedMailbox(2)}}),
              treeContents(out));
}

TEST(TreeGuards, SymbolicLinkCycle) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(in + "/Work.fol");
    makeDirs(out);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/Work.fol/descmap.pce", "");
    writeFile(in + "/Work.fol/W.mbx", mailbox(1));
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
    EXPECT_EQ((Tree{{"Work.fol/", ""}, {"Work.fol/W.mbx", convertedMailbox(1)}}),
              treeContents(out));
}

// Paths that would pass 1000 characters are refused: a deep input tree, a map path
// that no longer fits behind a directory, and an output name made long by the map.
TEST(TreeGuards, PathTooLong) {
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
    writeFile(lastPath + "/abcdefgh.mbx", mailbox(1));  // 989 + 12 characters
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
    writeFile(in2 + "/In.mbx", mailbox(1));
    RunResult r = run({"-T0", "-o=" + out2, in2});
    EXPECT_EQ(3, r.status);
    EXPECT_EQ(statement("Path too long:  ", out2), r.err);
    EXPECT_EQ(heading(in2), progress(r));
    EXPECT_EQ(Tree{}, treeContents(out2));
}

// With no descriptor to spare while the map is open, the directory cannot be listed:
// an error, not an empty folder.
TEST(TreeGuards, DirectoryThatCannotBeListed) {
    TempDir t;
    const std::string in = t / "in";
    makeDirs(in);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/In.mbx", mailbox(1));
    RunResult r = runProgram({in}, "", {}, 4);
    EXPECT_EQ(3, r.status);
    EXPECT_EQ(failure("listing directory ", in, "Too many open files"), r.err);
    EXPECT_EQ(heading(in), progress(r));
}

}  // namespace
