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
