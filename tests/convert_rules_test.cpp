// Conversion rules that the other conversion tests leave open: line ends and zero
// bytes at the read limit, the glued-separator cut against each kind of following
// line, pieces of long lines inside a message, the separator's widening room, the
// change count with every option on, previousKind across header-phase text, the
// Content-type runs, tag removal and quoting tables, what the look-ahead captures,
// recovered messages and fragments inside index stretches, and the date value's
// separating characters.
//
// Every expected byte is written out by hand from the conversion rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/reader_state.h"
#include "tests/convert_support.h"
#include "tests/support.h"

using namespace testing_support;
using convert_testing::convertBytes;
using convert_testing::Converted;
using convert_testing::expectStats;

namespace {

// A mailbox stream over bytes, read line by line.
struct LineSource {
    TempDir dir;
    unsigned char buf[4096];
    platform::InStream in;
    explicit LineSource(const std::string& bytes) {
        convert_testing::resetForConversion();
        resetReader();
        writeFile(dir / "m.mbx", bytes);
        platform::openInput(in, (dir / "m.mbx").c_str(), buf, sizeof buf);
    }
    ~LineSource() { platform::closeInput(in); }
    std::vector<std::pair<int, std::string>> lines(bool message) {
        std::vector<std::pair<int, std::string>> out;
        char* line = lineBuffer;
        for (int guard = 0; guard < 100; ++guard) {
            int k = message ? readMessageLine(line, lineLimit, in) : readLine(line, lineLimit, in);
            if (k <= 0) break;
            out.push_back({k, line});
        }
        return out;
    }
};

using Lines = std::vector<std::pair<int, std::string>>;

struct ConvertRules : ::testing::Test {
    void SetUp() override { convert_testing::resetForConversion(); }
};

// Only the separator line and the message's own lines, apart from what a test turns on.
void plainSettings() {
    settings.mozillaStatusHeaders = 0;
    settings.fromAddressMode = KeepAddress;
    settings.dateHeader = 0;
    settings.contentTypeHeader = 0;
}

// The same for a mailbox of one message, whose end then gets no blank line either (-B-).
void messageOnly() {
    plainSettings();
    settings.insertBlankLines = 0;
}

std::string firstLine(const std::string& s) { return s.substr(0, s.find("\r\n")); }

const std::string mozRead = "X-Mozilla-Status: 0001\r\nX-Mozilla-Status2: 00000000\r\n";


}  // namespace

// ---------------------------------------------------------------- line reader

TEST(LineReaderRules, LineEndsAndZeroBytesAtTheLimit) {
    const std::string x1000(1000, 'x'), x999(999, 'x'), x998(998, 'x');
    const std::string z("\0", 1), zz("\0\0", 2);
    struct Case {
        const char* name;
        std::string in;
        Lines lines;
    } cases[] = {
        // The line end behind the limit stays with the line, zero bytes dropped.
        {"crlf after zero", x1000 + z + "\r\n\r\nY: z\r\n",
         {{Text, x1000 + "\r\n"}, {BlankLine, "\r\n"}, {OtherHeader, "Y: z\r\n"}}},
        {"lf after zero behind a cr at the limit", x999 + "\r" + z + "\n\r\n", {{Text, x999 + "\r\n"}, {BlankLine, "\r\n"}}},
        {"header of 1000 bytes", "Subject: " + std::string(991, 's') + zz + "\r\n\r\n",
         {{OtherHeader, "Subject: " + std::string(991, 's') + "\r\n"}, {BlankLine, "\r\n"}}},
        {"lone lf at the limit, then cr lf", x999 + "\n\r\n", {{Text, x999 + "\n\r\n"}}},
        // A lone CR at the limit is no line end: the rest is a piece of its own, and text.
        {"lone cr at the limit", x999 + "\ry\r\n", {{Text, x999 + "\r"}, {Text, "y\r\n"}}},
        {"lone lf after the limit", x1000 + "\nSubject: y\r\n", {{Text, x1000}, {Text, "\nSubject: y\r\n"}}},
        // 998 bytes and a lone LF at the end of the file: CR LF at 998, the LF read again.
        {"lone lf at 999 at the end", x998 + "\n", {{Text, x998 + "\r\n"}, {Text, "\n\r\n"}}},
        {"rest looks blank", x1000 + "  \r\n\r\n", {{Text, x1000}, {Text, "  \r\n"}, {BlankLine, "\r\n"}}},
    };
    for (const Case& c : cases) {
        LineSource r(c.in);
        EXPECT_EQ(r.lines(false), c.lines) << c.name;
    }
}

TEST(LineReaderRules, GluedSeparatorAgainstEachFollowingLine) {
    const std::string sep = "From sam Tue Mar  2 10:11:12 2004\r\n";
    struct Case {
        const char* name;
        std::string first;
        std::string next;
        bool cut;
    } cases[] = {
        {"date header", "Bye.", "Date: x\r\n", true},
        {"content type", "Bye.", "Content-type: t\r\n", true},
        {"line that begins with a colon", "Bye.", ":x\r\n", true},
        {"from header at the end without line end", "Bye.", "From: a@b", true},
        {"another separator", "Bye.", "From x Wed Mar  3 10:11:12 2004\r\n", false},
        {"indented text", "Bye.", "  Received: x\r\n", false},
        {"header after a blank line", "Bye.", "\r\nX-A: b\r\n", false},
    };
    for (const Case& c : cases) {
        LineSource r(c.first + sep + c.next);
        conversionState.splitPending = 0;
        Lines lines = r.lines(true);
        ASSERT_GE(lines.size(), 1u) << c.name;
        if (c.cut) {
            ASSERT_GE(lines.size(), 2u) << c.name;
            EXPECT_EQ(lines[0], (std::pair<int, std::string>{Text, c.first + "\r\n"})) << c.name;
            EXPECT_EQ(lines[1], (std::pair<int, std::string>{Separator, sep})) << c.name;
            EXPECT_EQ(conversionState.splitPending, 1) << c.name;
        } else {
            EXPECT_EQ(lines[0].second, c.first + sep) << c.name;
            EXPECT_EQ(conversionState.splitPending, 0) << c.name;
        }
    }
}

TEST(LineReaderRules, CutOffTextIsReadAgainFromItsOwnBytes) {
    // Zero bytes before and inside the glued separator: nothing lost, nothing doubled.
    std::string in = std::string("Bye.\0\0", 6) + std::string("From sam\0 Tue Mar  2 10:11:12 2004\r\n", 36) + "X-A: b\r\n";
    LineSource r(in);
    Lines lines = r.lines(true);
    Lines expected = {{Text, "Bye.\r\n"}, {Separator, "From sam Tue Mar  2 10:11:12 2004\r\n"}, {OtherHeader, "X-A: b\r\n"}};
    EXPECT_EQ(lines, expected);
    // A line that reads like a separator with another glued to it: the whole is text,
    // its kind as read is returned, and the second separator is cut off.
    LineSource s("From a Mon Jan  1 00:00:00 2005From b Tue Jan  2 00:00:00 2005\r\nX-A: b\r\n");
    lines = s.lines(true);
    expected = {{Text, "From a Mon Jan  1 00:00:00 2005\r\n"},
                {Separator, "From b Tue Jan  2 00:00:00 2005\r\n"},
                {OtherHeader, "X-A: b\r\n"}};
    EXPECT_EQ(lines, expected);
}

// ---------------------------------------------------------------- message writer

TEST_F(ConvertRules, PiecesOfLongLinesInsideAMessage) {
    // A header piece that looks like a Content-type header is text: not rewritten, and
    // the look-ahead does not count it, so the charset line is still added. Body pieces
    // that begin with "From " are not quoted; tags go from every piece.
    std::string in = "From a@b Mon Mar 21 14:03:22 2005\r\n"
                     "X-Long: " + std::string(992, 'a') + "Content-type: text/html\r\n"
                     "\r\n" +
                     std::string(1000, 'b') + "From here<x-flowed>\r\n" +
                     std::string(1000, 'c') + ">From there\r\n";
    Converted c = convertBytes(in);
    EXPECT_EQ(c.output, "From - Mon Mar 21 14:03:22 2005\r\n" + mozRead +
                            "Date: Mon, 21 Mar 2005 14:03:22 -0500\r\n"
                            "X-Long: " + std::string(992, 'a') + "Content-type: text/html\r\n"
                            "Content-type: text/plain; charset=ISO-8859-1\r\n"
                            "\r\n" +
                            std::string(1000, 'b') + "From here\r\n" + std::string(1000, 'c') + ">From there\r\n\r\n");
    // address, status pair, date, content type, tags, the blank line that ends the file
    EXPECT_EQ(c.stats.changes, 6u);
    // The rest of a long line before the first separator never starts a message: it
    // stays in the fragment that the text before the first separator makes, whose
    // text is its body.
    const std::string head = std::string(1000, 'x') + "From a@b Mon Mar 21 14:03:22 2005\r\nX-A: b\r\n";
    Converted d = convertBytes(head + "\r\nbody\r\n");
    EXPECT_EQ(d.output, "From - Thu Mar 03 09:05:07 2005\r\n" + mozRead +
                            "X-Fragment: Recovered by Boxmender 0.7\r\n"
                            "Date: Thu, 03 Mar 2005 09:05:07 -0500\r\n"
                            "Subject: Recovered fragment of this mailbox\r\n"
                            "Content-type: text/plain; charset=ISO-8859-1\r\n\r\n" +
                            head + "\r\nbody\r\n\r\n");
    expectStats(d, 1, 1, 0, 1);
}

TEST_F(ConvertRules, SeparatorOfFullLengthTakesTheAddress) {
    // The blanks behind the year go, so that even a line of the full read length takes
    // a sender address of 79 bytes, and an address word kept with -F0 always fits.
    const std::string head = "From a Mon Jan  1 00:00:00 2005";  // 31 bytes
    const std::string sender = "b@" + std::string(77, 'c');
    for (size_t lineLength : {1000u, 1002u}) {  // 1000 bytes and the CR LF kept with them
        convert_testing::resetForConversion();
        settings.fromAddressMode = SenderAddress;
        std::string blanks(lineLength - 2 - head.size(), ' ');
        Converted c = convertBytes(head + blanks + "\r\nFrom: <" + sender + ">\r\n\r\nx\r\n");
        EXPECT_EQ(firstLine(c.output), "From " + sender + " Mon Jan  1 00:00:00 2005") << lineLength;
        // address, status pair, date, content type, the blank line that ends the file
        EXPECT_EQ(c.stats.changes, 5u) << lineLength;
    }
    settings.fromAddressMode = KeepAddress;
    const std::string word(969, 'w');  // the line's 1000 bytes: 31 + 969
    Converted c = convertBytes("From " + word + " Mon Jan 1 0:00:00 2005\r\nSubject: s\r\n\r\nx\r\n");
    EXPECT_EQ(firstLine(c.output), "From " + word + " Mon Jan  1 00:00:00 2005");
}

TEST_F(ConvertRules, EveryChangeCountsOnce) {
    settings.receivedHeader = 1;
    settings.importedHeader = 1;
    settings.removePersona = 1;
    std::string in =
        "From a@b Mon Mar 21 14:03:22 2005\r\n"
        "Subject: one\r\n"
        "\r\n"
        "text\r\n"
        "From c@d Tue Mar 22 09:00:00 2005\r\n"
        "Content-Type: multipart/alternative;\r\n"
        "\tboundary=x\r\n"
        "X-Persona: home\r\n"
        "X-Persona: work\r\n"
        "\r\n"
        "<x-html>a</x-html>\r\n"
        "<x-flowed>From b\r\n"
        "From c\r\n";
    Converted c = convertBytes(in);
    EXPECT_EQ(c.output,
              "From - Mon Mar 21 14:03:22 2005\r\n" + mozRead +
                  "X-Imported: from Eudora by Boxmender 0.7\r\n"
                  "Received: Boxmender [0.7]; Mon, 21 Mar 2005 14:03:22 -0500\r\n"
                  "Date: Mon, 21 Mar 2005 14:03:22 -0500\r\n"
                  "Subject: one\r\n"
                  "Content-type: text/plain; charset=ISO-8859-1\r\n"
                  "\r\n"
                  "text\r\n"
                  "\r\n"
                  "From - Tue Mar 22 09:00:00 2005\r\n" + mozRead +
                  "X-Imported: from Eudora by Boxmender 0.7\r\n"
                  "Received: Boxmender [0.7]; Tue, 22 Mar 2005 09:00:00 -0500\r\n"
                  "Date: Tue, 22 Mar 2005 09:00:00 -0500\r\n"
                  "Content-Type: text/html; charset=ISO-8859-1\r\n"
                  "\r\n"
                  "a\r\n"
                  ">From b\r\n"
                  ">From c\r\n"
                  "\r\n");
    // First: address, status, imported, received, date, content type = 6. Second:
    // blank line, address, status, imported, received, date, rewrite, two personas,
    // two tag lines, two quoted lines, the blank line that ends the file = 14.
    EXPECT_EQ(c.stats.changes, 20u);
    expectStats(c, 2, 2, 0, 0);
    Converted r = convertBytes(in, nullptr, true);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.stats.changes, 20u);
    expectStats(r, 2, 2, 0, 0);
}

TEST_F(ConvertRules, HeaderBlocksThatNothingCloses) {
    // A header block without its blank line gets one where it ends: before the next
    // separator, or at the end of the file (behind the line end of a last line that has
    // none). One change; -B then puts no second blank line before the next message.
    const std::string sep1 = "From a@b Mon Mar 21 14:03:22 2005\r\n", sep2 = "From a@b Mon Mar 21 14:03:23 2005\r\n";
    const std::string closed = sep1 + "Subject: one\r\n\r\nbody\r\n\r\n";
    struct Case {
        const char* name;
        short blankLines;
        std::string in;
        std::string out;
        uint32_t modified, changes;
    } cases[] = {
        {"text only, before a separator", 0, closed + sep2 + "just text\r\n" + sep1 + "X-A: b\r\n\r\nz\r\n",
         closed + sep2 + "just text\r\n\r\n" + sep1 + "X-A: b\r\n\r\nz\r\n", 1, 1},
        // -B ends the file with a blank line behind "z".
        {"headers, before a separator, with -B", 1, closed + sep2 + "X-A: b\r\n" + sep1 + "X-A: b\r\n\r\nz\r\n",
         closed + sep2 + "X-A: b\r\n\r\n" + sep1 + "X-A: b\r\n\r\nz\r\n\r\n", 2, 2},
        {"no lines at all, twice", 1, sep1 + sep2, sep1 + "\r\n" + sep2 + "\r\n", 2, 2},
        {"at the end of the file", 1, closed + sep2 + "X-A: b\r\n", closed + sep2 + "X-A: b\r\n\r\n", 1, 1},
        {"unterminated last line", 0, closed + sep2 + "X-A: b", closed + sep2 + "X-A: b\r\n\r\n", 1, 1},
        {"a blank line closes it", 1, closed + sep2 + "X-A: b\r\n\r\n", closed + sep2 + "X-A: b\r\n\r\n", 0, 0},
    };
    for (const Case& k : cases) {
        convert_testing::resetForConversion();
        plainSettings();
        settings.insertBlankLines = k.blankLines;
        Converted c = convertBytes(k.in);
        EXPECT_EQ(c.output, k.out) << k.name;
        EXPECT_EQ(c.stats.modifiedMessages, k.modified) << k.name;
        EXPECT_EQ(c.stats.changes, k.changes) << k.name;
        Converted r = convertBytes(k.in, nullptr, true);
        EXPECT_EQ(r.stats.changes, k.changes) << k.name;
    }
}

TEST_F(ConvertRules, HeaderBlocksThatAnIndexEntryCuts) {
    // An entry that ends inside the header block, one that ends behind it, and one
    // whose last line has no line end: each block is closed where the entry ends.
    plainSettings();
    const std::string m1 = "From a@b Mon Mar 21 14:03:22 2005\r\nSubject: one\r\nX-A: b\r\n\r\nbody\r\n";
    const std::string m2 = "From a@b Mon Mar 21 14:03:23 2005\r\nSubject: two";
    const std::string mbx = m1 + m2;
    const int32_t cut = (int32_t)m1.find("X-A");
    TocEntry inHeaders{0, cut}, whole{0, (int32_t)m1.size()}, last{(int32_t)m1.size(), (int32_t)m2.size()};
    std::string toc = tocBytes({inHeaders, whole, last});
    Converted c = convertBytes(mbx, &toc);
    EXPECT_EQ(c.output, m1.substr(0, cut) + "\r\n" + m1 + "\r\n" + m2 + "\r\n\r\n");
    expectStats(c, 3, 2, 0, 0);
    EXPECT_EQ(c.stats.changes, 3u);  // the two closing blank lines and the -B blank line before the third
}

TEST_F(ConvertRules, ContentTypeRuns) {
    struct Case {
        const char* name;
        std::string headers;
        std::string body;
        std::string written;
        uint32_t changes;
    } cases[] = {
        {"folded twice, then a header with its own continuation",
         "Content-Type: multipart/mixed;\r\n\tboundary=x\r\n foo=y\r\nX-A: b\r\n\tcont\r\n", "body\r\n",
         "Content-Type: text/plain; charset=ISO-8859-1\r\nX-A: b\r\n\tcont\r\n", 1},
        {"tab after the colon", "Content-type:\ttext/html\r\n", "body\r\n",
         "Content-type:\ttext/plain; charset=ISO-8859-1\r\n", 1},
        {"right type in other letters keeps its continuation", "CONTENT-TYPE: TEXT/PLAIN;charset=x\r\n\tmore\r\n",
         "body\r\n", "CONTENT-TYPE: TEXT/PLAIN;charset=x\r\n\tmore\r\n", 0},
        // The rewrite mark lasts for the message: a later right header loses its folds too.
        {"second header after a rewrite", "Content-Type: multipart/x;\r\n\tb=1\r\nContent-Type: text/plain; c=x\r\n\tc=2\r\n",
         "body\r\n", "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Type: text/plain; c=x\r\n", 1},
        {"html body turns a plain header", "Content-Type: text/plain; charset=us-ascii\r\n", "<HTML>x\r\n",
         "Content-Type: text/html; charset=ISO-8859-1\r\n", 1},
        {"html header on an html body stays", "Content-Type: TEXT/HTML; charset=x\r\n", "</html>\r\n",
         "Content-Type: TEXT/HTML; charset=x\r\n", 0},
    };
    for (const Case& k : cases) {
        convert_testing::resetForConversion();
        messageOnly();
        settings.contentTypeHeader = 1;
        settings.removeTags = 0;
        std::string sep = "From a@b Mon Mar 21 14:03:22 2005\r\n";
        Converted c = convertBytes(sep + k.headers + "\r\n" + k.body);
        EXPECT_EQ(c.output, sep + k.written + "\r\n" + k.body) << k.name;
        EXPECT_EQ(c.stats.changes, k.changes) << k.name;
    }
    // A body line that looks like the header is not touched.
    convert_testing::resetForConversion();
    messageOnly();
    settings.contentTypeHeader = 1;
    std::string in = "From a@b Mon Mar 21 14:03:22 2005\r\nContent-Type: text/plain; x=y\r\n\r\nContent-type: image/gif\r\n";
    EXPECT_EQ(convertBytes(in).output, in);
}

TEST_F(ConvertRules, BodyLineRewrites) {
    struct Case {
        const char* line;
        const char* written;
        uint32_t changes;
    } cases[] = {
        {"<x-html><x-html>x", "x", 1},
        {"</X-Flowed>y", "y", 1},
        {"<X-HTML>", "", 1},
        {"a<b<x-html>c", "a<bc", 1},
        {"<x-html", "<x-html", 0},
        {"< x-html>", "< x-html>", 0},
        {"<//x-html>", "<//x-html>", 0},
        {"<x-htmlx>", "<x-htmlx>", 0},
        {"from here", ">from here", 1},
        {">>From here", ">>>From here", 1},
        {"FROM x", ">FROM x", 1},
        {"From", "From", 0},
        {" From x", " From x", 0},
        {"From\tx", "From\tx", 0},
        {">From:", ">From:", 0},
        {"</x-flowed>>From x", ">>From x", 2},
        // Behind a lone LF, which readers take for a line end, as at the line's start.
        {"a\nFrom b", "a\n>From b", 1},
        {"\nfrom b\n>From c\nFromage\nFrom", "\n>from b\n>>From c\nFromage\nFrom", 2},
        {"From a\nFrom b", ">From a\n>From b", 2},
        {"a\n<x-html>From b", "a\n>From b", 2},
        {"a\rFrom b", "a\rFrom b", 0},
    };
    for (const Case& k : cases) {
        convert_testing::resetForConversion();
        messageOnly();
        std::string head = "From a@b Mon Mar 21 14:03:22 2005\r\nSubject: s\r\n\r\n";
        Converted c = convertBytes(head + k.line + "\r\n");
        EXPECT_EQ(c.output, head + k.written + "\r\n") << k.line;
        EXPECT_EQ(c.stats.changes, k.changes) << k.line;
    }
}

TEST_F(ConvertRules, FromBehindALoneLfInHeadersAndPieces) {
    // In the header block, in a piece of a long line (whose start is no line start and
    // is not quoted), and in the Received: line made from the Date: value; without -Q
    // nothing is quoted.
    const std::string head = "From a@b Mon Mar 21 14:03:22 2005\r\n";
    const std::string in = head + "Date: x\nFrom y\r\nX-A: b\nFrom c\r\n\r\n" + std::string(1000, 'p') +
                           "From d\nFrom e\r\n";
    for (short quote : {1, 0}) {
        convert_testing::resetForConversion();
        messageOnly();
        settings.receivedHeader = 1;
        settings.quoteFrom = quote;
        Converted c = convertBytes(in);
        const std::string q = quote ? ">" : "";
        EXPECT_EQ(c.output, head + "Received: Boxmender [0.7]; x\n" + q + "From y\r\n" + "Date: x\n" + q +
                                "From y\r\nX-A: b\n" + q + "From c\r\n\r\n" + std::string(1000, 'p') +
                                "From d\n" + q + "From e\r\n")
            << quote;
        EXPECT_EQ(c.stats.changes, quote ? 5u : 1u) << quote;  // the Received line and four quotes
    }
    // A "From " behind a lone LF that the read limit cuts: settled with the next piece,
    // also over a whole piece of '>'.
    struct Case {
        std::string in, out;
    } cases[] = {
        {std::string(997, 'p') + "\nFrom e\r\n", std::string(997, 'p') + "\n>From e\r\n"},
        {std::string(997, 'p') + "\nFrog\r\n", std::string(997, 'p') + "\nFrog\r\n"},
        {std::string(998, 'p') + "\n>" + std::string(1000, '>') + "fROM f\r\n",
         std::string(998, 'p') + "\n>>" + std::string(1000, '>') + "fROM f\r\n"},
        {std::string(998, 'p') + "\nF", std::string(998, 'p') + "\nF"},  // the end of the file
    };
    for (const Case& k : cases) {
        convert_testing::resetForConversion();
        messageOnly();
        const std::string body = head + "Subject: s\r\n\r\n";
        Converted c = convertBytes(body + k.in);
        EXPECT_EQ(c.output, body + k.out) << k.in.substr(995);
        EXPECT_EQ(c.stats.changes, k.in.size() == k.out.size() ? 0u : 1u) << k.in.substr(995);
    }
}

TEST_F(ConvertRules, PersonaLines) {
    messageOnly();
    settings.removePersona = 1;
    std::string head = "From a@b Mon Mar 21 14:03:22 2005\r\n";
    Converted c = convertBytes(head +
                               "X-Persona: home\r\nx-persona: work\r\nX-Persona:home\r\nX-PERSONA: a\r\n\tcont\r\n"
                               "\r\nX-Persona: body\r\n");
    EXPECT_EQ(c.output, head + "X-Persona:home\r\n\tcont\r\n\r\nX-Persona: body\r\n");
    EXPECT_EQ(c.stats.changes, 3u);
}

TEST_F(ConvertRules, FirstWordAndAddressModes) {
    messageOnly();
    std::string in = "from x Mon Mar 21 14:03:22 2005\r\nFrom: Sam <s@t>\r\n\r\nbody\r\n";
    struct Case {
        short mode;
        const char* separator;
    } cases[] = {
        {KeepAddress, "From x Mon Mar 21 14:03:22 2005"},
        {SenderAddress, "From s@t Mon Mar 21 14:03:22 2005"},
        {DashAddress, "From - Mon Mar 21 14:03:22 2005"},
        {PlaceholderAddress, "From ???@??? Mon Mar 21 14:03:22 2005"},
    };
    for (const Case& k : cases) {
        settings.fromAddressMode = k.mode;
        Converted c = convertBytes(in);
        EXPECT_EQ(firstLine(c.output), k.separator) << k.mode;
        EXPECT_EQ(c.stats.changes, 1u) << k.mode;  // the first word's case is part of the one change
    }
    // Tabs between the fields: the separator is written with blanks, the date made
    // from it keeps them.
    convert_testing::resetForConversion();
    settings.mozillaStatusHeaders = 0;
    Converted c = convertBytes("From\tx\tMon\tMar\t21\t14:03:22\t2005\r\n\r\nbody\r\n");
    EXPECT_EQ(c.output,
              "From - Mon Mar 21 14:03:22 2005\r\n"
              "Date: Mon, 21\tMar\t2005 14:03:22\t-0500\r\n"
              "Content-type: text/plain; charset=ISO-8859-1\r\n"
              "\r\n"
              "body\r\n"
              "\r\n");
}

TEST_F(ConvertRules, SeparatorLinesAsWritten) {
    // Every separator is written "From", blank, address, blank, the date as asctime
    // writes it, CR LF. With -F0 a line that changes counts one change.
    struct Case {
        const char* name;
        std::string separator;
        std::string headers;
        std::string written;
    } cases[] = {
        {"canonical already", "From a@b Mon Mar 21 14:03:22 2005", "", "From a@b Mon Mar 21 14:03:22 2005"},
        {"runs of blanks", "From  a@b   Mon  Mar   21  14:03:22   2005", "", "From a@b Mon Mar 21 14:03:22 2005"},
        {"tabs", "From\ta@b\tMon\t\tMar\t21\t14:03:22\t2005", "", "From a@b Mon Mar 21 14:03:22 2005"},
        {"a lone LF between fields", "From a@b Mon \nMar 21 14:03:22 2005", "", "From a@b Mon Mar 21 14:03:22 2005"},
        {"blanks behind the year", "From a@b Mon Mar 21 14:03:22 2005 \t ", "", "From a@b Mon Mar 21 14:03:22 2005"},
        {"one-digit hour", "From a@b Mon Mar 21 4:03:22 2005", "", "From a@b Mon Mar 21 04:03:22 2005"},
        {"one-digit day", "From a@b Tue Mar 1 09:05:00 2005", "", "From a@b Tue Mar  1 09:05:00 2005"},
        {"zero-padded day", "From a@b Tue Mar 01 09:05:00 2005", "", "From a@b Tue Mar 01 09:05:00 2005"},
        {"letter cases", "from a@b MON mAR 21 14:03:22 2005", "", "From a@b Mon Mar 21 14:03:22 2005"},
        {"a weekday name stays, right or wrong", "From a@b Fri Mar 21 14:03:22 2005", "",
         "From a@b Fri Mar 21 14:03:22 2005"},
        {"no weekday name: computed", "From a@b Xyz Mar 21 14:03:22 2005", "", "From a@b Mon Mar 21 14:03:22 2005"},
        {"computed across a leap day", "From a@b Abc Feb 29 00:00:00 2000", "", "From a@b Tue Feb 29 00:00:00 2000"},
        {"no month name: the Date: value", "From a@b Mon Abc 21 14:03:22 2005", "Date: Sun, 6 Feb 2005 01:02:03 +0000\r\n",
         "From a@b Sun Feb  6 01:02:03 2005"},
        {"no month name: a Date: with a one-digit hour", "From a@b Mon Abc 21 14:03:22 2005",
         "Date: Sun, 6 Feb 2005 1:02:03\r\n", "From a@b Thu Mar 03 09:05:07 2005"},
        {"no month name: Date: with weekday, no seconds", "From a@b Mon Abc 21 14:03:22 2005",
         "Date: Sat,  5 feb 2005 10:11 +0100\r\n", "From a@b Sat Feb  5 10:11:00 2005"},
        {"no month name: Date: without weekday", "From a@b Xyz Abc 21 14:03:22 2005",
         "DATE: 06 Feb 2005 01:02:03 -0500 (EST)\r\n", "From a@b Sun Feb 06 01:02:03 2005"},
        {"no month name: Date: of another form", "From a@b Mon Abc 21 14:03:22 2005", "Date: 2005-02-06 01:02:03\r\n",
         "From a@b Thu Mar 03 09:05:07 2005"},
        {"no month name: no Date:", "From a@b Mon Abc 21 14:03:22 2005", "", "From a@b Thu Mar 03 09:05:07 2005"},
        {"unterminated at the end", "From a@b Mon Mar 21 14:03:22 2005", "", "From a@b Mon Mar 21 14:03:22 2005"},
    };
    for (const Case& k : cases) {
        convert_testing::resetForConversion();
        messageOnly();
        const bool unterminated = k.name[0] == 'u';
        // A mailbox whose first line end is a lone LF is read in LF style: the one with a
        // lone LF inside its separator begins with a blank line, so that its first line
        // end is CR LF.
        const std::string lead = k.separator.find('\n') != std::string::npos ? "\r\n" : "";
        Converted c = convertBytes(lead + k.separator + (unterminated ? "" : "\r\n" + k.headers + "\r\nbody\r\n"));
        EXPECT_EQ(c.output.substr(0, k.written.size() + 2), k.written + "\r\n") << k.name;
        // The line end that an unterminated one gets is a change of the line; the
        // closing blank line behind it (nothing follows) another.
        const uint32_t changes = unterminated ? 2 : k.written == k.separator ? 0 : 1;
        EXPECT_EQ(c.stats.changes, changes) << k.name;
        EXPECT_EQ(c.stats.modifiedMessages, changes > 0 ? 1u : 0u) << k.name;
    }
    // The Date: made for a message without one comes from the separator as read, and
    // with -F4 the address change is the one change of the line.
    convert_testing::resetForConversion();
    settings.mozillaStatusHeaders = 0;
    settings.contentTypeHeader = 0;
    Converted c = convertBytes("from\tx Xyz Abc 1 4:03:22 2005  \r\n\r\nbody\r\n");
    EXPECT_EQ(c.output, "From - Thu Mar 03 09:05:07 2005\r\nDate: Xyz, 1 Abc 2005 4:03:22 -0500\r\n\r\nbody\r\n\r\n");
    EXPECT_EQ(c.stats.changes, 3u);  // address, date, the blank line that ends the file
}

// ---------------------------------------------------------------- look-ahead

TEST_F(ConvertRules, SenderAddressCaptures) {
    settings.fromAddressMode = SenderAddress;
    const std::string x78 = "u@" + std::string(76, 'v'), x79 = x78 + "w", x80 = x79 + "z";
    struct Case {
        const char* name;
        std::string headers;
        std::string address;
    } cases[] = {
        {"the scan stops at the fourth header",
         "Received: x\r\nDate: d\r\nContent-type: text/plain; c=1\r\nFrom: a@x\r\nFrom: b@y\r\n", "a@x"},
        {"a later From: replaces an earlier one", "From: a@x\r\nFrom: b@y\r\n", "b@y"},
        {"78 bytes in brackets", "From: <" + x78 + ">\r\n", x78},
        {"79 bytes in brackets: the bracket is the 80th", "From: <" + x79 + ">\r\n", x79},
        {"80 bytes: cut to 79", "From: <" + x80 + ">\r\n", x79},
        {"the 79th byte is a bracket", "From: <" + x78 + ">>\r\n", x78},
        {"a Date: header is no From: header", "Date: a@b\r\n", "orig@x"},
        {"names in other letters", "DATE: x\r\nFROM: Sam <s@t>\r\n", "s@t"},
        {"the first word with an @", "From: a@b, c@d\r\n", "a@b,"},
    };
    for (const Case& k : cases) {
        Converted c = convertBytes("From orig@x Mon Mar 21 14:03:22 2005\r\n" + k.headers + "\r\nbody\r\n");
        EXPECT_EQ(firstLine(c.output), "From " + k.address + " Mon Mar 21 14:03:22 2005") << k.name;
    }
}

TEST_F(ConvertRules, DateValueCaptures) {
    settings.receivedHeader = 1;
    settings.mozillaStatusHeaders = 0;
    const std::string d77(77, 'd'), d78(78, 'd');
    struct Case {
        const char* name;
        std::string headers;
        std::string added;  // the lines added behind the separator
    } cases[] = {
        {"no blank after the colon", "Date:Mon, 21 Mar 2005 01:02:03 +0000\r\n",
         "Received: Boxmender [0.7]; 21 Mar 2005 01:02:03 +0000\r\n"},
        {"continuation not captured", "Date: Mon,\r\n 21 Mar 2005\r\n", "Received: Boxmender [0.7]; Mon,\r\n"},
        {"blanks skipped", "date:   x y\r\n", "Received: Boxmender [0.7]; x y\r\n"},
        {"later Date: wins", "Date: first\r\nDate: second\r\n", "Received: Boxmender [0.7]; second\r\n"},
        {"77 bytes and CR LF fit", "Date: " + d77 + "\r\n", "Received: Boxmender [0.7]; " + d77 + "\r\n"},
        {"78 bytes keep their CR", "Date: " + d78 + "\r\n", "Received: Boxmender [0.7]; " + d78 + "\r\n"},
        {"no Date: header", "Subject: s\r\n",
         "Received: Boxmender [0.7]; Mon, 21 Mar 2005 14:03:22 -0500\r\nDate: Mon, 21 Mar 2005 14:03:22 -0500\r\n"},
    };
    for (const Case& k : cases) {
        Converted c = convertBytes("From a@b Mon Mar 21 14:03:22 2005\r\n" + k.headers + "\r\nbody\r\n");
        std::string head = "From - Mon Mar 21 14:03:22 2005\r\n" + k.added + k.headers;
        EXPECT_EQ(c.output.substr(0, head.size()), head) << k.name;
    }
}

TEST_F(ConvertRules, BodyMarks) {
    struct Case {
        const char* body;
        const char* status2;
        const char* type;
    } cases[] = {
        {" Attachment Converted: x\r\n", "00000000", "plain"},
        {"ATTACHMENT CONVERTED: x\r\n", "10000000", "plain"},
        {"Attachment Converted:x\r\n", "00000000", "plain"},
        {"Attachment Converted: <html>\r\n", "10000000", "plain"},
        {"> quoted <HTML> text\r\n", "00000000", "html"},
        {"<html lang=en>\r\n", "00000000", "plain"},
        {"a</x-html>\r\n", "00000000", "html"},
        {"</HTML>\r\n", "00000000", "html"},
        {"\r\n\r\n<x-html>\r\n\r\nAttachment Converted: y\r\n", "10000000", "html"},
    };
    for (const Case& k : cases) {
        Converted c = convertBytes(std::string("From a@b Mon Mar 21 14:03:22 2005\r\nSubject: s\r\n\r\n") + k.body);
        EXPECT_NE(c.output.find(std::string("X-Mozilla-Status2: ") + k.status2 + "\r\n"), std::string::npos) << k.body;
        EXPECT_NE(c.output.find(std::string("Content-type: text/") + k.type + "; charset=ISO-8859-1\r\n"),
                  std::string::npos)
            << k.body;
    }
}

TEST_F(ConvertRules, HeaderBlockAtTheEndHasNoBody) {
    // The HTML body of the first message must not make the second one HTML.
    std::string in =
        "From a@b Mon Mar 21 14:03:22 2005\r\nSubject: one\r\n\r\n<html>x</html>\r\n"
        "From a@b Mon Mar 21 14:03:23 2005\r\nContent-Type: multipart/alternative;\r\n";
    Converted c = convertBytes(in);
    EXPECT_EQ(c.output,
              "From - Mon Mar 21 14:03:22 2005\r\n" + mozRead +
                  "Date: Mon, 21 Mar 2005 14:03:22 -0500\r\nSubject: one\r\n"
                  "Content-type: text/html; charset=ISO-8859-1\r\n\r\n<html>x</html>\r\n"
                  "\r\n"
                  "From - Mon Mar 21 14:03:23 2005\r\n" + mozRead +
                  "Date: Mon, 21 Mar 2005 14:03:23 -0500\r\n"
                  "Content-Type: text/plain; charset=ISO-8859-1\r\n"
                  "\r\n");
}

TEST_F(ConvertRules, SeparatorAfterAGluedOneIsNotCut) {
    plainSettings();
    std::string in =
        "From a@b Mon Mar 21 14:03:22 2005\r\nSubject: s\r\n\r\nbye.From c@d Mon Mar 21 14:03:23 2005\r\n"
        "From e@f Mon Mar 21 14:03:24 2005\r\nX-A: b\r\n\r\nz\r\n";
    Converted c = convertBytes(in);
    EXPECT_EQ(c.output,
              "From a@b Mon Mar 21 14:03:22 2005\r\nSubject: s\r\n\r\nbye.From c@d Mon Mar 21 14:03:23 2005\r\n"
              "\r\n"
              "From e@f Mon Mar 21 14:03:24 2005\r\nX-A: b\r\n\r\nz\r\n\r\n");
    expectStats(c, 2, 1, 0, 0);
}

// ---------------------------------------------------------------- with an index

namespace {

const std::string msgA = "From a@b Mon Mar 21 14:03:22 2005\r\nDate: Mon, 21 Mar 2005 14:03:22 -0500\r\n\r\nalpha\r\n";
const std::string msgB = "From c@d Tue Mar 22 09:00:00 2005\r\nDate: Tue, 22 Mar 2005 09:00:00 -0500\r\n\r\nbeta\r\n";

std::string outA(const std::string& s1, const std::string& s2, const std::string& type) {
    return "From - Mon Mar 21 14:03:22 2005\r\nX-Mozilla-Status: " + s1 + "\r\nX-Mozilla-Status2: " + s2 +
           "\r\nDate: Mon, 21 Mar 2005 14:03:22 -0500\r\nContent-type: text/" + type +
           "; charset=ISO-8859-1\r\n\r\nalpha\r\n";
}

const std::string plainForm = "Content-type: text/plain; charset=ISO-8859-1\r\n";
const std::string fragmentHead =
    "From - Thu Mar 03 09:05:07 2005\r\nX-Mozilla-Status: 0000\r\nX-Mozilla-Status2: 00000000\r\n"
    "X-Fragment: Recovered by Boxmender 0.7\r\n";

}  // namespace

TEST_F(ConvertRules, RecoveredMessagesInsideAStretch) {
    std::string mbx = msgA + msgB;
    // The entry's status and flags are the first message's; the recovered one has its own.
    TocEntry both{0, (int32_t)mbx.size(), 2, 0xA0, 0, 0};
    std::string toc = tocBytes({both});
    Converted c = convertBytes(mbx, &toc);
    EXPECT_EQ(c.output, outA("0003", "10000000", "html") + "\r\n" +
                            "From - Tue Mar 22 09:00:00 2005\r\n" + mozRead +
                            "X-Recovered: by Boxmender 0.7\r\n"
                            "Date: Tue, 22 Mar 2005 09:00:00 -0500\r\n"
                            "Content-type: text/plain; charset=ISO-8859-1\r\n\r\nbeta\r\n\r\n");
    expectStats(c, 2, 2, 1, 0);
    // A stretch that ends one byte into the next separator: that message is recovered,
    // and its lines, which all begin beyond the stretch, are not written.
    TocEntry oneMore{0, (int32_t)msgA.size() + 1};
    toc = tocBytes({oneMore});
    c = convertBytes(mbx, &toc);
    EXPECT_EQ(c.output, outA("0000", "00000000", "plain") + "\r\n" + "From - Tue Mar 22 09:00:00 2005\r\n" + mozRead +
                            "X-Recovered: by Boxmender 0.7\r\n\r\n");
    expectStats(c, 2, 2, 1, 0);
    // A stretch listed twice is written twice.
    TocEntry a{0, (int32_t)msgA.size()};
    toc = tocBytes({a, a});
    c = convertBytes(mbx, &toc);
    EXPECT_EQ(c.output, outA("0000", "00000000", "plain") + "\r\n" + outA("0000", "00000000", "plain") + "\r\n");
    expectStats(c, 2, 2, 0, 0);
}

TEST_F(ConvertRules, FragmentWithItsOwnDate) {
    settings.vocalLevel = Normal;
    settings.receivedHeader = 1;
    int32_t at = (int32_t)msgA.find("Date:");
    TocEntry e{at, (int32_t)msgA.size() - at};
    std::string toc = tocBytes({e});
    Converted c = convertBytes(msgA, &toc);
    EXPECT_EQ(c.console, "Recovered message fragment begins:" + std::string(13, ' ') +
                             "\nDate: Mon, 21 Mar 2005 14:03:22 -0500\r\n" + std::string(32, ' '));
    EXPECT_EQ(c.output, fragmentHead +
                            "Received: Boxmender [0.7]; Mon, 21 Mar 2005 14:03:22 -0500\r\n"
                            "Date: Mon, 21 Mar 2005 14:03:22 -0500\r\n"
                            "Content-type: text/plain; charset=ISO-8859-1\r\n\r\nalpha\r\n\r\n");
    expectStats(c, 1, 1, 0, 1);
    // Quiet: no notice.
    settings.vocalLevel = Quiet;
    EXPECT_EQ(convertBytes(msgA, &toc).console, "");
}

TEST_F(ConvertRules, FragmentHoldingAGluedSeparator) {
    std::string mbx = "junk.From a@b Mon Mar 21 14:03:22 2005\r\nSubject: s\r\n\r\nx\r\n";
    TocEntry e{0, (int32_t)mbx.size()};
    std::string toc = tocBytes({e});
    Converted c = convertBytes(mbx, &toc);
    // The fragment's text line is its body, under the header block made for it.
    EXPECT_EQ(c.output, fragmentHead + "Date: Thu, 03 Mar 2005 09:05:07 -0500\r\n" + fragmentSubject + plainForm +
                            "\r\njunk.\r\n\r\n" +
                            "From - Mon Mar 21 14:03:22 2005\r\n" + mozRead +
                            "X-Recovered: by Boxmender 0.7\r\n"
                            "Date: Mon, 21 Mar 2005 14:03:22 -0500\r\nSubject: s\r\n"
                            "Content-type: text/plain; charset=ISO-8859-1\r\n\r\nx\r\n\r\n");
    expectStats(c, 2, 2, 1, 1);
}

TEST_F(ConvertRules, FragmentBeginningWithAFromLine) {
    std::string mbx = "From a@b Mon Mar 21 14:03:22 2005\r\nSubject: s\r\n\r\nFrom here\r\nbye\r\n";
    int32_t at = (int32_t)mbx.find("From here");
    TocEntry e{at, (int32_t)mbx.size() - at};
    std::string toc = tocBytes({e});
    Converted c = convertBytes(mbx, &toc);
    // A line that begins "From " is no header line: the text is the body, quoted there.
    EXPECT_EQ(c.output, fragmentHead + "Date: Thu, 03 Mar 2005 09:05:07 -0500\r\n" + fragmentSubject + plainForm +
                            "\r\n>From here\r\nbye\r\n\r\n");
    // address, status pair, date, content type, the closing blank line, quoting, the
    // blank line that ends the file
    EXPECT_EQ(c.stats.changes, 7u);
}

TEST_F(ConvertRules, MoreStatusValues) {
    struct Case {
        uint16_t status, priority, label;
        uint8_t flags;
        const char* s1;
        const char* s2;
        const char* type;
    } cases[] = {
        {6, 0, 0, 0, "0001", "00000000", "plain"},
        {8, 0, 0, 0, "0001", "00000000", "plain"},
        {9, 0, 0, 0, "0001", "00000000", "plain"},
        {0, 4, 1, 0x40, "6000", "02000000", "plain"},
        {0, 5, 0, 0x80, "4000", "10000000", "plain"},
        {65535, 65535, 65535, 0xFF, "0001", "1E000000", "html"},
        {0, 0, 0, 0x20, "0000", "00000000", "html"},
    };
    for (const Case& k : cases) {
        TocEntry e{0, (int32_t)msgA.size(), k.status, k.flags, k.priority, k.label};
        std::string toc = tocBytes({e});
        Converted c = convertBytes(msgA, &toc);
        std::string expected = outA(k.s1, k.s2, k.type) + "\r\n";
        if (k.label == 1) expected.insert(expected.find("Date:"), "X-Mozilla-Keys: $label1\r\n");
        EXPECT_EQ(c.output, expected) << k.status << "/" << k.priority << "/" << k.label;
    }
}

// ---------------------------------------------------------------- date synthesis

TEST(DateValueRules, SeparatingCharacters) {
    convert_testing::resetForConversion();
    struct Case {
        const char* separator;
        const char* value;
    } cases[] = {
        {"From - Mon Mar 21 14:03:22 2005\t\r\n", "Mon, 21 Mar 2005\t14:03:22 -0500\r\n"},
        {"From - Mon\tMar 21 14:03:22 2005\r\n", "Mon, 21 Mar 2005 14:03:22 -0500\r\n"},
        {"From - Tue Mar 1  09:05:00 2005\r\n", "Tue, 1 Mar 2005 09:05:00 -0500\r\n"},
        {"From - Tue Mar  1\t 09:05:00  2005\r\n", "Tue, 1\tMar 2005 09:05:00 -0500\r\n"},
        {"From - Mon Mar 21 14:03:22 2005", "Mon, 21 Mar 2005 14:03:22 -0500\r\n"},
        {"From x Mon \r\nJan 1 00:00:00 2005\r\n", "Mon, 1 Jan 2005 00:00:00 -0500\r\n"},
        {"From x Mon Jan 1 00:00:00\t\r2005", "Mon, 1 Jan 2005 00:00:00\t-0500\r\n"},
    };
    char value[88];
    for (const Case& c : cases) {
        ASSERT_NE(isSeparatorLine(c.separator), nullptr) << c.separator;
        buildDateValue(c.separator, value);
        EXPECT_STREQ(value, c.value) << c.separator;
    }
}


// ---------------------------------------------------------------- line end before a separator

TEST_F(ConvertRules, InsertedBlankLineAlsoEndsAnUnterminatedLine) {
    // The index lists the mailbox's last message, which has no final CR LF, first. With
    // -B on and a text line last, the blank-line step writes CR LF, and after it the
    // last line written ends in LF: the separator already begins a line, so no second
    // CR LF is owed.
    std::string noEnd = msgA.substr(0, msgA.size() - 2);
    std::string mbx = msgB + noEnd;
    TocEntry a{(int32_t)msgB.size(), (int32_t)noEnd.size()}, b{0, (int32_t)msgB.size()};
    std::string toc = tocBytes({a, b});
    Converted c = convertBytes(mbx, &toc);
    std::string first = outA("0000", "00000000", "plain");
    first.resize(first.size() - 2);
    EXPECT_EQ(c.output, first + "\r\n" +
                            "From - Tue Mar 22 09:00:00 2005\r\nX-Mozilla-Status: 0000\r\nX-Mozilla-Status2: 00000000\r\n"
                            "Date: Tue, 22 Mar 2005 09:00:00 -0500\r\n"
                            "Content-type: text/plain; charset=ISO-8859-1\r\n\r\nbeta\r\n\r\n");
    // First: address, status pair, content type. Second: the blank line as well, and
    // the one that ends the file.
    EXPECT_EQ(c.stats.changes, 8u);
}
