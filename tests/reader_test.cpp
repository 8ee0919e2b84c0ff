// Line reader: cleaning, line-end repair, line ends and zero bytes at the read limit,
// pieces, classification, separator grammar, and the cut of a separator glued to the
// line before it (against each kind of following line, and the cut-off text read
// again from its own bytes).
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

namespace {

// A mailbox stream over bytes, read line by line.
struct Reader {
    TempDir dir;
    unsigned char buf[4096];
    platform::InStream in;
    explicit Reader(const std::string& bytes) {
        convert_testing::resetForConversion();
        resetReader();
        writeFile(dir / "m.mbx", bytes);
        platform::openInput(in, (dir / "m.mbx").c_str(), buf, sizeof buf);
    }
    ~Reader() { platform::closeInput(in); }
    // Reads every line with readLine: "kind:bytes" per line.
    std::vector<std::pair<int, std::string>> lines(bool message = false) {
        std::vector<std::pair<int, std::string>> out;
        char* line = lineBuffer;
        for (;;) {
            int k = message ? readMessageLine(line, lineLimit, in) : readLine(line, lineLimit, in);
            if (k <= 0) break;
            out.push_back({k, line});
        }
        return out;
    }
};

using LineSource = Reader;
using Lines = std::vector<std::pair<int, std::string>>;

std::string concat(const std::vector<std::pair<int, std::string>>& lines) {
    std::string s;
    for (auto& l : lines) s += l.second;
    return s;
}

}  // namespace

TEST(ReadRawLine, CleansAndRepairsLineEnds) {
    struct Case {
        std::string in;
        std::vector<std::string> lines;
    } cases[] = {
        {"x", {"x\r\n"}},
        {"abc\n", {"abc\n\r\n"}},
        {"abc", {"abc"}},
        {std::string("a\0b\r\0\n", 6), {"ab\r\n"}},
        {"one\r\ntwo\rthree\nfour\r\n", {"one\r\n", "two\rthree\nfour\r\n"}},
        {std::string("\0\0\0", 3), {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Reader r(c.in);
        std::vector<std::string> got;
        char* line = lineBuffer;
        while (readRawLine(line, lineLimit, r.in)) got.push_back(line);
        EXPECT_EQ(got, c.lines) << "input: " << c.in;
    }
}

TEST(ReadRawLine, LimitOfTwoOrLessReadsNothing) {
    Reader r("abc\r\n");
    char line[8];
    EXPECT_EQ(readRawLine(line, 2, r.in), nullptr);
    EXPECT_EQ(readLine(line, 2, r.in), EndOfFile);
}

TEST(ReadLine, LongLinesAroundTheLimitKeepTheirLineEnds) {
    // Each long line is followed by a blank line and a header: the blank line must
    // stay one blank line and nothing may be lost or doubled.
    for (int length : {997, 998, 999, 1000, 1001, 1200}) {
        std::string body(length, 'a');
        std::string input = body + "\r\n\r\nSubject: x\r\n";
        Reader r(input);
        auto lines = r.lines();
        EXPECT_EQ(concat(lines), input) << length;
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[lines.size() - 2].first, BlankLine) << length;
        EXPECT_EQ(lines.back().first, OtherHeader) << length;
        size_t pieces = length <= 1000 ? 1 : 2;
        EXPECT_EQ(lines.size(), pieces + 2) << length;
    }
    // A line of 1200 bytes: 1000 bytes without a line end, then 202 bytes.
    Reader r(std::string(1200, 'b') + "\r\n");
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, std::string(1000, 'b'));
    EXPECT_EQ(lines[1].second, std::string(200, 'b') + "\r\n");
}

TEST(ReadLine, TheRestOfALongLineIsText) {
    std::string head(1000, 'x');
    struct Case {
        std::string rest;
    } cases[] = {{"From sam Tue Mar  2 10:11:12 2004\r\n"}, {"Content-type: text/html\r\n"}, {"Subject: x\r\n"}};
    for (const Case& c : cases) {
        Reader r(head + c.rest);
        auto lines = r.lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1].first, Text) << c.rest;
    }
}

TEST(ReadLine, RepairGivesBackExactFileBytes) {
    // A lone LF at the limit: the line keeps 998 bytes and CR LF; the last two bytes
    // are read again, also when a zero byte stood between them.
    std::string input = std::string(998, 'a') + std::string("b\0\nx\r\n", 6);
    Reader r(input);
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, std::string(998, 'a') + "\r\n");
    EXPECT_EQ(lines[1].second, "b\nx\r\n");
    EXPECT_EQ(lines[1].first, Text);
}

TEST(ReadLine, Classification) {
    struct Case {
        const char* line;
        int kind;
    } cases[] = {
        {"\r\n", BlankLine},
        {"   \r\n", Text},
        {":x\r\n", OtherHeader},
        {"Date :x\r\n", Text},
        {"content-TYPE: text/plain\r\n", ContentTypeHeader},
        {"Date-Received: x\r\n", OtherHeader},
        {"Note:see\r\n", OtherHeader},
        {"RECEIVED: from x\r\n", ReceivedHeader},
        {"from: a@b\r\n", FromHeader},
        {"DATE: now\r\n", DateHeader},
        {"X-Thing: y\r\n", OtherHeader},
        {"plain\r\n", Text},
        {"From sam Mon Jan  1 00:00:00 2005\r\n", Separator},
    };
    for (const Case& c : cases) {
        Reader r(c.line);
        EXPECT_EQ(readLine(lineBuffer, lineLimit, r.in), c.kind) << c.line;
    }
}

TEST(IsSeparatorLine, Grammar) {
    struct Case {
        const char* text;
        bool separator;
    } cases[] = {
        {"From sam Mon Jan  1 00:00:00 2005\r\n", true},
        {"from x sat FEB 29 1:02:03 2004", true},
        {"From\tx\tMon\tJan\t1\t00:00:00\t2005 \r\n", true},
        {"From ???@??? Thu Mar 03 09:05:07 2005\r\n", true},
        {"From: x", false},
        {"From x Mon Jan 1 00:00:00 +0100 2005", false},
        {"From x Mon Jan 1 00:00 2005", false},
        {"From x Mon Jan 1 00:00:00 05", false},
        {"Fromage x Mon Jan 1 00:00:00 2005", false},
        {"From x Mon Jan 1 00:00:00 2005 x", false},
        {"From x Mond Jan 1 00:00:00 2005", false},
        {"From x Mon Jan 123 00:00:00 2005", false},
        {"From x Mon Jan 1 00:00:00 20055", false},
        {"From x Mon Jan 1 0:0:00 2005", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSeparatorLine(c.text) != nullptr, c.separator) << c.text;
    const char* t = "From a Mon Jan 1 00:00:00 2005\r\n";
    EXPECT_EQ(isSeparatorLine(t), t + strlen(t));
}

TEST(ReadMessageLine, CutsAGluedSeparator) {
    std::string sep = "From sam Tue Mar  2 10:11:12 2004\r\n";
    struct Case {
        std::string first;  // the line the separator is glued to
        std::string next;   // the line after it
        bool cut;
    } cases[] = {
        {"Thanks, see you.", "Received: from host\r\n", true},
        {"Subject: hi ", "X-Other: y\r\n", true},
        {std::string("Zero\0 byte.", 11), "From: a@b\r\n", true},
        {"Thanks.", "plain text\r\n", false},
        {"Thanks.", "\r\n", false},
        {"Thanks.", ">Received: x\r\n", false},
        {"Thanks.", "", false},
        {">Quoted.", "Received: x\r\n", false},
    };
    for (const Case& c : cases) {
        Reader r(c.first + sep + c.next);
        conversionState.splitPending = 0;
        auto lines = r.lines(true);
        std::string first = c.first;
        first.erase(std::remove(first.begin(), first.end(), '\0'), first.end());
        if (c.cut) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[0].second, first + "\r\n");
            EXPECT_EQ(lines[1].first, Separator);
            EXPECT_EQ(lines[1].second, sep);
            EXPECT_EQ(conversionState.splitPending, 1);
        } else {
            ASSERT_GE(lines.size(), 1u);
            EXPECT_EQ(lines[0].second, first + sep) << c.first << "|" << c.next;
            EXPECT_EQ(conversionState.splitPending, 0);
        }
    }
}

TEST(ReadMessageLine, HeaderLineKeepsItsKindWhenCut) {
    Reader r("Subject: hi From x Mon Jan  1 00:00:00 2005\r\nX-A: b\r\n");
    char* line = lineBuffer;
    EXPECT_EQ(readMessageLine(line, lineLimit, r.in), OtherHeader);
    EXPECT_STREQ(line, "Subject: hi \r\n");
    EXPECT_EQ(conversionState.lineOffset, 0);
    EXPECT_EQ(readMessageLine(line, lineLimit, r.in), Separator);
    EXPECT_EQ(conversionState.lineOffset, 12);
}

TEST(ReadMessageLine, NeverCutsAPieceOfALongLine) {
    // The separator ends a 1000-byte piece: no cut, the tail is ordinary text.
    std::string sep = "From x Mon Jan  1 00:00:00 2005";
    std::string input = std::string(1000 - sep.size(), 'a') + sep + "tail\r\nX-A: b\r\n";
    Reader r(input);
    auto lines = r.lines(true);
    EXPECT_EQ(concat(lines), input);
    EXPECT_EQ(conversionState.splitPending, 0);
}

TEST(ReadLine, LineEndsAndZeroBytesAtTheLimit) {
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

TEST(ReadMessageLine, GluedSeparatorAgainstEachFollowingLine) {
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

TEST(ReadMessageLine, CutOffTextIsReadAgainFromItsOwnBytes) {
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
