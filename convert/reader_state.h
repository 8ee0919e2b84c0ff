// State the line reader keeps about the reads of the mailbox stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/settings.h"
#include "platform/platform.h"
#include "text/text.h"

// How the lines of a mailbox end, by its first line end (zero bytes passed over): CR LF
// (and a mailbox without any line end) is read byte for byte as it stands; in the other
// two styles every CR LF, lone LF and lone CR ends a line, and the line is handed on
// with CR LF in its place.
enum LineEnds : short { CrLfEnds = 0, LfEnds = 1, CrEnds = 2 };

struct ReaderState {
    short lineEnds = CrLfEnds;       // of the mailbox being read
    bool continues = false;          // the last read continued a line the limit cut
    bool nextReadContinues = false;  // the last read stopped at the limit or gave bytes back
    bool endedAsPiece = false;       // the last read was ended by the limit
    bool droppedZero = false;        // the last read dropped a zero byte
    size_t zerosInFront = 0;         // zero bytes it dropped in front of its first stored byte
    bool loneLf = false;             // the last read holds a LF that is not a CR LF's
    size_t length = 0;               // bytes of the line last read
};
inline CONVERSION_LOCAL ReaderState readerState;

// Seeks the mailbox stream for a conversion step: the next read begins a line.
int seekInput(platform::InStream& in, int64_t offset);
// Passes over the lines ahead in the stream's buffer in which a body scan, reading them
// with readLine and limit n, would find neither a separator, an "Attachment
// Converted: " line nor an HTML tag. Stops before the first line that may hold one.
void skipUneventfulLines(platform::InStream& in, int n);
// As skipUneventfulLines, and stops also before every watched line (see mayBeWatched
// in hooks.h): a line that may begin "Attachment Converted: " or "Embedded Content: ".
// For an extension's own look-ahead.
void skipUneventfulUnwatchedLines(platform::InStream& in, int n);
// Passes over the lines ahead in the stream's buffer that writeMessage, reading them
// one by one with readMessageLine and limit n in a message body, would write out
// unchanged: lines that begin before `end` and need no cut, tag removal or quote. The
// stream, the reader's state and lineOffset are left as after reading the last of
// them. Gives the number of bytes passed over (0 for none), where they stand in
// *bytes (valid until the stream is read again), and the class of the last line in
// *lastKind.
size_t passPlainBodyLines(platform::InStream& in, int n, int64_t end, const char** bytes, int* lastKind);
// As passPlainBodyLines, and stops also before every watched line, as
// skipUneventfulUnwatchedLines: the reader of the first writing, which watches.
size_t passPlainUnwatchedBodyLines(platform::InStream& in, int n, int64_t end, const char** bytes, int* lastKind);
// Passes over the lines ahead in the stream's buffer that the multipart look-ahead,
// reading them with readLine and limit n for the delimiter lines of the declared
// boundary, would pass over: lines that can be no such delimiter line and no
// separator; with marks, also none that skipUneventfulLines stops before; without,
// none that begins at or behind `end`.
void skipNonDelimiterLines(platform::InStream& in, int n, int64_t end, bool marks);
// The headers that scanHeaders only notes once: whether it still looks for them.
enum HeaderWanted : unsigned { WantsReceived = 1, WantsContentType = 2, WatchesHeaders = 4 };
// Passes over the lines ahead in the stream's buffer that scanHeaders, reading them
// with readLine and limit n, would pass over: lines that can be no blank line, no
// separator, no From or Date header and none of the wanted headers.
void skipPlainHeaderLines(platform::InStream& in, int n, unsigned wanted);
// As passPlainBodyLines, for the lines of a header block that writeMessage would write
// out unchanged; *lastHeaderKind gets the class of the last of them that is not Text
// (Text when all are). The caller makes sure that no line that follows a rewritten
// Content-type header is in the run. Where the header look-ahead recorded the lines
// (headerRecord), they are taken from the record instead of being searched again.
// With WatchesHeaders (a first writing that watches header lines) a run also stops
// before every header line that may be watched (mayBeWatchedHeader).
size_t passPlainHeaderLines(platform::InStream& in, int n, int64_t end, const char** bytes, int* lastKind,
                            int* lastHeaderKind, unsigned wanted = 0);
// What the header look-ahead met of a header block, so that the writer need not search
// it again: the lengths of the lines from `start` on, one after the other, each a
// whole line that readLine (and readMessageLine) reads from its offset as one, ending
// in CR LF within the limit and holding no zero byte and no lone LF. The record ends
// at the first line that is not such a line, or when the table is full.
struct HeaderRecord {
    static constexpr int capacity = 64;
    int64_t start = -1;  // offset of the first line; -1: nothing recorded
    int64_t end = -1;    // offset behind the last line recorded
    bool open = false;   // the look-ahead still records
    int count = 0;
    uint16_t lengths[capacity];
    int cursor = 0;          // the writer's place: line `cursor` begins at cursorOffset
    int64_t cursorOffset = -1;
};
inline CONVERSION_LOCAL HeaderRecord headerRecord;
// The header look-ahead's steps: a new header block at offset, and the line that
// readLine read from offset `at` up to `next` (the lines that skipPlainHeaderLines
// passes over are recorded there).
void beginHeaderRecord(int64_t offset);
void recordHeaderLine(int64_t at, int64_t next, int kind);
// The class that classify gives a line of `length` bytes (not terminated) that holds
// no zero byte, is no separator and does not continue a cut line.
int classifyPlain(const char* line, size_t length);

// Whether the line [line, end) may end in a glued separator. A separator ends its line:
// its year of four digits, after a blank or tab (or a line-end byte), stands before the
// line's closing blanks and line end. Most lines fail this test at once and need no
// search.
inline bool mayEndInSeparator(const char* line, const char* end) {
    // Most lines end in a letter or a stop before their CR LF: no separator ends there.
    if (end - line >= 3 && end[-1] == '\n' && end[-2] == '\r' && !isAsciiDigit(end[-3]) && !isWordEnd(end[-3]))
        return false;
    while (end > line && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
    return end - line >= 30 && isAsciiDigit(end[-1]) && isAsciiDigit(end[-2]) && isAsciiDigit(end[-3]) &&
           isAsciiDigit(end[-4]) && isWordEnd(end[-5]);
}

// How runs of plain lines are searched: with the widest vectors this processor has
// (the default), with SSE2, byte by byte, or not at all (every line is read on its
// own). All give the same output; tests compare them.
enum RunSearch { WidestRunSearch, Sse2RunSearch, ByteRunSearch, NoRunSearch };
extern RunSearch runSearch;

// Puts the reader back to its state for a new mailbox, read with CR LF line ends.
inline void resetReader() {
    readerState = ReaderState();
    headerRecord.start = headerRecord.end = -1;
    headerRecord.open = false;
    headerRecord.count = 0;
}

// The line-end style of the mailbox stream, by its first CR or LF; the stream is left
// where it stood. (A read failure is left to the conversion to find.)
LineEnds lineEndsOf(platform::InStream& in);
// Whether the stream holds a byte other than CR, LF, blank, tab or zero; the stream is
// left at its end.
bool holdsText(platform::InStream& in);
// Whether the line [line, line + length) holds such a byte.
bool lineHoldsText(const char* line, size_t length);
