// What the look-ahead learns about a message's MIME structure: whether its header
// declares a multipart type, the boundary that the declaration names, and whether the
// body still holds the boundary's delimiter lines; or whether it declares a type that
// is no text (an image, a forwarded message, ...) and the body still holds content.
// The -C rewrite leaves a multipart Content-type alone when its delimiters are there,
// and one of another type when its content is, and the attachments insert their
// parts before the closing delimiter. All of it is learned from the message as the
// writer cuts it: lines behind a glued separator that the writer cuts off, and lines
// at or behind the message's end, are not the message's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/settings.h"

constexpr int boundaryCapacity = 201;  // a boundary of up to 200 bytes is recognised

struct BodyParts {
    short sawContentType = 0;      // the first Content-type header has been seen
    short declaresMultipart = 0;   // its value begins with "multipart/"
    short boundaryPending = 0;     // its boundary parameter may still come on a continuation line
    short hasDelimiter = 0;        // the body holds a line "--" boundary
    short declaresOtherType = 0;   // the first Content-type names a type that is no text (see mime.cpp)
    short hasContent = 0;          // its body holds a line of content
    short cutOff = 0;              // the message ended inside a line already read
    short boundaryLength = 0;      // 0: no boundary known
    int64_t closingOffset = -1;    // offset of the first line "--" boundary "--", or -1
};
inline CONVERSION_LOCAL BodyParts bodyParts;
// The boundary itself (boundaryLength bytes), a variable of its own like every buffer
// that mailbox bytes fill (defined in convert/mime.cpp).
extern CONVERSION_LOCAL char multipartBoundary[boundaryCapacity];

// Forgets the last message's structure; the header look-ahead calls it first.
inline void resetBodyParts() {
    bodyParts.sawContentType = bodyParts.declaresMultipart = bodyParts.boundaryPending = bodyParts.hasDelimiter = 0;
    bodyParts.declaresOtherType = bodyParts.hasContent = bodyParts.cutOff = 0;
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
// Whether the look-ahead must watch for the end of the message as the writer cuts it
// and read the body: the structure it learns depends on them.
inline bool watchesStructure() { return bodyParts.declaresMultipart || bodyParts.declaresOtherType; }
// The body look-ahead's step for content: whether a whole body line is one (a line
// that holds more than blanks and is none of the client's "Attachment Converted:" and
// "Embedded Content:" lines).
bool isContentLine(const char* line, size_t length);
// Whether the -C rewrite leaves this Content-type header line as it is: it declares
// a multipart type and the body holds the boundary's delimiter lines.
bool keepsMultipartType(const char* line);
// Or: it declares a type that is neither text nor multipart (image, audio, video,
// application, message, model or font), the first Content-type line did too, and the
// body holds content.
bool keepsOtherType(const char* line);
