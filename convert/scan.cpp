// Look-ahead scans over a message's header block and body.
#include <cstring>

#include "convert/convert.h"
#include "convert/mime.h"
#include "convert/reader_state.h"
#include "text/text.h"

int scanHeaders(InStream& in) {
    ConversionState& cs = conversionState;
    cs.hasReceived = cs.hasFromHeader = cs.hasDate = cs.hasContentType = 0;
    resetBodyParts();
    char* line = cs.lookAheadBuffer;
    for (;;) {
        // The continuation lines of a multipart Content-type may name its boundary.
        if (!bodyParts.boundaryPending) {
            skipPlainHeaderLines(in, lineLimit,
                                 (cs.hasReceived ? 0u : WantsReceived) | (cs.hasContentType ? 0u : WantsContentType));
        }
        int kind = readLine(line, lineLimit, in);
        if (bodyParts.boundaryPending && kind != Text) bodyParts.boundaryPending = 0;
        switch (kind) {
        case ReceivedHeader:
            cs.hasReceived = 1;
            break;
        case FromHeader: {
            cs.hasFromHeader = 1;
            const char* word = findWordWith(line, '@');
            if (!*word) {
                cs.senderAddress[0] = 0;
                break;
            }
            if (*word == '<') ++word;
            char* end = copyWord(cs.senderAddress, word, 80);
            if (end > cs.senderAddress && end[-1] == '>') end[-1] = 0;
            break;
        }
        case DateHeader:
            cs.hasDate = 1;
            copyBounded(dateValue, nextWord(line), 80);
            break;
        case ContentTypeHeader:
            cs.hasContentType = 1;
            noteContentTypeLine(line);
            break;
        case Text:
            if (bodyParts.boundaryPending) noteContinuationLine(line);
            break;
        default:
            break;
        }
        if (kind <= Separator ||
            (cs.hasReceived && cs.hasFromHeader && cs.hasDate && cs.hasContentType && !bodyParts.boundaryPending))
            return kind;
    }
}

static bool hasHtmlTag(const char* line, size_t length) {
    const char* end = line + length;
    for (const char* p = (const char*)memchr(line, '<', length); p;
         p = (const char*)memchr(p + 1, '<', (size_t)(end - p - 1))) {
        if (startsWithNoCase(p, "<html>") || startsWithNoCase(p, "<x-html>") ||
            startsWithNoCase(p, "</html>") || startsWithNoCase(p, "</x-html>"))
            return true;
    }
    return false;
}

// Reads the body ahead: for the two marks (when asked), and for the delimiter lines
// of the boundary that the header declared, until the first closing delimiter. Only
// lines that begin before `end` can be delimiters of this message. Lines are passed
// over in runs while only the marks are looked for.
static int scanBodyLines(InStream& in, int64_t end, bool marks) {
    ConversionState& cs = conversionState;
    char* line = cs.lookAheadBuffer;
    int kind = EndOfFile;
    for (;;) {
        const bool wantsMarks = marks && !(cs.hasAttachment && cs.isHtml);
        const bool wantsParts = bodyParts.boundaryLength > 0 && bodyParts.closingOffset < 0;
        if (!wantsMarks && !wantsParts) return kind;
        if (!wantsParts) skipUneventfulLines(in, lineLimit);
        const int64_t at = platform::tell(in);
        kind = readLine(line, lineLimit, in);
        if (kind == EndOfFile || kind == ReadError || kind == Separator) return kind;
        if (wantsParts && at < end && !readerState.continues && mayBeDelimiter(line)) noteDelimiterLine(line, at);
        if (!marks) {
            if (at >= end) return kind;
            continue;
        }
        if ((line[0] | 0x20) == 'a' && startsWithNoCase(line, "Attachment Converted: ")) {
            cs.hasAttachment = 1;
        } else if (hasHtmlTag(line, readerState.length)) {
            cs.isHtml = 1;
        }
    }
}

int scanBody(InStream& in) {
    ConversionState& cs = conversionState;
    cs.hasAttachment = cs.isHtml = 0;
    return scanBodyLines(in, cs.messageEnd, true);
}

int scanBodyParts(InStream& in, int headerKind) {
    if (bodyParts.boundaryLength == 0) return headerKind;
    int kind = headerKind;
    while (kind != BlankLine && kind != EndOfFile && kind != ReadError && kind != Separator) {
        kind = readLine(conversionState.lookAheadBuffer, lineLimit, in);
    }
    if (kind != BlankLine) return kind;
    return scanBodyLines(in, conversionState.messageEnd, false);
}
