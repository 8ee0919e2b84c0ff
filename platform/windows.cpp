// The platform layer for Windows: file streams over Win32 file handles, wildcard
// directory listings with the attribute filter, full paths by GetFullPathName, the
// clock and the zone's bias, and error codes.
//
// Paths and names are byte strings in the ANSI code page, as the program handles
// them everywhere; each call converts them to UTF-16 and uses the wide Win32 calls,
// so that a path longer than MAX_PATH still works (it gets the "\\?\" prefix).
//
// Error codes are C library errno values, as on POSIX, so that errorText() gives the
// same texts ("No such file or directory", "No space left on device"). Every
// function that fails in a Win32 call sets errno from GetLastError() through
// errnoOf() below before it returns -1.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/platform.h"
#include "platform/system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace platform {

namespace {

// ---------------------------------------------------------------- error codes
//
// Win32 error -> errno, as the C runtime maps them for its own file calls, with two
// additions: ERROR_HANDLE_DISK_FULL is a full disk too, and ERROR_DIRECTORY (a path
// that should name a directory and does not) is ENOTDIR.
//
//   ENOENT        FILE_NOT_FOUND, PATH_NOT_FOUND, INVALID_DRIVE, NO_MORE_FILES,
//                 BAD_NETPATH, BAD_NET_NAME, BAD_PATHNAME, FILENAME_EXCED_RANGE
//   EACCES        ACCESS_DENIED, CURRENT_DIRECTORY, NETWORK_ACCESS_DENIED,
//                 CANNOT_MAKE, FAIL_I24, DRIVE_LOCKED, LOCK_FAILED, NOT_LOCKED,
//                 SEEK_ON_DEVICE, and WRITE_PROTECT .. SHARING_BUFFER_EXCEEDED
//                 (sharing and lock violations, not ready, write protected)
//   EEXIST        FILE_EXISTS, ALREADY_EXISTS
//   ENOSPC        DISK_FULL, HANDLE_DISK_FULL
//   EBADF         INVALID_HANDLE, INVALID_TARGET_HANDLE, DIRECT_ACCESS_HANDLE
//   ENOMEM        NOT_ENOUGH_MEMORY, OUTOFMEMORY, ARENA_TRASHED, INVALID_BLOCK,
//                 NOT_ENOUGH_QUOTA
//   EMFILE        TOO_MANY_OPEN_FILES
//   ENOTEMPTY     DIR_NOT_EMPTY
//   ENOTDIR       DIRECTORY
//   EXDEV         NOT_SAME_DEVICE
//   EPIPE         BROKEN_PIPE
//   EAGAIN        NO_PROC_SLOTS, MAX_THRDS_REACHED, NESTING_NOT_ALLOWED
//   EINVAL        everything else
int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_LOCK_FAILED:
    case ERROR_NOT_LOCKED:
    case ERROR_SEEK_ON_DEVICE:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_TARGET_HANDLE:
    case ERROR_DIRECT_ACCESS_HANDLE:
        return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_ARENA_TRASHED:
    case ERROR_INVALID_BLOCK:
    case ERROR_NOT_ENOUGH_QUOTA:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_BROKEN_PIPE:
        return EPIPE;
    case ERROR_NO_PROC_SLOTS:
    case ERROR_MAX_THRDS_REACHED:
    case ERROR_NESTING_NOT_ALLOWED:
        return EAGAIN;
    default:
        if (error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
        return EINVAL;
    }
}

// Sets errno from the thread's last Win32 error; returns -1 for the caller to pass on.
int failFromSystem() {
    errno = errnoOf(GetLastError());
    return -1;
}

// ---------------------------------------------------------------- paths

// Room for any path the program forms (1000 characters), a listing pattern and the
// "\\?\UNC\" prefix.
constexpr int widePathCapacity = 1100;

struct WidePath {
    wchar_t text[widePathCapacity];
};

bool isAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The UTF-16 form of an ANSI path for the wide calls. A full path of MAX_PATH
// characters or more ("X:\..." or "\\server\share\...") gets the "\\?\" prefix that
// lifts the limit; the program only forms full paths, which are already free of
// "." and ".." and use backslashes, as that prefix requires. False (errno set) when
// the path does not convert or does not fit.
bool toWide(const char* path, WidePath& out) {
    constexpr int prefixRoom = 8;  // room for the longest prefix, "\\?\UNC"
    wchar_t* body = out.text + prefixRoom;
    int n = MultiByteToWideChar(CP_ACP, 0, path, -1, body, widePathCapacity - prefixRoom);
    if (n == 0) {
        errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EINVAL;
        return false;
    }
    size_t length = (size_t)n - 1;
    // CreateDirectory allows 12 characters fewer than MAX_PATH: take the lower limit.
    const wchar_t* start = body;
    if (length >= MAX_PATH - 12) {
        if (isAsciiLetter(body[0]) && body[1] == L':' && body[2] == L'\\') {
            start = body - 4;
            std::memcpy(out.text + prefixRoom - 4, L"\\\\?\\", 4 * sizeof(wchar_t));
        } else if (body[0] == L'\\' && body[1] == L'\\' && body[2] != L'?' && body[2] != L'.') {
            // "\\server\share" becomes "\\?\UNC\server\share": the prefix ends in
            // "UNC", which takes the place of the path's first backslash.
            start = body - 6;
            std::memcpy(out.text + prefixRoom - 6, L"\\\\?\\UNC", 7 * sizeof(wchar_t));
        }
    }
    size_t total = (size_t)(body - start) + length + 1;  // with the terminator
    if (start != out.text) std::memmove(out.text, start, total * sizeof(wchar_t));
    return true;
}

// The ANSI form of a UTF-16 name into dest (capacity bytes). usedDefault tells
// whether some character had no ANSI form (and became '?'). False when it does not fit.
bool toAnsi(const wchar_t* text, char* dest, size_t capacity, bool* usedDefault) {
    BOOL lossy = FALSE;
    // A UTF-8 code page has a form for every character and takes no default-character
    // flag (the call would fail with one).
    BOOL* lossyFlag = GetACP() == CP_UTF8 ? nullptr : &lossy;
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, dest, (int)capacity, nullptr, lossyFlag);
    if (usedDefault != nullptr) *usedDefault = lossy != FALSE;
    if (n == 0) {
        if (capacity > 0) dest[0] = 0;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- streams

// Largest count handed to one ReadFile or WriteFile call.
constexpr DWORD maxTransfer = (DWORD)1 << 30;

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

// Writes all n bytes. 0, or -1 with errno set.
int system::writeAll(intptr_t handle, const unsigned char* data, size_t n) {
    HANDLE h = handleOf(handle);
    while (n > 0) {
        DWORD chunk = n > maxTransfer ? maxTransfer : (DWORD)n;
        DWORD put = 0;
        if (!WriteFile(h, data, chunk, &put, nullptr)) return failFromSystem();
        if (put == 0) {  // no progress and no error: treat as a full device
            errno = ENOSPC;
            return -1;
        }
        data += put;
        n -= put;
    }
    return 0;
}

int system::seekHandle(intptr_t handle, int64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(handleOf(handle), to, nullptr, FILE_BEGIN) ? 0 : failFromSystem();
}

// ---------------------------------------------------------------- input streams
//
// The buffer holds the file bytes [bufferOffset, bufferOffset + len); pos is the next
// one to hand out. A refill reads at bufferOffset + len with an OVERLAPPED offset,
// so a seek only has to move the window and the handle's own position never matters.

int openInput(InStream& s, const char* path, unsigned char* buffer, size_t capacity) {
    s = InStream();
    if (buffer == nullptr || capacity == 0) {
        errno = EINVAL;
        return -1;
    }
    WidePath wide;
    if (!toWide(path, wide)) return -1;
    // Only a file on a disk is read: a directory cannot be, and a device name (CON,
    // a serial port) could block the reads.
    DWORD attributes = GetFileAttributesW(wide.text);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return notRegularFile;
    // Others may keep the file open for reading and writing, as with the C library.
    HANDLE h = CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failFromSystem();
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return notRegularFile;
    }
    s.handle = reinterpret_cast<intptr_t>(h);
    s.buffer = buffer;
    s.capacity = capacity;
    return 0;
}

int closeInput(InStream& s) {
    if (s.handle == -1) {
        errno = EBADF;
        return -1;
    }
    system::settleReadAhead(s);
    HANDLE h = handleOf(s.handle);
    s.handle = -1;
    s.pos = s.len = 0;
    if (!CloseHandle(h)) return failFromSystem();
    return 0;
}

// No writing behind here: every buffer is written out in place.
bool system::writesBehind() { return false; }

int64_t system::startWriteBehind(intptr_t, const unsigned char*, size_t) { return -1; }

int system::finishWriteBehind(int64_t) {
    errno = EINVAL;
    return -1;
}

void system::endWritesBehind(intptr_t) {}

// No reading ahead here: every refill reads in place.
int64_t system::startReadAhead(intptr_t, void*, size_t, int64_t) { return -1; }

int64_t system::finishReadAhead(int64_t) {
    errno = EINVAL;
    return -1;
}

int64_t system::readAt(intptr_t handle, void* dest, size_t n, int64_t offset) {
    OVERLAPPED at{};
    at.Offset = (DWORD)((uint64_t)offset & 0xFFFFFFFFu);
    at.OffsetHigh = (DWORD)((uint64_t)offset >> 32);
    DWORD want = n > maxTransfer ? maxTransfer : (DWORD)n;
    DWORD got = 0;
    if (!ReadFile(handleOf(handle), dest, want, &got, &at)) {
        DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;  // a read that starts at or past the end
        errno = errnoOf(error);
        return -1;
    }
    return (int64_t)got;
}

// ---------------------------------------------------------------- output streams

int openOutput(OutStream& s, const char* path, unsigned char* buffer, size_t capacity) {
    s = OutStream();
    if (buffer == nullptr && capacity != 0) {
        errno = EINVAL;
        return -1;
    }
    WidePath wide;
    if (!toWide(path, wide)) return -1;
    HANDLE h = CreateFileW(wide.text, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        // An existing hidden or system file is only replaced when the call names its
        // attributes again; it stays hidden or system. A read-only file is refused.
        DWORD existing = GetFileAttributesW(wide.text);
        DWORD kept = existing == INVALID_FILE_ATTRIBUTES
                         ? 0
                         : existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        if (kept != 0 && !(existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
            h = CreateFileW(wide.text, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, kept,
                            nullptr);
        } else {
            SetLastError(ERROR_ACCESS_DENIED);
        }
    }
    if (h == INVALID_HANDLE_VALUE) return failFromSystem();
    s.handle = reinterpret_cast<intptr_t>(h);
    s.buffer = buffer;
    s.capacity = capacity;
    return 0;
}

int closeOutput(OutStream& s) {
    if (s.handle == -1) {
        errno = EBADF;
        return -1;
    }
    system::settleWriteBehind(s);
    HANDLE h = handleOf(s.handle);
    s.handle = -1;
    s.len = 0;
    if (!CloseHandle(h)) return failFromSystem();
    return 0;
}

// ---------------------------------------------------------------- whole files
//
// The unfinished file is created with the temporary attribute, its mark, and held
// open without sharing for writing or deletion while it is written: that is its
// lock. One that can be opened so is left by an ended run and is removed. When it is
// finished the mark is cleared, the handle closed and the file moved to its name.
// The interruption handler marks every unfinished file for deletion on close; the
// process then ends, which closes them.

namespace {

constexpr int maxActive = 4;
struct ActiveFile {
    volatile LONG used = 0;
    HANDLE handle = INVALID_HANDLE_VALUE;
    char note[wholeFilePathCapacity];
};
ActiveFile active[maxActive];
void (*interruptSay)(int, const char*) = nullptr;
CRITICAL_SECTION activeLock;
bool activeLockReady = false;

void lockActive() {
    if (!activeLockReady) {
        InitializeCriticalSection(&activeLock);
        activeLockReady = true;
    }
    EnterCriticalSection(&activeLock);
}
void unlockActive() { LeaveCriticalSection(&activeLock); }

bool markForDeletion(HANDLE h) {
    FILE_DISPOSITION_INFO info;
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

void dropFile(WholeFile& f) {
    int keep = errno;
    HANDLE h = handleOf(f.stream.handle);
    lockActive();
    if (f.slot >= 0) active[f.slot].used = 0;
    unlockActive();
    f.slot = -1;
    if (f.stream.handle != -1) {
        markForDeletion(h);
        CloseHandle(h);
    }
    f.stream.handle = -1;
    f.stream.len = 0;
    f.open = false;
    errno = keep;
}

// What stands at the temporary name: 1 an unfinished file of an ended run, removed
// now; 2 gone meanwhile (look again); wholeFileBusy, wholeFileNameTaken or -1.
int clearStale(const WidePath& temp) {
    HANDLE h = CreateFileW(temp.text, GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND) return 2;
        if (e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED) return wholeFileBusy;
        return failFromSystem();
    }
    BY_HANDLE_FILE_INFORMATION info;
    int result;
    if (!GetFileInformationByHandle(h, &info)) {
        result = failFromSystem();
    } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_TEMPORARY) ||
               (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        result = wholeFileNameTaken;
    } else {
        result = markForDeletion(h) ? 1 : failFromSystem();
    }
    CloseHandle(h);
    return result;
}

}  // namespace

bool isUnfinishedName(const char* name) {
    size_t n = std::strlen(name), k = sizeof unfinishedSuffix - 1;
    return n > k && _stricmp(name + n - k, unfinishedSuffix) == 0;
}

int beginWholeFile(WholeFile& f, const char* finalPath, bool replace, unsigned char* buffer,
                   size_t capacity, const char* note, bool* removedStale) {
    if (system::prepareWholeFile(f, finalPath, replace, buffer, capacity) != 0) return -1;
    WidePath wideFinal, wideTemp;
    if (!toWide(f.finalPath, wideFinal) || !toWide(f.tempPath, wideTemp)) return -1;
    if (!replace && GetFileAttributesW(wideFinal.text) != INVALID_FILE_ATTRIBUTES) return wholeFileExists;
    for (int attempt = 0; attempt < 8; ++attempt) {
        HANDLE h = CreateFileW(wideTemp.text, GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD e = GetLastError();
            if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return failFromSystem();
            int cleared = clearStale(wideTemp);
            // A file without the mark may be one that another run has just finished
            // and is about to move to its name: look again a little later.
            if (cleared == wholeFileNameTaken && attempt < 7) {
                Sleep(10);
                continue;
            }
            if (cleared == 2) continue;
            if (cleared != 1) return cleared;
            if (removedStale) *removedStale = true;
            continue;
        }
        f.stream = OutStream();
        f.stream.handle = reinterpret_cast<intptr_t>(h);
        f.stream.buffer = buffer;
        f.stream.capacity = capacity;
        f.open = true;
        lockActive();
        for (int k = 0; k < maxActive; ++k) {
            if (active[k].used) continue;
            active[k].handle = h;
            std::snprintf(active[k].note, sizeof active[k].note, "%s", note ? note : "");
            active[k].used = 1;
            f.slot = k;
            break;
        }
        unlockActive();
        return 0;
    }
    return wholeFileBusy;
}

namespace {

// Writes out, clears the mark and closes: 0, or -1 (errno set, the file removed).
int closeForMove(WholeFile& f, int* resultCode) {
    *resultCode = -1;
    HANDLE h = handleOf(f.stream.handle);
    f.failedStep = WholeFileWriting;
    if (flushOutput(f.stream) != 0 || f.stream.error) {
        dropFile(f);
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) && info.nNumberOfLinks == 0) {
        dropFile(f);
        errno = ENOENT;
        *resultCode = wholeFileUnlinked;
        return -1;
    }
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        basic.FileAttributes &= ~(DWORD)FILE_ATTRIBUTE_TEMPORARY;
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    f.failedStep = WholeFileClosing;
    lockActive();
    if (f.slot >= 0) active[f.slot].used = 0;
    unlockActive();
    f.slot = -1;
    f.stream.handle = -1;
    f.open = false;
    if (!CloseHandle(h)) {
        int keep = failFromSystem();
        WidePath temp;
        if (toWide(f.tempPath, temp)) DeleteFileW(temp.text);
        return keep;
    }
    f.failedStep = WholeFileMoving;
    return 0;
}

}  // namespace

int finishWholeFile(WholeFile& f) {
    if (!f.open) {
        errno = EBADF;
        return -1;
    }
    int failure;
    if (closeForMove(f, &failure) != 0) return failure;
    WidePath temp, final;
    if (!toWide(f.tempPath, temp) || !toWide(f.finalPath, final)) return -1;
    if (MoveFileExW(temp.text, final.text, f.replace ? MOVEFILE_REPLACE_EXISTING : 0)) return 0;
    DWORD e = GetLastError();
    DeleteFileW(temp.text);
    SetLastError(e);
    if (!f.replace && (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)) {
        errno = EEXIST;
        return wholeFileExists;
    }
    return failFromSystem();
}

void abandonWholeFile(WholeFile& f) {
    if (f.open) dropFile(f);
}

int keepWholeFileAs(WholeFile& f, const char* keepPath) {
    if (!f.open) {
        errno = EBADF;
        return -1;
    }
    int failure;
    if (closeForMove(f, &failure) != 0) return -1;
    WidePath temp, keep;
    if (!toWide(f.tempPath, temp) || !toWide(keepPath, keep)) return -1;
    if (MoveFileExW(temp.text, keep.text, 0)) return 0;
    int result = failFromSystem();
    DeleteFileW(temp.text);
    return result;
}

// ---------------------------------------------------------------- interruption

namespace {

BOOL WINAPI onConsoleEvent(DWORD event) {
    int number;
    switch (event) {
    case CTRL_C_EVENT: number = 2; break;       // SIGINT
    case CTRL_BREAK_EVENT: number = 21; break;  // SIGBREAK
    case CTRL_CLOSE_EVENT: number = 1; break;
    default: return FALSE;
    }
    bool said = false;
    for (int k = 0; k < maxActive; ++k) {
        if (!active[k].used) continue;
        markForDeletion(active[k].handle);
        if (interruptSay) interruptSay(number, active[k].note);
        said = true;
    }
    if (!said && interruptSay) interruptSay(number, nullptr);
    // The handles close as the process ends, and the marked files go with them.
    TerminateProcess(GetCurrentProcess(), 3);
    return TRUE;
}

}  // namespace

void installInterruptHandler(void (*say)(int signal, const char* note)) {
    interruptSay = say;
    lockActive();
    unlockActive();
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// Line breaks go out as CR LF, as the C library's text streams write them.
void writeStandardError(const char* text) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    while (*text) {
        const char* end = std::strchr(text, '\n');
        DWORD n = (DWORD)(end ? end - text : std::strlen(text));
        if (n > 0) WriteFile(h, text, n, &put, nullptr);
        if (!end) break;
        WriteFile(h, "\r\n", 2, &put, nullptr);
        text = end + 1;
    }
}

// ---------------------------------------------------------------- file system

PathKind pathKind(const char* path) {
    WidePath wide;
    if (!toWide(path, wide)) return Missing;
    DWORD attributes = GetFileAttributesW(wide.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        failFromSystem();  // the reason stays current, as after a failed stat()
        return Missing;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Directory : File;
}

bool entryExists(const char* path) {
    // The attributes of a link are its own, so a link whose target is gone counts.
    WidePath wide;
    if (!toWide(path, wide)) return false;
    return GetFileAttributesW(wide.text) != INVALID_FILE_ATTRIBUTES;
}

int makeDirectory(const char* path) {
    WidePath wide;
    if (!toWide(path, wide)) return -1;
    return CreateDirectoryW(wide.text, nullptr) ? 0 : failFromSystem();
}

int ansiToUtf8(char* dest, size_t capacity, const char* text) {
    // The UTF-16 form on the way: room for a line piece of the address books.
    static wchar_t wide[65536];
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, (int)(sizeof wide / sizeof wide[0]));
    if (n == 0) return -1;
    int m = WideCharToMultiByte(CP_UTF8, 0, wide, -1, dest, (int)capacity, nullptr, nullptr);
    if (m == 0) {
        if (capacity > 0) dest[0] = 0;
        return -1;
    }
    return m - 1;
}

namespace {

// The volume serial number and the file index name a file (or directory) on the
// machine; a handle is needed to ask for them.
FileIdentity identityOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return FileIdentity();
    FileIdentity id;
    id.device = info.dwVolumeSerialNumber;
    id.index = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    id.valid = true;
    return id;
}

}  // namespace

FileIdentity identityOfPath(const char* path) {
    int keep = errno;
    WidePath wide;
    if (!toWide(path, wide)) {
        errno = keep;
        return FileIdentity();
    }
    // No access asked for, only the attributes; backup semantics let a directory
    // be opened too.
    HANDLE h = CreateFileW(wide.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = keep;
        return FileIdentity();
    }
    FileIdentity id = identityOfHandle(h);
    CloseHandle(h);
    errno = keep;
    return id;
}

// The conversion stays on the main thread: no crew threads are started.
int crewThreadsAvailable() { return 0; }
bool startCrewThread(void (*)(void*), void*, size_t) { return false; }
void crewPause() {}
void lockCrew() {}
void unlockCrew() {}
void waitCrew(CrewCondition) {}
void wakeCrew(CrewCondition, bool) {}

FileIdentity identityOfStream(const InStream& s) {
    if (s.handle == -1) return FileIdentity();
    return identityOfHandle(handleOf(s.handle));
}

// The file index of NTFS holds a sequence number that changes when the index is used
// again: the identity tells the files apart already.
uint32_t generationOfPath(const char*) { return 0; }

int64_t sizeOfStream(const InStream& s) {
    LARGE_INTEGER size;
    if (s.handle == -1 || !GetFileSizeEx(handleOf(s.handle), &size)) return -1;
    return (int64_t)size.QuadPart;
}

namespace {

// The length of the root of a final path: "\\?\C:\" or "\\?\UNC\server\share\";
// 0 for any other form.
size_t finalPathRoot(const wchar_t* path, size_t length) {
    if (length >= 7 && std::wcsncmp(path, L"\\\\?\\", 4) == 0 && isAsciiLetter(path[4]) &&
        path[5] == L':' && path[6] == L'\\')
        return 7;
    if (length >= 8 && std::wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        size_t at = 8;
        for (int part = 0; part < 2; ++part) {
            while (at < length && path[at] != L'\\') ++at;
            if (at < length) ++at;
        }
        return at;
    }
    return 0;
}

}  // namespace

// The directory's final path (links and junctions resolved) is cut back one component
// at a time; each directory on the way is asked for its identity.
int nearestAncestor(const char* path, const FileIdentity* ids, int count) {
    int keep = errno;
    WidePath wide;
    if (!toWide(path, wide)) {
        errno = keep;
        return -1;
    }
    HANDLE h = CreateFileW(wide.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = keep;
        return -1;
    }
    WidePath final;
    DWORD n = GetFinalPathNameByHandleW(h, final.text, widePathCapacity, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= (DWORD)widePathCapacity) {
        errno = keep;
        return -1;
    }
    size_t length = n;
    size_t root = finalPathRoot(final.text, length);
    int found = -1;
    while (found < 0 && length > 0) {
        wchar_t cut = final.text[length];
        final.text[length] = 0;
        HANDLE d = CreateFileW(final.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        final.text[length] = cut;
        if (d == INVALID_HANDLE_VALUE) break;
        FileIdentity here = identityOfHandle(d);
        CloseHandle(d);
        for (int k = 0; k < count && found < 0; ++k) {
            if (sameFile(here, ids[k])) found = k;
        }
        if (length <= root || root == 0) break;
        // Up one level: drop the last component (and a separator behind it).
        size_t end = length;
        if (final.text[end - 1] == L'\\') --end;
        while (end > root && final.text[end - 1] != L'\\') --end;
        if (end > root) --end;  // the separator before the component, unless it ends the root
        length = end;
    }
    errno = keep;
    return found;
}

// ---------------------------------------------------------------- listing
//
// FindFirstFile matches the pattern without regard to case, but also against each
// entry's generated short (8.3) name, so "*.mbx" would bring "In.mbxold" (short name
// "IN~1.MBX") along. An entry is therefore kept only when its long name matches the
// pattern itself.

namespace {

using system::foldAscii;
using system::isDotOrDotDot;
using system::matchesPattern;

// Takes a found entry into the listing: its name (the short name when the long
// one has no ANSI form, so that it can still be opened) and its directory flag.
// False when the entry is to be passed over.
bool takeEntry(DirListing& l, const WIN32_FIND_DATAW& found) {
    bool lossy = false;
    if (!toAnsi(found.cFileName, l.name, sizeof l.name, &lossy)) return false;
    if (lossy && found.cAlternateFileName[0] != 0) {
        if (!toAnsi(found.cAlternateFileName, l.name, sizeof l.name, &lossy)) return false;
    }
    if (isDotOrDotDot(l.name)) return false;
    if (!matchesPattern(l.pattern, l.name)) return false;
    l.isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Read-only, hidden, system and archive files are files like any other.
    l.isRegular = !l.isDirectory;
    if (l.filter != AllEntries && l.isDirectory) return false;
    return true;
}

}  // namespace

int openListing(DirListing& l, const char* patternPath, ListFilter filter) {
    closeListing(l);
    l.filter = filter;
    l.name[0] = 0;
    l.isDirectory = false;
    l.first = false;
    const char* last = std::strrchr(patternPath, '\\');
    last = last != nullptr ? last + 1 : patternPath;
    size_t dirLength = (size_t)(last - patternPath);
    if (std::strlen(last) >= sizeof l.pattern || dirLength >= sizeof l.dirPath) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(l.pattern, last);
    std::memcpy(l.dirPath, patternPath, dirLength);
    l.dirPath[dirLength] = 0;

    WidePath wide;
    if (!toWide(patternPath, wide)) return -1;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(wide.text, &found);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // The directory is there, nothing in it matches: an empty listing.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return 0;
        errno = errnoOf(error);
        return -1;
    }
    l.handle = h;
    // The first entry is already in hand; nextEntry hands it out first.
    l.first = takeEntry(l, found);
    return 0;
}

int nextEntry(DirListing& l) {
    if (l.handle == nullptr) return 0;  // an empty listing
    if (l.first) {
        l.first = false;
        return 1;
    }
    WIN32_FIND_DATAW found;
    for (;;) {
        if (!FindNextFileW(static_cast<HANDLE>(l.handle), &found)) {
            DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_FILES) return 0;
            errno = errnoOf(error);
            return -1;
        }
        if (takeEntry(l, found)) return 1;
    }
}

void closeListing(DirListing& l) {
    if (l.handle != nullptr) {
        int keep = errno;
        FindClose(static_cast<HANDLE>(l.handle));
        errno = keep;
        l.handle = nullptr;
    }
    l.first = false;
}

// Windows file names ignore letter case already.
void resolveNameNoCase(char*) {}

// ---------------------------------------------------------------- full path
//
// GetFullPathName: absolute against the current drive and its current directory,
// "." and ".." resolved, '/' taken as '\', nothing looked up. The result must fit
// in capacity - 1 bytes, and a drive letter must name a drive that exists.

bool isAbsolutePath(const char* path) {
    const bool drive =
        isAsciiLetter((wchar_t)(unsigned char)path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    return drive || (path[0] == '\\' && path[1] == '\\');
}

int fullPath(char* dest, size_t capacity, const char* path) {
    if (path[0] == 0) {
        errno = ENOENT;
        return -1;
    }
    if (capacity < 2) {
        errno = ENAMETOOLONG;
        return -1;
    }
    wchar_t widePath[widePathCapacity];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, widePathCapacity) == 0) {
        errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EINVAL;
        return -1;
    }
    wchar_t full[widePathCapacity];
    DWORD n = GetFullPathNameW(widePath, widePathCapacity, full, nullptr);
    if (n == 0) return failFromSystem();
    if (n >= (DWORD)widePathCapacity) {  // the size it would need
        errno = ENAMETOOLONG;
        return -1;
    }
    if (isAsciiLetter(full[0]) && full[1] == L':') {
        wchar_t root[4] = {full[0], L':', L'\\', 0};
        if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) {
            errno = ENOENT;
            return -1;
        }
    }
    if (!toAnsi(full, dest, capacity, nullptr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- clock and zone

namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t unixEpochAsFileTime = 116444736000000000LL;

}  // namespace

int64_t currentTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    int64_t ticks = (int64_t)(((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime);
    return (ticks - unixEpochAsFileTime) / 10000000;
}

// The wall-clock time of the system's zone (its own daylight saving rules applied),
// as the system clock shows it.
CalendarTime localCalendar(int64_t t) {
    CalendarTime c{};
    uint64_t ticks = (uint64_t)(t * 10000000 + unixEpochAsFileTime);
    FILETIME utcTime;
    utcTime.dwLowDateTime = (DWORD)(ticks & 0xFFFFFFFFu);
    utcTime.dwHighDateTime = (DWORD)(ticks >> 32);
    SYSTEMTIME utc, local;
    if (t < 0 || !FileTimeToSystemTime(&utcTime, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        // Out of the system's range: the start of the epoch, a Thursday.
        c.weekday = 4;
        c.day = 1;
        c.year = 1970;
        return c;
    }
    c.weekday = local.wDayOfWeek;
    c.month = local.wMonth - 1;
    c.day = local.wDay;
    c.hour = local.wHour;
    c.minute = local.wMinute;
    c.second = local.wSecond;
    c.year = local.wYear;
    return c;
}

// The zone's bias plus its standard-time bias, in minutes west of Greenwich; the
// daylight bias never enters.
long systemZoneWest() {
    TIME_ZONE_INFORMATION zone;
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 0;
    return ((long)zone.Bias + (long)zone.StandardBias) * 60;
}

const char* environment(const char* name) { return std::getenv(name); }

// ---------------------------------------------------------------- console

// A console answers GetConsoleMode; a file, a pipe and the NUL device do not.
bool standardOutputIsTerminal() {
    DWORD mode = 0;
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// ---------------------------------------------------------------- errors

const char* errorText() { return std::strerror(errno); }
int errorCode() { return errno; }
void setErrorCode(int code) { errno = code; }

}  // namespace platform
