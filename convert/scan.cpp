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
    char* line = lookAheadBuffer;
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
                senderAddress[0] = 0;
                break;
            }
            if (*word == '<') ++word;
            char* end = copyWord(senderAddress, word, 80);
            if (end > senderAddress && end[-1] == '>') end[-1] = 0;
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

// The two marks of a body line.
static inline void noteMarks(const char* line) {
    ConversionState& cs = conversionState;
    if ((line[0] | 0x20) == 'a' && startsWithNoCase(line, "Attachment Converted: ")) {
        cs.hasAttachment = 1;
    } else if (hasHtmlTag(line, readerState.length)) {
        cs.isHtml = 1;
    }
}

// Reads the body ahead line by line for the delimiter lines of the boundary that the
// header declared, until the first closing delimiter, and for the two marks when
// asked. Only lines that begin before `end` can be delimiters of this message.
static int scanDelimiterLines(InStream& in, int64_t end, bool marks) {
    ConversionState& cs = conversionState;
    char* line = lookAheadBuffer;
    int kind = EndOfFile;
    while (bodyParts.closingOffset < 0 || (marks && !(cs.hasAttachment && cs.isHtml))) {
        if (bodyParts.closingOffset >= 0) skipUneventfulLines(in, lineLimit);  // the marks are left
        const int64_t at = platform::tell(in);
        kind = readLine(line, lineLimit, in);
        if (kind == EndOfFile || kind == ReadError || kind == Separator) return kind;
        if (at < end && !readerState.continues && mayBeDelimiter(line)) noteDelimiterLine(line, at);
        if (marks) noteMarks(line);
        else if (at >= end) return kind;
    }
    return kind;
}

int scanBody(InStream& in) {
    ConversionState& cs = conversionState;
    cs.hasAttachment = cs.isHtml = 0;
    if (bodyParts.boundaryLength > 0) return scanDelimiterLines(in, cs.messageEnd, true);
    char* line = lookAheadBuffer;
    int kind = EndOfFile;
    while (!(cs.hasAttachment && cs.isHtml)) {
        skipUneventfulLines(in, lineLimit);
        kind = readLine(line, lineLimit, in);
        if (kind == EndOfFile || kind == ReadError || kind == Separator) return kind;
        noteMarks(line);
    }
    return kind;
}

int scanBodyParts(InStream& in, int headerKind) {
    if (bodyParts.boundaryLength == 0) return headerKind;
    int kind = headerKind;
    while (kind != BlankLine && kind != EndOfFile && kind != ReadError && kind != Separator) {
        kind = readLine(lookAheadBuffer, lineLimit, in);
    }
    if (kind != BlankLine) return kind;
    return scanDelimiterLines(in, conversionState.messageEnd, false);
}
