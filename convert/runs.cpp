// Runs of plain lines.
//
// Most lines of a message body are plain: the body scan finds nothing in them, and the
// writer copies them out as they are. Such lines are passed over in runs, straight in
// the stream's buffer, instead of one readLine each. Every byte is still looked at,
// by vector compares where the processor has them, and a run stops before the first
// line that might be read or written otherwise.
#include <cstring>

#include "convert/convert.h"
#include "convert/mime.h"
#include "convert/reader_state.h"
#include "text/text.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__)))
#include <immintrin.h>
#define RUNS_SSE2 1
#define RUNS_AVX2 1
#endif

RunSearch runSearch = WidestRunSearch;

namespace {

// Who passes over a run: the look-ahead scan or the message writer, in a message's
// body or in its header block. The watched-lines readers (WatchedBodyScan for an
// extension's look-ahead, WatchingWriter for the first writing of a message through
// the hooks) also stop before the lines that may be watched: "Attachment Converted: "
// and "Embedded Content: " lines (see hooks.h). The multipart look-ahead reads the
// lines that may be delimiter lines of the declared boundary: alone (DelimiterScan) or
// in the body look-ahead (DelimiterBodyScan).
enum RunReader {
    BodyScan,
    MessageWriter,
    HeaderScan,
    HeaderWriter,
    WatchedBodyScan,
    WatchingWriter,
    DelimiterScan,
    DelimiterBodyScan
};

constexpr bool isWriter(RunReader reader) {
    return reader == MessageWriter || reader == HeaderWriter || reader == WatchingWriter;
}
// Whether the reader acts on HTML tags: only in a body.
constexpr bool readsTags(RunReader reader) {
    return reader == BodyScan || reader == MessageWriter || reader == WatchedBodyScan ||
           reader == WatchingWriter || reader == DelimiterBodyScan;
}
constexpr bool isBodyScan(RunReader reader) {
    return reader == BodyScan || reader == WatchedBodyScan || reader == DelimiterBodyScan;
}
constexpr bool readsDelimiters(RunReader reader) { return reader == DelimiterScan || reader == DelimiterBodyScan; }
// Whether the run ends where the writer may cut the message: before the first line that
// begins at or behind the message's end, and before a line that may end in a glued
// separator. The writer cuts there; the multipart look-ahead notes where it does.
constexpr bool endsWhereWriterCuts(RunReader reader) { return isWriter(reader) || readsDelimiters(reader); }

// The run-start rule. mayBeginRun (below) says whether a run may take a line; it
// refuses a line only when the line's first byte, with the case bit set (so that "F"
// is "f", CR is "-" and LF is "*"), is one of the reader's stop bytes here. The byte
// search asks mayBeginRun at every line; the SSE2 and AVX2 searches mark the lines
// that begin with a stop byte, by compares and tables made from these lists, and ask
// it for those alone. RunsTest.VectorSearchesEndRunsWhereTheByteSearchDoes holds the
// three searches equal. Within a list, no two bytes share their low four bits (the
// AVX2 tables are indexed by them). The delimiter readers refuse also a line whose
// first byte is '-' itself (not CR): the searches mark those by a compare of its own,
// so that a blank line gets no close look.
constexpr const char* runStopBytes(RunReader reader, bool lfEnds) {
    switch (reader) {
    case BodyScan:
    case DelimiterBodyScan:
        return "fa";
    case DelimiterScan:
        return "f";
    case WatchedBodyScan:
        return "fae";
    case MessageWriter:
        return "f>";
    case WatchingWriter:
        return "f>ae";
    case HeaderScan:
        return lfEnds ? "rfdc-*" : "rfdc-";
    default:
        return lfEnds ? "fcx>-*" : "fcx>-";
    }
}
// The watching writer's quick look asks also the line's second byte (case bit set):
// its lines go on "fr", ">>", ">f", "at" or "em", and every "and" or "each" is so
// passed on the quick look.
constexpr char watchingWriterSecondBytes[] = "r>ftm";

constexpr bool distinctLowNibbles(const char* bytes) {
    for (const char* p = bytes; *p; ++p)
        for (const char* q = p + 1; *q; ++q)
            if ((*p & 15) == (*q & 15)) return false;
    return true;
}
static_assert(distinctLowNibbles(runStopBytes(BodyScan, false)) &&
                  distinctLowNibbles(runStopBytes(WatchedBodyScan, false)) &&
                  distinctLowNibbles(runStopBytes(MessageWriter, false)) &&
                  distinctLowNibbles(runStopBytes(WatchingWriter, false)) &&
                  distinctLowNibbles(runStopBytes(HeaderScan, true)) &&
                  distinctLowNibbles(runStopBytes(HeaderWriter, true)) && distinctLowNibbles(watchingWriterSecondBytes),
              "a stop byte list holds two bytes with the same low four bits");

// The stream's buffer as the search sees it.
struct RunWindow {
    const unsigned char* buffer;
    size_t pos;             // where the run begins
    size_t len;             // bytes in the buffer
    int64_t bufferOffset;   // file offset of buffer[0]
    unsigned wanted;        // header scan: the headers it still looks for; header writer: WatchesHeaders
    const char* boundary;   // multipart look-ahead: the declared boundary
    size_t boundaryLength;
};

// Masks of 64 bytes of the buffer, bit k for the k-th byte.
struct BlockMasks {
    uint64_t lf;     // LF
    uint64_t cr;     // CR
    uint64_t rare;   // zero byte, and '<' in a body
    uint64_t first;  // a byte that may keep a line that begins with it out of a run
    uint64_t late;   // writer: digit, blank, tab or CR
};

// The masks of the quick look at 64 bytes.
struct QuickMasks {
    uint64_t lf;     // LF
    uint64_t marks;  // zero byte, '<' in a body, and a LF whose line or the next may end the run
};

constexpr size_t notEnded = SIZE_MAX;

// Whether a byte two in front of a LF may let the line end like a separator: the
// year's digits, or blanks, tabs and CRs behind them.
inline bool mayStandBeforeSeparatorEnd(unsigned char c) {
    return isAsciiDigit((char)c) || c == ' ' || c == '\t' || c == '\r';
}

// Whether the bytes at p, of which `room` may be read, begin with prefix (given in
// lower case) in any case, or might: also true when they run out before a mismatch.
inline bool mayBeginWithNoCase(const unsigned char* p, size_t room, const char* prefix) {
    for (size_t k = 0; prefix[k]; ++k) {
        if (k >= room) return true;
        if (foldCase((char)p[k]) != prefix[k]) return false;
    }
    return true;
}

// Whether the bytes at p, of which `room` may be read, begin with "--" and the
// boundary, or might: also true when they run out before a mismatch.
inline bool mayBeginDelimiter(const RunWindow& w, const unsigned char* p, size_t room) {
    if (room < 2) return true;
    if (p[1] != '-') return false;
    const size_t n = room - 2 < w.boundaryLength ? room - 2 : w.boundaryLength;
    return std::memcmp(p + 2, w.boundary, n) == 0;
}

// Whether a run may take the line that begins at index `at` of the buffer, by its
// first bytes and its offset. In a body, the scan must read a separator ("From" and a
// blank or tab, in any case) and an "Attachment Converted: " line; the writer must
// read a separator, a line that needs a quote (a "from " after any run of '>') and a
// line at or behind the message's end. In a header block, the scan must read every
// line that may be a blank line, a separator, a From or Date header, or a Received or
// Content-type header while it still looks for one; the writer must read what it
// reads in a body, and a line that may be blank, a Content-type header, or an
// X-Persona header that goes. The multipart look-ahead must read a line that may be a
// delimiter line of the boundary, a separator, what the body look-ahead reads when it
// looks for the marks too, and, when it does not, a line at or behind the message's
// end. Where the buffer ends too soon to tell, it may not.
template <RunReader reader, bool lfEnds>
inline bool mayBeginRun(const RunWindow& w, size_t at, int64_t end) {
    if (at >= w.len) return false;
    const unsigned char* p = w.buffer + at;
    const size_t room = w.len - at;
    if (endsWhereWriterCuts(reader) && w.bufferOffset + (int64_t)at >= end) return false;
    const unsigned char first = p[0];
    const unsigned char lower = first | 0x20;
    if (reader == HeaderScan) {
        switch (lower) {
        case 'r':
            return (w.wanted & WantsReceived) == 0 || !mayBeginWithNoCase(p, room, "received:");
        case 'f':
            return !mayBeginWithNoCase(p + 1, room - 1, "rom") ||
                   (room >= 5 && !isBlankOrTab((char)p[4]) && p[4] != ':');
        case 'd':
            return !mayBeginWithNoCase(p, room, "date:");
        case 'c':
            return (w.wanted & WantsContentType) == 0 || !mayBeginWithNoCase(p, room, "content-type:");
        default:
            return first != '\r' && (!lfEnds || first != '\n');
        }
    }
    if (readsDelimiters(reader) && first == '-') return !mayBeginDelimiter(w, p, room);
    if (lower == 'f') {
        if (!mayBeginWithNoCase(p + 1, room - 1, "rom")) return true;
        return room >= 5 && !isBlankOrTab((char)p[4]);
    }
    if (reader == DelimiterScan) return true;
    if (reader == WatchedBodyScan && lower == 'e') return !mayBeginWithNoCase(p, room, "embedded content: ");
    if (isBodyScan(reader)) return lower != 'a' || !mayBeginWithNoCase(p, room, "attachment converted: ");
    if (first == '>') {
        size_t k = 1;
        while (k < room && p[k] == '>') ++k;
        return k < room && !mayBeginWithNoCase(p + k, room - k, "from ");
    }
    if (reader == WatchingWriter && (lower == 'a' || lower == 'e'))
        return !mayBeginWithNoCase(p, room, lower == 'a' ? "attachment converted: " : "embedded content: ");
    if (reader == HeaderWriter) {
        if (first == '\r' || (lfEnds && first == '\n')) return false;
        const bool watches = (w.wanted & WatchesHeaders) != 0;
        if (lower == 'c') return !mayBeginWithNoCase(p, room, watches ? "content-" : "content-type:");
        if (lower == 'x' && watches && mayBeginWithNoCase(p, room, "x-attachments:")) return false;
        if (lower == 'x') return !settings.removePersona || !mayBeginWithNoCase(p, room, "x-persona: ");
    }
    return true;
}

// Whether the '<' at index `at` may begin a tag that the reader acts on: for the
// writer one that it removes, for the scan one that makes the message HTML.
template <RunReader reader, bool lfEnds>
inline bool tagMayFollow(const RunWindow& w, size_t at) {
    if (!readsTags(reader)) return false;
    const unsigned char* p = w.buffer + at;
    const size_t room = w.len - at;
    if (isBodyScan(reader)) {
        return mayBeginWithNoCase(p, room, "<html>") || mayBeginWithNoCase(p, room, "<x-html>") ||
               mayBeginWithNoCase(p, room, "</html>") || mayBeginWithNoCase(p, room, "</x-html>");
    }
    size_t k = 1;
    if (k < room && p[k] == '/') ++k;
    return mayBeginWithNoCase(p + k, room - k, "x-html>") || mayBeginWithNoCase(p + k, room - k, "x-flowed>");
}

// Whether the line [begin, lf] may close a run: it ends in CR LF within the limit
// and, for the writer and the multipart look-ahead, not like a separator (so that it
// is never cut). With LF line
// ends the line ends in its LF (the search marks every CR), and the limit is one less:
// the line is read with CR LF in place of the LF.
template <RunReader reader, bool lfEnds>
inline bool endsPlain(const unsigned char* buf, size_t begin, size_t lf, size_t limit) {
    const size_t length = lf + 1 - begin;
    if (lfEnds) {
        if (length > limit) return false;
        if (!endsWhereWriterCuts(reader) || length == 1) return true;
        // Most lines end in a letter or a stop before their LF: no separator ends there.
        const char last = (char)buf[lf - 1];
        if (!isAsciiDigit(last) && !isWordEnd(last)) return true;
        return !mayEndInSeparator(reinterpret_cast<const char*>(buf + begin),
                                  reinterpret_cast<const char*>(buf + lf + 1));
    }
    if (length > limit || length < 2 || buf[lf - 1] != '\r') return false;
    return !endsWhereWriterCuts(reader) || length == 2 ||
           !mayEndInSeparator(reinterpret_cast<const char*>(buf + begin), reinterpret_cast<const char*>(buf + lf + 1));
}

// The search byte by byte from index i, where the line that began at lineStart (and
// has been looked at by mayBeginRun) goes on. A plain line stands whole in the buffer,
// ends in CR LF within the read limit, holds no zero byte and no '<' that may begin a
// tag the reader acts on, may begin a run by mayBeginRun and may close one by
// endsPlain.
template <RunReader reader, bool lfEnds>
size_t scalarRunEnd(const RunWindow& w, size_t i, size_t lineStart, size_t limit, int64_t end) {
    const unsigned char* buf = w.buffer;
    for (; i < w.len; ++i) {
        const unsigned char c = buf[i];
        if (c == 0 || (lfEnds && c == '\r') || (c == '<' && tagMayFollow<reader, lfEnds>(w, i))) return lineStart;
        if (c == '\n') {
            if (!endsPlain<reader, lfEnds>(buf, lineStart, i, limit)) return lineStart;
            lineStart = i + 1;
            if (!mayBeginRun<reader, lfEnds>(w, lineStart, end)) return lineStart;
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
template <RunReader reader, bool lfEnds>
size_t markedRunEnd(const RunWindow& w, size_t i, uint64_t lf, uint64_t rare, uint64_t starts, uint64_t marks,
                    size_t lineStart, size_t limit, int64_t end) {
    for (; marks != 0; marks &= marks - 1) {
        const unsigned bit = lowestBit(marks);
        const uint64_t one = uint64_t(1) << bit;
        const uint64_t before = lf & (one - 1);
        const size_t begin = before ? i + highestBit(before) + 1 : lineStart;  // of the marked byte's line
        const size_t at = i + bit;
        if ((rare & one) != 0 &&
            (w.buffer[at] == 0 || (lfEnds && w.buffer[at] == '\r') || tagMayFollow<reader, lfEnds>(w, at)))
            return begin;
        if ((starts & one) != 0 && !mayBeginRun<reader, lfEnds>(w, at, end)) return begin;
        if ((lf & one) != 0 && !endsPlain<reader, lfEnds>(w.buffer, begin, at, limit)) return begin;
    }
    return notEnded;
}

namespace sse2 {

inline __m128i eq(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
inline uint64_t maskOf(__m128i v) { return (uint16_t)_mm_movemask_epi8(v); }

// The bytes among the 16 bytes `lower` (each with its case bit set) that are in the
// list `bytes`.
inline __m128i anyOf(__m128i lower, const char* bytes) {
    __m128i marks = eq(lower, bytes[0]);
    for (const char* p = bytes + 1; *p; ++p) marks = _mm_or_si128(marks, eq(lower, *p));
    return marks;
}

// The bytes among the 16 bytes v that may keep a line that begins with one out of a run.
template <RunReader reader, bool lfEnds>
inline __m128i firstMarks(__m128i v) {
    const __m128i marks = anyOf(_mm_or_si128(v, _mm_set1_epi8(0x20)), runStopBytes(reader, lfEnds));
    return readsDelimiters(reader) ? _mm_or_si128(marks, eq(v, '-')) : marks;
}

// Zero bytes, '<' in a body and, with LF line ends, CRs among the 16 bytes v.
template <RunReader reader, bool lfEnds>
inline __m128i rareMarks(__m128i v) {
    const __m128i rare = readsTags(reader) ? _mm_or_si128(eq(v, 0), eq(v, '<')) : eq(v, 0);
    return lfEnds ? _mm_or_si128(rare, eq(v, '\r')) : rare;
}

// Digits, blanks, tabs and CRs among the 16 bytes v.
inline __m128i lateMarks(__m128i v) {
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), v));
    return _mm_or_si128(_mm_or_si128(digit, eq(v, '\r')), _mm_or_si128(eq(v, ' '), eq(v, '\t')));
}

// The masks of the 16 bytes at p, in the low 16 bits of each field.
template <RunReader reader, bool lfEnds>
inline BlockMasks quarterMasks(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    BlockMasks m;
    m.lf = maskOf(eq(v, '\n'));
    m.cr = maskOf(eq(v, '\r'));
    m.rare = maskOf(rareMarks<reader, lfEnds>(v));
    m.first = maskOf(firstMarks<reader, lfEnds>(v));
    m.late = endsWhereWriterCuts(reader) ? maskOf(lateMarks(v)) : 0;
    return m;
}

// The quick look at the 16 bytes at p (see run_scan.h), in the low 16 bits.
template <RunReader reader, bool lfEnds>
inline QuickMasks quickQuarter(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lf = eq(v, '\n');
    const __m128i rare = rareMarks<reader, lfEnds>(v);
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    __m128i badEnd = firstMarks<reader, lfEnds>(next);
    if (reader == WatchingWriter) {
        const __m128i second =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2)), _mm_set1_epi8(0x20));
        badEnd = _mm_and_si128(badEnd, anyOf(second, watchingWriterSecondBytes));
    }
    if (endsWhereWriterCuts(reader) && lfEnds) {
        badEnd = _mm_or_si128(badEnd, lateMarks(before));
    } else if (endsWhereWriterCuts(reader)) {
        badEnd = _mm_or_si128(badEnd, lateMarks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2))));
    }
    if (lfEnds) return QuickMasks{maskOf(lf), maskOf(_mm_or_si128(rare, _mm_and_si128(lf, badEnd)))};
    const __m128i marks =
        _mm_or_si128(_mm_or_si128(rare, _mm_and_si128(lf, badEnd)), _mm_andnot_si128(eq(before, '\r'), lf));
    return QuickMasks{maskOf(lf), maskOf(marks)};
}

template <RunReader reader, bool lfEnds>
inline QuickMasks quickMasks(const unsigned char* p) {
    const QuickMasks a = quickQuarter<reader, lfEnds>(p), b = quickQuarter<reader, lfEnds>(p + 16);
    const QuickMasks c = quickQuarter<reader, lfEnds>(p + 32), d = quickQuarter<reader, lfEnds>(p + 48);
    return QuickMasks{a.lf | b.lf << 16 | c.lf << 32 | d.lf << 48,
                      a.marks | b.marks << 16 | c.marks << 32 | d.marks << 48};
}

template <RunReader reader, bool lfEnds>
inline BlockMasks blockMasks(const unsigned char* p) {
    const BlockMasks a = quarterMasks<reader, lfEnds>(p), b = quarterMasks<reader, lfEnds>(p + 16);
    const BlockMasks c = quarterMasks<reader, lfEnds>(p + 32), d = quarterMasks<reader, lfEnds>(p + 48);
    return BlockMasks{a.lf | b.lf << 16 | c.lf << 32 | d.lf << 48, a.cr | b.cr << 16 | c.cr << 32 | d.cr << 48,
                      a.rare | b.rare << 16 | c.rare << 32 | d.rare << 48,
                      a.first | b.first << 16 | c.first << 32 | d.first << 48,
                      a.late | b.late << 16 | c.late << 32 | d.late << 48};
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
struct NibbleSet {
    alignas(16) signed char entries[16];
};
constexpr NibbleSet nibbleSet(const char* bytes) {
    NibbleSet set{};
    for (signed char& entry : set.entries) entry = -1;
    for (const char* p = bytes; *p; ++p) set.entries[*p & 15] = *p;
    return set;
}
alignas(16) const signed char bodyRareBytes[16] = {0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, '<', -1, -1, -1};
alignas(16) const signed char headerRareBytes[16] = {0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// The first bytes of the run-start rule, matched on the byte with its case bit set.
template <RunReader reader, bool lfEnds>
constexpr NibbleSet firstByteSet = nibbleSet(runStopBytes(reader, lfEnds));
constexpr NibbleSet secondByteSet = nibbleSet(watchingWriterSecondBytes);
// With LF line ends, CR is rare.
alignas(16) const signed char bodyRareBytesLf[16] = {0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, '<', '\r', -1, -1};
alignas(16) const signed char headerRareBytesLf[16] = {0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, '\r', -1, -1};
alignas(16) const signed char blankBytes[16] = {' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', -1, -1, -1, '\r', -1, -1};

inline __m256i byteSet(const signed char* table) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}
inline __m256i inSet(__m256i set, __m256i v) { return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(set, v), v); }
inline uint64_t maskOf(__m256i v) { return (uint32_t)_mm256_movemask_epi8(v); }

template <RunReader reader, bool lfEnds>
inline const signed char* rareBytes() {
    if (lfEnds) return readsTags(reader) ? bodyRareBytesLf : headerRareBytesLf;
    return readsTags(reader) ? bodyRareBytes : headerRareBytes;
}

// The masks of the 32 bytes at p, in the low half of each field.
// The bytes among the 32 bytes v that may keep a line that begins with one out of a run.
template <RunReader reader, bool lfEnds>
inline __m256i firstMarks(__m256i v) {
    const __m256i marks =
        inSet(byteSet(firstByteSet<reader, lfEnds>.entries), _mm256_or_si256(v, _mm256_set1_epi8(0x20)));
    if (!readsDelimiters(reader)) return marks;
    return _mm256_or_si256(marks, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('-')));
}

// Digits, blanks, tabs and CRs among the 32 bytes v.
inline __m256i lateMarks(__m256i v) {
    const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
    const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
    return _mm256_or_si256(digit, inSet(byteSet(blankBytes), v));  // the blank set holds CR
}

template <RunReader reader, bool lfEnds>
inline BlockMasks halfMasks(const unsigned char* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    BlockMasks m;
    m.lf = maskOf(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
    m.cr = maskOf(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')));
    m.rare = maskOf(inSet(byteSet(rareBytes<reader, lfEnds>()), v));
    m.first = maskOf(firstMarks<reader, lfEnds>(v));
    m.late = endsWhereWriterCuts(reader) ? maskOf(lateMarks(v)) : 0;
    return m;
}

// The quick look at the 32 bytes at p (see run_scan.h), in the low 32 bits.
template <RunReader reader, bool lfEnds>
inline QuickMasks quickHalf(const unsigned char* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i lf = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'));
    const __m256i rare = inSet(byteSet(rareBytes<reader, lfEnds>()), v);
    // A LF in front of a line whose first byte halfMasks marks.
    __m256i badEnd = firstMarks<reader, lfEnds>(next);
    if (reader == WatchingWriter) {
        // As in the SSE2 quick look: the second byte of the line, too.
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
        badEnd = _mm256_and_si256(badEnd, inSet(byteSet(secondByteSet.entries),
                                                _mm256_or_si256(second, _mm256_set1_epi8(0x20))));
    }
    if (endsWhereWriterCuts(reader) && lfEnds) {
        badEnd = _mm256_or_si256(badEnd, lateMarks(before));
    } else if (endsWhereWriterCuts(reader)) {
        badEnd = _mm256_or_si256(badEnd, lateMarks(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2))));
    }
    if (lfEnds) return QuickMasks{maskOf(lf), maskOf(_mm256_or_si256(rare, _mm256_and_si256(lf, badEnd)))};
    const __m256i noCr = _mm256_andnot_si256(_mm256_cmpeq_epi8(before, _mm256_set1_epi8('\r')), lf);
    const __m256i marks = _mm256_or_si256(_mm256_or_si256(rare, _mm256_and_si256(lf, badEnd)), noCr);
    return QuickMasks{maskOf(lf), maskOf(marks)};
}

template <RunReader reader, bool lfEnds>
inline QuickMasks quickMasks(const unsigned char* p) {
    const QuickMasks a = quickHalf<reader, lfEnds>(p), b = quickHalf<reader, lfEnds>(p + 32);
    return QuickMasks{a.lf | b.lf << 32, a.marks | b.marks << 32};
}

template <RunReader reader, bool lfEnds>
inline BlockMasks blockMasks(const unsigned char* p) {
    const BlockMasks a = halfMasks<reader, lfEnds>(p), b = halfMasks<reader, lfEnds>(p + 32);
    return BlockMasks{a.lf | b.lf << 32, a.cr | b.cr << 32, a.rare | b.rare << 32, a.first | b.first << 32,
                      a.late | b.late << 32};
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
// read position ends, limit n as for readLine (one less with LF line ends, whose lines
// are read with CR LF in place of the LF).
template <RunReader reader, bool lfEnds>
size_t runEndFor(const RunWindow& w, size_t limit, int64_t end) {
#ifdef RUNS_SSE2
    // A block holds lines shorter than itself, which the limit must not cut.
    if (limit >= 64 && runSearch != ByteRunSearch) {
#ifdef RUNS_AVX2
        if (runSearch == WidestRunSearch && hasAvx2) return avx2::plainRunEnd<reader, lfEnds>(w, limit, end);
#endif
        return sse2::plainRunEnd<reader, lfEnds>(w, limit, end);
    }
#endif
    if (!mayBeginRun<reader, lfEnds>(w, w.pos, end)) return w.pos;
    return scalarRunEnd<reader, lfEnds>(w, w.pos, w.pos, limit, end);
}

template <RunReader reader>
size_t runEnd(const InStream& in, int n, int64_t end, unsigned wanted = 0) {
    const RunWindow w{in.buffer, in.pos, in.len, in.bufferOffset, wanted, multipartBoundary,
                      (size_t)bodyParts.boundaryLength};
    // Lines that end in CR alone are read one by one: a run would pass them on as they
    // stand.
    if (runSearch == NoRunSearch || readerState.lineEnds == CrEnds) return w.pos;
    if (readerState.lineEnds == LfEnds) return runEndFor<reader, true>(w, (size_t)n - 2, end);
    return runEndFor<reader, false>(w, (size_t)n - 1, end);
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

void skipUneventfulUnwatchedLines(InStream& in, int n) {
    const size_t end = runEnd<WatchedBodyScan>(in, n, noMessageEnd);
    if (end == in.pos) return;
    in.pos = end;
    readerState.nextReadContinues = false;
}

void skipNonDelimiterLines(InStream& in, int n, int64_t end, bool marks) {
    const size_t stop = marks ? runEnd<DelimiterBodyScan>(in, n, noMessageEnd) : runEnd<DelimiterScan>(in, n, end);
    if (stop == in.pos) return;
    in.pos = stop;
    readerState.nextReadContinues = false;
}

// ---------------------------------------------------------------- the header record

namespace {

bool recordsHeaders() { return runSearch != NoRunSearch && readerState.lineEnds == CrLfEnds; }

void closeHeaderRecord() { headerRecord.open = false; }

// Adds the line [at, at + length) behind the lines recorded; false (and the record
// closed) when it does not follow them or the table is full.
bool addHeaderLine(int64_t at, size_t length) {
    HeaderRecord& r = headerRecord;
    if (!r.open || at != r.end || r.count == HeaderRecord::capacity || length == 0 || length > 0xFFFF) {
        r.open = false;
        return false;
    }
    r.lengths[r.count++] = (uint16_t)length;
    r.end += (int64_t)length;
    return true;
}

}  // namespace

void beginHeaderRecord(int64_t offset) {
    HeaderRecord& r = headerRecord;
    r.start = r.end = offset;
    r.count = 0;
    r.cursor = 0;
    r.cursorOffset = offset;
    r.open = offset >= 0 && recordsHeaders() && !readerState.nextReadContinues;
}

void recordHeaderLine(int64_t at, int64_t next, int kind) {
    if (!headerRecord.open) return;
    const ReaderState& rs = readerState;
    // Only a whole line as the writer reads it: no piece, nothing dropped or repaired.
    if (kind <= Separator || rs.continues || rs.endedAsPiece || rs.droppedZero || rs.loneLf || next < at ||
        (int64_t)rs.length != next - at) {
        closeHeaderRecord();
        return;
    }
    addHeaderLine(at, rs.length);
}

void skipPlainHeaderLines(InStream& in, int n, unsigned wanted) {
    if (readerState.nextReadContinues) return;
    const size_t start = in.pos;
    in.pos = runEnd<HeaderScan>(in, n, noMessageEnd, wanted);
    if (!headerRecord.open || in.pos == start) return;
    // The run's lines, each up to its LF.
    for (size_t at = start; at < in.pos;) {
        const unsigned char* lf = (const unsigned char*)memchr(in.buffer + at, '\n', in.pos - at);
        const size_t next = (size_t)(lf - in.buffer) + 1;
        if (!addHeaderLine(in.bufferOffset + (int64_t)at, next - at)) return;
        at = next;
    }
}

namespace {

// The index in the stream's buffer at which the lines that the header record holds
// from the read position on, and that the writer may pass over, end: each stands
// whole in the buffer and passes the run search's own tests (mayBeginRun, endsPlain).
// *stopped: it ended before a recorded line that the writer must read. *lastStart:
// where the last line passed over begins. `wanted` as for passPlainHeaderLines.
size_t recordedRunEnd(const InStream& in, int n, int64_t end, unsigned wanted, bool* stopped, size_t* lastStart) {
    *stopped = false;
    HeaderRecord& r = headerRecord;
    const int64_t here = in.bufferOffset + (int64_t)in.pos;
    if (!recordsHeaders() || r.start < 0 || here < r.start || here >= r.end) return in.pos;
    if (here < r.cursorOffset) {
        r.cursor = 0;
        r.cursorOffset = r.start;
    }
    while (r.cursor < r.count && r.cursorOffset < here) r.cursorOffset += r.lengths[r.cursor++];
    if (r.cursorOffset != here) return in.pos;  // not at a line start of the record
    const RunWindow w{in.buffer, in.pos, in.len, in.bufferOffset, wanted, nullptr, 0};
    const size_t limit = (size_t)n - 1;
    size_t at = in.pos;
    const int64_t endIndex = end - in.bufferOffset;  // the message ends here
    for (int k = r.cursor; k < r.count; ++k) {
        const size_t length = r.lengths[k];
        if (length > limit || length > in.len - at || in.buffer[at + length - 1] != '\n') return at;
        const unsigned char* p = in.buffer + at;
        // Most lines begin with a byte that no test of mayBeginRun looks at.
        const unsigned char lower = p[0] | 0x20;
        const bool quick = (int64_t)at < endIndex && lower != 'c' && lower != 'f' && lower != 'x' &&
                           lower != ('>' | 0x20) && lower != ('\r' | 0x20);
        if (!(quick || mayBeginRun<HeaderWriter, false>(w, at, end)) ||
            !endsPlain<HeaderWriter, false>(in.buffer, at, at + length - 1, limit)) {
            *stopped = true;
            return at;
        }
        *lastStart = at;
        at += length;
    }
    return at;
}

}  // namespace

namespace {

// Passes the run that the writer may pass, and leaves the stream and the reader as
// after readMessageLine of the run's last line.
template <RunReader reader>
size_t passPlainLines(InStream& in, int n, int64_t end, const char** bytes, size_t* lastStart,
                      unsigned wanted = 0) {
    if (readerState.nextReadContinues) return 0;  // the next line is the rest of a cut one
    const size_t start = in.pos;
    size_t stop = start;
    bool stopped = false;
    if (reader == HeaderWriter) stop = recordedRunEnd(in, n, end, wanted, &stopped, lastStart);
    const size_t recorded = stop;
    if (!stopped) {
        // The search goes on behind the recorded lines.
        in.pos = stop;
        stop = runEnd<reader>(in, n, end, wanted);
        in.pos = start;
    }
    if (stop == start) return 0;
    if (stop != recorded) *lastStart = lastLineStart(in, start, stop);
    in.pos = stop;
    ReaderState& rs = readerState;
    rs.continues = rs.nextReadContinues = rs.endedAsPiece = rs.droppedZero = rs.loneLf = false;
    rs.length = stop - *lastStart + (rs.lineEnds == LfEnds ? 1 : 0);
    conversionState.lineOffset = in.bufferOffset + (int64_t)*lastStart;
    conversionState.linePiece = 0;
    *bytes = reinterpret_cast<const char*>(in.buffer + start);
    return stop - start;
}

int classOfLine(const InStream& in, size_t start, size_t end) {
    return classifyPlain(reinterpret_cast<const char*>(in.buffer + start), end - start);
}

}  // namespace

size_t passPlainBodyLines(InStream& in, int n, int64_t end, const char** bytes, int* lastKind) {
    size_t lastStart;
    const size_t length = passPlainLines<MessageWriter>(in, n, end, bytes, &lastStart);
    if (length > 0) *lastKind = classOfLine(in, lastStart, in.pos);
    return length;
}

size_t passPlainUnwatchedBodyLines(InStream& in, int n, int64_t end, const char** bytes, int* lastKind) {
    size_t lastStart;
    const size_t length = passPlainLines<WatchingWriter>(in, n, end, bytes, &lastStart);
    if (length > 0) *lastKind = classOfLine(in, lastStart, in.pos);
    return length;
}

size_t passPlainHeaderLines(InStream& in, int n, int64_t end, const char** bytes, int* lastKind,
                            int* lastHeaderKind, unsigned wanted) {
    size_t lastStart = 0;
    const size_t length = passPlainLines<HeaderWriter>(in, n, end, bytes, &lastStart, wanted);
    if (length == 0) return 0;
    *lastKind = *lastHeaderKind = classOfLine(in, lastStart, in.pos);
    // The class of the last line that is not Text, looked for from the end.
    const size_t start = in.pos - length;
    for (size_t lineEnd = lastStart; *lastHeaderKind == Text && lineEnd > start;) {
        const size_t lineStart = lastLineStart(in, start, lineEnd);
        *lastHeaderKind = classOfLine(in, lineStart, lineEnd);
        lineEnd = lineStart;
    }
    return length;
}
