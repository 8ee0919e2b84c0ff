// Faults and bad input, end to end: the built program is run on small trees in which
// a file cannot be read or written, an output name is taken, a directory is missing,
// or the input is damaged. For every failure the whole of standard error is compared,
// the exit status is 3, the run stops at the failure (nothing after it is converted),
// and the input tree is byte for byte what it was. Damaged input that is no failure
// converts with status 0 and exactly the expected output.
//
// The faults are ones that root cannot get around (CI runs as root): reads of
// /proc/self/mem fail with EIO at offset 0, writes to /dev/full fail with ENOSPC,
// names already taken by files or directories, negative seeks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support.h"

using namespace testing_support;

namespace {

// Everything below root, links not followed: a file by its bytes, a link by its
// target, a directory by its mark. Reading /proc/self/mem or /dev/full through a link
// would fail or never end, so links are only read as links.
void snapshotInto(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out) {
    std::string dir = rel.empty() ? root : root + "/" + rel;
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    for (const std::string& n : names) {
        std::string r = rel.empty() ? n : rel + "/" + n;
        std::string p = root + "/" + r;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t len = readlink(p.c_str(), target, sizeof target);
            out[r] = "link:" + std::string(target, len > 0 ? (size_t)len : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out[r + "/"] = "dir";
            snapshotInto(root, r, out);
        } else {
            out[r] = "file:" + readFile(p);
        }
    }
}

std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    snapshotInto(root, "", out);
    return out;
}

void symlinkTo(const std::string& target, const std::string& link) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// Whether opening the file for reading is refused, as it is even to root for a
// write-only kernel setting.
bool readingRefused(const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd >= 0) close(fd);
    return fd < 0 && errno == EACCES;
}

const char* const sysctlWriteOnly = "/proc/sys/vm/drop_caches";

std::string err(const std::string& message) { return "\nboxmender:  " + message + ".\n"; }

const std::string plainMessage = crlf(
    "From ann@example.com Mon Jan  3 10:00:00 2005\n"
    "From: Ann <ann@example.com>\n"
    "Subject: hello\n"
    "Date: Mon, 03 Jan 2005 09:58:12 +0100\n"
    "\n"
    "Hello there.\n");
const std::string plainConverted = crlf(
    "From - Mon Jan  3 10:00:00 2005\n"
    "X-Mozilla-Status: 0001\n"
    "X-Mozilla-Status2: 00000000\n"
    "From: Ann <ann@example.com>\n"
    "Subject: hello\n"
    "Date: Mon, 03 Jan 2005 09:58:12 +0100\n"
    "Content-type: text/plain; charset=ISO-8859-1\n"
    "\n"
    "Hello there.\n"
    "\n");

// The index of plainMessage: one entry, read (so its output is plainConverted).
std::string plainIndex() { return tocBytes({{0, (int32_t)plainMessage.size(), 1, 0, 0, 0}}); }

// A tree for one run: in/ (the directory under test), in/Sub.fol/ (a folder that is
// walked after the mailboxes of in/), later/ (a second directory argument), and out/.
// Every directory has an empty folder map and every mailbox of the fixture its index,
// so that no warning stands beside the message under test.
struct FaultTree {
    TempDir tmp;
    std::string in = tmp / "in";
    std::string sub = tmp / "in/Sub.fol";
    std::string later = tmp / "later";
    std::string out = tmp / "out";

    FaultTree() {
        makeDirs(sub);
        makeDirs(later);
        makeDirs(out);
        writeFile(in + "/descmap.pce", "");
        writeFile(sub + "/descmap.pce", "");
        writeFile(sub + "/S.mbx", plainMessage);
        writeFile(sub + "/S.toc", plainIndex());
        writeFile(later + "/descmap.pce", "");
        writeFile(later + "/Later.mbx", plainMessage);
        writeFile(later + "/Later.toc", plainIndex());
    }

    // Runs with the options, then in/ and later/ as directory arguments.
    RunResult run(std::vector<std::string> options) const {
        options.push_back(in);
        options.push_back(later);
        return runProgram(options);
    }
};

// The run failed with exactly this standard error and left the input alone.
void expectFailure(const FaultTree& t, const RunResult& r, const std::map<std::string, std::string>& before,
                   const std::string& expectedErr) {
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, expectedErr);
    EXPECT_EQ(snapshot(t.tmp.path + "/in"), before) << "the input tree changed";
    // The run stops: no totals for a failed walk, no later argument.
    EXPECT_EQ(r.out.find("Totals for " + t.in), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("TOTALS:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Converting " + t.later), std::string::npos) << r.out;
    EXPECT_FALSE(exists(t.out + "/Later.mbx"));
    EXPECT_EQ(snapshot(t.later), (std::map<std::string, std::string>{
                                     {"Later.mbx", "file:" + plainMessage},
                                     {"Later.toc", "file:" + plainIndex()},
                                     {"descmap.pce", "file:"}}));
    // The timing report still closes a normal run.
    EXPECT_NE(r.out.find("Program run   time:  "), std::string::npos) << r.out;
}

// A mailbox's own fault ends only that mailbox: the status is 3, the rest of in/,
// Sub.fol and later/ are converted, and no file stands under the mailbox's output name.
void expectMailboxFailed(const FaultTree& t, const RunResult& r, const std::map<std::string, std::string>& before,
                         const std::string& expectedErr, const std::string& outputName) {
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, expectedErr);
    EXPECT_EQ(snapshot(t.tmp.path + "/in"), before) << "the input tree changed";
    EXPECT_NE(r.out.find("Totals for " + t.in), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("TOTALS:"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(t.out + "/Later.mbx"), plainConverted);
    EXPECT_EQ(readFile(t.out + "/Sub.fol/S.mbx"), plainConverted);
    EXPECT_FALSE(exists(t.out + "/" + outputName));
    EXPECT_FALSE(exists(t.out + "/" + outputName + ".boxmender-tmp"));
}

// A failure met while a mailbox of in/ is converted also keeps the walk out of Sub.fol.
void expectStoppedInMailboxPass(const FaultTree& t, const RunResult& r) {
    EXPECT_EQ(r.out.find("Converting " + t.sub), std::string::npos) << r.out;
    EXPECT_FALSE(exists(t.out + "/Sub.fol"));
}

}  // namespace

// ------------------------------------------------------------------ read errors

TEST(Faults, ReadErrorInAMailbox) {
    // A mailbox that is a link to /proc/self/mem: the open works, the first read fails.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool withIndex;
        int reports;  // how often the failed read is reported
    } cases[] = {
        // The sequential conversion stops at its first read.
        {"sequential", {"-T-"}, false, 1},
        // With an index the entry's first line fails (reported), the entry becomes a
        // fragment, and the header look-ahead reads again from the failed stream
        // (reported again) and ends the mailbox.
        {"by index", {}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultTree t;
        symlinkTo("/proc/self/mem", t.in + "/Bad.mbx");
        if (c.withIndex) writeFile(t.in + "/Bad.toc", tocBytes({{0, 100, 1, 0, 0, 0}}));
        auto before = snapshot(t.in);
        std::vector<std::string> options = c.options;
        options.push_back("-o" + t.out);
        RunResult r = t.run(options);
        std::string one = err("Error reading input file " + t.in + "/Bad.mbx; Input/output error");
        std::string expected;
        for (int i = 0; i < c.reports; ++i) expected += one;
        expectMailboxFailed(t, r, before, expected, "Bad.mbx");
        // The name was shown, the counts never follow it.
        EXPECT_NE(r.out.find("\nBad.mbx                         "), std::string::npos) << r.out;
        // Nothing was converted before the fault: no part is kept either.
        EXPECT_FALSE(exists(t.out + "/Bad.mbx.partial"));
    }
}

TEST(Faults, ReadErrorInAnIndexOrAFolderMap) {
    struct Case {
        const char* name;
        const char* linkName;  // in in/, made a link to /proc/self/mem
        const char* message;
    } cases[] = {
        {"index", "A.toc", "Warning:  toc file cannot be read; converting without:  "},
        {"folder map", "descmap.pce", "Error reading descmap.pce file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultTree t;
        writeFile(t.in + "/A.mbx", plainMessage);
        std::string linkPath = t.in + "/" + c.linkName;
        unlink(linkPath.c_str());
        symlinkTo("/proc/self/mem", linkPath);
        auto before = snapshot(t.in);
        RunResult r = t.run({"-o" + t.out});
        std::string expected;
        if (std::string(c.linkName) == "A.toc") {
            // An index that cannot be read is of no use: the mailbox goes without it.
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, err(std::string(c.message) + linkPath + "; Input/output error"));
            EXPECT_TRUE(exists(t.out + "/A.mbx"));
            EXPECT_EQ(readFile(t.out + "/Later.mbx"), plainConverted);
            continue;
        }
        // Without an index the job warns before it looks the mailbox up in the map.
        expected += err("Warning:  no toc file; converting without:  " + t.in + "/A.toc");
        expected += err(c.message + linkPath + "; Input/output error");
        expectFailure(t, r, before, expected);
        expectStoppedInMailboxPass(t, r);
    }
}

TEST(Faults, FileThatRootCannotOpen) {
    // A write-only kernel setting refuses reading even to root.
    if (!readingRefused(sysctlWriteOnly)) GTEST_SKIP() << sysctlWriteOnly << " is not refused here";
    struct Case {
        const char* name;
        const char* linkName;
        const char* message;
    } cases[] = {
        {"mailbox", "A.mbx", "Error opening input file "},
        {"index", "A.toc", "Warning:  toc file cannot be read; converting without:  "},
        {"folder map", "descmap.pce", "Error opening descmap.pce file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultTree t;
        std::string linkPath = t.in + "/" + c.linkName;
        if (std::string(c.linkName) != "A.mbx") writeFile(t.in + "/A.mbx", plainMessage);
        unlink(linkPath.c_str());
        symlinkTo(sysctlWriteOnly, linkPath);
        auto before = snapshot(t.in);
        RunResult r = t.run({"-o" + t.out});
        std::string expected = err(c.message + linkPath + "; Permission denied");
        if (std::string(c.linkName) == "A.mbx") {
            expectMailboxFailed(t, r, before, expected, "A.mbx");
        } else if (std::string(c.linkName) == "A.toc") {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, expected);
            EXPECT_TRUE(exists(t.out + "/A.mbx"));
        } else {
            expectFailure(t, r, before, expected);
            expectStoppedInMailboxPass(t, r);
            EXPECT_FALSE(exists(t.out + "/A.mbx"));
        }
    }
}

// ------------------------------------------------------------------ write errors

// The program run with its files held to a size (bytes) by the system, as on a full
// device; the signal of a write beyond it is ignored, so the write fails.
RunResult runWithFileSizeLimit(const std::vector<std::string>& args, rlim_t bytes) {
    // The console goes to pipes, which the limit does not hold; what the run prints
    // fits in them until it ends.
    RunResult r;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        setenv("TZ", "UTC0", 1);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &rl);
        execProgram(args);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    for (int fd : {outPipe[0], errPipe[0]}) {
        std::string& dest = fd == outPipe[0] ? r.out : r.err;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) dest.append(buf, (size_t)n);
        close(fd);
    }
    r.out = withoutVerdict(r.out);
    return r;
}

TEST(Faults, WriteErrorOnAFullDevice) {
    // A small mailbox fails when the output is written out at its end; a large one
    // while the messages are written, and one larger than both output buffers when the
    // write that failed on the writing thread is waited for, while the messages are
    // written. The run ends, and no file is left under the mailbox's name or its
    // unfinished name.
    std::string big, bigger;
    for (int i = 0; i < 400; ++i) big += plainMessage + crlf(std::string(1000, 'b') + "\n");
    for (int i = 0; i < 4; ++i) bigger += big;
    struct Case {
        const char* name;
        std::string mailbox;
        rlim_t limit;
    } cases[] = {{"small", plainMessage, 100}, {"large", big, 300000}, {"larger than both buffers", bigger, 300000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultTree t;
        writeFile(t.in + "/A.mbx", c.mailbox);
        auto before = snapshot(t.in);
        RunResult r = runWithFileSizeLimit({"-o" + t.out, "-T-", t.in, t.later}, c.limit);
        expectFailure(t, r, before, err("Error writing output file " + t.out + "/A.mbx; File too large"));
        expectStoppedInMailboxPass(t, r);
        EXPECT_FALSE(exists(t.out + "/A.mbx"));
        EXPECT_FALSE(exists(t.out + "/A.mbx.boxmender-tmp"));
    }
}

TEST(Faults, OutputNamesAlreadyTaken) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        void (*prepare)(const FaultTree&);
        const char* message;
        const char* path;  // below out/
        bool inMailboxPass;
    } cases[] = {
        {"folder where a file stands", {},
         [](const FaultTree& t) { writeFile(t.out + "/Sub.fol", "not a directory\n"); },
         "Error creating dir; file exists:  ", "Sub.fol; File exists", false},
        {"folder where a dangling link stands", {},
         [](const FaultTree& t) { symlinkTo(t.tmp / "nowhere", t.out + "/Sub.fol"); },
         "Error creating dir; file exists:  ", "Sub.fol; File exists", false},
        {"mailbox where a directory stands, overwriting", {"-o+"},
         [](const FaultTree& t) { makeDirs(t.out + "/A.mbx"); },
         "Error renaming unfinished file to ", "A.mbx; Is a directory", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultTree t;
        writeFile(t.in + "/A.mbx", plainMessage);
        c.prepare(t);
        auto before = snapshot(t.in);
        std::vector<std::string> options = c.options;
        options.push_back("-o" + t.out);
        options.push_back("-T-");
        RunResult r = t.run(options);
        if (c.inMailboxPass) {
            // The finished file cannot be moved over the directory: an error for this
            // mailbox alone; the unfinished file is removed and the walk goes on.
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.err, err(c.message + t.out + "/" + c.path));
            EXPECT_EQ(readFile(t.out + "/Later.mbx"), plainConverted);
            EXPECT_EQ(readFile(t.out + "/Sub.fol/S.mbx"), plainConverted);
            EXPECT_EQ(snapshot(t.out + "/A.mbx"), (std::map<std::string, std::string>{}));
            EXPECT_FALSE(exists(t.out + "/A.mbx.boxmender-tmp"));
            continue;
        }
        expectFailure(t, r, before, err(c.message + t.out + "/" + c.path));
        {
            // The mailboxes of in/ came first and are complete.
            EXPECT_EQ(readFile(t.out + "/A.mbx"), plainConverted);
            EXPECT_FALSE(exists(t.out + "/Sub.fol/S.mbx"));
        }
    }
}

// ------------------------------------------------------------------ missing directories

TEST(Faults, MissingDirectories) {
    FaultTree t;
    writeFile(t.in + "/A.mbx", plainMessage);
    writeFile(t.in + "/A.toc", plainIndex());
    auto before = snapshot(t.in);
    std::string absent = t.tmp / "absent";

    // An output directory that is not there, or is a file: nothing is walked.
    for (const std::string& output : {absent, t.in + "/A.mbx"}) {
        SCOPED_TRACE(output);
        RunResult r = t.run({"-o" + output});
        expectFailure(t, r, before, err("Output directory not found:  " + output));
        EXPECT_EQ(r.out.find("Converting "), std::string::npos) << r.out;
    }

    // An input directory that is not there stops the run before the next argument;
    // the path is reported expanded.
    {
        RunResult r = runProgram({"-o" + t.out, absent + "/../absent/", t.later}, t.tmp.path);
        expectFailure(t, r, before, err("Input directory not found:  " + absent));
        EXPECT_EQ(r.out.find("Converting "), std::string::npos) << r.out;
    }
    {
        // Given relative to the working directory; an earlier argument stays converted.
        RunResult r = runProgram({"-o" + t.out, "in", "absent"}, t.tmp.path);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, err("Input directory not found:  " + absent));
        EXPECT_EQ(readFile(t.out + "/A.mbx"), plainConverted);
        EXPECT_NE(r.out.find("TOTALS:"), std::string::npos) << "the first argument's totals";
        EXPECT_EQ(snapshot(t.in), before);
    }
}

// ------------------------------------------------------------------ damaged indexes

TEST(Faults, IndexTooShortForItsHeader) {
    for (size_t size : {0u, 50u, 103u}) {
        SCOPED_TRACE(size);
        FaultTree t;
        writeFile(t.in + "/A.mbx", plainMessage);
        writeFile(t.in + "/A.toc", tocBytes({}).substr(0, size));
        auto before = snapshot(t.in);
        // Of no use: the mailbox is converted without it, as without an index.
        RunResult r = t.run({"-o" + t.out});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, err("Warning:  toc file is too short to be used; converting without:  " + t.in + "/A.toc"));
        RunResult plain = runProgram({"-T-", "-V0", "-o" + t.tmp / "plain", t.in});
        makeDirs(t.tmp / "plain");
        plain = runProgram({"-T-", "-V0", "-o" + t.tmp / "plain", t.in});
        EXPECT_EQ(readFile(t.out + "/A.mbx"), readFile(t.tmp / "plain/A.mbx"));
        EXPECT_EQ(readFile(t.out + "/Later.mbx"), plainConverted);
        // Under -T2 it is an error for the mailbox; the walk goes on.
        FaultTree u;
        writeFile(u.in + "/A.mbx", plainMessage);
        writeFile(u.in + "/A.toc", tocBytes({}).substr(0, size));
        auto uBefore = snapshot(u.in);
        RunResult required = u.run({"-o" + u.out, "-T2"});
        expectMailboxFailed(u, required, uBefore, err("Toc file is too short to be used:  " + u.in + "/A.toc"), "A.mbx");
    }
}

TEST(Faults, IndexEntriesPointingOutsideTheMailbox) {
    const int32_t size = (int32_t)plainMessage.size();
    struct Case {
        const char* name;
        std::vector<TocEntry> entries;
        size_t cut;  // bytes taken off the end of the index
        bool fails;
        bool fragment;  // the second entry is a fragment of nothing
    } cases[] = {
        {"last entry cut short", {{0, size, 1, 0, 0, 0}, {0, size, 2, 0, 0, 0}}, 1, false, false},
        {"at the end", {{0, size, 1, 0, 0, 0}, {size, 10, 0, 0, 0, 0}}, 0, false, true},
        {"beyond the end", {{0, size, 1, 0, 0, 0}, {size + 5000, 10, 0, 0, 0, 0}}, 0, false, true},
        {"largest offset and length", {{0, size, 1, 0, 0, 0}, {INT32_MAX, INT32_MAX, 0, 0, 0, 0}}, 0, false, true},
        {"negative", {{0, size, 1, 0, 0, 0}, {-1, 10, 0, 0, 0, 0}}, 0, true, false},
        {"most negative", {{0, size, 1, 0, 0, 0}, {INT32_MIN, INT32_MAX, 0, 0, 0, 0}}, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultTree t;
        writeFile(t.in + "/A.mbx", plainMessage);
        std::string toc = tocBytes(c.entries);
        toc.resize(toc.size() - c.cut);
        writeFile(t.in + "/A.toc", toc);
        auto before = snapshot(t.in);
        RunResult r = t.run({"-o" + t.out});
        // An offset of no use ends the mailbox; what the first entry wrote is kept
        // beside the output's name (the blank line that ends the file comes only when
        // the conversion ends).
        std::string output = readFile(t.out + (c.fails ? "/A.mbx.partial" : "/A.mbx"));
        const std::string first = plainConverted.substr(0, plainConverted.size() - 2);
        ASSERT_EQ(output.compare(0, first.size(), first), 0) << output;
        std::string rest = output.substr(first.size());
        if (c.fails) {
            expectMailboxFailed(t, r, before,
                                err("Error seeking input file " + t.in + "/A.mbx; Invalid argument") +
                                    err("Warning:  the part converted before the fault is kept as:  " + t.out +
                                        "/A.mbx.partial"),
                                "A.mbx");
            EXPECT_EQ(rest, "");
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(snapshot(t.in), before);
        if (!c.fragment) {
            EXPECT_EQ(rest, "\r\n");
            EXPECT_NE(r.out.find("          0           0           1           1\n"), std::string::npos) << r.out;
            continue;
        }
        // A fragment of nothing: the notice with an empty line; then, after the blank
        // line that -B puts behind a message that did not end in one, the made-up
        // separator and the added headers, dated by the run's start, with the Subject
        // made for it, and the blank line that closes them (its body is empty).
        EXPECT_NE(r.out.find("Recovered message fragment begins:             \n                                "),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("          1           0           2           2\n"), std::string::npos) << r.out;
        // The run's stamp: "Www Mmm dd hh:mm:ss yyyy".
        const std::string head = "\r\nFrom - ";
        ASSERT_EQ(rest.compare(0, head.size(), head), 0) << rest;
        std::string stamp = rest.substr(head.size(), 24);
        std::string date = stamp.substr(0, 3) + ", " + stamp.substr(8, 2) + " " + stamp.substr(4, 3) + " " +
                           stamp.substr(20, 4) + " " + stamp.substr(11, 8) + " -0000";
        EXPECT_EQ(rest, head + stamp +
                            crlf("\nX-Mozilla-Status: 0000\n"
                                 "X-Mozilla-Status2: 00000000\n"
                                 "X-Fragment: Recovered by Boxmender 0.7\n"
                                 "Date: ") +
                            date + "\r\nSubject: Recovered fragment of this mailbox\r\n"
                                   "Content-type: text/plain; charset=ISO-8859-1\r\n\r\n");
    }
}

TEST(Faults, IndexOfItsHeaderOnly) {
    // No entry, no message, whatever the mailbox holds; no failure.
    for (const std::string& mailbox : {std::string(), plainMessage}) {
        FaultTree t;
        writeFile(t.in + "/A.mbx", mailbox);
        writeFile(t.in + "/A.toc", tocBytes({}));
        auto before = snapshot(t.in);
        RunResult r = t.run({"-o" + t.out});
        EXPECT_EQ(r.status, 0);
        const std::string path = t.in + "/A.mbx";
        EXPECT_EQ(r.err, mailbox.empty() ? ""
                                         : "\nboxmender:  Warning:  1 separator line begins outside every toc entry; "
                                           "-T- converts its message too:  " + path +
                                               ".\n\nboxmender:  Warning:  mailbox holds text, but no message was "
                                               "found in it:  " + path + ".\n");
        EXPECT_EQ(readFile(t.out + "/A.mbx"), "");
        EXPECT_NE(r.out.find("A.mbx                                     0           0           0           0\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(snapshot(t.in), before);
    }
}

// ------------------------------------------------------------------ damaged mailboxes

TEST(Faults, DamagedMailboxesThatAreNoFailure) {
    const std::string longBody = std::string(1000, 'y') + "From x Mon Jan  1 00:00:00 2005" +
                                 std::string(1000 - 31, ' ') + "From here on " + std::string(100000 - 2013, 'z');
    const std::string longHeader = "X-Long: " + std::string(100000 - 8, 'h');
    const std::string longFrom = "From the top " + std::string(100000 - 13, 'f');
    ASSERT_EQ(longBody.size(), 100000u);
    const std::string longInput = crlf("From a Mon Jan  1 00:00:00 2005\nSubject: long\n") + longHeader + "\r\n\r\n" +
                                  longBody + "\r\n" + longFrom + "\r\nend\r\n";
    const std::string longOutput =
        crlf("From - Mon Jan  1 00:00:00 2005\n"
             "X-Mozilla-Status: 0001\n"
             "X-Mozilla-Status2: 00000000\n"
             "Date: Mon, 1 Jan 2005 00:00:00 -0000\n"
             "Subject: long\n") +
        longHeader + "\r\n" + crlf("Content-type: text/plain; charset=ISO-8859-1\n\n") + longBody + "\r\n>" +
        longFrom + "\r\nend\r\n\r\n";
    struct Case {
        const char* name;
        std::string mailbox;
        std::string output;
        const char* counts;  // fragments, recovered, modified, messages
    } cases[] = {
        {"empty", "", "", "          0           0           0           0\n"},
        // Text without a separator is a fragment; the run's time dates it (STAMP).
        {"no separator", crlf("Subject: no separator\n\nJust text.\nFrom here on.\n"),
         crlf("From - STAMP\nX-Mozilla-Status: 0001\nX-Mozilla-Status2: 00000000\n"
              "X-Fragment: Recovered by Boxmender 0.7\nDate: DATE\nSubject: no separator\n"
              "Content-type: text/plain; charset=ISO-8859-1\n\nJust text.\n>From here on.\n\n"),
         "          1           0           1           1\n"},
        {"only zero bytes", std::string(5000, '\0'), "", "          0           0           0           0\n"},
        // Lines of 100,000 bytes are read in pieces: a piece never starts a message or
        // gets quoted, the line's own start still does.
        {"long lines", longInput, longOutput, "          0           0           1           1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultTree t;
        writeFile(t.in + "/A.mbx", c.mailbox);
        auto before = snapshot(t.in);
        RunResult r = t.run({"-o" + t.out, "-T-"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(snapshot(t.in), before);
        std::string output = readFile(t.out + "/A.mbx");
        std::string expected = c.output;
        if (expected.find("STAMP") != std::string::npos && output.size() > 31) {
            const std::string stamp = output.substr(7, 24);
            const std::string date = stamp.substr(0, 3) + ", " + stamp.substr(8, 2) + " " + stamp.substr(4, 3) + " " +
                                     stamp.substr(20, 4) + " " + stamp.substr(11, 8) + " -0000";
            expected.replace(expected.find("STAMP"), 5, stamp);
            expected.replace(expected.find("DATE"), 4, date);
        }
        EXPECT_EQ(output.size(), expected.size());
        EXPECT_TRUE(output == expected) << "the output differs:\n" << output;
        const bool fragment = c.output.find("STAMP") != std::string::npos;
        const std::string notice = "Recovered message fragment begins:             \nSubject: no separator\r\n";
        EXPECT_NE(r.out.find(fragment ? notice : "A.mbx                           " + std::string(c.counts)),
                  std::string::npos)
            << r.out;
        if (fragment) {
            EXPECT_NE(r.out.find(std::string(c.counts)), std::string::npos) << r.out;
        }
        // The later argument was converted too.
        EXPECT_EQ(readFile(t.out + "/Later.mbx"), plainConverted);
    }
}

TEST(Faults, FolderMapWithLongLines) {
    const std::string junk(100000, 'n');
    struct Case {
        const char* name;
        std::string map;
        const char* output;  // the output file of In.mbx, below out/
        std::string shown;
    } cases[] = {
        // A line without a comma, read in pieces, holds no entry in any piece.
        {"long line without comma", junk + "\r\nInbox,In.mbx\r\n", "Inbox.mbx", "Inbox"},
        // What follows the name's end on the line is not read.
        {"long line after the name", "Inbox,In.mbx," + junk + "\nOther,In.mbx\n", "Inbox.mbx", "Inbox"},
        // A file name that only begins with the wanted name is another one.
        {"long name", "Inbox,In.mbx" + junk + "\nOther,In.mbx\n", "Other.mbx", "Other"},
        // A comma that falls at the start of a piece begins a line of its own, with an
        // empty display name, which names nothing.
        {"comma at the start of a piece", std::string(99000, 'n') + ",In.mbx\n", "In.mbx", "In.mbx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultTree t;
        writeFile(t.in + "/In.mbx", plainMessage);
        writeFile(t.in + "/descmap.pce", c.map);
        auto before = snapshot(t.in);
        RunResult r = t.run({"-o" + t.out, "-T-"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(snapshot(t.in), before);
        EXPECT_EQ(readFile(t.out + "/" + c.output), plainConverted);
        std::string line = "\n" + c.shown + std::string(32 - c.shown.size(), ' ');
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        // Sub.fol is not in the map and keeps its name.
        EXPECT_EQ(readFile(t.out + "/Sub.fol/S.mbx"), plainConverted);
    }
}
