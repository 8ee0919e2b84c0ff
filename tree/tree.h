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
// 0 when the mailbox was converted or skipped; mailboxFailed when its own fault (it
// cannot be opened or read, its index cannot be used under -T2) ended it, reported
// and listed in the verdict, and the walk goes on; -1 when a fault of the run (a
// write error, a path too long) ended it, reported, and the run ends.
constexpr int mailboxFailed = 1;
int convertMailbox(platform::InStream* map);
int walkDirectory();
// Whether the run has said why a Mac archive's mailboxes come without their index.
inline bool macIndexNoted = false;

// The Mozilla profile layout (--local-folders).
// MacMailboxEntry: a mailbox of a Mac archive (--mac), whose name has no extension
// to drop, whatever dots it holds.
enum EntryKind { MailboxEntry, FolderEntry, OtherDirectoryEntry, MacMailboxEntry };
// An output name as a stem (its first stemLength bytes) and a tail.
struct LayoutName {
    const char* stem = nullptr;
    size_t stemLength = 0;
    const char* tail = "";
};
// The output name of a mailbox file, a folder directory (".fol") or another walked
// directory, given its own name and its display name (nullptr when not mapped): the
// display name or the name as the client shows it, made a name the client can open
// (clientName), followed by the -x extension (or nothing) for a mailbox and by ".sbd"
// for a directory. The stem is in a buffer of the layout's, valid until the next call.
LayoutName profileLayoutName(const char* name, const char* displayName, EntryKind kind);
// The client opens a folder by a file name of at most this many characters (UTF-16
// units, as it counts them; a directory's ".sbd" aside); a longer one it looks for
// under another name.
constexpr size_t clientNameLimit = 55;
// The characters of the first length bytes of name, as the client counts them.
size_t clientNameCharacters(const char* name, size_t length);
// The bytes of the longest beginning of name (length bytes) that holds at most limit
// characters and ends at a character boundary.
size_t clientNameCut(const char* name, size_t length, size_t limit);
// Writes name (length bytes) into dest (capacity bytes, terminated) as a name the
// client shows and opens: a leading '.' and every control character (C0, DEL, and
// C1 in UTF-8 names) become '_', and the result is cut to at most limit characters;
// when the cut leaves a blank or a '.' last, that one becomes '_'. Returns the bytes
// written.
size_t clientName(char* dest, size_t capacity, const char* name, size_t length, size_t limit);
// --local-folders=NAME, in convert mode: outputPath (the output directory, with its
// final separator) gets the top folder's directory NAME.sbd, made when missing, with
// the empty mbox file NAME beside it (addFolderMailbox), and its separator. 0, or -1
// after a reported error.
int openTopFolder();
int addFolderMailbox();
// The record of the output files that this run has written. When the file at
// outputPath (a mailbox's output file) is one that this run has recorded, outputPath
// gets the first free name with "-2", "-3", ... before the extension of its last
// component, and a warning names the taken path, the source (the mailbox,
// sourceLength bytes) and the free path. 0, or -1 when no free name fits (reported).
int avoidOutputTaken(const char* source, size_t sourceLength);
// Records the file at the path, once it has been opened.
void recordOutput(const char* path);
// Records the file at the path as the empty mbox file that this run made for a
// folder; a mailbox of the same name may still write into it (ownEmptyFolderFile).
void recordFolderFile(const char* path);
// Whether the file at the path is one that this run made for a folder and that is
// still empty (no mailbox has been written into it).
bool ownEmptyFolderFile(const char* path);
// Forgets every record; at most limit objects are recorded from then on.
constexpr size_t outputRecordCapacity = 24576;
void resetOutputRecord(size_t limit = outputRecordCapacity);

// Whole output files (platform::WholeFile) with the program's reports, for every file
// the tree writes: a mailbox's output, and any other subsystem's file.
enum OutputFileResult { OutputFileOpen = 0, OutputFileFailed = -1, OutputFileExists = 1, OutputFileBusy = 2 };
// A fault of this one output file (reported): its mailbox fails, the walk goes on.
constexpr int OutputFileNotMoved = 3;
// Begins the file that is to be path. OutputFileOpen with f.stream open;
// OutputFileExists (not replace, and a file stands at path) or OutputFileBusy
// (another run writes it now), both for the caller to report; OutputFileNotMoved
// (below) when a file that is no unfinished one holds the unfinished name (reported);
// OutputFileFailed after another reported error. An unfinished file left by an ended
// run is removed with a warning.
// note: what an interruption says was not written (the mailbox), or nullptr.
int beginOutputFile(platform::WholeFile& f, const char* path, bool replace, unsigned char* buffer,
                    size_t capacity, const char* note);
// Finishes it: 0 when it stands under its name; OutputFileExists when the name was
// taken meanwhile (not replace; the unfinished file is removed; for the caller to
// report); OutputFileNotMoved when the file could not be moved to its name (a
// directory there, a file the client holds open: reported, a fault of this file
// alone); OutputFileFailed after another reported error (a write error). In every
// failure the unfinished file is removed.
int finishOutputFile(platform::WholeFile& f);
// Removes the unfinished file (a failed job).
void abandonOutputFile(platform::WholeFile& f);
// Keeps what was written as path + ".partial" (or ".partial-2" ... when that is
// taken): 0 with the name in kept (pathCapacity bytes), or -1 after a reported error.
int keepPartialOutput(platform::WholeFile& f, char* kept);
