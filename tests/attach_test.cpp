// --attachments: the body lines that name files taken apart, names compared in
// their two encodings, and whole runs of the program on small trees: the parts of a
// message, the parts put before a closing delimiter, messages without files left
// byte for byte, report-only counts, the summary line, warnings and errors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "attach/attach.h"
#include "attach/files.h"
#include "base/verdict.h"
#include "convert/convert.h"
#include "convert/reader_state.h"
#include "tests/convert_support.h"
#include "tests/support.h"

using namespace testing_support;

// The table holds whole lines with the text and name expected from them, and the checks before its
// loop cover the fields the table has no column for: folder, macType, macRoman and id. Lines that
// name no file are in the table too, with names false: one without the blank after the colon, one
// that begins with a blank.
TEST(AttachmentLines, NameAndPathOfEachForm) {
    // 969 characters in all: 3 of the drive, 960 of the folder and 6 of "\x.doc". The case that
    // uses it expects the path back whole, while the one with 1100 letters is cut to 3 +
    // (pathCapacity - 4) characters, which leaves one byte of the buffer for the closing zero.
    const std::string longPath = "C:\\" + std::string(960, 'd') + "\\x.doc";
    struct Case {
        std::string line;
        bool names;
        std::string text, name;
        bool embedded;
    } cases[] = {
        {"Attachment Converted: \"C:\\Program Files\\Mail\\Attach\\report.doc\"\r\n", true,
         "C:\\Program Files\\Mail\\Attach\\report.doc", "report.doc", false},
        {"attachment converted: C:\\Mail\\Attach\\My File (2).doc  \r\n", true, "C:\\Mail\\Attach\\My File (2).doc",
         "My File (2).doc", false},
        {"Attachment Converted: C:\\Mail/Attach\\a/b.txt\r\n", true, "C:\\Mail/Attach\\a/b.txt", "b.txt", false},
        {"Attachment converted: Macintosh HD:Mail Folder:Attachments Folder:report.doc (WDBN/MSWD) (0001A2B3)\r\n",
         true, "Macintosh HD:Mail Folder:Attachments Folder:report.doc (WDBN/MSWD) (0001A2B3)", "report.doc", false},
        {"Attachment converted: HD:Att:scan.pdf (PDF /CARO) (00AB)\r\n", true, "HD:Att:scan.pdf (PDF /CARO) (00AB)",
         "scan.pdf", false},
        {"Attachment converted: HD:Att:notes (TEXT/ttxt)\r\n", true, "HD:Att:notes (TEXT/ttxt)", "notes", false},
        {"Attachment converted: HD:Att:photo (1)\r\n", true, "HD:Att:photo (1)", "photo (1)", false},
        {"Attachment Converted: /home/ann/mail/x.zip\r\n", true, "/home/ann/mail/x.zip", "x.zip", false},
        {"Attachment Converted: \"\"\r\n", true, "", "", false},
        {"Attachment Converted: \"C:\\x\\..\"\r\n", true, "C:\\x\\..", "..", false},
        {"Attachment Converted: C:\\x\\\r\n", true, "C:\\x\\", "", false},
        {"Attachment Converted: " + longPath + "\r\n", true, longPath, "x.doc", false},
        // Longer than a path buffer holds: held to the buffer, never beyond it.
        {"Attachment Converted: C:\\" + std::string(1100, 'p') + "\r\n", true,
         "C:\\" + std::string(pathCapacity - 4, 'p'), std::string(pathCapacity - 4, 'p'), false},
        {"Embedded Content: image001.jpg:0001A2B3.0004\r\n", true, "image001.jpg", "image001.jpg", true},
        {"EMBEDDED CONTENT: pic.gif \r\n", true, "pic.gif", "pic.gif", true},
        {"Attachment Converted:no blank\r\n", false, "", "", false},
        {" Attachment Converted: x.doc\r\n", false, "", "", false},
    };
    // One object serves every call below, so a field left over from the line before would show.
    // That is why lines without a type code or an id are parsed right after lines that have one.
    NamedFile f;
    // The folder before the name, the Macintosh type code and the picture's id.
    ASSERT_TRUE(parseFileLine("Attachment converted: HD:Mail:Attachments Folder:scan (PDF /CARO) (00AB)\r\n", f));
    // The folder is only the last component before the name: "Attachments Folder", not
    // "HD:Mail:Attachments Folder".
    EXPECT_STREQ(f.folder, "Attachments Folder");
    // The type code keeps its four characters, trailing blank included, and the creator code after
    // the slash is no part of it.
    EXPECT_STREQ(f.macType, "PDF ");
    // A Macintosh path alone does not set macRoman: this name is plain ASCII. The next line has
    // the byte 9F in its name and does set it.
    EXPECT_FALSE(f.macRoman);
    ASSERT_TRUE(parseFileLine("Attachment converted: HD:Att:f\x9fr (TEXT/ttxt)\r\n", f));
    EXPECT_TRUE(f.macRoman);
    ASSERT_TRUE(parseFileLine("Attachment Converted: \"C:\\Eudora\\Attach\\a.doc\"\r\n", f));
    EXPECT_STREQ(f.folder, "Attach");
    // The line parsed just before had the type TEXT, so an empty code here also shows that a new
    // line clears the old one.
    EXPECT_STREQ(f.macType, "");
    ASSERT_TRUE(parseFileLine("Embedded Content: image001.jpg:0001A2B3.0004\r\n", f));
    EXPECT_STREQ(f.id, "0001A2B3.0004");
    ASSERT_TRUE(parseFileLine("Embedded Content: x.gif: <bad id>\r\n", f));
    // An id that holds a blank or angle brackets is not taken over. The line still counts as one
    // that names a file, and the id of the line before must be gone.
    EXPECT_STREQ(f.id, "");
    for (const Case& k : cases) {
        // Stops the test at a wrong answer, since the fields compared below mean something only
        // after a line that names a file.
        ASSERT_EQ(parseFileLine(k.line.c_str(), f), k.names) << k.line;
        if (!k.names) continue;
        EXPECT_EQ(f.text, k.text) << k.line;
        EXPECT_EQ(f.name, k.name) << k.line;
        EXPECT_EQ(f.embedded, k.embedded) << k.line;
        EXPECT_EQ(f.hasPath, !k.embedded) << k.line;
    }
}

// Names are compared in three steps: pairs through sameNameNoCase, then the key that nameKey makes
// of a name, then the UTF-8 form from nameToUtf8. The tables hold pairs that must differ as well,
// so that a comparison that drops accents or ignores a longer ending fails here.
TEST(AttachmentNames, CaseAndEncodingsCompare) {
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"Report.DOC", "report.doc", true},
        {"r\xe9sum\xe9.doc", "r\xc3\xa9sum\xc3\xa9.doc", true},          // Windows-1252 and UTF-8
        {"R\xc9SUM\xc9.DOC", "r\xc3\xa9sum\xc3\xa9.doc", true},          // and letter case
        {"\x80 price.txt", "\xe2\x82\xac price.txt", true},              // the euro sign
        {"\x8a.txt", "\xc5\xa1.txt", true},                              // S caron, both cases
        {"r\xe9sum\xe9.doc", "resume.doc", false},
        {"a.doc", "a.doc.txt", false},
        {"a\xc3", "a\xc3\x83", true},  // a lone lead byte is read as Windows-1252
    };
    // The strings hold raw bytes of either encoding, and the two sides of a pair need not use the
    // same one. The answer has to come from the characters and not from the bytes or their number.
    for (const Case& k : cases) EXPECT_EQ(sameNameNoCase(k.a, k.b), k.same) << k.a << " / " << k.b;

    // Composed and decomposed forms (names copied on or through a Mac are decomposed).
    Case composed[] = {
        {"Cafe\xcc\x81.pdf", "Caf\xe9.pdf", true},                  // e + U+0301, Windows-1252
        {"CAFE\xcc\x81.PDF", "caf\xc3\xa9.pdf", true},             // and UTF-8, letter case
        {"\xce\xb1\xcc\x81.txt", "\xce\x86.TXT", true},             // Greek alpha with tonos
        {"\xd0\x98\xcc\x86.doc", "\xd0\xb9.doc", true},             // Cyrillic short i
        {"e\xcc\xa3\xcc\x82", "\xe1\xbb\x86", true},                // two marks: e, dot below, circumflex
        {"\xc5\x90r.txt", "\xc5\x91R.txt", true},                    // O double acute, both cases
        {"e\xcc\x81", "e", false},
        {"e\xcc\x81\xcc\x81", "\xc3\xa9", false},                    // a mark that composes no further
    };
    for (const Case& k : composed) EXPECT_EQ(sameNameNoCase(k.a, k.b), k.same) << k.a << " / " << k.b;
    // The key is the form in which two spellings meet. The Mac Roman name has 9F for u with
    // diaeresis and the other one has u followed by U+0308; both must give the same lower-case
    // composed UTF-8 text, which is spelled out below so that two equal but wrong keys do not
    // pass.
    char keyA[keyCapacity], keyB[keyCapacity];
    nameKey("Notizen f\x9fr J\x9frgen.txt", true, keyA, sizeof keyA);  // Mac Roman
    nameKey("notizen fu\xcc\x88r ju\xcc\x88rgen.txt", false, keyB, sizeof keyB);
    EXPECT_STREQ(keyA, keyB);
    EXPECT_STREQ(keyA, "notizen f\xc3\xbcr j\xc3\xbcrgen.txt");
    char utf8[64];
    // Both encodings in one name: E9 alone becomes C3 A9, the pair C3 A9 is already UTF-8 and
    // stays, and 80 becomes the three bytes of the euro sign.
    ASSERT_TRUE(nameToUtf8("r\xe9sum\xc3\xa9 \x80.doc", utf8, sizeof utf8));
    EXPECT_STREQ(utf8, "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac.doc");
    // Each E9 takes two bytes in UTF-8, so three of them need 6 bytes and a seventh for the
    // closing zero. With room for 6 the call must fail and not give back a shortened name.
    EXPECT_FALSE(nameToUtf8("\xe9\xe9\xe9", utf8, 6));
    // The last argument has the bytes read as Mac Roman: 9F is u with diaeresis and 8E is e with
    // acute. In Windows-1252 the same bytes are Y with diaeresis and Z with caron.
    ASSERT_TRUE(nameToUtf8("f\x9fr \x8e", utf8, sizeof utf8, true));
    EXPECT_STREQ(utf8, "f\xc3\xbcr \xc3\xa9");
}

namespace {

// The three separators differ by one second only. The tests find a message in the output by that
// time, so the times must stay different from each other.
const std::string sep1 = "From a@b Mon Mar 21 14:03:22 2005\r\n";
const std::string sep2 = "From a@b Mon Mar 21 14:03:23 2005\r\n";
const std::string sep3 = "From a@b Mon Mar 21 14:03:24 2005\r\n";

// A mail directory: In.mbx with a message that names files, a plain one, and one
// that still holds its multipart structure; the files in its Attach folder.
struct AttachTree {
    // Must stay before mail and out: members are initialized in the order of their declaration,
    // and both paths are built from dir.
    TempDir dir;
    std::string mail = dir / "mail", out = dir / "out";
    std::string first, plain, mime;
    AttachTree() {
        makeDirs(mail + "/attach");
        // A directory with the name of an attachment. It must not be taken for the file that a
        // line names, and folder.doc is expected among the names not found.
        makeDirs(mail + "/attach/folder.doc");
        makeDirs(out);
        writeFile(mail + "/attach/a.txt", "abc");
        // A file of no bytes is found and embedded like others: its part has all its headers and
        // then no line of base64 before the next delimiter.
        writeFile(mail + "/attach/empty.bin", "");
        // The name is lower case in UTF-8 here, while the third message has it in capitals in Mac
        // Roman (83 is E with acute). The content is given with its length of 6, because it holds
        // a zero byte at which a plain string literal would end. Its bytes 25 50 44 46 00 FF are
        // the JVBERgD/ of mimePart.
        writeFile(mail + "/attach/r\xc3\xa9sum\xc3\xa9 with a very long name that needs more than one line.pdf",
                  std::string("%PDF\0\xff", 6));
        // Five names, of which two are found: A.TXT, which differs from the file a.txt in case,
        // and empty.bin. The other three are a name that exists nowhere, a directory and an empty
        // name. With the one file of the third message the run comes to 3 embedded and 3 not
        // found.
        first = sep1 +
                "Subject: one\r\nContent-Type: text/html;\r\n\tcharset=x\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                "<x-html>Hi</x-html>\r\n"
                "Attachment Converted: \"C:\\E\\attach\\A.TXT\"\r\n"
                "Attachment Converted: \"C:\\E\\attach\\missing.doc\"\r\n"
                "Attachment Converted: C:\\E\\attach\\folder.doc\r\n"
                "Attachment Converted: \"\"\r\n"
                "Embedded Content: empty.bin:0001\r\n";
        // Begins like a line that names a file but has no colon after "Converted", so this message
        // must come out as it does without the option.
        plain = sep2 + "Subject: two\r\n\r\nAttachment Converted is not a line that names a file\r\n";
        // Already multipart/mixed, so the new part goes before --b1-- under the message's own
        // boundary, and the epilogue after that delimiter stays last.
        mime = sep3 +
               "Subject: three\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
               "--b1\r\nContent-Type: text/plain\r\n\r\n"
               "Attachment converted: HD:Att:R\x83SUM\x83 with a very long name that needs more than one line.pdf "
               "(PDF /CARO) (0001A2B3)\r\n"
               "--b1--\r\nepilogue\r\n";
        writeFile(mail + "/In.mbx", first + plain + mime);
        writeFile(mail + "/descmap.pce", "");
    }
};

// The boundaries of a message's parts: a stem and 16 hexadecimal digits of the
// message's hash, the same for both.
std::string boundaryIn(const std::string& written, const std::string& stem) {
    // The search takes in the words before the value, so a stem that is merely quoted in a body is
    // not taken for a boundary that a header declares.
    const size_t at = written.find("boundary=\"" + stem);
    if (at == std::string::npos) return "";
    // Skips the 10 characters of boundary=" and takes the stem with its 16 digits. For the Mixed
    // stem, which is 22 characters long, that makes 38.
    return written.substr(at + 10, stem.size() + 16);
}

// The first message as written: multipart/mixed of a multipart/related (its HTML
// body, the Content-type headers moved into its part, and the picture named by the
// "Embedded Content:" line) and the file a.txt.
std::string firstWritten(const std::string& status2, const std::string& mixed, const std::string& related) {
    // The two boundaries are parameters because their digits come from a hash; the rest of the
    // text is fixed. The Date: header is made from the time of the separator line, as the message
    // has none of its own, and the x-html tags around "Hi" are gone. YWJj is the base64 form of
    // "abc".
    return "From - Mon Mar 21 14:03:22 2005\r\nX-Mozilla-Status: 0001\r\nX-Mozilla-Status2: " + status2 +
           "\r\nDate: Mon, 21 Mar 2005 14:03:22 -0000\r\nSubject: one\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" + mixed + "\"\r\n\r\n"
           "--" + mixed + "\r\n"
           "Content-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"" + related + "\"\r\n\r\n"
           "--" + related + "\r\n"
           "Content-Type: text/html;\r\n\tcharset=x\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
           "Hi\r\n"
           "Attachment Converted: \"C:\\E\\attach\\A.TXT\"\r\n"
           "Attachment Converted: \"C:\\E\\attach\\missing.doc\"\r\n"
           "Attachment Converted: C:\\E\\attach\\folder.doc\r\n"
           "Attachment Converted: \"\"\r\n"
           "Embedded Content: empty.bin:0001\r\n"
           "\r\n"
           "--" + related + "\r\n"
           "Content-Type: application/octet-stream;\r\n\tname=\"empty.bin\"\r\n"
           "Content-ID: <0001>\r\n"
           "Content-Disposition: inline;\r\n\tfilename=\"empty.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n"
           "--" + related + "--\r\n"
           "--" + mixed + "\r\n"
           "Content-Type: text/plain;\r\n\tname=\"A.TXT\"\r\n"
           "Content-Disposition: attachment;\r\n\tfilename=\"A.TXT\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nYWJj\r\n"
           "--" + mixed + "--\r\n";
}
// Takes the boundaries out of the output itself and builds the expected text around them. A test
// can then compare the whole message byte for byte without knowing the hash.
std::string firstWritten(const std::string& status2, const std::string& written) {
    const std::string mixed = boundaryIn(written, "----=_Boxmender_Mixed_");
    const std::string related = boundaryIn(written, "----=_Boxmender_Related_");
    // 22 and 24 are the lengths of the two stems, so what is compared is the 16 digits of each.
    EXPECT_EQ(mixed.substr(22), related.substr(24));
    return firstWritten(status2, mixed, related);
}

// The third message's new part, before its closing delimiter.
const std::string mimePart =
    "--b1\r\nContent-Type: application/pdf;\r\n"
    "\tname*0*=utf-8''R%C3%89SUM%C3%89%20with%20a%20very%20long%20name%20that%20ne;\r\n"
    "\tname*1*=eds%20more%20than%20one%20line.pdf\r\n"
    "Content-Disposition: attachment;\r\n"
    "\tfilename*0*=utf-8''R%C3%89SUM%C3%89%20with%20a%20very%20long%20name%20that%20ne;\r\n"
    "\tfilename*1*=eds%20more%20than%20one%20line.pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERgD/\r\n";

// Ends just before the path of the mailbox, so that a test can append the path it expects or
// search for the warning whatever the mailbox is.
const std::string missingWarning = "\nboxmender:  Warning:  attachment file not found:  missing.doc, named in ";

// Cuts the summary line out of the console text together with its line ends, or gives an empty
// string when there is none. Two runs can then be compared by that line alone.
std::string summaryOf(const std::string& out) {
    size_t at = out.find("\nAttachments:  ");
    // The match begins at the line end before the word, so the search for the closing one starts a
    // character later; from the same place it would find the first again.
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at + 1) + 1 - at);
}

}  // namespace

// Converts the same mailbox without the option and with it, and builds the expected output from
// the first: the first message is spelled out in full, the second is taken over and the third is
// taken over with one part inserted. A last run without an output directory must report the same
// as the one that writes.
TEST(Attachments, RunWritesThePartsAndLeavesOtherMessagesAsTheyWere) {
    AttachTree t;
    RunResult plainRun = runProgram({"-S-", "-o" + t.dir / "plain", t.mail});
    makeDirs(t.dir / "plain");
    // The / of the path is applied before the +, so the argument is "-o" followed directly by the
    // whole path.
    plainRun = runProgram({"-S-", "-o" + t.dir / "plain", t.mail});
    ASSERT_EQ(plainRun.status, 0) << plainRun.err;
    const std::string without = readFile(t.dir / "plain/In.mbx");
    EXPECT_EQ(summaryOf(plainRun.out), "");

    RunResult r = runProgram({"-S-", "--attachments", "-o" + t.out, t.mail});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string with = readFile(t.out + "/In.mbx");
    const std::string first = firstWritten("10000000", with);
    // An ASSERT, because everything after it is cut at the length of this message and would only
    // give misleading differences if the message itself were wrong.
    ASSERT_EQ(with.substr(0, first.size()), first);
    // The plain message is written as without the option; the third gets its part
    // before the closing delimiter, its header untouched.
    const std::string rest = with.substr(first.size());
    // The offsets are found in the output without the option. They serve for the other output too,
    // counted from the end of its first message, because the second message has the same length in
    // both.
    const size_t plainAt = without.find("From - Mon Mar 21 14:03:23 2005");
    const size_t mimeAt = without.find("From - Mon Mar 21 14:03:24 2005");
    // The 2 is for the blank line that ends the first message and stands at the start of rest.
    // Then comes the plain message up to the start of the third.
    EXPECT_EQ(rest.substr(0, mimeAt - plainAt + 2), "\r\n" + without.substr(plainAt, mimeAt - plainAt));
    std::string third = without.substr(mimeAt);
    // The only change expected in the third message: its new part directly before the closing
    // delimiter, with nothing else moved or rewritten.
    third.insert(third.find("--b1--"), mimePart);
    EXPECT_EQ(rest.substr(mimeAt - plainAt + 2), third);
    EXPECT_EQ(summaryOf(r.out), "\nAttachments:  3 embedded,  3 not found.\n");
    EXPECT_NE(r.err.find(missingWarning + t.mail + "/In.mbx.\n"), std::string::npos) << r.err;
    // A directory of the right name and an empty name are reported like a missing file, the empty
    // one as a pair of quotes so that the warning still shows a name.
    EXPECT_NE(r.err.find("attachment file not found:  folder.doc, named in"), std::string::npos);
    EXPECT_NE(r.err.find("attachment file not found:  \"\", named in"), std::string::npos);
    // The mailbox line counts a change for each file: every message is modified anyway.
    EXPECT_NE(r.out.find("          0           0           3           3\n"), std::string::npos) << r.out;

    // Report only: the same look-ups, counts and warnings, nothing written.
    RunResult report = runProgram({"-S-", "--attachments", t.mail});
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(summaryOf(report.out), summaryOf(r.out));
    EXPECT_EQ(report.err, r.err);
}

// With an index beside the mailbox the messages are found through its entries and not by reading
// on from separator to separator. The parts, the counts and the warnings must be those of the
// conversion without one.
TEST(Attachments, IndexGuidedConversionWritesTheSameParts) {
    AttachTree t;
    // The entries lie end to end: the first at 0, the second at a, the third at a + b, each as
    // long as its message. A change to the text of a message is therefore followed by the index
    // without further edits.
    const size_t a = t.first.size(), b = t.plain.size(), c = t.mime.size();
    // The first entry's flags make its body HTML, as the sequential look-ahead finds it.
    writeFile(t.mail + "/In.toc", tocBytes({TocEntry{0, (int32_t)a, 1, 0xA0, 0, 0},
                                            TocEntry{(int32_t)a, (int32_t)b, 1, 0, 0, 0},
                                            TocEntry{(int32_t)(a + b), (int32_t)c, 1, 0, 0, 0}}));
    RunResult r = runProgram({"-S-", "--attachments", "-o" + t.out, t.mail});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string with = readFile(t.out + "/In.mbx");
    // The expected text is made from the output's own boundaries, so its length tells how much of
    // the output belongs to the first message.
    EXPECT_EQ(with.substr(0, firstWritten("10000000", with).size()), firstWritten("10000000", with));
    EXPECT_NE(with.find(mimePart + "--b1--\r\n"), std::string::npos);
    EXPECT_EQ(summaryOf(r.out), "\nAttachments:  3 embedded,  3 not found.\n");
    // A warning for each missing name, once.
    EXPECT_EQ(r.err.find(missingWarning), r.err.rfind(missingWarning)) << r.err;
    RunResult report = runProgram({"-S-", "--attachments", t.mail});
    EXPECT_EQ(summaryOf(report.out), summaryOf(r.out));
}

TEST(Attachments, GivenFoldersComeFirstAndMustExist) {
    AttachTree t;
    makeDirs(t.dir / "moved");
    // attach/a.txt in the mail directory holds "abc", so the content shows which folder was
    // searched first. Neither spelling, A.txt here or A.TXT in the message, is that of the other
    // file.
    writeFile(t.dir / "moved/A.txt", "from the moved folder");
    RunResult r = runProgram({"-S-", "-V1", "--attachments=" + t.dir / "moved", "-o" + t.out, t.mail});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFile(t.out + "/In.mbx").find("\r\nZnJvbSB0aGUgbW92ZWQgZm9sZGVy\r\n"), std::string::npos);
    EXPECT_EQ(r.out, "");  // the summary belongs to the normal level

    // A folder that does not exist ends the run with status 3. The two runs after it fail on the
    // command line itself, with status 2.
    RunResult missing = runProgram({"-S-", "--attachments=" + t.dir / "nowhere", t.mail});
    EXPECT_EQ(missing.status, 3);
    EXPECT_NE(missing.err.find("boxmender:  Attachment directory not found:  " + t.dir / "nowhere.\n"),
              std::string::npos)
        << missing.err;
    RunResult empty = runProgram({"--attachments=", t.mail});
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("boxmender:  Missing attachment directory:  -attachments=.\n"), std::string::npos);
    // The name without its last letter is refused as unknown and not taken as a short form of
    // --attachments.
    RunResult wrong = runProgram({"--attachment", t.mail});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("Unknown option:  -attachment.\n"), std::string::npos);
}

// A file that is found but cannot be read (/proc/self/mem fails at its first byte) is
// a warning: the message is written with the files that could be read, or as without
// the option when none could, as though the file were missing; the mailbox goes on.
TEST(Attachments, AFileThatCannotBeReadStaysOutOfItsMessage) {
    if (!procMemFailsToRead()) GTEST_SKIP() << "/proc/self/mem reads without an error here";
    AttachTree t;
    // Lies outside the mail directory and its attachment folders, so it can be found only through
    // the full path in the line. It gives the first message one file that can be read beside the
    // one that cannot.
    writeFile(t.dir / "elsewhere.dat", "here");
    const std::string bad = t.mail + "/attach/bad.bin";
    // The link lets the look-up succeed and the reading fail, which is the case wanted here; a
    // name without a file would take the path of a file not found.
    ASSERT_EQ(0, symlink("/proc/self/mem", bad.c_str()));
    // Names the bad file in the header and again in a body line. One warning must come of the two,
    // and as no other file is named, this message has nothing left to embed.
    const std::string second = sep2 + "X-Attachments: " + bad + ";\r\n\r\nAttachment Converted: \"C:\\E\\attach\\bad.bin\"\r\n";
    writeFile(t.mail + "/In.mbx", sep1 + "\r\nAttachment Converted: \"" + t.dir / "elsewhere.dat" +
                                      "\"\r\nAttachment Converted: \"C:\\E\\attach\\bad.bin\"\r\n" + second);
    // Keeps the closing list of what did not come across in the captured error text, which is
    // compared as a whole below. The flag is shared by the tests, so it is set back right after
    // the run.
    keepVerdict = true;
    RunResult r = runProgram({"-S-", "-V1", "--attachments", "-o" + t.out, t.mail});
    keepVerdict = false;
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string mbx = t.mail + "/In.mbx";
    const std::string warning = "\nboxmender:  Warning:  attachment file not readable, the message is written without "
                                "it:  " + bad + ", named in " + mbx + "; Input/output error.\n";
    // Once for each message (the second's header names the same file again).
    EXPECT_EQ(r.err, "\nboxmender:  Warning:  no toc file; converting without:  " + t.mail + "/In.toc.\n" + warning +
                         warning + "\nNot all the mail came across:\n  2 attachment files not readable:\n    " + bad +
                         ", named in " + mbx + "; reading attachment file; Input/output error\n    " + bad +
                         ", named in " + mbx + "; reading attachment file; Input/output error\n");
    // An unreadable attachment does not stop the mailbox: the output has its final name and no
    // partial file stays behind.
    EXPECT_FALSE(exists(t.out + "/In.mbx.partial"));
    const std::string written = readFile(t.out + "/In.mbx");
    // The same as with the file missing: the first message with the file that read
    // whole, the second as without the option.
    ASSERT_EQ(0, unlink(bad.c_str()));
    makeDirs(t.dir / "missing");
    // The same mailbox once more with the link removed, so bad.bin is now simply not found. The
    // two outputs must be equal.
    RunResult missing = runProgram({"-S-", "-V0", "--attachments", "-o" + t.dir / "missing", t.mail});
    EXPECT_EQ(missing.status, 0) << missing.err;
    EXPECT_EQ(written, readFile(t.dir / "missing/In.mbx"));
    EXPECT_NE(written.find("name=\"elsewhere.dat\"\r\n"), std::string::npos);
    // In a part's headers the quoted name would be followed directly by another Content- header.
    // The body lines that name bad.bin are followed by something else, so they do not match and
    // may stay.
    EXPECT_EQ(written.find("bad.bin\"\r\nContent-"), std::string::npos);
    makeDirs(t.dir / "plain");
    RunResult plain = runProgram({"-S-", "-V0", "-o" + t.dir / "plain", t.mail});
    const std::string without = readFile(t.dir / "plain/In.mbx");
    // The first separator behind a line end is that of the second message. From there on the
    // output must equal that of a run without the option.
    const size_t at = written.find("\r\nFrom ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(written.substr(at), without.substr(without.find("\r\nFrom ")));
}

// Calls the conversion's functions directly and not the built program, because the file has to
// disappear between two steps of one message. The order is: look-up pass without output, back to
// the start, delete the file, writing pass. The writing pass must fail, and both the missing name
// and the unreadable file must reach the verdict.
TEST(Attachments, FileGoneBetweenTheLookUpAndTheRead) {
    convert_testing::resetForConversion();
    TempDir dir;
    makeDirs(dir / "Attach");
    writeFile(dir / "Attach/gone.txt", "x");
    resetAttachments();
    attachmentsWanted = true;
    installMessageHooks(&attachmentHooks);
    resetVerdict();
    findAttachmentFolders(dir.path.c_str());
    const std::string mbx = sep1 + "\r\nAttachment Converted: nowhere.doc\r\nAttachment Converted: gone.txt\r\n";
    writeFile(dir / "In.mbx", mbx);
    snprintf(inputPath, sizeof inputPath, "%s", (dir / "In.mbx").c_str());
    snprintf(outputPath, sizeof outputPath, "%s", (dir / "out.mbx").c_str());
    static unsigned char inBuf[4096], outBuf[4096];
    platform::InStream in;
    platform::OutStream out;
    ASSERT_EQ(platform::openInput(in, inputPath, inBuf, sizeof inBuf), 0);
    ASSERT_EQ(platform::openOutput(out, outputPath, outBuf, sizeof outBuf), 0);
    resetReader();
    ConversionState& cs = conversionState;
    cs.messageEnd = noMessageEnd;
    // The separator must be read as though a blank line stood before it, since it is the first
    // line of the file. The next check makes sure it was recognized.
    cs.previousKind = BlankLine;
    ASSERT_EQ(readMessageLine(lineBuffer, lineLimit, in), Separator);
    // The first pass reads the rest of the message through lineBuffer and overwrites the
    // separator, so a copy is kept for the second pass.
    const std::string separator = lineBuffer;
    // The place just behind the separator, where the body of each pass starts reading.
    const int64_t start = platform::tell(in);
    // The first writing, which looks the file up (as writeMessageWithHooks does),
    // then the file goes, then the writing with the parts.
    attachmentHooks.beginWatch();
    // Set for the first pass only: during it the lines that name files are noticed and looked up.
    // It is cleared again before the pass that writes the parts.
    watchingHooks = &attachmentHooks;
    // Without an output stream the message is only read through. EndOfFile is expected because no
    // other message follows it.
    ASSERT_EQ(writeMessage(in, nullptr), EndOfFile);
    watchingHooks = nullptr;
    ASSERT_EQ(platform::seek(in, start), 0);
    // The stream was moved back, so what the reader remembers of the end of the file no longer
    // fits. The separator is then put back into lineBuffer, which brings the second pass to the
    // point where the first one began.
    resetReader();
    strcpy(lineBuffer, separator.c_str());
    unlink((dir / "Attach/gone.txt").c_str());
    settings.vocalLevel = Normal;
    int result = 0;
    Console console = capture([&] { result = writeMessage(in, &out); });
    EXPECT_EQ(result, -1) << console.out;
    EXPECT_EQ(console.err, "\nboxmender:  Error reading attachment file " + dir / "Attach/gone.txt" +
                               "; No such file or directory.\n");
    // Both go to the run's verdict.
    ASSERT_EQ(verdictKeptCount(AttachmentsNotFound), 1);
    // The message went through two passes, but the name that was not found is kept once.
    EXPECT_STREQ(verdictItem(AttachmentsNotFound, 0).subject, "nowhere.doc");
    EXPECT_EQ(verdictItem(AttachmentsNotFound, 0).detail, std::string(inputPath));
    ASSERT_EQ(verdictKeptCount(AttachmentsUnreadable), 1);
    // The unreadable file is listed by the full path at which it was looked up, while the missing
    // one has only the name from its line. The detail adds the mailbox, the step and the system's
    // reason.
    EXPECT_EQ(verdictItem(AttachmentsUnreadable, 0).subject, dir / "Attach/gone.txt");
    EXPECT_EQ(std::string(verdictItem(AttachmentsUnreadable, 0).detail),
              std::string(inputPath) + "; reading attachment file; No such file or directory");
    // The verdict, the attachment state and the installed hooks are shared by the process, so they
    // are put back for the tests that run after this one.
    resetVerdict();
    platform::closeInput(in);
    platform::closeOutput(out);
    resetAttachments();
    installMessageHooks(nullptr);
}

// The Content-type header lines move into the first part and are written there later:
// a "From " behind a lone LF in them is quoted as anywhere else, also when a long
// line's pieces cut it, so that a reader still sees one message.
TEST(Attachments, FromBehindALoneLfInAHeaderMovedToTheFirstPartIsQuoted) {
    AttachTree t;
    // The header name with its colon and blank takes 27 characters and the value 970, so the lone
    // LF is at offset 997 and "From " begins at 998. A piece of 1000 bytes thus holds "Fr" and
    // leaves the rest to the next one.
    const std::string longValue(970, 'x');  // a 1000-byte piece ends inside "From "
    writeFile(t.mail + "/In.mbx", sep1 + "Subject: s\r\nContent-Type: text/plain;\r\n\tcharset=x\nFrom here\r\n" +
                                      "Content-Transfer-Encoding: " + longValue + "\nFrom there\r\n\r\n" +
                                      "Attachment Converted: a.txt\r\n");
    RunResult r = runProgram({"-S-", "--attachments", "-o" + t.out, t.mail});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string with = readFile(t.out + "/In.mbx");
    EXPECT_NE(with.find("\r\n\tcharset=x\n>From here\r\nContent-Transfer-Encoding: " + longValue +
                        "\n>From there\r\n\r\nAttachment Converted: a.txt\r\n"),
              std::string::npos)
        << with;
    size_t froms = 0;
    // Counts "From " at the very start or behind any LF, with a CR before it or not. A quoted one
    // has > before it and does not count, so the separator of the message is the only one left.
    for (size_t p = with.find("From "); p != std::string::npos; p = with.find("From ", p + 1))
        froms += p == 0 || with[p - 1] == '\n';
    EXPECT_EQ(froms, 1u) << with;
}

// The names as a reader sees them, each line in its own folder first, the Macintosh
// type codes, and the warnings of names not found: ten per mailbox, then a count.
TEST(Attachments, NamesFoldersTypesAndWarnings) {
    TempDir dir;
    const std::string mail = dir / "mail", out = dir / "out";
    makeDirs(mail + "/Attach");
    makeDirs(mail + "/Embedded");
    makeDirs(out);
    writeFile(mail + "/Attach/Cafe\xcc\x81 menu.pdf", "decomposed");      // as copied through a Mac
    writeFile(mail + "/Attach/Notizen fu\xcc\x88r Ju\xcc\x88rgen.txt", "mac");
    // The same name with other content in each of the two folders, and likewise report.doc below.
    // The bytes in the output tell which of the two files was taken.
    writeFile(mail + "/Attach/image001.jpg", "the wrong picture");
    writeFile(mail + "/Embedded/image001.jpg", "the picture");
    // The line that names report.doc gives Embedded as its folder but begins with "Attachment
    // Converted:". The file expected is the one in Attach, so the kind of line decides where the
    // search starts and not the folder in the old path.
    writeFile(mail + "/Embedded/report.doc", "the wrong report");
    writeFile(mail + "/Attach/report.doc", "the report");
    // These three have no extension. Their types can only come from the Macintosh code in the
    // line: PDF gives application/pdf, TEXT gives text/plain and BINA stays
    // application/octet-stream.
    writeFile(mail + "/Attach/scan", "%PDF");
    writeFile(mail + "/Attach/notes", "text");
    writeFile(mail + "/Attach/blob", "?");
    std::string box = sep1 + "\r\n"
                      "Attachment Converted: \"C:\\Eudora\\Attach\\Caf\xe9 menu.pdf\"\r\n"
                      "Attachment converted: HD:Mail:Attachments Folder:Notizen f\x9fr J\x9frgen.txt (TEXT/ttxt)\r\n"
                      "Embedded Content: image001.jpg:0001.0002\r\n"
                      "Attachment Converted: \"C:\\Eudora\\Embedded\\report.doc\"\r\n"
                      "Attachment converted: HD:Att:scan (PDF /CARO) (00AB)\r\n"
                      "Attachment converted: HD:Att:notes (TEXT/ttxt)\r\n"
                      "Attachment converted: HD:Att:blob (BINA/CREA)\r\n";
    // Twelve names not found, numbered 0 to 11: the first ten, 0 to 9, are warned of one by one
    // and the last two go into the count.
    for (int i = 0; i < 12; ++i) box += "Attachment Converted: C:\\x\\R\xe9sum\xe9 " + std::to_string(i) + ".doc\r\n";
    writeFile(mail + "/In.mbx", box);
    writeFile(mail + "/descmap.pce", "");
    RunResult r = runProgram({"-S-", "--attachments", "-o" + out, mail});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string with = readFile(out + "/In.mbx");
    struct Part {
        std::string type, name, bytes;
    } parts[] = {
        {"application/pdf", "filename*=utf-8''Caf%C3%A9%20menu.pdf", "ZGVjb21wb3NlZA=="},  // the name as the line has it
        {"text/plain", "filename*=utf-8''Notizen%20f%C3%BCr%20J%C3%BCrgen.txt", "bWFj"},
        {"image/jpeg", "filename=\"image001.jpg\"", "dGhlIHBpY3R1cmU="},
        {"application/msword", "filename=\"report.doc\"", "dGhlIHJlcG9ydA=="},
        {"application/pdf", "filename=\"scan\"", "JVBERg=="},
        {"text/plain", "filename=\"notes\"", "dGV4dA=="},
        {"application/octet-stream", "filename=\"blob\"", "Pw=="},
    };
    // Only moves forward, so the loop checks the order as well: the parts must follow each other
    // as the lines do in the message.
    size_t at = 0;
    for (const Part& p : parts) {
        at = with.find("\r\nContent-Type: " + p.type + ";", at);
        ASSERT_NE(at, std::string::npos) << p.name << "\n" << with;
        // The part ends at the next delimiter line. Type, name and bytes are looked for within
        // that stretch, so a value that belongs to a neighbouring part does not satisfy the check.
        const size_t end = with.find("\r\n--", at + 1);
        const std::string part = with.substr(at, end - at);
        EXPECT_NE(part.find(p.name), std::string::npos) << part;
        EXPECT_NE(part.find("\r\n\r\n" + p.bytes), std::string::npos) << part;
        at = end;
    }
    const std::string warning = "\nboxmender:  Warning:  attachment file not found:  R\xc3\xa9sum\xc3\xa9 ";
    size_t warned = 0;
    for (size_t p = r.err.find(warning); p != std::string::npos; p = r.err.find(warning, p + 1)) ++warned;
    EXPECT_EQ(warned, 10u) << r.err;
    // Number 9 is the tenth name and the last with a warning of its own. The line has E9 for its
    // accented letters, and the warning shows them in UTF-8.
    EXPECT_NE(r.err.find(warning + "9.doc, named in " + mail + "/In.mbx.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nboxmender:  Warning:  2 more attachment files not found, named in " + mail +
                         "/In.mbx.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(summaryOf(r.out), "\nAttachments:  7 embedded,  12 not found.\n");

    // Without any attachment folder: one warning that says so.
    TempDir bare;
    writeFile(bare / "In.mbx", sep1 + "\r\nAttachment Converted: C:\\x\\a.doc\r\n");
    writeFile(bare / "descmap.pce", "");
    RunResult none = runProgram({"-S-", "-T-", "--attachments", bare.path});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.err, "\nboxmender:  Warning:  no attachment folder found in " + bare.path +
                            " (Attach, Attachments, Attachments Folder or Embedded); give it with "
                            "--attachments=DIR.\n\nboxmender:  Warning:  attachment file not found:  a.doc, named in " +
                            bare.path + "/In.mbx.\n");
}

namespace {

// A message as its MIME outline: its Content-Type values and its delimiter lines, the
// boundaries made for its parts shown as M (multipart/mixed) and R (related).
std::string outline(std::string message) {
    // Works on its own copy of the message, so replacing the boundaries leaves the caller's text
    // alone. What remains is short enough to be written by hand in a table.
    for (const char* stem : {"----=_Boxmender_Mixed_", "----=_Boxmender_Related_"}) {
        const std::string b = boundaryIn(message, stem);
        if (b.empty()) continue;
        // Both stems have the same 16 characters before the word that tells them apart, so the
        // next one is M or R.
        const std::string shown = stem[16] == 'M' ? "M" : "R";
        // The search goes on at the place of the replacement. The single letter cannot contain the
        // boundary, so each round leaves one fewer and the loop ends.
        for (size_t at = message.find(b); at != std::string::npos; at = message.find(b, at))
            message.replace(at, b.size(), shown);
    }
    std::string result;
    size_t at = 0;
    while (at < message.size()) {
        size_t end = message.find("\r\n", at);
        if (end == std::string::npos) end = message.size();
        const std::string line = message.substr(at, end - at);
        if (line.rfind("--", 0) == 0) result += line + " ";
        // 14 is the length of "Content-Type: ". The value ends at its semicolon; when there is
        // none the count becomes very large and substr gives the rest of the line.
        if (line.rfind("Content-Type: ", 0) == 0) result += line.substr(14, line.find(';') - 14) + " ";
        if (line.rfind("Content-ID: ", 0) == 0) result += line + " ";
        at = end + 2;
    }
    return result;
}

std::vector<std::string> messagesOf(const std::string& mbox) {
    std::vector<std::string> messages;
    size_t at = 0;
    while (at < mbox.size()) {
        // Splits at the separators as the program writes them, "From - ". The 2 added leaves the
        // line end before a separator with the message it closes, so the pieces put together give
        // the whole mailbox again.
        size_t next = mbox.find("\r\nFrom - ", at);
        next = next == std::string::npos ? mbox.size() : next + 2;
        messages.push_back(mbox.substr(at, next - at));
        at = next;
    }
    return messages;
}

}  // namespace

// Where the files and pictures go, by what the message is and what it gets.
TEST(Attachments, StructuresByMessageAndFiles) {
    TempDir dir;
    const std::string mail = dir / "mail", out = dir / "out";
    makeDirs(mail + "/Attach");
    makeDirs(mail + "/Embedded");
    makeDirs(out);
    writeFile(mail + "/Attach/a.txt", "abc");
    writeFile(mail + "/Embedded/p.gif", "GIF");
    const std::string file = "Attachment Converted: \"C:\\Eudora\\Attach\\a.txt\"\r\n";
    const std::string picture = "Embedded Content: p.gif:0123.4567\r\n";
    const std::string html = "Content-Type: text/html\r\n\r\n<html><p>x<img src=\"cid:0123.4567\"></p></html>\r\n";
    // The lines under test go into the first part, at the end of its text, and a second part in
    // HTML follows. A picture that ends up inside a multipart/related with that second part was
    // therefore placed by its use and not by where its line stood.
    auto multipart = [](const std::string& type, const std::string& first) {
        return "MIME-Version: 1.0\r\nContent-Type: multipart/" + type + "; boundary=\"b\"\r\n\r\n--b\r\n" + first +
               "--b\r\nContent-Type: text/html\r\n\r\n<p>y</p>\r\n--b--\r\n";
    };
    struct Case {
        std::string what, message, outline;
    } cases[] = {
        {"text, a file", "\r\nText\r\n" + file, "multipart/mixed --M --M text/plain --M-- "},
        {"text, a picture", "\r\nText\r\n" + picture,
         "multipart/mixed --M --M image/gif Content-ID: <0123.4567> --M-- "},
        {"HTML, a picture", html + picture,
         "multipart/related --R text/html --R image/gif Content-ID: <0123.4567> --R-- "},
        {"HTML, both", html + picture + file,
         "multipart/mixed --M multipart/related --R text/html --R image/gif Content-ID: <0123.4567> --R-- --M "
         "text/plain --M-- "},
        {"alternative, a file", multipart("alternative", "Content-Type: text/plain\r\n\r\nx\r\n" + file),
         "multipart/mixed --M multipart/alternative --b text/plain --b text/html --b-- --M text/plain --M-- "},
        {"alternative, a picture", multipart("alternative", "Content-Type: text/plain\r\n\r\nx\r\n" + picture),
         "multipart/alternative --b text/plain --b multipart/related --R text/html --R image/gif "
         "Content-ID: <0123.4567> --R-- --b-- "},
        {"alternative, both", multipart("alternative", "Content-Type: text/plain\r\n\r\nx\r\n" + picture + file),
         "multipart/mixed --M multipart/alternative --b text/plain --b multipart/related --R text/html --R "
         "image/gif Content-ID: <0123.4567> --R-- --b-- --M text/plain --M-- "},
        {"related, a file", multipart("related", "Content-Type: text/plain\r\n\r\nx\r\n" + file),
         "multipart/mixed --M multipart/related --b text/plain --b text/html --b-- --M text/plain --M-- "},
        {"related, a picture", multipart("related", "Content-Type: text/plain\r\n\r\nx\r\n" + picture),
         "multipart/related --b text/plain --b text/html --b image/gif Content-ID: <0123.4567> --b-- "},
        {"related, both", multipart("related", "Content-Type: text/plain\r\n\r\nx\r\n" + picture + file),
         "multipart/mixed --M multipart/related --b text/plain --b text/html --b image/gif "
         "Content-ID: <0123.4567> --b-- --M text/plain --M-- "},
        {"mixed, both", multipart("mixed", "Content-Type: text/plain\r\n\r\nx\r\n" + picture + file),
         "multipart/mixed --b text/plain --b text/html --b image/gif Content-ID: <0123.4567> --b text/plain --b-- "},
    };
    // All cases go into one mailbox, with the name of the case as the subject. The messages that
    // start with an empty line end their header there; the HTML and multipart ones go on with
    // header lines of their own.
    std::string box;
    for (const Case& k : cases) box += sep1 + "Subject: " + k.what + "\r\n" + k.message;
    writeFile(mail + "/In.mbx", box);
    writeFile(mail + "/descmap.pce", "");
    RunResult r = runProgram({"-S-", "-T-", "--attachments", "-o" + out, mail});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> written = messagesOf(readFile(out + "/In.mbx"));
    // The loop below takes messages and cases by the same index, so a lost or split message must
    // stop the test here.
    ASSERT_EQ(written.size(), std::size(cases));
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(outline(written[i]), cases[i].outline) << cases[i].what;
    // Seven of the eleven messages name one file and four name both, which makes 7 + 8 = 15.
    EXPECT_EQ(summaryOf(r.out), "\nAttachments:  15 embedded,  0 not found.\n");
}

// The boundary is the same run after run, and another when a line of the message
// begins with its delimiter.
TEST(Attachments, BoundaryIsCheckedAgainstTheMessage) {
    TempDir dir;
    const std::string mail = dir / "mail";
    makeDirs(mail + "/Attach");
    writeFile(mail + "/Attach/a.txt", "abc");
    writeFile(mail + "/descmap.pce", "");
    const std::string message = sep1 + "Subject: s\r\n\r\nQuoted:\r\nAttachment Converted: a.txt\r\n";
    // Each call replaces the mailbox and converts it into a folder of its own, so the three
    // results come from separate runs of the program.
    auto convert = [&](const std::string& box, const std::string& name) {
        writeFile(mail + "/In.mbx", box);
        makeDirs(dir / name);
        RunResult r = runProgram({"-S-", "-T-", "--attachments", "-o" + dir / name, mail});
        EXPECT_EQ(r.status, 0) << r.err;
        return readFile(dir / name + "/In.mbx");
    };
    const std::string first = convert(message, "one");
    // Equal as a whole and not only in the boundary: nothing in the output may depend on the time
    // or on the run.
    EXPECT_EQ(convert(message, "two"), first);
    const std::string b = boundaryIn(first, "----=_Boxmender_Mixed_");
    ASSERT_EQ(b.size(), 38u) << first;
    // The delimiter line is left out of the hash: without the check it would be the
    // boundary again.
    const std::string quoted = sep1 + "Subject: s\r\n\r\nQuoted:\r\n--" + b + "\r\nAttachment Converted: a.txt\r\n";
    // The message now quotes the very delimiter that its first conversion made. The quoted line
    // must stay as it is, and the new part must stand under another boundary, or a reader would
    // split the message at the quotation.
    const std::string written = convert(quoted, "three");
    const std::string other = boundaryIn(written, "----=_Boxmender_Mixed_");
    ASSERT_EQ(other.size(), 38u);
    EXPECT_NE(other, b);
    EXPECT_NE(written.find("\r\n\r\nQuoted:\r\n--" + b + "\r\nAttachment Converted: a.txt\r\n\r\n--" + other +
                           "\r\nContent-Type: text/plain;\r\n\tname=\"a.txt\""),
              std::string::npos)
        << written;
}

// A Content-type header too long to move into a first part leaves the message as it
// is written without the option, and the warning names its files.
TEST(Attachments, HeaderTooLongToMoveIsNotMoved) {
    TempDir dir;
    const std::string mail = dir / "mail";
    makeDirs(mail + "/Attach");
    writeFile(mail + "/Attach/a.txt", "abc");
    writeFile(mail + "/descmap.pce", "");
    std::string header = "Content-Type: text/plain;\r\n";
    // 300 continuation lines of 70 characters each, not counting the digits of their numbers: more
    // than 21000 characters that would have to move into the first part.
    for (int i = 0; i < 300; ++i) header += "\tx-p" + std::to_string(i) + "=\"" + std::string(60, 'v') + "\";\r\n";
    header += "Content-Transfer-Encoding: 8bit\r\n";
    // The second message names the same file under a short header. It shows that the refusal holds
    // for the first message alone and that the file itself can be embedded.
    const std::string box = sep1 + "Subject: long\r\n" + header + "\r\nAttachment Converted: a.txt\r\n" + sep2 +
                            "Subject: short\r\n\r\nAttachment Converted: a.txt\r\n";
    writeFile(mail + "/In.mbx", box);
    makeDirs(dir / "plain");
    makeDirs(dir / "with");
    RunResult plain = runProgram({"-S-", "-T-", "-o" + dir / "plain", mail});
    RunResult r = runProgram({"-S-", "-T-", "--attachments", "-o" + dir / "with", mail});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> without = messagesOf(readFile(dir / "plain/In.mbx"));
    const std::vector<std::string> with = messagesOf(readFile(dir / "with/In.mbx"));
    ASSERT_EQ(with.size(), 2u);
    EXPECT_EQ(with[0], without[0]);
    EXPECT_NE(with[1].find("filename=\"a.txt\""), std::string::npos);
    EXPECT_NE(r.err.find("\nboxmender:  Warning:  header too long to move into a first part; the message is "
                         "written without its files:  a.txt, named in " + mail + "/In.mbx.\n"),
              std::string::npos)
        << r.err;
    // The file of the first message was found, so it is not counted as missing, but it was not
    // embedded either. Only the one of the second message counts.
    EXPECT_EQ(summaryOf(r.out), "\nAttachments:  1 embedded,  0 not found.\n");
}

// Sent mail: the files its X-Attachments: header names (continuation lines included)
// are embedded after those of its lines, each once; those not found are counted in
// one line per mailbox.
TEST(Attachments, FilesOfTheXAttachmentsHeader) {
    TempDir dir;
    const std::string mail = dir / "mail";
    makeDirs(mail + "/Attach");
    makeDirs(dir / "out");
    writeFile(mail + "/Attach/a.txt", "abc");
    writeFile(mail + "/Attach/b.txt", "bcd");
    writeFile(mail + "/descmap.pce", "");
    // Four names over two header lines: two that exist and two that do not, one of these in quotes
    // and with a blank in it. B.TXT differs from the file b.txt in case.
    const std::string head = "X-Attachments: C:\\Eudora\\Attach\\a.txt; C:\\Eudora\\Attach\\gone.pdf;\r\n"
                             "\tC:\\Eudora\\Attach\\B.TXT; \"C:\\Docs\\also gone.doc\";\r\n";
    // The first message names a.txt in a body line too and must get it once. In the second, the
    // folded line that names b.txt continues Subject: and not X-Attachments:, so the file is not
    // taken although it exists.
    writeFile(mail + "/In.mbx", sep1 + "Subject: sent\r\n" + head + "\r\nAttachment Converted: a.txt\r\n" + sep2 +
                                    "X-Attachments: C:\\x\\gone too.pdf;\r\nSubject: folded\r\n"
                                    "\tC:\\Eudora\\Attach\\b.txt\r\n\r\nText\r\n");
    RunResult r = runProgram({"-S-", "-T-", "--attachments", "-o" + dir / "out", mail});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> with = messagesOf(readFile(dir / "out/In.mbx"));
    ASSERT_EQ(with.size(), 2u);
    // The header that names the files is kept word for word, its folding and the missing names
    // included, and the new MIME headers come after it.
    EXPECT_NE(with[0].find("Subject: sent\r\n" + head + "MIME-Version: 1.0\r\n"), std::string::npos) << with[0];
    EXPECT_EQ(outline(with[0]), "multipart/mixed --M --M text/plain --M text/plain --M-- ");
    EXPECT_EQ(outline(with[1]), "");  // the folded Subject: names no file
    EXPECT_NE(with[0].find("filename=\"a.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n"),
              std::string::npos);
    // The part has the name as the header spells it, B.TXT, with the content of b.txt; YmNk is
    // "bcd".
    EXPECT_NE(with[0].find("filename=\"B.TXT\"\r\nContent-Transfer-Encoding: base64\r\n\r\nYmNk\r\n"),
              std::string::npos);
    // The whole error text: names from this header get no warning of their own. The three are
    // gone.pdf and also gone.doc of the first message and gone too.pdf of the second.
    EXPECT_EQ(r.err, "\nboxmender:  Warning:  3 sent attachment files (X-Attachments:) not found, named in " + mail +
                         "/In.mbx.\n");
    EXPECT_EQ(summaryOf(r.out), "\nAttachments:  2 embedded,  3 not found.\n");
}
