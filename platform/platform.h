// The operating-system services the converter needs, behind one small interface.
// Everything outside this folder reaches the system only through these declarations
// (plus plain stdio for the console). Each supported system has one implementation
// file; the build picks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

#ifdef _WIN32
constexpr char pathSeparator = '\\';
// On Windows an option may begin with '/' as well as '-'.
constexpr bool slashBeginsOption = true;
// Names are in the ANSI code page, the one the folder name maps were written in.
constexpr bool namesInUtf8 = false;
#else
constexpr char pathSeparator = '/';
constexpr bool slashBeginsOption = false;
// Names are taken as UTF-8; a folder name map line that is not UTF-8 was written in
// the Windows code page (Windows-1252).
constexpr bool namesInUtf8 = true;
#endif

// Whether a file name can hold the character: never a path separator of either kind;
// on Windows none of the reserved characters and control characters either.
constexpr bool allowedInFileName(char c) {
    if (c == '/' || c == '\\' || c == 0) return false;
#ifdef _WIN32
    if ((unsigned char)c < 0x20) return false;
    switch (c) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*':
        return false;
    default:
        break;
    }
#endif
    return true;
}

// ---------------------------------------------------------------- input streams

// A buffered binary input stream over a caller-owned buffer. The byte read is inline:
// it only touches the buffer until the buffer is used up.
//
// The window `buffer` holds file bytes [bufferOffset, bufferOffset + len). With more
// buffers (see enableReadAhead) the stream keeps the windows it has read and reads
// the next ones ahead, where the system can, while the caller works on the window; a
// step back into a window it still has needs no new read.
struct InWindow {
    unsigned char* array = nullptr;
    int64_t offset = -1;  // the window holds file bytes [offset, offset + length); -1: none
    size_t length = 0;
    int64_t ticket = -1;  // the system's read into the array, while it is under way
    int error = 0;        // the error code of a read that failed (offset says where)
};
constexpr int maxWindows = 4;

struct InStream {
    intptr_t handle = -1;       // system handle; -1 when closed
    unsigned char* buffer = nullptr;
    size_t capacity = 0;        // of each buffer
    size_t pos = 0;             // next byte in buffer
    size_t len = 0;             // valid bytes in buffer
    int64_t bufferOffset = 0;   // file offset of buffer[0]
    bool error = false;         // stays set once a read has failed
    bool atEnd = false;         // the last refill found no more bytes
    int savedErrno = 0;         // error code of the failing call
    InWindow windows[maxWindows];  // with reading ahead; windows[current] is the one in use
    int windowCount = 0;
    int current = 0;
    bool readsAhead = true;  // with more windows: false when they are only kept (keepWindows)
};

// Opens a file for binary reading; 0 or -1 (the system error code is left current),
// or notRegularFile when what stands at the path (links followed) is there but is no
// regular file: a directory, a FIFO, a device. That test never blocks (a FIFO without
// a writer is not waited for) and leaves nothing open.
constexpr int notRegularFile = -2;
int openInput(InStream& s, const char* path, unsigned char* buffer, size_t capacity);
// Gives an open stream more buffers of its capacity (up to maxWindows - 1), for
// keeping windows and reading ahead. The bytes read are the same with or without them.
void enableReadAhead(InStream& s, unsigned char* const* buffers, int count);
// The same without reading ahead: the stream only keeps the windows it read, so that a
// step back into one of them needs no new read. (For streams read beside others on
// threads of their own: the system's read-ahead worker serves one stream well.)
void keepWindows(InStream& s, unsigned char* const* buffers, int count);
// Closes; 0 or -1.
int closeInput(InStream& s);
// Refills the buffer and returns the next byte, or -1 at the end or on error.
int refillByte(InStream& s);

inline int readByte(InStream& s) {
    if (s.pos < s.len) return s.buffer[s.pos++];
    return refillByte(s);
}

// Makes sure bytes are available in the buffer; returns how many (0 at end or error).
inline size_t available(InStream& s) {
    if (s.pos < s.len) return s.len - s.pos;
    if (refillByte(s) < 0) return 0;
    s.pos--;
    return s.len - s.pos;
}

// Reads up to n bytes; returns how many were read.
size_t readBlock(InStream& s, void* dest, size_t n);
inline int64_t tell(const InStream& s) { return s.bufferOffset + (int64_t)s.pos; }
// Seeks to an absolute offset (beyond the end allowed); 0 or -1. Keeps the buffer
// when the offset lies inside it.
int seek(InStream& s, int64_t offset);
inline bool hasError(const InStream& s) { return s.error; }

// Reads a text line of at most n - 1 bytes into dest (like fgets), dropping the CR of
// a CR LF line end. Returns dest, or nullptr at the end or on error.
char* readTextLine(InStream& s, char* dest, int n);

// ---------------------------------------------------------------- output streams

// With writing behind (see enableWriteBehind) the buffer is cut into parts: a full part
// is handed to a worker that writes the parts out in order while the caller fills the
// next one.
constexpr int maxWriteParts = 8;
struct OutStream {
    intptr_t handle = -1;
    unsigned char* buffer = nullptr;  // the part being filled (the whole buffer without parts)
    size_t capacity = 0;              // of that part
    size_t len = 0;
    bool error = false;
    int64_t flushed = 0;  // bytes handed to the system so far: the file offset of buffer[0]
    // Writing behind: the parts lie one behind the other from `parts`.
    unsigned char* parts = nullptr;
    int partCount = 0;  // 0: no writing behind
    int part = 0;       // the one `buffer` is
    int64_t tickets[maxWriteParts] = {-1, -1, -1, -1, -1, -1, -1, -1};  // each part's write under way, or -1
};

// Opens (creates or truncates) a file for binary writing; 0 or -1.
int openOutput(OutStream& s, const char* path, unsigned char* buffer, size_t capacity);
// Cuts the buffer of an open stream, before anything is written, into `parts` parts
// (2 to maxWriteParts) for writing behind, where the system can (else it leaves the
// stream as it is). The bytes written are the same either way. A write that fails on
// the worker is reported (-1, with its error code current) by the stream's next call
// that waits for it: one that hands a part on and waits for the write out of the next
// part, a flush, a seek; nothing is written behind it.
void enableWriteBehind(OutStream& s, int parts);
// Writes out what the buffer holds and waits until every byte handed over so far has
// been written; 0 or -1 (the error code is left current).
int flushOutput(OutStream& s);
// The slow path of writeBytes: flushes and writes what does not fit.
int writeLarge(OutStream& s, const char* text, size_t n);
// Writes bytes through the buffer; 0 or -1.
inline int writeBytes(OutStream& s, const char* text, size_t n) {
    if (s.capacity - s.len >= n) {
        std::memcpy(s.buffer + s.len, text, n);
        s.len += n;
        return 0;
    }
    return writeLarge(s, text, n);
}
// Closes without flushing (flush first; a write still under way is waited for); 0 or -1.
int closeOutput(OutStream& s);
// The offset in the file at which the next byte written goes.
inline int64_t tellOutput(const OutStream& s) { return s.flushed + (int64_t)s.len; }
// Writes out the buffer and moves the write position to an offset at or before it,
// to write over what follows; 0 or -1 (the error code is left current).
int seekOutput(OutStream& s, int64_t offset);

// ---------------------------------------------------------------- whole files
//
// An output file that appears under its name whole or not at all. It is written under
// a temporary name beside its final name (the final name followed by
// unfinishedSuffix), locked while it is written, and moved to its final name when it
// is finished: without replacing a file that stands there by then (made meanwhile by
// another run), or, with replace, replacing it in one step and keeping its permission
// bits. An unfinished file that no process holds any more (a run was killed) is
// recognised as such, never taken for an output, and removed when a later run writes
// the same file. On an interruption (installInterruptHandler) the unfinished files are
// removed.

constexpr char unfinishedSuffix[] = ".boxmender-tmp";
constexpr size_t wholeFilePathCapacity = 1024;

struct WholeFile {
    OutStream stream;  // write through it with writeBytes; its buffer is the caller's
    char finalPath[wholeFilePathCapacity] = {0};
    char tempPath[wholeFilePathCapacity + sizeof unfinishedSuffix] = {0};
    bool replace = false;
    bool open = false;
    int slot = -1;  // its place among the files an interruption removes
    int failedStep = 0;  // after a -1 of finish or keep: what failed (the steps below)
};
enum WholeFileStep { WholeFileWriting = 1, WholeFileClosing = 2, WholeFileMoving = 3 };

// Results of beginWholeFile and finishWholeFile besides 0 and -1 (-1: failed, the
// system error code is left current).
constexpr int wholeFileExists = -3;     // the final name is taken and replace is off
constexpr int wholeFileBusy = -4;       // another running process writes this file now
constexpr int wholeFileNameTaken = -5;  // the temporary name is held by a file that is not
                                        // an unfinished file of this program
constexpr int wholeFileUnlinked = -6;   // finish: the file's name was gone from the disk

// Begins the file that is to be finalPath: removes an unfinished file of an ended run
// that stands at its temporary name (*removedStale then becomes true), creates and
// locks the temporary file and opens the stream on it. The final name is looked at
// first: with replace off a file there gives wholeFileExists. note is the text an
// interruption prints for this file (copied; nullptr for none). 0 when the stream is
// open; else -1, wholeFileExists, wholeFileBusy or wholeFileNameTaken, and nothing
// is left open or made.
int beginWholeFile(WholeFile& f, const char* finalPath, bool replace, unsigned char* buffer,
                   size_t capacity, const char* note, bool* removedStale);
// Writes out the buffer, makes sure the file still has its name on the disk, gives it
// its permission bits, closes it and moves it to its final name. 0 when the file
// stands under its final name; else -1 (a write, close or move failed),
// wholeFileExists (the final name was taken meanwhile and replace is off) or
// wholeFileUnlinked; in every failure the temporary file is gone.
int finishWholeFile(WholeFile& f);
// Closes the file and removes it. Nothing is moved to the final name.
void abandonWholeFile(WholeFile& f);
// Closes the file and moves it to keepPath instead of its final name, never replacing
// what stands there: 0, or -1 (the temporary file is then removed).
int keepWholeFileAs(WholeFile& f, const char* keepPath);
// Whether the name is that of an unfinished file (ends in unfinishedSuffix).
bool isUnfinishedName(const char* name);

// ---------------------------------------------------------------- interruption

// Installs the handling of SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break
// and the console closing): the unfinished whole files are removed, then say(signal)
// is called once for each removed file with its note, or once with nullptr when there
// was none (it may only use writeStandardError), and the process ends with 128 + the
// signal number (the signal is raised again with its default action); on Windows
// with status 3. SIGPIPE is ignored: a closed pipe is a write error.
void installInterruptHandler(void (*say)(int signal, const char* note));
// Writes the text to standard error at once, unbuffered; usable in say.
void writeStandardError(const char* text);

// ---------------------------------------------------------------- file system

enum PathKind { Missing = 0, File = 1, Directory = 2 };
// What stands at the path (links followed). An error to look it up counts as missing.
PathKind pathKind(const char* path);
// Whether anything stands at the path itself: a link counts, even one whose target is
// missing (writing through it would create a file somewhere else).
bool entryExists(const char* path);
// Creates one directory level; 0 or -1.
int makeDirectory(const char* path);

struct FileIdentity {
    uint64_t device = 0;
    uint64_t index = 0;
    bool valid = false;
};
FileIdentity identityOfPath(const char* path);
// What tells apart the regular files that had the path's identity one after the other
// (the file system's generation of the file's index, where it keeps one and the file
// can be opened): 0 when that cannot be told. A file another process removed can leave
// its identity to a new file.
uint32_t generationOfPath(const char* path);
FileIdentity identityOfStream(const InStream& s);
// The size of the open file; -1 when the system cannot tell.
int64_t sizeOfStream(const InStream& s);
inline bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.valid && b.valid && a.device == b.device && a.index == b.index;
}

// Of the directories ids[0..count), the first one met on the way from the directory
// at path (links followed) up through its parents, as the file system holds them, to
// the root; the directory itself comes first. Its index, or -1 when none of them is
// met or the way up cannot be followed. Identities that match at the same level go by
// their order in ids.
int nearestAncestor(const char* path, const FileIdentity* ids, int count);

// Directory listing by a pattern path ("dir/*.mbx", "dir/*.*"), letters matched
// without regard to case, in the file system's own order.
// NonDirectories: every entry that is not a directory (links followed), regular
// files and others (a FIFO, a device, a link that leads nowhere) alike.
enum ListFilter { FilesOnly = 0, AllEntries = 1, NonDirectories = 2 };
struct DirListing {
    void* handle = nullptr;
    ListFilter filter = FilesOnly;
    char pattern[260] = {0};
    char name[1024] = {0};    // the current entry's name
    bool isDirectory = false; // the current entry is a directory
    bool isRegular = false;   // the current entry is a regular file (links followed)
    char dirPath[1024] = {0};
    bool first = false;
};
// 0 when the listing is open (it may still hold nothing), -1 when the directory
// cannot be listed (error code current).
int openListing(DirListing& l, const char* patternPath, ListFilter filter);
// 1 with the next entry in l.name, 0 at the end, -1 on a read error.
int nextEntry(DirListing& l);
void closeListing(DirListing& l);

// Replaces the last component of path (a file that does not exist under that exact
// name) by the name of the first entry of its directory that matches it without
// regard to ASCII letter case. Leaves path alone when the exact name exists or
// nothing matches. On systems whose names ignore case already, it does nothing.
void resolveNameNoCase(char* path);

// Text in the system's ANSI code page (the one of its file names and folder name
// maps) as UTF-8 into dest, whole characters only, terminated: its length, or -1 where
// the system has no such code page (POSIX) or the text does not convert (the caller
// then takes the code page the files were written in).
int ansiToUtf8(char* dest, size_t capacity, const char* text);

// Whether a path is absolute on this system: it begins with "/"; on Windows with a
// drive letter, a colon and a separator, or with two backslashes.
bool isAbsolutePath(const char* path);

// The full path of a path: absolute against the current directory, "." and ".."
// resolved, no existence test. 0, or -1 when it cannot be formed within
// capacity - 1 characters.
int fullPath(char* dest, size_t capacity, const char* path);

// ---------------------------------------------------------------- clock and zone

int64_t currentTime();
struct CalendarTime {
    int weekday;  // 0 Sunday
    int month;    // 0 January
    int day;      // 1..31
    int hour, minute, second;
    int year;     // e.g. 2005
};
CalendarTime localCalendar(int64_t t);
// Standard-time offset of the system zone in seconds west of Greenwich.
long systemZoneWest();
// The value of an environment variable, or nullptr.
const char* environment(const char* name);

// ---------------------------------------------------------------- console

// Whether standard output is a terminal (a console on Windows), not a file or a pipe.
bool standardOutputIsTerminal();

// ---------------------------------------------------------------- converting threads
//
// Worker threads that convert pieces of a large mailbox beside the main thread, and
// the one lock and the two conditions they and the main thread meet at. A crew
// thread is started with every signal blocked (signals are taken on the main thread)
// and is never joined. The Windows build starts none: crewThreadsAvailable() is 0
// there, and its conversion stays on the main thread.

// How many crew threads the system can run beside the main thread (processors
// online, less one); 0 where there are none to be had.
int crewThreadsAvailable();
// Starts a crew thread running work(argument) with a stack of stackBytes; false when
// the system would not start it.
bool startCrewThread(void (*work)(void*), void* argument, size_t stackBytes);
enum CrewCondition { CrewWorkPosted = 0, CrewWorkDone = 1, CrewResting = 2 };
// A moment's wait awake, in a loop that waits for another thread.
void crewPause();
void lockCrew();
void unlockCrew();
// Waits, with the lock held, until the condition is woken (or spuriously).
void waitCrew(CrewCondition c);
// Wakes one thread that waits on the condition (every one with all); with the lock held.
void wakeCrew(CrewCondition c, bool all = false);

// ---------------------------------------------------------------- errors

// The standard text of the current system error code.
const char* errorText();
// Current system error code; and a way to put one back.
int errorCode();
void setErrorCode(int code);

}  // namespace platform
