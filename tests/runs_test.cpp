// Runs of plain body lines are passed whole; every way of searching for them must give
// the output of reading each line on its own. Mailboxes of awkward body lines, at
// every alignment and across the input buffer's ends, are converted with each search.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "attach/attach.h"
#include "attach/files.h"
#include "base/settings.h"
#include "convert/convert.h"
#include "convert/mime.h"
#include "convert/reader_state.h"
#include "tests/convert_support.h"
#include "tests/support.h"

using namespace testing_support;
using convert_testing::convertBytes;
using convert_testing::Converted;

namespace {

// Body lines that a run must stop before, or may pass, or that are near that line.
// Each gets CR LF unless it brings its own line end (the entries marked raw).
struct BodyLine {
    std::string text;
    bool raw = false;
};

// Body lines at and around the delimiter lines of the boundary "b", which the
// multipart Content-type headers of the test mailboxes declare.
std::vector<BodyLine> delimiterLines() {
    return {
        {"--b"},
        {"--b--"},
        {"--b--  "},
        {"--bb"},
        {"--b x"},
        {"--B--"},
        {"-b--"},
        {"--"},
        {"-"},
        {"---"},
        {"-- "},
        {std::string("--b\0--", 6)},
        {std::string("-\0-b--", 6)},
        {std::string("\0--b--", 6)},
        {"lone LF\n--b--"},
        {"--b--\n", true},
        {"--b--\r", true},
        {"--b" + std::string(1000, '-')},
        {std::string(1000, 'c') + "--b--"},
        {std::string(999, 'c') + "\r--b--"},
        {std::string(998, 'c') + "\n--b--"},
    };
}

std::vector<BodyLine> bodyLines() {
    std::vector<BodyLine> lines = {
        {"plain text line"},
        {""},
        {"from the start"},
        {"From here on"},
        {"from\ttab"},
        {"FROM "},
        {"From x Mon Mar 21 14:03:22 2005"},
        {"frog"},
        {"f"},
        {"F"},
        {"fro"},
        {"from"},
        {">From me"},
        {">>from you"},
        {">>>"},
        {">"},
        {">frog"},
        {"> quoted"},
        {"a"},
        {"Attachment Converted: \"C:\\x.doc\""},
        {"attachment converted: y"},
        {"Attachment"},
        {"an apple"},
        {"Embedded Content: pic.gif:0001"},
        {"EMBEDDED CONTENT: x"},
        {"Embedded"},
        {"e"},
        {"em"},
        {"at"},
        {"each"},
        {"Em dash"},
        {"<p>para</p>"},
        {"<x-html>"},
        {"</x-html>"},
        {"<X-FLOWED>text</x-flowed>"},
        {"<html>"},
        {"</HTML>"},
        {"<h1>head</h1>"},
        {"<"},
        {"a<"},
        {"</"},
        {"</x"},
        {"<x"},
        {std::string("zero\0byte", 9)},
        {std::string("\0", 1)},
        {"call me at 2005"},
        {"ends in 12:00:00 2005"},
        {"text From x Mon Mar 21 14:03:22 2005"},
        {"said From a@b.c Tue Mar 22 01:02:03 2005  "},
        {"tab From a@b.c Tue Mar 22 01:02:03 2005\t"},
        {"cr From a@b.c Tue Mar 22 01:02:03 2005\r\r\n", true},
        {"trailing blank "},
        {"trailing tab\t"},
        {"1234"},
        {"x 2005 "},
        {"Content-type: text/html"},
        {"Date: Mon, 21 Mar 2005"},
        {"From: a@b.c"},
        {"lone LF\n", true},
        {"lone LF\nFrom here"},
        {"lone LFs\nfrom a\n>From b\nFromage"},
        {"lone CR\r in line\r\n", true},
        {"\r\r\n", true},
        {"\n", true},
        {"cr only\r", true},
        {std::string(998, 'x')},
        {std::string(999, 'y')},
        {std::string(1000, 'z')},
        {std::string(1001, 'w')},
        {std::string(2500, 'v')},
        {std::string(994, 'u') + " 2005"},
        {std::string(997, 't') + "\r\n\r\n", true},
    };
    for (const BodyLine& line : delimiterLines()) lines.push_back(line);
    return lines;
}

// Header lines, for the runs of a header block.
std::vector<BodyLine> headerLines() {
    return {
        {"Subject: plain"},
        {"\tcontinued"},
        {"Received: from a by b; Mon, 21 Mar 2005 14:03:22 -0500"},
        {"received: x"},
        {"Date: Mon, 21 Mar 2005 14:03:22 -0500"},
        {"From: Sam <sam@example.com>"},
        {"From sam@example.com Mon Mar 21 14:03:22 2005"},
        {">From x"},
        {"from y"},
        {"Content-type: text/html"},
        {"Content-Type: multipart/mixed;"},
        {"\tboundary=\"b\""},
        {"content-type:text/plain; charset=us-ascii"},
        {"Content-Transfer-Encoding: 7bit"},
        {"Content-Disposition: attachment"},
        {"X-Attachments: C:\\a.doc"},
        {"Cc: a@b"},
        {"X-Persona: <Work>"},
        {"x-persona: y"},
        {"X-Mailer: m"},
        {"Delivered-To: d"},
        {"Return-Path: <r@s>"},
        {"no colon here"},
        {" leading blank: x"},
        {"X: glued From a@b.c Tue Mar 22 01:02:03 2005"},
        {std::string("Zero:\0 byte", 12)},
        {"\r", true},
        {"Lone: LF\n", true},
        {"Lone: LF\nFrom here"},
        {"Long: " + std::string(1100, 'h')},
        {"Edge: " + std::string(992, 'e')},
    };
}

struct Mailbox {
    std::string bytes;
    std::vector<TocEntry> entries;
};

// Messages of body lines in a fixed pseudo-random order, each behind a pad line of
// changing length so that the lines fall at every place of a 64-byte block. Index
// entries cover their message, or stop inside its body, or run into the next one.
Mailbox makeMailbox(int messages) {
    const std::vector<BodyLine> lines = bodyLines();
    const std::vector<BodyLine> headers = headerLines();
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    Mailbox m;
    for (int k = 0; k < messages; ++k) {
        const size_t start = m.bytes.size();
        m.bytes += "From sam@example.com Mon Mar 21 14:03:22 2005\r\n";
        m.bytes += "From: Sam <sam@example.com>\r\nSubject: test " + std::to_string(k) + "\r\n";
        // Most messages declare a multipart type with the boundary "b", on the header
        // line or on a continuation line.
        const uint32_t declared = next(4);
        if (declared == 1) m.bytes += "Content-Type: multipart/mixed; boundary=\"b\"\r\n";
        if (declared == 2) m.bytes += "Content-Type: multipart/alternative;\r\n\tboundary=b\r\n";
        const uint32_t headerCount = next(12);
        for (uint32_t i = 0; i < headerCount; ++i) {
            const BodyLine& line = next(2) == 0 ? headers[next((uint32_t)headers.size())] : headers[0];
            m.bytes += line.text;
            if (!line.raw) m.bytes += "\r\n";
        }
        if (k % 17 != 5) m.bytes += "\r\n";  // a few header blocks run into the next message
        const size_t bodyStart = m.bytes.size();
        m.bytes += std::string(k % 71, 'p') + "\r\n";
        const std::vector<BodyLine> delimiters = delimiterLines();
        const uint32_t count = next(40);
        for (uint32_t i = 0; i < count; ++i) {
            // Mostly plain lines, as in real mail, so that runs get long.
            const uint32_t pick = next(12);
            const BodyLine& line = pick < 3   ? lines[next((uint32_t)lines.size())]
                                   : pick < 4 ? delimiters[next((uint32_t)delimiters.size())]
                                              : lines[0];
            m.bytes += line.text;
            if (!line.raw) m.bytes += "\r\n";
        }
        TocEntry e;
        e.offset = (int32_t)start;
        const size_t whole = m.bytes.size() - start;
        switch (k % 4) {
        case 0:
        case 1:
            e.length = (int32_t)whole;
            break;
        case 2:  // ends inside the body
            e.length = (int32_t)(bodyStart - start + next((uint32_t)(m.bytes.size() - bodyStart + 1)));
            break;
        default:  // runs into the next message
            e.length = (int32_t)(whole + next(200));
            break;
        }
        e.status = (uint16_t)(k % 3);
        m.entries.push_back(e);
    }
    return m;
}

struct Options {
    const char* name;
    short quoteFrom;
    short removeTags;
    short insertBlankLines;
    short removePersona;
    short contentTypeHeader;
    short fromAddressMode;
    short receivedHeader;
};

void apply(const Options& o) {
    settings.quoteFrom = o.quoteFrom;
    settings.removeTags = o.removeTags;
    settings.insertBlankLines = o.insertBlankLines;
    settings.removePersona = o.removePersona;
    settings.contentTypeHeader = o.contentTypeHeader;
    settings.fromAddressMode = o.fromAddressMode;
    settings.receivedHeader = o.receivedHeader;
}

std::string statsOf(const Converted& c) {
    const MailboxStats& s = c.stats;
    return std::to_string(c.result) + " " + std::to_string(s.messages) + " " + std::to_string(s.modifiedMessages) +
           " " + std::to_string(s.recoveredMessages) + " " + std::to_string(s.fragments) + " " +
           std::to_string(s.changes);
}

// The text with each CR LF made a LF alone.
std::string withLfEnds(std::string text) {
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    return text;
}

// The text as a mailbox with LF line ends is read: each CR LF, lone LF and lone CR made
// CR LF. Zero bytes do not count: a CR, zero bytes and a LF are one line end.
std::string asRead(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            size_t k = i + 1;
            while (text[i] == '\r' && k < text.size() && text[k] == 0) ++k;
            if (text[i] == '\r' && k < text.size() && text[k] == '\n') i = k;
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

struct RunsTest : ::testing::Test {
    void TearDown() override {
        runSearch = WidestRunSearch;
        resetAttachments();
        convert_testing::resetForConversion();
    }
};

}  // namespace

TEST_F(RunsTest, EverySearchWritesWhatLineByLineReadingWrites) {
    // Over 64 KB, so that lines also stand across the ends of the input buffer.
    const Mailbox m = makeMailbox(400);
    ASSERT_GT(m.bytes.size(), 3u * 65536u);
    const std::string toc = tocBytes(m.entries);
    const Options options[] = {
        {"defaults", 1, 1, 0, 0, 1, DashAddress, 0},
        {"-Q- -G- -C- -F0", 0, 0, 0, 0, 0, KeepAddress, 0},
        {"-B -p -F3 -e", 1, 1, 1, 1, 1, SenderAddress, 1},
    };
    const RunSearch searches[] = {WidestRunSearch, Sse2RunSearch, ByteRunSearch};
    // With --attachments, one of the names the lines give is found.
    TempDir folder;
    writeFile(folder / "y", "a file");
    auto applyAll = [&](const Options& o, bool attachments) {
        apply(o);
        resetAttachments();
        attachmentsWanted = attachments;
        installMessageHooks(attachments ? &attachmentHooks : nullptr);
        searchFolders.given = 1;
        snprintf(searchFolders.givenPaths[0], pathCapacity, "%s", folder.path.c_str());
        settings.vocalLevel = Silent;
    };
    for (const Options& o : options) {
        for (int run = 0; run < 8; ++run) {
            const int byIndex = run & 1, reportOnly = (run >> 1) & 1, attachments = run >> 2;
            {
                convert_testing::resetForConversion();
                applyAll(o, attachments);
                runSearch = NoRunSearch;
                const Converted expected = convertBytes(m.bytes, byIndex ? &toc : nullptr, reportOnly);
                ASSERT_EQ(expected.result, 0);
                ASSERT_GT(expected.stats.messages, 400u);
                if (attachments && !reportOnly) {
                    EXPECT_NE(expected.output.find("\r\n\tfilename=\"y\"\r\n"), std::string::npos);
                }
                for (RunSearch search : searches) {
                    convert_testing::resetForConversion();
                    applyAll(o, attachments);
                    runSearch = search;
                    const Converted got = convertBytes(m.bytes, byIndex ? &toc : nullptr, reportOnly);
                    SCOPED_TRACE(std::string(o.name) + (byIndex ? ", by index" : ", sequential") +
                                 (reportOnly ? ", report only" : "") + (attachments ? ", --attachments" : "") +
                                 ", search " + std::to_string(search));
                    EXPECT_EQ(statsOf(got), statsOf(expected));
                    EXPECT_TRUE(got.output == expected.output) << "outputs differ";
                }
            }
        }
    }
}

TEST_F(RunsTest, WithLfLineEndsEverySearchWritesWhatTheCrLfMailboxGives) {
    // The same mailbox with LF line ends (its lone CRs and CR LFs now end lines too)
    // converts, with every search, to what its copy with CR LF line ends gives, with
    // one change more per message.
    const Mailbox m = makeMailbox(400);
    const std::string lf = withLfEnds(m.bytes);
    const std::string crlf = asRead(lf);
    const Options options[] = {
        {"defaults", 1, 1, 0, 0, 1, DashAddress, 0},
        {"-Q- -G- -C- -F0", 0, 0, 0, 0, 0, KeepAddress, 0},
        {"-B -p -F3 -e", 1, 1, 1, 1, 1, SenderAddress, 1},
    };
    const RunSearch searches[] = {WidestRunSearch, Sse2RunSearch, ByteRunSearch, NoRunSearch};
    for (const Options& o : options) {
        for (int reportOnly = 0; reportOnly < 2; ++reportOnly) {
            convert_testing::resetForConversion();
            apply(o);
            runSearch = NoRunSearch;
            const Converted expected = convertBytes(crlf, nullptr, reportOnly);
            ASSERT_EQ(expected.result, 0);
            ASSERT_GT(expected.stats.messages, 400u);
            for (RunSearch search : searches) {
                convert_testing::resetForConversion();
                apply(o);
                runSearch = search;
                const Converted got = convertBytes(lf, nullptr, reportOnly);
                SCOPED_TRACE(std::string(o.name) + (reportOnly ? ", report only" : "") + ", search " +
                             std::to_string(search));
                EXPECT_EQ(got.result, 0);
                EXPECT_EQ(got.stats.messages, expected.stats.messages);
                EXPECT_EQ(got.stats.modifiedMessages, got.stats.messages);
                EXPECT_EQ(got.stats.recoveredMessages, expected.stats.recoveredMessages);
                EXPECT_EQ(got.stats.fragments, expected.stats.fragments);
                EXPECT_EQ(got.stats.changes, expected.stats.changes + expected.stats.messages);
                EXPECT_TRUE(got.output == expected.output) << "outputs differ";
            }
        }
    }
}

TEST_F(RunsTest, VectorSearchesEndRunsWhereTheByteSearchDoes) {
    // Straight on a buffer: each awkward line behind plain lines of every length, the
    // buffer cut at every length around it, and the message's end around its start;
    // with -p, so that X-Persona headers end header runs, and the boundary "b" declared
    // for the multipart look-ahead.
    settings.removePersona = 1;
    resetBodyParts();
    std::memcpy(multipartBoundary, "b", 2);
    bodyParts.boundaryLength = 1;
    std::vector<BodyLine> lines = bodyLines();
    for (const BodyLine& h : headerLines()) lines.push_back(h);
    const RunSearch searches[] = {WidestRunSearch, Sse2RunSearch};
    size_t cases = 0;
    // With LF line ends as well as with CR LF ones.
    for (int lfEnds = 0; lfEnds < 2; ++lfEnds)
    for (const BodyLine& line : lines) {
        for (size_t pad = 0; pad < 70; pad += 3) {
            auto ends = [&](const std::string& t) { return lfEnds ? withLfEnds(t) : t; };
            std::string text = ends("plain\r\n" + std::string(pad, 'p') + "\r\n" + std::string(60, 'q') + "\r\n");
            const size_t at = text.size();
            text += ends(line.raw ? line.text : line.text + "\r\n");
            text += ends("after the line\r\n" + std::string(70, 'r') + "\r\n");
            for (size_t len = at; len <= text.size(); len += (len < at + 70 ? 1 : 7)) {
                for (int64_t end : {noMessageEnd, (int64_t)at, (int64_t)at + 1, (int64_t)at - 2}) {
                    // watching: the body scan and the writer as they read with --attachments;
                    // delimiters: the multipart look-ahead, alone or in the body scan.
                    auto run = [&](RunSearch search, bool writer, bool header, bool watching = false,
                                   int delimiters = 0) {
                        runSearch = search;
                        platform::InStream in;
                        in.buffer = reinterpret_cast<unsigned char*>(&text[0]);
                        in.len = len;
                        in.bufferOffset = 1000;
                        const int64_t fileEnd = end == noMessageEnd ? end : end + in.bufferOffset;
                        resetReader();
                        if (lfEnds) readerState.lineEnds = LfEnds;
                        if (delimiters) {
                            skipNonDelimiterLines(in, lineLimit, fileEnd, delimiters == 2);
                            return std::to_string(in.pos);
                        }
                        if (!writer) {
                            if (header)
                                skipPlainHeaderLines(in, lineLimit,
                                                     len % 3 == 0   ? 0u
                                                     : len % 3 == 1 ? (unsigned)WantsReceived
                                                                    : WantsReceived | WantsContentType);
                            else if (watching) skipUneventfulUnwatchedLines(in, lineLimit);
                            else skipUneventfulLines(in, lineLimit);
                            return std::to_string(in.pos);
                        }
                        const char* bytes = nullptr;
                        int kind = -1, headerKind = -1;
                        size_t n = header     ? passPlainHeaderLines(in, lineLimit, fileEnd, &bytes, &kind, &headerKind)
                                   : watching ? passPlainUnwatchedBodyLines(in, lineLimit, fileEnd, &bytes, &kind)
                                              : passPlainBodyLines(in, lineLimit, fileEnd, &bytes, &kind);
                        return std::to_string(n) + " " + std::to_string(in.pos) + " " + std::to_string(kind) + " " +
                               std::to_string(headerKind) + " " + std::to_string(n ? conversionState.lineOffset : 0) +
                               " " + std::to_string(readerState.length);
                    };
                    for (bool writer : {false, true}) {
                        for (int mode = 0; mode < 5; ++mode) {
                            if (writer && mode >= 3) continue;
                            const bool header = mode == 1, watching = mode == 2;
                            const int delimiters = mode >= 3 ? mode - 2 : 0;
                            const std::string expected = run(ByteRunSearch, writer, header, watching, delimiters);
                            for (RunSearch search : searches) {
                                ASSERT_EQ(run(search, writer, header, watching, delimiters), expected)
                                    << "line " << testing::PrintToString(line.text.substr(0, 40)) << ", pad " << pad
                                    << ", len " << len << ", end " << end << (writer ? ", writer" : ", scan")
                                    << (header ? " in a header block" : " in a body")
                                    << (watching ? " watching for files" : "")
                                    << (delimiters ? " for delimiters" : "") << ", search " << search
                                    << (lfEnds ? ", LF line ends" : "");
                            }
                            ++cases;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(cases, 20000u);
}

TEST_F(RunsTest, MultipartLookAheadFindsWhatLineByLineReadingFinds) {
    // Each message of the mailbox is looked ahead over as the index-guided conversion
    // does it (header block, then the delimiter lines up to the entry's end) and as the
    // sequential one does it (header block, then the body for the delimiter lines and
    // the marks); every search must learn what reading line by line learns and stop
    // where it stops. With CR LF, LF and CR line ends, through a small input buffer so
    // that lines stand across its ends.
    const Mailbox m = makeMailbox(400);
    const std::string crlf = m.bytes;
    const std::string lf = withLfEnds(crlf);
    std::string cr = lf;
    for (char& c : cr) {
        if (c == '\n') c = '\r';
    }
    const RunSearch searches[] = {WidestRunSearch, Sse2RunSearch, ByteRunSearch};
    size_t multipart = 0, closed = 0;
    for (int ends = 0; ends < 3; ++ends) {
        const std::string& bytes = ends == 0 ? crlf : ends == 1 ? lf : cr;
        TempDir dir;
        writeFile(dir / "In.mbx", bytes);
        snprintf(inputPath, sizeof inputPath, "%s", (dir / "In.mbx").c_str());
        static unsigned char buffer[4096];
        platform::InStream in;
        ASSERT_EQ(0, platform::openInput(in, inputPath, buffer, sizeof buffer));
        // The message starts as the line reader finds them, and where the index puts them.
        std::vector<int64_t> starts;
        resetReader();
        readerState.lineEnds = ends == 0 ? CrLfEnds : ends == 1 ? LfEnds : CrEnds;
        const ReaderState fresh = readerState;
        for (;;) {
            const int64_t at = platform::tell(in);
            const int kind = readLine(lineBuffer, lineLimit, in);
            if (kind == EndOfFile || kind == ReadError) break;
            if (kind == Separator) starts.push_back(at);
        }
        ASSERT_GT(starts.size(), 400u);
        auto lookAhead = [&](RunSearch search, size_t k, bool byIndex) {
            runSearch = search;
            readerState = fresh;
            ConversionState& cs = conversionState;
            int64_t end = noMessageEnd;
            if (byIndex) {
                const TocEntry& e = m.entries[k % m.entries.size()];
                end = ends == 0 ? (int64_t)e.offset + e.length : k + 1 < starts.size() ? starts[k + 1] - 3 : end;
            }
            cs.messageEnd = end;
            EXPECT_EQ(0, seekInput(in, starts[k]));
            readLine(lineBuffer, lineLimit, in);  // the separator
            int kind = scanHeaders(in);
            if (byIndex) {
                kind = scanBodyParts(in, kind);
            } else {
                kind = skipHeaderRest(in, kind);
                if (kind == BlankLine) kind = scanBody(in);
            }
            const BodyParts& b = bodyParts;
            return std::to_string(kind) + " at " + std::to_string(platform::tell(in)) + "; multipart " +
                   std::to_string(b.declaresMultipart) + " boundary " +
                   std::string(multipartBoundary, (size_t)b.boundaryLength) + " delimiter " +
                   std::to_string(b.hasDelimiter) + " closing " + std::to_string(b.closingOffset) + " cut " +
                   std::to_string(b.cutOff) +
                   (byIndex ? "" : "; html " + std::to_string(cs.isHtml) + " attachment " +
                                       std::to_string(cs.hasAttachment));
        };
        for (size_t k = 0; k < starts.size(); ++k) {
            for (bool byIndex : {true, false}) {
                const std::string expected = lookAhead(NoRunSearch, k, byIndex);
                multipart += bodyParts.hasDelimiter;
                closed += bodyParts.closingOffset >= 0;
                for (RunSearch search : searches) {
                    ASSERT_EQ(lookAhead(search, k, byIndex), expected)
                        << "message " << k << " at " << starts[k] << (byIndex ? ", by index" : ", sequential")
                        << ", search " << search << ", line ends " << ends;
                }
            }
        }
        platform::closeInput(in);
    }
    // The mailbox holds what the look-ahead looks for.
    EXPECT_GT(multipart, 600u);
    EXPECT_GT(closed, 300u);
}

TEST_F(RunsTest, WriterTakesFromTheHeaderRecordWhatItsOwnSearchFinds) {
    // The header look-ahead records the lines of each header block; the writer's passes
    // over the header block must then give what they give without the record: the same
    // runs, the same stream position, classes and reader state, line for line through
    // the block. Through a small input buffer, with the message's end at and around
    // its header lines, with and without -p, watching header lines or not.
    const Mailbox m = makeMailbox(400);
    TempDir dir;
    writeFile(dir / "In.mbx", m.bytes);
    snprintf(inputPath, sizeof inputPath, "%s", (dir / "In.mbx").c_str());
    static unsigned char buffer[4096];
    platform::InStream in;
    ASSERT_EQ(0, platform::openInput(in, inputPath, buffer, sizeof buffer));
    resetReader();
    std::vector<int64_t> starts;
    for (;;) {
        const int kind = readLine(lineBuffer, lineLimit, in);
        if (kind == EndOfFile || kind == ReadError) break;
        if (kind == Separator) starts.push_back(platform::tell(in));
    }
    ASSERT_GT(starts.size(), 400u);
    const RunSearch searches[] = {WidestRunSearch, Sse2RunSearch, ByteRunSearch};
    size_t recordedRuns = 0;
    // The writer's header passes from the message's first header line on: each pass,
    // then one line read as the writer reads it, up to the end of the header block.
    auto passes = [&](int64_t start, int64_t end, bool withRecord, unsigned wanted) {
        // Opened afresh, so that both see the stream's buffer at the same place.
        platform::closeInput(in);
        EXPECT_EQ(0, platform::openInput(in, inputPath, buffer, sizeof buffer));
        resetReader();
        conversionState = ConversionState();
        conversionState.messageEnd = end;
        EXPECT_EQ(0, seekInput(in, start));
        scanHeaders(in);
        if (!withRecord) headerRecord.start = -1;
        EXPECT_EQ(0, seekInput(in, start));
        std::string trace;
        for (int step = 0; step < 80; ++step) {
            const char* bytes = nullptr;
            int kind = -1, headerKind = -1;
            const size_t n = passPlainHeaderLines(in, lineLimit, end, &bytes, &kind, &headerKind, wanted);
            trace += std::to_string(n) + ":" + std::to_string(platform::tell(in));
            if (n > 0) {
                trace += "," + std::to_string(kind) + "," + std::to_string(headerKind) + "," +
                         std::to_string(conversionState.lineOffset) + "," + std::to_string(readerState.length);
            }
            const int read = readMessageLine(lineBuffer, lineLimit, in);
            trace += " " + std::to_string(read) + "; ";
            if (read <= Separator || conversionState.lineOffset >= end) break;
        }
        return trace;
    };
    for (int persona = 0; persona < 2; ++persona) {
        settings.removePersona = (short)persona;
        for (size_t k = 0; k < starts.size(); ++k) {
            const int64_t ends[] = {noMessageEnd, starts[k] + (int64_t)(k % 7) * 23, starts[k] + 200};
            for (int64_t end : ends) {
                for (RunSearch search : searches) {
                    // Also as the first writing that watches header lines reads them.
                    for (unsigned wanted : {0u, (unsigned)WatchesHeaders}) {
                        runSearch = search;
                        const std::string expected = passes(starts[k], end, false, wanted);
                        const std::string got = passes(starts[k], end, true, wanted);
                        recordedRuns += headerRecord.count > 0;
                        ASSERT_EQ(got, expected) << "message " << k << " at " << starts[k] << ", end " << end
                                                 << ", search " << search << (persona ? ", -p" : "")
                                                 << (wanted ? ", watching" : "");
                    }
                }
            }
        }
    }
    EXPECT_GT(recordedRuns, 3000u);
    platform::closeInput(in);
}
