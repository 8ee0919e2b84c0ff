// The buffered streams and the name matching, the same on every system; the system
// calls under them are in the system's own file (platform/system.h).
#include <cerrno>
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
// Each array has room in front for the bytes a refill keeps: the new bytes are read
// behind that room, and the kept ones go just before them.

namespace {

size_t keepRoom(const InStream& s) { return s.capacity / 16; }

}  // namespace

void system::settleReadAhead(InStream& s) {
    int saved = errno;
    for (int k = 0; k < 2; ++k) {
        if (s.aheadOffset[k] >= 0) (void)system::finishReadAhead(s.aheadTicket[k]);
        s.aheadOffset[k] = -1;
    }
    errno = saved;
}

void enableReadAhead(InStream& s, unsigned char* second, unsigned char* third) {
    s.aheadArray[0] = second;
    s.aheadArray[1] = third;
}

namespace {

// Starts the read ahead into the k-th array, at the offset.
void readAhead(InStream& s, int k, int64_t offset) {
    const size_t room = keepRoom(s);
    const int64_t ticket = system::startReadAhead(s.handle, s.aheadArray[k] + room, s.capacity - room, offset);
    if (ticket < 0) return;
    s.aheadOffset[k] = offset;
    s.aheadTicket[k] = ticket;
}

}  // namespace

int refillByte(InStream& s) {
    if (s.pos < s.len) return s.buffer[s.pos++];
    if (s.error) {
        errno = s.savedErrno;
        return -1;
    }
    const int64_t next = s.bufferOffset + (int64_t)s.len;
    const size_t room = keepRoom(s);
    const size_t keep = s.len < room ? s.len : room;
    int64_t got;
    if (s.aheadOffset[0] >= 0 && s.aheadOffset[0] == next) {
        // The bytes at next are being read into the next array: take it over, and
        // the array left behind becomes the last one to read ahead into.
        got = system::finishReadAhead(s.aheadTicket[0]);
        unsigned char* next0 = s.aheadArray[0];
        std::memcpy(next0 + room - keep, s.buffer + s.len - keep, keep);
        s.aheadArray[0] = s.aheadArray[1];
        s.aheadOffset[0] = s.aheadOffset[1];
        s.aheadTicket[0] = s.aheadTicket[1];
        s.aheadArray[1] = s.array;
        s.aheadOffset[1] = -1;
        s.array = next0;
    } else {
        system::settleReadAhead(s);
        std::memmove(s.array + room - keep, s.buffer + s.len - keep, keep);
        got = system::readAt(s.handle, s.array + room, s.capacity - room, next);
    }
    // Whatever happens, the window ends where the stream stands now, so tell() stays
    // right.
    s.buffer = s.array + room - keep;
    s.bufferOffset = next - (int64_t)keep;
    s.pos = keep;
    s.len = keep;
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
    s.len = keep + (size_t)got;
    s.pos = keep + 1;
    if (s.aheadArray[0] != nullptr) {
        // Two windows ahead: the next one, and the one behind it if reads come whole.
        const int saved = errno;
        if (s.aheadOffset[0] < 0) readAhead(s, 0, next + got);
        if (s.aheadOffset[0] >= 0 && s.aheadOffset[1] < 0) {
            readAhead(s, 1, s.aheadOffset[0] + (int64_t)(s.capacity - room));
        }
        errno = saved;
    }
    return s.buffer[keep];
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

int flushOutput(OutStream& s) {
    if (s.len == 0) return 0;
    size_t n = s.len;
    s.len = 0;
    if (system::writeAll(s.handle, s.buffer, n) != 0) {
        s.error = true;
        return -1;
    }
    return 0;
}

int writeLarge(OutStream& s, const char* text, size_t n) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>(text);
    // Top the buffer up so that the file is written in whole buffers.
    size_t room = s.capacity - s.len;
    if (room > n) room = n;
    if (room > 0) std::memcpy(s.buffer + s.len, data, room);
    s.len += room;
    data += room;
    n -= room;
    if (flushOutput(s) != 0) return -1;
    if (n >= s.capacity) {
        // More than a buffer remains: write it straight from the caller's bytes.
        if (system::writeAll(s.handle, data, n) != 0) {
            s.error = true;
            return -1;
        }
        return 0;
    }
    std::memcpy(s.buffer, data, n);
    s.len = n;
    return 0;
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
