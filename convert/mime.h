// What the look-ahead learns about a message's MIME structure: whether its header
// declares a multipart type, the boundary that the declaration names, and whether the
// body still holds the boundary's delimiter lines. The -C rewrite leaves a multipart
// Content-type alone when its delimiters are there, and the attachments insert their
// parts before its closing delimiter.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int boundaryCapacity = 201;  // a boundary of up to 200 bytes is recognised

struct BodyParts {
    short sawContentType = 0;      // the first Content-type header has been seen
    short declaresMultipart = 0;   // its value begins with "multipart/"
    short boundaryPending = 0;     // its boundary parameter may still come on a continuation line
    short hasDelimiter = 0;        // the body holds a line "--" boundary
    short boundaryLength = 0;      // 0: no boundary known
    int64_t closingOffset = -1;    // offset of the first line "--" boundary "--", or -1
};
inline BodyParts bodyParts;
// The boundary itself (boundaryLength bytes), a variable of its own like every buffer
// that mailbox bytes fill (defined in convert/mime.cpp).
extern char multipartBoundary[boundaryCapacity];

// Forgets the last message's structure; the header look-ahead calls it first.
inline void resetBodyParts() {
    bodyParts.sawContentType = bodyParts.declaresMultipart = bodyParts.boundaryPending = bodyParts.hasDelimiter = 0;
    bodyParts.boundaryLength = 0;
    bodyParts.closingOffset = -1;
}
// The value of a Content-type header line: behind the name and its colon and blanks.
const char* contentTypeValue(const char* line);
// The header look-ahead's steps: a Content-type header line (the first of a message
// decides), and a continuation line (a Text line of the header block) while a
// boundary is pending.
void noteContentTypeLine(const char* line);
void noteContinuationLine(const char* line);
// The body look-ahead's step: a whole body line that began at offset.
inline bool mayBeDelimiter(const char* line) { return line[0] == '-' && line[1] == '-'; }
void noteDelimiterLine(const char* line, int64_t offset);
// Whether the -C rewrite leaves this Content-type header line as it is: it declares
// a multipart type and the body holds the boundary's delimiter lines.
bool keepsMultipartType(const char* line);
