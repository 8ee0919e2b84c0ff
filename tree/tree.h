// Mailbox tree: directory walk, folder name map, mailbox job.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// Result of lookupFolderName.
enum LookupResult { LookupFailed = -1, NotMapped = 0, Mapped = 1 };

// The display name, when mapped, is in lookAheadBuffer (returned through name).
int lookupFolderName(const char* wanted, platform::InStream* map, const char** name);
int convertMailbox(platform::InStream* map);
int walkDirectory();

// The record of the output files and folders that this run has written or entered.
// When the object at outputPath (a mailbox's output file, or a folder's output
// directory without its final separator) is one that this run has recorded, outputPath
// gets the first free name with "-2", "-3", ... before the extension of its last
// component, and a warning names the taken path, the source (the mailbox or folder,
// sourceLength bytes) and the free path. 0, or -1 when no free name fits (reported).
int avoidOutputTaken(const char* source, size_t sourceLength, bool folder);
// Records the object at the path, once it has been opened, created or entered.
void recordOutput(const char* path);
// Forgets every record; at most limit objects are recorded from then on.
constexpr size_t outputRecordCapacity = 24576;
void resetOutputRecord(size_t limit = outputRecordCapacity);
