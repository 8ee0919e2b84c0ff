// The steps of a mailbox's conversion that the conversion in pieces (convert/pieces.cpp)
// takes on its own: a mailbox is begun, converted message by message up to a bound
// or entry by entry, and finished, on the main thread or on a worker thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/convert.h"

// ---- the index
constexpr size_t tocHeaderSize = 104;
constexpr size_t tocEntrySize = 218;

// What the conversion takes from an index entry.
struct TocEntry {
    int64_t offset = 0;
    int64_t end = 0;                 // offset + the entry's length
    unsigned char status[6] = {};    // the entry's bytes 12 to 17: status, flags, priority
    unsigned char label[2] = {};     // its bytes 186 and 187
};
TocEntry tocEntryOf(const unsigned char* raw);
// The entry's stretch, for the count of the separator lines that no entry covers.
void addTocStretch(const TocEntry& e);
// The start of a conversion by the index, and its end behind the last entry: 0, or -1
// after a reported failure.
void beginTocMailbox();
int finishTocMailbox(InStream& in, OutStream* out);
// The entry's message and the messages recovered behind it inside its stretch; 0, or
// -1 after a reported failure.
int convertTocEntry(InStream& in, OutStream* out, const TocEntry& e);

// ---- the sequential conversion
// beginSequentialMailbox reads up to the first separator line (and converts a fragment
// in front of it): the kind of the line that ends that (Separator: the separator line
// of the next message is in lineBuffer), or sequentialStopped after a reported
// failure. convertSequentialUpTo converts from such a line on, message by message, up
// to the first message whose separator line begins at or behind `bound`, and gives
// the kind of the line that ended it (Separator for that message's, EndOfFile, or -1
// after a reported failure). finishSequentialMailbox ends the mailbox after that kind:
// 0, or -1.
constexpr int sequentialStopped = -2;
int beginSequentialMailbox(InStream& in, OutStream* out, int lineEnds);
int convertSequentialUpTo(InStream& in, OutStream* out, int kind, int64_t bound);
int finishSequentialMailbox(InStream& in, OutStream* out, int kind);

// ---- the writer's memory of what it wrote last, for the file's end (-B)
struct WriterTail {
    char lastBytes[3] = {};
    bool lastMessageModified = false;
};
WriterTail writerTail();
void setWriterTail(const WriterTail& t);

// ---- the conversion in pieces
struct PieceSettings {
    int threads = -1;                    // worker threads; -1: by the processors; 0: none
    int64_t minimumBytes = 8 << 20;      // a smaller mailbox is converted on the main thread alone
    int64_t pieceBytes = 40 << 10;       // the stretch of the mailbox a piece covers
};
inline PieceSettings pieceSettings;
// How the pieces of the conversions so far came across (for tests).
struct PieceCounts {
    uint64_t taken = 0;    // pieces whose worker's output was taken
    uint64_t redone = 0;   // pieces converted again, in whole or in part, on the main thread
    uint64_t passed = 0;   // pieces that the conversion had passed already
};
inline PieceCounts pieceCounts;

// Whether the mailbox open on `in` is converted in pieces: one large enough, with
// worker threads to be had, and no hooks installed but ones that run ahead
// (MessageHooks::runsAhead).
bool convertsInPieces(InStream& in);
int convertWithTocInPieces(InStream& in, OutStream* out, InStream& toc);
int convertSequentialInPieces(InStream& in, OutStream* out, int lineEnds);
