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
    bool macRoman = false;         // the Macintosh form, its name not UTF-8: read as Mac Roman
    bool sent = false;             // a path of an X-Attachments: header
    char text[pathCapacity] = {0}; // the path as written (embedded content: the name)
    char name[pathCapacity] = {0}; // the file's name: the last component
    char folder[pathCapacity] = {0}; // the component before the name, or ""
    char macType[5] = {0};         // the Macintosh type code of the line, or ""
    char id[128] = {0};            // embedded content: the id behind the name, or ""
};

// Takes a body line apart; false when it names no file.
bool parseFileLine(const char* line, NamedFile& file);
// Whether the body line names a file (parseFileLine takes it), without taking it apart.
bool isFileLine(const char* line);
// Takes one path of an X-Attachments: header apart (n bytes, without its ';').
void parseSentPath(const char* path, size_t n, NamedFile& file);
// Looks the file up in the search folders (those of --attachments=DIR, then the
// line's own kind of folder, then the others), then at its path as written: true with
// the path found in dest (pathCapacity bytes).
bool lookUpFile(const NamedFile& file, char* dest);

// Names: a byte string is read as UTF-8 where it is valid UTF-8, and as
// Windows-1252 elsewhere (or, for macRoman, as Mac Roman throughout).
// The form a name compares by: composed (NFC for Latin, Greek and Cyrillic letters)
// and case folded, in UTF-8, terminated, in at most capacity bytes (cut there).
void nameKey(const char* name, bool macRoman, char* key, size_t capacity);
constexpr size_t keyCapacity = 3 * pathCapacity + 4;
// Whether two names are the same without regard to letter case and composition.
bool sameNameNoCase(const char* a, const char* b);
// The name in UTF-8, terminated, in at most capacity bytes; false when it was cut.
bool nameToUtf8(const char* name, char* dest, size_t capacity, bool macRoman = false);
// The name of a file as a person reads it: UTF-8, cut to fit.
const char* shownName(const NamedFile& file);
// Whether the name is plain printable ASCII.
bool isPlainAscii(const char* name);

// Counts a file not found and warns of it (of the first ones of a mailbox).
void noteMissingFile(const NamedFile& file);
// Warns of a file that was found but cannot be read (the message is written without
// it) and notes it for the run's verdict; reason is the system's.
void noteUnreadableFile(const char* path, const char* reason);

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
    int foundKind[maxFoundFolders];  // its place in standardFolders
};
extern SearchFolders searchFolders;
// The folders the mail client keeps its attachments in, beside its mailboxes; the
// last one holds the pictures of HTML mail.
constexpr int standardFolderCount = 4;
constexpr int embeddedFolderKind = 3;
extern const char* const standardFolders[standardFolderCount];

// The listings of the search folders (attach/listing.cpp). Each folder is listed once,
// when first needed, into a fixed table of its names by their keys; a folder too large
// for the table is listed again at every look-up, after a warning.
// The file of the folder (folderId: 0 to maxGivenFolders - 1 for a given folder, the
// found ones behind) of this name as it stands, else the first one listed whose name
// has the name's key: true with its path in dest.
bool findInFolder(int folderId, const char* folder, const char* name, const char* key, char* dest);
// path = folder, a separator and name; false when it does not fit.
bool joinPath(char* path, const char* folder, const char* name);
// Forgets every listing (the found folders change with each directory argument).
void forgetFolderListings();
