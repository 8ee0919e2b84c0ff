// Recovery: separators glued to the text before them (cut, recovered, marked; one
// behind a glued one is not cut), recovered messages inside an index stretch, and
// fragments (text before the first separator, index stretches that begin inside a
// message) under their made-up separator and header block, with the notice they print.
//
// Every expected byte is written out by hand from the conversion rules.
//
// The tests in namespace lf_ends write their expected bytes with LF ends and
// turn them into CR LF with crlf(); the other tests write CR LF themselves.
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

struct Recovery : ::testing::Test {
    void SetUp() override { convert_testing::resetForConversion(); }
};

const std::string mozRead = "X-Mozilla-Status: 0001\r\nX-Mozilla-Status2: 00000000\r\n";

const std::string plainForm = "Content-type: text/plain; charset=ISO-8859-1\r\n";
const std::string fragmentHead =
    "From - Thu Mar 03 09:05:07 2005\r\nX-Mozilla-Status: 0000\r\nX-Mozilla-Status2: 00000000\r\n"
    "X-Fragment: Recovered by Boxmender 0.7\r\n";

}  // namespace

// ---------------------------------------------------------------- glued separators

namespace lf_ends {

const std::string mozRead = "X-Mozilla-Status: 0001\nX-Mozilla-Status2: 00000000\n";

TEST_F(Recovery, GluedSeparatorsAreRecovered) {
    std::string in = crlf(
        "preamble makes a fragment\n"
        "From a@b Mon Mar 21 14:03:22 2005\n"
        "Subject: one\n"
        "\n"
        "Thanks, see you.From sam Tue Mar  2 10:11:12 2004\n"
        "Received: from host\n"
        "\n"
        "two\n");
    Converted c = convertBytes(in);
    // The fragment's text is its body, under the header block made for it.
    EXPECT_EQ(c.output, crlf("From - Thu Mar 03 09:05:07 2005\n" + mozRead +
                             "X-Fragment: Recovered by Boxmender 0.7\n"
                             "Date: Thu, 03 Mar 2005 09:05:07 -0500\n"
                             "Subject: Recovered fragment of this mailbox\n"
                             "Content-type: text/plain; charset=ISO-8859-1\n"
                             "\n"
                             "preamble makes a fragment\n"
                             "\n"
                             "From - Mon Mar 21 14:03:22 2005\n" + mozRead +
                             "Date: Mon, 21 Mar 2005 14:03:22 -0500\n"
                             "Subject: one\n"
                             "Content-type: text/plain; charset=ISO-8859-1\n"
                             "\n"
                             "Thanks, see you.\n"
                             "\n"
                             "From - Tue Mar  2 10:11:12 2004\n" + mozRead +
                             "X-Recovered: by Boxmender 0.7\n"
                             "Date: Tue, 2 Mar 2004 10:11:12 -0500\n"
                             "Received: from host\n"
                             "Content-type: text/plain; charset=ISO-8859-1\n"
                             "\n"
                             "two\n"
                             "\n"));
    expectStats(c, 3, 3, 1, 1);
}

}  // namespace lf_ends

TEST_F(Recovery, CutInThePreambleMarksTheFirstMessage) {
    std::string in = crlf("junk.From a@b Mon Mar 21 14:03:22 2005\nX-A: b\n\nx\n");
    Converted c = convertBytes(in);
    EXPECT_NE(c.output.find("X-Recovered: by Boxmender 0.7\r\n"), std::string::npos);
    // The text in front of the cut is a fragment of its own.
    EXPECT_EQ(c.output.find("Date: Thu, 03 Mar 2005 09:05:07 -0500\r\n"
                            "Subject: Recovered fragment of this mailbox\r\n"
                            "Content-type: text/plain; charset=ISO-8859-1\r\n\r\n"
                            "junk.\r\n\r\nFrom - Mon Mar 21 14:03:22 2005\r\n"),
              126u)
        << c.output;
    expectStats(c, 2, 2, 1, 1);
}

TEST_F(Recovery, SeparatorAfterAGluedOneIsNotCut) {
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

TEST_F(Recovery, RecoveredMessagesInsideAStretch) {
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

// ---------------------------------------------------------------- fragments

TEST_F(Recovery, FragmentsUnderAMadeUpSeparator) {
    settings.vocalLevel = Normal;
    std::string mbx = msgA + msgB;
    int32_t mid = (int32_t)msgA.find("alpha");
    TocEntry inside{mid, (int32_t)msgA.size() - mid}, beyond{(int32_t)mbx.size() + 10, 5};
    std::string toc = tocBytes({inside, beyond});
    Converted c = convertBytes(mbx, &toc);
    std::string fragmentHead = "From - Thu Mar 03 09:05:07 2005\nX-Mozilla-Status: 0000\nX-Mozilla-Status2: 00000000\n"
                               "X-Fragment: Recovered by Boxmender 0.7\nDate: Thu, 03 Mar 2005 09:05:07 -0500\n";
    // Neither fragment begins with a header line: the header block made for each is
    // closed, with a Subject and a Content-type, and its text (none for the second) is
    // the body.
    const std::string closed = "Subject: Recovered fragment of this mailbox\n"
                               "Content-type: text/plain; charset=ISO-8859-1\n\n";
    EXPECT_EQ(c.output, crlf(fragmentHead + closed + "alpha\n\n" + fragmentHead + closed));
    EXPECT_EQ(c.console,
              "Recovered message fragment begins:             \nalpha\r\n                                "
              "Recovered message fragment begins:             \n                                ");
    expectStats(c, 2, 2, 0, 2);
}

TEST_F(Recovery, FragmentSeparatorKeepsItsPlaceholderWithoutDashMode) {
    settings.fromAddressMode = KeepAddress;
    TocEntry inside{(int32_t)msgA.find("alpha"), 7};
    std::string toc = tocBytes({inside});
    Converted c = convertBytes(msgA, &toc);
    EXPECT_EQ(c.output.substr(0, c.output.find("\r\n")), "From ???@??? Thu Mar 03 09:05:07 2005");
}

TEST_F(Recovery, FragmentWithItsOwnDate) {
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

TEST_F(Recovery, FragmentHoldingAGluedSeparator) {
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

TEST_F(Recovery, FragmentBeginningWithAFromLine) {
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
