// Inside the attachments folder: the files that the lines of the message being
// written name, found while it was written first, for the writing of its parts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/settings.h"
#include "platform/platform.h"

// The paths found for the first lines of a message that name files; the lines behind
// them are looked up again when the parts are written.
constexpr int maxKeptFiles = 64;

struct MessageFiles {
    int lines = 0;  // body lines that name a file
    int found = 0;  // of them, files found
    char paths[maxKeptFiles][pathCapacity];  // the path found for each line, or ""
};
extern MessageFiles messageFiles;

// ---- the hooks of a writing (attach/parts.cpp), in the order the writer calls them
// Whether the message about to be written has a file to embed (writing it while
// watching found one): the writer then reads its header block line by line and calls
// the rest. The input stands behind the message's separator line.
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
// they are written now. 0, or -1 after a reported error.
int embedBeforeLine(platform::InStream& in, platform::OutStream* out, int64_t offset);
// When the message has ended: the parts that were not written yet, and the closing
// delimiter; or, for a header block that ended without a blank line, the header
// lines held back. 0, or -1 after a reported error.
int finishAttachments(platform::InStream& in, platform::OutStream* out);
