// Inside the attachments folder: what is known of the message being written, found
// while it was written first (the files that its lines name) and by the look at its
// header block before (its structure, the files its X-Attachments: header names, the
// size of the header lines that would move), for the writing of its parts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "attach/files.h"
#include "base/settings.h"
#include "convert/mime.h"
#include "platform/platform.h"

// The paths found for the first lines of a message that name files; the lines behind
// them are looked up again when the parts are written.
constexpr int maxKeptFiles = 64;
// The paths of an X-Attachments: header that are kept.
constexpr int maxSentFiles = 32;

// The structure the message's header declares (and its body holds).
enum MessageStructure : short { SinglePart = 0, MixedParts, RelatedParts, AlternativeParts, OtherParts };

// What the first writing finds of a message, on each converting thread: the counts,
// the structure, what moves. (A worker converting ahead takes no file: the message
// that names one is left to the main thread; see attach.cpp.)
struct MessageFiles {
    int lines = 0;     // body lines that name a file
    int found = 0;     // files found: of those lines (and, once it is written, of the header)
    int pictures = 0;  // of them, named by "Embedded Content:" lines
    int sent = 0;      // the files of the X-Attachments: header found and kept
    short structure = SinglePart;  // as the header's first Content-type declares it
    size_t moving = 0;             // at most this many bytes of header lines move
    uint64_t hash = 0;             // of the message's bytes, for its boundaries
    // In a multipart/alternative message with pictures: where its HTML part's header
    // begins (behind the delimiter line) and where the delimiter line behind the
    // part begins; -1 when it has none.
    int64_t htmlStart = -1, htmlEnd = -1;
};
extern CONVERSION_LOCAL MessageFiles messageFiles;
// The files found for the message: the main thread's alone, as every look-up.
struct MessagePaths {
    char paths[maxKeptFiles][pathCapacity];  // the path found for each line, or ""
    bool unreadable[maxKeptFiles];           // the file at the path found cannot be read
    // Made when they are first filled (static storage starts as a NamedFile starts,
    // all zeros), so that they take no memory in a run that has no X-Attachments:.
    union {
        NamedFile sentFiles[maxSentFiles];
    };
    char sentPaths[maxSentFiles][pathCapacity];
    MessagePaths() {}
};
extern MessagePaths messagePaths;
// The structure the parts go by: the declared one where the body holds it.
inline short heldStructure() {
    const bool holds = bodyParts.declaresMultipart && bodyParts.closingOffset >= 0;
    return holds ? messageFiles.structure : (short)SinglePart;
}

// The boundaries of the parts: of a multipart/mixed made around the message, and of a
// multipart/related made around its HTML text and its pictures. Derived from the
// message's hash; the boundary check makes a new hash when one occurs in the message.
constexpr const char mixedBoundaryStem[] = "----=_Boxmender_Mixed_";
constexpr const char relatedBoundaryStem[] = "----=_Boxmender_Related_";
// The boundary of stem and hash into dest (boundaryCapacity bytes).
void makeBoundary(char* dest, const char* stem, uint64_t hash);
// Room for the header lines held back for the first part.
constexpr size_t holdCapacity = 16 * 1024;

// Reads the file at path through, so that a file that cannot be read stays out of the
// message rather than failing its writing (the parts once written are not taken back):
// true when every byte of it was read. With report, a file that is not is warned of and
// noted (noteUnreadableFile). A report-only run reads nothing and takes every file.
bool fileReadsWhole(const char* path, bool report);

// ---- the hooks of a writing (attach/parts.cpp), in the order the writer calls them
// Whether the message about to be written has a file to embed (the first writing
// found one): the writer then reads its header block line by line and calls the rest.
// The input stands behind the message's separator line.
bool attachmentsPending(platform::InStream& in);
// A header line (kind as read): true when it moves into the first part and so is
// not written in the message's header (a Content-type or Content-Transfer-Encoding
// header and their continuation lines). `written` tells whether the writer would
// write it.
bool holdAttachmentHeader(int kind, const char* line, size_t length, bool written);
// At the blank line that ends the header block, before anything else is written for
// it: the multipart header lines, the first part's delimiter and its header lines.
int beginAttachmentParts(platform::InStream& in, platform::OutStream* out);
// Where the writer's runs of body lines must stop: before the closing delimiter that
// the parts go in front of.
int64_t attachmentStop(int64_t messageEnd);
// A body line that begins at offset has been read: when the parts go in front of it,
// they are written now. 0 (the line is written as read), or -1 after a reported error.
int embedBeforeLine(platform::InStream& in, platform::OutStream* out, int64_t offset);
// When the message has ended: the parts that were not written yet, and the closing
// delimiter; or, for a header block that ended without a blank line, the header
// lines held back. 0, or -1 after a reported error.
int finishAttachments(platform::InStream& in, platform::OutStream* out);
