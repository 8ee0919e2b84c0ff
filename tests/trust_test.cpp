// Runs the user can trust, end to end on small trees: whole output files or none
// (an interrupted run, two runs into one directory, an unfinished file left by a
// killed run), a mailbox's own fault ending only that mailbox, the verdict at the end
// of the run, the console written out as the run goes and its write errors, and the
// same directory given twice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/console_text.h"
#include "tests/support.h"

using namespace testing_support;
using namespace console_text;

namespace {

std::string message(int k) {
    return "From sender" + std::to_string(k) + "@example.com Mon Jan  3 10:00:0" + std::to_string(k % 10) +
           " 2005\r\nSubject: m" + std::to_string(k) + "\r\n\r\nbody " + std::to_string(k) + "\r\n";
}

std::string mailbox(int count, int first = 0) {
    std::string s;
    for (int k = first; k < first + count; ++k) s += message(k);
    return s;
}

// A tree with an empty folder map in each directory, so that no warning is given
// for a missing one.
void makeDir(const std::string& dir) {
    makeDirs(dir);
    writeFile(dir + "/descmap.pce", "");
}

// Every file below the directory whose name is that of an unfinished file.
std::vector<std::string> unfinishedFiles(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& f : treeContents(root)) {
        if (f.first.size() > 14 && f.first.compare(f.first.size() - 14, 14, ".boxmender-tmp") == 0)
            found.push_back(f.first);
    }
    return found;
}

// The verdict block as the run prints it (kept in the runs of this scope).
struct VerdictKept {
    VerdictKept() { keepVerdict = true; }
    ~VerdictKept() { keepVerdict = false; }
};

// The text from the verdict's empty line up to the timing report.
std::string verdictOf(const std::string& out) {
    std::string stripped = withoutVerdict(out);
    size_t at = 0;
    while (at < stripped.size() && at < out.size() && stripped[at] == out[at]) ++at;
    size_t end = out.find("\nProgram begin time:", at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // the read end of its standard output, or -1
};

// Starts the program with its standard output on a pipe of the given capacity (0:
// the system's) that the caller reads, and its standard error in the file errPath.
Child start(const std::vector<std::string>& args, const std::string& errPath, int pipeCapacity = 0) {
    Child c;
    int ends[2];
    if (pipe(ends) != 0) return c;
    if (pipeCapacity > 0) (void)fcntl(ends[1], F_SETPIPE_SZ, pipeCapacity);
    c.pid = fork();
    if (c.pid == 0) {
        dup2(ends[1], 1);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        close(ends[0]);
        close(ends[1]);
        setenv("TZ", "UTC0", 1);
        execProgram(args);
    }
    close(ends[1]);
    c.out = ends[0];
    return c;
}

// Reads what is left and waits for the child; its status as a shell shows it.
int finish(Child& c, std::string* out = nullptr) {
    char buf[4096];
    ssize_t n;
    while ((n = read(c.out, buf, sizeof buf)) > 0) {
        if (out) out->append(buf, (size_t)n);
    }
    close(c.out);
    int st = 0;
    waitpid(c.pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

off_t sizeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

// ------------------------------------------------------------------ whole files

// A signal while a large mailbox is written: what was finished stays, no file stands
// under the large mailbox's name or its unfinished name, standard error says which
// mailbox was not written, the status is 128 + the signal. A later run converts it.
TEST(WholeFiles, InterruptedRunLeavesNoPartOfAMailbox) {
    TempDir t;
    const std::string first = t / "first", in = t / "in", out = t / "out", again = t / "again";
    makeDir(first);
    makeDir(in);
    makeDirs(out);
    makeDirs(again);
    writeFile(first + "/Small.mbx", mailbox(3));
    const std::string big = mailbox(60000);
    writeFile(in + "/Big.mbx", big);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        // The spinner's output fills a small pipe that is not read: the run stops in
        // the middle of the large mailbox until the signal comes.
        Child c = start({"-S", "-T0", "-o" + out, first, in}, t / "err", 4096);
        ASSERT_GT(c.pid, 0);
        const std::string unfinished = out + "/Big.mbx.boxmender-tmp";
        for (int i = 0; i < 20000 && sizeOf(unfinished) <= 0; ++i) usleep(500);
        ASSERT_GT(sizeOf(unfinished), 0) << "the large mailbox is not being written";
        usleep(20000);
        kill(c.pid, sig);
        int status = finish(c);
        EXPECT_EQ(128 + sig, status);
        EXPECT_FALSE(exists(out + "/Big.mbx"));
        EXPECT_FALSE(exists(unfinished));
        EXPECT_EQ(readFile(t / "err"), "\nboxmender:  Interrupted; mailbox not written:  " + in + "/Big.mbx.\n");
        // The finished mailbox is whole.
        RunResult alone = runProgram({"-T0", "-V0", "-o" + again, first});
        EXPECT_EQ(readFile(out + "/Small.mbx"), readFile(again + "/Small.mbx"));
        unlink((again + "/Small.mbx").c_str());
        if (sig != SIGHUP) unlink((out + "/Small.mbx").c_str());
    }
    // A later run converts it, whole; the finished mailbox is skipped.
    RunResult later = runProgram({"-T0", "-V1", "-o" + out, first, in});
    EXPECT_EQ(0, later.status);
    EXPECT_EQ(warning("skipping mailbox; output file exists:  ", out + "/Small.mbx"), later.err);
    RunResult fresh = runProgram({"-T0", "-V0", "-o" + again, in});
    EXPECT_EQ(readFile(out + "/Big.mbx"), readFile(again + "/Big.mbx"));
}

// Two runs started together into one output directory: each output file is the whole
// output of one of them, and no unfinished file is left; -o+ as well.
TEST(WholeFiles, TwoRunsIntoOneDirectoryLeaveOnlyWholeFiles) {
    TempDir t;
    const std::string in = t / "in", ref = t / "ref";
    makeDir(in);
    makeDirs(ref);
    for (int k = 0; k < 4; ++k) writeFile(in + "/M" + std::to_string(k) + ".mbx", mailbox(3000 + 500 * k, k));
    ASSERT_EQ(0, runProgram({"-T0", "-V0", "-o" + ref, in}).status);
    const auto expected = treeContents(ref);
    for (const char* overwrite : {"", "+"}) {
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE(std::string(overwrite) + " trial " + std::to_string(trial));
            const std::string out = t / ("out" + std::to_string(trial) + overwrite);
            makeDirs(out);
            Child a = start({"-T0", "-V1", std::string("-o") + overwrite + out, in}, t / "a.err");
            Child b = start({"-T0", "-V1", std::string("-o") + overwrite + out, in}, t / "b.err");
            EXPECT_EQ(0, finish(a)) << readFile(t / "a.err");
            EXPECT_EQ(0, finish(b)) << readFile(t / "b.err");
            EXPECT_EQ(expected, treeContents(out));
            EXPECT_TRUE(unfinishedFiles(out).empty());
        }
    }
}

// An unfinished file that no process holds (a killed run's) is removed with a
// warning and the mailbox converted; one that a running process holds is left alone
// and the mailbox skipped; a file at that name that is no unfinished file is an error.
TEST(WholeFiles, UnfinishedFileOfAnotherRun) {
    TempDir t;
    const std::string in = t / "in", out = t / "out", ref = t / "ref";
    makeDir(in);
    makeDirs(out);
    makeDirs(ref);
    writeFile(in + "/In.mbx", mailbox(2));
    ASSERT_EQ(0, runProgram({"-T0", "-V0", "-o" + ref, in}).status);
    const std::string unfinished = out + "/In.mbx.boxmender-tmp";

    // Left by an ended run: write for the owner only, and no lock.
    writeFile(unfinished, "From half");
    chmod(unfinished.c_str(), 0200);
    RunResult r = runProgram({"-T0", "-o" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(warning("removed the unfinished file of an ended run:  ", unfinished), r.err);
    EXPECT_EQ(readFile(ref + "/In.mbx"), readFile(out + "/In.mbx"));
    EXPECT_FALSE(exists(unfinished));
    struct stat st;
    ASSERT_EQ(0, stat((out + "/In.mbx").c_str(), &st));
    struct stat refSt;
    ASSERT_EQ(0, stat((ref + "/In.mbx").c_str(), &refSt));
    EXPECT_EQ(refSt.st_mode & 07777, st.st_mode & 07777) << "the bits of a new file";

    // Held by a running process: left alone, the mailbox skipped (-o+ too).
    unlink((out + "/In.mbx").c_str());
    writeFile(unfinished, "From busy");
    chmod(unfinished.c_str(), 0200);
    int held = open(unfinished.c_str(), O_WRONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, flock(held, LOCK_EX));
    for (const char* overwrite : {"", "+"}) {
        RunResult busy = runProgram({"-T0", std::string("-o") + overwrite + out, in});
        EXPECT_EQ(0, busy.status);
        EXPECT_EQ(warning("skipping mailbox; another run is writing its output file:  ", out + "/In.mbx"), busy.err);
        EXPECT_EQ("From busy", readFile(unfinished));
        EXPECT_FALSE(exists(out + "/In.mbx"));
    }
    close(held);

    // Not an unfinished file (its bits say so): never removed; an error for this
    // mailbox alone, the walk goes on.
    chmod(unfinished.c_str(), 0644);
    writeFile(in + "/Other.mbx", mailbox(1));
    RunResult taken = runProgram({"-T0", "-o" + out, in});
    EXPECT_EQ(3, taken.status);
    EXPECT_EQ(statement("Unfinished file's name is taken by another file:  ", unfinished), taken.err);
    EXPECT_EQ("From busy", readFile(unfinished));
    EXPECT_TRUE(exists(out + "/Other.mbx"));
}

// With -o+ the finished file replaces the one there in one step and takes its
// permission bits.
TEST(WholeFiles, ReplacingKeepsThePermissionBits) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDir(in);
    makeDirs(out);
    writeFile(in + "/In.mbx", mailbox(2));
    writeFile(out + "/In.mbx", "old");
    chmod((out + "/In.mbx").c_str(), 0640);
    RunResult r = runProgram({"-T0", "-V1", "-o+" + out, in});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_NE("old", readFile(out + "/In.mbx"));
    struct stat st;
    ASSERT_EQ(0, stat((out + "/In.mbx").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

// The output directory removed while a mailbox is written: the mailbox's file has no
// name when it is finished, which is an error, never a success.
TEST(WholeFiles, OutputRemovedDuringTheRunIsAnError) {
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDir(in);
    makeDirs(out);
    writeFile(in + "/Big.mbx", mailbox(60000));
    Child c = start({"-S", "-T0", "-o" + out, in}, t / "err", 4096);
    const std::string unfinished = out + "/Big.mbx.boxmender-tmp";
    for (int i = 0; i < 20000 && sizeOf(unfinished) <= 0; ++i) usleep(500);
    ASSERT_GT(sizeOf(unfinished), 0);
    ASSERT_EQ(0, unlink(unfinished.c_str()));
    ASSERT_EQ(0, rmdir(out.c_str()));
    std::string console;
    EXPECT_EQ(3, finish(c, &console));
    EXPECT_NE(readFile(t / "err").find(statement("Output file was removed before it was finished:  ", out + "/Big.mbx")),
              std::string::npos)
        << readFile(t / "err");
    EXPECT_EQ(console.find("TOTALS:"), std::string::npos) << "no totals that claim the mailbox";
}

// ------------------------------------------------------------------ a mailbox's own fault

// A damaged index and an unreadable mailbox among good ones: the good ones are
// converted, the bad index is left out with a warning, the unreadable mailbox is
// named in the verdict, and the status is 3. Each case is a directory argument of
// its own, so that the order is that of the command line.
TEST(Verdict, DamagedIndexAndUnreadableMailboxAmongGoodOnes) {
    if (!procMemFailsToRead()) GTEST_SKIP() << "/proc/self/mem reads without an error here";
    VerdictKept kept;
    TempDir t;
    const std::string good = t / "good", damaged = t / "damaged", bad = t / "bad", later = t / "later",
                      out = t / "out";
    for (const std::string& d : {good, damaged, bad, later}) makeDir(d);
    makeDirs(out);
    writeFile(good + "/A.mbx", mailbox(2));
    writeFile(good + "/A.toc", tocBytes({{0, (int32_t)message(0).size(), 1, 0, 0, 0},
                                         {(int32_t)message(0).size(), (int32_t)message(1).size(), 1, 0, 0, 0}}));
    writeFile(damaged + "/D.mbx", mailbox(1));
    writeFile(damaged + "/D.toc", std::string(60, 'x'));
    // Unreadable (a read error at its first byte; root is refused too).
    ASSERT_EQ(0, symlink("/proc/self/mem", (bad + "/Bad.mbx").c_str()));
    writeFile(bad + "/Bad.toc", tocBytes({}));
    writeFile(later + "/L.mbx", mailbox(3));
    writeFile(later + "/L.toc", tocBytes({{0, (int32_t)mailbox(3).size(), 0, 0, 0, 0}}));
    RunResult r = runProgram({"-o" + out, good, damaged, bad, later});
    EXPECT_EQ(3, r.status);
    EXPECT_EQ(warning("toc file is too short to be used; converting without:  ", damaged + "/D.toc") +
                  failure("reading input file ", bad + "/Bad.mbx", "Input/output error"),
              r.err);
    for (const char* name : {"A.mbx", "D.mbx", "L.mbx"}) EXPECT_TRUE(exists(out + "/" + name)) << name;
    EXPECT_FALSE(exists(out + "/Bad.mbx"));
    EXPECT_EQ("Not all the mail came across:\n"
              "  1 mailbox failed:\n"
              "    " + bad + "/Bad.mbx:  reading input file; Input/output error\n",
              verdictOf(r.out));
}

// The verdict's forms: all written; report only; skipped because the output exists;
// messages outside every toc entry (counted at real line starts only); the run ended
// by a fault of the run; shown at -V1 only when something is listed, on standard
// error; never at -V0.
TEST(Verdict, Forms) {
    VerdictKept kept;
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDir(in);
    makeDirs(out);
    writeFile(in + "/A.mbx", mailbox(2));
    writeFile(in + "/B.mbx", mailbox(1, 5));

    RunResult all = runProgram({"-T0", "-o" + out, in});
    EXPECT_EQ(0, all.status);
    EXPECT_EQ("All 3 messages of 2 mailboxes were written.\n", verdictOf(all.out));
    EXPECT_EQ(0, runProgram({"-T0", "-V1", "-o+" + out, in}).out.size()) << "nothing listed at -V1";

    RunResult report = runProgram({"-T0", in});
    EXPECT_EQ("Report only: nothing was written (-oDIR names the output directory).\n", verdictOf(report.out));

    RunResult skipped = runProgram({"-T0", "-o" + out, in});
    EXPECT_EQ(0, skipped.status);
    const std::string skippedBlock =
        "Not all the mail came across:\n"
        "  2 mailboxes skipped:\n";
    std::string v = verdictOf(skipped.out);
    EXPECT_EQ(0u, v.find(skippedBlock)) << v;
    EXPECT_NE(v.find("    " + out + "/A.mbx (output file exists; -o+ replaces it)\n"), std::string::npos) << v;
    EXPECT_NE(v.find("    " + out + "/B.mbx (output file exists; -o+ replaces it)\n"), std::string::npos) << v;
    // At -V1 the same block goes to standard error, after the warnings.
    RunResult quiet = runProgram({"-T0", "-V1", "-o" + out, in});
    EXPECT_EQ("", quiet.out);
    EXPECT_NE(quiet.err.find(skippedBlock), std::string::npos) << quiet.err;
    RunResult silent = runProgram({"-T0", "-V0", "-o" + out, in});
    EXPECT_EQ("", silent.out + silent.err);

    // One entry (0, 44) of two messages, the second glued to the end of the first's
    // last line: the rest of that line is no line start, and the glued separator
    // is not one that -T- would convert.
    TempDir u;
    const std::string glued = u / "glued", two = u / "two", o2 = u / "out";
    makeDir(glued);
    makeDir(two);
    makeDirs(o2);
    writeFile(glued + "/G.mbx",
              "From a Mon Jan  1 00:00:00 2005\r\n\r\nbody textFrom b Tue Jan  2 00:00:00 2005\r\n\r\nb\r\n");
    writeFile(glued + "/G.toc", tocBytes({{0, 44, 0, 0, 0, 0}}));
    writeFile(two + "/T.mbx", mailbox(3));
    writeFile(two + "/T.toc", tocBytes({{0, (int32_t)message(0).size(), 0, 0, 0, 0}}));
    RunResult left = runProgram({"-o" + o2, glued, two});
    EXPECT_EQ(0, left.status);
    EXPECT_EQ(warning("2 separator lines begin outside every toc entry; -T- converts their messages too:  ",
                      two + "/T.mbx"),
              left.err);
    EXPECT_EQ("Not all the mail came across:\n"
              "  2 messages left out, outside every toc entry (-T- converts them):\n"
              "    " + two + "/T.mbx:  2\n",
              verdictOf(left.out));

    // A fault of the run itself.
    RunResult missing = runProgram({"-T0", "-o" + t / "absent", in});
    EXPECT_EQ(3, missing.status);
    EXPECT_EQ("The run ended before all the mail was written:  Output directory not found:  " + t / "absent" + ".\n",
              verdictOf(missing.out));
}

// ------------------------------------------------------------------ the console

// Standard output is written out after each heading, mailbox line and totals line:
// a pipe read while the run goes on shows the first directory's totals before the
// run ends.
TEST(Console, WrittenOutLineByLine) {
    TempDir t;
    const std::string first = t / "first", in = t / "in", out = t / "out";
    makeDir(first);
    makeDir(in);
    makeDirs(out);
    writeFile(first + "/Small.mbx", mailbox(2));
    writeFile(in + "/Big.mbx", mailbox(250000));
    // The run is stopped as soon as the first totals arrive: the large mailbox must
    // not be finished by then.
    Child c = start({"-T0", "-o" + out, first, in}, t / "err");
    std::string seen;
    char buf[4096];
    bool running = false;
    for (;;) {
        ssize_t n = read(c.out, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, (size_t)n);
        size_t totals = seen.find("TOTALS:");
        if (totals != std::string::npos && seen.find('\n', totals) != std::string::npos) {
            kill(c.pid, SIGSTOP);
            running = !exists(out + "/Big.mbx");
            kill(c.pid, SIGCONT);
            break;
        }
    }
    finish(c);
    EXPECT_TRUE(running) << "the totals came only at the end:\n" << seen;
    EXPECT_NE(seen.find("Small.mbx"), std::string::npos);
}

// A write error on standard output is a failure: reported on standard error, status
// 3, in a converting run, a report-only run, --help and --version alike. A closed
// pipe is one too, and the conversion still finishes.
TEST(Console, StandardOutputWriteErrors) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TempDir t;
    const std::string in = t / "in", out = t / "out";
    makeDir(in);
    makeDirs(out);
    writeFile(in + "/A.mbx", mailbox(2));
    const std::string exe = BOXMENDER_EXE;
    struct Case {
        const char* name;
        std::string args;
    } cases[] = {
        {"converting", "-T0 -o" + out + " " + in},
        {"report only", "-T0 " + in},
        {"--help", "--help"},
        {"--version", "--version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string command = exe + " " + c.args + " >/dev/full 2>" + t / "err";
        int st = system(command.c_str());
        EXPECT_EQ(3, WEXITSTATUS(st));
        EXPECT_EQ(readFile(t / "err"), "\nboxmender:  Error writing standard output; No space left on device.\n");
    }
    EXPECT_TRUE(exists(out + "/A.mbx"));
    // A pipe whose reader is gone (SIGPIPE is ignored: the write fails, the
    // conversion finishes).
    const std::string piped = t / "piped";
    makeDirs(piped);
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    close(ends[0]);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], 1);
        int err = open((t / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        execl(exe.c_str(), exe.c_str(), "-T0", ("-o" + piped).c_str(), in.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(ends[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(3, WEXITSTATUS(st));
    EXPECT_EQ(readFile(t / "err"), "\nboxmender:  Error writing standard output; Broken pipe.\n");
    EXPECT_EQ(readFile(out + "/A.mbx"), readFile(piped + "/A.mbx"));
}

// A directory given twice, or by another spelling, is walked once.
TEST(Console, SameDirectoryTwice) {
    TempDir t;
    const std::string in = t / "in";
    makeDir(in);
    writeFile(in + "/A.mbx", mailbox(2));
    ASSERT_EQ(0, symlink(in.c_str(), (t / "link").c_str()));
    RunResult r = runProgram({"-T0", in, in + "/", t / "in/../in", t / "link"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(warning("skipping directory; given already:  ", in) + warning("skipping directory; given already:  ", in) +
                  warning("skipping directory; given already:  ", t / "link"),
              r.err);
    size_t totalsLines = 0;
    for (size_t at = r.out.find("TOTALS:"); at != std::string::npos; at = r.out.find("TOTALS:", at + 1)) ++totalsLines;
    EXPECT_EQ(1u, totalsLines);
    EXPECT_NE(r.out.find("\nTOTALS:                       1           0           0           2           2\n"),
              std::string::npos)
        << r.out;
}

// Names in UTF-8 are padded by characters: the counts stand in the same columns as
// for a name of as many ASCII letters.
TEST(Console, AccentedNamesLineUp) {
    TempDir t;
    const std::string in = t / "in";
    makeDirs(in);
    writeFile(in + "/descmap.pce", "R\xC3\xA9unions \xC3\xA9t\xC3\xA9,R.mbx,M,N\n");
    writeFile(in + "/R.mbx", mailbox(1));
    RunResult r = runProgram({"-T0", in});
    EXPECT_EQ(0, r.status);
    const std::string line = "R\xC3\xA9unions \xC3\xA9t\xC3\xA9" + std::string(32 - 12, ' ') + field(0) + " " +
                             field(0) + " " + field(1) + " " + field(1) + "\n";
    EXPECT_NE(r.out.find("\n" + line), std::string::npos) << r.out;
}
