// Inside the attachments folder: the file a body line names, how it is looked up, and
// the names in the forms the mailbox and the file system hold them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/settings.h"

// A body line that names a file, taken apart.
struct NamedFile {
    bool embedded = false;         // "Embedded Content:" (shown inline)
    bool hasPath = false;          // text is a path that may be tried as it is written
    char text[pathCapacity] = {0}; // the path as written (embedded content: the name)
    char name[pathCapacity] = {0}; // the file's name: the last component
};

// Takes a body line apart; false when it names no file.
bool parseFileLine(const char* line, NamedFile& file);
// Looks the file up in the search folders, then at its path as written: true with
// the path found in dest (pathCapacity bytes).
bool lookUpFile(const NamedFile& file, char* dest);

// Names: a byte string is read as UTF-8 where it is valid UTF-8, and as
// Windows-1252 elsewhere.
// Whether two names are the same without regard to letter case (ASCII and Latin-1).
bool sameNameNoCase(const char* a, const char* b);
// The name in UTF-8, terminated, in at most capacity bytes; false when it was cut.
bool nameToUtf8(const char* name, char* dest, size_t capacity);
// Whether the name is plain printable ASCII.
bool isPlainAscii(const char* name);

// The run's counts.
struct AttachmentTotals {
    uint32_t embedded = 0;
    uint32_t notFound = 0;
};
inline AttachmentTotals attachmentTotals;

// The search folders: those of --attachments=DIR, then those found inside the
// directory argument being converted.
constexpr int maxGivenFolders = 16;
constexpr int maxFoundFolders = 8;
struct SearchFolders {
    int given = 0;
    int found = 0;
    char givenPaths[maxGivenFolders][pathCapacity];
    char foundPaths[maxFoundFolders][pathCapacity];
};
extern SearchFolders searchFolders;
