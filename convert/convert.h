// Message conversion: line reader, look-ahead scans, message writer, date synthesis,
// sequential and index-guided conversion of one mailbox.
#pragma once

#include "convert/state.h"
#include "platform/platform.h"

using platform::InStream;
using platform::OutStream;

// ---- line reader
// A line read with limit n holds at most n + 1 bytes and the terminator: the line end
// that follows a line cut at the limit is kept with it. The buffers of the converter
// have 16 bytes of room beyond the limit.
char* readRawLine(char* buffer, int n, InStream& in);
int readLine(char* buffer, int n, InStream& in);
int readMessageLine(char* buffer, int n, InStream& in);
// For a look-ahead that read a line of the given kind into `line` with readLine:
// whether readMessageLine would cut a glued separator off it, so that the message
// ends inside it (1), not (0), or -1 after a reported failure. The look at the next
// line overwrites `line`; the stream and the reader are left as after the line.
int cutsGluedSeparator(InStream& in, char* line, int kind);
// Where the fields of a separator line stand.
struct SeparatorFields {
    const char* address;
    const char* addressEnd;
    const char* weekday;  // three letters
    const char* month;    // three letters
    const char* day;
    int dayDigits;
    const char* hour;
    int hourDigits;
    const char* minute;  // two digits, then ':' and the seconds' two
    const char* year;    // four digits
};
// Whether text is a separator line: the position of its terminator when it is, else
// nullptr. separatorLineFields also notes where its fields stand.
const char* isSeparatorLine(const char* text);
const char* separatorLineFields(const char* text, SeparatorFields* fields);

// ---- look-ahead scans
int scanHeaders(InStream& in);
// What scanHeaders learns of a message that has no header lines of its own.
void scanNoHeaders();
// Reads on from a header line of the given kind to the end of the header block: the
// kind of the line that ends it (BlankLine, Separator, EndOfFile or ReadError).
int skipHeaderRest(InStream& in, int kind);
int scanBody(InStream& in);
// The index-guided conversion's body look-ahead, after scanHeaders gave headerKind:
// reads the body only when the header declared a multipart boundary (see mime.h).
int scanBodyParts(InStream& in, int headerKind);

// ---- date synthesis
void buildDateValue(const char* separatorLine, char* dest);

// ---- message writer (out is nullptr in a report-only run)
int writeMessage(InStream& in, OutStream* out);
int writeLine(const char* text, OutStream* out);
int writeCountedLine(const char* text, OutStream* out);
// After the last message of a mailbox: with -B, the blank line that ends the file when
// its last message does not end with one (one change). 0, or -1 after a reported
// failure.
int endMailboxFile(OutStream* out);
// The Subject of a fragment whose text is its body.
inline const char fragmentSubject[] = "Subject: Recovered fragment of this mailbox\r\n";
int replaceWord(char* position, const char* replacement, char* limit);
// Rewrites a separator line, in its buffer of `capacity` bytes, into the form that
// every mbox reader takes: "From", a blank, the address word, a blank, the date as
// asctime writes it, CR LF. Weekday and month names get their usual case; a weekday
// that is no name is computed from the date. When the month is no name, the date is
// taken from capturedDate (the message's Date: value, or nullptr) when that has the
// mail-header form, else from runStamp. True when the line changed.
bool canonicaliseSeparator(char* line, size_t capacity, const char* capturedDate);
void quoteLine(char* line);
// Writes n bytes of whole lines held back and written later: with -Q, a "From " behind
// a lone LF in them is quoted as in a line written at once, one change each.
int writeQuotingLoneLfs(const char* text, size_t n, platform::OutStream* out);
void insertChar(char c, char* text);

// ---- conversions
// lineEnds: the mailbox's LineEnds when the caller has found them, -1 to find them here.
int convertSequential(InStream& in, OutStream* out, int lineEnds = -1);
int recoverNextMessage(InStream& in, OutStream* out);
int convertWithToc(InStream& in, OutStream* out, InStream& toc);
// Makes the next message written a fragment: prints the notice with the line in
// lineBuffer (its first line) and puts the separator line made for it in its place.
void beginFragment();
// Notes whether no message was written from a mailbox that holds text.
void noteIfNothingWritten(InStream& in);
// Warns of the mail that the last conversion of a mailbox left out: separator lines
// outside every index entry, or a mailbox that holds text but gave no message. The
// mailbox job calls it behind the mailbox's line of counts.
void reportLeftOutMail();
void clearLeftOutMail();

// Placeholder sender address of the separator line made for a fragment.
inline const char fragmentAddress[] = "???@???";
