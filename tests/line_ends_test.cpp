// Mailboxes whose lines end in LF or CR alone, text before the first separator, and the
// warnings for mail that a run would otherwise leave out without a word. End to end:
// the built program converts small trees, and its output files and console text are
// compared byte for byte, with those of the same mail with CR LF line ends.
#include <gtest/gtest.h>

#include <ctime>

#include <string>
#include <utility>
#include <vector>

#include "tests/support.h"

using namespace testing_support;

namespace {

// Every CR LF, lone LF and lone CR of the text made CR LF (zero bytes between a CR and
// a LF do not part them).
std::string crLfCopy(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            out += text[i];
            continue;
        }
        size_t k = i + 1;
        while (text[i] == '\r' && k < text.size() && text[k] == 0) ++k;
        if (text[i] == '\r' && k < text.size() && text[k] == '\n') i = k;
        out += "\r\n";
    }
    return out;
}

template <size_t N>
std::string bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

std::string withEnds(const std::string& lfText, const std::string& end) {
    std::string out;
    for (char c : lfText) {
        if (c == '\n') out += end;
        else out += c;
    }
    return out;
}

// Options that switch every change off: what remains is the change of the line ends.
const std::vector<std::string> allOff = {"-B-", "-C-", "-D-", "-F0", "-G-", "-M-", "-Q-"};

struct Converted {
    RunResult result;
    std::string output;
};

// The run's start time dates a fragment's made-up separator line and the Date: value
// made from it. In text written by a run between from and to it becomes "<run time>"
// and "<run date>", so that two runs that began in different seconds compare equal.
void maskRunTime(std::string& text, time_t from, time_t to) {
    for (time_t t = from; t <= to; ++t) {
        struct tm u;
        gmtime_r(&t, &u);  // the runs have TZ=UTC0
        char stamp[40], date[48];
        strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", &u);
        strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S -0000", &u);
        for (auto [what, mask] : {std::pair<std::string, std::string>{stamp, "<run time>"}, {date, "<run date>"}}) {
            for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + mask.size()))
                text.replace(at, what.size(), mask);
        }
    }
}

// Converts a tree of the one mailbox A.mbx (with A.toc when toc is not empty); the
// output and the console text with the run's time masked.
Converted convertOne(const std::string& mailbox, const std::string& toc, std::vector<std::string> args) {
    TempDir t;
    makeDirs(t / "in");
    makeDirs(t / "out");
    writeFile(t / "in/A.mbx", mailbox);
    writeFile(t / "in/descmap.pce", "");
    if (!toc.empty()) writeFile(t / "in/A.toc", toc);
    args.push_back("-S-");
    args.push_back("-o" + t / "out");
    args.push_back(t / "in");
    Converted r;
    const time_t started = time(nullptr);
    r.result = runProgram(args);
    const time_t ended = time(nullptr);
    r.output = readFile(t / "out/A.mbx");
    maskRunTime(r.output, started, ended);
    // The console's timing lines too.
    maskRunTime(r.result.out, started, ended);
    const std::string runTime = "Program run   time:  ";
    const size_t at = r.result.out.find(runTime);
    if (at != std::string::npos) {
        const size_t digits = at + runTime.size();
        r.result.out.replace(digits, r.result.out.find(' ', digits) - digits, "<n>");
    }
    // Paths are those of this tree: name them by what they are.
    for (std::string* text : {&r.result.out, &r.result.err}) {
        for (size_t at = text->find(t.path); at != std::string::npos; at = text->find(t.path, at))
            text->replace(at, t.path.size(), "TREE");
    }
    return r;
}

// The mailbox line of A.mbx: fragments, recovered, modified, messages.
std::string countsLine(const RunResult& r) {
    const size_t at = r.out.find("A.mbx");
    if (at == std::string::npos) return "no line";
    return r.out.substr(at, r.out.find('\n', at) - at);
}

std::string counts(int fragments, int recovered, int modified, int messages) {
    char line[120];
    snprintf(line, sizeof line, "A.mbx%27s%11d %11d %11d %11d", "", fragments, recovered, modified, messages);
    return line;
}

const std::string twoMessages =
    "From ann@example.com Mon Jan  3 10:00:00 2005\n"
    "Subject: one\n"
    "\n"
    "First.\n"
    "From here on.\n"
    "\n"
    "From bob@example.com Mon Jan  3 11:00:00 2005\n"
    "Subject: two\n"
    "\n"
    "Second.Glued From sam@example.com Tue Mar  2 10:11:12 2004\n"
    "Received: from host\n"
    "\n"
    "Third.\n";

}  // namespace

TEST(LineEnds, LfAndCrMailboxesConvertAsTheirCrLfCopies) {
    const std::string longLine = "X-Long: " + std::string(992, 'a');  // 1000 bytes
    struct Case {
        const char* name;
        std::string mailbox;
        const char* style;  // "LF", "CR", or nullptr for a mailbox read as it stands
    } cases[] = {
        {"LF", twoMessages, "LF"},
        {"CR, ending in a CR", withEnds(twoMessages, "\r"), "CR"},
        {"CR LF first, then lone LFs and CRs, which stay inside their lines",
         crlf("From ann@example.com Mon Jan  3 10:00:00 2005\nSubject: one\n\n") +
             "lone LF\nFrom bob@example.com Mon Jan  3 11:00:00 2005\nstill one\rmessage\r\n",
         nullptr},
        {"zero bytes before the first line end",
         bytes("\0\0From ann@example.com Mon Jan  3 10:00:00 2005\0\nSubject: z\n\nbody\0\n"), "LF"},
        {"zero bytes between CR and LF in CR style", bytes("From a Mon Jan  3 10:00:00 2005\rx: y\r\0\0\nz\r"), "CR"},
        {"CR, zero bytes and LF first: read as it stands", bytes("From a Mon Jan  3 10:00:00 2005\r\0\n\nx\ry\n"),
         nullptr},
        {"CR LF behind 1000 bytes, in CR style",
         "From ann@example.com Mon Jan  3 10:00:00 2005\r" + longLine + "\r\nSubject: s\r\rbody\r" +
             longLine.substr(1) + "\r\n" + longLine + "+\r\n\r",
         "CR"},
        {"LF style with a CR LF and a lone CR inside", "From a Mon Jan  3 10:00:00 2005\nA: b\r\nC: d\re: f\n\nx\r",
         "LF"},
        {"a last line of one byte without line end", withEnds(twoMessages, "\r") + "x", "CR"},
        {"a last line without line end", twoMessages + "last", "LF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = c.style ? crLfCopy(c.mailbox) : c.mailbox;
        const Converted expected = convertOne(copy, "", {"-T-"});
        const Converted expectedOff = convertOne(copy, "", [] {
            auto a = allOff;
            a.push_back("-T-");
            return a;
        }());
        ASSERT_EQ(expected.result.status, 0) << expected.result.err;
        ASSERT_GT(expected.output.size(), 0u);
        // An index that does not fit the file: one entry over the whole mailbox, read.
        const std::string toc = tocBytes({{0, (int32_t)c.mailbox.size(), 1, 0, 0, 0}});
        for (const std::string& index : {std::string(), toc}) {
            for (const char* tocOption : {"-T-", "-T1", "-T2"}) {
                if (index.empty() && std::string(tocOption) == "-T2") continue;
                SCOPED_TRACE(std::string(tocOption) + (index.empty() ? ", no index" : ", with index"));
                const Converted got = convertOne(c.mailbox, index, {tocOption});
                EXPECT_EQ(got.result.status, 0);
                EXPECT_TRUE(got.output == expected.output) << got.output;
                EXPECT_EQ(countsLine(got.result), countsLine(expected.result));
                std::string err;
                if (index.empty() && std::string(tocOption) == "-T1")
                    err += "\nboxmender:  Warning:  no toc file; converting without:  TREE/in/A.toc.\n";
                if (c.style)
                    err += std::string("\nboxmender:  Warning:  mailbox has ") + c.style +
                           " line ends; reading them as CR LF:  TREE/in/A.mbx.\n";
                if (c.style && !index.empty() && std::string(tocOption) != "-T-")
                    err += "\nboxmender:  Warning:  toc file does not fit a mailbox without CR LF line ends; "
                           "converting without:  TREE/in/A.toc.\n";
                EXPECT_EQ(got.result.err, err);
            }
        }
        // Each message counts one change for its line ends.
        const Converted off = convertOne(c.mailbox, "", [] {
            auto a = allOff;
            a.push_back("-T-");
            return a;
        }());
        EXPECT_TRUE(off.output == expectedOff.output);
        const std::string line = countsLine(expectedOff.result);
        const std::string messages = line.substr(line.size() - 11);
        const std::string modified = c.style ? messages : line.substr(line.size() - 23, 11);
        EXPECT_EQ(countsLine(off.result), line.substr(0, line.size() - 23) + modified + " " + messages);
    }
}

TEST(LineEnds, AnLfMailboxByteForByte) {
    const Converted r = convertOne(twoMessages, "", {"-T-"});
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.output, crlf("From - Mon Jan  3 10:00:00 2005\n"
                             "X-Mozilla-Status: 0001\n"
                             "X-Mozilla-Status2: 00000000\n"
                             "Date: Mon, 3 Jan 2005 10:00:00 -0000\n"
                             "Subject: one\n"
                             "Content-type: text/plain; charset=ISO-8859-1\n"
                             "\n"
                             "First.\n"
                             ">From here on.\n"
                             "\n"
                             "From - Mon Jan  3 11:00:00 2005\n"
                             "X-Mozilla-Status: 0001\n"
                             "X-Mozilla-Status2: 00000000\n"
                             "Date: Mon, 3 Jan 2005 11:00:00 -0000\n"
                             "Subject: two\n"
                             "Content-type: text/plain; charset=ISO-8859-1\n"
                             "\n"
                             "Second.Glued \n"
                             "\n"
                             "From - Tue Mar  2 10:11:12 2004\n"
                             "X-Mozilla-Status: 0001\n"
                             "X-Mozilla-Status2: 00000000\n"
                             "X-Recovered: by Boxmender 0.7\n"
                             "Date: Tue, 2 Mar 2004 10:11:12 -0000\n"
                             "Received: from host\n"
                             "Content-type: text/plain; charset=ISO-8859-1\n"
                             "\n"
                             "Third.\n"
                             "\n"));
    EXPECT_EQ(countsLine(r.result), counts(0, 1, 3, 3));
}

TEST(LineEnds, AStyleIsTakenFromTheFirstLineEndAlone) {
    // A mailbox that begins with CR LF is read as it stands, whatever follows; one
    // without any line end too.
    const Converted mixed = convertOne(crlf("From a Mon Jan  3 10:00:00 2005\n") + "x\ny\rz\n", "", {"-T-"});
    EXPECT_EQ(mixed.result.err, "");
    EXPECT_EQ(mixed.output, crlf("From - Mon Jan  3 10:00:00 2005\nX-Mozilla-Status: 0001\n"
                                 "X-Mozilla-Status2: 00000000\nDate: Mon, 3 Jan 2005 10:00:00 -0000\n") +
                                "x\ny\rz\n\r\n\r\n");
    const Converted none = convertOne("From a Mon Jan  3 10:00:00 2005", "", {"-T-"});
    EXPECT_EQ(none.result.err, "");
    EXPECT_EQ(countsLine(none.result), counts(0, 0, 1, 1));
}

// ------------------------------------------------------------------ text before the first separator

TEST(Preamble, TextBeforeTheFirstSeparatorIsWrittenAsTheIndexWritesAFragment) {
    const std::string preamble = crlf("\n  \nNotes: kept in front\n\n") + std::string("some text\r\n", 11);
    const std::string message = crlf("From ann@example.com Mon Jan  3 10:00:00 2005\nSubject: one\n\nFirst.\n");
    const std::string mailbox = preamble + message;
    const Converted seq = convertOne(mailbox, "", {"-T-"});
    // The index-guided conversion with an entry at the text and one at the message.
    const int32_t at = 6;  // behind the blank lines
    const std::string toc = tocBytes({{at, (int32_t)(preamble.size() - at), 1, 0, 0, 0},
                                      {(int32_t)preamble.size(), (int32_t)message.size(), 1, 0, 0, 0}});
    const Converted byIndex = convertOne(mailbox, toc, {});
    EXPECT_EQ(seq.result.status, 0);
    EXPECT_EQ(seq.result.err, "");
    EXPECT_TRUE(seq.output == byIndex.output) << seq.output << "\n----\n" << byIndex.output;
    EXPECT_EQ(countsLine(seq.result), countsLine(byIndex.result));
    EXPECT_EQ(seq.result.out.substr(seq.result.out.find("A.mbx")), byIndex.result.out.substr(byIndex.result.out.find("A.mbx")));
    EXPECT_NE(seq.result.out.find("Recovered message fragment begins:             \nNotes: kept in front\r\n"),
              std::string::npos)
        << seq.result.out;
    EXPECT_NE(seq.result.out.find(counts(1, 0, 2, 2).substr(32) + "\n"), std::string::npos) << seq.result.out;
    EXPECT_EQ(seq.output.find("From - <run time>\r\n"), 0u) << seq.output;
    EXPECT_NE(seq.output.find("X-Fragment: Recovered by Boxmender 0.7\r\nDate: <run date>\r\n"), std::string::npos)
        << seq.output;

    // Blank lines alone before it are passed over without a word.
    const Converted blank = convertOne(crlf(" \n\t\n\n") + std::string(3, '\0') + message, "", {"-T-"});
    EXPECT_EQ(blank.result.err, "");
    EXPECT_EQ(blank.result.out.find("Recovered"), std::string::npos);
    EXPECT_EQ(countsLine(blank.result), counts(0, 0, 1, 1));
}

// ------------------------------------------------------------------ mailboxes that yield nothing

TEST(NothingWritten, AMailboxThatHoldsTextButYieldsNoMessageIsNamed) {
    const std::string warning =
        "\nboxmender:  Warning:  mailbox holds text, but no message was found in it:  TREE/in/A.mbx.\n";
    const std::string text = crlf("Just text.\n");
    struct Case {
        const char* name;
        std::string mailbox, toc;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"an index of its header only", text, tocBytes({}), {}, warning},
        {"only blanks, tabs, line ends and zero bytes", std::string(" \t\r\n\0\n\r", 7), "", {"-T-"}, ""},
        {"only blanks, with an index of its header only", std::string(" \r\n", 3), tocBytes({}), {}, ""},
        {"empty", "", "", {"-T-"}, ""},
        {"text alone is a fragment", text, "", {"-T-"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Converted r = convertOne(c.mailbox, c.toc, c.args);
        EXPECT_EQ(r.result.status, 0);
        EXPECT_EQ(r.result.err, c.err);
    }
}

// ------------------------------------------------------------------ separators outside the index

namespace {

// Messages 0 to n - 1 and where each begins.
std::string messages(int n, std::vector<int32_t>& starts) {
    std::string out;
    for (int k = 0; k < n; ++k) {
        starts.push_back((int32_t)out.size());
        out += crlf("From ann@example.com Mon Jan  3 10:00:00 2005\nSubject: " + std::to_string(k) +
                    "\n\nBody of the message.\n\n");
    }
    starts.push_back((int32_t)out.size());
    return out;
}

std::string uncovered(const std::string& count) {
    return "\nboxmender:  Warning:  " + count +
           " outside every toc entry; -T- converts their messages too:  TREE/in/A.mbx.\n";
}

}  // namespace

TEST(IndexStretches, SeparatorsOutsideEveryEntryAreCountedOnce) {
    std::vector<int32_t> s;
    const std::string mailbox = messages(700, s);
    auto entry = [&](int from, int to) { return TocEntry{s[from], s[to] - s[from], 1, 0, 0, 0}; };
    // Every other message of the first 600, in an order that joins nothing until the
    // end: more runs than the table holds.
    std::vector<TocEntry> scattered;
    for (int k = 598; k >= 0; k -= 2) scattered.push_back(entry(k, k + 1));
    // Every message, each but its last byte, in an order that joins nothing: no line
    // begins in the gaps, but the table gives some of them up.
    std::vector<TocEntry> noSeparators;
    for (int k = 699; k >= 0; --k) noSeparators.push_back(TocEntry{s[k], s[k + 1] - s[k] - 1, 1, 0, 0, 0});
    struct Case {
        const char* name;
        std::vector<TocEntry> entries;
        std::string err;
    } cases[] = {
        {"every message", {entry(0, 700)}, ""},
        {"the last entry ends before the last 10 messages", {entry(0, 1), entry(1, 690)},
         uncovered("10 separator lines begin")},
        {"one in the middle and the end, entries out of order", {entry(351, 699), entry(0, 350)},
         uncovered("2 separator lines begin")},
        {"overlapping entries, one message left", {entry(0, 400), entry(100, 699), entry(300, 500)},
         "\nboxmender:  Warning:  1 separator line begins outside every toc entry; -T- converts its message too:  "
         "TREE/in/A.mbx.\n"},
        {"more runs than the table holds", scattered, ""},
        {"more runs than the table holds, none outside them",
         noSeparators,
         "\nboxmender:  Warning:  separator lines outside every toc entry could not be counted; -T- converts any "
         "there too:  TREE/in/A.mbx.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Converted r = convertOne(mailbox, tocBytes(c.entries), {"-V1"});
        EXPECT_EQ(r.result.status, 0);
        if (std::string(c.name) == "more runs than the table holds") {
            // A lower bound: the gaps given up for room are not counted.
            const std::string head = "\nboxmender:  Warning:  at least ";
            ASSERT_EQ(r.result.err.substr(0, head.size()), head) << r.result.err;
            const int found = std::stoi(r.result.err.substr(head.size()));
            EXPECT_GT(found, 0);
            EXPECT_LT(found, 400);  // 300 between the entries and 100 behind them
            EXPECT_EQ(r.result.err, uncovered("at least " + std::to_string(found) + " separator lines begin"));
        } else {
            EXPECT_EQ(r.result.err, c.err);
        }
    }
}
