// Mac archives: mailboxes without an extension, folders that are plain directories,
// no folder name maps and no index files (--mac); and the warning for a directory
// argument under which the walk finds no mailbox. Whole runs of the built program on
// small fixture trees.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/console_text.h"
#include "tests/support.h"

using namespace testing_support;
using namespace console_text;

namespace {

using Tree = std::vector<std::pair<std::string, std::string>>;

// A mailbox of n messages with the given line end.
std::string mailbox(int n, const std::string& end = "\r\n") {
    std::string s;
    for (int k = 1; k <= n; ++k)
        s += "From x@y Mon Jan  3 10:00:0" + std::to_string(k) + " 2005" + end + "Subject: m" + end + end +
             "body" + end;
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

void makeTree(const std::string& root, const Tree& entries) {
    makeDirs(root);
    for (const auto& [name, bytes] : entries) {
        if (!name.empty() && name.back() == '/') makeDirs(root + "/" + name);
        else writeFile(root + "/" + name, bytes);
    }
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
    {"In", mailbox(1, "\r")},
    {"Out", mailbox(2)},
    {"Mail.2005", mailbox(3)},
    {"Old.mbx", ""},
    {"Eudora Settings", "settings\r"},
    {"notes.toc", mailbox(1)},
    {"descmap.pce", mailbox(1)},
    {"Work/", ""},
    {"Work/Projects", mailbox(4, "\r")},
    {"Work/Deeper/", ""},
    {"Work/Deeper/x", mailbox(5)},
    {"Spool/", ""},
    {"Spool/q", mailbox(1)},
    {"Attachments Folder/", ""},
    {"Attachments Folder/a", mailbox(1)},
    {"nickname/", ""},
    {"nickname/n", mailbox(1)},
    {".hidden/", ""},
    {".hidden/h", mailbox(1)},
};

TEST(MacArchive, EveryFileThatBeginsWithASeparatorIsAMailbox) {
    TempDir t;
    const std::string in = t / "in";
    makeTree(in, macArchive);
    const Tree input = treeContents(in);
    struct Case {
        std::vector<std::string> options;
        Tree expected;
    };
    const std::vector<Case> cases = {
        {{}, {{"In", converted(1)}, {"Mail.2005", converted(3)}, {"Old.mbx", ""}, {"Out", converted(2)},
              {"Work/Deeper/x", converted(5)}, {"Work/Projects", converted(4)}}},
        // -R- stops the walk; -R++ walks what --mac walks.
        {{"-R-"}, {{"In", converted(1)}, {"Mail.2005", converted(3)}, {"Old.mbx", ""}, {"Out", converted(2)}}},
        {{"-R++"}, {{"In", converted(1)}, {"Mail.2005", converted(3)}, {"Old.mbx", ""}, {"Out", converted(2)},
                    {"Work/Deeper/x", converted(5)}, {"Work/Projects", converted(4)}}},
        // A Mac name has no extension to replace.
        {{"-xtxt"}, {{"In.txt", converted(1)}, {"Mail.2005.txt", converted(3)}, {"Old.txt", ""},
                     {"Out.txt", converted(2)}, {"Work/Deeper/x.txt", converted(5)},
                     {"Work/Projects.txt", converted(4)}}},
        {{"--local-folders"}, {{"In", converted(1)}, {"Mail.2005", converted(3)}, {"Old", ""},
                               {"Out", converted(2)}, {"Work", ""}, {"Work.sbd/Deeper", ""},
                               {"Work.sbd/Deeper.sbd/x", converted(5)}, {"Work.sbd/Projects", converted(4)}}},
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
TEST(MacArchive, TheMissingIndexNoteComesOnce) {
    TempDir t;
    const std::string a = t / "a", b = t / "b";
    makeTree(a, {{"descmap.pce", ""}, {"In", mailbox(1)}});
    makeTree(b, {{"descmap.pce", ""}, {"Out.mbx", mailbox(2)}});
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
TEST(MacArchive, NoMailboxFound) {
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
        {"no mbx", {{"In", mailbox(1)}, {"Out", mailbox(1, "\r")}, {"Eudora Settings", "x\r"},
                    {"Work/", ""}, {"Work/Projects", mailbox(1)}, {"Spool/", ""}, {"Spool/q", mailbox(1)},
                    {"a.toc", mailbox(1)}},
         {}, "no mailbox found; 3 files begin with a separator line, " + mac},
        {"no mbx, -R-", {{"In", mailbox(1)}, {"Out", mailbox(1)}, {"Work/", ""}, {"Work/Projects", mailbox(1)}},
         {"-R-"}, "no mailbox found; 2 files begin with a separator line, " + mac},
        {"one", {{"Deep/", ""}, {"Deep/Mail/", ""}, {"Deep/Mail/In.mbx", mailbox(1)}}, {},
         "no mailbox found; 1 file begins with a separator line, " + mac},
        {"zero bytes before the separator", {{"In", std::string(3, '\0') + mailbox(1)}}, {},
         "no mailbox found; 1 file begins with a separator line, " + mac},
        {"not a separator", {{"In", "From x@y Mon Jan  3 2005\r\n"}, {"B", "\r\nFrom x@y Mon Jan  3 10:00:00 2005\r\n"}},
         {}, "no mailbox found:  "},
        {"--mac", {{"Eudora Settings", "x\r"}}, {"--mac"}, "no mailbox found:  "},
        {"silent", {{"In", mailbox(1)}}, {"-V0"}, ""},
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
    makeTree(in, {{"descmap.pce", ""}, {"In.mbx", mailbox(1)}});
    makeTree(out, {{"In.mbx", "earlier\r\n"}});
    RunResult r = runProgram({"-T0", "-V1", "-o" + out, in});
    EXPECT_EQ(warning("skipping mailbox; output file exists:  ", out + "/In.mbx"), r.err);
    // Two arguments: each is judged on its own.
    const std::string empty = t / "empty";
    makeTree(empty, {{"descmap.pce", ""}});
    r = runProgram({"-T0", "-V1", in, empty});
    EXPECT_EQ(warning("no mailbox found:  ", empty), r.err);
}

}  // namespace
