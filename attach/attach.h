// Attachments (--attachments): the files that a message's "Attachment Converted:"
// and "Embedded Content:" lines name are looked up in the attachment folders and
// embedded in the message as MIME parts. The command line and the run call the
// operations below, and the message writer the table of hooks that the run installs;
// nothing here runs without the option.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/hooks.h"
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

// ---- the message hooks (installed by the run; see convert/hooks.h)
// A message is written first as without the option, and its body lines that name
// files are looked up (and each file found read through once) as they are written;
// when a file was found that reads whole, the message is written again over what was
// written, this time with its parts. A file that cannot be read stays out of it, with
// a warning. A message without
// files is so read and written once, as without the option; and the files are those
// that the lines the writer writes name, whatever a look-ahead would make of the text.
extern const MessageHooks attachmentHooks;
