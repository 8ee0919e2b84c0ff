// Attachments (--attachments): the files that a message's "Attachment Converted:"
// and "Embedded Content:" lines name are looked up in the attachment folders and
// embedded in the message as MIME parts. The command line, the run, the conversions
// and the message writer call the operations below; nothing here runs without the
// option.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Whether the option was given.
inline bool attachmentsWanted = false;

// ---- command line and run (app/)
// Takes a "--attachments" or "--attachments=DIR" argument: true when it was one of
// them (a wrong one is reported through showUsage).
bool takeAttachmentOption(const char* arg);
// Before the first directory argument: the folders given with --attachments=DIR
// must be directories. 0, or -1 after a reported error.
int checkAttachmentFolders();
// For each directory argument, its path without a final separator: finds the
// attachment folders directly inside it. 0, or -1 after a reported error.
int findAttachmentFolders(const char* directory);
// The line of the end of the run: files embedded and names not found.
void printAttachmentSummary();
// Puts everything back to its state at start-up (for tests).
void resetAttachments();

// ---- the conversions (convert/sequential.cpp, convert/toc.cpp)
// Writes a message (in place of writeMessage): the writer notes the body lines that
// name files as it writes them (watchingFiles), and when a file was found the message
// is written again over what was written, this time with its parts. A message without
// files is so read and written once, as without the option; and the files are those
// that the lines the writer writes name, whatever a look-ahead would make of the text.
int writeWatchingFiles(platform::InStream& in, platform::OutStream* out);
inline bool watchingFiles = false;
// Whether a body line may name a file: its first letter.
inline bool mayNameFile(const char* line) { return (line[0] | 0x20) == 'a' || (line[0] | 0x20) == 'e'; }
// A whole body line of the message being written while watchingFiles: when it names
// a file, the file is looked up; one that is found nowhere is reported and counted.
void noteAttachmentLine(const char* line);

// ---- message writer (convert/writer.cpp)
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
