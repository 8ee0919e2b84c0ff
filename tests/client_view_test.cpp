// What mail readers make of the output: no message that the input does not hold where
// index entries meet (zero bytes and cut-off separators at their boundaries), separator
// addresses that every reader takes (-F3), fragments whose text is their body, index
// labels as keywords, a blank line at the end of the file (-B), and Content-types of
// other types than text kept while the body holds their content (-C).
//
// Every expected byte is written out by hand from the conversion rules.
#include <gtest/gtest.h>

#include <string>

#include "convert/convert.h"
#include "tests/convert_support.h"
#include "tests/support.h"

using namespace testing_support;
using convert_testing::convertBytes;
using convert_testing::Converted;
using convert_testing::expectStats;

namespace {

struct ClientView : ::testing::Test {
    void SetUp() override { convert_testing::resetForConversion(); }
};

std::string firstLine(const std::string& s) { return s.substr(0, s.find("\r\n")); }

const std::string m1 = "From a Mon Jan  1 00:00:00 2005\r\nX: 1\r\n\r\nbody1\r\n";
const std::string m2 = "From b Tue Jan  2 00:00:00 2005\r\nZ: 2\r\n\r\nb2\r\n";
const std::string zero("\0", 1);

std::string toc2(int32_t o1, int32_t l1, int32_t o2, int32_t l2) {
    return tocBytes({TocEntry{o1, l1, 1, 0, 0, 0}, TocEntry{o2, l2, 1, 0, 0, 0}});
}

}  // namespace

// ---------------------------------------------------------------- index boundaries

TEST_F(ClientView, ZeroBytesInFrontOfTheNextEntryMakeNoMessage) {
    // What the two messages give without the zero bytes, each with an entry of its own.
    const int32_t n1 = (int32_t)m1.size(), n2 = (int32_t)m2.size();
    std::string toc = toc2(0, n1, n1, n2);
    const Converted clean = convertBytes(m1 + m2, &toc);
    expectStats(clean, 2, 2, 0, 0);
    struct Case {
        const char* name;
        int zeros;
        int32_t firstLength;  // the second entry begins where the first ends
    } cases[] = {
        {"one zero byte, in the first entry", 1, n1 + 1},
        {"two zero bytes, in the first entry", 2, n1 + 2},
        {"two zero bytes, the second entry begins between them", 2, n1 + 1},
        {"two zero bytes, in the second entry", 2, n1},
    };
    for (const Case& k : cases) {
        std::string zeros;
        for (int i = 0; i < k.zeros; ++i) zeros += zero;
        const std::string mbx = m1 + zeros + m2;
        toc = toc2(0, k.firstLength, k.firstLength, (int32_t)mbx.size() - k.firstLength);
        const Converted c = convertBytes(mbx, &toc);
        EXPECT_EQ(c.output, clean.output) << k.name;
        expectStats(c, 2, 2, 0, 0);
    }
}

TEST_F(ClientView, CutOffSeparatorIsReadFromItsOwnFirstByte) {
    // A zero byte in front of a separator glued to "body", the second entry at the
    // separator's first byte: it is read there, and only there.
    const std::string mbx = "From a Mon Jan  1 00:00:00 2005\r\n\r\nbody" + zero + m2;
    ASSERT_EQ(mbx.find("From b"), 40u);
    std::string toc = toc2(0, 40, 40, 44);
    Converted c = convertBytes(mbx, &toc);
    const std::string mozRead = "X-Mozilla-Status: 0001\r\nX-Mozilla-Status2: 00000000\r\n";
    const std::string first = "From - Mon Jan  1 00:00:00 2005\r\n" + mozRead +
                              "Date: Mon, 1 Jan 2005 00:00:00 -0500\r\n"
                              "Content-type: text/plain; charset=ISO-8859-1\r\n\r\nbody\r\n";
    const std::string second = "From - Tue Jan  2 00:00:00 2005\r\n" + mozRead +
                               "Date: Tue, 2 Jan 2005 00:00:00 -0500\r\nZ: 2\r\n"
                               "Content-type: text/plain; charset=ISO-8859-1\r\n\r\nb2\r\n\r\n";
    EXPECT_EQ(c.output, first + "\r\n" + second);
    expectStats(c, 2, 2, 0, 0);
    // Without the index the glued message is recovered; the zero byte stays dropped.
    c = convertBytes(mbx);
    EXPECT_EQ(c.output, first + "\r\n" + "From - Tue Jan  2 00:00:00 2005\r\n" + mozRead +
                            "X-Recovered: by Boxmender 0.7\r\n" + second.substr(second.find("Date:")));
    expectStats(c, 2, 2, 1, 0);
}

TEST_F(ClientView, OverlappingEntriesStillLoseNothing) {
    // The first entry covers both messages: its stretch's second message is recovered
    // as before, and the second entry writes it again.
    const int32_t n1 = (int32_t)m1.size(), n2 = (int32_t)m2.size();
    std::string toc = toc2(0, n1 + n2, n1, n2);
    Converted c = convertBytes(m1 + m2, &toc);
    expectStats(c, 3, 3, 1, 0);
    const size_t once = c.output.find("b2\r\n");
    ASSERT_NE(once, std::string::npos);
    EXPECT_NE(c.output.find("b2\r\n", once + 1), std::string::npos);
}

// ---------------------------------------------------------------- -F3

TEST_F(ClientView, SenderAddressesEveryReaderTakes) {
    settings.fromAddressMode = SenderAddress;
    struct Case {
        const char* from;
        const char* address;  // in the separator line
    } cases[] = {
        {"From: \"Joe@Home Smith\" <joe@example.com>", "joe@example.com"},
        {"From: Joe Smith <joe@example.com>", "joe@example.com"},
        {"From: \"Smith, Joe <joe@home>\" <joe@example.com>", "joe@example.com"},
        {"From: \"Joe \\\" Smith\" <joe@example.com>", "joe@example.com"},
        {"From: (Joe <x@y>) <joe@example.com>", "joe@example.com"},
        {"From: joe@example.com (Joe Smith)", "joe@example.com"},
        {"From: <joe@example.com", "joe@example.com"},
        {"From: \"joe\"@example.com", "\"joe\"@example.com"},
        // An address in angle brackets without '@' is none: the first word with one.
        {"From: x@y <joe>", "x@y"},
        // What a separator line cannot carry leaves the separator's own address.
        {"From: \"Joe@Home Smith\"", "orig@x"},
        {"From: Joe@Home\" Smith", "orig@x"},
        {"From: [joe@example.com", "orig@x"},
        {"From: (joe@example.com", "orig@x"},
        {"From: joe@example.com>>", "orig@x"},
        {"From: Joe Smith", "orig@x"},
    };
    for (const Case& k : cases) {
        Converted c = convertBytes("From orig@x Mon Jan  3 10:00:00 2005\r\n" + std::string(k.from) + "\r\n\r\nb\r\n");
        EXPECT_EQ(firstLine(c.output), "From " + std::string(k.address) + " Mon Jan  3 10:00:00 2005") << k.from;
    }
    // An address in angle brackets longer than 79 bytes is cut to 79, as a word is.
    const std::string longAddress = "a@" + std::string(90, 'b');
    Converted c = convertBytes("From orig@x Mon Jan  3 10:00:00 2005\r\nFrom: J <" + longAddress + ">\r\n\r\nb\r\n");
    EXPECT_EQ(firstLine(c.output), "From " + longAddress.substr(0, 79) + " Mon Jan  3 10:00:00 2005");
}

// ---------------------------------------------------------------- fragments

namespace {

const std::string madeUpHead = "From - Thu Mar 03 09:05:07 2005\r\nX-Mozilla-Status: 0000\r\nX-Mozilla-Status2: 00000000\r\n"
                               "X-Fragment: Recovered by Boxmender 0.7\r\n";
const std::string runDate = "Date: Thu, 03 Mar 2005 09:05:07 -0500\r\n";
const std::string closedBlock = "Subject: Recovered fragment of this mailbox\r\n"
                                "Content-type: text/plain; charset=ISO-8859-1\r\n\r\n";

}  // namespace

TEST_F(ClientView, FragmentTextIsItsBodyUnlessItBeginsWithAHeaderLine) {
    const std::string before = "From a Mon Jan  1 00:00:00 2005\r\nX: 1\r\n\r\n";
    struct Case {
        const char* name;
        std::string text;  // where the entry points: the fragment's text
        std::string written;  // what follows the made-up separator and status headers
    } cases[] = {
        {"text", "the rest of it\r\n<x-html>From here\r\n\r\nDate: x\r\n",
         runDate + closedBlock + "the rest of it\r\n>From here\r\n\r\nDate: x\r\n"},
        {"a line that begins with a blank", " indented\r\nSubject: s\r\n",
         runDate + closedBlock + " indented\r\nSubject: s\r\n"},
        {"a blank line", "\r\nbody\r\n", runDate + closedBlock + "\r\nbody\r\n"},
        // A header line first: as before, the text is the header block.
        {"a header line", "Subject: s\r\n\r\nbody\r\n",
         runDate + "Subject: s\r\nContent-type: text/plain; charset=ISO-8859-1\r\n\r\nbody\r\n"},
        {"a Date: header", "Date: Tue, 1 Mar 2005 10:00:00 +0000\r\ntext\r\n",
         "Date: Tue, 1 Mar 2005 10:00:00 +0000\r\ntext\r\n\r\n"},
    };
    for (const Case& k : cases) {
        const std::string mbx = before + k.text;
        std::string toc = tocBytes({TocEntry{(int32_t)before.size(), (int32_t)k.text.size(), 0, 0, 0, 0}});
        convert_testing::resetForConversion();
        Converted c = convertBytes(mbx, &toc);
        std::string want = madeUpHead + k.written;
        // The blank line that ends the file behind a last line of text.
        if (want.compare(want.size() - 4, 4, "\r\n\r\n") != 0) want += "\r\n";
        EXPECT_EQ(c.output, want) << k.name;
        expectStats(c, 1, 1, 0, 1);
    }
    // An entry beyond the mailbox: the closed block alone.
    std::string toc = tocBytes({TocEntry{(int32_t)before.size() + 50, 10, 0, 0, 0, 0}});
    EXPECT_EQ(convertBytes(before, &toc).output, madeUpHead + runDate + closedBlock);
}

TEST_F(ClientView, TextBeforeTheFirstSeparatorIsABody) {
    // The look-ahead takes the whole text as a body: its HTML and its attachment line
    // count, its header-like lines do not.
    const std::string text = "notes <html>\r\nContent-Type: image/gif\r\nDate: x\r\n"
                             "Attachment Converted: \"C:\\a.txt\"\r\n\r\n";
    Converted c = convertBytes(text + "From b Tue Jan  2 00:00:00 2005\r\n\r\nb2\r\n");
    EXPECT_EQ(c.output.substr(0, c.output.find("From - Tue")),
              "From - Thu Mar 03 09:05:07 2005\r\nX-Mozilla-Status: 0001\r\nX-Mozilla-Status2: 10000000\r\n"
              "X-Fragment: Recovered by Boxmender 0.7\r\n" + runDate +
              "Subject: Recovered fragment of this mailbox\r\nContent-type: text/html; charset=ISO-8859-1\r\n\r\n" +
              text);
    expectStats(c, 2, 2, 0, 1);
    // Without -C, -D and -M: the Subject and the blank line.
    settings.contentTypeHeader = settings.dateHeader = settings.mozillaStatusHeaders = 0;
    c = convertBytes("text\r\n");
    EXPECT_EQ(c.output, "From - Thu Mar 03 09:05:07 2005\r\nX-Fragment: Recovered by Boxmender 0.7\r\n"
                        "Subject: Recovered fragment of this mailbox\r\n\r\ntext\r\n\r\n");
    // Report-only counts the same: address, closing blank line, the file's end.
    EXPECT_EQ(c.stats.changes, 3u);
    EXPECT_EQ(convertBytes("text\r\n", nullptr, true).stats.changes, 3u);
}

// ---------------------------------------------------------------- labels

TEST_F(ClientView, IndexLabelsAreKeywords) {
    const std::string msg = "From a Mon Jan  1 00:00:00 2005\r\nX: 1\r\n\r\nbody\r\n";
    for (uint16_t label : {0, 1, 2, 5, 6, 7, 8, 9, 65535}) {
        std::string toc = tocBytes({TocEntry{0, (int32_t)msg.size(), 1, 0, 0, label}});
        convert_testing::resetForConversion();
        Converted c = convertBytes(msg, &toc);
        const size_t at = c.output.find("X-Mozilla-Status2: ");
        ASSERT_NE(at, std::string::npos);
        const std::string next = c.output.substr(at + 29, 28);  // the line behind X-Mozilla-Status2
        if (label >= 1 && label <= 7) {
            EXPECT_EQ(next, "X-Mozilla-Keys: $label" + std::to_string(label) + "\r\nDat") << label;
        } else {
            EXPECT_EQ(next.substr(0, 5), "Date:") << label;
        }
        // Part of the status headers: no change of its own, and none without -M.
        EXPECT_EQ(c.stats.changes, 5u) << label;  // address, status, date, content type, file end
        settings.mozillaStatusHeaders = 0;
        EXPECT_EQ(convertBytes(msg, &toc).output.find("X-Mozilla-Keys"), std::string::npos);
    }
    // A message recovered inside the entry's stretch has no label of its own.
    const std::string two = msg + "From b Tue Jan  2 00:00:00 2005\r\n\r\nb2\r\n";
    std::string toc = tocBytes({TocEntry{0, (int32_t)two.size(), 1, 0, 0, 3}});
    Converted c = convertBytes(two, &toc);
    EXPECT_EQ(c.output.find("X-Mozilla-Keys: $label3\r\n"), c.output.rfind("X-Mozilla-Keys"));
}

// ---------------------------------------------------------------- the end of the file

TEST_F(ClientView, BlankLineEndsTheFile) {
    const std::string sep = "From a Mon Jan  1 00:00:00 2005\r\n";
    struct Case {
        const char* name;
        std::string in;
        std::string out;  // with -B; without, the input
        uint32_t changes;
    } cases[] = {
        {"text", sep + "\r\nbody\r\n", sep + "\r\nbody\r\n\r\n", 1},
        {"a blank line", sep + "\r\nbody\r\n\r\n", sep + "\r\nbody\r\n\r\n", 0},
        {"a line that loses its tag", sep + "\r\nbody\r\n<x-flowed>\r\n", sep + "\r\nbody\r\n\r\n", 1},
        {"no line end", sep + "\r\nbody", sep + "\r\nbody\r\n\r\n", 1},
        {"a header block alone", sep + "X: 1\r\n", sep + "X: 1\r\n\r\n", 1},
        {"a line of blanks", sep + "\r\n  \r\n", sep + "\r\n  \r\n\r\n", 1},
    };
    for (const Case& k : cases) {
        convert_testing::resetForConversion();
        settings.mozillaStatusHeaders = 0;
        settings.fromAddressMode = KeepAddress;
        settings.dateHeader = settings.contentTypeHeader = 0;
        Converted c = convertBytes(k.in);
        EXPECT_EQ(c.output, k.out) << k.name;
        EXPECT_EQ(c.stats.changes, k.changes) << k.name;
        EXPECT_EQ(c.stats.modifiedMessages, k.changes ? 1u : 0u) << k.name;
        std::string toc = tocBytes({TocEntry{0, (int32_t)k.in.size(), 1, 0, 0, 0}});
        EXPECT_EQ(convertBytes(k.in, &toc).output, k.out) << "index: " << k.name;
        EXPECT_EQ(convertBytes(k.in, nullptr, true).stats.changes, k.changes) << "report only: " << k.name;
    }
    // LF line ends: read as CR LF, the file's end judged as written, also when nothing
    // is written.
    convert_testing::resetForConversion();
    settings.mozillaStatusHeaders = 0;
    for (const char* lf : {"From a Mon Jan  1 00:00:00 2005\n\nbody\n\n", "From a Mon Jan  1 00:00:00 2005\n\nbody\n"}) {
        Converted c = convertBytes(lf);
        EXPECT_EQ(c.output.substr(c.output.size() - 10), "\r\nbody\r\n\r\n") << lf;
        EXPECT_EQ(convertBytes(lf, nullptr, true).stats.changes, c.stats.changes) << lf;
    }
    // The last message written is the index's last, wherever it stands in the file.
    convert_testing::resetForConversion();
    settings.mozillaStatusHeaders = 0;
    const std::string m2 = "From b Tue Jan  2 00:00:00 2005\r\n\r\nb2\r\n\r\n";
    const std::string mbx = sep + "\r\nbody\r\n" + m2;
    std::string toc = tocBytes({TocEntry{(int32_t)(mbx.size() - m2.size()), (int32_t)m2.size(), 1, 0, 0, 0},
                                TocEntry{0, (int32_t)(mbx.size() - m2.size()), 1, 0, 0, 0}});
    Converted c = convertBytes(mbx, &toc);
    EXPECT_EQ(c.output.substr(c.output.size() - 10), "\r\nbody\r\n\r\n");
}
