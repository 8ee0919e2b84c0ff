// The message writer's body and the whole message under the options: default
// settings on an ordinary message, each switch off, the change count with every option
// on, tag removal, quoting of "From " lines (in the body, in the header phase, behind a
// lone LF, across pieces of long lines), pieces of long lines inside a message, and the
// blank line between messages.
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
using convert_testing::messageOnly;

namespace {

struct WriterBody : ::testing::Test {
    void SetUp() override { convert_testing::resetForConversion(); }
};

const std::string mozRead = "X-Mozilla-Status: 0001\r\nX-Mozilla-Status2: 00000000\r\n";

}  // namespace

namespace lf_ends {

const std::string mozRead = "X-Mozilla-Status: 0001\nX-Mozilla-Status2: 00000000\n";

TEST_F(WriterBody, DefaultSettingsOnAnOrdinaryMessage) {
    std::string in = crlf(
        "From sam@example.com Mon Mar 21 14:03:22 2005\n"
        "Date: Mon, 21 Mar 2005 14:03:22 -0500\n"
        "From: Sam <sam@example.com>\n"
        "Subject: hi\n"
        "\n"
        "<x-html>Hello</x-html>\n"
        "From here\n"
        ">From there\n"
        "Fromage and From: stay\n");
    Converted c = convertBytes(in);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.output, crlf("From - Mon Mar 21 14:03:22 2005\n" + mozRead +
                             "Date: Mon, 21 Mar 2005 14:03:22 -0500\n"
                             "From: Sam <sam@example.com>\n"
                             "Subject: hi\n"
                             "Content-type: text/html; charset=ISO-8859-1\n"
                             "\n"
                             "Hello\n"
                             ">From here\n"
                             ">>From there\n"
                             "Fromage and From: stay\n"
                             "\n"));
    expectStats(c, 1, 1, 0, 0);
    // address, status pair, content type, tags, two quoted lines, the blank line that
    // ends the file
    EXPECT_EQ(c.stats.changes, 7u);
}

TEST_F(WriterBody, EachSwitchOff) {
    std::string in = crlf(
        "From sam@example.com Mon Mar 21 14:03:22 2005\n"
        "X-Persona: home\n"
        "\n"
        "<x-flowed>From here\n");
    struct Case {
        const char* name;
        void (*set)();
        std::string out;
        uint32_t changes;
    } cases[] = {
        {"defaults", [] {},
         "From - Mon Mar 21 14:03:22 2005\n" + mozRead +
             "Date: Mon, 21 Mar 2005 14:03:22 -0500\nX-Persona: home\n"
             "Content-type: text/plain; charset=ISO-8859-1\n\n>From here\n\n",
         7},
        {"-p", [] { settings.removePersona = 1; },
         "From - Mon Mar 21 14:03:22 2005\n" + mozRead +
             "Date: Mon, 21 Mar 2005 14:03:22 -0500\n"
             "Content-type: text/plain; charset=ISO-8859-1\n\n>From here\n\n",
         8},
        {"-B- -C- -D- -G- -Q- -M- -F-",
         [] {
             settings.insertBlankLines = 0;
             settings.contentTypeHeader = 0;
             settings.dateHeader = 0;
             settings.removeTags = 0;
             settings.quoteFrom = 0;
             settings.mozillaStatusHeaders = 0;
             settings.fromAddressMode = KeepAddress;
         },
         "From sam@example.com Mon Mar 21 14:03:22 2005\nX-Persona: home\n\n<x-flowed>From here\n", 0},
        {"-Fe", [] { settings.fromAddressMode = PlaceholderAddress; },
         "From ???@??? Mon Mar 21 14:03:22 2005\n" + mozRead +
             "Date: Mon, 21 Mar 2005 14:03:22 -0500\nX-Persona: home\n"
             "Content-type: text/plain; charset=ISO-8859-1\n\n>From here\n\n",
         7},
    };
    for (const Case& k : cases) {
        convert_testing::resetForConversion();
        k.set();
        Converted c = convertBytes(in);
        EXPECT_EQ(c.output, crlf(k.out)) << k.name;
        EXPECT_EQ(c.stats.changes, k.changes) << k.name;
        EXPECT_EQ(c.stats.modifiedMessages, k.changes ? 1u : 0u) << k.name;
    }
}

}  // namespace lf_ends

TEST_F(WriterBody, EveryChangeCountsOnce) {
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

TEST_F(WriterBody, TagRemoval) {
    struct Case {
        const char* line;
        const char* out;
        uint32_t tagChanges;
    } cases[] = {
        {"<x-flowed>From here", ">From here", 2},
        {"a<x-html></x-html><X-FLOWED>b</x-flowed>", "ab", 1},
        {"<x-html attr>keep</x-htm>", "<x-html attr>keep</x-htm>", 0},
        {"<<x-html>>", "<>", 1},
        {"end<x-html>", "end", 1},
    };
    for (const Case& k : cases) {
        settings.mozillaStatusHeaders = 0;
        settings.fromAddressMode = KeepAddress;
        settings.dateHeader = 0;
        settings.contentTypeHeader = 0;
        settings.insertBlankLines = 0;
        std::string in = crlf(std::string("From a@b Mon Mar 21 14:03:22 2005\nSubject: <x-html>\n\n") + k.line + "\n");
        Converted c = convertBytes(in);
        EXPECT_EQ(c.output, crlf(std::string("From a@b Mon Mar 21 14:03:22 2005\nSubject: <x-html>\n\n") + k.out + "\n"))
            << k.line;
        EXPECT_EQ(c.stats.changes, k.tagChanges) << k.line;
    }
}

TEST_F(WriterBody, BodyLineRewrites) {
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

TEST_F(WriterBody, FromLinesInTheHeaderPhaseAreQuoted) {
    // A message without a header block: its first line begins "From ".
    std::string in = crlf("From a@b Mon Mar 21 14:03:22 2005\nFrom the desk of Sam\n\nbody\n");
    Converted c = convertBytes(in);
    EXPECT_NE(c.output.find("\r\n>From the desk of Sam\r\n"), std::string::npos);
    settings.quoteFrom = 0;
    c = convertBytes(in);
    EXPECT_NE(c.output.find("\r\nFrom the desk of Sam\r\n"), std::string::npos);
}

TEST_F(WriterBody, FromBehindALoneLfInHeadersAndPieces) {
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

TEST_F(WriterBody, PiecesOfLongLinesInsideAMessage) {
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

TEST_F(WriterBody, BlankLineBetweenMessages) {
    std::string in = crlf(
        "From a@b Mon Mar 21 14:03:22 2005\n\nends blank\n\n"
        "From a@b Mon Mar 21 14:03:23 2005\n\nends text\n"
        "From a@b Mon Mar 21 14:03:24 2005\n\nlast\n");
    settings.mozillaStatusHeaders = 0;
    settings.fromAddressMode = KeepAddress;
    settings.dateHeader = 0;
    settings.contentTypeHeader = 0;
    Converted c = convertBytes(in);
    EXPECT_EQ(c.output, crlf("From a@b Mon Mar 21 14:03:22 2005\n\nends blank\n\n"
                             "From a@b Mon Mar 21 14:03:23 2005\n\nends text\n\n"
                             "From a@b Mon Mar 21 14:03:24 2005\n\nlast\n\n"));
    expectStats(c, 3, 1, 0, 0);
    // The blank line that ends the file counts as a change of the last message.
    EXPECT_EQ(c.stats.changes, 2u);
    settings.insertBlankLines = 0;
    c = convertBytes(in);
    EXPECT_EQ(c.output, in);
    expectStats(c, 3, 0, 0, 0);
}
