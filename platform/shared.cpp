// The buffered streams and the name matching, the same on every system; the system
// calls under them are in the system's own file (platform/system.h).
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/system.h"

namespace platform {

// ---------------------------------------------------------------- input streams
//
// The buffer holds the file bytes [bufferOffset, bufferOffset + len); pos is the next
// one to hand out. A refill reads at bufferOffset + len, so a seek only has to move
// the window; no file position is kept by the system.
//
// With more buffers the stream keeps a few windows. A refill takes a window that holds
// the bytes it needs (a window kept, or one being read ahead from there) and reads in
// place only when none does; then it reads ahead the window behind the one in use and
// the one behind that. Windows behind the one in use give way first, the nearest last,
// so that a step back to the start of a message or a line finds its bytes.

namespace {

bool isReading(const InWindow& w) { return w.ticket >= 0; }
bool isKept(const InWindow& w) { return w.offset >= 0 && !isReading(w); }
// Whether the window holds nothing worth keeping: no bytes, or only an end or an error.
bool isSpare(const InWindow& w) { return !isReading(w) && (w.offset < 0 || w.error != 0 || w.length == 0); }
// Whether the kept window holds the byte at x.
bool holds(const InWindow& w, int64_t x) {
    return isKept(w) && w.error == 0 && w.offset <= x && x < w.offset + (int64_t)w.length;
}

// Waits for the window's read and keeps what it gave: the bytes, the end of the file
// (no bytes) or the error.
void finishWindow(InWindow& w) {
    const int64_t got = system::finishReadAhead(w.ticket);
    w.ticket = -1;
    w.error = got < 0 ? errno : 0;
    w.length = got < 0 ? 0 : (size_t)got;
}

// Whether a window holds the byte at x or is being read from x.
bool covered(const InStream& s, int64_t x) {
    for (int k = 0; k < s.windowCount; ++k) {
        const InWindow& w = s.windows[k];
        if (holds(w, x) || (isReading(w) && w.offset == x)) return true;
    }
    return false;
}

// A window that may be read into for the window at x ahead of the one in use: a free
// one, or the farthest of those that lie behind the one in use; the nearest of those
// only when nearestToo. -1 when there is none.
int windowForReadAhead(const InStream& s, bool nearestToo) {
    const InWindow& use = s.windows[s.current];
    int farthest = -1, behind = 0;
    for (int k = 0; k < s.windowCount; ++k) {
        const InWindow& w = s.windows[k];
        if (k == s.current || isReading(w)) continue;
        if (isSpare(w)) return k;
        if (w.offset + (int64_t)w.length <= use.offset) {
            ++behind;
            if (farthest < 0 || w.offset < s.windows[farthest].offset) farthest = k;
        }
    }
    if (behind == 1 && !nearestToo) return -1;
    return farthest;
}

// Starts the read ahead of the window at x into window k. Where the system cannot
// read ahead, the window keeps what it holds.
void readAheadInto(InStream& s, int k, int64_t x) {
    InWindow& w = s.windows[k];
    const int64_t ticket = system::startReadAhead(s.handle, w.array, s.capacity, x);
    if (ticket < 0) return;
    w.offset = x;
    w.length = 0;
    w.error = 0;
    w.ticket = ticket;
}

// Reads ahead the window behind the one in use and the one behind that, where no window
// holds them yet.
void readAhead(InStream& s) {
    if (!s.readsAhead) return;
    const int saved = errno;
    const InWindow& use = s.windows[s.current];
    int64_t x = use.offset + (int64_t)use.length;
    for (int step = 0; step < 2; ++step) {
        if (!covered(s, x)) {
            const int k = windowForReadAhead(s, step == 0);
            if (k < 0) break;
            readAheadInto(s, k, x);
            if (!isReading(s.windows[k])) break;
        }
        // Where the window after x begins: behind a kept one, or a whole read on.
        int64_t after = x + (int64_t)s.capacity;
        for (int k = 0; k < s.windowCount; ++k) {
            const InWindow& w = s.windows[k];
            if (holds(w, x)) after = w.offset + (int64_t)w.length;
        }
        x = after;
    }
    errno = saved;
}

// The window to read the bytes at x into in place: a free one, else the farthest kept
// window behind x, else the farthest ahead of it; one being read is waited for only
// when all are.
int windowForReadAt(InStream& s, int64_t x) {
    int best = -1;
    int64_t bestScore = -1;
    for (int k = 0; k < s.windowCount; ++k) {
        const InWindow& w = s.windows[k];
        if (isReading(w)) continue;
        int64_t score;
        if (isSpare(w)) {
            score = INT64_MAX;
        } else if (w.offset + (int64_t)w.length <= x) {
            score = INT64_MAX / 2 + (x - w.offset) / 2;
        } else {
            score = w.offset > x ? w.offset - x : 0;
        }
        if (score > bestScore) {
            best = k;
            bestScore = score;
        }
    }
    if (best >= 0) return best;
    finishWindow(s.windows[0]);
    return 0;
}

// Makes window k the one in use, at file offset x inside it.
int useWindow(InStream& s, int k, int64_t x) {
    const InWindow& w = s.windows[k];
    s.current = k;
    s.buffer = w.array;
    s.bufferOffset = w.offset;
    s.len = w.length;
    s.pos = (size_t)(x - w.offset);
    s.atEnd = false;
    readAhead(s);
    return s.buffer[s.pos++];
}

// The refill of a stream with kept windows.
int refillFromWindows(InStream& s, int64_t next) {
    for (int k = 0; k < s.windowCount; ++k) {
        if (holds(s.windows[k], next)) return useWindow(s, k, next);
    }
    int k = 0;
    for (; k < s.windowCount; ++k) {
        InWindow& w = s.windows[k];
        if (isReading(w) && w.offset <= next && next - w.offset < (int64_t)s.capacity) {
            finishWindow(w);
            if (holds(w, next)) return useWindow(s, k, next);
        }
        if (isKept(w) && w.offset == next) break;  // an end or an error found ahead
    }
    if (k == s.windowCount) {
        k = windowForReadAt(s, next);
        InWindow& w = s.windows[k];
        const int64_t got = system::readAt(s.handle, w.array, s.capacity, next);
        w.offset = next;
        w.error = got < 0 ? errno : 0;
        w.length = got < 0 ? 0 : (size_t)got;
    }
    InWindow& w = s.windows[k];
    if (w.length > 0) return useWindow(s, k, next);
    // Whatever happens, the window starts where the stream stands now, so tell()
    // stays right.
    s.bufferOffset = next;
    s.pos = 0;
    s.len = 0;
    if (w.error != 0) {
        s.error = true;
        s.savedErrno = errno = w.error;
        return -1;
    }
    s.atEnd = true;
    return -1;
}

}  // namespace

void system::settleReadAhead(InStream& s) {
    int saved = errno;
    for (int k = 0; k < s.windowCount; ++k) {
        if (isReading(s.windows[k])) finishWindow(s.windows[k]);
        s.windows[k].offset = -1;
    }
    errno = saved;
}

void enableReadAhead(InStream& s, unsigned char* const* buffers, int count) {
    if (count > maxWindows - 1) count = maxWindows - 1;
    if (count < 1 || s.handle < 0) return;
    // The window in use (if any) becomes the first kept one.
    s.windows[0] = InWindow();
    s.windows[0].array = s.buffer;
    if (s.len > 0) {
        s.windows[0].offset = s.bufferOffset;
        s.windows[0].length = s.len;
    }
    for (int k = 0; k < count; ++k) {
        s.windows[k + 1] = InWindow();
        s.windows[k + 1].array = buffers[k];
    }
    s.windowCount = count + 1;
    s.current = 0;
    s.readsAhead = true;
}

void keepWindows(InStream& s, unsigned char* const* buffers, int count) {
    enableReadAhead(s, buffers, count);
    s.readsAhead = false;
}

int refillByte(InStream& s) {
    if (s.pos < s.len) return s.buffer[s.pos++];
    if (s.error) {
        errno = s.savedErrno;
        return -1;
    }
    const int64_t next = s.bufferOffset + (int64_t)s.len;
    if (s.windowCount > 1) return refillFromWindows(s, next);
    int64_t got = system::readAt(s.handle, s.buffer, s.capacity, next);
    // Whatever happens, the window starts where the stream stands now, so tell()
    // stays right.
    s.bufferOffset = next;
    s.pos = 0;
    s.len = 0;
    if (got < 0) {
        s.error = true;
        s.savedErrno = errno;
        return -1;
    }
    if (got == 0) {
        s.atEnd = true;
        return -1;
    }
    s.atEnd = false;
    s.len = (size_t)got;
    s.pos = 1;
    return s.buffer[0];
}

size_t readBlock(InStream& s, void* dest, size_t n) {
    unsigned char* out = static_cast<unsigned char*>(dest);
    size_t done = 0;
    while (done < n) {
        size_t ready = s.len - s.pos;
        if (ready == 0) {
            if (refillByte(s) < 0) break;
            s.pos--;  // give the byte back; it is copied with the rest below
            ready = s.len - s.pos;
        }
        size_t take = n - done < ready ? n - done : ready;
        std::memcpy(out + done, s.buffer + s.pos, take);
        s.pos += take;
        done += take;
    }
    return done;
}

int seek(InStream& s, int64_t offset) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (offset >= s.bufferOffset && offset - s.bufferOffset <= (int64_t)s.len) {
        s.pos = (size_t)(offset - s.bufferOffset);
    } else {
        s.bufferOffset = offset;
        s.pos = 0;
        s.len = 0;
    }
    s.atEnd = false;  // as a seek clears a stdio stream's end indicator
    return 0;
}

// Text-mode reading: CR LF is taken as LF alone; a lone CR stays a CR. At most
// n - 1 bytes go into dest, and it is always terminated. A longer line comes back
// in pieces, one per call.
char* readTextLine(InStream& s, char* dest, int n) {
    if (n <= 0) return nullptr;
    dest[0] = 0;
    if (n == 1) return nullptr;  // no room for a byte: nothing could ever be read
    int stored = 0;
    while (stored < n - 1) {
        int c = readByte(s);
        if (c < 0) break;
        if (c == '\r') {
            int next = readByte(s);
            if (next == '\n') c = '\n';
            else if (next >= 0) s.pos--;  // not a line end: leave it for later
        }
        dest[stored++] = (char)c;
        if (c == '\n') break;
    }
    dest[stored] = 0;
    if (s.error || stored == 0) return nullptr;
    return dest;
}

// ---------------------------------------------------------------- output streams
//
// After a failed write the stream's buffered bytes are dropped and `error` stays
// set; the file is incomplete and the caller gives the job up.

namespace {

// Waits for the write out of part k, if one is under way; -1 (and the stream failed,
// with the write's error code current) when it failed.
int finishPart(OutStream& s, int k) {
    if (s.tickets[k] < 0) return 0;
    const int64_t ticket = s.tickets[k];
    s.tickets[k] = -1;
    if (system::finishWriteBehind(ticket) != 0) {
        s.error = true;
        return -1;
    }
    return 0;
}

// Waits for all the stream's writes behind, oldest first; -1 when one failed (with the
// first failure's error code current).
int finishWriting(OutStream& s) {
    int result = 0, error = 0;
    for (int i = 1; i <= s.partCount; ++i) {
        if (finishPart(s, (s.part + i) % s.partCount) != 0 && result == 0) {
            result = -1;
            error = errno;
        }
    }
    if (result != 0) errno = error;
    return result;
}

// Hands the buffer's bytes on: to the worker when the stream writes behind (the next
// part becomes the buffer once its own write out is done), else written out in place.
int passOutput(OutStream& s) {
    if (s.len == 0) return 0;
    size_t n = s.len;
    s.len = 0;
    if (s.partCount > 0) {
        const int64_t ticket = system::startWriteBehind(s.handle, s.buffer, n);
        if (ticket >= 0) {
            s.tickets[s.part] = ticket;
            s.flushed += (int64_t)n;
            s.part = (s.part + 1) % s.partCount;
            s.buffer = s.parts + (size_t)s.part * s.capacity;
            return finishPart(s, s.part);
        }
        if (finishWriting(s) != 0) return -1;  // in place only behind what went before
    }
    if (system::writeAll(s.handle, s.buffer, n) != 0) {
        s.error = true;
        return -1;
    }
    s.flushed += (int64_t)n;
    return 0;
}

}  // namespace

void enableWriteBehind(OutStream& s, int parts) {
    if (parts > maxWriteParts) parts = maxWriteParts;
    if (!system::writesBehind() || parts < 2 || s.handle < 0 || s.capacity < (size_t)parts || s.len > 0 ||
        s.partCount > 0)
        return;
    s.capacity /= (size_t)parts;
    s.parts = s.buffer;
    s.partCount = parts;
    s.part = 0;
    for (int64_t& t : s.tickets) t = -1;
}

void system::settleWriteBehind(OutStream& s) {
    int saved = errno;
    (void)finishWriting(s);
    if (s.partCount > 0) system::endWritesBehind(s.handle);
    errno = saved;
}

int flushOutput(OutStream& s) {
    if (passOutput(s) != 0) return -1;
    return finishWriting(s);
}

int seekOutput(OutStream& s, int64_t offset) {
    if (flushOutput(s) != 0) return -1;
    if (system::seekHandle(s.handle, offset) != 0) {
        s.error = true;
        return -1;
    }
    s.flushed = offset;
    return 0;
}

int writeLarge(OutStream& s, const char* text, size_t n) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>(text);
    for (;;) {
        // Top the buffer up so that the file is written in whole buffers.
        size_t room = s.capacity - s.len;
        if (room > n) room = n;
        if (room > 0) std::memcpy(s.buffer + s.len, data, room);
        s.len += room;
        data += room;
        n -= room;
        if (n == 0) return 0;
        if (passOutput(s) != 0) return -1;
        if (s.partCount == 0 && n >= s.capacity) {
            // More than a buffer remains: write it straight from the caller's bytes,
            // after what went before.
            if (system::writeAll(s.handle, data, n) != 0) {
                s.error = true;
                return -1;
            }
            s.flushed += (int64_t)n;
            return 0;
        }
    }
}

// ---------------------------------------------------------------- listings

bool system::matchesPattern(const char* pattern, const char* name) {
    if (std::strcmp(pattern, "*.*") == 0) return true;
    const char* starPattern = nullptr;  // just behind the last '*' seen
    const char* starName = nullptr;     // where that '*' currently stops
    while (*name) {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern != 0 &&
                   (*pattern == '?' ||
                    foldAscii((unsigned char)*pattern) == foldAscii((unsigned char)*name))) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            // Let the last '*' take one byte more and try again from there.
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

}  // namespace platform

namespace platform::system {

int prepareWholeFile(WholeFile& f, const char* finalPath, bool replace, unsigned char* buffer, size_t capacity) {
    if (f.open) abandonWholeFile(f);
    f.slot = -1;
    f.open = false;
    f.replace = replace;
    f.failedStep = 0;
    size_t n = std::strlen(finalPath);
    if (n >= sizeof f.finalPath || (buffer == nullptr && capacity != 0)) {
        errno = n >= sizeof f.finalPath ? ENAMETOOLONG : EINVAL;
        return -1;
    }
    std::memcpy(f.finalPath, finalPath, n + 1);
    std::memcpy(f.tempPath, finalPath, n);
    std::memcpy(f.tempPath + n, unfinishedSuffix, sizeof unfinishedSuffix);
    return 0;
}

}  // namespace platform::system
