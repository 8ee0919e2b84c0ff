// Whole runs of the built program on small fixture trees, for the layouts and rules of
// the directory walk, the mailbox job and the mailbox line that the other end-to-end
// tests leave open: name padding by length, the spinner's running count, failures
// below the top directory, map read errors, folder display names, the order of the
// job's warnings, and links that stand where an output name belongs.
//
// Every expectation is written out by hand; each fixture level holds one entry where
// the console text depends on the listing order.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/console_text.h"
#include "tests/support.h"

using namespace testing_support;
using namespace console_text;

namespace {

using Tree = std::vector<std::pair<std::string, std::string>>;

const std::string blanks32(32, ' ');


std::string counts(unsigned fragments, unsigned recovered, unsigned modified, unsigned messages) {
    return field(fragments) + " " + field(recovered) + " " + field(modified) + " " +
           field(messages) + "\n";
}


std::string totals(const std::string& dir, unsigned mailboxes, unsigned messages) {
    return "\nTotals for " + dir + "/*.mbx:\n" + std::string(20, ' ') + field(mailboxes) + " " +
           counts(0, 0, messages, messages);
}

std::string runTotals(unsigned mailboxes, unsigned messages) {
    return "\nTOTALS:" + std::string(13, ' ') + field(mailboxes) + " " +
           counts(0, 0, messages, messages);
}



// One message without Date, From or Content-type header: the default settings modify it.
std::string message(int k) {
    std::string n = std::to_string(k % 10);
    return crlf("From x@y Mon Jan  3 10:00:0" + n + " 2005\nSubject: m\n\nbody\n");
}

std::string mailbox(int messages) {
    std::string s;
    for (int k = 1; k <= messages; ++k) s += message(k);
    return s;
}

// Message 1 of the fixtures as the default settings write it, with the status pair
// that an index entry of status 2 gives (sequential conversion gives 0001).
std::string converted(const std::string& status) {
    return crlf("From - Mon Jan  3 10:00:01 2005\nX-Mozilla-Status: " + status +
                "\nX-Mozilla-Status2: 00000000\nDate: Mon, 3 Jan 2005 10:00:01 -0000\n"
                "Subject: m\nContent-type: text/plain; charset=ISO-8859-1\n\nbody\n");
}

// ------------------------------------------------------------------ mailbox line

// The counts column starts in column 33 of an 80-column console: a name that reaches
// it (counted modulo 80) breaks the line first. One directory argument per name, so
// the order of the lines is the order of the arguments.
TEST(ColumnRules, NamePaddingByDisplayNameLength) {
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
        writeFile(dir + "/In.mbx", mailbox(1));
        args.push_back(dir);
        ++k;
        expected += heading(dir) + name + padding + spin + counts(0, 0, 1, 1) + totals(dir, 1, 1) +
                    runTotals(k, k);
    }
    RunResult r = runProgram(args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(expected, progress(r));
}

// The spinner turns in column 33 every 200 messages; at every 1000th the running count
// is written into the message-count field and the cursor brought back. Standard output
// is a file here: the spinner shows only when -S or -S+ asks for it.
TEST(ColumnRules, SpinnerFramesAndRunningCountInTheMailboxLine) {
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
        writeFile(in + "/In.mbx", mailbox(c.messages));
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
TEST(ColumnRules, SpinnerOnATerminalOnlyUnlessAskedFor) {
    TempDir t;
    const std::string in = t / "in";
    makeDirs(in);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/In.mbx", mailbox(1));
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
                      totals(in, 1, 1) + runTotals(1, 1),
                  progress(r));
    }
}

// ------------------------------------------------------------------ console safety

// Control bytes from outside the program (display names, mailbox lines, file names,
// option arguments) reach the console as '?'; tab stays, and so do the line ends of
// the program's own layout, the CR LF of the fragment notice among them. The files
// written keep every byte.
TEST(ConsoleRules, ControlBytesOfOutsideTextAreShownAsQuestionMarks) {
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

// ------------------------------------------------------------------ walk failures

// A mailbox job that fails in a folder ends the folder's walk, every walk above it and
// the run: no totals line of any level, no TOTALS line, the next directory argument is
// never looked at; what was written stays.
TEST(WalkRules, FailureBelowEndsEveryEnclosingWalkAndTheRun) {
    TempDir t;
    const std::string in = t / "in", a = in + "/A.fol", next = t / "next", out = t / "out";
    for (const std::string& d : {a, next, out}) makeDirs(d);
    writeFile(in + "/descmap.pce", "");
    writeFile(a + "/descmap.pce", "");
    writeFile(next + "/descmap.pce", "");
    writeFile(in + "/Top.mbx", mailbox(1));
    writeFile(in + "/Top.toc", tocBytes({{0, (int32_t)message(1).size(), 2, 0, 0, 0}}));
    writeFile(a + "/X.mbx", mailbox(1));  // no index, which -T2 requires
    writeFile(next + "/N.mbx", mailbox(1));

    for (bool convert : {true, false}) {
        SCOPED_TRACE(convert ? "convert" : "report only");
        std::vector<std::string> args = {"-T2", in, next};
        if (convert) args.insert(args.begin(), "-o=" + out);
        RunResult r = runProgram(args);
        EXPECT_EQ(3, r.status);
        EXPECT_EQ(failure("no .toc file:  ", a + "/X.toc", "No such file or directory"), r.err);
        EXPECT_EQ(heading(in) + "Top.mbx" + std::string(25, ' ') + spin + counts(0, 0, 1, 1) +
                      heading(a),
                  progress(r));
    }
    EXPECT_EQ((Tree{{"A.fol/", ""}, {"Top.mbx", converted("0003")}}), treeContents(out));
}

// A map whose reading fails (a file that cannot be read from offset 0) fails every
// lookup: the mailbox's in either mode, the folder's in convert mode only. Report-only
// looks up no subdirectory name, so there the folder is walked as usual.
TEST(WalkRules, MapReadErrorFailsLookupsAndReportOnlyLooksUpNoFolder) {
    {
        int fd = open("/proc/self/mem", O_RDONLY);
        char byte;
        bool fails = fd >= 0 && pread(fd, &byte, 1, 0) < 0 && errno == EIO;
        if (fd >= 0) close(fd);
        if (!fails) GTEST_SKIP() << "no file that fails to read at offset 0";
    }
    const std::string readError = "Input/output error";
    {
        TempDir t;
        const std::string in = t / "in", out = t / "out";
        makeDirs(in + "/Work.fol");
        makeDirs(out);
        ASSERT_EQ(0, symlink("/proc/self/mem", (in + "/descmap.pce").c_str()));
        writeFile(in + "/Work.fol/descmap.pce", "");
        writeFile(in + "/Work.fol/W.mbx", mailbox(1));

        RunResult c = runProgram({"-T0", "-o=" + out, in});
        EXPECT_EQ(3, c.status);
        EXPECT_EQ(failure("reading descmap.pce file ", in + "/descmap.pce", readError), c.err);
        EXPECT_EQ(heading(in), progress(c));
        EXPECT_EQ(Tree{}, treeContents(out));

        RunResult report = runProgram({"-T0", in});
        EXPECT_EQ(0, report.status);
        EXPECT_EQ("", report.err);
        EXPECT_EQ(heading(in) + heading(in + "/Work.fol") + "W.mbx" + std::string(27, ' ') + spin +
                      counts(0, 0, 1, 1) + totals(in + "/Work.fol", 1, 1) + totals(in, 1, 1) +
                      runTotals(1, 1),
                  progress(report));
    }
    {
        // A mailbox is looked up in report-only mode too; the job fails before its
        // name is shown.
        TempDir t;
        const std::string in = t / "in";
        makeDirs(in);
        ASSERT_EQ(0, symlink("/proc/self/mem", (in + "/descmap.pce").c_str()));
        writeFile(in + "/In.mbx", mailbox(1));
        RunResult r = runProgram({"-T0", in});
        EXPECT_EQ(3, r.status);
        EXPECT_EQ(failure("reading descmap.pce file ", in + "/descmap.pce", readError), r.err);
        EXPECT_EQ(heading(in), progress(r));
    }
}

// ------------------------------------------------------------------ output names

// A mapped folder directory is written as its display name and ".fol", whatever that
// name is: sanitised, or ending in ".fol" already. An empty one names nothing.
TEST(NameRules, MappedFolderNames) {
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
        writeFile(in + "/A.fol/In.mbx", mailbox(1));
        RunResult r = runProgram({"-T0", "-V1", "-o=" + out, in});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ((Tree{{outputName + "/", ""}, {outputName + "/In.mbx", converted("0001")}}),
                  treeContents(out));
    }
}

// The job's warnings come in the order of its steps: the missing index first, then the
// existing output. The skipped mailbox shows no line and is not counted.
TEST(JobRules, MissingIndexWarningThenSkip) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDirs(in);
    makeDirs(out);
    writeFile(in + "/descmap.pce", "Inbox,In.mbx\n");
    writeFile(in + "/In.mbx", mailbox(1));
    writeFile(out + "/Inbox.mbx", "kept");
    RunResult r = runProgram({"-o=" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(warning("no toc file; converting without:  ", in + "/In.toc") +
                  warning("skipping mailbox; output file exists:  ", out + "/Inbox.mbx"),
              r.err);
    EXPECT_EQ(heading(in) + totals(in, 0, 0) + runTotals(0, 0), progress(r));
    EXPECT_EQ((Tree{{"Inbox.mbx", "kept"}}), treeContents(out));
}

// Something exists where the output file belongs, even if it is a link that points
// nowhere: without -o+ the mailbox is skipped, and nothing is written through the
// link to a place outside the output tree.
TEST(JobRules, LinkAtTheOutputFileIsSomethingThatExists) {
    TempDir t;
    const std::string in = t / "in", out = t / "out", target = t / "elsewhere";
    makeDirs(in);
    makeDirs(out);
    writeFile(in + "/descmap.pce", "");
    writeFile(in + "/In.mbx", mailbox(1));
    ASSERT_EQ(0, symlink(target.c_str(), (out + "/In.mbx").c_str()));
    RunResult r = runProgram({"-T0", "-o=" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(warning("skipping mailbox; output file exists:  ", out + "/In.mbx"), r.err);
    EXPECT_EQ(heading(in) + totals(in, 0, 0) + runTotals(0, 0), progress(r));
    EXPECT_FALSE(exists(target));
}

// A link that points nowhere, where an output folder belongs, exists and is no
// directory: "creating dir; file exists:  ".
TEST(WalkRules, LinkAtTheOutputFolderIsAFileThatExists) {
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

}  // namespace
