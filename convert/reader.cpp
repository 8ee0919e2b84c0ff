// Line reader: reads, cleans and classifies mailbox lines, and cuts a separator
// line out of the end of the line it is glued to.
#include <cstring>
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#ifdef _MSC_VER
#include <intrin.h>
#endif
#define LINE_SCAN_SSE2 1
#endif

#include "app/diagnostics.h"
#include "convert/convert.h"
#include "convert/reader_state.h"
#include "text/text.h"

ReaderState readerState;

int seekInput(InStream& in, int64_t offset) {
    readerState.nextReadContinues = false;
    return platform::seek(in, offset);
}

// Reads the next byte that is not a zero byte, or -1.
static int readNonZero(InStream& in) {
    int b;
    do {
        b = platform::readByte(in);
    } while (b == 0);
    return b;
}

// The index in the stream's buffer of the next zero byte at or after the read
// position (the buffer's length when there is none). Zero bytes are rare: the buffer
// is searched once for each of them, not once for each line.
static inline size_t nextZeroIndex(InStream& in) {
    ReaderState& rs = readerState;
    if (rs.zeroBuffer != in.buffer || rs.zeroBufferOffset != in.bufferOffset || rs.zeroBufferLength != in.len ||
        in.pos < rs.zeroSearchFrom || in.pos > rs.zeroIndex) {
        const void* z = memchr(in.buffer + in.pos, 0, in.len - in.pos);
        rs.zeroBuffer = in.buffer;
        rs.zeroBufferOffset = in.bufferOffset;
        rs.zeroBufferLength = in.len;
        rs.zeroSearchFrom = in.pos;
        rs.zeroIndex = z ? (size_t)((const unsigned char*)z - in.buffer) : in.len;
    }
    return rs.zeroIndex;
}

char* readRawLine(char* buffer, int n, InStream& in) {
    if (n <= 2) return nullptr;
    ReaderState& rs = readerState;
    rs.continues = rs.nextReadContinues;
    rs.nextReadContinues = false;
    rs.endedAsPiece = false;
    rs.droppedZero = false;

    // The usual line: it stands whole in the buffer, ends in CR LF within the limit and
    // holds no zero byte.
    if (in.pos < in.len && !in.error) {
        const unsigned char* chunk = in.buffer + in.pos;
        size_t m = in.len - in.pos;
        if (m > (size_t)n - 1) m = (size_t)n - 1;
        const unsigned char* lf = (const unsigned char*)memchr(chunk, '\n', m);
        if (lf && lf > chunk && lf[-1] == '\r' && (size_t)(lf - in.buffer) < nextZeroIndex(in)) {
            size_t k = (size_t)(lf - chunk) + 1;
            memcpy(buffer, chunk, k);
            buffer[k] = 0;
            in.pos += k;
            rs.length = k;
            return buffer;
        }
    }

    const size_t limit = (size_t)n - 1;
    const size_t keepLimit = (size_t)n - 3;  // first index given up by the line-end repair
    int64_t giveBackOffset = -1;
    size_t L = 0;
    bool endedAtLineEnd = false;

    while (L < limit) {
        size_t avail = platform::available(in);
        if (avail == 0) break;
        const unsigned char* chunk = in.buffer + in.pos;
        size_t m = limit - L;
        if (avail < m) m = avail;
        const unsigned char* lf = (const unsigned char*)memchr(chunk, '\n', m);
        size_t span = lf ? (size_t)(lf - chunk) + 1 : m;
        size_t zeroAt = nextZeroIndex(in) - in.pos;
        const unsigned char* zero = zeroAt < span ? chunk + zeroAt : nullptr;
        size_t take = zero ? zeroAt : span;
        if (L <= keepLimit && keepLimit < L + take) {
            giveBackOffset = platform::tell(in) + (int64_t)(keepLimit - L);
        }
        memcpy(buffer + L, chunk, take);
        L += take;
        in.pos += take;
        if (zero) {
            in.pos++;  // the zero byte is dropped
            rs.droppedZero = true;
            continue;
        }
        if (lf && L >= 2 && buffer[L - 2] == '\r') {
            endedAtLineEnd = true;
            break;
        }
    }

    if (!endedAtLineEnd && L == limit && !platform::hasError(in)) {
        // Stopped at the limit: a line end that follows belongs to this line.
        int64_t back = platform::tell(in);
        int b1 = readNonZero(in);
        if (b1 == '\n' && buffer[L - 1] == '\r') {
            buffer[L++] = '\n';
            endedAtLineEnd = true;
        } else if (b1 == '\r' && readNonZero(in) == '\n') {
            buffer[L++] = '\r';
            buffer[L++] = '\n';
            endedAtLineEnd = true;
        } else if (!platform::hasError(in)) {
            platform::seek(in, back);
        }
        if (!endedAtLineEnd) {
            rs.endedAsPiece = true;
            rs.nextReadContinues = true;
        }
    }

    buffer[L] = 0;
    rs.length = L;
    if (platform::hasError(in) || L == 0) {
        rs.nextReadContinues = false;
        return nullptr;
    }

    if (L == 1 || (buffer[L - 1] == '\n' && buffer[L - 2] != '\r')) {
        size_t G = L > keepLimit ? L - keepLimit : 0;
        buffer[L - G] = '\r';
        buffer[L - G + 1] = '\n';
        buffer[L - G + 2] = 0;
        rs.length = L - G + 2;
        if (G > 0) {
            rs.endedAsPiece = true;
            rs.nextReadContinues = true;
            if (platform::seek(in, giveBackOffset) != 0) {
                reportError("seeking input file ", inputPath);
            }
        }
    }
    return platform::hasError(in) ? nullptr : buffer;
}

const char* isSeparatorLine(const char* text) {
    const char* p = startsWithNoCase(text, "From");
    if (!p || !isBlankOrTab(*p)) return nullptr;
    p = nextWord(skipBlanks(p));  // the address word and what follows it
    for (int field = 0; field < 2; ++field) {  // weekday, month
        if (!isAsciiLetter(p[0]) || !isAsciiLetter(p[1]) || !isAsciiLetter(p[2]) || !isBlankOrTab(p[3]))
            return nullptr;
        p = skipBlanks(p + 3);
    }
    if (!isAsciiDigit(*p)) return nullptr;  // day
    p += isAsciiDigit(p[1]) ? 2 : 1;
    if (!isBlankOrTab(*p)) return nullptr;
    p = skipBlanks(p);
    if (!isAsciiDigit(*p)) return nullptr;  // time
    p += isAsciiDigit(p[1]) ? 2 : 1;
    if (p[0] != ':' || !isAsciiDigit(p[1]) || !isAsciiDigit(p[2]) || p[3] != ':' || !isAsciiDigit(p[4]) ||
        !isAsciiDigit(p[5]) || !isBlankOrTab(p[6]))
        return nullptr;
    p = skipBlanks(p + 6);
    for (int i = 0; i < 4; ++i) {  // year
        if (!isAsciiDigit(p[i])) return nullptr;
    }
    p = skipBlanks(p + 4);
    return *p == 0 ? p : nullptr;
}

// The bytes that end the search of classify: the first blank, tab or colon decides;
// the terminator ends the search.
static const struct StopBytes {
    bool stop[256] = {};
    StopBytes() { stop[0] = stop[(unsigned char)' '] = stop[(unsigned char)'\t'] = stop[(unsigned char)':'] = true; }
} stopBytes;

// The class of a line in which a colon comes before any blank or tab.
static int headerKind(const char* line) {
    switch (line[0] | 0x20) {
    case 'r':
        if (startsWithNoCase(line, "Received:")) return ReceivedHeader;
        break;
    case 'f':
        if (startsWithNoCase(line, "From:")) return FromHeader;
        break;
    case 'd':
        if (startsWithNoCase(line, "Date:")) return DateHeader;
        break;
    case 'c':
        if (startsWithNoCase(line, "Content-type:")) return ContentTypeHeader;
        break;
    default:
        break;
    }
    return OtherHeader;
}

static int classify(const char* line) {
    if (readerState.continues) return Text;
    if (line[0] == '\r' && line[1] == '\n') return BlankLine;
    if ((line[0] | 0x20) == 'f' && isSeparatorLine(line)) return Separator;
    const char* p = line;
    while (!stopBytes.stop[(unsigned char)*p]) ++p;
    return *p == ':' ? headerKind(line) : Text;
}

// The class that classify gives a line of `length` bytes (not terminated) that holds
// no zero byte, does not begin with "f" or "F" and does not continue a cut line.
static int classifyPlain(const char* line, size_t length) {
    if (line[0] == '\r' && line[1] == '\n') return BlankLine;
    const char* p = line;
    const char* end = line + length;
    while (p < end && !stopBytes.stop[(unsigned char)*p]) ++p;
    return p < end && *p == ':' ? headerKind(line) : Text;
}

int readLine(char* buffer, int n, InStream& in) {
    int kind = readRawLine(buffer, n, in) ? classify(buffer) : EndOfFile;
    if (platform::hasError(in)) {
        reportError("reading input file ", inputPath);
        return ReadError;
    }
    return kind;
}

// Whether the line [line, end) may end in a glued separator. A separator ends its line:
// its year of four digits, after a blank or tab (or a line-end byte), stands before the
// line's closing blanks and line end. Most lines fail this test at once and need no
// search.
static inline __attribute__((always_inline)) bool mayEndInSeparator(const char* line, const char* end) {
    // Most lines end in a letter or a stop before their CR LF: no separator ends there.
    if (end - line >= 3 && end[-1] == '\n' && end[-2] == '\r' && !isAsciiDigit(end[-3]) && !isWordEnd(end[-3]))
        return false;
    while (end > line && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
    return end - line >= 30 && isAsciiDigit(end[-1]) && isAsciiDigit(end[-2]) && isAsciiDigit(end[-3]) &&
           isAsciiDigit(end[-4]) && isWordEnd(end[-5]);
}

// ---------------------------------------------------------------- runs of plain lines
//
// Most lines of a message body are plain: the body scan finds nothing in them, and the
// writer copies them out as they are. Such lines are passed over in runs, straight in
// the stream's buffer, instead of one readLine each; each is still looked at byte for
// byte, and a run stops before the first line that might be read or written otherwise.

// Who passes over a run: the body scan or the message writer.
enum RunReader { BodyScan, MessageWriter };

// Whether a run may take the line that begins at index `at` of the stream's buffer, by
// its first byte and its offset: the body scan must read a line that begins with "a"
// (an attachment line) or "f" (a separator) of either case, the writer one that begins
// with '>' or "f" (it may need a quote) and one at or behind the message's end.
static inline bool mayBeginRun(const InStream& in, size_t at, RunReader reader, int64_t end) {
    if (at >= in.len) return false;
    unsigned char first = in.buffer[at];
    if ((first | 0x20) == 'f') return false;
    if (reader == BodyScan) return (first | 0x20) != 'a';
    return first != '>' && in.bufferOffset + (int64_t)at < end;
}

#ifdef LINE_SCAN_SSE2
// The index of the lowest set bit of a nonzero mask.
static inline unsigned lowestBit(unsigned mask) {
#ifdef _MSC_VER
    unsigned long index;
    _BitScanForward(&index, mask);
    return (unsigned)index;
#else
    return (unsigned)__builtin_ctz(mask);
#endif
}
#endif

// The index in the stream's buffer at which the run of plain lines that begins at the
// read position ends; *lastStart gets the index at which its last line begins. A plain
// line stands whole in the buffer, ends in CR LF within the read limit (n bytes with
// the terminator), holds no zero byte and no '<', may begin the run by mayBeginRun,
// and, for the writer, does not end like a separator (so that it is never cut).
static size_t plainRunEnd(const InStream& in, int n, RunReader reader, int64_t end, size_t* lastStart) {
    const unsigned char* buf = in.buffer;
    const size_t len = in.len;
    const size_t limit = (size_t)n - 1;
    size_t lineStart = in.pos;
    *lastStart = lineStart;
    if (!mayBeginRun(in, lineStart, reader, end)) return lineStart;
    // Takes the line [lineStart, lf] when it is plain; false when the run ends before it.
    auto takeLine = [&](size_t lf) {
        size_t length = lf + 1 - lineStart;
        if (length > limit || length < 2 || buf[lf - 1] != '\r') return false;
        if (reader == MessageWriter && length > 2 &&
            mayEndInSeparator(reinterpret_cast<const char*>(buf + lineStart),
                              reinterpret_cast<const char*>(buf + lf + 1)))
            return false;
        *lastStart = lineStart;
        lineStart = lf + 1;
        return mayBeginRun(in, lineStart, reader, end);
    };
    size_t i = lineStart;
#ifdef LINE_SCAN_SSE2
    // Sixteen bytes at a time, across line ends: the events of a block (LFs, zero bytes
    // and '<') are taken in their order.
    const __m128i lfs = _mm_set1_epi8('\n');
    const __m128i zeros = _mm_setzero_si128();
    const __m128i opens = _mm_set1_epi8('<');
    for (; len - i >= 16; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i));
        unsigned lf = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, lfs));
        unsigned bad = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zeros), _mm_cmpeq_epi8(v, opens)));
        for (unsigned events = lf | bad; events != 0; events &= events - 1) {
            unsigned bit = lowestBit(events);
            if ((bad >> bit) & 1u) return lineStart;  // a zero byte or '<' in the line
            if (!takeLine(i + bit)) return lineStart;
        }
        if (i + 16 - lineStart > limit) return lineStart;  // no line end within the limit
    }
#endif
    for (; i < len; ++i) {
        unsigned char c = buf[i];
        if (c == 0 || c == '<') return lineStart;
        if (c == '\n' && !takeLine(i)) return lineStart;
        if (i + 1 - lineStart > limit) return lineStart;
    }
    return lineStart;
}

void skipUneventfulLines(InStream& in, int n) {
    size_t lastStart;
    size_t runEnd = plainRunEnd(in, n, BodyScan, noMessageEnd, &lastStart);
    if (runEnd == in.pos) return;
    in.pos = runEnd;
    // The next read begins a line of its own: the last line passed over ended in CR LF.
    readerState.nextReadContinues = false;
}

size_t passPlainBodyLines(InStream& in, int n, int64_t end, const char** bytes, int* lastKind) {
    if (readerState.nextReadContinues) return 0;  // the next line is the rest of a cut one
    size_t lastStart;
    const size_t start = in.pos;
    const size_t runEnd = plainRunEnd(in, n, MessageWriter, end, &lastStart);
    if (runEnd == start) return 0;
    const size_t lastLength = runEnd - lastStart;
    in.pos = runEnd;
    // As after readMessageLine of the last line of the run.
    ReaderState& rs = readerState;
    rs.continues = rs.nextReadContinues = rs.endedAsPiece = rs.droppedZero = false;
    rs.length = lastLength;
    conversionState.lineOffset = in.bufferOffset + (int64_t)lastStart;
    conversionState.linePiece = 0;
    *bytes = reinterpret_cast<const char*>(in.buffer + start);
    *lastKind = classifyPlain(reinterpret_cast<const char*>(in.buffer + lastStart), lastLength);
    return runEnd - start;
}

// ---------------------------------------------------------------- cutting glued separators

// The file offset of the byte at index `index` of the line that began at lineOffset.
static int64_t offsetOfLineByte(InStream& in, int64_t lineOffset, size_t index, bool droppedZero) {
    if (!droppedZero) return lineOffset + (int64_t)index;
    // Zero bytes were dropped from the line: count the stored bytes again.
    if (platform::seek(in, lineOffset) != 0) return -1;
    for (size_t stored = 0; stored < index;) {
        int b = platform::readByte(in);
        if (b < 0) return -1;
        if (b != 0) ++stored;
    }
    return platform::tell(in);
}

int readMessageLine(char* buffer, int n, InStream& in) {
    ConversionState& cs = conversionState;
    cs.lineOffset = platform::tell(in);
    int kind = readLine(buffer, n, in);
    cs.linePiece = readerState.continues;
    if (kind <= Separator || buffer[0] == '>' || readerState.endedAsPiece) return kind;

    if (!mayEndInSeparator(buffer, buffer + readerState.length)) return kind;
    char* p = buffer + 1;
    for (; *p; ++p) {
        if ((*p | 0x20) == 'f' && isSeparatorLine(p)) break;
    }
    if (!*p) return kind;

    bool droppedZero = readerState.droppedZero;
    size_t length = readerState.length;
    int64_t q = platform::tell(in);
    int result = kind;
    int next = readLine(cs.lookAheadBuffer, lineLimit, in);
    if (next == ReadError) {
        result = ReadError;
    } else if (cs.lookAheadBuffer[0] != '>' && next >= ReceivedHeader && next <= OtherHeader) {
        q = offsetOfLineByte(in, cs.lineOffset, (size_t)(p - buffer), droppedZero);
        p[0] = '\r';
        p[1] = '\n';
        p[2] = 0;
        length = (size_t)(p - buffer) + 2;
        cs.splitPending = 1;
    }
    readerState.length = length;
    if (q < 0 || seekInput(in, q) != 0) {
        reportError("seeking input file ", inputPath);
        return ReadError;
    }
    return result;
}
