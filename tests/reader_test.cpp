// Line reader: cleaning, line-end repair, pieces, classification, separator grammar
// and the cut of a separator glued to the line before it.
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
