// --attachments: the body lines that name files taken apart, names compared in
// their two encodings, and whole runs of the program on small trees: the parts of a
// message, the parts put before a closing delimiter, messages without files left
// byte for byte, report-only counts, the summary line, warnings and errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "attach/attach.h"
#include "attach/files.h"
#include "convert/convert.h"
#include "convert/reader_state.h"
#include "tests/convert_support.h"
#include "tests/support.h"

using namespace testing_support;

TEST(AttachmentLines, NameAndPathOfEachForm) {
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
    NamedFile f;
    for (const Case& k : cases) {
        ASSERT_EQ(parseFileLine(k.line.c_str(), f), k.names) << k.line;
        if (!k.names) continue;
        EXPECT_EQ(f.text, k.text) << k.line;
        EXPECT_EQ(f.name, k.name) << k.line;
        EXPECT_EQ(f.embedded, k.embedded) << k.line;
        EXPECT_EQ(f.hasPath, !k.embedded) << k.line;
    }
}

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
    for (const Case& k : cases) EXPECT_EQ(sameNameNoCase(k.a, k.b), k.same) << k.a << " / " << k.b;
    char utf8[64];
    ASSERT_TRUE(nameToUtf8("r\xe9sum\xc3\xa9 \x80.doc", utf8, sizeof utf8));
    EXPECT_STREQ(utf8, "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac.doc");
    EXPECT_FALSE(nameToUtf8("\xe9\xe9\xe9", utf8, 6));
}

namespace {

const std::string sep1 = "From a@b Mon Mar 21 14:03:22 2005\r\n";
const std::string sep2 = "From a@b Mon Mar 21 14:03:23 2005\r\n";
const std::string sep3 = "From a@b Mon Mar 21 14:03:24 2005\r\n";

// A mail directory: In.mbx with a message that names files, a plain one, and one
// that still holds its multipart structure; the files in its Attach folder.
struct AttachTree {
    TempDir dir;
    std::string mail = dir / "mail", out = dir / "out";
    std::string first, plain, mime;
    AttachTree() {
        makeDirs(mail + "/attach");
        makeDirs(mail + "/attach/folder.doc");
        makeDirs(out);
        writeFile(mail + "/attach/a.txt", "abc");
        writeFile(mail + "/attach/empty.bin", "");
        writeFile(mail + "/attach/r\xc3\xa9sum\xc3\xa9 with a very long name that needs more than one line.pdf",
                  std::string("%PDF\0\xff", 6));
        first = sep1 +
                "Subject: one\r\nContent-Type: text/html;\r\n\tcharset=x\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                "<x-html>Hi</x-html>\r\n"
                "Attachment Converted: \"C:\\E\\attach\\A.TXT\"\r\n"
                "Attachment Converted: \"C:\\E\\attach\\missing.doc\"\r\n"
                "Attachment Converted: C:\\E\\attach\\folder.doc\r\n"
                "Attachment Converted: \"\"\r\n"
                "Embedded Content: empty.bin:0001\r\n";
        plain = sep2 + "Subject: two\r\n\r\nAttachment Converted is not a line that names a file\r\n";
        mime = sep3 +
               "Subject: three\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
               "--b1\r\nContent-Type: text/plain\r\n\r\n"
               "Attachment converted: HD:Att:R\xc9SUM\xc9 with a very long name that needs more than one line.pdf "
               "(PDF /CARO) (0001A2B3)\r\n"
               "--b1--\r\nepilogue\r\n";
        writeFile(mail + "/In.mbx", first + plain + mime);
        writeFile(mail + "/descmap.pce", "");
    }
};

const std::string boundary = "----=_Boxmender_Part_00000001_0000000000000023";

// The first message as written: multipart/mixed, its body with the Content-type
// headers in the first part, then a.txt and the empty file.
std::string firstWritten(const std::string& status2) {
    return "From - Mon Mar 21 14:03:22 2005\r\nX-Mozilla-Status: 0001\r\nX-Mozilla-Status2: " + status2 +
           "\r\nDate: Mon, 21 Mar 2005 14:03:22 -0000\r\nSubject: one\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" + boundary + "\"\r\n\r\n"
           "--" + boundary + "\r\n"
           "Content-Type: text/html;\r\n\tcharset=x\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
           "Hi\r\n"
           "Attachment Converted: \"C:\\E\\attach\\A.TXT\"\r\n"
           "Attachment Converted: \"C:\\E\\attach\\missing.doc\"\r\n"
           "Attachment Converted: C:\\E\\attach\\folder.doc\r\n"
           "Attachment Converted: \"\"\r\n"
           "Embedded Content: empty.bin:0001\r\n"
           "\r\n"
           "--" + boundary + "\r\n"
           "Content-Type: text/plain;\r\n\tname=\"A.TXT\"\r\n"
           "Content-Disposition: attachment;\r\n\tfilename=\"A.TXT\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nYWJj\r\n"
           "--" + boundary + "\r\n"
           "Content-Type: application/octet-stream;\r\n\tname=\"empty.bin\"\r\n"
           "Content-Disposition: inline;\r\n\tfilename=\"empty.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n"
           "--" + boundary + "--\r\n";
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

const std::string missingWarning = "\nboxmender:  Warning:  attachment file not found:  missing.doc, named in ";

std::string summaryOf(const std::string& out) {
    size_t at = out.find("\nAttachments:  ");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at + 1) + 1 - at);
}

}  // namespace

TEST(Attachments, RunWritesThePartsAndLeavesOtherMessagesAsTheyWere) {
    AttachTree t;
    RunResult plainRun = runProgram({"-S-", "-o" + t.dir / "plain", t.mail});
    makeDirs(t.dir / "plain");
    plainRun = runProgram({"-S-", "-o" + t.dir / "plain", t.mail});
    ASSERT_EQ(plainRun.status, 0) << plainRun.err;
    const std::string without = readFile(t.dir / "plain/In.mbx");
    EXPECT_EQ(summaryOf(plainRun.out), "");

    RunResult r = runProgram({"-S-", "--attachments", "-o" + t.out, t.mail});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string with = readFile(t.out + "/In.mbx");
    ASSERT_EQ(with.substr(0, firstWritten("10000000").size()), firstWritten("10000000"));
    // The plain message is written as without the option; the third gets its part
    // before the closing delimiter, its header untouched.
    const std::string rest = with.substr(firstWritten("10000000").size());
    const size_t plainAt = without.find("From - Mon Mar 21 14:03:23 2005");
    const size_t mimeAt = without.find("From - Mon Mar 21 14:03:24 2005");
    EXPECT_EQ(rest.substr(0, mimeAt - plainAt + 2), "\r\n" + without.substr(plainAt, mimeAt - plainAt));
    std::string third = without.substr(mimeAt);
    third.insert(third.find("--b1--"), mimePart);
    EXPECT_EQ(rest.substr(mimeAt - plainAt + 2), third);
    EXPECT_EQ(summaryOf(r.out), "\nAttachments:  3 embedded,  3 not found.\n");
    EXPECT_NE(r.err.find(missingWarning + t.mail + "/In.mbx.\n"), std::string::npos) << r.err;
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

TEST(Attachments, IndexGuidedConversionWritesTheSameParts) {
    AttachTree t;
    const size_t a = t.first.size(), b = t.plain.size(), c = t.mime.size();
    // The first entry's flags make its body HTML, as the sequential look-ahead finds it.
    writeFile(t.mail + "/In.toc", tocBytes({TocEntry{0, (int32_t)a, 1, 0xA0, 0, 0},
                                            TocEntry{(int32_t)a, (int32_t)b, 1, 0, 0, 0},
                                            TocEntry{(int32_t)(a + b), (int32_t)c, 1, 0, 0, 0}}));
    RunResult r = runProgram({"-S-", "--attachments", "-o" + t.out, t.mail});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string with = readFile(t.out + "/In.mbx");
    EXPECT_EQ(with.substr(0, firstWritten("10000000").size()), firstWritten("10000000"));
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
    writeFile(t.dir / "moved/A.txt", "from the moved folder");
    RunResult r = runProgram({"-S-", "-V1", "--attachments=" + t.dir / "moved", "-o" + t.out, t.mail});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFile(t.out + "/In.mbx").find("\r\nZnJvbSB0aGUgbW92ZWQgZm9sZGVy\r\n"), std::string::npos);
    EXPECT_EQ(r.out, "");  // the summary belongs to the normal level

    RunResult missing = runProgram({"-S-", "--attachments=" + t.dir / "nowhere", t.mail});
    EXPECT_EQ(missing.status, 3);
    EXPECT_NE(missing.err.find("boxmender:  Attachment directory not found:  " + t.dir / "nowhere.\n"),
              std::string::npos)
        << missing.err;
    RunResult empty = runProgram({"--attachments=", t.mail});
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("boxmender:  Missing attachment directory:  -attachments=.\n"), std::string::npos);
    RunResult wrong = runProgram({"--attachment", t.mail});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("Unknown option:  -attachment.\n"), std::string::npos);
}

TEST(Attachments, AbsolutePathAsWrittenAndAFileThatCannotBeRead) {
    AttachTree t;
    writeFile(t.dir / "elsewhere.dat", "here");
    writeFile(t.mail + "/In.mbx", sep1 + "\r\nAttachment Converted: \"" + t.dir / "elsewhere.dat" + "\"\r\n" + sep2 +
                                      "\r\nAttachment Converted: /proc/self/mem\r\n");
    RunResult r = runProgram({"-S-", "--attachments", "-o" + t.out, t.mail});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("\nboxmender:  Error reading attachment file /proc/self/mem; Input/output error.\n"),
              std::string::npos)
        << r.err;
    // The mailbox ended there: what was written before stays, beside its name (the
    // first message with its part).
    EXPECT_FALSE(exists(t.out + "/In.mbx"));
    EXPECT_FALSE(exists(t.out + "/In.mbx.boxmender-tmp"));
    EXPECT_NE(readFile(t.out + "/In.mbx.partial").find("name=\"elsewhere.dat\"\r\n"), std::string::npos);
}

TEST(Attachments, FileGoneBetweenTheLookUpAndTheRead) {
    convert_testing::resetForConversion();
    TempDir dir;
    makeDirs(dir / "Attach");
    writeFile(dir / "Attach/gone.txt", "x");
    resetAttachments();
    attachmentsWanted = true;
    installMessageHooks(&attachmentHooks);
    findAttachmentFolders(dir.path.c_str());
    const std::string mbx = sep1 + "\r\nAttachment Converted: gone.txt\r\n";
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
    cs.previousKind = BlankLine;
    ASSERT_EQ(readMessageLine(lineBuffer, lineLimit, in), Separator);
    const std::string separator = lineBuffer;
    const int64_t start = platform::tell(in);
    // The first writing, which looks the file up (as writeMessageWithHooks does),
    // then the file goes, then the writing with the parts.
    attachmentHooks.beginWatch();
    watchingHooks = &attachmentHooks;
    ASSERT_EQ(writeMessage(in, nullptr), EndOfFile);
    watchingHooks = nullptr;
    ASSERT_EQ(platform::seek(in, start), 0);
    resetReader();
    strcpy(lineBuffer, separator.c_str());
    unlink((dir / "Attach/gone.txt").c_str());
    settings.vocalLevel = Normal;
    int result = 0;
    Console console = capture([&] { result = writeMessage(in, &out); });
    EXPECT_EQ(result, -1) << console.out;
    EXPECT_EQ(console.err, "\nboxmender:  Error reading attachment file " + dir / "Attach/gone.txt" +
                               "; No such file or directory.\n");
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
    for (size_t p = with.find("From "); p != std::string::npos; p = with.find("From ", p + 1))
        froms += p == 0 || with[p - 1] == '\n';
    EXPECT_EQ(froms, 1u) << with;
}
