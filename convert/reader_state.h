// State the line reader keeps about the reads of the mailbox stream.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct ReaderState {
    bool continues = false;          // the last read continued a line the limit cut
    bool nextReadContinues = false;  // the last read stopped at the limit or gave bytes back
    bool endedAsPiece = false;       // the last read was ended by the limit
    bool droppedZero = false;        // the last read dropped a zero byte
};
extern ReaderState readerState;

// Seeks the mailbox stream for a conversion step: the next read begins a line.
int seekInput(platform::InStream& in, int64_t offset);
// Puts the reader back to its state for a new mailbox.
inline void resetReader() { readerState = ReaderState(); }
