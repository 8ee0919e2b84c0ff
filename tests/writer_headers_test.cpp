// The message writer's header block: the separator line as written (address modes,
// letter cases, blanks, computed weekdays, the date taken from a Date: header, a line
// of the full read length), the headers it adds and their order, the Received: line
// made from the Date: value, Content-type completion, rewrite and folded runs, persona
// lines, the header block closed where nothing closes it, and what the look-ahead over
// the header block and body captures (sender address, Date: value, attachment and HTML
// marks).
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
using convert_testing::plainSettings;

namespace {

struct WriterHeaders : ::testing::Test {
    void SetUp() override { convert_testing::resetForConversion(); }
};

std::string firstLine(const std::string& s) { return s.substr(0, s.find("\r\n")); }

const std::string mozRead = "X-Mozilla-Status: 0001\r\nX-Mozilla-Status2: 00000000\r\n";

}  // namespace

namespace lf_ends {

const std::string mozRead = "X-Mozilla-Status: 0001\nX-Mozilla-Status2: 00000000\n";

TEST_F(WriterHeaders, AddedHeadersInTheirOrder) {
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

}  // namespace lf_ends

TEST_F(WriterHeaders, ReceivedCarriesTheMessagesOwnDate) {
    settings.receivedHeader = 1;
    std::string in = crlf("From a@b Tue Mar  1 09:05:00 2005\nDate: Tue, 1 Mar 2005 01:02:03 +0000\n\nx\n");
    Converted c = convertBytes(in);
    EXPECT_NE(c.output.find("Received: Boxmender [0.7]; Tue, 1 Mar 2005 01:02:03 +0000\r\nDate: Tue"),
              std::string::npos);
}

TEST_F(WriterHeaders, ReceivedLineEndsEvenWhenTheDateWasCut) {
    settings.receivedHeader = 1;
    std::string longDate(100, '7');
    std::string in = crlf("From a@b Tue Mar  1 09:05:00 2005\nDate: " + longDate + "\n\nx\n");
    Converted c = convertBytes(in);
    EXPECT_NE(c.output.find("Received: Boxmender [0.7]; " + longDate.substr(0, 79) + "\r\nDate: "),
              std::string::npos);
    Converted e = convertBytes(crlf("From a@b Tue Mar  1 09:05:00 2005\nDate:\n\nx\n"));
    EXPECT_NE(e.output.find("Received: Boxmender [0.7]; \r\nDate:\r\n"), std::string::npos);
}

TEST_F(WriterHeaders, SeparatorsAreWrittenSoEveryReaderSeesThem) {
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

TEST_F(WriterHeaders, SeparatorLinesAsWritten) {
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

TEST_F(WriterHeaders, FirstWordAndAddressModes) {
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

TEST_F(WriterHeaders, SeparatorOfFullLengthTakesTheAddress) {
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

TEST_F(WriterHeaders, SenderAddressMode) {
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
        EXPECT_EQ(c.stats.modifiedMessages, 1u);
    }
}

TEST_F(WriterHeaders, ContentTypeCompletionAndRewrite) {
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
        settings.mozillaStatusHeaders = 0;
        settings.fromAddressMode = KeepAddress;
        settings.dateHeader = 0;
        settings.insertBlankLines = 0;
        std::string in = crlf("From a@b Mon Mar 21 14:03:22 2005\n" + k.headers + "\nbody\n");
        Converted c = convertBytes(in);
        EXPECT_EQ(c.output, crlf("From a@b Mon Mar 21 14:03:22 2005\n" + k.written + "\nbody\n")) << k.headers;
    }
}

TEST_F(WriterHeaders, ContentTypeRuns) {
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

TEST_F(WriterHeaders, HtmlMessageGetsTheHtmlForm) {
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

TEST_F(WriterHeaders, PersonaLines) {
    messageOnly();
    settings.removePersona = 1;
    std::string head = "From a@b Mon Mar 21 14:03:22 2005\r\n";
    Converted c = convertBytes(head +
                               "X-Persona: home\r\nx-persona: work\r\nX-Persona:home\r\nX-PERSONA: a\r\n\tcont\r\n"
                               "\r\nX-Persona: body\r\n");
    EXPECT_EQ(c.output, head + "X-Persona:home\r\n\tcont\r\n\r\nX-Persona: body\r\n");
    EXPECT_EQ(c.stats.changes, 3u);
}

TEST_F(WriterHeaders, HeaderBlocksThatNothingCloses) {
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

TEST_F(WriterHeaders, SenderAddressCaptures) {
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

TEST_F(WriterHeaders, DateValueCaptures) {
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

TEST_F(WriterHeaders, BodyMarks) {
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

TEST_F(WriterHeaders, HeaderBlockAtTheEndHasNoBody) {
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
