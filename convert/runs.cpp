// Runs of plain lines.
//
// Most lines of a message body are plain: the body scan finds nothing in them, and the
// writer copies them out as they are. Such lines are passed over in runs, straight in
// the stream's buffer, instead of one readLine each. Every byte is still looked at,
// by vector compares where the processor has them, and a run stops before the first
// line that might be read or written otherwise.
#include <cstring>

#include "convert/convert.h"
#include "convert/reader_state.h"
#include "text/text.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__)))
#include <immintrin.h>
#define RUNS_SSE2 1
#define RUNS_AVX2 1
#endif

RunSearch runSearch = WidestRunSearch;

namespace {

// Who passes over a run: the body scan or the message writer.
enum RunReader { BodyScan, MessageWriter };

// The stream's buffer as the search sees it.
struct RunWindow {
    const unsigned char* buffer;
    size_t pos;             // where the run begins
    size_t len;             // bytes in the buffer
    int64_t bufferOffset;   // file offset of buffer[0]
};

// Masks of 64 bytes of the buffer, bit k for the k-th byte.
struct BlockMasks {
    uint64_t lf;     // LF
    uint64_t cr;     // CR
    uint64_t rare;   // zero byte or '<'
    uint64_t first;  // "f" or "F"; and '>' for the writer, "a" or "A" for the scan
    uint64_t late;   // writer: digit, blank, tab or CR
};

constexpr size_t notEnded = SIZE_MAX;

// Whether the bytes at p, of which `room` may be read, begin with prefix (given in
// lower case) in any case, or might: also true when they run out before a mismatch.
inline bool mayBeginWithNoCase(const unsigned char* p, size_t room, const char* prefix) {
    for (size_t k = 0; prefix[k]; ++k) {
        if (k >= room) return true;
        if (foldCase((char)p[k]) != prefix[k]) return false;
    }
    return true;
}

// Whether a run may take the line that begins at index `at` of the buffer, by its
// first bytes and its offset. The body scan must read a separator ("From" and a blank
// or tab, in any case) and an "Attachment Converted: " line; the writer must read a
// separator, a line that needs a quote (a "from " after any run of '>') and a line at
// or behind the message's end. Where the buffer ends too soon to tell, it may not.
template <RunReader reader>
inline bool mayBeginRun(const RunWindow& w, size_t at, int64_t end) {
    if (at >= w.len) return false;
    const unsigned char* p = w.buffer + at;
    const size_t room = w.len - at;
    if (reader == MessageWriter && w.bufferOffset + (int64_t)at >= end) return false;
    const unsigned char first = p[0];
    if ((first | 0x20) == 'f') {
        if (!mayBeginWithNoCase(p + 1, room - 1, "rom")) return true;
        return room >= 5 && !isBlankOrTab((char)p[4]);
    }
    if (reader == BodyScan) return (first | 0x20) != 'a' || !mayBeginWithNoCase(p, room, "attachment converted: ");
    if (first == '>') {
        size_t k = 1;
        while (k < room && p[k] == '>') ++k;
        return k < room && !mayBeginWithNoCase(p + k, room - k, "from ");
    }
    return true;
}

// Whether the '<' at index `at` may begin a tag that the reader acts on: for the
// writer one that it removes, for the scan one that makes the message HTML.
template <RunReader reader>
inline bool tagMayFollow(const RunWindow& w, size_t at) {
    const unsigned char* p = w.buffer + at;
    const size_t room = w.len - at;
    if (reader == BodyScan) {
        return mayBeginWithNoCase(p, room, "<html>") || mayBeginWithNoCase(p, room, "<x-html>") ||
               mayBeginWithNoCase(p, room, "</html>") || mayBeginWithNoCase(p, room, "</x-html>");
    }
    size_t k = 1;
    if (k < room && p[k] == '/') ++k;
    return mayBeginWithNoCase(p + k, room - k, "x-html>") || mayBeginWithNoCase(p + k, room - k, "x-flowed>");
}

// Whether the line [begin, lf] may close a run: it ends in CR LF within the limit
// and, for the writer, not like a separator (so that it is never cut).
template <RunReader reader>
inline bool endsPlain(const unsigned char* buf, size_t begin, size_t lf, size_t limit) {
    const size_t length = lf + 1 - begin;
    if (length > limit || length < 2 || buf[lf - 1] != '\r') return false;
    return reader != MessageWriter || length == 2 ||
           !mayEndInSeparator(reinterpret_cast<const char*>(buf + begin), reinterpret_cast<const char*>(buf + lf + 1));
}

// The search byte by byte from index i, where the line that began at lineStart (and
// has been looked at by mayBeginRun) goes on. A plain line stands whole in the buffer,
// ends in CR LF within the read limit, holds no zero byte and no '<' that may begin a
// tag the reader acts on, may begin a run by mayBeginRun and may close one by
// endsPlain.
template <RunReader reader>
size_t scalarRunEnd(const RunWindow& w, size_t i, size_t lineStart, size_t limit, int64_t end) {
    const unsigned char* buf = w.buffer;
    for (; i < w.len; ++i) {
        const unsigned char c = buf[i];
        if (c == 0 || (c == '<' && tagMayFollow<reader>(w, i))) return lineStart;
        if (c == '\n') {
            if (!endsPlain<reader>(buf, lineStart, i, limit)) return lineStart;
            lineStart = i + 1;
            if (!mayBeginRun<reader>(w, lineStart, end)) return lineStart;
        }
        if (i + 1 - lineStart > limit) return lineStart;
    }
    return lineStart;
}

#ifdef RUNS_SSE2
inline unsigned lowestBit(uint64_t mask) { return (unsigned)__builtin_ctzll(mask); }
inline unsigned highestBit(uint64_t mask) { return 63u - (unsigned)__builtin_clzll(mask); }

// Looks at the marked bytes of the block at index i in their order: the index at which
// the run ends before one of them, or notEnded. Lines end in the block where its LFs
// are; the first began at lineStart.
template <RunReader reader>
size_t markedRunEnd(const RunWindow& w, size_t i, const BlockMasks& m, uint64_t starts, uint64_t marks,
                    size_t lineStart, size_t limit, int64_t end) {
    for (; marks != 0; marks &= marks - 1) {
        const unsigned bit = lowestBit(marks);
        const uint64_t one = uint64_t(1) << bit;
        const uint64_t before = m.lf & (one - 1);
        const size_t begin = before ? i + highestBit(before) + 1 : lineStart;  // of the marked byte's line
        const size_t at = i + bit;
        if ((m.rare & one) != 0 && (w.buffer[at] == 0 || tagMayFollow<reader>(w, at))) return begin;
        if ((starts & one) != 0 && !mayBeginRun<reader>(w, at, end)) return begin;
        if ((m.lf & one) != 0 && !endsPlain<reader>(w.buffer, begin, at, limit)) return begin;
    }
    return notEnded;
}

namespace sse2 {

template <RunReader reader>
inline BlockMasks blockMasks(const unsigned char* p) {
    const __m128i lfs = _mm_set1_epi8('\n');
    const __m128i crs = _mm_set1_epi8('\r');
    const __m128i zeros = _mm_setzero_si128();
    const __m128i opens = _mm_set1_epi8('<');
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i fs = _mm_set1_epi8('f');
    const __m128i other = _mm_set1_epi8(reader == MessageWriter ? '>' : 'a');
    const __m128i blanks = _mm_set1_epi8(' ');
    const __m128i tabs = _mm_set1_epi8('\t');
    const __m128i belowDigits = _mm_set1_epi8('0' - 1);
    const __m128i aboveDigits = _mm_set1_epi8('9' + 1);
    BlockMasks m{0, 0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i cr = _mm_cmpeq_epi8(v, crs);
        const __m128i lower = _mm_or_si128(v, caseBit);
        const __m128i first = _mm_or_si128(_mm_cmpeq_epi8(lower, fs),
                                           _mm_cmpeq_epi8(reader == MessageWriter ? v : lower, other));
        const int shift = 16 * k;
        m.lf |= (uint64_t)(uint16_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v, lfs)) << shift;
        m.cr |= (uint64_t)(uint16_t)_mm_movemask_epi8(cr) << shift;
        m.rare |= (uint64_t)(uint16_t)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zeros), _mm_cmpeq_epi8(v, opens)))
                  << shift;
        m.first |= (uint64_t)(uint16_t)_mm_movemask_epi8(first) << shift;
        if (reader == MessageWriter) {
            const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, belowDigits), _mm_cmpgt_epi8(aboveDigits, v));
            const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, blanks), _mm_cmpeq_epi8(v, tabs));
            m.late |= (uint64_t)(uint16_t)_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(digit, blank), cr)) << shift;
        }
    }
    return m;
}

#include "convert/run_scan.h"

}  // namespace sse2
#endif

#ifdef RUNS_AVX2
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {

// Tables for matching a small set of bytes with distinct low nibbles: a byte is in the
// set when the entry of its low nibble equals it (bytes from 0x80 on never match).
alignas(16) const signed char rareBytes[16] = {0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, '<', -1, -1, -1};
alignas(16) const signed char writerFirstBytes[16] = {-1, -1, -1, -1, -1, -1, 'f', -1,
                                                      -1, -1, -1, -1, -1, -1, '>', -1};
alignas(16) const signed char scanFirstBytes[16] = {-1, 'a', -1, -1, -1, -1, 'f', -1,
                                                    -1, -1, -1, -1, -1, -1, -1, -1};
alignas(16) const signed char blankBytes[16] = {' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', -1, -1, -1, '\r', -1, -1};

inline __m256i byteSet(const signed char* table) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}
inline __m256i inSet(__m256i set, __m256i v) { return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(set, v), v); }
inline uint64_t maskOf(__m256i v, int shift) { return (uint64_t)(uint32_t)_mm256_movemask_epi8(v) << shift; }

template <RunReader reader>
inline BlockMasks blockMasks(const unsigned char* p) {
    const __m256i lfs = _mm256_set1_epi8('\n');
    const __m256i crs = _mm256_set1_epi8('\r');
    const __m256i caseBit = _mm256_set1_epi8(0x20);
    const __m256i zeroDigit = _mm256_set1_epi8('0');
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i rare = byteSet(rareBytes);
    // Matched on the byte with its case bit set: "f" and "F", '>' (and 0x1E), "a" and "A".
    const __m256i first = byteSet(reader == MessageWriter ? writerFirstBytes : scanFirstBytes);
    const __m256i blank = byteSet(blankBytes);
    BlockMasks m{0, 0, 0, 0, 0};
    for (int k = 0; k < 2; ++k) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        const __m256i cr = _mm256_cmpeq_epi8(v, crs);
        const int shift = 32 * k;
        m.lf |= maskOf(_mm256_cmpeq_epi8(v, lfs), shift);
        m.cr |= maskOf(cr, shift);
        m.rare |= maskOf(inSet(rare, v), shift);
        m.first |= maskOf(inSet(first, _mm256_or_si256(v, caseBit)), shift);
        if (reader == MessageWriter) {
            const __m256i d = _mm256_sub_epi8(v, zeroDigit);
            const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, nine), d);
            m.late |= maskOf(_mm256_or_si256(digit, inSet(blank, v)), shift);  // the blank set holds CR
        }
    }
    return m;
}

#include "convert/run_scan.h"

}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Asked once, before main; the constructors that set up the answer may not have run.
bool detectAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool hasAvx2 = detectAvx2();
#endif

// The index in the stream's buffer at which the run of plain lines that begins at the
// read position ends, limit n as for readLine.
template <RunReader reader>
size_t runEnd(const InStream& in, int n, int64_t end) {
    const RunWindow w{in.buffer, in.pos, in.len, in.bufferOffset};
    const size_t limit = (size_t)n - 1;
    if (runSearch == NoRunSearch) return w.pos;
#ifdef RUNS_SSE2
    // A block holds lines shorter than itself, which the limit must not cut.
    if (limit >= 64 && runSearch != ByteRunSearch) {
#ifdef RUNS_AVX2
        if (runSearch == WidestRunSearch && hasAvx2) return avx2::plainRunEnd<reader>(w, limit, end);
#endif
        return sse2::plainRunEnd<reader>(w, limit, end);
    }
#endif
    if (!mayBeginRun<reader>(w, w.pos, end)) return w.pos;
    return scalarRunEnd<reader>(w, w.pos, w.pos, limit, end);
}

// The index at which the last line of the run [start, runEnd) begins.
size_t lastLineStart(const InStream& in, size_t start, size_t runEnd) {
    size_t k = runEnd - 1;  // the run's last LF
    while (k > start && in.buffer[k - 1] != '\n') --k;
    return k;
}

}  // namespace

void skipUneventfulLines(InStream& in, int n) {
    const size_t end = runEnd<BodyScan>(in, n, noMessageEnd);
    if (end == in.pos) return;
    in.pos = end;
    // The next read begins a line of its own: the last line passed over ended in CR LF.
    readerState.nextReadContinues = false;
}

size_t passPlainBodyLines(InStream& in, int n, int64_t end, const char** bytes, int* lastKind) {
    if (readerState.nextReadContinues) return 0;  // the next line is the rest of a cut one
    const size_t start = in.pos;
    const size_t stop = runEnd<MessageWriter>(in, n, end);
    if (stop == start) return 0;
    const size_t lastStart = lastLineStart(in, start, stop);
    const size_t lastLength = stop - lastStart;
    in.pos = stop;
    // As after readMessageLine of the last line of the run.
    ReaderState& rs = readerState;
    rs.continues = rs.nextReadContinues = rs.endedAsPiece = rs.droppedZero = false;
    rs.length = lastLength;
    conversionState.lineOffset = in.bufferOffset + (int64_t)lastStart;
    conversionState.linePiece = 0;
    *bytes = reinterpret_cast<const char*>(in.buffer + start);
    *lastKind = classifyPlain(reinterpret_cast<const char*>(in.buffer + lastStart), lastLength);
    return stop - start;
}
