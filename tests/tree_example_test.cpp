// The bundled example mail directory (examples/), converted as `./quickstart example`
// does (from the top of the checkout, "-oout examples" into a fresh directory): the
// whole output tree and the console text, a second run that skips every mailbox, and
// the input tree left as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/console_text.h"
#include "tests/support.h"

using namespace testing_support;
using namespace console_text;

namespace {

using Tree = std::vector<std::pair<std::string, std::string>>;

const std::string sourceDir = BOXMENDER_SOURCE_DIR;
// Most runs below start in sourceDir and name the tree as plain "examples", yet messages are
// expected with this full path, so sourceDir must be spelled as the program prints it.
const std::string examples = sourceDir + "/examples";


std::string counts(unsigned fragments, unsigned recovered, unsigned modified, unsigned messages) {
    return field(fragments) + " " + field(recovered) + " " + field(modified) + " " +
           field(messages) + "\n";
}

// Names have to fit in 32 columns, since a longer one would make the unsigned subtraction wrap.
// "Trash_" gets 26 spaces.
std::string padded(const std::string& name) { return name + std::string(32 - name.size(), ' '); }


// Standard output up to the timing report.
std::string beforeTiming(const std::string& out) {
    return out.substr(0, out.find("\nProgram begin time:  "));
}

// The run stamp, as the timing report shows it ("Tue Feb 01 14:00:00 2005" and CR LF).
std::string runStampOf(const RunResult& r) {
    const std::string label = "\nProgram begin time:  ";
    size_t at = r.out.find(label);
    if (at == std::string::npos) return "";
    size_t end = r.out.find("\r\n", at);
    // The label has 22 characters. With at = 100 and end = 146 the length is 146 + 2 - 100 - 22 =
    // 26: 24 for date and time plus CR LF.
    return r.out.substr(at + label.size(), end + 2 - at - label.size());
}

// The converted example tree. The fragment of Acme.mbx has no separator line of its
// own: it gets one with the run's start time, and its Date header is made from it.
Tree expectedTree(const std::string& stamp) {
    // Weekday, month, day, time and year of the stamp, as the date rule orders them.
    const std::string fragmentDate = stamp.substr(0, 3) + ", " + stamp.substr(8, 2) + " " +
                                     stamp.substr(4, 3) + " " + stamp.substr(20, 4) + " " +
                                     stamp.substr(11, 8) + " -0000";
    // Expected as the last header line, right before the empty line, in messages that show no
    // other Content-Type; those with text/html or format=flowed go without it.
    const std::string plain = "Content-type: text/plain; charset=ISO-8859-1\n";
    // In mbox a line beginning with "From " starts a message, so the two body lines that begin so
    // are expected with ">" in front. An empty line stands before each later separator, here and
    // in the other mailboxes.
    const std::string in =
        "From - Mon Jan 03 10:00:00 2005\n"
        "X-Mozilla-Status: 8001\n"
        "X-Mozilla-Status2: 00000000\n"
        "Return-Path: <ann@example.com>\n"
        "From: Ann Example <ann@example.com>\n"
        "To: you@example.org\n"
        "Subject: Minutes of the garden committee\n"
        "Date: Mon, 03 Jan 2005 09:58:12 +0100\n"
        "Message-ID: <20050103095812.1@example.com>\n" + plain +
        "\n"
        "Hello,\n"
        "\n"
        "the minutes are below.\n"
        "\n"
        ">From the chair: the shed roof is fixed.\n"
        ">From now on we meet on Tuesdays.\n"
        "\n"
        "Ann\n"
        "\n"
        "From - Tue Jan 04 18:30:05 2005\n"
        "X-Mozilla-Status: 8003\n"
        "X-Mozilla-Status2: 00000000\n"
        "From: Bob Sample <bob@example.net>\n"
        "To: you@example.org\n"
        "Subject: Photos of the new shed\n"
        "Date: Tue, 4 Jan 2005 18:29:40 +0000\n"
        "MIME-Version: 1.0\n"
        "Content-Type: text/html; charset=ISO-8859-1\n"
        "\n"
        "<html>\n"
        "<body><p>The new shed, <b>finally</b> finished.</p>\n"
        "</body></html>\n"
        "\n"
        "\n"
        "From - Wed Jan 05 08:15:00 2005\n"
        "X-Mozilla-Status: 8000\n"
        "X-Mozilla-Status2: 04000000\n"
        "From: carol@example.org\n"
        "To: you@example.org\n"
        "Subject: Seed catalogue\n"
        "Date: Wed, 05 Jan 2005 08:14:51 -0500\n"
        "Content-Type: text/plain; charset=us-ascii; format=flowed\n"
        "\n"
        "Carol here. The seed catalogue arrived; shall I order \n"
        "the runner beans?\n"
        "\n";
    // X-Mozilla-Status2 is 10000000 in the expected messages whose body names a converted
    // attachment, such as the first one here, and has other values elsewhere. The Date of the
    // second message repeats the time of its separator line with -0000, the same form as
    // fragmentDate.
    const std::string sent =
        "From - Thu Jan 06 12:00:00 2005\n"
        "X-Mozilla-Status: 8001\n"
        "X-Mozilla-Status2: 10000000\n"
        "Date: Thu, 06 Jan 2005 12:00:00 +0000\n"
        "To: ann@example.com\n"
        "From: you@example.org\n"
        "Subject: Re: Minutes of the garden committee\n"
        "X-Attachments: C:\\Eudora\\Attach\\shed-plan.pdf;\n" + plain +
        "\n"
        "Ann, the plan for the shed is attached.\n"
        "\n"
        "Attachment Converted: \"C:\\Eudora\\Attach\\shed-plan.pdf\"\n"
        "\n"
        "From - Fri Jan 07 07:45:00 2005\n"
        "X-Mozilla-Status: 8801\n"
        "X-Mozilla-Status2: 00000000\n"
        "Date: Fri, 07 Jan 2005 07:45:00 -0000\n"
        "To: bob@example.net\n"
        "From: you@example.org\n"
        "Subject: Saturday\n" + plain +
        "\n"
        "Bob, are you coming on Saturday?\n";
    // The second message carries X-Recovered and accounts for the 1 in the recovered column of
    // this mailbox's console line; the three separators account for its 3 messages.
    const std::string trash =
        "From - Sat Jan 08 20:10:00 2005\n"
        "X-Mozilla-Status: 0001\n"
        "X-Mozilla-Status2: 00000000\n"
        "From: \"Dan Other\" <dan@example.net>\n"
        "Subject: Old newsletter\n"
        "Date: Sat, 08 Jan 2005 20:09:00 +0000\n" + plain +
        "\n"
        "Newsletter text that nobody read.\n"
        "Bye for now.\n"
        "\n"
        "From - Sun Jan 09 11:11:11 2005\n"
        "X-Mozilla-Status: 0001\n"
        "X-Mozilla-Status2: 00000000\n"
        "X-Recovered: by Boxmender 0.7\n"
        "Date: Sun, 09 Jan 2005 11:11:00 +0000\n"
        "From: eve@example.com\n"
        "Subject: Lost and found\n" + plain +
        "\n"
        "This message was glued to the one before it.\n"
        "\n"
        "From - Mon Jan 10 09:00:00 2005\n"
        "X-Mozilla-Status: 0001\n"
        "X-Mozilla-Status2: 10000000\n"
        "From: frank@example.com\n"
        "Subject: Invoice\n"
        "Date: Mon, 10 Jan 2005 09:00:00 +0000\n" + plain +
        "\n"
        "See the attached invoice.\n"
        "Attachment Converted: \"C:\\Eudora\\Attach\\invoice.pdf\"\n";
    // The second message is the fragment. For a stamp of "Tue Feb 01 14:00:00 2005" its separator
    // takes the first 24 characters, without CR LF, and fragmentDate is "Tue, 01 Feb 2005 14:00:00
    // -0000". Its two text lines stand in the header block, so the Content-type line follows them:
    // the first empty line ends the headers.
    const std::string acme =
        "From - Tue Feb 01 14:00:00 2005\n"
        "X-Mozilla-Status: 8001\n"
        "X-Mozilla-Status2: 00000000\n"
        "From: Grace Client <grace@acme.example.com>\n"
        "To: you@example.org\n"
        "Subject: Quote for the new site\n"
        "Date: Tue, 01 Feb 2005 13:59:00 +0000\n" + plain +
        "\n"
        "Dear customer,\n"
        "\n"
        "please find our quote below.\n"
        "\n"
        "Total: 1,200 EUR\n"
        "\n"
        "From - " + stamp.substr(0, 24) + "\n"
        "X-Mozilla-Status: 8001\n"
        "X-Mozilla-Status2: 00000000\n"
        "X-Fragment: Recovered by Boxmender 0.7\n"
        "Date: " + fragmentDate + "\n"
        "this part of the message is all that the index still knows about.\n"
        "The revised total is 1,100 EUR.\n" + plain +
        "\n"
        "From - Thu Feb 03 09:00:00 2005\n"
        "X-Mozilla-Status: 8001\n"
        "X-Mozilla-Status2: 00000000\n"
        "From: you@example.org\n"
        "To: grace@acme.example.com\n"
        "Subject: Order\n"
        "Date: Thu, 03 Feb 2005 08:59:00 +0000\n" + plain +
        "\n"
        "We accept the revised quote.\n"
        "\n"
        "From - Thu Feb 03 16:20:00 2005\n"
        "X-Mozilla-Status: 0001\n"
        "X-Mozilla-Status2: 00000000\n"
        "X-Recovered: by Boxmender 0.7\n"
        "From: Grace Client <grace@acme.example.com>\n"
        "To: you@example.org\n"
        "Subject: Re: Order\n"
        "Date: Thu, 03 Feb 2005 16:19:00 +0000\n" + plain +
        "\n"
        "Thank you, the work starts on Monday.\n";
    // The \xe9 bytes are expected as single bytes, matching the declared iso-8859-1, not as UTF-8.
    // The multipart message has its attachment line inside the first text part, before the next
    // boundary.
    const std::string home =
        "From - Sat Jan 15 16:00:00 2005\n"
        "X-Mozilla-Status: 8001\n"
        "X-Mozilla-Status2: 10000000\n"
        "From: Carol Sample <carol@example.com>\n"
        "To: you@example.org\n"
        "Subject: Photos of the garden\n"
        "Date: Sat, 15 Jan 2005 15:58:00 +0000\n"
        "Content-type: text/plain; charset=ISO-8859-1\n"
        "\n"
        "Here is the photo I took on Saturday.\n"
        "\n"
        "Attachment converted: Macintosh HD:Eudora Folder:Attachments Folder:garden photo.jpg "
        "(JPEG/ogle) (0003F2A1)\n"
        "\n"
        "From - Mon Jan 17 09:30:00 2005\n"
        "X-Mozilla-Status: 8003\n"
        "X-Mozilla-Status2: 10000000\n"
        "From: Dave Example <dave@example.net>\n"
        "To: you@example.org\n"
        "Subject: Application for the gardener's job\n"
        "Date: Mon, 17 Jan 2005 09:29:00 +0000\n"
        "Content-Type: text/plain; charset=iso-8859-1\n"
        "\n"
        "Dear committee,\n"
        "\n"
        "my r\xe9""sum\xe9"" is attached; I also looked at the shed plan.\n"
        "\n"
        "Attachment Converted: \"C:\\Eudora\\Attach\\R\xe9""sum\xe9"" Dave.doc\"\n"
        "Attachment Converted: \"C:\\Eudora\\Attach\\shed-plan.pdf\"\n"
        "\n"
        "From - Tue Jan 18 20:15:00 2005\n"
        "X-Mozilla-Status: 8000\n"
        "X-Mozilla-Status2: 10000000\n"
        "From: Ann Example <ann@example.com>\n"
        "To: you@example.org\n"
        "Subject: Budget\n"
        "Date: Tue, 18 Jan 2005 20:14:00 +0000\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed;\n"
        "	boundary=\"=_budget_2005\"\n"
        "\n"
        "This is a multi-part message in MIME format.\n"
        "\n"
        "--=_budget_2005\n"
        "Content-Type: text/plain; charset=us-ascii\n"
        "\n"
        "The budget is in the table; the notes are attached.\n"
        "Attachment Converted: \"C:\\Eudora\\Attach\\budget.csv\"\n"
        "\n"
        "--=_budget_2005\n"
        "Content-Type: text/plain; charset=us-ascii; name=\"notes.txt\"\n"
        "Content-Transfer-Encoding: base64\n"
        "Content-Disposition: attachment; filename=\"notes.txt\"\n"
        "\n"
        "QnV5IHRoZSByb29mIGZlbHQgYmVmb3JlIE1hcmNoLg0K\n"
        "--=_budget_2005--\n"
        "\n";
    // The order has to be that of treeContents: sorted by path, with a directory, marked by its
    // final slash, ahead of the files in it. The names differ from the input's: Work.fol/Acme.mbx
    // comes out as Projects_ 2005_.fol/Clients_Acme.mbx. The texts above use LF and are turned
    // into CR LF here.
    return {{"Home.mbx", crlf(home)},
            {"In.mbx", crlf(in)},
            {"Projects_ 2005_.fol/", ""},
            {"Projects_ 2005_.fol/Clients_Acme.mbx", crlf(acme)},
            {"Sent.mbx", crlf(sent)},
            {"Trash_.mbx", crlf(trash)}};
}

TEST(Example, QuickStartConvertsTheExampleTree) {
    const Tree input = treeContents(examples);
    // treeContents returns an empty list for a directory it cannot open, so this count keeps the
    // comparison at the end from passing on two empty lists. Directories are counted as entries
    // too.
    ASSERT_EQ(18u, input.size());

    TempDir work;
    const std::string out = work / "out";
    makeDirs(out);
    RunResult r = runProgram({"-o" + out, "examples"}, sourceDir);
    ASSERT_EQ(0, r.status) << r.err;
    const std::string stamp = runStampOf(r);
    // expectedTree cuts the stamp at fixed places up to character 24, and substr throws when its
    // start lies past the end, so the length is settled first.
    ASSERT_EQ(26u, stamp.size()) << r.out;
    EXPECT_EQ(expectedTree(stamp), treeContents(out));
    // Acme's index leaves out the message in whose middle its fragment entry points.
    EXPECT_EQ("\nboxmender:  Warning:  no toc file; converting without:  " + examples +
                  "/Trash.toc.\n\nboxmender:  Warning:  1 separator line begins outside every toc entry; "
                  "-T- converts its message too:  " + examples + "/Work.fol/Acme.mbx.\n",
              r.err);

    // Console: the three top-level mailboxes come in the file system's order, then the
    // folder, whose fragment notice stands inside its mailbox line.
    const std::string head =
        "Boxmender 0.7 Mailbox Converter\n"
        "Convert Eudora mailboxes to standard mbox format.\n"
        "Timezone detected as:  -0000\r\n"
        "\nConverting " + examples + "/*.mbx:\n";
    const std::vector<std::string> topLines = {
        padded("Trash_") + spin + counts(0, 1, 3, 3),
        padded("Sent") + spin + counts(0, 0, 2, 2),
        padded("Home") + spin + counts(0, 0, 3, 3),
        padded("In") + spin + counts(0, 0, 3, 3),
    };
    // The notice breaks the mailbox line in two, so the counts follow after 32 spaces on a line of
    // their own. The totals of the whole tree include the folder: 3 + 2 + 3 + 3 messages at the
    // top and 4 in Acme make 15, and one recovered message in Trash and one in Acme make 2.
    const std::string rest =
        "\nConverting " + examples + "/Work.fol/*.mbx:\n" +
        padded("Clients_Acme") + "Recovered message fragment begins:             \n"
        "this part of the message is all that the index still knows about.\r\n" +
        std::string(32, ' ') + counts(1, 1, 4, 4) +
        "\nTotals for " + examples + "/Work.fol/*.mbx:\n" + std::string(20, ' ') +
        field(1) + " " + counts(1, 1, 4, 4) +
        "\nTotals for " + examples + "/*.mbx:\n" + std::string(20, ' ') +
        field(5) + " " + counts(1, 2, 15, 15) +
        "\nTOTALS:" + std::string(13, ' ') + field(5) + " " + counts(1, 2, 15, 15) +
        "\nProgram begin time:  " + stamp;
    // The lines have the same summed length in any order, so rest begins at a known place.
    size_t topLength = topLines[0].size() + topLines[1].size() + topLines[2].size() + topLines[3].size();
    ASSERT_GE(r.out.size(), head.size() + topLength + rest.size());
    EXPECT_EQ(head, r.out.substr(0, head.size()));
    EXPECT_EQ(sortedLines(topLines[0] + topLines[1] + topLines[2] + topLines[3]),
              sortedLines(r.out.substr(head.size(), topLength)));
    EXPECT_EQ(rest, r.out.substr(head.size() + topLength, rest.size()));

    // The report-only run prints the same counts and writes nothing.
    TempDir elsewhere;
    // Started in an empty directory, so that a file written to the working directory would show in
    // the last check. The tree is given by its full path here, which must make no difference to
    // the warnings.
    RunResult report = runProgram({examples}, elsewhere.path);
    EXPECT_EQ(0, report.status);
    EXPECT_EQ(r.err, report.err);
    EXPECT_EQ(sortedLines(beforeTiming(r.out)), sortedLines(beforeTiming(report.out)));
    EXPECT_EQ(Tree{}, treeContents(elsewhere.path));

    // A second run without -o+ skips every mailbox and leaves the files alone.
    const Tree firstOutput = treeContents(out);
    RunResult again = runProgram({"-o" + out, "examples"}, sourceDir);
    EXPECT_EQ(0, again.status);
    auto skipped = [&](const std::string& file) {
        return "boxmender:  Warning:  skipping mailbox; output file exists:  " + out + "/" + file + ".";
    };
    // Acme's warning about a separator line is not expected when its mailbox is skipped, while the
    // one about the absent index of Trash still is. Sorting the lines makes the order of the
    // mailboxes irrelevant.
    EXPECT_EQ(sortedLines("\n" + skipped("Home.mbx") + "\n\n" + skipped("In.mbx") + "\n\n" +
                          skipped("Sent.mbx") + "\n\n" +
                          skipped("Trash_.mbx") + "\n\n" +
                          skipped("Projects_ 2005_.fol/Clients_Acme.mbx") + "\n" +
                          "\nboxmender:  Warning:  no toc file; converting without:  " + examples +
                          "/Trash.toc.\n"),
              sortedLines(again.err));
    // Skipped mailboxes count for nothing in the totals: even the number of mailboxes is 0.
    EXPECT_NE(std::string::npos,
              again.out.find("\nTOTALS:" + std::string(13, ' ') + field(0) + " " + counts(0, 0, 0, 0)));
    // Compared with the tree saved before the second run, not with a new expectedTree: the
    // fragment keeps the date of the first run as long as Acme is not written again.
    EXPECT_EQ(firstOutput, treeContents(out));

    // With -o+ everything is written again from the start.
    RunResult overwrite = runProgram({"-o+" + out, "examples"}, sourceDir);
    EXPECT_EQ(0, overwrite.status);
    // The fragment of Acme is dated by the start of the run, so the expected tree is built from
    // this run's stamp, not the first one.
    EXPECT_EQ(expectedTree(runStampOf(overwrite)), treeContents(out));

    // Placed last so that it covers the four runs above.
    EXPECT_EQ(input, treeContents(examples));
}

// The example tree's run with --attachments (examples/README.md): the files of examples/Attach go into the
// messages that name them (the Python and Dovecot checks in tests/mailreaders read
// them back); the mailboxes without files found are written as without the option.
TEST(Example, AttachmentsOfTheExampleTree) {
    TempDir work;
    const std::string out = work / "out";
    makeDirs(out);
    RunResult r = runProgram({"-S-", "-o" + out, "--attachments", "examples"}, sourceDir);
    ASSERT_EQ(0, r.status) << r.err;
    // Six attachment lines stand in the expected texts: one in Sent, one in Trash and four in
    // Home. shed-plan.pdf is named in two messages and counts twice; invoice.pdf is the one not
    // found, which leaves 5.
    EXPECT_NE(std::string::npos,
              r.out.find("\n\nAttachments:  5 embedded,  1 not found.\n\nProgram begin time:  "));
    EXPECT_EQ("\nboxmender:  Warning:  no toc file; converting without:  " + examples + "/Trash.toc.\n"
              "\nboxmender:  Warning:  attachment file not found:  invoice.pdf, named in " + examples +
                  "/Trash.mbx.\n"
                  "\nboxmender:  Warning:  1 separator line begins outside every toc entry; -T- converts its "
                  "message too:  " + examples + "/Work.fol/Acme.mbx.\n",
              r.err);
    const Tree expected = expectedTree(runStampOf(r));
    const Tree written = treeContents(out);
    ASSERT_EQ(expected.size(), written.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Trash_.mbx is not among them although it names a file: invoice.pdf is not found, so its
        // text has to stay as it is without the option.
        const bool hasFiles = expected[i].first == "Home.mbx" || expected[i].first == "Sent.mbx";
        // Works both ways: the two mailboxes with files must differ from the plain conversion, and
        // the other entries must equal it in path and bytes. What was embedded is not looked at
        // here.
        EXPECT_EQ(hasFiles, expected[i] != written[i]) << expected[i].first;
    }
}

}  // namespace
