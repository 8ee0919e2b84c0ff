// The MIME structure a message still holds: the boundary of a multipart Content-type
// header, learned by the header look-ahead, and its delimiter lines in the body.
#include "convert/mime.h"

#include <cstring>

#include "text/text.h"

char multipartBoundary[boundaryCapacity];

namespace {

// Finds the boundary parameter in text (a header line or a continuation of one) and
// takes its value, quoted or bare. A value longer than the boundary storage, or an
// empty one, leaves no boundary.
bool takeBoundary(const char* text) {
    for (const char* p = text; *p; ++p) {
        if ((*p | 0x20) != 'b') continue;
        if (p > text && p[-1] != ';' && !isBlankOrTab(p[-1])) continue;
        const char* q = startsWithNoCase(p, "boundary");
        if (!q) continue;
        while (isBlankOrTab(*q)) ++q;
        if (*q != '=') continue;
        ++q;
        while (isBlankOrTab(*q)) ++q;
        const char* end;
        if (*q == '"') {
            ++q;
            end = std::strchr(q, '"');
            if (!end) return false;
        } else {
            end = q;
            while (*end && *end != ';' && !isWordEnd(*end)) ++end;
        }
        size_t n = (size_t)(end - q);
        if (n == 0 || n >= (size_t)boundaryCapacity) return false;
        std::memcpy(multipartBoundary, q, n);
        multipartBoundary[n] = 0;
        bodyParts.boundaryLength = (short)n;
        return true;
    }
    return false;
}

}  // namespace

const char* contentTypeValue(const char* line) {
    const char* value = line + 13;  // behind "Content-type:"
    while (*value == ' ' || *value == '\t') ++value;
    return value;
}

void noteContentTypeLine(const char* line) {
    // Only the first: the look-ahead passes over the later ones.
    if (bodyParts.sawContentType) return;
    bodyParts.sawContentType = 1;
    const char* value = contentTypeValue(line);
    if (!startsWithNoCase(value, "multipart/")) return;
    bodyParts.declaresMultipart = 1;
    bodyParts.boundaryPending = takeBoundary(value) ? 0 : 1;
}

void noteContinuationLine(const char* line) {
    if (takeBoundary(line)) bodyParts.boundaryPending = 0;
}

void noteDelimiterLine(const char* line, int64_t offset) {
    const size_t n = (size_t)bodyParts.boundaryLength;
    if (n == 0 || std::strncmp(line + 2, multipartBoundary, n) != 0) return;
    bodyParts.hasDelimiter = 1;
    if (bodyParts.closingOffset < 0 && line[2 + n] == '-' && line[3 + n] == '-') bodyParts.closingOffset = offset;
}

bool keepsMultipartType(const char* line) {
    return bodyParts.hasDelimiter && startsWithNoCase(contentTypeValue(line), "multipart/");
}
