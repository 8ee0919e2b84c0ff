// The message hooks: the two writings of a message and the order of the hooks of one
// writing, with tables made here (the attachments' own table is tested with the
// attachments).
#include <gtest/gtest.h>

#include <string>

#include "convert/convert.h"
#include "convert/hooks.h"
#include "convert/mime.h"
#include "convert/reader_state.h"
#include "tests/convert_support.h"
#include "tests/support.h"

using namespace convert_testing;
using namespace testing_support;

namespace {

std::string sourceFile(const char* name) { return readFile(std::string(BOXMENDER_SOURCE_DIR) + "/" + name); }

// Mail as damaged mailboxes hold it: text before the first separator, a separator
// glued to a line, a lone LF in front of "From ", a line longer than the read limit,
// a header block without a blank line, a multipart body.
std::string damagedMailbox() {
    const std::string sep = "From ???@??? Mon Jan 03 10:00:00 2005\r\n";
    return "stray text before any separator\r\n" + sep + "From: a@b\r\nSubject: one\r\n\r\nbody\nFrom here\r\n" +
           std::string(2500, 'x') + "\r\nAttachment Converted: \"C:\\x\\none.txt\"\r\nglued" + sep +
           "Subject: two\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
           "\r\nEmbedded Content: pic.jpg:0001\r\n--b--\r\n" +
           sep + "Subject: header only\r\nX-Persona: me\r\n";
}

// A table that has every message written twice, whatever the first writing did, and
// that puts the record out of order between the writings: the second writing must
// start from the checkpoint all the same.
int watchedLines = 0;
void countWatched(const char*) { ++watchedLines; }
bool always() { return true; }
int scramble(platform::InStream& in) {
    conversionState.previousKind = Text;
    conversionState.lastWrittenEndsLine = 0;
    conversionState.markFragment = conversionState.markRecovered = 1;
    conversionState.splitPending = 1;
    conversionState.lineOffset = 12345;
    mailboxStats.changes += 7;
    mailboxStats.messages += 3;
    bodyParts.closingOffset = 99;
    while (readLine(lookAheadBuffer, lineLimit, in) > EndOfFile) {
    }
    lineBuffer[0] = 'X';
    return 0;
}
const MessageHooks twice = {nullptr, countWatched, nullptr, always,  scramble, nullptr,
                            nullptr, nullptr,      nullptr, nullptr, nullptr,  nullptr, false};

struct Mailbox {
    const char* name;
    std::string bytes;
    std::string toc;  // empty: converted by its separators
};

}  // namespace

TEST(MessageHooks, TheSecondWritingStartsWhereTheFirstDid) {
    const Mailbox mailboxes[] = {
        {"In", sourceFile("examples/In.mbx"), sourceFile("examples/In.toc")},
        {"Home", sourceFile("examples/Home.mbx"), sourceFile("examples/Home.toc")},
        {"Out", sourceFile("examples/Out.mbx"), ""},
        {"Trash", sourceFile("examples/Trash.mbx"), ""},
        {"damaged", damagedMailbox(), ""},
    };
    for (const Mailbox& m : mailboxes) {
        for (int reportOnly = 0; reportOnly < 2; ++reportOnly) {
            for (int lfEnds = 0; lfEnds < 2 && (lfEnds == 0 || m.toc.empty()); ++lfEnds) {
                SCOPED_TRACE(std::string(m.name) + (reportOnly ? " report only" : "") + (lfEnds ? " LF" : ""));
                std::string bytes = m.bytes;
                if (lfEnds) {
                    std::string lf;
                    for (char c : bytes)
                        if (c != '\r') lf += c;
                    bytes = lf;
                }
                const std::string* toc = m.toc.empty() ? nullptr : &m.toc;
                resetForConversion();
                const Converted once = convertBytes(bytes, toc, reportOnly);
                resetForConversion();
                watchedLines = 0;
                installMessageHooks(&twice);
                const Converted written = convertBytes(bytes, toc, reportOnly);
                installMessageHooks(nullptr);
                EXPECT_EQ(written.result, once.result);
                EXPECT_EQ(written.output, once.output);
                EXPECT_EQ(written.console, once.console);
                expectStats(written, once.stats.messages, once.stats.modifiedMessages, once.stats.recoveredMessages,
                            once.stats.fragments);
                EXPECT_EQ(written.stats.changes, once.stats.changes);
                if (m.name == std::string("damaged")) {
                    EXPECT_GE(watchedLines, 2);
                }
            }
        }
    }
    resetForConversion();
}

namespace {

// A table that notes the hooks of each writing in their order.
std::string calls;
int64_t closing = -1;
void note(const char* what) { calls += what; }
bool beginWriting(platform::InStream&) {
    note("begin ");
    return true;
}
bool holdHeaderLine(int kind, const char*, size_t, bool) {
    note(kind == Text ? "hold(text) " : "hold ");
    return false;
}
int headerEnds(platform::InStream&, platform::OutStream*) {
    note("header-ends ");
    return 0;
}
int64_t bodyRunStop(int64_t messageEnd) {
    note("stop ");
    return closing >= 0 ? closing : messageEnd;
}
int beforeBodyLine(platform::InStream&, platform::OutStream* out, int64_t offset) {
    note("line ");
    if (offset != closing) return 0;
    // In place of the line: a line of the hook's own.
    return writeLine("--replaced--\r\n", out) == 0 ? 1 : -1;
}
int messageEnds(platform::InStream&, platform::OutStream*) {
    note("end ");
    return 0;
}
// The second writing only: the first one watches.
const MessageHooks recording = {nullptr,        nullptr,    nullptr,     always,         nullptr,    beginWriting,
                                holdHeaderLine, headerEnds, bodyRunStop, beforeBodyLine, messageEnds,
                                nullptr,        false};

}  // namespace

TEST(MessageHooks, EachWritingCallsItsHooksInOrder) {
    const std::string sep = "From a@b Mon Jan 03 10:00:00 2005\r\n";
    const std::string body = "plain\r\nlines\r\n--b--\r\nafter\r\n";
    const std::string mailbox = sep + "Subject: s\r\n folded\r\n\r\n" + body;
    resetForConversion();
    settings.mozillaStatusHeaders = false;
    installMessageHooks(&recording);
    calls.clear();
    closing = -1;
    Converted c = convertBytes(mailbox);
    // One writing calls them (the first one watches); the body passes in one run.
    EXPECT_EQ(calls, "begin hold hold(text) header-ends stop end ");
    // A hook that stops the runs at a line takes that line in its own hands.
    calls.clear();
    closing = (int64_t)(mailbox.size() - body.size()) + 14;  // the "--b--" line
    c = convertBytes(mailbox);
    installMessageHooks(nullptr);
    EXPECT_EQ(calls, "begin hold hold(text) header-ends stop line stop line stop end ");
    EXPECT_NE(c.output.find("plain\r\nlines\r\n--replaced--\r\nafter\r\n"), std::string::npos) << c.output;
    resetForConversion();
}
