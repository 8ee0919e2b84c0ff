// Message writer, date synthesis, sequential and index-guided conversion, on small
// mailboxes with their expected output bytes.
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

namespace {

// Options are reset once per test, not once per conversion. A test that loops over cases therefore
// carries its settings from one case to the next unless it resets them itself.
struct ConvertTest : ::testing::Test {
    void SetUp() override { convert_testing::resetForConversion(); }
};

// The status pair expected for a message that has no index entry and no attachment line. It is
// written with bare LF because the expected texts pass through crlf() as a whole.
const std::string mozRead = "X-Mozilla-Status: 0001\nX-Mozilla-Status2: 00000000\n";


}  // namespace

// The weekday gets a comma, day and month change places, the year moves in front of the time, and
// the zone from zoneSuffix ends the value. Padding before a one-digit day is dropped, but "01" and
// "9:05:00" keep their own digits. In the tab case the tabs after day, month and time are carried
// along. This is a plain TEST without the fixture, so it sets the zone through the reset itself.
TEST(BuildDateValue, RearrangesTheSeparatorTimeStamp) {
    convert_testing::resetForConversion();
    struct Case {
        const char* separator;
        const char* value;
    } cases[] = {
        {"From - Mon Mar 21 14:03:22 2005\r\n", "Mon, 21 Mar 2005 14:03:22 -0500\r\n"},
        {"From - Tue Mar  1 09:05:00 2005\r\n", "Tue, 1 Mar 2005 09:05:00 -0500\r\n"},
        {"From - Tue Mar 01 9:05:00 2005 \r\n", "Tue, 01 Mar 2005 9:05:00 -0500\r\n"},
        {"From\tx\tMon\tMar\t21\t14:03:22\t2005\r\n", "Mon, 21\tMar\t2005 14:03:22\t-0500\r\n"},
        {"from x sat FEB 29 1:02:03 2004", "sat, 29 FEB 2004 1:02:03 -0500\r\n"},
        {"From ???@??? Thu Mar 03 09:05:07 2005\r\n", "Thu, 03 Mar 2005 09:05:07 -0500\r\n"},
    };
    char value[88];
    for (const Case& c : cases) {
        buildDateValue(c.separator, value);
        EXPECT_STREQ(value, c.value) << c.separator;
    }
}

// The 300 carriage returns between weekday and month are far more than the 88-byte value could
// hold, so they have to be skipped and not copied. The result is the same as with a single space
// there.
TEST(BuildDateValue, StaysBoundedOnLineEndsBetweenFields) {
    convert_testing::resetForConversion();
    std::string sep = "From x Mon " + std::string(300, '\r') + "Jan 1 00:00:00 2005\r\n";
    // The odd line must still pass as a separator, otherwise the call below would be given input
    // that the converter never treats as one.
    ASSERT_NE(isSeparatorLine(sep.c_str()), nullptr);
    char value[88 + 16];
    // With a fill of Z, a value left without its terminating zero would show up as trailing
    // letters in the comparison.
    memset(value, 'Z', sizeof value);
    buildDateValue(sep.c_str(), value);
    EXPECT_STREQ(value, "Mon, 1 Jan 2005 00:00:00 -0500\r\n");
}

// Covers the default options together. The body's x-html pair disappears and the added type is
// text/html, where plain bodies elsewhere get text/plain. Quoting needs "From" followed by a space
// at the line start, perhaps after existing quote marks, so ">From there" gains a second mark
// while "Fromage" stays.
TEST_F(ConvertTest, DefaultSettingsOnAnOrdinaryMessage) {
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

// The first message has neither Date nor Received, so both are made from its separator and placed,
// after the status pair and X-Imported, in front of its own headers; Content-type goes last in the
// block. The second message brings its own Date and Received and gets no second ones. Its
// attachment line turns Status2 into 10000000, and as it already ends in a blank line, none is
// added.
TEST_F(ConvertTest, AddedHeadersInTheirOrder) {
    settings.receivedHeader = 1;
    settings.importedHeader = 1;
    std::string in = crlf(
        "From a@b Tue Mar  1 09:05:00 2005\n"
        "Subject: first\n"
        "\n"
        "body\n"
        "From c@d Wed Mar  2 10:00:00 2005\n"
        "Date: Wed, 2 Mar 2005 10:00:00 +0100\n"
        "Received: from x\n"
        "\n"
        "Attachment Converted: C:\\x.doc\n"
        "\n");
    Converted c = convertBytes(in);
    EXPECT_EQ(c.output, crlf("From - Tue Mar  1 09:05:00 2005\n" + mozRead +
                             "X-Imported: from Eudora by Boxmender 0.7\n"
                             "Received: Boxmender [0.7]; Tue, 1 Mar 2005 09:05:00 -0500\n"
                             "Date: Tue, 1 Mar 2005 09:05:00 -0500\n"
                             "Subject: first\n"
                             "Content-type: text/plain; charset=ISO-8859-1\n"
                             "\n"
                             "body\n"
                             "\n"
                             "From - Wed Mar  2 10:00:00 2005\n"
                             "X-Mozilla-Status: 0001\n"
                             "X-Mozilla-Status2: 10000000\n"
                             "X-Imported: from Eudora by Boxmender 0.7\n"
                             "Date: Wed, 2 Mar 2005 10:00:00 +0100\n"
                             "Received: from x\n"
                             "Content-type: text/plain; charset=ISO-8859-1\n"
                             "\n"
                             "Attachment Converted: C:\\x.doc\n"
                             "\n"));
    expectStats(c, 2, 2, 0, 0);
}

// The separator says 09:05:00 and the Date header 01:02:03 +0000; the header wins. Received stands
// in front of the Date line it repeats, so the value has to be known before the message's own
// header lines go out.
TEST_F(ConvertTest, ReceivedCarriesTheMessagesOwnDate) {
    settings.receivedHeader = 1;
    std::string in = crlf("From a@b Tue Mar  1 09:05:00 2005\nDate: Tue, 1 Mar 2005 01:02:03 +0000\n\nx\n");
    Converted c = convertBytes(in);
    EXPECT_NE(c.output.find("Received: Boxmender [0.7]; Tue, 1 Mar 2005 01:02:03 +0000\r\nDate: Tue"),
              std::string::npos);
}

// A date of 100 digits is cut to 79 characters in the Received line, and the line end must still
// follow the cut; without it the next header would run on in the same line.
TEST_F(ConvertTest, ReceivedLineEndsEvenWhenTheDateWasCut) {
    settings.receivedHeader = 1;
    std::string longDate(100, '7');
    std::string in = crlf("From a@b Tue Mar  1 09:05:00 2005\nDate: " + longDate + "\n\nx\n");
    Converted c = convertBytes(in);
    EXPECT_NE(c.output.find("Received: Boxmender [0.7]; " + longDate.substr(0, 79) + "\r\nDate: "),
              std::string::npos);
    // An empty Date header still counts as the message's date: Received ends right after its
    // semicolon and space, and the separator's time is not used in its place.
    Converted e = convertBytes(crlf("From a@b Tue Mar  1 09:05:00 2005\nDate:\n\nx\n"));
    EXPECT_NE(e.output.find("Received: Boxmender [0.7]; \r\nDate:\r\n"), std::string::npos);
}

// One input line, "<x-flowed>From here", needs both a tag removed and a quote mark added. The
// default count of 7 is made up of address, status pair, date, content type, tag, quoted line and
// final blank line. Removing X-Persona makes it 8, and the placeholder address keeps it at 7,
// because it replaces the original address just as the dash does.
TEST_F(ConvertTest, EachSwitchOff) {
    std::string in = crlf(
        "From sam@example.com Mon Mar 21 14:03:22 2005\n"
        "X-Persona: home\n"
        "\n"
        "<x-flowed>From here\n");
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing and write to the
        // global settings.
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
        // Without a reset for each case, the options switched off in the third case would still be
        // off in the fourth.
        convert_testing::resetForConversion();
        k.set();
        Converted c = convertBytes(in);
        EXPECT_EQ(c.output, crlf(k.out)) << k.name;
        EXPECT_EQ(c.stats.changes, k.changes) << k.name;
        // A message counts as modified once, however many changes it has, and not at all when
        // there are none.
        EXPECT_EQ(c.stats.modifiedMessages, k.changes ? 1u : 0u) << k.name;
    }
}

// The address is taken from the From: header, either the part in angle brackets or a bare address
// followed by a comment. If the header holds no address, or there is no such header, the separator
// keeps its original orig@x.
TEST_F(ConvertTest, SenderAddressMode) {
    settings.fromAddressMode = SenderAddress;
    struct Case {
        std::string from;  // the From: header line, or empty
        std::string separatorAddress;
    } cases[] = {
        {"From: Sam Smith <sam@example.com>\n", "sam@example.com"},
        {"From: sam@example.com (Sam)\n", "sam@example.com"},
        // The address in angle brackets, even when the header name runs into it.
        {"From:<sam@example.com>\n", "sam@example.com"},
        {"From: Sam Smith\n", "orig@x"},
        {"", "orig@x"},
    };
    for (const Case& k : cases) {
        std::string in = crlf("From orig@x Mon Mar 21 14:03:22 2005\n" + k.from + "\nbody\n");
        Converted c = convertBytes(in);
        EXPECT_EQ(c.output.substr(0, c.output.find("\r\n")),
                  "From " + k.separatorAddress + " Mon Mar 21 14:03:22 2005")
            << k.from;
        // Holds also for the cases that keep orig@x, because the default options still add the
        // status pair, Date and Content-type.
        EXPECT_EQ(c.stats.modifiedMessages, 1u);
    }
}

// A header with the right type and a charset is left alone, and one without a charset is
// completed. A type that doesn't fit the plain body is rewritten, and the folded boundary line
// goes with it while the X-A header after it stays. The header name keeps its spelling and
// spacing, as in "content-type:text/plain". A message without the header gets one at the end of
// its block.
TEST_F(ConvertTest, ContentTypeCompletionAndRewrite) {
    struct Case {
        std::string headers;  // header block of a plain-text message
        std::string written;
    } cases[] = {
        {"Content-Type: text/plain; charset=us-ascii\n", "Content-Type: text/plain; charset=us-ascii\n"},
        {"Content-Type: text/plain\n", "Content-Type: text/plain; charset=ISO-8859-1\n"},
        {"Content-Type: multipart/alternative;\n\tboundary=\"xyz\"\nX-A: b\n",
         "Content-Type: text/plain; charset=ISO-8859-1\nX-A: b\n"},
        {"content-type:text/html\n", "content-type:text/plain; charset=ISO-8859-1\n"},
        {"Content-type: \n", "Content-type: text/plain; charset=ISO-8859-1\n"},
        {"Subject: x\n", "Subject: x\nContent-type: text/plain; charset=ISO-8859-1\n"},
    };
    for (const Case& k : cases) {
        // The other additions are turned off so that the whole output can be compared and only the
        // Content-type line may differ.
        settings.mozillaStatusHeaders = 0;
        settings.fromAddressMode = KeepAddress;
        settings.dateHeader = 0;
        settings.insertBlankLines = 0;
        std::string in = crlf("From a@b Mon Mar 21 14:03:22 2005\n" + k.headers + "\nbody\n");
        Converted c = convertBytes(in);
        EXPECT_EQ(c.output, crlf("From a@b Mon Mar 21 14:03:22 2005\n" + k.written + "\nbody\n")) << k.headers;
    }
}

// The counterpart to the plain-text cases: a body that opens with an html element turns the
// multipart type into text/html, and the folded boundary line is dropped here too.
TEST_F(ConvertTest, HtmlMessageGetsTheHtmlForm) {
    std::string in = crlf(
        "From a@b Mon Mar 21 14:03:22 2005\n"
        "Content-Type: multipart/alternative;\n"
        "\tboundary=\"b\"\n"
        "\n"
        "<html>hi</html>\n");
    Converted c = convertBytes(in);
    EXPECT_NE(c.output.find("\r\nContent-Type: text/html; charset=ISO-8859-1\r\n\r\n<html>hi</html>\r\n"),
              std::string::npos);
}

// Tags are matched without regard to case and only in their exact form, so "<x-html attr>" and
// "</x-htm>" stay. A line counts as one change however many tags it loses: four go in the second
// case for a count of 1. The first case counts 2, because removing the tag brings "From " to the
// line start, where it must then be quoted.
TEST_F(ConvertTest, TagRemoval) {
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
        // The Subject carries a tag as well, and it must come out untouched: tags are removed from
        // the body, not from header lines.
        std::string in = crlf(std::string("From a@b Mon Mar 21 14:03:22 2005\nSubject: <x-html>\n\n") + k.line + "\n");
        Converted c = convertBytes(in);
        EXPECT_EQ(c.output, crlf(std::string("From a@b Mon Mar 21 14:03:22 2005\nSubject: <x-html>\n\n") + k.out + "\n"))
            << k.line;
        EXPECT_EQ(c.stats.changes, k.tagChanges) << k.line;
    }
}

// The first message already ends in a blank line and gets no other. One is added after the second
// message and one at the end of the file, which makes two changes, while the count of modified
// messages is 1.
TEST_F(ConvertTest, BlankLineBetweenMessages) {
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
    // Blank lines were the last option still at work, so with them off the output must equal the
    // input byte for byte and no message counts as modified.
    settings.insertBlankLines = 0;
    c = convertBytes(in);
    EXPECT_EQ(c.output, in);
    expectStats(c, 3, 0, 0, 0);
}

// Text in front of the first separator becomes a fragment, dated from the run stamp that the reset
// fixes. The separator glued to "you." is cut off into a line of its own: the text before it gets
// its line end and a blank line, and the message it starts is marked X-Recovered.
TEST_F(ConvertTest, GluedSeparatorsAreRecovered) {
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
    // The fragment counts as a message too, so three messages contain one recovered message and
    // one fragment.
    expectStats(c, 3, 3, 1, 1);
}

// The offset 126 pins what stands before the fragment's Date: a separator of 33 bytes, status
// lines of 24 and 29, and an X-Fragment line of 40, each with its CR LF. An extra header or a
// missing one would move it.
TEST_F(ConvertTest, CutInThePreambleMarksTheFirstMessage) {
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

// Empty input, white space alone and zero bytes alone succeed with no output, and none of them
// becomes a fragment, unlike the preamble texts above. The zero bytes are built by count, since a
// string literal would end at the first one.
TEST_F(ConvertTest, MailboxWithoutSeparatorsConvertsToNothing) {
    for (std::string in : {std::string(""), std::string(" \r\n\t\r\n\r\n"), std::string(50, '\0')}) {
        Converted c = convertBytes(in);
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.output, "");
        expectStats(c, 0, 0, 0, 0);
    }
}

TEST_F(ConvertTest, HeaderBlockWithoutBlankLineDoesNotReadTheNextMessage) {
    // The first message has no blank line; the second one's body holds an attachment
    // line, which must not give the first one the attachment bit.
    std::string in = crlf(
        "From a@b Mon Mar 21 14:03:22 2005\n"
        "Subject: no body\n"
        "From a@b Mon Mar 21 14:03:23 2005\n"
        "Subject: two\n"
        "\n"
        "Attachment Converted: x\n");
    // The first message ends within its headers, so it gets the status pair and Date, which go at
    // the top, but no Content-type, which goes at the end of a finished block. The blank line
    // after its Subject is the one put between messages.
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

// KeepAddress keeps the address but not the form of the line: "FROM" and a tab become "From" and a
// space. With the other options off, this rewrite is the single change counted.
TEST_F(ConvertTest, SeparatorsAreWrittenSoEveryReaderSeesThem) {
    settings.fromAddressMode = KeepAddress;
    settings.mozillaStatusHeaders = 0;
    settings.dateHeader = 0;
    settings.contentTypeHeader = 0;
    settings.insertBlankLines = 0;
    std::string in = crlf("FROM\tx Mon Mar 21 14:03:22 2005\n\nbody\n");
    Converted c = convertBytes(in);
    EXPECT_EQ(c.output, crlf("From x Mon Mar 21 14:03:22 2005\n\nbody\n"));
    EXPECT_EQ(c.stats.changes, 1u);
}

TEST_F(ConvertTest, FromLinesInTheHeaderPhaseAreQuoted) {
    // A message without a header block: its first line begins "From ".
    std::string in = crlf("From a@b Mon Mar 21 14:03:22 2005\nFrom the desk of Sam\n\nbody\n");
    Converted c = convertBytes(in);
    EXPECT_NE(c.output.find("\r\n>From the desk of Sam\r\n"), std::string::npos);
    // The same option governs lines of the header phase and of the body, so switching it off
    // leaves this line as it was.
    settings.quoteFrom = 0;
    c = convertBytes(in);
    EXPECT_NE(c.output.find("\r\nFrom the desk of Sam\r\n"), std::string::npos);
}

// A report-only run passes a null output stream, yet must come to the same counters. The input
// makes several of them move: a tag pair, a line to quote, and a separator glued to "tail." that
// has to be recovered.
TEST_F(ConvertTest, ReportOnlyCountsAsConverting) {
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

// ---------------------------------------------------------------- with an index

namespace {

// Index entries give byte offsets and lengths in the mailbox as stored, so the CR LF conversion is
// done before any size is taken. Message A is 83 bytes long with "alpha" at 76, and message B is
// 82 bytes long.
const std::string msgA = crlf("From a@b Mon Mar 21 14:03:22 2005\nDate: Mon, 21 Mar 2005 14:03:22 -0500\n\nalpha\n");
const std::string msgB = crlf("From c@d Tue Mar 22 09:00:00 2005\nDate: Tue, 22 Mar 2005 09:00:00 -0500\n\nbeta\n");

// Ends with the body line. Callers add the blank line themselves where the options call for it.
std::string expectedA(const std::string& status, const std::string& status2) {
    return crlf("From - Mon Mar 21 14:03:22 2005\nX-Mozilla-Status: " + status + "\nX-Mozilla-Status2: " + status2 +
                "\nDate: Mon, 21 Mar 2005 14:03:22 -0500\nContent-type: text/plain; charset=ISO-8859-1\n\nalpha\n");
}

}  // namespace

// Priorities 1, 2 and 3 become 6, 5 and 4, shifted left by 13 bits to C000, A000 and 8000; 0 and
// values above 5 add nothing. Labels are shifted by 25 bits, so 2 gives 04000000 and 7 gives
// 0E000000. Flag 0x80 sets the same 10000000 as an attachment line. The first row thus has 8000
// plus 0003 for its status, and 10000000 plus 04000000.
TEST_F(ConvertTest, StatusValuesFromIndexEntries) {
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
        // Flag 0x20 asks for text/html although the body is plain "alpha", so the index entry
        // outweighs what the body looks like.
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

// An entry names a stretch of the mailbox by offset and length, and the index alone decides which
// stretches are written and in which order.
TEST_F(ConvertTest, IndexOrderAndStretches) {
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
    // The second message has no entry of its own, so its status is the 0001 of a message converted
    // without an index, not the 0000 of the entry. The 22 characters replaced are the header name,
    // colon, space and four digits.
    recoveredB.replace(recoveredB.find("X-Mozilla-Status: 0000"), 22, "X-Mozilla-Status: 0001");
    recoveredB.insert(recoveredB.find("Date:"), "X-Recovered: by Boxmender 0.7\r\n");
    EXPECT_EQ(c.output, expectedA("0000", "00000000") + "\r\n" + recoveredB + "\r\n");
    expectStats(c, 2, 2, 1, 0);
    // A stretch shorter than the message cuts it at the first line beyond it.
    TocEntry cut{0, (int32_t)msgA.find("alpha")};
    // The stretch is 76 bytes long and ends just where "alpha" begins, so that line is left out.
    // The output then already ends in the blank line after the headers, and no other is added.
    // Message B lies outside the stretch and isn't written.
    toc = tocBytes({cut});
    c = convertBytes(mbx, &toc);
    std::string cutA = expectedA("0000", "00000000");
    EXPECT_EQ(c.output, cutA.substr(0, cutA.find("alpha")));
}

// The first entry points into the body of message A, at offset 76 for 7 bytes. The second starts
// at 175, ten bytes past the end of the 165-byte mailbox, and still produces a fragment, only with
// no text.
TEST_F(ConvertTest, FragmentsUnderAMadeUpSeparator) {
    // The reset leaves the level at Quiet; it is raised here because the console text is compared
    // too.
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
    // The first fragment gets a blank line after "alpha". The second ends with the blank line that
    // closes its header block, so nothing more follows.
    EXPECT_EQ(c.output, crlf(fragmentHead + closed + "alpha\n\n" + fragmentHead + closed));
    EXPECT_EQ(c.console,
              "Recovered message fragment begins:             \nalpha\r\n                                "
              "Recovered message fragment begins:             \n                                ");
    expectStats(c, 2, 2, 0, 2);
}

// A fragment has no address to keep, so KeepAddress shows the placeholder of the made-up
// separator, with the run stamp as its time.
TEST_F(ConvertTest, FragmentSeparatorKeepsItsPlaceholderWithoutDashMode) {
    settings.fromAddressMode = KeepAddress;
    TocEntry inside{(int32_t)msgA.find("alpha"), 7};
    std::string toc = tocBytes({inside});
    Converted c = convertBytes(msgA, &toc);
    EXPECT_EQ(c.output.substr(0, c.output.find("\r\n")), "From ???@??? Thu Mar 03 09:05:07 2005");
}

// The index puts the mailbox's last message first, so its unterminated "alpha" is followed by
// another separator. A line end must be supplied, or the two would join as "alphaFrom -" and the
// next message would be lost to a reader.
TEST_F(ConvertTest, UnterminatedLastLineBeforeASeparator) {
    std::string noEnd = msgA.substr(0, msgA.size() - 2);  // "alpha" without CR LF
    std::string mbx = msgB + noEnd;
    TocEntry a{(int32_t)msgB.size(), (int32_t)noEnd.size()}, b{0, (int32_t)msgB.size()};
    std::string toc = tocBytes({a, b});
    // With blank lines on, the extra line could hide whether the missing line end itself was
    // supplied.
    settings.insertBlankLines = 0;
    Converted c = convertBytes(mbx, &toc);
    std::string first = expectedA("0000", "00000000");
    first.resize(first.size() - 2);
    // Eight more characters are compared: the CR LF that was supplied and the six of "From -".
    EXPECT_EQ(c.output.substr(0, first.size() + 8), first + "\r\nFrom -");
}

// An index of 50 bytes is refused with -1, while a header without entries is valid and converts
// nothing.
TEST_F(ConvertTest, IndexFaults) {
    std::string shortToc(50, '\0');
    Converted c = convertBytes(msgA, &shortToc);
    EXPECT_EQ(c.result, -1);
    std::string headerOnly = tocBytes({});
    c = convertBytes(msgA, &headerOnly);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.output, "");
    TocEntry a{0, (int32_t)msgA.size()};
    std::string partial = tocBytes({a, a});
    // Taking 100 bytes off the end leaves the second entry incomplete. It is ignored without an
    // error, and the whole entry before it is still converted.
    partial.resize(partial.size() - 100);
    c = convertBytes(msgA, &partial);
    EXPECT_EQ(c.result, 0);
    expectStats(c, 1, 1, 0, 0);
    // A negative offset fails the conversion with -1, unlike an offset past the end, which gives
    // an empty fragment.
    TocEntry negative{-5, 10};
    std::string neg = tocBytes({negative});
    c = convertBytes(msgA, &neg);
    EXPECT_EQ(c.result, -1);
}

// The file stops right after the year of its last separator. That line gets its CR LF before the
// status pair and Date are added, so they don't run into it. No Content-type follows, because the
// message has no finished header block.
TEST_F(ConvertTest, SeparatorAtTheEndOfACutOffFileGetsItsLineEnd) {
    settings.fromAddressMode = KeepAddress;
    std::string in = crlf("From a@b Mon Mar 21 14:03:22 2005\nSubject: x\n\nbody\n") + "From c@d Tue Mar 22 09:00:00 2005";
    Converted c = convertBytes(in);
    // Skips the six characters of "body" and its line end, so the tail starts with the blank line
    // put between the two messages.
    std::string tail = c.output.substr(c.output.find("body\r\n") + 6);
    EXPECT_EQ(tail, crlf("\nFrom c@d Tue Mar 22 09:00:00 2005\n" + mozRead + "Date: Tue, 22 Mar 2005 09:00:00 -0500\n\n"));
    expectStats(c, 2, 2, 0, 0);
}
