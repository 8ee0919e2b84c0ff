// Converts a mailbox by its index file: one message per index entry, with the
// entry's status, and fragments and recovered messages where the text differs.
#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "base/progress.h"
#include "base/verdict.h"
#include "convert/convert.h"
#include "convert/hooks.h"
#include "convert/pieces.h"
#include "convert/reader_state.h"

namespace {

int32_t int32At(const unsigned char* p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}
uint16_t uint16At(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }

void setStatusFromEntry(const TocEntry& e) {
    ConversionState& cs = conversionState;
    uint16_t status = uint16At(e.status);
    uint8_t flags = e.status[3];
    uint16_t priority = uint16At(e.status + 4);
    uint16_t label = uint16At(e.label);
    uint32_t s = 0;
    if (status != 0) s |= 0x0001;
    if (status == 2) s |= 0x0002;
    if (status == 3 || status == 4) s |= 0x1000;
    if (status == 7 || status == 10) s |= 0x0800;
    // The client reads these bits on its own scale, highest first from 6 down to
    // lowest at 2 (1 none, 0 not set); the index runs 1 highest to 5 lowest.
    if (priority >= 1 && priority <= 5) s |= (uint32_t)(7 - priority) << 13;
    cs.mozillaStatus = (uint16_t)s;
    uint32_t s2 = ((uint32_t)label << 25) & 0x0E000000u;
    if (flags & 0x80) s2 |= 0x10000000u;
    cs.mozillaStatus2 = s2;
    cs.labelKeyword = label >= 1 && label <= 7 ? (short)label : 0;
    cs.isHtml = (flags & 0x20) ? 1 : 0;
}

// ---- the stretches the entries cover
//
// The entries' stretches are kept merged, in order, in a table of fixed size: those of
// a real index join into a few runs. When an index in odd order leaves more runs than
// the table holds, the two runs with the smallest gap between them are joined; the
// gaps left then hold only some of the text outside every stretch.

constexpr int stretchCapacity = 256;
struct Stretch {
    int64_t begin, end;  // [begin, end)
};
Stretch stretches[stretchCapacity + 1];
int stretchCount = 0;
bool stretchesJoined = false;  // a gap was given up for room

void addStretch(int64_t begin, int64_t end) {
    if (end <= begin) end = begin + 1;  // the entry's first line is written whatever its length
    int k = stretchCount;
    // Ascending entries, the usual order, extend the last run or follow it.
    if (k == 0 || stretches[k - 1].begin <= begin) {
        if (k > 0 && begin <= stretches[k - 1].end) {
            if (end > stretches[k - 1].end) stretches[k - 1].end = end;
            return;
        }
    } else {
        k = 0;
        while (stretches[k].end < begin) ++k;  // the first run that ends at or behind begin
    }
    // The runs from k on that the new one meets are joined with it.
    int last = k;
    while (last < stretchCount && stretches[last].begin <= end) ++last;
    if (last > k) {
        if (stretches[k].begin < begin) begin = stretches[k].begin;
        if (stretches[last - 1].end > end) end = stretches[last - 1].end;
        memmove(stretches + k + 1, stretches + last, sizeof(Stretch) * (size_t)(stretchCount - last));
        stretchCount -= last - k - 1;
    } else {
        memmove(stretches + k + 1, stretches + k, sizeof(Stretch) * (size_t)(stretchCount - k));
        stretchCount++;
    }
    stretches[k] = Stretch{begin, end};
    if (stretchCount <= stretchCapacity) return;
    int narrowest = 0;
    for (int i = 1; i + 1 < stretchCount; ++i) {
        if (stretches[i + 1].begin - stretches[i].end < stretches[narrowest + 1].begin - stretches[narrowest].end)
            narrowest = i;
    }
    stretches[narrowest].end = stretches[narrowest + 1].end;
    memmove(stretches + narrowest + 1, stretches + narrowest + 2,
            sizeof(Stretch) * (size_t)(stretchCount - narrowest - 2));
    stretchCount--;
    stretchesJoined = true;
}

// Counts the separator lines that begin in [begin, end) (end -1: to the end of the
// file); -1 after a reported failure. Only line starts count: when begin is inside
// a line (an entry's end cut it), the rest of that line is passed over, as the
// sequential conversion reads it.
int64_t separatorsIn(InStream& in, int64_t begin, int64_t end) {
    if (seekInput(in, begin > 0 ? begin - 1 : 0) != 0) return reportError("seeking input file ", inputPath);
    if (begin > 0) {
        int c = platform::readByte(in);
        if (c >= 0 && c != '\n') {
            do c = platform::readByte(in);
            while (c >= 0 && c != '\n');
        }
        if (platform::hasError(in)) return reportError("reading input file ", inputPath);
    }
    int64_t count = 0;
    for (;;) {
        const int64_t at = platform::tell(in);
        if (end >= 0 && at >= end) return count;
        const int kind = readLine(lookAheadBuffer, lineLimit, in);
        if (kind == ReadError) return -1;
        if (kind == EndOfFile) return count;
        if (kind == Separator) count++;
    }
}

// What the last conversion left out, for the warnings behind the mailbox's line.
struct LeftOut {
    int64_t uncovered = 0;   // separator lines outside every entry's stretch
    bool uncounted = false;  // some gaps were given up: uncovered is a lower bound
    bool nothingFound = false;
} leftOut;

// Counts, once for the mailbox, the separator lines that begin outside every entry's
// stretch: the index leaves their messages out. -1 after a reported failure.
int countUncoveredSeparators(InStream& in) {
    int64_t count = 0;
    int64_t from = 0;
    for (int i = 0; i <= stretchCount; ++i) {
        const int64_t to = i < stretchCount ? stretches[i].begin : -1;
        if (to < 0 || to > from) {
            const int64_t found = separatorsIn(in, from, to);
            if (found < 0) return -1;
            count += found;
        }
        if (i < stretchCount && stretches[i].end > from) from = stretches[i].end;
    }
    leftOut.uncovered = count;
    leftOut.uncounted = stretchesJoined;
    return 0;
}

}  // namespace

void beginFragment() {
    ConversionState& cs = conversionState;
    if (settings.vocalLevel == Normal && !spoilsPiece()) {
        printf("Recovered message fragment begins:             \n%s                                ",
               consoleText(lineBuffer, true));
    }
    cs.markFragment = 1;
    // Text that does not begin with a header line is the fragment's body (a first line
    // that could not be read leaves that to the look-ahead, which meets the failure).
    const short k = cs.currentKind;
    cs.fragmentTextIsBody = k >= EndOfFile && !(k >= ReceivedHeader && k <= OtherHeader) ? 1 : 0;
    snprintf(lineBuffer, sizeof lineBuffer, "From %s %s", fragmentAddress, runStamp);
}

void noteIfNothingWritten(InStream& in) {
    leftOut.nothingFound = mailboxStats.messages == 0 && holdsText(in);
}

void clearLeftOutMail() { leftOut = LeftOut(); }

void reportLeftOutMail() {
    if (messageHooks && messageHooks->mailboxEnds) messageHooks->mailboxEnds();
    const LeftOut l = leftOut;
    leftOut = LeftOut();
    if (l.uncovered > 0 || l.uncounted) {
        char message[200];
        const char* bound = l.uncounted ? "at least " : "";
        if (l.uncovered == 0) {
            snprintf(message, sizeof message,
                     "separator lines outside every toc entry could not be counted; -T- converts any there too:  ");
        } else if (l.uncovered == 1) {
            snprintf(message, sizeof message,
                     "%s1 separator line begins outside every toc entry; -T- converts its message too:  ", bound);
        } else {
            // The count as the statistics lines write it (1,234).
            const uint32_t shown = l.uncovered > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)l.uncovered;
            snprintf(message, sizeof message,
                     "%s%s separator lines begin outside every toc entry; -T- converts their messages too:  ",
                     bound, formatCount(shown, 1));
        }
        reportWarning(message, inputPath);
        if (l.uncovered > 0)
            noteVerdict(LeftOutMessages, inputPath, nullptr,
                        l.uncovered > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)l.uncovered);
    }
    if (l.nothingFound) reportWarning("mailbox holds text, but no message was found in it:  ", inputPath);
}

TocEntry tocEntryOf(const unsigned char* raw) {
    TocEntry e;
    e.offset = int32At(raw);
    e.end = e.offset + (int64_t)int32At(raw + 4);
    std::memcpy(e.status, raw + 12, sizeof e.status);
    std::memcpy(e.label, raw + 186, sizeof e.label);
    return e;
}

void addTocStretch(const TocEntry& e) { addStretch(e.offset, e.end); }

void beginTocMailbox() {
    ConversionState& cs = conversionState;
    resetReader();
    cs.lastWrittenEndsLine = 1;
    cs.previousKind = BlankLine;
    cs.markRecovered = cs.markFragment = cs.fragmentTextIsBody = 0;
    stretchCount = 0;
    stretchesJoined = false;
    clearLeftOutMail();
    spinnerStart();
}

int finishTocMailbox(InStream& in, OutStream* out) {
    if (endMailboxFile(out) != 0) return -1;
    spinnerEnd();
    if (countUncoveredSeparators(in) != 0) return -1;
    noteIfNothingWritten(in);
    return 0;
}

int convertTocEntry(InStream& in, OutStream* out, const TocEntry& e) {
    ConversionState& cs = conversionState;
    const int64_t offset = e.offset;
    cs.messageEnd = e.end;
    if (seekInput(in, offset) != 0) return reportError("seeking input file ", inputPath);

    int kind = readLine(lineBuffer, lineLimit, in);
    cs.currentKind = (short)kind;
    if (kind != Separator) {
        beginFragment();
        if (seekInput(in, offset) != 0) return reportError("seeking input file ", inputPath);
    }

    if (cs.fragmentTextIsBody) {
        scanNoHeaders();  // the text is the body: it has no header lines
    } else {
        const int64_t headerStart = platform::tell(in);
        if (scanBodyParts(in, scanHeaders(in)) == ReadError) return -1;
        if (seekInput(in, headerStart) != 0) return reportError("seeking input file ", inputPath);
    }

    setStatusFromEntry(e);
    kind = writeNextMessage(in, out);
    if (kind == -1) return -1;
    spinnerTick(mailboxStats.messages);
    while (kind == Separator && cs.lineOffset < cs.messageEnd) {
        cs.markRecovered = 1;
        kind = recoverNextMessage(in, out);
        if (kind == -1) return -1;
        spinnerTick(mailboxStats.messages);
    }
    return 0;
}

int convertWithToc(InStream& in, OutStream* out, InStream& toc) {
    if (convertsInPieces(in)) return convertWithTocInPieces(in, out, toc);
    beginTocMailbox();
    unsigned char entry[tocEntrySize];
    if (platform::readBlock(toc, entry, tocHeaderSize) < tocHeaderSize) {
        return reportError("reading toc file ", tocPath);
    }
    for (;;) {
        if (platform::readBlock(toc, entry, tocEntrySize) < tocEntrySize) {
            if (platform::hasError(toc)) return reportError("reading toc file ", tocPath);
            return finishTocMailbox(in, out);
        }
        const TocEntry e = tocEntryOf(entry);
        addTocStretch(e);
        if (convertTocEntry(in, out, e) != 0) return -1;
    }
}
