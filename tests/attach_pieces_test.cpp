// --attachments on mailboxes large enough to be converted in pieces: the workers
// convert the messages that name no file ahead, the main thread the ones that do, and
// the output files and console text are those of the conversion on one thread. (The
// address-checker build converts on one thread: there it compares one thread with
// one thread.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/run.h"
#include "attach/files.h"
#include "convert/pieces.h"
#include "tests/support.h"

using namespace testing_support;

namespace {

// A tree of two mailboxes of 9.5 MiB each, In.mbx with its index and Lf.mbx with LF
// line ends and none, and the Attach and Embedded folders beside them. Long stretches
// of plain and multipart messages (some of whose lines begin like the lines that name
// files) are broken every 400 messages by a stretch in which every third message names
// files: found, missing (more than the ten a mailbox warns of one by one), pictures of
// HTML text and of a multipart/alternative's HTML part, files inside a
// multipart/mixed, and sent files of X-Attachments: headers, folded and empty.
struct LargeAttachTree {
    TempDir dir;
    std::string mail = dir / "mail", out = dir / "out";
    std::mt19937 random{20260101};

    unsigned below(unsigned n) { return (unsigned)(random() % n); }

    std::string text(unsigned lines) {
        static const char* const words[] = {"alpha",     "beta",     "gamma",     "and",        "the",
                                            "attachment", "Embedded", "every",     "Attachment", "Converted",
                                            "enclosed",   "of",       "converted", "content",    "sent"};
        std::string t;
        for (unsigned i = 0; i < lines; ++i) {
            const unsigned n = 1 + below(13);
            for (unsigned w = 0; w < n; ++w) t += std::string(w ? " " : "") + words[below(15)];
            t += "\r\n";
        }
        return t;
    }

    static std::string separator(unsigned k) {
        char line[64];
        std::snprintf(line, sizeof line, "From ???@??? Mon Jan %02u 10:%02u:00 2005\r\n", 1 + k % 28, k % 60);
        return line;
    }

    std::string plain(unsigned k) {
        const std::string n = std::to_string(k);
        return separator(k) + "From: a" + n + "@b.example\r\nSubject: plain " + n +
               "\r\nDate: Mon, 3 Jan 2005 10:00:00 -0500\r\n\r\n" + text(3 + below(57));
    }

    std::string multipart(unsigned k) {
        const std::string b = "b" + std::to_string(k);
        return separator(k) + "Subject: mime\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"" +
               b + "\"\r\n\r\n--" + b + "\r\nContent-Type: text/plain\r\n\r\n" + text(5) + "--" + b +
               "\r\nContent-Type: text/html\r\n\r\n<p>" + text(4) + (k % 3 ? "--" + b + "--\r\n" : "") + text(2);
    }

    std::string namingFiles(unsigned k) {
        const std::string n = std::to_string(k), file = "file" + std::to_string(k % 30) + ".txt";
        const std::string picture = "pic" + std::to_string(k % 10) + ".gif";
        const std::string body = text(2 + below(8));
        switch (k % 7) {
        case 0:
            return separator(k) + "Subject: found\r\n\r\n" + body + "Attachment Converted: \"C:\\Eudora\\Attach\\" +
                   file + "\"\r\n";
        case 1:
            return separator(k) + "Subject: missing\r\n\r\n" + body + "Attachment Converted: \"C:\\Eudora\\Attach\\gone" +
                   n + ".doc\"\r\n";
        case 2:
            return separator(k) + "Subject: html\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<html><img src=\"cid:id" +
                   n + "\">" + body + "Embedded Content: " + picture + ":id" + n + "\r\n</html>\r\n";
        case 3:
            return separator(k) + "X-Attachments: C:\\Eudora\\Attach\\" + file + "; C:\\x\\lost" + n +
                   ".pdf;\r\n\tC:\\Eudora\\Attach\\file" + std::to_string((k + 1) % 30) + ".txt;\r\nSubject: sent\r\n\r\n" +
                   body;
        case 4:
            return separator(k) + "Subject: mixed\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m" + n +
                   "\"\r\n\r\n--m" + n + "\r\nContent-Type: text/plain\r\n\r\n" + body +
                   "Attachment Converted: \"C:\\Eudora\\Attach\\" + file + "\"\r\n--m" + n + "--\r\n";
        case 5:
            return separator(k) + "Subject: alternative\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; "
                                  "boundary=\"a" + n + "\"\r\n\r\n--a" + n + "\r\nContent-Type: text/plain\r\n\r\n" + body +
                   "--a" + n + "\r\nContent-Type: text/html\r\n\r\n<img src=cid:p" + n + ">\r\nEmbedded Content: " +
                   picture + ":p" + n + "\r\n--a" + n + "--\r\n";
        default:
            return separator(k) + "Subject: empty sent\r\nX-Attachments: \r\n\r\n" + body + "attachment converted: " + file +
                   "\r\n";
        }
    }

    std::string bytes(unsigned count) {
        std::string b;
        for (unsigned i = 0; i < count; ++i) b += char(random());
        return b;
    }

    // Writes the mailbox; with lf, its line ends as LF and no index.
    void writeMailbox(const std::string& name, bool lf) {
        std::string mbx;
        std::vector<testing_support::TocEntry> entries;
        for (unsigned k = 0; mbx.size() < (19u << 19); ++k) {
            const unsigned r = k % 400;
            std::string m = r >= 360 && r % 3 == 0 ? namingFiles(k) : k % 5 == 0 ? multipart(k) : plain(k);
            if (lf) {
                std::string l;
                for (char c : m)
                    if (c != '\r') l += c;
                m = l;
            }
            testing_support::TocEntry e;
            e.offset = (int32_t)mbx.size();
            e.length = (int32_t)m.size();
            entries.push_back(e);
            mbx += m;
        }
        writeFile(mail + "/" + name + ".mbx", mbx);
        if (!lf) writeFile(mail + "/" + name + ".toc", tocBytes(entries));
    }

    LargeAttachTree() {
        makeDirs(mail + "/Attach");
        makeDirs(mail + "/Embedded");
        for (unsigned i = 0; i < 30; ++i) writeFile(mail + "/Attach/file" + std::to_string(i) + ".txt", bytes(below(3000)));
        for (unsigned i = 0; i < 10; ++i)
            writeFile(mail + "/Embedded/pic" + std::to_string(i) + ".gif", "GIF89a" + bytes(10 + below(900)));
        writeMailbox("In", false);
        writeMailbox("Lf", true);
    }
};

struct RunOf {
    std::string out, err;
    int status = -1;
    std::vector<std::pair<std::string, std::string>> files;
    AttachmentTotals totals;  // of a run in this process: the line of the end of a run at -V2
};

void freshDirectory(const std::string& path) {
    std::filesystem::remove_all(path);
    makeDirs(path);
}

// The run in this process, on worker threads (threads > 0) or on the main thread alone.
RunOf runHere(const std::vector<std::string>& args, int threads, const std::string& out) {
    freshDirectory(out);
    std::vector<std::string> line = args;
    line.insert(line.begin(), "boxmender");
    std::vector<char*> argv;
    for (std::string& a : line) argv.push_back(a.data());
    argv.push_back(nullptr);
    resetRunState();
    zoneOffsetWest = 0;
    const PieceSettings saved = pieceSettings;
    pieceSettings.threads = threads;
    RunOf r;
    const Console c = capture([&] { r.status = runSteps((int)line.size(), argv.data()); });
    pieceSettings = saved;
    r.totals = attachmentTotals;
    resetRunState();
    r.out = c.out;
    r.err = c.err;
    r.files = treeContents(out);
    return r;
}

// The built program, in a child.
RunOf runBuilt(const std::vector<std::string>& args, const std::string& out) {
    freshDirectory(out);
    const bool kept = keepVerdict;
    keepVerdict = true;
    const RunResult child = runProgram(args);
    keepVerdict = kept;
    RunOf r;
    r.out = child.out;
    r.err = child.err;
    r.status = child.status;
    r.files = treeContents(out);
    return r;
}

// Compares without printing megabytes: the first place they differ.
void expectSameRun(const RunOf& got, const RunOf& want, const char* who) {
    SCOPED_TRACE(who);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.totals.embedded, want.totals.embedded);
    EXPECT_EQ(got.totals.notFound, want.totals.notFound);
    ASSERT_EQ(got.files.size(), want.files.size());
    for (size_t i = 0; i < want.files.size(); ++i) {
        EXPECT_EQ(got.files[i].first, want.files[i].first);
        const std::string& a = got.files[i].second;
        const std::string& b = want.files[i].second;
        if (a == b) continue;
        size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
        ADD_FAILURE() << want.files[i].first << ": " << a.size() << " bytes against " << b.size()
                      << ", first difference at " << at << ": \"" << a.substr(at > 40 ? at - 40 : 0, 120) << "\" against \""
                      << b.substr(at > 40 ? at - 40 : 0, 120) << "\"";
    }
}

}  // namespace

TEST(AttachmentsInPieces, OutputAndConsoleAreThoseOfOneThread) {
    LargeAttachTree t;
    const std::vector<std::vector<std::string>> lines = {
        {"-V1", "-S-", "--attachments", "-o+" + t.out, t.mail},
        {"-V1", "-S-", "--attachments", "-T-", "-o+" + t.out, t.mail},
        {"-V1", "-S-", "--attachments", t.mail},
        {"-V1", "-S-", "--attachments", "-T-", t.mail},
    };
    for (const std::vector<std::string>& args : lines) {
        SCOPED_TRACE(args[3]);
        const RunOf once = runHere(args, 0, t.out);
        // What the tree holds is met: files found and embedded, names not found.
        EXPECT_NE(once.err.find("attachment file not found:  gone"), std::string::npos);
        EXPECT_NE(once.err.find("more attachment files not found, named in " + t.mail + "/Lf.mbx"), std::string::npos);
        EXPECT_NE(once.err.find("sent attachment files (X-Attachments:) not found"), std::string::npos);
        if (args[args.size() - 2].compare(0, 2, "-o") == 0) {
            ASSERT_EQ(once.files.size(), 2u);
            EXPECT_NE(once.files[0].second.find("filename=\"pic"), std::string::npos);
            EXPECT_NE(once.files[1].second.find("filename=\"file"), std::string::npos);
        }

        pieceCounts = PieceCounts();
        const RunOf inPieces = runHere(args, 4, t.out);
#if !defined(BOXMENDER_ONE_THREAD)
        // Pieces of the workers were taken, and the messages that name files redone.
        EXPECT_GT(pieceCounts.taken, 20u);
        EXPECT_GT(pieceCounts.redone, 20u);
#endif
        expectSameRun(inPieces, once, "in pieces");
        RunOf built = runBuilt(args, t.out);
        built.totals = once.totals;
        expectSameRun(built, once, "the built program");
    }
}
