// Mailbox tree: directory walk, folder name map, mailbox job.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// Result of lookupFolderName.
enum LookupResult { LookupFailed = -1, NotMapped = 0, Mapped = 1 };

// The display name, when mapped, is in lookAheadBuffer, or for a map line read as
// Windows-1252 in a buffer of the map's own (returned through name); it stays valid
// until the next lookup or the next read into lookAheadBuffer.
int lookupFolderName(const char* wanted, platform::InStream* map, const char** name);
int convertMailbox(platform::InStream* map);
int walkDirectory();

// The Mozilla profile layout (--local-folders).
enum EntryKind { MailboxEntry, FolderEntry, OtherDirectoryEntry };
// An output name as a stem (its first stemLength bytes) and a tail.
struct LayoutName {
    const char* stem = nullptr;
    size_t stemLength = 0;
    const char* tail = "";
};
// The output name of a mailbox file, a folder directory (".fol") or another walked
// directory, given its own name and its display name (nullptr when not mapped): the
// display name or the name as the client shows it, followed by the -x extension (or
// nothing) for a mailbox and by ".sbd" for a directory.
LayoutName profileLayoutName(const char* name, const char* displayName, EntryKind kind);
// With outputPath naming a directory of the layout (<name>.sbd) that exists: makes the
// empty mbox file <name> beside it when nothing stands there; a file there is left as
// it is, anything else is warned about. 0, or -1 when the file cannot be made.
int addFolderMailbox();
// The record of the output files that this run has written. When the file at
// outputPath (a mailbox's output file) is one that this run has recorded, outputPath
// gets the first free name with "-2", "-3", ... before the extension of its last
// component, and a warning names the taken path, the source (the mailbox,
// sourceLength bytes) and the free path. 0, or -1 when no free name fits (reported).
int avoidOutputTaken(const char* source, size_t sourceLength);
// Records the file at the path, once it has been opened.
void recordOutput(const char* path);
// Forgets every record; at most limit objects are recorded from then on.
constexpr size_t outputRecordCapacity = 24576;
void resetOutputRecord(size_t limit = outputRecordCapacity);
