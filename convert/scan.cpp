// Look-ahead scans over a message's header block and body.
#include <cstring>

#include "convert/convert.h"
#include "convert/reader_state.h"
#include "text/text.h"

int scanHeaders(InStream& in) {
    ConversionState& cs = conversionState;
    cs.hasReceived = cs.hasFromHeader = cs.hasDate = cs.hasContentType = 0;
    char* line = lookAheadBuffer;
    for (;;) {
        skipPlainHeaderLines(in, lineLimit,
                             (cs.hasReceived ? 0u : WantsReceived) | (cs.hasContentType ? 0u : WantsContentType));
        int kind = readLine(line, lineLimit, in);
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
            break;
        default:
            break;
        }
        if (kind <= Separator || (cs.hasReceived && cs.hasFromHeader && cs.hasDate && cs.hasContentType))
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

int scanBody(InStream& in) {
    ConversionState& cs = conversionState;
    cs.hasAttachment = cs.isHtml = 0;
    char* line = lookAheadBuffer;
    int kind = EndOfFile;
    while (!(cs.hasAttachment && cs.isHtml)) {
        skipUneventfulLines(in, lineLimit);
        kind = readLine(line, lineLimit, in);
        if (kind == EndOfFile || kind == ReadError || kind == Separator) return kind;
        if ((line[0] | 0x20) == 'a' && startsWithNoCase(line, "Attachment Converted: ")) {
            cs.hasAttachment = 1;
        } else if (hasHtmlTag(line, readerState.length)) {
            cs.isHtml = 1;
        }
    }
    return kind;
}
