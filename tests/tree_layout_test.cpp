// Output names the mail client can take as they are: the Mozilla profile layout of
// --local-folders, and folder name maps written in the Windows code page over file
// names in UTF-8. Whole runs of the built program on small fixture trees; output
// trees and console text are compared byte for byte.

#include <gtest/gtest.h>

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/console_text.h"
#include "tests/support.h"
#include "text/text.h"
#include "tree/tree.h"

using namespace testing_support;
using namespace console_text;

namespace {

using Tree = std::vector<std::pair<std::string, std::string>>;

std::string mailboxLine(const std::string& name, unsigned messages) {
    size_t column = name.size() % 80;
    std::string s = name;
    if (column >= 32) {
        s += "\n";
        column = 0;
    }
    return s + std::string(32 - column, ' ') + spin + field(0) + " " + field(0) + " " +
           field(messages) + " " + field(messages) + "\n";
}

std::string totalsLine(const std::string& label, unsigned mailboxes, unsigned messages) {
    return label + field(mailboxes) + " " + field(0) + " " + field(0) + " " + field(messages) +
           " " + field(messages) + "\n";
}

std::string totals(const std::string& dir, unsigned mailboxes, unsigned messages) {
    return "\nTotals for " + dir + "/*.mbx:\n" + totalsLine(std::string(20, ' '), mailboxes, messages);
}

std::string runTotals(unsigned mailboxes, unsigned messages) {
    return "\nTOTALS:" + totalsLine(std::string(13, ' '), mailboxes, messages);
}

// A mailbox of n messages without Date, From or Content-type header.
std::string mailbox(int n) {
    std::string s;
    for (int k = 1; k <= n; ++k)
        s += crlf("From x@y Mon Jan  3 10:00:0" + std::to_string(k) + " 2005\nSubject: m\n\nbody\n");
    return s;
}

// The same as the default settings write it.
std::string converted(int n) {
    std::string s;
    for (int k = 1; k <= n; ++k) {
        std::string d = std::to_string(k);
        s += crlf(std::string(k > 1 ? "\n" : "") + "From - Mon Jan  3 10:00:0" + d +
                  " 2005\nX-Mozilla-Status: 0001\nX-Mozilla-Status2: 00000000\n"
                  "Date: Mon, 3 Jan 2005 10:00:0" + d +
                  " -0000\nSubject: m\nContent-type: text/plain; charset=ISO-8859-1\n\nbody\n");
    }
    return s;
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

// ------------------------------------------------------------------ profile layout

// A tree with every kind of name at two levels: a folder whose display name is the
// name of a mailbox beside it ("Work.fol" shown as "Work", and "Work.mbx"), a folder
// with a mailbox of its own name under -x only, unmapped folders and mailboxes, a
// folder in a folder, a mapped mailbox, and a plain directory for -R++. The number of
// messages tells the mailboxes apart.
TEST(LocalFolders, NestedFoldersUnmappedNamesAndTheExtension) {
    TempDir t;
    const std::string in = t / "in";
    makeTree(in, {{"descmap.pce", "Work,Work.fol,F,N\r\nInbox,In.mbx,S,N\r\n"},
                  {"In.mbx", mailbox(1)},
                  {"Work.mbx", mailbox(2)},
                  {"Old.fol/", ""},
                  {"Old.fol/descmap.pce", ""},
                  {"Old.fol/Misc.mbx", mailbox(3)},
                  {"Work.fol/", ""},
                  {"Work.fol/descmap.pce", "Clients,Acme.fol,F,N\r\n"},
                  {"Work.fol/Notes.mbx", mailbox(4)},
                  {"Work.fol/Acme.fol/", ""},
                  {"Work.fol/Acme.fol/descmap.pce", ""},
                  {"Work.fol/Acme.fol/a.b.mbx", mailbox(5)},
                  {"Spool/", ""},
                  {"Spool/descmap.pce", ""},
                  {"Spool/Queue.mbx", mailbox(6)}});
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
                   {{"Inbox", converted(1)}, {"Work", converted(2)}, {"Old.sbd/Misc", converted(3)},
                    {"Work.sbd/Notes", converted(4)}, {"Work.sbd/Clients.sbd/a.b", converted(5)}}})},
        // Any other directory keeps its whole name.
        {{"-R++"}, join({folders,
                         {{"Inbox", converted(1)}, {"Work", converted(2)},
                          {"Old.sbd/Misc", converted(3)}, {"Work.sbd/Notes", converted(4)},
                          {"Work.sbd/Clients.sbd/a.b", converted(5)}, {"Spool.sbd/", ""},
                          {"Spool", ""}, {"Spool.sbd/Queue", converted(6)}}})},
        // -x names the mailbox files; the folder Work then gets an empty file of its own.
        {{"-xtxt"}, join({folders,
                          {{"Inbox.txt", converted(1)}, {"Work.txt", converted(2)}, {"Work", ""},
                           {"Old.sbd/Misc.txt", converted(3)}, {"Work.sbd/Notes.txt", converted(4)},
                           {"Work.sbd/Clients.sbd/a.b.txt", converted(5)}}})},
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
TEST(LocalFolders, ConsoleTextOfANestedRun) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(out);
    makeTree(in, {{"descmap.pce", "Projects: 2005?,Work.fol,F,N\n"},
                  {"Work.fol/", ""},
                  {"Work.fol/descmap.pce", "Clients/Acme,Acme.mbx,S,N\n"},
                  {"Work.fol/Acme.mbx", mailbox(2)}});
    RunResult r = runProgram({"-T0", "--local-folders", "-o" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(heading(in) + heading(in + "/Work.fol") + mailboxLine("Clients_Acme", 2) +
                  totals(in + "/Work.fol", 1, 2) + totals(in, 1, 2) + runTotals(1, 2),
              progress(r));
    EXPECT_EQ((Tree{{"Projects_ 2005_", ""},
                    {"Projects_ 2005_.sbd/", ""},
                    {"Projects_ 2005_.sbd/Clients_Acme", converted(2)}}),
              treeContents(out));
}

// What stands at the name of a folder's mbox file before the run is never written
// to: a file keeps its bytes (under -o+ as well), a directory or a link that leads
// nowhere gets a warning and the run goes on.
TEST(LocalFolders, SomethingWhereTheFolderFileBelongs) {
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
                      {"Work.fol/W.mbx", mailbox(1)}});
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
        EXPECT_EQ(join({before, {{"Work.sbd/", ""}, {"Work.sbd/W", converted(1)}}}), treeContents(out));
        EXPECT_FALSE(exists(t / "nowhere"));
    }
}

// ------------------------------------------------------------------ names the client opens

// The client hides a name that begins with '.', cannot open one that holds a control
// character, and looks for a name of more than 55 characters (UTF-16 units) under a
// hashed name of its own. The layout's names avoid all three; the plain layout keeps
// the names as they were.
TEST(LocalFolders, NamesTheClientOpens) {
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
            makeTree(in, {{"descmap.pce", c.map}, {c.fileName, mailbox(1)}});
            makeDirs(out);
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"-T0", "-V1", "-o" + out, in});
            if (layout) args.insert(args.begin(), "--local-folders");
            RunResult r = runProgram(args);
            EXPECT_EQ(0, r.status);
            EXPECT_EQ("", r.err);
            EXPECT_EQ((Tree{{layout ? c.layoutName : c.plainName, converted(1)}}), treeContents(out));
        }
    }
}

// The name rules on their own: what counts as a character, and what is replaced.
TEST(LocalFolders, ClientNameRules) {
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
TEST(LocalFolders, FolderNamesAndCollisionsWithinTheLimit) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    const std::string long1 = std::string(56, 'n') + "1", long2 = std::string(56, 'n') + "2";
    makeTree(in, {{"descmap.pce", ".Work\x7F" + std::string(60, 'w') + ",Work.fol,F,N\n"},
                  {long1 + ".mbx", mailbox(1)},
                  {long2 + ".mbx", mailbox(2)},
                  {"Work.fol/", ""},
                  {"Work.fol/descmap.pce", ""},
                  {"Work.fol/.In.mbx", mailbox(3)}});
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
    EXPECT_EQ(join({{{cut, converted(first == long1 ? 1 : 2)},
                     {std::string(53, 'n') + "-2", converted(first == long1 ? 2 : 1)},
                     {folder, ""},
                     {folder + ".sbd/", ""},
                     {folder + ".sbd/_In", converted(3)}}}),
              treeContents(out));
}

// The empty mbox file that the run made for a folder takes the messages of a mailbox
// of the same name that comes later in the run; a third mailbox of that name then
// finds a file the run wrote. An empty file of an earlier run is an output that
// exists, as always.
TEST(LocalFolders, TheRunsOwnFolderFileTakesALaterMailbox) {
    TempDir t;
    const std::string in1 = t / "in1", in2 = t / "in2", in3 = t / "in3";
    makeTree(in1, {{"descmap.pce", ""}, {"Work.fol/", ""}, {"Work.fol/descmap.pce", ""},
                   {"Work.fol/S.mbx", mailbox(1)}});
    makeTree(in2, {{"descmap.pce", ""}, {"Work.mbx", mailbox(2)}});
    makeTree(in3, {{"descmap.pce", ""}, {"Work.mbx", mailbox(3)}});
    {
        TempDir o;
        const std::string out = o / "out";
        makeDirs(out);
        RunResult r = runProgram({"-T0", "-V1", "--local-folders", "-o" + out, in1, in2, in3});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(warning("output file written already in this run:  ",
                          out + "/Work; " + in3 + "/Work.mbx goes to " + out + "/Work-2"),
                  r.err);
        EXPECT_EQ((Tree{{"Work", converted(2)},
                        {"Work-2", converted(3)},
                        {"Work.sbd/", ""},
                        {"Work.sbd/S", converted(1)}}),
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
        EXPECT_EQ((Tree{{"Work", ""}, {"Work.sbd/", ""}, {"Work.sbd/S", converted(1)}}), treeContents(out));
    }
}

// --local-folders=NAME: every directory argument inside one top folder, so that the
// tree can be copied into a profile's Local Folders beside what is there.
TEST(LocalFolders, TopFolder) {
    TempDir t;
    const std::string in1 = t / "in1", in2 = t / "in2";
    makeTree(in1, {{"descmap.pce", "Inbox,In.mbx\n"}, {"In.mbx", mailbox(1)}, {"Work.fol/", ""},
                   {"Work.fol/descmap.pce", ""}, {"Work.fol/S.mbx", mailbox(2)}});
    makeTree(in2, {{"descmap.pce", ""}, {"Trash.mbx", mailbox(3)}});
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
                        {d + "Inbox", converted(1)},
                        {d + "Trash", converted(3)},
                        {d + "Work", ""},
                        {d + "Work.sbd/", ""},
                        {d + "Work.sbd/S", converted(2)}}),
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
                        {"Eudora.sbd/Trash", converted(3)}}),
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

// ------------------------------------------------------------------ Windows-1252 maps

TEST(MapEncodings, WindowsCodePageMapOverUtf8FileNames) {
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
        makeTree(in, {{"descmap.pce", c.map}, {c.fileName, mailbox(1)}});
        makeDirs(out);
        RunResult r = runProgram({"-T0", "-o" + out, in});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(heading(in) + mailboxLine(c.shownName, 1) + totals(in, 1, 1) + runTotals(1, 1),
                  progress(r));
        EXPECT_EQ((Tree{{c.outputName, converted(1)}}), treeContents(out));
    }
}

// Folder names take the same way, with and without the profile layout.
TEST(MapEncodings, WindowsCodePageFolderNames) {
    const std::string cafe = "Caf\xC3\xA9";
    TempDir t;
    const std::string in = t / "in";
    makeTree(in, {{"descmap.pce", "\xC9t\xE9,R\xE9sum\xE9s.fol,F,N\r\n"},
                  {"R\xC3\xA9sum\xC3\xA9s.fol/", ""},
                  {"R\xC3\xA9sum\xC3\xA9s.fol/descmap.pce", "Caf\xE9,Caf\xE9.mbx,S,N\r\n"},
                  {"R\xC3\xA9sum\xC3\xA9s.fol/" + cafe + ".mbx", mailbox(1)}});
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
            layout ? Tree{{folder, ""}, {folder + ".sbd/", ""}, {folder + ".sbd/" + cafe, converted(1)}}
                   : Tree{{folder + ".fol/", ""}, {folder + ".fol/" + cafe + ".mbx", converted(1)}};
        EXPECT_EQ(expected, treeContents(out));
    }
}

// Mac Roman: the letters of names written on a Mac, and whole names as UTF-8.
TEST(MapEncodings, MacRomanBytes) {
    const std::pair<unsigned char, std::string> cases[] = {
        {'a', "a"},          {0x80, "\xC3\x84"},     {0x8A, "\xC3\xA4"},     {0x8E, "\xC3\xA9"},
        {0x9F, "\xC3\xBC"}, {0xA5, "\xE2\x80\xA2"}, {0xA7, "\xC3\x9F"},     {0xCA, "\xC2\xA0"},
        {0xD5, "\xE2\x80\x99"}, {0xDB, "\xE2\x82\xAC"}, {0xF0, "\xEF\xA3\xBF"}, {0xFF, "\xCB\x87"},
    };
    for (const auto& [byte, utf8] : cases) {
        char form[3];
        EXPECT_EQ(utf8, std::string(form, (size_t)macRomanToUtf8(byte, form))) << (int)byte;
    }
    char name[64];
    copyMacRomanAsUtf8(name, "Notizen f\x9fr J\x9frgen.txt", sizeof name);
    EXPECT_STREQ("Notizen f\xC3\xBCr J\xC3\xBCrgen.txt", name);
    // Whole characters only: no room for the second byte of the u-umlaut.
    copyMacRomanAsUtf8(name, "f\x9f", 3);
    EXPECT_STREQ("f", name);
}

// The conversion of each byte against the C library's own table of the code page.
TEST(MapEncodings, WindowsCodePageTableAndUtf8Test) {
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
    if (cd == (iconv_t)-1) GTEST_SKIP() << "no WINDOWS-1252 in iconv";
    const std::string undefined = "\x81\x8D\x8F\x90\x9D";
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        char form[3];
        std::string ours(form, (size_t)windows1252ToUtf8((unsigned char)b, form));
        EXPECT_TRUE(isUtf8(ours.c_str()));
        if (undefined.find((char)b) != std::string::npos) {
            EXPECT_EQ(std::string("\xC2") + (char)b, ours);
            continue;
        }
        char in[1] = {(char)b};
        char outBytes[8];
        char* ip = in;
        char* op = outBytes;
        size_t il = 1, ol = sizeof outBytes;
        ASSERT_NE((size_t)-1, iconv(cd, &ip, &il, &op, &ol));
        EXPECT_EQ(std::string(outBytes, (size_t)(op - outBytes)), ours);
    }
    iconv_close(cd);

    const std::vector<std::pair<std::string, bool>> texts = {
        {"", true}, {"plain", true}, {"Caf\xC3\xA9", true}, {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x93\xA7", true}, {"\xF4\x8F\xBF\xBF", true}, {"\xED\x9F\xBF", true},
        {"Caf\xE9", false}, {"Caf\xC3", false}, {"\xC3(", false}, {"\x80", false},
        {"\xC0\xAF", false}, {"\xC1\xBF", false}, {"\xE0\x80\xAF", false},
        {"\xF0\x80\x80\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false}, {"\xE2\x82", false}, {"\xFF", false},
    };
    for (const auto& [text, valid] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(valid, isUtf8(text.c_str()));
    }
}

}  // namespace
