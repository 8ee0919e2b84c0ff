// The -C rewrite and messages that still hold their structure: a multipart
// Content-type whose boundary (also as RFC 2231 gives it) is found as a delimiter line
// in the body, and a Content-type of another type than text whose body still holds its
// content, are left as they are, in both conversions and only as far as the message
// goes as the writer cuts it; every other Content-type is rewritten as before (with the
// Mac charset under --mac).
#include <gtest/gtest.h>

#include <string>

#include "convert/convert.h"
#include "tests/convert_support.h"
#include "tests/support.h"

using namespace testing_support;
using convert_testing::convertBytes;
using convert_testing::Converted;

namespace {

const std::string sep = "From a@b Mon Mar 21 14:03:22 2005\r\n";
const std::string plainForm = "Content-Type: text/plain; charset=ISO-8859-1\r\n";

void onlyContentType() {
    convert_testing::resetForConversion();
    settings.mozillaStatusHeaders = 0;
    settings.fromAddressMode = KeepAddress;
    settings.dateHeader = 0;
    settings.insertBlankLines = 0;
}

struct Case {
    const char* name;
    std::string header;  // the Content-Type header with its continuation lines
    std::string body;
    bool kept;
};

const std::string parts =
    "preamble\r\n--b1\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
    "--b1\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--b1--\r\n";

const Case cases[] = {
    {"quoted on the header line", "Content-Type: multipart/mixed; boundary=\"b1\"\r\n", parts, true},
    {"bare on the header line", "Content-Type: Multipart/Mixed; BOUNDARY=b1\r\n", parts, true},
    {"quoted on a continuation line", "Content-Type: multipart/mixed;\r\n\tboundary=\"b1\"\r\n", parts, true},
    {"bare on the second continuation line",
     "content-type: MULTIPART/alternative;\r\n\tcharset=x;\r\n boundary=b1\r\n", parts, true},
    {"only an opening delimiter", "Content-Type: multipart/mixed; boundary=\"b1\"\r\n", "--b1\r\ntext\r\n", true},
    {"no delimiter in the body", "Content-Type: multipart/mixed;\r\n\tboundary=\"b1\"\r\n", "just text\r\n", false},
    {"another boundary in the body", "Content-Type: multipart/mixed; boundary=\"b2\"\r\n", parts, false},
    {"delimiter not at the line start", "Content-Type: multipart/mixed; boundary=b1\r\n", " --b1\r\nx--b1\r\n",
     false},
    {"no boundary parameter", "Content-Type: multipart/mixed;\r\n\tcharset=x\r\n", parts, false},
    {"boundary after another header", "Content-Type: multipart/mixed;\r\nX-A: boundary=b1\r\n", parts, false},
    {"not multipart", "Content-Type: text/html; boundary=b1\r\n", parts, false},
    {"parameter name inside another", "Content-Type: multipart/mixed; xboundary=b1\r\n", parts, false},
    // The boundary as RFC 2231 gives it: with or without charset and language, as
    // the first of its pieces, with %XX escapes.
    {"extended, without charset", "Content-Type: multipart/mixed; boundary*=''b1\r\n", parts, true},
    {"extended, with charset and language", "Content-Type: multipart/mixed;\r\n boundary*=us-ascii'en'b1\r\n",
     parts, true},
    {"extended, bare", "Content-Type: multipart/mixed; boundary*=b1\r\n", parts, true},
    {"first piece, quoted", "Content-Type: multipart/mixed; boundary*0=\"b1\"\r\n", parts, true},
    {"first piece, extended and escaped", "Content-Type: multipart/mixed; boundary*0*=utf-8''%62%31\r\n", parts,
     true},
    {"only a later piece", "Content-Type: multipart/mixed; boundary*1=b1\r\n", parts, false},
    {"extended, another boundary", "Content-Type: multipart/mixed; boundary*=''b2\r\n", parts, false},
    // The first Content-Type header decides; a later one is rewritten as before.
    {"multipart after another Content-Type", "Content-Type: text/html\r\nContent-Type: multipart/mixed; boundary=b1\r\n",
     parts, false},
};

// The header as written: the same when kept; the charset form without its
// continuation lines when rewritten.
std::string written(const Case& k) {
    if (k.kept) return k.header;
    size_t colon = k.header.find(':');
    const std::string form = k.header.substr(0, colon + 1) + " text/plain; charset=ISO-8859-1\r\n";
    if (k.name == std::string("boundary after another header")) return form + "X-A: boundary=b1\r\n";
    if (k.name == std::string("multipart after another Content-Type")) return form + form;
    return form;
}

// One change for each line rewritten.
uint32_t changesOf(const Case& k) {
    if (k.kept) return 0;
    return k.name == std::string("multipart after another Content-Type") ? 2 : 1;
}

}  // namespace

TEST(Multipart, ContentTypeKeptWhenTheBodyHoldsItsDelimiters) {
    for (const Case& k : cases) {
        // All four headers the look-ahead looks for come before the Content-Type, so
        // that it stops at it but for the boundary.
        const std::string head = "Received: x\r\nFrom: a@b\r\nDate: Mon, 21 Mar 2005 14:03:22 -0500\r\n";
        const std::string mbx = sep + head + k.header + "\r\n" + k.body;
        const std::string want = sep + head + written(k) + "\r\n" + k.body;
        onlyContentType();
        Converted s = convertBytes(mbx);
        EXPECT_EQ(s.output, want) << "sequential: " << k.name;
        EXPECT_EQ(s.stats.changes, changesOf(k)) << k.name;
        // With an index, followed by a second message whose stretch is not looked at.
        onlyContentType();
        const std::string next = "From a@b Mon Mar 21 14:03:23 2005\r\n\r\n--b1\r\n";
        std::string toc = tocBytes({TocEntry{0, (int32_t)mbx.size(), 1, 0, 0, 0},
                                    TocEntry{(int32_t)mbx.size(), (int32_t)next.size(), 1, 0, 0, 0}});
        Converted t = convertBytes(mbx + next, &toc);
        EXPECT_EQ(t.output.substr(0, want.size()), want) << "index: " << k.name;
        EXPECT_EQ(t.stats.changes, changesOf(k) + 1u) << k.name;  // the second gets a Content-type
    }
}

TEST(Multipart, DelimiterOutsideTheMessageDoesNotCount) {
    const std::string header = "Content-Type: multipart/mixed; boundary=\"b1\"\r\n";
    const std::string first = sep + header + "\r\ntext\r\n";
    const std::string second = "From a@b Mon Mar 21 14:03:23 2005\r\n\r\n--b1\r\n";
    // Sequentially the next separator ends the body; with an index the entry's end does
    // (here in the middle of the stretch, before a delimiter that is no separator).
    onlyContentType();
    EXPECT_EQ(convertBytes(first + second).output.substr(0, first.size() + 20).find(plainForm.substr(13)),
              sep.size() + 13);
    onlyContentType();
    const std::string tail = "--b1\r\n--b1--\r\n";
    std::string toc = tocBytes({TocEntry{0, (int32_t)first.size(), 1, 0, 0, 0}});
    Converted t = convertBytes(first + tail, &toc);
    EXPECT_EQ(t.output, sep + "Content-Type: text/plain; charset=ISO-8859-1\r\n\r\ntext\r\n");
    // The same stretch reaching over the delimiters keeps the header.
    onlyContentType();
    toc = tocBytes({TocEntry{0, (int32_t)(first.size() + tail.size()), 1, 0, 0, 0}});
    EXPECT_EQ(convertBytes(first + tail, &toc).output, first + tail);
}

TEST(Multipart, ReportOnlyCountsTheSame) {
    onlyContentType();
    const std::string mbx = sep + cases[2].header + "\r\n" + parts + sep + cases[5].header + "\r\ntext\r\n";
    Converted c = convertBytes(mbx, nullptr, true);
    EXPECT_EQ(c.stats.changes, 1u);
    EXPECT_EQ(c.stats.modifiedMessages, 1u);
}

TEST(Multipart, DelimiterBehindAGluedSeparatorDoesNotCount) {
    // The writer cuts the separator off the end of "hello text", where the first
    // message ends: the delimiters behind it are the second message's.
    const std::string header = "Content-Type: multipart/mixed; boundary=k\r\n";
    const std::string next = "From b Tue Jan  2 00:00:00 2005\r\nX-H: 1\r\n\r\n--k\r\nContent-Type: text/plain\r\n\r\nb\r\n--k--\r\n";
    struct Case {
        const char* name;
        std::string head;  // header block and body in front of the glued separator
        bool kept;
    } cases[] = {
        {"in the body", header + "\r\nhello text", false},
        {"in the header block", header + "X-A: 1", false},
        {"behind a delimiter of its own", header + "\r\n--k\r\n\r\nhello text", true},
        // No header-like line behind it: nothing is cut, the delimiters are the message's.
        {"not cut", header + "\r\nhello text", true},
    };
    for (const Case& k : cases) {
        const bool cut = k.name != std::string("not cut");
        const std::string behind = cut ? next : "From b Tue Jan  2 00:00:00 2005\r\n\r\n--k\r\n";
        const std::string mbx = sep + k.head + behind;
        onlyContentType();
        Converted s = convertBytes(mbx);
        const bool keptSequentially = s.output.find(header) == sep.size();
        EXPECT_EQ(keptSequentially, k.kept) << "sequential: " << k.name;
        EXPECT_EQ(s.stats.messages, cut ? 2u : 1u) << k.name;
        onlyContentType();
        std::string toc = tocBytes({TocEntry{0, (int32_t)mbx.size(), 1, 0, 0, 0}});
        Converted t = convertBytes(mbx, &toc);
        EXPECT_EQ(t.output.find(header) == sep.size(), k.kept) << "index: " << k.name;
    }
}

TEST(Multipart, OtherTypesKeptWhileTheBodyHoldsTheirContent) {
    const std::string jpeg = "Content-Type: image/jpeg; name=\"a.jpg\"\r\nContent-Transfer-Encoding: base64\r\n";
    const std::string base64 = "/9j/4AAQSkZJRgABAQEASABIAAD/2wBD\r\n";
    struct Case {
        const char* name;
        std::string header;
        std::string body;
        bool kept;
    } cases[] = {
        {"base64 image", jpeg, base64, true},
        {"a forwarded message", "Content-Type: message/rfc822\r\n", "From: x@y\r\nSubject: s\r\n\r\ntext\r\n", true},
        {"every type of the list, in any case",
         "Content-Type: AUDIO/x\r\nContent-Type: video/x\r\nContent-Type: Application/pdf\r\n"
         "Content-Type: model/x\r\nContent-Type: font/x\r\n",
         "content\r\n", true},
        {"content behind blank lines", jpeg, "\r\n \t\r\n" + base64, true},
        {"only the client's lines", jpeg,
         "Attachment Converted: \"C:\\a.jpg\"\r\n\r\nembedded content: a.jpg:1 2 3 <4>\r\n  \r\n", false},
        {"an empty body", "Content-Type: application/pdf\r\n", "", false},
        {"no type of the list", "Content-Type: x-world/x-vrml\r\n", "content\r\n", false},
        {"a text type first", "Content-Type: text/html\r\nContent-Type: image/gif\r\n", "content\r\n", false},
    };
    for (const Case& k : cases) {
        const std::string mbx = sep + k.header + "\r\n" + k.body;
        std::string want = mbx;
        if (!k.kept) {
            // Each Content-Type line in the charset form.
            for (size_t at = want.find("Content-Type: "); at != std::string::npos;
                 at = want.find("Content-Type: ", at + 1)) {
                if (at > sep.size() + k.header.size()) break;  // the body's
                const size_t end = want.find("\r\n", at);
                want.replace(at + 14, end - at - 14, "text/plain; charset=ISO-8859-1");
            }
        }
        onlyContentType();
        EXPECT_EQ(convertBytes(mbx).output, want) << "sequential: " << k.name;
        onlyContentType();
        std::string toc = tocBytes({TocEntry{0, (int32_t)mbx.size(), 1, 0, 0, 0}});
        EXPECT_EQ(convertBytes(mbx, &toc).output, want) << "index: " << k.name;
    }
    // Content that the message as the writer cuts it does not hold: beyond its index
    // entry, or behind a glued separator.
    onlyContentType();
    const std::string head = sep + jpeg + "\r\n";
    std::string toc = tocBytes({TocEntry{0, (int32_t)head.size(), 1, 0, 0, 0}});
    EXPECT_EQ(convertBytes(head + base64, &toc).output.find("image/jpeg"), std::string::npos);
    onlyContentType();
    const std::string glued = head + "Attachment Converted: aFrom b Tue Jan  2 00:00:00 2005\r\nX-H: 1\r\n\r\n" + base64;
    EXPECT_EQ(convertBytes(glued).output.find("image/jpeg"), std::string::npos);
    // A later Content-Type of such a type is rewritten when the first is text.
    onlyContentType();
    EXPECT_EQ(convertBytes(sep + "Content-Type: image/gif\r\nContent-Type: text/html\r\n\r\nx\r\n").output,
              sep + "Content-Type: image/gif\r\n" + plainForm + "\r\nx\r\n");
}

TEST(Multipart, MacArchivesGetTheMacintoshCharset) {
    onlyContentType();
    settings.mac = 1;
    Converted c = convertBytes(sep + "Content-Type: text/plain\r\n\r\nx\r\n" + "From a@b Mon Mar 21 14:03:23 2005\r\n"
                               "Subject: s\r\n\r\n<html>y\r\n");
    EXPECT_EQ(c.output, sep + "Content-Type: text/plain; charset=macintosh\r\n\r\nx\r\n" +
                            "From a@b Mon Mar 21 14:03:23 2005\r\nSubject: s\r\n"
                            "Content-type: text/html; charset=macintosh\r\n\r\n<html>y\r\n");
}
