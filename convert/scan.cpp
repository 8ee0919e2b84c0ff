// Look-ahead scans over a message's header block and body.
#include <cstring>

#include "convert/convert.h"
#include "convert/mime.h"
#include "convert/reader_state.h"
#include "text/text.h"

// Whether the text, a captured address, has a quote or a bracket without its partner:
// a separator line cannot carry it.
static bool isBalanced(const char* text) {
    bool quoted = false;
    int angles = 0, parentheses = 0, squares = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '\\' && p[1]) {
            ++p;
        } else if (*p == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            int* depth = *p == '<' || *p == '>' ? &angles : *p == '(' || *p == ')' ? &parentheses
                       : *p == '[' || *p == ']' ? &squares : nullptr;
            if (!depth) continue;
            *depth += *p == '<' || *p == '(' || *p == '[' ? 1 : -1;
            if (*depth < 0) return false;
        }
    }
    return !quoted && angles == 0 && parentheses == 0 && squares == 0;
}

// The address in angle brackets of a From: header line's value, outside its quoted
// strings and comments: its first byte, with its length in *length, when it holds an
// '@' and no blank; nullptr otherwise.
static const char* angleAddress(const char* value, size_t* length) {
    int comments = 0;
    for (const char* p = value; *p; ++p) {
        if (*p == '\\' && p[1]) {
            ++p;
        } else if (*p == '"' && comments == 0) {
            for (++p; *p && *p != '"'; ++p) {
                if (*p == '\\' && p[1]) ++p;
            }
            if (!*p) return nullptr;
        } else if (*p == '(') {
            ++comments;
        } else if (*p == ')' && comments > 0) {
            --comments;
        } else if (*p == '<' && comments == 0) {
            const char* address = p + 1;
            const char* end = address;
            while (*end && *end != '>' && !isWordEnd(*end) && *end != '<') ++end;
            if (*end != '>' || end == address || !memchr(address, '@', (size_t)(end - address))) return nullptr;
            *length = (size_t)(end - address);
            return address;
        }
    }
    return nullptr;
}

// Captures the sender address of a From: header line: the address in angle brackets
// when the line gives one, else the first word that holds an '@' (without a '<' in
// front and a '>' behind it); at most 79 bytes. An address that a separator line
// cannot carry, or none, leaves senderAddress empty.
static void captureSender(const char* line) {
    size_t length;
    const char* address = angleAddress(line + 5, &length);  // behind "From:"
    if (address) {
        if (length > 79) length = 79;
        memcpy(senderAddress, address, length);
        senderAddress[length] = 0;
    } else {
        const char* word = findWordWith(line, '@');
        if (!*word) {
            senderAddress[0] = 0;
            return;
        }
        if (*word == '<') ++word;
        char* end = copyWord(senderAddress, word, 80);
        if (end > senderAddress && end[-1] == '>') end[-1] = 0;
    }
    if (!isBalanced(senderAddress)) senderAddress[0] = 0;
}

// For a line just read into lookAheadBuffer by a look-ahead that learns the message's
// structure: notes when the writer would end the message inside it. -1 after a
// reported failure.
static int noteCut(InStream& in, int kind) {
    if (bodyParts.cutOff || !watchesStructure() || kind <= Separator) return 0;
    const int cut = cutsGluedSeparator(in, lookAheadBuffer, kind);
    if (cut < 0) return -1;
    if (cut) bodyParts.cutOff = 1;
    return 0;
}

void scanNoHeaders() {
    ConversionState& cs = conversionState;
    cs.hasReceived = cs.hasFromHeader = cs.hasDate = cs.hasContentType = 0;
    resetBodyParts();
}

int skipHeaderRest(InStream& in, int kind) {
    while (kind != BlankLine && kind != EndOfFile && kind != ReadError && kind != Separator) {
        kind = readLine(lookAheadBuffer, lineLimit, in);
        if (noteCut(in, kind) != 0) return ReadError;
    }
    return kind;
}

int scanHeaders(InStream& in) {
    ConversionState& cs = conversionState;
    cs.hasReceived = cs.hasFromHeader = cs.hasDate = cs.hasContentType = 0;
    resetBodyParts();
    char* line = lookAheadBuffer;
    // What it meets is recorded for the writer.
    beginHeaderRecord(platform::tell(in));
    for (;;) {
        // The continuation lines of a multipart Content-type may name its boundary, and
        // once the structure matters, every line may end the message.
        if (!bodyParts.boundaryPending && !watchesStructure()) {
            skipPlainHeaderLines(in, lineLimit,
                                 (cs.hasReceived ? 0u : WantsReceived) | (cs.hasContentType ? 0u : WantsContentType));
        }
        const int64_t at = headerRecord.open ? platform::tell(in) : -1;
        int kind = readLine(line, lineLimit, in);
        if (headerRecord.open) recordHeaderLine(at, platform::tell(in), kind);
        if (bodyParts.boundaryPending && kind != Text) bodyParts.boundaryPending = 0;
        switch (kind) {
        case ReceivedHeader:
            cs.hasReceived = 1;
            break;
        case FromHeader:
            cs.hasFromHeader = 1;
            captureSender(line);
            break;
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
        if (noteCut(in, kind) != 0) return ReadError;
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

// Reads the body ahead: for the delimiter lines of the boundary that the header
// declared, up to the first closing delimiter, and for a line of content when the
// header declared a type that is no text, both in the message as the writer cuts it
// (only lines that begin before `end`, and none behind a glued separator that the
// writer cuts off); and, when asked, for the two marks, up to the next separator.
static int scanBodyLines(InStream& in, int64_t end, bool marks) {
    ConversionState& cs = conversionState;
    char* line = lookAheadBuffer;
    int kind = EndOfFile;
    for (;;) {
        const bool inMessage = !bodyParts.cutOff;
        const bool delimiters = inMessage && bodyParts.boundaryLength > 0 && bodyParts.closingOffset < 0;
        const bool content = inMessage && bodyParts.declaresOtherType && !bodyParts.hasContent;
        const bool wantsMarks = marks && !(cs.hasAttachment && cs.isHtml);
        if (!delimiters && !content && !wantsMarks) return kind;
        if (!delimiters && !content) {
            skipUneventfulLines(in, lineLimit);  // the marks are left
        } else if (!content) {
            // The lines that can be no delimiter line, that the writer does not cut and
            // that begin before `end` are passed over in runs.
            skipNonDelimiterLines(in, lineLimit, end, wantsMarks);
        }
        int64_t at = platform::tell(in);
        kind = readLine(line, lineLimit, in);
        if (kind == EndOfFile || kind == ReadError || kind == Separator) return kind;
        at += (int64_t)readerState.zerosInFront;  // where the writer sees the line begin
        if (at >= end) {
            if (!wantsMarks) return kind;
            bodyParts.cutOff = 1;
        } else if (delimiters || content) {
            if (delimiters && !readerState.continues && mayBeDelimiter(line)) noteDelimiterLine(line, at);
            if (content && !readerState.continues && isContentLine(line, readerState.length))
                bodyParts.hasContent = 1;
            if (wantsMarks) noteMarks(line);
            if (noteCut(in, kind) != 0) return ReadError;  // the look overwrites the line
            continue;
        }
        if (wantsMarks) noteMarks(line);
    }
}

int scanBody(InStream& in) {
    ConversionState& cs = conversionState;
    cs.hasAttachment = cs.isHtml = 0;
    return scanBodyLines(in, cs.messageEnd, true);
}

int scanBodyParts(InStream& in, int headerKind) {
    if (bodyParts.boundaryLength == 0 && !bodyParts.declaresOtherType) return headerKind;
    const int kind = skipHeaderRest(in, headerKind);
    if (kind != BlankLine || bodyParts.cutOff) return kind;
    return scanBodyLines(in, conversionState.messageEnd, false);
}
