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
// Puts the reader back to its state for a new mailbox.
inline void resetReader() { readerState = ReaderState(); }
