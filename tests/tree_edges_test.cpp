// End-to-end tests of the mailbox tree on the edges of its input: map entries whose
// file name only begins with the wanted name, entries without a display name, links
// from the input tree into the output tree, maps, indexes and mailboxes that are no
// regular files, and -x extensions that would leave the output directory.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/console_text.h"
#include "tests/support.h"

using namespace testing_support;
using namespace console_text;

namespace {

using Tree = std::vector<std::pair<std::string, std::string>>;

std::string counts(unsigned mailboxesOrNothing, bool withMailboxes, unsigned messages) {
    std::string s = withMailboxes ? field(mailboxesOrNothing) + " " : "";
    return s + field(0) + " " + field(0) + " " + field(messages) + " " + field(messages) + "\n";
}

std::string mailboxLine(const std::string& name, unsigned messages) {
    return name + std::string(32 - name.size(), ' ') + spin + counts(0, false, messages);
}

std::string totals(const std::string& dir, unsigned mailboxes, unsigned messages) {
    return "\nTotals for " + dir + "/*.mbx:\n" + std::string(20, ' ') +
           counts(mailboxes, true, messages);
}

std::string runTotals(unsigned mailboxes, unsigned messages) {
    return "\nTOTALS:" + std::string(13, ' ') + counts(mailboxes, true, messages);
}

// A mailbox of one message that the default settings modify, and what they make of it.
const std::string box = crlf("From x@y Mon Jan  3 10:00:01 2005\nSubject: m\n\nbody\n");
const std::string boxConverted =
    crlf("From - Mon Jan  3 10:00:01 2005\nX-Mozilla-Status: 0001\n"
         "X-Mozilla-Status2: 00000000\nDate: Mon, 3 Jan 2005 10:00:01 -0000\n"
         "Subject: m\nContent-type: text/plain; charset=ISO-8859-1\n\nbody\n");
// The same mailbox with two messages, so that the outputs tell which input they are.
const std::string box2 = box + box;
const std::string box2Converted = boxConverted + crlf("\n") + boxConverted;

// ------------------------------------------------------------------ map entries

// "Old" is not "Old2": each folder gets its own line of the map, whatever the order
// of the lines, and nothing is skipped or overwritten.
TEST(TreeEdges, MapEntryMatchesTheWholeFileName) {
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
TEST(TreeEdges, EmptyDisplayNameIsNotMapped) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(in + "/Sub");
    makeDirs(out);
    writeFile(in + "/descmap.pce", ",Sub,F,N\r\n,E.mbx,S,N\r\n");
    writeFile(in + "/Sub/descmap.pce", "");
    writeFile(in + "/E.mbx", box);
    writeFile(in + "/Sub/In.mbx", box2);
    const std::string expectedProgress = heading(in) + mailboxLine("E.mbx", 1) +
                                         heading(in + "/Sub") + mailboxLine("In.mbx", 2) +
                                         totals(in + "/Sub", 1, 2) + totals(in, 2, 3) +
                                         runTotals(2, 3);
    RunResult r = runProgram({"-R++", "-T0", "-o=" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(expectedProgress, progress(r));
    EXPECT_EQ((Tree{{"E.mbx", boxConverted}, {"Sub/", ""}, {"Sub/In.mbx", box2Converted}}),
              treeContents(out));
}

// ------------------------------------------------------------------ links

// A folder that links into the output tree is the output tree: it is not walked, so
// the run does not nest copies of itself until the path is too long. The link may
// lead to the output root or anywhere below it.
TEST(TreeEdges, LinkIntoTheOutputTreeIsNotWalked) {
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
        EXPECT_EQ(heading(in) + heading(in + "/A.fol") + mailboxLine("X.mbx", 1) +
                      totals(in + "/A.fol", 1, 1) + totals(in, 1, 1) + runTotals(1, 1),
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
TEST(TreeEdges, InputTreeInsideTheOutputTree) {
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

// ------------------------------------------------------------------ no regular file

// A map or an index that is no regular file (a FIFO no one writes to, a device, a
// directory) is passed over with a warning, as if it were not there; with or without
// an output tree, and nothing waits for the FIFO.
TEST(TreeEdges, MapOrIndexThatIsNoRegularFile) {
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
            EXPECT_EQ(heading(in) + mailboxLine("In.mbx", 1) + totals(in, 1, 1) + runTotals(1, 1),
                      progress(r));
            EXPECT_EQ((Tree{{"In.mbx", boxConverted}}), treeContents(out));
        }
        // An index that must be used and is no file fails the run before the mailbox.
        if (!isMap) {
            TempDir o;
            RunResult r = runProgram({"-T2", "-o=" + o.path, in});
            EXPECT_EQ(3, r.status);
            EXPECT_EQ(statement("Toc file is not a regular file:  ", path), r.err);
            EXPECT_EQ(heading(in), progress(r));
            EXPECT_EQ(Tree{}, treeContents(o.path));
        }
    }
}

// A mailbox that is a FIFO or a link to a device is no mailbox file: it is never
// opened, and the run goes on.
TEST(TreeEdges, MailboxThatIsNoRegularFile) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(in);
    makeDirs(out);
    writeFile(in + "/descmap.pce", "");
    ASSERT_EQ(0, mkfifo((in + "/F.mbx").c_str(), 0600));
    ASSERT_EQ(0, symlink("/dev/zero", (in + "/Z.mbx").c_str()));
    RunResult r = runProgram({"-T0", "-o=" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(warning("no mailbox found:  ", in), r.err);
    EXPECT_EQ(heading(in) + totals(in, 0, 0) + runTotals(0, 0), progress(r));
    EXPECT_EQ(Tree{}, treeContents(out));
}

// ------------------------------------------------------------------ -x

// An extension with a path separator is a wrong option: nothing is converted, and no
// file is written into a directory that happens to have the mailbox's name.
TEST(TreeEdges, ExtensionWithAPathSeparator) {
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
TEST(TreeEdges, ExtensionThatWouldLeaveOnlyDots) {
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

}  // namespace
