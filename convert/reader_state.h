// State the line reader keeps about the reads of the mailbox stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

struct ReaderState {
    bool continues = false;          // the last read continued a line the limit cut
    bool nextReadContinues = false;  // the last read stopped at the limit or gave bytes back
    bool endedAsPiece = false;       // the last read was ended by the limit
    bool droppedZero = false;        // the last read dropped a zero byte
    size_t length = 0;               // bytes of the line last read
    // Where the next zero byte of the stream's buffer stands, as last searched.
    const unsigned char* zeroBuffer = nullptr;
    int64_t zeroBufferOffset = -1;
    size_t zeroBufferLength = 0;
    size_t zeroSearchFrom = 0;
    size_t zeroIndex = 0;
};
extern ReaderState readerState;

// Seeks the mailbox stream for a conversion step: the next read begins a line.
int seekInput(platform::InStream& in, int64_t offset);
// Passes over the lines ahead in the stream's buffer in which a body scan, reading them
// with readLine and limit n, would find neither a separator, an "Attachment
// Converted: " line nor a '<'. Stops before the first line that may hold one.
void skipUneventfulLines(platform::InStream& in, int n);
// Passes over the lines ahead in the stream's buffer that writeMessage, reading them
// one by one with readMessageLine and limit n in a message body, would write out
// unchanged: lines that begin before `end` and need no cut, tag removal or quote. The
// stream, the reader's state and lineOffset are left as after reading the last of
// them. Gives the number of bytes passed over (0 for none), where they stand in
// *bytes (valid until the stream is read again), and the class of the last line in
// *lastKind.
size_t passPlainBodyLines(platform::InStream& in, int n, int64_t end, const char** bytes, int* lastKind);
// Puts the reader back to its state for a new mailbox.
inline void resetReader() { readerState = ReaderState(); }
