// Cutting a mailbox into messages: sequentially at its separator lines (a mailbox
// without any, a header block without its blank line, a separator cut off at the end of
// the file, report-only runs counting as converting), and by the index (status values
// from its entries, the index's order, stretches longer or shorter than their message,
// header blocks an entry cuts, an unterminated last line, damaged index files).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert/convert.h"
#include "tests/convert_support.h"
#include "tests/support.h"

using namespace testing_support;
using convert_testing::convertBytes;
using convert_testing::Converted;
using convert_testing::expectStats;
using convert_testing::msgA;
using convert_testing::msgB;
using convert_testing::outA;
using convert_testing::plainSettings;

namespace {

struct SequentialSplit : ::testing::Test {
    void SetUp() override { convert_testing::resetForConversion(); }
};

struct IndexSplit : ::testing::Test {
    void SetUp() override { convert_testing::resetForConversion(); }
};

const std::string mozRead = "X-Mozilla-Status: 0001\nX-Mozilla-Status2: 00000000\n";

std::string expectedA(const std::string& status, const std::string& status2) {
    return crlf("From - Mon Mar 21 14:03:22 2005\nX-Mozilla-Status: " + status + "\nX-Mozilla-Status2: " + status2 +
                "\nDate: Mon, 21 Mar 2005 14:03:22 -0500\nContent-type: text/plain; charset=ISO-8859-1\n\nalpha\n");
}

}  // namespace

// ---------------------------------------------------------------- sequentially

TEST_F(SequentialSplit, MailboxWithoutSeparatorsConvertsToNothing) {
    for (std::string in : {std::string(""), std::string(" \r\n\t\r\n\r\n"), std::string(50, '\0')}) {
        Converted c = convertBytes(in);
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.output, "");
        expectStats(c, 0, 0, 0, 0);
    }
}

TEST_F(SequentialSplit, HeaderBlockWithoutBlankLineDoesNotReadTheNextMessage) {
    // The first message has no blank line; the second one's body holds an attachment
    // line, which must not give the first one the attachment bit.
    std::string in = crlf(
        "From a@b Mon Mar 21 14:03:22 2005\n"
        "Subject: no body\n"
        "From a@b Mon Mar 21 14:03:23 2005\n"
        "Subject: two\n"
        "\n"
        "Attachment Converted: x\n");
    Converted c = convertBytes(in);
    EXPECT_EQ(c.output, crlf("From - Mon Mar 21 14:03:22 2005\n" + mozRead +
                             "Date: Mon, 21 Mar 2005 14:03:22 -0500\n"
                             "Subject: no body\n"
                             "\n"
                             "From - Mon Mar 21 14:03:23 2005\n"
                             "X-Mozilla-Status: 0001\nX-Mozilla-Status2: 10000000\n"
                             "Date: Mon, 21 Mar 2005 14:03:23 -0500\n"
                             "Subject: two\n"
                             "Content-type: text/plain; charset=ISO-8859-1\n"
                             "\n"
                             "Attachment Converted: x\n"
                             "\n"));
}

TEST_F(SequentialSplit, SeparatorAtTheEndOfACutOffFileGetsItsLineEnd) {
    settings.fromAddressMode = KeepAddress;
    std::string in = crlf("From a@b Mon Mar 21 14:03:22 2005\nSubject: x\n\nbody\n") + "From c@d Tue Mar 22 09:00:00 2005";
    Converted c = convertBytes(in);
    std::string tail = c.output.substr(c.output.find("body\r\n") + 6);
    EXPECT_EQ(tail, crlf("\nFrom c@d Tue Mar 22 09:00:00 2005\n" + mozRead + "Date: Tue, 22 Mar 2005 09:00:00 -0500\n\n"));
    expectStats(c, 2, 2, 0, 0);
}

TEST_F(SequentialSplit, ReportOnlyCountsAsConverting) {
    std::string in = crlf(
        "From a@b Mon Mar 21 14:03:22 2005\nSubject: x\n\n<x-html>a</x-html>\nFrom me\n"
        "tail.From c@d Mon Mar 21 14:03:23 2005\nX-A: b\n\nbody\n");
    Converted a = convertBytes(in);
    Converted b = convertBytes(in, nullptr, true);
    EXPECT_EQ(a.stats.messages, b.stats.messages);
    EXPECT_EQ(a.stats.modifiedMessages, b.stats.modifiedMessages);
    EXPECT_EQ(a.stats.recoveredMessages, b.stats.recoveredMessages);
    EXPECT_EQ(a.stats.changes, b.stats.changes);
    EXPECT_EQ(b.output, "");
    expectStats(a, 2, 2, 1, 0);
}

// ---------------------------------------------------------------- by the index

TEST_F(IndexSplit, StatusValuesFromIndexEntries) {
    struct Case {
        uint16_t status, priority, label;
        uint8_t flags;
        const char* s1;
        const char* s2;
    } cases[] = {
        {2, 3, 2, 0xA0, "8003", "14000000"}, {7, 9, 9, 0x80, "0801", "12000000"}, {0, 0, 0, 0, "0000", "00000000"},
        {1, 0, 0, 0, "0001", "00000000"},    {3, 0, 0, 0, "1001", "00000000"},    {4, 0, 0, 0, "1001", "00000000"},
        {10, 0, 0, 0, "0801", "00000000"},   {5, 0, 7, 0, "0001", "0E000000"},    {11, 7, 0, 0, "0001", "00000000"},
        // The index's priority 1 (highest) to 5 (lowest) becomes the client's 6 to 2.
        {1, 1, 0, 0, "C001", "00000000"},    {1, 2, 0, 0, "A001", "00000000"},    {1, 6, 0, 0, "0001", "00000000"},
    };
    for (const Case& k : cases) {
        TocEntry e;
        e.offset = 0;
        e.length = (int32_t)msgA.size();
        e.status = k.status;
        e.priority = k.priority;
        e.label = k.label;
        e.flags = k.flags;
        std::string toc = tocBytes({e});
        Converted c = convertBytes(msgA, &toc);
        std::string expected = expectedA(k.s1, k.s2) + "\r\n";
        if (k.flags & 0x20) {
            size_t at = expected.find("text/plain");
            expected.replace(at, 10, "text/html");
        }
        // A label 1..7 is also the client's keyword.
        if (k.label >= 1 && k.label <= 7)
            expected.insert(expected.find("Date:"), "X-Mozilla-Keys: $label" + std::to_string(k.label) + "\r\n");
        EXPECT_EQ(c.output, expected) << k.status << "/" << k.priority << "/" << k.label;
        EXPECT_EQ(c.result, 0);
    }
}

TEST_F(IndexSplit, MoreStatusValues) {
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

TEST_F(IndexSplit, IndexOrderAndStretches) {
    std::string mbx = msgA + msgB;
    TocEntry a{0, (int32_t)msgA.size()}, b{(int32_t)msgA.size(), (int32_t)msgB.size()};
    std::string expectedB =
        crlf("From - Tue Mar 22 09:00:00 2005\nX-Mozilla-Status: 0000\nX-Mozilla-Status2: 00000000\n"
             "Date: Tue, 22 Mar 2005 09:00:00 -0500\nContent-type: text/plain; charset=ISO-8859-1\n\nbeta\n");
    // Out of mailbox order: the output follows the index.
    std::string toc = tocBytes({b, a});
    Converted c = convertBytes(mbx, &toc);
    EXPECT_EQ(c.output, expectedB + "\r\n" + expectedA("0000", "00000000") + "\r\n");
    expectStats(c, 2, 2, 0, 0);
    // One entry whose stretch holds both: the second is recovered.
    TocEntry both{0, (int32_t)mbx.size()};
    toc = tocBytes({both});
    c = convertBytes(mbx, &toc);
    std::string recoveredB = expectedB;
    recoveredB.replace(recoveredB.find("X-Mozilla-Status: 0000"), 22, "X-Mozilla-Status: 0001");
    recoveredB.insert(recoveredB.find("Date:"), "X-Recovered: by Boxmender 0.7\r\n");
    EXPECT_EQ(c.output, expectedA("0000", "00000000") + "\r\n" + recoveredB + "\r\n");
    expectStats(c, 2, 2, 1, 0);
    // A stretch shorter than the message cuts it at the first line beyond it.
    TocEntry cut{0, (int32_t)msgA.find("alpha")};
    toc = tocBytes({cut});
    c = convertBytes(mbx, &toc);
    std::string cutA = expectedA("0000", "00000000");
    EXPECT_EQ(c.output, cutA.substr(0, cutA.find("alpha")));
}

TEST_F(IndexSplit, HeaderBlocksThatAnIndexEntryCuts) {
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

TEST_F(IndexSplit, UnterminatedLastLineBeforeASeparator) {
    std::string noEnd = msgA.substr(0, msgA.size() - 2);  // "alpha" without CR LF
    std::string mbx = msgB + noEnd;
    TocEntry a{(int32_t)msgB.size(), (int32_t)noEnd.size()}, b{0, (int32_t)msgB.size()};
    std::string toc = tocBytes({a, b});
    settings.insertBlankLines = 0;
    Converted c = convertBytes(mbx, &toc);
    std::string first = expectedA("0000", "00000000");
    first.resize(first.size() - 2);
    EXPECT_EQ(c.output.substr(0, first.size() + 8), first + "\r\nFrom -");
}

TEST_F(IndexSplit, InsertedBlankLineAlsoEndsAnUnterminatedLine) {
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

TEST_F(IndexSplit, IndexFaults) {
    std::string shortToc(50, '\0');
    Converted c = convertBytes(msgA, &shortToc);
    EXPECT_EQ(c.result, -1);
    std::string headerOnly = tocBytes({});
    c = convertBytes(msgA, &headerOnly);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.output, "");
    TocEntry a{0, (int32_t)msgA.size()};
    std::string partial = tocBytes({a, a});
    partial.resize(partial.size() - 100);
    c = convertBytes(msgA, &partial);
    EXPECT_EQ(c.result, 0);
    expectStats(c, 1, 1, 0, 0);
    TocEntry negative{-5, 10};
    std::string neg = tocBytes({negative});
    c = convertBytes(msgA, &neg);
    EXPECT_EQ(c.result, -1);
}
