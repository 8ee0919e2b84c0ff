// The platform layer for POSIX systems (Linux first): file streams over plain file
// descriptors, directory listing with case-blind wildcard patterns, lexical path
// expansion, the clock and the zone, and error codes.
//
// Every function keeps errno as the failing system call left it, so that a caller
// can report the failure with errorText() right after the -1.

// 64-bit file offsets also on 32-bit systems; must come before any system header.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "platform/platform.h"
#include "platform/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cstdio>

namespace platform {

namespace {

using system::foldAscii;
using system::isDotOrDotDot;
using system::matchesPattern;

bool equalNoCase(const char* a, const char* b) {
    while (*a && foldAscii((unsigned char)*a) == foldAscii((unsigned char)*b)) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Largest count handed to one read or write call; keeps the result inside ssize_t.
constexpr size_t maxTransfer = (size_t)1 << 30;

// pread that retries when a signal interrupts it. Returns the bytes read (0 at the
// end of the file) or -1 with errno set.
ssize_t preadRetrying(int fd, void* dest, size_t n, int64_t offset) {
    if (n > maxTransfer) n = maxTransfer;
    for (;;) {
        ssize_t got = pread(fd, dest, n, (off_t)offset);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

int64_t system::readAt(intptr_t handle, void* dest, size_t n, int64_t offset) {
    return preadRetrying((int)handle, dest, n, offset);
}

// Loops over short writes and interrupted calls; errno is set by the failing write.
int system::writeAll(intptr_t handle, const unsigned char* data, size_t n) {
    int fd = (int)handle;
    while (n > 0) {
        size_t chunk = n > maxTransfer ? maxTransfer : n;
        ssize_t put = write(fd, data, chunk);
        if (put < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (put == 0) {  // no progress and no error code: treat as a full device
            errno = ENOSPC;
            return -1;
        }
        data += put;
        n -= (size_t)put;
    }
    return 0;
}

// ---------------------------------------------------------------- workers
//
// The reads ahead and the writes behind each run on a worker thread of their own,
// started at the first use and never joined. Signals are taken on the main thread
// only: a worker starts with every signal blocked.

namespace {

// Starts a detached thread with every signal blocked and the given stack.
bool startDetached(void* (*work)(void*), void* argument, size_t stackBytes) {
    sigset_t all, before;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &before) != 0) return false;
    pthread_t thread;
    pthread_attr_t attributes;
    bool made = pthread_attr_init(&attributes) == 0;
    if (made) (void)pthread_attr_setstacksize(&attributes, stackBytes);
    if (made) (void)pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    made = made && pthread_create(&thread, &attributes, work, argument) == 0;
    (void)pthread_attr_destroy(&attributes);
    (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return made;
}

// The worker needs little stack: a small one keeps the memory in use small.
bool startWorker(void* (*work)(void*)) { return startDetached(work, nullptr, 64 * 1024); }

// Waits awake for a while for a flag that is about to be set: going to sleep and being
// woken again costs more than the wait.
void spinFor(const std::atomic<bool>& flag) {
    for (int spin = 0; spin < 4000 && !flag.load(std::memory_order_acquire); ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

}  // namespace

// ---------------------------------------------------------------- converting threads

namespace {

pthread_mutex_t crewLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t crewConditions[3] = {PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER};

struct CrewStart {
    void (*work)(void*);
    void* argument;
};
CrewStart crewStarts[64];
std::atomic<int> crewStarted{0};

void* runCrewThread(void* start) {
    const CrewStart s = *static_cast<CrewStart*>(start);
    s.work(s.argument);
    return nullptr;
}

}  // namespace

int crewThreadsAvailable() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 1 ? (int)(online - 1) : 0;
}

bool startCrewThread(void (*work)(void*), void* argument, size_t stackBytes) {
    const int k = crewStarted.fetch_add(1);
    if (k >= (int)(sizeof crewStarts / sizeof crewStarts[0])) return false;
    crewStarts[k] = CrewStart{work, argument};
    return startDetached(runCrewThread, &crewStarts[k], stackBytes);
}

void crewPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void lockCrew() { pthread_mutex_lock(&crewLock); }
void unlockCrew() { pthread_mutex_unlock(&crewLock); }
void waitCrew(CrewCondition c) { pthread_cond_wait(&crewConditions[c], &crewLock); }
void wakeCrew(CrewCondition c, bool all) {
    if (all) pthread_cond_broadcast(&crewConditions[c]);
    else pthread_cond_signal(&crewConditions[c]);
}

// ---------------------------------------------------------------- reading ahead
//
// One worker thread, started at the first read ahead, does the reads in the order
// they are posted, two at most. The caller posts a read and later waits for its
// result; requests, results and error codes travel under the lock. Each request's
// "done" is also atomic, so that a caller whose read is about done can wait for it
// without going to sleep. Results may be taken in any order: a request's place is
// free again only when its own result has been taken.

namespace {

struct ReadRequest {
    int fd = -1;
    void* dest = nullptr;
    size_t n = 0;
    int64_t offset = 0;
    int64_t got = 0;
    int error = 0;
    int64_t ticket = -1;            // the read's ticket while the place is taken; -1: free
    std::atomic<bool> done{false};  // the worker has put the result
};

struct ReadAhead {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    bool started = false;  // the worker runs
    ReadRequest requests[2];
    int64_t nextTicket = 0;  // the ticket the next read gets
    int64_t nextToRun = 0;   // the ticket the worker reads next
} ahead;

// The place of the read with the ticket, or -1. Only the caller's thread changes the
// tickets, so it may look without the lock.
int placeOf(int64_t ticket) {
    for (int k = 0; k < 2; ++k) {
        if (ahead.requests[k].ticket == ticket) return k;
    }
    return -1;
}

void* readAheadWorker(void*) {
    pthread_mutex_lock(&ahead.lock);
    for (;;) {
        int k;
        while ((k = placeOf(ahead.nextToRun)) < 0) pthread_cond_wait(&ahead.changed, &ahead.lock);
        ReadRequest& r = ahead.requests[k];
        const int fd = r.fd;
        void* const dest = r.dest;
        const size_t n = r.n;
        const int64_t offset = r.offset;
        ++ahead.nextToRun;
        pthread_mutex_unlock(&ahead.lock);
        const ssize_t got = preadRetrying(fd, dest, n, offset);
        const int error = got < 0 ? errno : 0;
        pthread_mutex_lock(&ahead.lock);
        r.got = got;
        r.error = error;
        r.done.store(true, std::memory_order_release);
        pthread_cond_broadcast(&ahead.changed);
    }
    return nullptr;
}

}  // namespace

int64_t system::startReadAhead(intptr_t handle, void* dest, size_t n, int64_t offset) {
    pthread_mutex_lock(&ahead.lock);
    if (!ahead.started) {
        if (!startWorker(readAheadWorker)) {
            pthread_mutex_unlock(&ahead.lock);
            return -1;
        }
        ahead.started = true;
    }
    const int k = placeOf(-1);
    if (k < 0) {
        pthread_mutex_unlock(&ahead.lock);
        return -1;
    }
    ReadRequest& r = ahead.requests[k];
    r.fd = (int)handle;
    r.dest = dest;
    r.n = n;
    r.offset = offset;
    r.done.store(false, std::memory_order_relaxed);
    r.ticket = ahead.nextTicket++;
    pthread_cond_broadcast(&ahead.changed);
    pthread_mutex_unlock(&ahead.lock);
    return r.ticket;
}

int64_t system::finishReadAhead(int64_t ticket) {
    const int k = placeOf(ticket);
    if (k < 0) {
        errno = EINVAL;
        return -1;
    }
    ReadRequest& r = ahead.requests[k];
    spinFor(r.done);
    pthread_mutex_lock(&ahead.lock);
    while (!r.done.load(std::memory_order_relaxed)) pthread_cond_wait(&ahead.changed, &ahead.lock);
    const int64_t got = r.got;
    const int error = r.error;
    r.ticket = -1;
    pthread_mutex_unlock(&ahead.lock);
    if (got < 0) errno = error;
    return got;
}

// ---------------------------------------------------------------- writing behind
//
// One worker thread, started at the first write behind, writes the posted buffers out
// one at a time in the order they were posted; each caller later takes the result of
// each of its writes. A write that failed stops its handle's later writes in the queue
// (they fail with the same error, unwritten), so that nothing is written behind a
// failed write, until the stream is settled before its handle is closed.

namespace {

constexpr int writeQueue = 16;

struct WriteRequest {
    intptr_t handle = -1;
    const unsigned char* data = nullptr;
    size_t n = 0;
    int error = 0;                  // 0 when the write succeeded
    bool inUse = false;             // posted, and its result not taken yet
    std::atomic<bool> done{false};  // the worker has put the result
};

struct WriteBehind {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t posted = PTHREAD_COND_INITIALIZER;    // the worker waits for a write
    pthread_cond_t finished = PTHREAD_COND_INITIALIZER;  // a caller waits for a result
    bool started = false;       // the worker runs
    bool workerWaits = false;   // the worker sleeps on `posted`
    int callersWaiting = 0;     // callers asleep on `finished`
    WriteRequest requests[writeQueue];  // ticket t is requests[t % writeQueue]
    int64_t nextTicket = 0;             // the ticket the next write gets
    int64_t nextToWrite = 0;            // the ticket the worker writes next
    intptr_t failedHandle = -1;         // the handle whose write failed, until it is settled
    int failedError = 0;
} behind;

void* writeBehindWorker(void*) {
    pthread_mutex_lock(&behind.lock);
    for (;;) {
        while (behind.nextToWrite == behind.nextTicket) {
            behind.workerWaits = true;
            pthread_cond_wait(&behind.posted, &behind.lock);
            behind.workerWaits = false;
        }
        WriteRequest& r = behind.requests[behind.nextToWrite % writeQueue];
        const intptr_t handle = r.handle;
        const unsigned char* const data = r.data;
        const size_t n = r.n;
        const bool stopped = handle == behind.failedHandle;
        pthread_mutex_unlock(&behind.lock);
        const int error = stopped ? behind.failedError : system::writeAll(handle, data, n) != 0 ? errno : 0;
        pthread_mutex_lock(&behind.lock);
        if (error != 0 && !stopped) {
            behind.failedHandle = handle;
            behind.failedError = error;
        }
        r.error = error;
        r.done.store(true, std::memory_order_release);
        ++behind.nextToWrite;
        if (behind.callersWaiting > 0) pthread_cond_broadcast(&behind.finished);
    }
    return nullptr;
}

}  // namespace

bool system::writesBehind() { return true; }

int64_t system::startWriteBehind(intptr_t handle, const unsigned char* data, size_t n) {
    pthread_mutex_lock(&behind.lock);
    if (!behind.started) {
        if (!startWorker(writeBehindWorker)) {
            pthread_mutex_unlock(&behind.lock);
            return -1;
        }
        behind.started = true;
    }
    WriteRequest& r = behind.requests[behind.nextTicket % writeQueue];
    if (r.inUse) {  // the queue is full
        pthread_mutex_unlock(&behind.lock);
        return -1;
    }
    r.handle = handle;
    r.data = data;
    r.n = n;
    r.error = 0;
    r.inUse = true;
    r.done.store(false, std::memory_order_relaxed);
    const int64_t ticket = behind.nextTicket++;
    if (behind.workerWaits) pthread_cond_signal(&behind.posted);
    pthread_mutex_unlock(&behind.lock);
    return ticket;
}

int system::finishWriteBehind(int64_t ticket) {
    // Only the callers post and take, so the place may be looked at without the lock.
    if (ticket < 0 || ticket >= behind.nextTicket || !behind.requests[ticket % writeQueue].inUse ||
        ticket + writeQueue < behind.nextTicket) {
        errno = EINVAL;
        return -1;
    }
    WriteRequest& r = behind.requests[ticket % writeQueue];
    spinFor(r.done);
    pthread_mutex_lock(&behind.lock);
    while (!r.done.load(std::memory_order_acquire)) {
        ++behind.callersWaiting;
        pthread_cond_wait(&behind.finished, &behind.lock);
        --behind.callersWaiting;
    }
    const int error = r.error;
    r.inUse = false;
    pthread_mutex_unlock(&behind.lock);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

void system::endWritesBehind(intptr_t handle) {
    pthread_mutex_lock(&behind.lock);
    if (behind.failedHandle == handle) behind.failedHandle = -1;
    pthread_mutex_unlock(&behind.lock);
}

// ---------------------------------------------------------------- input streams
//
// The buffer holds the file bytes [bufferOffset, bufferOffset + len); pos is the next
// one to hand out. A refill reads at bufferOffset + len, so a seek only has to
// move the window; no file position is kept by the system (pread throughout).

int openInput(InStream& s, const char* path, unsigned char* buffer, size_t capacity) {
    system::settleReadAhead(s);  // a stream left open must not be read into any more
    s = InStream();
    if (buffer == nullptr || capacity == 0) {
        errno = EINVAL;
        return -1;
    }
    // Only a regular file is opened: a FIFO or a device could block the open or the
    // reads, or never end. The look before the open spares a device its open; the
    // look at the open file, which O_NONBLOCK lets through at once, is the one that
    // counts, in case the entry changed in between.
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return notRegularFile;
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int looked = fstat(fd, &st) != 0 ? -1 : S_ISREG(st.st_mode) ? 0 : notRegularFile;
    if (looked != 0) {
        int keep = errno;
        close(fd);
        errno = keep;
        return looked;
    }
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    // Mailboxes are read front to back (with short steps back). Only a hint: its
    // result is ignored, and it leaves errno alone.
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    s.handle = fd;
    s.buffer = buffer;
    s.capacity = capacity;
    return 0;
}

int closeInput(InStream& s) {
    if (s.handle < 0) {
        errno = EBADF;
        return -1;
    }
    system::settleReadAhead(s);
    int fd = (int)s.handle;
    s.handle = -1;
    s.pos = s.len = 0;
    // Linux releases the descriptor even when close reports EINTR; never retry.
    if (close(fd) != 0 && errno != EINTR) return -1;
    return 0;
}

// ---------------------------------------------------------------- output streams
//
// After a failed write the stream's buffered bytes are dropped and `error` stays
// set; the file is incomplete and the caller gives the job up.

int system::seekHandle(intptr_t handle, int64_t offset) {
    return lseek((int)handle, (off_t)offset, SEEK_SET) == (off_t)-1 ? -1 : 0;
}

int openOutput(OutStream& s, const char* path, unsigned char* buffer, size_t capacity) {
    s = OutStream();
    if (buffer == nullptr && capacity != 0) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    s.handle = fd;
    s.buffer = buffer;
    s.capacity = capacity;
    return 0;
}

int closeOutput(OutStream& s) {
    if (s.handle < 0) {
        errno = EBADF;
        return -1;
    }
    system::settleWriteBehind(s);
    int fd = (int)s.handle;
    s.handle = -1;
    s.len = 0;
    // A close can report a delayed write error (NFS, quotas): that is a failure.
    // EINTR is not: Linux has released the descriptor already.
    if (close(fd) != 0 && errno != EINTR) return -1;
    return 0;
}

// ---------------------------------------------------------------- whole files
//
// The unfinished file carries two marks: its name (the final name and
// unfinishedSuffix) and its permission bits, write for the owner alone, which it has
// only while it is unfinished; an exclusive flock is held on it while it is written.
// An unfinished file that no process holds is left by an ended run and is removed;
// the lock is taken before it is, so that a file that another run has just made is
// never taken for one. The open handles of the unfinished files are kept where the
// interruption handler finds them.

namespace {

constexpr mode_t unfinishedMode = S_IWUSR;
constexpr int maxActive = 4;

struct ActiveFile {
    volatile sig_atomic_t used = 0;
    char tempPath[sizeof WholeFile::tempPath];
    char note[wholeFilePathCapacity];
};
ActiveFile active[maxActive];
void (*interruptSay)(int, const char*) = nullptr;

mode_t creationMask() {
    static mode_t mask = (mode_t)-1;
    if (mask == (mode_t)-1) {
        mask = umask(0);
        umask(mask);
    }
    return mask;
}

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Signals that end the run wait while a file is moved to its name and while the list
// of unfinished files changes.
struct InterruptsHeld {
    sigset_t old;
    InterruptsHeld() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// The handler looks only at entries in use, and an entry is put in use when it is
// complete: no signal needs to wait here.
int enlist(const char* tempPath, const char* note) {
    for (int k = 0; k < maxActive; ++k) {
        if (active[k].used) continue;
        std::snprintf(active[k].tempPath, sizeof active[k].tempPath, "%s", tempPath);
        std::snprintf(active[k].note, sizeof active[k].note, "%s", note ? note : "");
        active[k].used = 1;
        return k;
    }
    return -1;
}

void delist(WholeFile& f) {
    if (f.slot >= 0) active[f.slot].used = 0;
    f.slot = -1;
}

// Whether the temporary file at the path is still the one open at fd.
bool stillNamed(int fd, const char* path) {
    struct stat byHandle, byName;
    return fstat(fd, &byHandle) == 0 && lstat(path, &byName) == 0 && sameEntry(byHandle, byName);
}

// What stands at the temporary name when it could not be made: 1 it was an unfinished
// file of an ended run and is removed now; 2 it went away or changed meanwhile (look
// again); wholeFileBusy, wholeFileNameTaken, or -1 when it cannot be looked at.
int clearStale(const char* tempPath) {
    struct stat st;
    if (lstat(tempPath, &st) != 0) return errno == ENOENT ? 2 : -1;
    if (!S_ISREG(st.st_mode)) return wholeFileNameTaken;
    // The lock first: a run that is finishing the file has given it its final bits
    // already, and holds it until it has moved it to its name.
    int fd = open(tempPath, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 2 : errno == EACCES ? wholeFileBusy : -1;
    int result;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = wholeFileBusy;  // held, or no locks here: left alone
    } else {
        struct stat held;
        if (fstat(fd, &held) != 0 || !stillNamed(fd, tempPath)) {
            result = 2;  // changed meanwhile: look again
        } else if (!S_ISREG(held.st_mode) || (held.st_mode & 07777) != unfinishedMode) {
            result = wholeFileNameTaken;
        } else {
            result = unlink(tempPath) == 0 ? 1 : errno == ENOENT ? 2 : -1;
        }
    }
    int keep = errno;
    close(fd);
    errno = keep;
    return result;
}

// Moves the file from to the name to without replacing what stands there: 0, or -1
// with EEXIST when something does.
int moveNoReplace(const char* from, const char* to) {
#if defined(SYS_renameat2) && defined(AT_FDCWD)
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */) == 0) return 0;
    if (errno != ENOSYS && errno != EINVAL && errno != ENOTSUP) return -1;
#endif
    // A second name, then the first one dropped: the link is refused where the name
    // is taken.
    if (link(from, to) == 0) {
        (void)unlink(from);
        return 0;
    }
    if (errno == EEXIST) return -1;
    // A file system without links: look, then move.
    struct stat st;
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to) == 0 ? 0 : -1;
}

// Closes the stream's handle and removes the temporary file if it still has its name.
void dropFile(WholeFile& f) {
    int keep = errno;
    system::settleWriteBehind(f.stream);  // no write may go on into a closed handle
    int fd = (int)f.stream.handle;
    if (fd >= 0) {
        if (stillNamed(fd, f.tempPath)) (void)unlink(f.tempPath);
        close(fd);
    }
    f.stream.handle = -1;
    f.stream.len = 0;
    f.open = false;
    delist(f);
    errno = keep;
}

// The permission bits of the finished file: those of the file it replaces, else what
// a new file gets.
mode_t finishedMode(const WholeFile& f) {
    struct stat st;
    if (f.replace && stat(f.finalPath, &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return 0666 & ~creationMask();
}

// Writes out, checks the name, sets the bits and closes the handle, keeping the lock
// on a second handle: that handle, or -1 (errno set; the file is removed).
int closeForMove(WholeFile& f, int* resultCode) {
    *resultCode = -1;
    int fd = (int)f.stream.handle;
    f.failedStep = WholeFileWriting;
    if (flushOutput(f.stream) != 0 || f.stream.error) {
        if (!f.stream.error) f.stream.error = true;
        dropFile(f);
        return -1;
    }
    struct stat st, byName;
    if (fstat(fd, &st) != 0) {
        dropFile(f);
        return -1;
    }
    if (st.st_nlink == 0 || lstat(f.tempPath, &byName) != 0 || !sameEntry(st, byName)) {
        dropFile(f);
        errno = ENOENT;
        *resultCode = wholeFileUnlinked;
        return -1;
    }
    if (fchmod(fd, finishedMode(f)) != 0) {
        dropFile(f);
        return -1;
    }
    // A close may report a delayed write error; the lock stays with the second handle.
    int lockHolder = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lockHolder < 0) {
        dropFile(f);
        return -1;
    }
    f.stream.handle = lockHolder;
    f.failedStep = WholeFileClosing;
    if (close(fd) != 0 && errno != EINTR) {
        dropFile(f);
        return -1;
    }
    f.failedStep = WholeFileMoving;
    return lockHolder;
}

}  // namespace

bool isUnfinishedName(const char* name) {
    size_t n = std::strlen(name), k = sizeof unfinishedSuffix - 1;
    return n > k && std::strcmp(name + n - k, unfinishedSuffix) == 0;
}

int beginWholeFile(WholeFile& f, const char* finalPath, bool replace, unsigned char* buffer,
                   size_t capacity, const char* note, bool* removedStale) {
    if (system::prepareWholeFile(f, finalPath, replace, buffer, capacity) != 0) return -1;
    struct stat st;
    if (!replace && lstat(finalPath, &st) == 0) return wholeFileExists;

    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd;
        do {
            fd = open(f.tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, unfinishedMode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno != EEXIST) return -1;
            int cleared = clearStale(f.tempPath);
            if (cleared == 2) continue;
            if (cleared != 1) return cleared;
            if (removedStale) *removedStale = true;
            continue;
        }
        // The marks: the bits (whatever the mask; a usual one leaves them), then the
        // lock. A run that took the file for one of an ended run in between has
        // removed it, and it has no name any more: start again. (A file system
        // without locks leaves the file unlocked: clearStale then takes it for one
        // that is being written, never for one to remove.)
        bool unlocked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        struct stat st;
        bool marked = (creationMask() & unfinishedMode) == 0 || fchmod(fd, unfinishedMode) == 0;
        if (!marked || unlocked || fstat(fd, &st) != 0 || st.st_nlink == 0) {
            int keep = errno;
            if (stillNamed(fd, f.tempPath)) (void)unlink(f.tempPath);
            close(fd);
            errno = keep;
            continue;
        }
        f.stream = OutStream();
        f.stream.handle = fd;
        f.stream.buffer = buffer;
        f.stream.capacity = capacity;
        f.open = true;
        f.slot = enlist(f.tempPath, note);
        return 0;
    }
    return wholeFileBusy;
}

int finishWholeFile(WholeFile& f) {
    if (!f.open) {
        errno = EBADF;
        return -1;
    }
    int failure;
    int lockHolder = closeForMove(f, &failure);
    if (lockHolder < 0) return failure;
    int moved;
    {
        InterruptsHeld held;
        moved = f.replace ? rename(f.tempPath, f.finalPath) : moveNoReplace(f.tempPath, f.finalPath);
        if (moved == 0) delist(f);
    }
    if (moved != 0) {
        int exists = errno == EEXIST;
        dropFile(f);
        if (exists) errno = EEXIST;
        return exists ? wholeFileExists : -1;
    }
    close(lockHolder);
    f.stream.handle = -1;
    f.open = false;
    return 0;
}

void abandonWholeFile(WholeFile& f) {
    if (f.open) dropFile(f);
}

int keepWholeFileAs(WholeFile& f, const char* keepPath) {
    if (!f.open) {
        errno = EBADF;
        return -1;
    }
    bool replace = f.replace;
    f.replace = false;
    int failure;
    // What was written before the fault is kept; a write that fails now ends it too.
    int lockHolder = closeForMove(f, &failure);
    f.replace = replace;
    if (lockHolder < 0) return -1;
    int moved;
    {
        InterruptsHeld held;
        moved = moveNoReplace(f.tempPath, keepPath);
        if (moved == 0) delist(f);
    }
    if (moved != 0) {
        dropFile(f);
        return -1;
    }
    close(lockHolder);
    f.stream.handle = -1;
    f.open = false;
    return 0;
}

// ---------------------------------------------------------------- interruption

namespace {

void onInterrupt(int signalNumber) {
    bool said = false;
    for (int k = 0; k < maxActive; ++k) {
        if (!active[k].used) continue;
        (void)unlink(active[k].tempPath);
        active[k].used = 0;
        if (interruptSay) interruptSay(signalNumber, active[k].note);
        said = true;
    }
    if (!said && interruptSay) interruptSay(signalNumber, nullptr);
    struct sigaction d;
    std::memset(&d, 0, sizeof d);
    d.sa_handler = SIG_DFL;
    sigemptyset(&d.sa_mask);
    sigaction(signalNumber, &d, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signalNumber);
    _exit(128 + signalNumber);
}

}  // namespace

void installInterruptHandler(void (*say)(int signal, const char* note)) {
    interruptSay = say;
    struct sigaction a;
    std::memset(&a, 0, sizeof a);
    a.sa_handler = onInterrupt;
    sigemptyset(&a.sa_mask);
    sigaddset(&a.sa_mask, SIGINT);
    sigaddset(&a.sa_mask, SIGTERM);
    sigaddset(&a.sa_mask, SIGHUP);
    const int handled[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : handled) {
        struct sigaction old;
        // A signal ignored when the run began (nohup, a background job) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &a, nullptr);
    }
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void writeStandardError(const char* text) {
    size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t put = write(STDERR_FILENO, text, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        text += put;
        n -= (size_t)put;
    }
}

// ---------------------------------------------------------------- file system

PathKind pathKind(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return Missing;
    return S_ISDIR(st.st_mode) ? Directory : File;
}

bool entryExists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

int makeDirectory(const char* path) { return mkdir(path, 0777) == 0 ? 0 : -1; }

int ansiToUtf8(char*, size_t, const char*) { return -1; }

namespace {

FileIdentity identityOf(const struct stat& st) {
    FileIdentity id;
    id.device = (uint64_t)st.st_dev;
    id.index = (uint64_t)st.st_ino;
    id.valid = true;
    return id;
}

}  // namespace

FileIdentity identityOfPath(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return FileIdentity();
    return identityOf(st);
}

uint32_t generationOfPath(const char* path) {
#if defined(FS_IOC_GETVERSION)
    const int saved = errno;
    struct stat st;
    uint32_t generation = 0;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
        const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            long g = 0;
            if (ioctl(fd, FS_IOC_GETVERSION, &g) == 0) generation = (uint32_t)g;
            close(fd);
        }
    }
    errno = saved;
    return generation;
#else
    (void)path;
    return 0;
#endif
}

FileIdentity identityOfStream(const InStream& s) {
    struct stat st;
    if (s.handle < 0 || fstat((int)s.handle, &st) != 0) return FileIdentity();
    return identityOf(st);
}

int64_t sizeOfStream(const InStream& s) {
    struct stat st;
    if (s.handle < 0 || fstat((int)s.handle, &st) != 0) return -1;
    return (int64_t)st.st_size;
}

namespace {

// A directory handle that needs no read permission where the system has one.
#ifdef O_PATH
constexpr int directoryHandleFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directoryHandleFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Levels climbed at most: far more than any path of 1000 characters has.
constexpr int maxClimb = 4096;

}  // namespace

int nearestAncestor(const char* path, const FileIdentity* ids, int count) {
    int keep = errno;
    int fd = open(path, directoryHandleFlags);
    int found = -1;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        for (int level = 0; level < maxClimb && found < 0; ++level) {
            FileIdentity here = identityOf(st);
            for (int k = 0; k < count && found < 0; ++k) {
                if (sameFile(here, ids[k])) found = k;
            }
            if (found >= 0) break;
            int parent = openat(fd, "..", directoryHandleFlags);
            close(fd);
            fd = parent;
            struct stat up;
            if (fd < 0 || fstat(fd, &up) != 0) break;
            if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) break;  // the root
            st = up;
        }
    }
    if (fd >= 0) close(fd);
    errno = keep;
    return found;
}

// ---------------------------------------------------------------- listing

namespace {

// Splits a path at its last '/': the directory part goes to dir ("." when there is
// no '/', "/" for a name right under the root), the position of the last component
// is returned. nullptr when the directory part does not fit.
const char* splitPath(const char* path, char* dir, size_t dirCapacity) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        if (dirCapacity < 2) return nullptr;
        std::strcpy(dir, ".");
        return path;
    }
    size_t n = slash == path ? 1 : (size_t)(slash - path);
    if (n >= dirCapacity) return nullptr;
    std::memcpy(dir, path, n);
    dir[n] = 0;
    return slash + 1;
}


}  // namespace

int openListing(DirListing& l, const char* patternPath, ListFilter filter) {
    closeListing(l);
    l.filter = filter;
    l.name[0] = 0;
    l.isDirectory = false;
    l.first = false;
    const char* last = splitPath(patternPath, l.dirPath, sizeof l.dirPath);
    if (last == nullptr || std::strlen(last) >= sizeof l.pattern) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(l.pattern, last);
    DIR* dir = opendir(l.dirPath);
    if (dir == nullptr) return -1;
    l.handle = dir;
    return 0;
}

int nextEntry(DirListing& l) {
    DIR* dir = static_cast<DIR*>(l.handle);
    if (dir == nullptr) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(dir);
        if (e == nullptr) return errno != 0 ? -1 : 0;
        const char* name = e->d_name;
        if (isDotOrDotDot(name)) continue;
        if (std::strlen(name) >= sizeof l.name) continue;  // cannot be handed out whole
        if (!matchesPattern(l.pattern, name)) continue;

        // The entry's kind, links followed. The directory entry's own type saves
        // the stat where it is known and is not a link.
        bool isDir, isRegular;
#ifdef DT_UNKNOWN
        if (e->d_type == DT_REG || e->d_type == DT_DIR) {
            isDir = e->d_type == DT_DIR;
            isRegular = e->d_type == DT_REG;
        } else
#endif
        {
            struct stat st;
            if (fstatat(dirfd(dir), name, &st, 0) == 0) {
                isDir = S_ISDIR(st.st_mode);
                isRegular = S_ISREG(st.st_mode);
            } else {
                isDir = isRegular = false;  // a dangling link or an entry gone since
            }
        }
        if (l.filter == FilesOnly && !isRegular) continue;
        if (l.filter == NonDirectories && isDir) continue;
        std::strcpy(l.name, name);
        l.isDirectory = isDir;
        l.isRegular = isRegular;
        return 1;
    }
}

void closeListing(DirListing& l) {
    if (l.handle != nullptr) {
        int keep = errno;
        closedir(static_cast<DIR*>(l.handle));
        errno = keep;
        l.handle = nullptr;
    }
}

void resolveNameNoCase(char* path) {
    struct stat st;
    if (lstat(path, &st) == 0) return;  // the exact name exists
    char dirPath[PATH_MAX];
    char* last = const_cast<char*>(splitPath(path, dirPath, sizeof dirPath));
    if (last == nullptr || *last == 0) return;
    int keep = errno;
    if (DIR* dir = opendir(dirPath)) {
        while (struct dirent* e = readdir(dir)) {
            if (equalNoCase(e->d_name, last)) {
                std::memcpy(last, e->d_name, std::strlen(last));  // same length
                break;
            }
        }
        closedir(dir);
    }
    errno = keep;
}

// ---------------------------------------------------------------- full path
//
// The path is expanded without looking at the file system. Components are taken
// from the right: a ".." drops the next real component to its left, so the result
// can be built backwards at the end of dest and stays exact even when a longer
// intermediate form would not fit. Only the result must fit.
// dest must not overlap path.

namespace {

struct PathBuilder {
    char* dest;
    size_t start;        // dest[start..] holds the result built so far
    int pendingUp = 0;   // ".." components still to apply
    bool overflow = false;
    bool empty = true;   // no component kept yet
};

// Takes the components of text[0..n) from right to left into the builder.
void takeComponents(PathBuilder& b, const char* text, size_t n) {
    size_t end = n;
    while (end > 0 && !b.overflow) {
        while (end > 0 && text[end - 1] == '/') --end;
        size_t begin = end;
        while (begin > 0 && text[begin - 1] != '/') --begin;
        size_t len = end - begin;
        const char* comp = text + begin;
        end = begin;
        if (len == 0 || (len == 1 && comp[0] == '.')) continue;
        if (len == 2 && comp[0] == '.' && comp[1] == '.') {
            b.pendingUp++;
            continue;
        }
        if (b.pendingUp > 0) {
            b.pendingUp--;
            continue;
        }
        if (b.start < len + 1) {
            b.overflow = true;
            return;
        }
        b.start -= len;
        std::memcpy(b.dest + b.start, comp, len);
        b.dest[--b.start] = '/';
        b.empty = false;
    }
}

}  // namespace

bool isAbsolutePath(const char* path) { return path[0] == '/'; }

int fullPath(char* dest, size_t capacity, const char* path) {
    size_t pathLen = std::strlen(path);
    if (pathLen == 0) {
        errno = ENOENT;
        return -1;
    }
    if (capacity < 2) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char cwd[PATH_MAX];
    if (path[0] != '/' && getcwd(cwd, sizeof cwd) == nullptr) return -1;

    PathBuilder b;
    b.dest = dest;
    b.start = capacity - 1;
    dest[b.start] = 0;
    // A trailing '/' of the input stays (callers strip one themselves).
    bool trailingSlash = pathLen > 1 && path[pathLen - 1] == '/';
    if (trailingSlash) dest[--b.start] = '/';

    takeComponents(b, path, pathLen);
    if (path[0] != '/') takeComponents(b, cwd, std::strlen(cwd));
    if (b.overflow) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Excess ".." stops at the root. Nothing kept: the result is the root itself,
    // which the trailing '/' may already be.
    if (b.empty && !trailingSlash) dest[--b.start] = '/';
    std::memmove(dest, dest + b.start, capacity - b.start);
    return 0;
}

// ---------------------------------------------------------------- clock and zone

int64_t currentTime() { return (int64_t)time(nullptr); }

CalendarTime localCalendar(int64_t t) {
    CalendarTime c{};
    time_t when = (time_t)t;
    struct tm tm;
    if (localtime_r(&when, &tm) == nullptr) {
        // Out of the system's range: the start of the epoch, a Thursday.
        c.weekday = 4;
        c.day = 1;
        c.year = 1970;
        return c;
    }
    c.weekday = tm.tm_wday;
    c.month = tm.tm_mon;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    c.year = tm.tm_year + 1900;
    return c;
}

long systemZoneWest() {
    tzset();
    return (long)timezone;  // standard time only; daylight saving is never in it
}

const char* environment(const char* name) { return std::getenv(name); }

// ---------------------------------------------------------------- console

bool standardOutputIsTerminal() {
    int keep = errno;
    bool terminal = isatty(STDOUT_FILENO) == 1;
    errno = keep;
    return terminal;
}

// ---------------------------------------------------------------- errors

const char* errorText() { return std::strerror(errno); }
int errorCode() { return errno; }
void setErrorCode(int code) { errno = code; }

}  // namespace platform
