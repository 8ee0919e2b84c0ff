// The MIME structure a message still holds: the boundary of a multipart Content-type
// header, learned by the header look-ahead, and its delimiter lines in the body.
#include "convert/mime.h"

#include <cstring>

#include "text/text.h"

CONVERSION_LOCAL char multipartBoundary[boundaryCapacity];

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = foldCase(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Stores the boundary [q, end); an extended value (RFC 2231) loses its charset and
// language, when it names them, and has its %XX escapes decoded. A value longer than
// the boundary storage, or an empty one, leaves no boundary.
bool storeBoundary(const char* q, const char* end, bool extended) {
    if (extended) {
        const char* first = (const char*)std::memchr(q, '\'', (size_t)(end - q));
        const char* second = first ? (const char*)std::memchr(first + 1, '\'', (size_t)(end - first - 1)) : nullptr;
        if (second) q = second + 1;
    }
    size_t n = 0;
    for (const char* p = q; p < end; ++p) {
        if (n + 1 >= (size_t)boundaryCapacity) return false;
        char c = *p;
        if (extended && c == '%' && end - p >= 3 && hexValue(p[1]) >= 0 && hexValue(p[2]) >= 0 &&
            hexValue(p[1]) + hexValue(p[2]) > 0) {
            c = (char)(hexValue(p[1]) * 16 + hexValue(p[2]));
            p += 2;
        }
        multipartBoundary[n++] = c;
    }
    if (n == 0) return false;
    multipartBoundary[n] = 0;
    bodyParts.boundaryLength = (short)n;
    return true;
}

// Finds the boundary parameter in text (a header line or a continuation of one) and
// takes its value, quoted or bare: "boundary=", or as RFC 2231 gives it, "boundary*="
// (with charset and language) or the first piece "boundary*0=" ("boundary*0*=" with
// charset and language).
bool takeBoundary(const char* text) {
    for (const char* p = text; *p; ++p) {
        if ((*p | 0x20) != 'b') continue;
        if (p > text && p[-1] != ';' && !isBlankOrTab(p[-1])) continue;
        const char* q = startsWithNoCase(p, "boundary");
        if (!q) continue;
        bool extended = false;
        if (*q == '*') {
            ++q;
            if (*q == '0') ++q;
            else extended = true;
            if (!extended && *q == '*') {
                extended = true;
                ++q;
            }
        }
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
        return storeBoundary(q, end, extended);
    }
    return false;
}

// Whether a Content-type value names a type that is neither text nor multipart.
bool namesOtherType(const char* value) {
    static const char* const types[] = {"image/", "audio/", "video/", "application/", "message/", "model/", "font/"};
    for (const char* type : types) {
        if (startsWithNoCase(value, type)) return true;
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
    if (namesOtherType(value)) bodyParts.declaresOtherType = 1;
    if (!startsWithNoCase(value, "multipart/")) return;
    bodyParts.declaresMultipart = 1;
    bodyParts.boundaryPending = takeBoundary(value) ? 0 : 1;
}

void noteContinuationLine(const char* line) {
    if (takeBoundary(line)) bodyParts.boundaryPending = 0;
}

void noteDelimiterLine(const char* line, int64_t offset) {
    const size_t n = (size_t)bodyParts.boundaryLength;
    if (n == 0 || bodyParts.cutOff || std::strncmp(line + 2, multipartBoundary, n) != 0) return;
    bodyParts.hasDelimiter = 1;
    if (bodyParts.closingOffset < 0 && line[2 + n] == '-' && line[3 + n] == '-') bodyParts.closingOffset = offset;
}

bool keepsMultipartType(const char* line) {
    return bodyParts.hasDelimiter && startsWithNoCase(contentTypeValue(line), "multipart/");
}

bool keepsOtherType(const char* line) {
    return bodyParts.declaresOtherType && bodyParts.hasContent && namesOtherType(contentTypeValue(line));
}

bool isContentLine(const char* line, size_t length) {
    size_t i = 0;
    while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    if (i == length) return false;
    return !startsWithNoCase(line, "Attachment Converted:") && !startsWithNoCase(line, "Embedded Content:");
}
