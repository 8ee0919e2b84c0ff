// The conversion in pieces against the conversion on one thread. Each mailbox (a file
// in a temporary directory, with or without its index) is converted twice, once on
// the main thread alone and once in pieces on the worker threads, from the smallest
// mailbox on and with small pieces, so that a mailbox of a few kilobytes crosses
// hundreds of piece boundaries. Output bytes, what the conversion printed on standard
// output and standard error, the mailbox's counters, the return value, the exit
// status and the verdict must be the same; so must those of the two report-only runs.
//
// The mailboxes come from a builder of message parts that are hard on the boundaries
// (text before the first separator, separators glued to a line's end, lines over the
// read limit with a separator-like text behind them, zero bytes, lone LFs, "From "
// lines in bodies, multipart bodies, outputs larger than a worker's buffer, a last
// line without its end) in three line-end styles, and from a seeded generator that
// mixes all of them; their indexes hold entries out of order, overlapping,
// duplicated, beyond the end, of no length and inside messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "base/verdict.h"
#include "convert/convert.h"
#include "convert/pieces.h"
#include "tests/convert_support.h"
#include "tests/support.h"

using namespace testing_support;
using IndexEntry = testing_support::TocEntry;

namespace {

// ------------------------------------------------------------------ the mailboxes

enum Style { CrLf, LfOnly, CrOnly };

// Builds a mailbox message by message; every "\n" of a part is the style's line end,
// and lone() puts a LF or CR as it stands.
struct Builder {
    Style style = CrLf;
    std::string bytes;
    std::vector<int32_t> starts;  // where each separator line written by sep() begins
    int serial = 0;

    const char* eol() const { return style == CrLf ? "\r\n" : style == LfOnly ? "\n" : "\r"; }
    Builder& text(const std::string& lfText) {
        for (char c : lfText) {
            if (c == '\n') bytes += eol();
            else bytes += c;
        }
        return *this;
    }
    Builder& raw(const std::string& b) {
        bytes += b;
        return *this;
    }
    Builder& sep(const char* address = "a@b") {
        starts.push_back((int32_t)bytes.size());
        return text(std::string("From ") + address + " Mon Mar 21 14:03:22 2005\n");
    }
    Builder& headers(bool multipart = false, const char* boundary = "b1") {
        ++serial;
        text("From: Sender <s" + std::to_string(serial) + "@x.org>\n");
        text("Date: Mon, 21 Mar 2005 14:03:22 -0500\n");
        text("Subject: message " + std::to_string(serial) + "\n");
        if (multipart)
            text(std::string("Content-Type: multipart/mixed;\n boundary=\"") + boundary + "\"\n");
        return text("\n");
    }
    Builder& message(const std::string& body) {
        sep();
        headers();
        return text(body);
    }
};

const std::string separatorText = "From a@b Mon Jan  1 00:00:00 2001";

// The bytes of a literal, zero bytes in it included.
template <size_t N>
std::string bytesOf(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// A body of about `bytes` bytes in lines of 78, which the writer copies as they are.
std::string plainBody(size_t bytes) {
    std::string b;
    const std::string line = std::string(77, 'x') + "\n";
    while (b.size() < bytes) b += line;
    return b;
}

std::string multipartBody(const char* boundary, bool closed) {
    std::string b = std::string("preamble\n--") + boundary + "\nContent-Type: text/plain\n\npart one\nFrom here on\n--" +
                    boundary + "\nContent-Type: text/html\n\n<b>two</b>\n";
    if (closed) b += std::string("--") + boundary + "--\nepilogue\n";
    return b;
}

// ------------------------------------------------------------------ the index

// The entries of one message per separator line written by the builder, each up to
// the next one (the last to the end).
std::vector<IndexEntry> entriesOf(const Builder& b) {
    std::vector<IndexEntry> es;
    for (size_t i = 0; i < b.starts.size(); ++i) {
        IndexEntry e;
        e.offset = b.starts[i];
        e.length = (i + 1 < b.starts.size() ? b.starts[i + 1] : (int32_t)b.bytes.size()) - e.offset;
        e.status = (uint16_t)(i % 5);
        e.priority = (uint16_t)(i % 6);
        e.label = (uint16_t)(i % 8);
        e.flags = (uint8_t)((i % 3 == 0) ? 0x80 : 0);
        es.push_back(e);
    }
    return es;
}

// ------------------------------------------------------------------ one conversion

struct Options {
    short insertBlankLines = 1;
    short fromAddressMode = DashAddress;
    short quoteFrom = 1;
    short spinner = 0;
    VocalLevel vocal = Quiet;
    // Each bit turns one default over: -C, -D, -e, -G, -M, -n, -p.
    unsigned turned = 0;
};

struct Outcome {
    std::string output;
    Console console;
    MailboxStats stats;
    int result = 0;
    short exit = 0;
    std::string verdictText;
};

std::string verdictSummary() {
    std::string s;
    for (int l = 0; l < verdictListCount; ++l) {
        s += std::to_string(verdict.items[l]) + "/" + std::to_string(verdict.amounts[l]) + " ";
        for (int k = 0; k < verdictKeptCount((VerdictList)l); ++k) {
            const VerdictItem& it = verdictItem((VerdictList)l, k);
            s += std::string("[") + it.subject + "|" + it.detail + "|" + std::to_string(it.amount) + "]";
        }
    }
    return s + std::to_string(verdict.problems);
}

struct PieceSettingsKept {
    PieceSettings kept = pieceSettings;
    ~PieceSettingsKept() { pieceSettings = kept; }
};

unsigned char inBuf[1 << 16], tocBuf[4096], outBuf[1 << 16];

// Converts the mailbox at dir/In.mbx (by dir/In.toc when withToc), on one thread
// (pieceBytes 0) or in pieces of pieceBytes.
Outcome convertOnce(const TempDir& dir, bool withToc, bool reportOnly, const Options& o, int64_t pieceBytes,
                    const std::string& outputTo = "") {
    PieceSettingsKept keep;
    convert_testing::resetForConversion();
    settings.insertBlankLines = o.insertBlankLines;
    settings.fromAddressMode = o.fromAddressMode;
    settings.quoteFrom = o.quoteFrom;
    settings.vocalLevel = o.vocal;
    settings.spinner = o.spinner;
    short* const turnable[] = {&settings.contentTypeHeader, &settings.dateHeader,   &settings.receivedHeader,
                               &settings.removeTags,        &settings.mozillaStatusHeaders,
                               &settings.importedHeader,    &settings.removePersona};
    for (size_t k = 0; k < sizeof turnable / sizeof turnable[0]; ++k) {
        if (o.turned >> k & 1) *turnable[k] = (short)!*turnable[k];
    }
    outputMode = reportOnly ? ReportOnly : Convert;
    exitStatus = 0;
    resetVerdict();
    if (pieceBytes > 0) {
        pieceSettings.threads = 4;
        pieceSettings.minimumBytes = 0;
        pieceSettings.pieceBytes = pieceBytes;
    } else {
        pieceSettings.threads = 0;
    }
    const std::string mbx = dir / "In.mbx", toc = dir / "In.toc";
    const std::string outFile = outputTo.empty() ? dir / "out.mbx" : outputTo;
    snprintf(inputPath, sizeof inputPath, "%s", mbx.c_str());
    snprintf(tocPath, sizeof tocPath, "%s", toc.c_str());
    snprintf(outputPath, sizeof outputPath, "%s", reportOnly ? "" : outFile.c_str());

    Outcome r;
    platform::InStream in, tin;
    platform::OutStream out;
    EXPECT_EQ(platform::openInput(in, mbx.c_str(), inBuf, sizeof inBuf), 0);
    if (withToc) {
        EXPECT_EQ(platform::openInput(tin, toc.c_str(), tocBuf, sizeof tocBuf), 0);
    }
    if (!reportOnly) {
        EXPECT_EQ(platform::openOutput(out, outFile.c_str(), outBuf, sizeof outBuf), 0);
    }
    OutStream* os = reportOnly ? nullptr : &out;
    r.console = capture([&] { r.result = withToc ? convertWithToc(in, os, tin) : convertSequential(in, os); });
    r.stats = mailboxStats;
    r.exit = exitStatus;
    r.verdictText = verdictSummary();
    if (!reportOnly) {
        platform::flushOutput(out);
        platform::closeOutput(out);
        if (outputTo.empty()) r.output = readFile(outFile);
    }
    platform::closeInput(in);
    if (withToc) platform::closeInput(tin);
    resetVerdict();
    exitStatus = 0;
    return r;
}

std::string countsText(const Outcome& r) {
    char t[200];
    snprintf(t, sizeof t, "result %d exit %d: %u messages, %u modified, %u recovered, %u fragments, %u changes",
             r.result, r.exit, r.stats.messages, r.stats.modifiedMessages, r.stats.recoveredMessages,
             r.stats.fragments, r.stats.changes);
    return t;
}

// Where two texts first differ, with a little of each around it.
std::string firstDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    const size_t from = i > 80 ? i - 80 : 0;
    auto show = [&](const std::string& s) {
        std::string r;
        for (size_t k = from; k < s.size() && k < i + 80; ++k) {
            const unsigned char c = (unsigned char)s[k];
            if (c == '\r') {
                r += "\\r";
            } else if (c == '\n') {
                r += "\\n";
            } else if (c < 32 || c >= 127) {
                r += "\\x" + std::to_string(c);
            } else {
                r += (char)c;
            }
        }
        return r;
    };
    return "at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + " / " + std::to_string(b.size()) +
           "\n  one thread: " + show(a) + "\n  in pieces:  " + show(b);
}

// Whether the two came out alike; else a description of the first difference.
std::string compare(const Outcome& one, const Outcome& pieces) {
    if (one.result != pieces.result || one.exit != pieces.exit ||
        std::memcmp(&one.stats, &pieces.stats, sizeof one.stats) != 0)
        return "counts: one thread " + countsText(one) + "; in pieces " + countsText(pieces);
    if (one.output != pieces.output) return "output " + firstDifference(one.output, pieces.output);
    if (one.console.out != pieces.console.out) return "stdout " + firstDifference(one.console.out, pieces.console.out);
    if (one.console.err != pieces.console.err) return "stderr " + firstDifference(one.console.err, pieces.console.err);
    if (one.verdictText != pieces.verdictText) return "verdict: " + one.verdictText + " / " + pieces.verdictText;
    return "";
}

const int64_t pieceSizes[] = {1, 97, 400, 4096};

// Converts the mailbox (and its index, when given) on one thread and in pieces of
// each size, into a file and report only; any difference fails the test, named.
void expectSameInPieces(const std::string& name, const std::string& mailbox, const std::string* toc,
                        const Options& o, const std::vector<int64_t>& sizes = {std::begin(pieceSizes),
                                                                               std::end(pieceSizes)}) {
    TempDir dir;
    writeFile(dir / "In.mbx", mailbox);
    if (toc) writeFile(dir / "In.toc", *toc);
    for (bool reportOnly : {false, true}) {
        const Outcome one = convertOnce(dir, toc != nullptr, reportOnly, o, 0);
        for (int64_t size : sizes) {
            const Outcome pieces = convertOnce(dir, toc != nullptr, reportOnly, o, size);
            const std::string d = compare(one, pieces);
            EXPECT_EQ(d, "") << name << (toc ? ", by the index" : ", sequential") << (reportOnly ? ", report only" : "")
                             << ", pieces of " << size << " bytes";
            if (!d.empty()) return;  // one report per mailbox is enough
        }
    }
}

void expectSameBothWays(const std::string& name, const Builder& b, const Options& o,
                        const std::vector<int64_t>& sizes = {std::begin(pieceSizes), std::end(pieceSizes)}) {
    expectSameInPieces(name, b.bytes, nullptr, o, sizes);
    if (b.style == CrLf && !b.starts.empty()) {
        const std::string toc = tocBytes(entriesOf(b));
        expectSameInPieces(name, b.bytes, &toc, o, sizes);
    }
}

// ------------------------------------------------------------------ hand-made cases

// The mailboxes of the cases, in a line-end style.
struct HandCase {
    const char* name;
    void (*build)(Builder&);
};

const HandCase handCases[] = {
    {"plain messages",
     [](Builder& b) {
         for (int i = 0; i < 30; ++i) b.message("line " + std::to_string(i) + "\n\n");
     }},
    {"text before the first separator",
     [](Builder& b) {
         b.text("\n\nstray text\nSubject: no\n\n");
         for (int i = 0; i < 12; ++i) b.message("body\n");
     }},
    {"a fragment of header lines in front",
     [](Builder& b) {
         b.text("Subject: lost\nFrom: x@y\n\nlost body\n");
         for (int i = 0; i < 12; ++i) b.message("body\n");
     }},
    {"separators glued to a line's end",
     [](Builder& b) {
         for (int i = 0; i < 14; ++i) {
             b.sep();
             b.headers();
             b.text("text at the end" + separatorText + "\nSubject: glued " + std::to_string(i) + "\n\nits body\n");
         }
     }},
    {"glued separator behind a header line",
     [](Builder& b) {
         for (int i = 0; i < 10; ++i) {
             b.sep();
             b.text("Subject: x" + separatorText + "\nDate: Mon, 21 Mar 2005 14:03:22 -0500\n\nbody\n");
         }
     }},
    {"lines over the read limit",
     [](Builder& b) {
         for (int i = 0; i < 10; ++i) {
             b.message(std::string(1000 + (size_t)i * 3, 'L') + "\n" + std::string(999, 'y') + separatorText + "\n" +
                       std::string(2500, 'z') + "From here\n" + std::string(1001, 'w') + "\n" + separatorText +
                       "\nSubject: behind a long line\n\nbody\n");
         }
     }},
    {"long header lines",
     [](Builder& b) {
         for (int i = 0; i < 10; ++i) {
             b.sep();
             b.text("Subject: " + std::string(1500, 's') + "\nX-Long: " + std::string(998, 'h') + separatorText +
                    "\n\nbody\n");
         }
     }},
    {"zero bytes",
     [](Builder& b) {
         for (int i = 0; i < 12; ++i) {
             b.sep();
             b.raw(bytesOf("Subject: z\0ero\r\n\r\nbo\0dy\r\n\0"));
             b.raw(bytesOf("\0\0From a@b Mon Jan  1 00:00:00 2001\r\n\0Subject: behind zeros\r\n\r\nx\r\n"));
         }
     }},
    {"lone LFs with From behind them",
     [](Builder& b) {
         for (int i = 0; i < 12; ++i) {
             b.message("line\n");
             b.raw("text\n" + separatorText + "\nSubject: lone\n");
             b.raw("more\rFrom c@d Mon Jan  1 00:00:00 2001");
             b.text("\nbody\n");
         }
     }},
    {"From lines in bodies",
     [](Builder& b) {
         for (int i = 0; i < 14; ++i) b.message("From here on\nFrom: not a header\n>From x\nFrom \n\n");
     }},
    {"multipart bodies with and without a closing delimiter",
     [](Builder& b) {
         for (int i = 0; i < 12; ++i) {
             b.sep();
             b.headers(true, i % 3 == 2 ? "never" : "b1");
             b.text(multipartBody("b1", i % 2 == 0));
         }
     }},
    {"a mailbox ending without a line end",
     [](Builder& b) {
         for (int i = 0; i < 8; ++i) b.message("body\n");
         b.message("last line without its end");
     }},
    {"a mailbox ending in a separator line without a line end",
     [](Builder& b) {
         for (int i = 0; i < 8; ++i) b.message("body\n");
         b.raw("From a@b Mon Mar 21 14:03:22 2005");
     }},
    {"tags and attachment lines",
     [](Builder& b) {
         for (int i = 0; i < 10; ++i)
             b.message("<x-html><b>bold</b></x-html>\nAttachment Converted: \"C:\\x\\a.txt\"\n<x-flowed>t</x-flowed>\n");
     }},
};

void buildHand(const HandCase& c, Style style, Builder& b) {
    b.style = style;
    c.build(b);
}

TEST(Pieces, HandCasesInEveryLineEndStyle) {
    for (const HandCase& c : handCases) {
        for (Style style : {CrLf, LfOnly, CrOnly}) {
            Builder b;
            buildHand(c, style, b);
            const std::string name = std::string(c.name) + (style == CrLf ? " (CR LF)" : style == LfOnly ? " (LF)" : " (CR)");
            expectSameBothWays(name, b, Options());
        }
    }
}

TEST(Pieces, HandCasesWithOtherOptions) {
    Options variants[4];
    variants[0].insertBlankLines = 0;
    variants[1].vocal = Normal;
    variants[2].fromAddressMode = KeepAddress;
    variants[2].quoteFrom = 0;
    variants[2].turned = 0x7F;
    variants[3].fromAddressMode = PlaceholderAddress;
    variants[3].insertBlankLines = 0;
    variants[3].vocal = Normal;
    for (const HandCase& c : handCases) {
        for (int v = 0; v < 4; ++v) {
            Builder b;
            buildHand(c, v % 2 ? LfOnly : CrLf, b);
            expectSameBothWays(std::string(c.name) + ", options " + std::to_string(v), b, variants[v], {1, 400});
        }
    }
}

// Messages whose output outgrows a worker's buffer (its share of 1.5 MiB: 192 KiB
// with output) are left out of its piece and converted on the main thread; more of
// them than a piece has segments cut it short. By the index, an entry of half a
// buffer or more ends its piece; runs of smaller ones outgrow it together. Small
// messages between them, and a large one at the very end.
TEST(Pieces, OutputsLargerThanAWorkersBuffer) {
    static const int kib[] = {90, 90, 90, 20, 150, 90, 250, 90, 95, 90, 90, 40, 300, 90, 90};
    for (bool lastIsLarge : {false, true}) {
        Builder b;
        for (size_t i = 0; i < sizeof kib / sizeof kib[0]; ++i) {
            if (i % 3 == 0) b.message("small\n");
            b.message(plainBody((size_t)kib[i] * 1024 + i * 1000));
        }
        b.message("small\n");
        if (lastIsLarge) b.message(plainBody(260 * 1024));
        Options quiet, normal;
        normal.insertBlankLines = 0;
        normal.vocal = Normal;
        for (const Options& o : {quiet, normal}) {
            expectSameBothWays(std::string("large outputs") + (lastIsLarge ? ", the last large" : ""), b, o,
                               {4096, 64 << 10, 300 << 10, 1 << 20, 8 << 20});
        }
    }
}

// A large message whose text is many lines in front of a glued separator, and large
// messages that a fragment or a split begins.
TEST(Pieces, LargeOutputsAtSplitsAndFragments) {
    Builder b;
    b.text(plainBody(210 * 1024));  // a fragment in front, larger than a buffer
    for (int i = 0; i < 6; ++i) {
        b.message(plainBody(50 * 1024) + "end" + separatorText + "\nSubject: split\n\n" + plainBody(200 * 1024));
        b.message("small\n");
        b.message(plainBody(90 * 1024) + "end" + separatorText + "\nSubject: split\n\n" + plainBody(90 * 1024));
    }
    expectSameBothWays("large splits", b, Options(), {97, 64 << 10, 1 << 20});
    Options n;
    n.vocal = Normal;
    expectSameBothWays("large splits, normal", b, n, {1 << 20});
}

// Indexes in odd forms: the entries' order, overlaps, duplicates, ends past the
// file's end, entries of no length and entries inside messages (fragments, whose
// notice at the normal level must come out once and in its place).
TEST(Pieces, OddIndexes) {
    Builder b;
    for (int i = 0; i < 24; ++i) {
        b.message("line one of " + std::to_string(i) + "\nFrom here\n\nline three\n");
        if (i % 6 == 5) b.message(plainBody(i % 4 == 1 ? 200 * 1024 : 90 * 1024));
    }
    const std::vector<IndexEntry> base = entriesOf(b);
    const int32_t size = (int32_t)b.bytes.size();
    struct Odd {
        const char* name;
        std::vector<IndexEntry> (*make)(const std::vector<IndexEntry>&, int32_t);
    };
    const Odd odds[] = {
        {"in order", [](const std::vector<IndexEntry>& e, int32_t) { return e; }},
        {"reversed",
         [](const std::vector<IndexEntry>& e, int32_t) { return std::vector<IndexEntry>(e.rbegin(), e.rend()); }},
        {"pairs swapped",
         [](const std::vector<IndexEntry>& e, int32_t) {
             std::vector<IndexEntry> r = e;
             for (size_t i = 0; i + 1 < r.size(); i += 2) std::swap(r[i], r[i + 1]);
             return r;
         }},
        {"overlapping",
         [](const std::vector<IndexEntry>& e, int32_t) {
             std::vector<IndexEntry> r = e;
             for (size_t i = 0; i < r.size(); i += 2) r[i].length += i + 1 < r.size() ? r[i + 1].length : 0;
             return r;
         }},
        {"duplicated",
         [](const std::vector<IndexEntry>& e, int32_t) {
             std::vector<IndexEntry> r;
             for (size_t i = 0; i < e.size(); ++i) {
                 r.push_back(e[i]);
                 if (i % 3 == 0) r.push_back(e[i]);
             }
             return r;
         }},
        {"past the end",
         [](const std::vector<IndexEntry>& e, int32_t size) {
             std::vector<IndexEntry> r = e;
             r.back().length += 5000;
             IndexEntry beyond;
             beyond.offset = size + 100;
             beyond.length = 50;
             r.insert(r.begin() + 3, beyond);
             r.push_back(beyond);
             return r;
         }},
        {"no length",
         [](const std::vector<IndexEntry>& e, int32_t) {
             std::vector<IndexEntry> r = e;
             for (size_t i = 1; i < r.size(); i += 3) r[i].length = 0;
             return r;
         }},
        {"inside messages",
         [](const std::vector<IndexEntry>& e, int32_t) {
             std::vector<IndexEntry> r = e;
             // Half at a line inside the message, half in the middle of a line.
             for (size_t i = 0; i < r.size(); i += 2) {
                 const int32_t shift = i % 4 ? 3 : 34;
                 r[i].offset += shift;
                 r[i].length -= shift;
             }
             return r;
         }},
        {"a negative offset",  // the mailbox fails there
         [](const std::vector<IndexEntry>& e, int32_t) {
             std::vector<IndexEntry> r = e;
             r[r.size() * 2 / 3].offset = -40;
             return r;
         }},
        {"some left out",
         [](const std::vector<IndexEntry>& e, int32_t) {
             std::vector<IndexEntry> r;
             for (size_t i = 0; i < e.size(); ++i)
                 if (i % 4 != 1) r.push_back(e[i]);
             return r;
         }},
        {"lengths cut short",
         [](const std::vector<IndexEntry>& e, int32_t) {
             std::vector<IndexEntry> r = e;
             for (size_t i = 0; i < r.size(); ++i) r[i].length = r[i].length / 2;
             return r;
         }},
    };
    for (const Odd& odd : odds) {
        std::string toc = tocBytes(odd.make(base, size));
        for (VocalLevel v : {Normal, Quiet}) {
            Options o;
            o.vocal = v;
            expectSameInPieces(std::string("index ") + odd.name, b.bytes, &toc, o, {1, 97, 4096, 1 << 20});
        }
        // The same with a record cut off at the index's end.
        toc += std::string(100, '\x01');
        expectSameInPieces(std::string("index ") + odd.name + ", cut-off record", b.bytes, &toc, Options(), {97});
    }
}

// ------------------------------------------------------------------ generated mailboxes

// A mailbox of many small messages from the seed, mixing every part above.
Builder generated(uint32_t seed, Style style) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    Builder b;
    b.style = style;
    if (pick(4) == 0) b.text(pick(2) ? "stray text in front\n\n" : "Subject: fragment\n\nits text\n");
    const int messages = 20 + pick(40);
    for (int m = 0; m < messages; ++m) {
        b.sep(pick(8) == 0 ? "???@???" : "a@b");
        const bool multipart = pick(3) == 0;
        const char* boundary = pick(5) == 0 ? "unseen" : "b1";
        if (pick(10) == 0) {
            // A header block without its blank line, or with an odd header.
            b.text("Subject: no blank line\n");
            if (pick(2)) continue;
            b.text("X-Long: " + std::string(900 + (size_t)pick(300), 'h') + "\n");
        }
        b.headers(multipart, boundary);
        const int lines = pick(12);
        for (int l = 0; l < lines; ++l) {
            switch (pick(16)) {
            case 0: b.text("From here on\n"); break;
            case 1: b.text("text" + separatorText + "\nSubject: glued\n"); break;
            case 2: b.text(std::string(990 + (size_t)pick(30), 'y') + separatorText + "\n"); break;
            case 3: b.text(std::string(1001 + (size_t)pick(1500), 'z') + "\n"); break;
            case 4: b.raw(bytesOf("ze\0ro")).text(pick(2) ? "\n" : bytesOf("\0\n")); break;
            case 5: b.raw("lone\n" + separatorText).text("\n"); break;
            case 6: b.raw("cr\r" + separatorText).text("\n"); break;
            case 7: b.text(separatorText + "\n"); break;  // a message split off
            case 8: b.text("--b1\n"); break;
            case 9: b.text("--b1--\n"); break;
            case 10: b.text("\n"); break;
            case 11: b.text("<x-html>x</x-html>\n"); break;
            case 12: b.text(std::string(pick(3), ' ') + "\n"); break;
            case 13: b.raw(std::string(1 + (size_t)pick(3), '\0')); break;
            default: b.text("an ordinary line of the body\n"); break;
            }
        }
        if (multipart) b.text(multipartBody(boundary, pick(2)));
        if (pick(40) == 0) b.text(plainBody((size_t)(pick(2) ? 90 : 200) * 1024 + (size_t)pick(4096)));
    }
    if (pick(3) == 0) b.raw("no line end at the end");
    return b;
}

// The index of a generated mailbox, mangled by the seed.
std::string generatedIndex(const Builder& b, uint32_t seed) {
    std::mt19937 rng(seed * 7 + 1);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    std::vector<IndexEntry> es = entriesOf(b);
    const int32_t size = (int32_t)b.bytes.size();
    std::vector<IndexEntry> r;
    for (size_t i = 0; i < es.size(); ++i) {
        IndexEntry e = es[i];
        switch (pick(14)) {
        case 0: continue;                         // left out
        case 1: r.push_back(e); break;            // duplicated
        case 2: e.length = 0; break;
        case 3: e.length += 1 + pick(400); break;  // overlapping the next
        case 4: e.offset += 1 + pick(60); e.length -= 30; break;  // inside its message
        case 5: e.offset = size + pick(100); break;                // past the end
        case 6:
            if (!r.empty()) std::swap(r.back(), e);  // out of order
            break;
        default: break;
        }
        r.push_back(e);
    }
    return tocBytes(r);
}

// PIECES_SEEDS=first:count in the environment runs other seeds (for longer runs by hand).
TEST(Pieces, GeneratedMailboxes) {
    const PieceCounts before = pieceCounts;
    uint32_t first = 1, count = 40;
    if (const char* e = getenv("PIECES_SEEDS")) sscanf(e, "%u:%u", &first, &count);
    for (uint32_t seed = first; seed < first + count; ++seed) {
        const Style style = seed % 3 == 0 ? LfOnly : seed % 3 == 1 ? CrLf : CrOnly;
        const Builder b = generated(seed, style);
        Options o;
        o.insertBlankLines = seed % 2 ? 1 : 0;
        o.vocal = seed % 4 < 2 ? Normal : Quiet;
        static const short modes[4] = {DashAddress, KeepAddress, SenderAddress, PlaceholderAddress};
        o.fromAddressMode = modes[(seed / 2) % 4];
        o.quoteFrom = seed % 5 != 0;
        o.turned = (seed * 2654435761u) >> 25;
        const std::string name = "generated mailbox " + std::to_string(seed);
        // Pieces of one byte cost the time of a piece each; the larger mailboxes take
        // pieces that begin inside their lines all the same.
        expectSameInPieces(name, b.bytes, nullptr, o, {b.bytes.size() < (40 << 10) ? 1 : 13, 97, 400, 4096});
        if (style == CrLf) {
            const std::string toc = generatedIndex(b, seed);
            expectSameInPieces(name, b.bytes, &toc, o);
        }
    }
#ifndef BOXMENDER_ONE_THREAD
    // The pieces were taken, and some converted again on the main thread. (The build
    // for the address checker converts on one thread.)
    EXPECT_GT(pieceCounts.taken, before.taken);
    EXPECT_GT(pieceCounts.redone, before.redone);
#else
    (void)before;
#endif
}

// A write that fails (a full device) stops the mailbox with the same error, whether
// the main thread writes what it converted itself or a worker's output.
TEST(Pieces, AFailedWriteStopsTheMailboxAlike) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Builder b;
    for (int i = 0; i < 400; ++i) b.message(plainBody(i % 50 == 0 ? 100 * 1024 : 700));
    const std::string toc = tocBytes(entriesOf(b));
    TempDir dir;
    writeFile(dir / "In.mbx", b.bytes);
    writeFile(dir / "In.toc", toc);
    for (bool withToc : {false, true}) {
        const Outcome one = convertOnce(dir, withToc, false, Options(), 0, "/dev/full");
        EXPECT_EQ(one.result, -1);
        EXPECT_NE(one.console.err.find("Error writing output file /dev/full"), std::string::npos) << one.console.err;
        for (int64_t size : {97, 4096, 1 << 20}) {
            const Outcome pieces = convertOnce(dir, withToc, false, Options(), size, "/dev/full");
            EXPECT_EQ(pieces.result, one.result) << size;
            EXPECT_EQ(pieces.exit, one.exit) << size;
            EXPECT_EQ(pieces.console.out, one.console.out) << size;
            EXPECT_EQ(pieces.console.err, one.console.err) << size;
        }
    }
}

// The spinner's ticks (every 200 messages, the count every 1000) for the messages of
// the pieces taken come where the conversion on one thread prints them.
TEST(Pieces, SpinnerTicks) {
    Builder b;
    for (int i = 0; i < 2600; ++i) {
        b.message(i % 500 == 7 ? "x" + separatorText + "\nSubject: split\n\n" : "b\n");
    }
    Options o;
    o.vocal = Normal;
    o.spinner = 1;
    expectSameBothWays("spinner", b, o, {97, 4096, 1 << 20});
}

// A mailbox below the size for pieces, or with no worker threads wanted, is converted
// on the main thread alone.
TEST(Pieces, SmallMailboxesStayOnTheMainThread) {
    Builder b;
    for (int i = 0; i < 10; ++i) b.message("body\n");
    TempDir dir;
    writeFile(dir / "In.mbx", b.bytes);
    PieceSettingsKept keep;
    const PieceCounts before = pieceCounts;
    pieceSettings = PieceSettings();
    platform::InStream in;
    ASSERT_EQ(platform::openInput(in, (dir / "In.mbx").c_str(), inBuf, sizeof inBuf), 0);
    EXPECT_FALSE(convertsInPieces(in));
    pieceSettings.minimumBytes = 0;
    pieceSettings.threads = 0;
    EXPECT_FALSE(convertsInPieces(in));
    platform::closeInput(in);
    const Outcome one = convertOnce(dir, false, false, Options(), 0);
    EXPECT_EQ(pieceCounts.taken, before.taken);
    EXPECT_EQ(pieceCounts.redone, before.redone);
    EXPECT_EQ(one.stats.messages, 10u);
}

}  // namespace
