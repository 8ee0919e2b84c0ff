// Address books (--address-books=DIR): the nickname files of tests/books/ converted by
// the built program, every LDIF file compared byte for byte with tests/books/expected/
// and the console text in full; report-only runs, files that exist, the option's and
// the directory's errors, the Mac book, and books past the table's bound.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "tests/console_text.h"
#include "tests/support.h"

using namespace testing_support;
using namespace console_text;

namespace {

const std::string fixtures = std::string(BOXMENDER_SOURCE_DIR) + "/tests/books";

// A copy of the fixture mail directories in a fresh directory, with an empty books/
// and out/ beside them.
struct BookRun {
    TempDir dir;
    std::string books = dir / "books";
    std::string out = dir / "out";
    BookRun() {
        for (const char* name : {"mail", "mail2", "mac"}) {
            std::string from = fixtures + "/" + name;
            makeDirs(dir / name);
            for (const auto& [rel, bytes] : treeContents(from)) {
                if (rel.back() == '/') makeDirs(dir / name + "/" + rel);
                else writeFile(dir / name + "/" + rel, bytes);
            }
        }
        makeDirs(books);
        makeDirs(out);
    }
    RunResult run(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--address-books=" + books, "-o" + out};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(args);
    }
};

std::string beforeTiming(const std::string& out) { return out.substr(0, out.find("\nProgram begin time:  ")); }

std::string emptyDirectory(const std::string& dir) {
    return heading(dir) + "\nTotals for " + dir + "/*.mbx:\n                    " + field(0) + " " + field(0) + " " +
           field(0) + " " + field(0) + " " + field(0) + "\n";
}
const std::string totals = "\nTOTALS:                       0           0           0           0           0\n";

std::string bookLine(const std::string& name, const std::string& path, int contacts, int lists, int notUnderstood) {
    return "\nAddress book \"" + name + "\" (" + path + "):  " + std::to_string(contacts) + " contacts,  " +
           std::to_string(lists) + " lists,  " + std::to_string(notUnderstood) + " entries not understood.\n";
}

// What the walk says of a mail directory without a map or a mailbox.
std::string noMap(const std::string& dir) {
    return warning("no descmap.pce file; converting without:  ", dir + "/descmap.pce") +
           warning("no mailbox found:  ", dir);
}

// What the fixture runs print about mail and mail2, the verdict with its head line.
std::string expectedOut(const BookRun& r, const std::string& head) {
    return banner + emptyDirectory(r.dir / "mail") +
           bookLine("Eudora Nicknames", r.dir / "mail/NNdbase.txt", 17, 5, 2) +
           bookLine("Empty", r.dir / "mail/Nickname/Empty.txt", 0, 0, 0) +
           bookLine("Work", r.dir / "mail/Nickname/Work.txt", 3, 1, 0) + totals + emptyDirectory(r.dir / "mail2") +
           bookLine("Eudora Nicknames-2", r.dir / "mail2/nndbase.txt", 1, 0, 0) + totals + "\n" + head + "\n" +
           "  Address books:  4 books,  21 contacts,  6 lists,  2 entries not understood.\n";
}

std::string expectedErr(const BookRun& r) {
    const std::string book = r.dir / "mail/NNdbase.txt";
    return noMap(r.dir / "mail") +
           warning("address book entry not understood; kept in the notes of a contact:  ", book + ", line 15") +
           warning("address book entry not understood; kept in the notes of a contact:  ", book + ", line 16") +
           warning("nickname group names itself; the loop is left out:  ", book + ", line 13") +
           warning("nickname group names itself; the loop is left out:  ", book + ", line 14") +
           warning("list name changed for the mail client:  ",
                   book + ", line 7: \"The Smiths, all of them\" is now \"The Smiths all of them\"") +
           warning("list name changed for the mail client:  ", book + ", line 23: \"a  b\" is now \"a b\"") +
           warning("list name changed for the mail client:  ",
                   r.dir / "mail/Nickname/Work.txt, line 2: \"Team; core\" is now \"Team core\"") +
           noMap(r.dir / "mail2");
}

const std::vector<std::string> expectedFiles = {"Empty.ldif", "Eudora Nicknames-2.ldif", "Eudora Nicknames.ldif",
                                                "Work.ldif"};

TEST(AddressBooks, FixturesGiveTheExpectedFilesAndConsole) {
    BookRun r;
    keepVerdict = true;
    RunResult result = r.run({r.dir / "mail", r.dir / "mail2"});
    keepVerdict = false;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(beforeTiming(result.out), expectedOut(r, "No mailbox was written."));
    EXPECT_EQ(result.err, expectedErr(r));
    auto written = treeContents(r.books);
    ASSERT_EQ(written.size(), expectedFiles.size());
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].first, expectedFiles[i]);
        EXPECT_EQ(written[i].second, readFile(fixtures + "/expected/" + expectedFiles[i])) << written[i].first;
    }
    // The mail directories gave no mailbox: the output tree is empty.
    EXPECT_TRUE(treeContents(r.out).empty());
}

TEST(AddressBooks, ReportOnlyReadsAndCountsAndWritesNothing) {
    BookRun r;
    keepVerdict = true;
    RunResult result = runProgram({"--address-books=" + r.books, r.dir / "mail", r.dir / "mail2"});
    keepVerdict = false;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(beforeTiming(result.out),
              expectedOut(r, "Report only: nothing was written (-oDIR names the output directory)."));
    EXPECT_EQ(result.err, expectedErr(r));
    EXPECT_TRUE(treeContents(r.books).empty());
}

TEST(AddressBooks, ExistingFilesAreSkippedOrReplaced) {
    BookRun r;
    writeFile(r.books + "/Work.ldif", "mine\n");
    RunResult first = r.run({"-V1", r.dir / "mail"});
    EXPECT_EQ(first.status, 0);
    EXPECT_NE(first.err.find(warning("skipping address book; output file exists:  ", r.books + "/Work.ldif")),
              std::string::npos)
        << first.err;
    EXPECT_EQ(readFile(r.books + "/Work.ldif"), "mine\n");
    EXPECT_EQ(readFile(r.books + "/Eudora Nicknames.ldif"), readFile(fixtures + "/expected/Eudora Nicknames.ldif"));

    // -o+ replaces it; no temporary file is left.
    RunResult second = runProgram({"--address-books=" + r.books, "-o+" + r.out, "-V1", r.dir / "mail"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(readFile(r.books + "/Work.ldif"), readFile(fixtures + "/expected/Work.ldif"));
    auto written = treeContents(r.books);
    ASSERT_EQ(written.size(), 3u);
    for (const auto& [name, bytes] : written) EXPECT_EQ(name.find(".boxmender-tmp"), std::string::npos) << name;
}

TEST(AddressBooks, AFileThatCannotBeWrittenLeavesNothing) {
    BookRun r;
    // A directory where the unfinished file would go.
    makeDirs(r.books + "/Eudora Nicknames.ldif.boxmender-tmp");
    RunResult result = r.run({"-V1", r.dir / "mail"});
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find("\nboxmender:  Unfinished file's name is taken by another file:  " + r.books +
                              "/Eudora Nicknames.ldif.boxmender-tmp.\n"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(exists(r.books + "/Eudora Nicknames.ldif"));
    // The run ended there: the folder's books were not written either.
    EXPECT_FALSE(exists(r.books + "/Work.ldif"));
}

// A book that cannot be read (a link to /proc/self/mem, whose first byte gives a read
// error, to root too) is an error of that book alone: the other books are converted,
// the verdict names it, status 3.
TEST(AddressBooks, ABookThatCannotBeReadEndsOnlyThatBook) {
    if (!procMemFailsToRead()) GTEST_SKIP() << "/proc/self/mem reads without an error here";
    BookRun r;
    const std::string book = r.dir / "mail/NNdbase.txt";
    std::remove(book.c_str());
    ASSERT_EQ(0, symlink("/proc/self/mem", book.c_str()));
    keepVerdict = true;
    RunResult result = r.run({"-V1", r.dir / "mail"});
    keepVerdict = false;
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find("\nboxmender:  Error reading address book " + book + "; Input/output error.\n"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(exists(r.books + "/Eudora Nicknames.ldif"));
    EXPECT_EQ(readFile(r.books + "/Work.ldif"), readFile(fixtures + "/expected/Work.ldif"));
    // The verdict (on standard error at -V1) names the book that did not come across.
    EXPECT_NE(result.err.find("    " + r.books + "/Eudora Nicknames.ldif:  reading address book; Input/output error\n"),
              std::string::npos)
        << result.err;
}

TEST(AddressBooks, OptionAndDirectoryErrors) {
    BookRun r;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // the end of standard error
    } cases[] = {
        {{"--address-books", r.dir / "mail"}, 2, "boxmender:  Missing address book directory:  -address-books.\n"},
        {{"--address-books=", r.dir / "mail"}, 2, "boxmender:  Missing address book directory:  -address-books=.\n"},
        {{"--address-booksX", r.dir / "mail"}, 2, "boxmender:  Unknown option:  -address-booksX.\n"},
        {{"--address-books=" + r.dir / "none", r.dir / "mail"}, 3,
         "\nboxmender:  Address book directory not found:  " + r.dir / "none.\n"},
        {{"--address-books=" + r.out + "/books", "-o" + r.out, r.dir / "mail"}, 3,
         "\nboxmender:  Address book directory lies inside the output directory:  " + r.out + "/books.\n"},
        {{"--address-books=" + r.out, "-o" + r.out, r.dir / "mail"}, 3,
         "\nboxmender:  Address book directory lies inside the output directory:  " + r.out + ".\n"},
        // The output tree begins at the output directory, above the top folder.
        {{"--address-books=" + r.out + "/books", "--local-folders=Eudora", "-o" + r.out, r.dir / "mail"}, 3,
         "\nboxmender:  Address book directory lies inside the output directory:  " + r.out + "/books.\n"},
    };
    makeDirs(r.out + "/books");
    for (const Case& c : cases) {
        RunResult result = runProgram(c.args);
        EXPECT_EQ(result.status, c.status) << c.args[0];
        ASSERT_GE(result.err.size(), c.err.size()) << c.args[0];
        EXPECT_EQ(result.err.substr(result.err.size() - c.err.size()), c.err) << c.args[0];
        EXPECT_TRUE(treeContents(r.books).empty());
    }
}

// With --mac the default book is also the file "Eudora Nicknames", in Mac Roman with
// CR line ends; without it that file is no book.
TEST(AddressBooks, MacBookInMacRomanWithCrLineEnds) {
    BookRun r;
    RunResult plain = r.run({"-V1", r.dir / "mac"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(treeContents(r.books).empty());
    RunResult mac = r.run({"--mac", r.dir / "mac"});
    EXPECT_EQ(mac.status, 0) << mac.err;
    EXPECT_NE(mac.out.find(bookLine("Eudora Nicknames", r.dir / "mac/Eudora Nicknames", 2, 1, 0)), std::string::npos)
        << mac.out;
    auto written = treeContents(r.books);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].first, "Eudora Nicknames.ldif");
    EXPECT_EQ(written[0].second, readFile(fixtures + "/expected/mac/Eudora Nicknames.ldif"));
}

// Past the table's bound the book is written in parts: every entry is there, and a
// list names as nicknames only those of its own part. A line longer than a piece
// keeps its rest as an entry not understood.
TEST(AddressBooks, LargeBooksAndLongLinesLoseNothing) {
    TempDir dir;
    makeDirs(dir / "mail");
    makeDirs(dir / "books");
    makeDirs(dir / "out");
    std::string text;
    const int nicknames = 8200;
    for (int i = 0; i < nicknames; ++i) {
        text += "alias n" + std::to_string(i) + " user" + std::to_string(i) + "@example.com\r\n";
        // Notes in the first part: read again when it is written, before reading goes on.
        if (i % 1000 == 0) text += "note n" + std::to_string(i) + " <phone:" + std::to_string(i) + ">\r\n";
    }
    // A line that fills a piece exactly: nothing is left of it for a piece of its own.
    text += "note n8198 " + std::string(32767 - 11, 'y') + "\r\n";
    // In the second part: n8199 is a nickname there, n0 is not.
    text += "alias group n8199, n0\r\n";
    text += "note n8199 " + std::string(40000, 'x') + "\r\n";
    writeFile(dir / "mail/NNdbase.txt", text);
    RunResult result = runProgram({"--address-books=" + dir / "books", "-o" + dir / "out", dir / "mail"});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string book = dir / "mail/NNdbase.txt";
    EXPECT_EQ(result.err,
              noMap(dir / "mail") +
                  warning("address book too large to be resolved at once (more than 8192 nicknames or 1 MiB of "
                          "nicknames and addresses); it is written in parts, and lists name as nicknames only those of their own "
                          "part:  ",
                          book) +
                  warning("address book entry not understood; kept in the notes of a contact:  ",
                          book + ", line 8212"));
    EXPECT_NE(result.out.find("\nAddress book \"Eudora Nicknames\" (" + book +
                              "):  8,201 contacts,  1 lists,  1 entries not understood.\n"),
              std::string::npos)
        << result.out;
    std::string ldif = readFile(dir / "books/Eudora Nicknames.ldif");
    size_t contacts = 0, at = 0;
    while ((at = ldif.find("\nmail: user", at)) != std::string::npos) contacts++, at++;
    EXPECT_EQ(contacts, (size_t)nicknames);
    EXPECT_NE(ldif.find("member: cn=n0,mail=n0\n"), std::string::npos);
    EXPECT_NE(ldif.find("member: cn=user8199@example.com,mail=user8199@example.com\n"), std::string::npos);
    // The note's first piece is the contact's; the rest (the bytes past 32767) a
    // contact of its own.
    for (int i = 0; i < nicknames; i += 1000) {
        std::string n = std::to_string(i);
        EXPECT_NE(ldif.find("mozillaNickname: n" + n + "\nmail: user" + n + "@example.com\nhomePhone: " + n + "\n"),
                  std::string::npos)
            << n;
    }
    EXPECT_NE(ldif.find("cn: Line 8212 not understood\ndescription: " + std::string(11 + 40000 - 32767, 'x') + "\n"),
              std::string::npos);
    EXPECT_NE(ldif.find("mozillaNickname: n8198\nmail: user8198@example.com\ndescription: " + std::string(32767 - 11, 'y') +
                        "\n"),
              std::string::npos);
    EXPECT_EQ(ldif.substr(ldif.size() - 2), "\n\n");
}

}  // namespace
