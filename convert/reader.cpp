// Line reader: reads, cleans and classifies mailbox lines, and cuts a separator
// line out of the end of the line it is glued to.
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/diagnostics.h"
#include "convert/convert.h"
#include "convert/reader_state.h"
#include "text/text.h"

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

// The first LF (and, with cr, CR) or zero byte of the m bytes at p, or p + m when
// there is none.
template <bool cr>
static inline const unsigned char* findLineEndOrZero(const unsigned char* p, size_t m) {
    size_t i = 0;
#ifdef __SSE2__
    const __m128i lfs = _mm_set1_epi8('\n');
    const __m128i crs = _mm_set1_epi8('\r');
    const __m128i zeros = _mm_setzero_si128();
    for (; m - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, lfs), _mm_cmpeq_epi8(v, zeros));
        if (cr) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, crs));
        const unsigned mask = (unsigned)_mm_movemask_epi8(hit);
        if (mask != 0) return p + i + __builtin_ctz(mask);
    }
#endif
    for (; i < m; ++i) {
        if (p[i] == '\n' || p[i] == 0 || (cr && p[i] == '\r')) return p + i;
    }
    return p + m;
}

// Takes the LF that may follow the CR just read (zero bytes between them dropped);
// anything else is left to be read next.
static void takeLfBehindCr(InStream& in) {
    if (in.pos < in.len && in.buffer[in.pos] == '\n') {
        in.pos++;
        return;
    }
    const int64_t back = platform::tell(in);
    if (readNonZero(in) != '\n' && !platform::hasError(in)) platform::seek(in, back);
}

// readRawLine for a mailbox with LF or CR line ends: each CR LF, lone LF and lone CR
// ends the line and is handed on as CR LF. The line is what readRawLine gives for the
// same text with CR LF line ends: up to 1000 bytes before the line end stand whole
// (the line end kept with them), a longer line comes in pieces of 1000 bytes, and a
// last line of one byte without line end gets CR LF. Offsets stay those of the file.
static char* readTranslatedLine(char* buffer, int n, InStream& in) {
    ReaderState& rs = readerState;
    const size_t limit = (size_t)n - 1;

    // The usual line: it stands whole in the buffer with its line end and holds no
    // zero byte.
    if (in.pos < in.len && !in.error) {
        const unsigned char* chunk = in.buffer + in.pos;
        const size_t avail = in.len - in.pos;
        const size_t m = avail < limit ? avail : limit;
        const unsigned char* end = findLineEndOrZero<true>(chunk, m);
        const size_t k = (size_t)(end - chunk);
        if (k < m && *end != 0 && (*end == '\n' || (k + 1 < avail && end[1] != 0))) {
            memcpy(buffer, chunk, k);
            buffer[k] = '\r';
            buffer[k + 1] = '\n';
            buffer[k + 2] = 0;
            in.pos += k + 1 + (*end == '\r' && end[1] == '\n' ? 1 : 0);
            rs.length = k + 2;
            return buffer;
        }
    }

    size_t L = 0;
    bool ended = false;
    while (L < limit) {
        const size_t avail = platform::available(in);
        if (avail == 0) break;
        const unsigned char* chunk = in.buffer + in.pos;
        const size_t m = limit - L < avail ? limit - L : avail;
        const unsigned char* end = findLineEndOrZero<true>(chunk, m);
        const size_t take = (size_t)(end - chunk);
        memcpy(buffer + L, chunk, take);
        L += take;
        in.pos += take;
        if (take == m) continue;
        in.pos++;
        if (*end == 0) {
            rs.droppedZero = true;
            if (L == 0) rs.zerosInFront++;
            continue;
        }
        if (*end == '\r') takeLfBehindCr(in);
        ended = true;
        break;
    }
    if (!ended && L == limit && !platform::hasError(in)) {
        // Stopped at the limit: a line end that follows belongs to this line.
        const int64_t back = platform::tell(in);
        const int b = readNonZero(in);
        if (b == '\n') {
            ended = true;
        } else if (b == '\r') {
            takeLfBehindCr(in);
            ended = true;
        } else if (!platform::hasError(in)) {
            platform::seek(in, back);
        }
        if (!ended) {
            rs.endedAsPiece = true;
            rs.nextReadContinues = true;
        }
    }
    if (platform::hasError(in)) {
        rs.nextReadContinues = false;
        buffer[L] = 0;
        rs.length = L;
        return nullptr;
    }
    if (ended || L == 1) {
        buffer[L++] = '\r';
        buffer[L++] = '\n';
    }
    buffer[L] = 0;
    rs.length = L;
    if (L == 0) {
        rs.nextReadContinues = false;
        return nullptr;
    }
    return buffer;
}

LineEnds lineEndsOf(InStream& in) {
    const int64_t back = platform::tell(in);
    LineEnds style = CrLfEnds;
    if (platform::seek(in, 0) != 0) return style;
    for (;;) {
        const size_t avail = platform::available(in);
        if (avail == 0) break;
        const unsigned char* chunk = in.buffer + in.pos;
        const unsigned char* cr = (const unsigned char*)memchr(chunk, '\r', avail);
        const unsigned char* lf = (const unsigned char*)memchr(chunk, '\n', cr ? (size_t)(cr - chunk) : avail);
        if (lf) {
            style = LfEnds;
            break;
        }
        if (cr) {
            in.pos += (size_t)(cr - chunk) + 1;
            style = readNonZero(in) == '\n' ? CrLfEnds : CrEnds;
            if (platform::hasError(in)) style = CrLfEnds;
            break;
        }
        in.pos += avail;
    }
    platform::seek(in, back);
    return style;
}

bool lineHoldsText(const char* line, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const char c = line[i];
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t' && c != 0) return true;
    }
    return false;
}

bool holdsText(InStream& in) {
    if (platform::seek(in, 0) != 0) return false;
    for (;;) {
        const size_t avail = platform::available(in);
        if (avail == 0) return false;
        const bool found = lineHoldsText(reinterpret_cast<const char*>(in.buffer + in.pos), avail);
        in.pos += avail;
        if (found) return true;
    }
}

char* readRawLine(char* buffer, int n, InStream& in) {
    if (n <= 2) return nullptr;
    ReaderState& rs = readerState;
    rs.continues = rs.nextReadContinues;
    rs.nextReadContinues = false;
    rs.endedAsPiece = false;
    rs.droppedZero = false;
    rs.zerosInFront = 0;
    rs.loneLf = false;
    if (rs.lineEnds != CrLfEnds) return readTranslatedLine(buffer, n, in);

    // The usual line: it stands whole in the buffer, ends in CR LF within the limit and
    // holds no zero byte.
    if (in.pos < in.len && !in.error) {
        const unsigned char* chunk = in.buffer + in.pos;
        size_t m = in.len - in.pos;
        if (m > (size_t)n - 1) m = (size_t)n - 1;
        const unsigned char* lf = findLineEndOrZero<false>(chunk, m);
        if (lf < chunk + m && *lf == '\n' && lf > chunk && lf[-1] == '\r') {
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
        const unsigned char* zero = (const unsigned char*)memchr(chunk, 0, span);
        size_t take = zero ? (size_t)(zero - chunk) : span;
        if (L <= keepLimit && keepLimit < L + take) {
            giveBackOffset = platform::tell(in) + (int64_t)(keepLimit - L);
        }
        memcpy(buffer + L, chunk, take);
        L += take;
        in.pos += take;
        if (zero) {
            in.pos++;  // the zero byte is dropped
            rs.droppedZero = true;
            if (L == 0) rs.zerosInFront++;
            continue;
        }
        if (lf && L >= 2 && buffer[L - 2] == '\r') {
            endedAtLineEnd = true;
            break;
        }
        if (lf) rs.loneLf = true;  // a LF inside the line, or one that the repair below ends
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

// The separator test; with fields, it notes where the fields stand (the test alone
// stores nothing).
template <bool noting>
static inline const char* separatorTest(const char* text, SeparatorFields* fields) {
    SeparatorFields f;
    const char* p = startsWithNoCase(text, "From");
    if (!p || !isBlankOrTab(*p)) return nullptr;
    f.address = skipBlanks(p);
    f.addressEnd = skipWord(f.address);
    p = skipBlanks(f.addressEnd);
    for (int field = 0; field < 2; ++field) {  // weekday, month
        if (!isAsciiLetter(p[0]) || !isAsciiLetter(p[1]) || !isAsciiLetter(p[2]) || !isBlankOrTab(p[3]))
            return nullptr;
        (field == 0 ? f.weekday : f.month) = p;
        p = skipBlanks(p + 3);
    }
    if (!isAsciiDigit(*p)) return nullptr;
    f.day = p;
    f.dayDigits = isAsciiDigit(p[1]) ? 2 : 1;
    p += f.dayDigits;
    if (!isBlankOrTab(*p)) return nullptr;
    p = skipBlanks(p);
    if (!isAsciiDigit(*p)) return nullptr;  // time
    f.hour = p;
    f.hourDigits = isAsciiDigit(p[1]) ? 2 : 1;
    p += f.hourDigits;
    if (p[0] != ':' || !isAsciiDigit(p[1]) || !isAsciiDigit(p[2]) || p[3] != ':' || !isAsciiDigit(p[4]) ||
        !isAsciiDigit(p[5]) || !isBlankOrTab(p[6]))
        return nullptr;
    f.minute = p + 1;
    p = skipBlanks(p + 6);
    for (int i = 0; i < 4; ++i) {
        if (!isAsciiDigit(p[i])) return nullptr;
    }
    f.year = p;
    p = skipBlanks(p + 4);
    if (*p != 0) return nullptr;
    if (noting) *fields = f;
    return p;
}

const char* isSeparatorLine(const char* text) { return separatorTest<false>(text, nullptr); }

const char* separatorLineFields(const char* text, SeparatorFields* fields) { return separatorTest<true>(text, fields); }

// The bytes that end the search of classify: the first blank, tab or colon decides;
// the terminator ends the search.
static const struct StopBytes {
    bool stop[256] = {};
    StopBytes() { stop[0] = stop[(unsigned char)' '] = stop[(unsigned char)'\t'] = stop[(unsigned char)':'] = true; }
} stopBytes;

// Whether the line begins with the keyword, given in lower case, in any letter case.
// It reads no further than the first byte that differs (the line's terminator does).
template <size_t n>
static inline bool beginsWithKeyword(const char* line, const char (&keyword)[n]) {
    for (size_t i = 0; i + 1 < n; ++i) {
        if (foldCase(line[i]) != keyword[i]) return false;
    }
    return true;
}

// The class of a line in which a colon comes before any blank or tab.
static int headerKind(const char* line) {
    switch (line[0] | 0x20) {
    case 'r':
        if (beginsWithKeyword(line, "received:")) return ReceivedHeader;
        break;
    case 'f':
        if (beginsWithKeyword(line, "from:")) return FromHeader;
        break;
    case 'd':
        if (beginsWithKeyword(line, "date:")) return DateHeader;
        break;
    case 'c':
        if (beginsWithKeyword(line, "content-type:")) return ContentTypeHeader;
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

int classifyPlain(const char* line, size_t length) {
    // A blank line with LF line ends is a LF alone.
    if ((line[0] == '\r' && line[1] == '\n') || line[0] == '\n') return BlankLine;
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

// ---------------------------------------------------------------- cutting glued separators

// The file offset of the stored byte at index `index` of the line whose first stored
// byte is at lineOffset.
static int64_t offsetOfLineByte(InStream& in, int64_t lineOffset, size_t index, bool droppedZero) {
    if (!droppedZero) return lineOffset + (int64_t)index;
    // Zero bytes were dropped from the line: count the stored bytes again, and pass
    // over the zero bytes in front of the one asked for.
    if (platform::seek(in, lineOffset) != 0) return -1;
    for (size_t stored = 0;;) {
        int b = platform::readByte(in);
        if (b < 0) return -1;
        if (b == 0) continue;
        if (stored == index) return platform::tell(in) - 1;
        ++stored;
    }
}

// Where a separator glued to the end of the line just read (of the given kind) begins,
// or nullptr when the line holds none that may be cut off.
static char* gluedSeparator(char* buffer, int kind) {
    if (kind <= Separator || buffer[0] == '>' || readerState.endedAsPiece) return nullptr;
    if (!mayEndInSeparator(buffer, buffer + readerState.length)) return nullptr;
    for (char* p = buffer + 1; *p; ++p) {
        if ((*p | 0x20) == 'f' && isSeparatorLine(p)) return p;
    }
    return nullptr;
}

// Whether the line that follows takes a glued separator off the line before it: a
// header-like line that does not begin with '>'.
static bool takesCut(int next, const char* nextLine) {
    return nextLine[0] != '>' && next >= ReceivedHeader && next <= OtherHeader;
}

// Reads the line behind the one just read into `into` and puts the input and the whole
// reader's state back, so that they describe the line just read again: 1 when the line
// behind takes a glued separator off it, 0 when not, -1 after a reported error.
static int lookTakesCut(InStream& in, char* into) {
    const ReaderState saved = readerState;
    const int64_t back = platform::tell(in);
    const int next = readLine(into, lineLimit, in);
    if (next == ReadError) return -1;
    const int cut = takesCut(next, into) ? 1 : 0;
    if (seekInput(in, back) != 0) {
        reportError("seeking input file ", inputPath);
        return -1;
    }
    readerState = saved;
    return cut;
}

int cutsGluedSeparator(InStream& in, char* line, int kind) {
    return gluedSeparator(line, kind) ? lookTakesCut(in, line) : 0;
}

int readMessageLine(char* buffer, int n, InStream& in) {
    ConversionState& cs = conversionState;
    cs.lineOffset = platform::tell(in);
    int kind = readLine(buffer, n, in);
    // A line begins where its first stored byte stands: zero bytes in front of it
    // belong to no line.
    cs.lineOffset += (int64_t)readerState.zerosInFront;
    cs.linePiece = readerState.continues;
    char* p = gluedSeparator(buffer, kind);
    if (!p) return kind;

    // The line after it decides whether the separator is cut off.
    const int cut = lookTakesCut(in, lookAheadBuffer);
    if (cut <= 0) return cut < 0 ? ReadError : kind;
    const int64_t q = offsetOfLineByte(in, cs.lineOffset, (size_t)(p - buffer), readerState.droppedZero);
    // A line in the buffer ends in CR LF whatever the mailbox's line ends (the reader
    // gives every line so, and the writer writes it back in the mailbox's form): the
    // part in front of the separator ends so too. The rest is read again from q.
    p[0] = '\r';
    p[1] = '\n';
    p[2] = 0;
    readerState.length = (size_t)(p - buffer) + 2;
    readerState.endedAsPiece = false;
    cs.splitPending = 1;
    if (q < 0 || seekInput(in, q) != 0) {
        reportError("seeking input file ", inputPath);
        return ReadError;
    }
    return kind;
}
