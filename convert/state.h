// The one shared record of the converter, the line classes and the per-mailbox
// counters. One instance of each lives for the whole run.
#pragma once

#include <cstdint>

#include "base/settings.h"

enum LineKind : short {
    ReadError = -1,
    EndOfFile = 0,
    BlankLine = 1,
    Separator = 2,
    ReceivedHeader = 3,
    FromHeader = 4,
    DateHeader = 5,
    ContentTypeHeader = 6,
    OtherHeader = 7,
    Text = 8,
};

enum Phase : short { Headers = 0, Body = 1 };

// Offsets are 64-bit; "no end" is the largest value.
constexpr int64_t noMessageEnd = INT64_MAX;
constexpr int lineLimit = 1001;            // read limit of every line read
constexpr int lineCapacity = 1001 + 16;    // room for widening the separator

struct ConversionState {
    short hasReceived = 0;
    short hasFromHeader = 0;
    short hasDate = 0;
    short hasContentType = 0;
    short isHtml = 0;
    short hasAttachment = 0;
    short splitPending = 0;
    short markRecovered = 0;
    short markFragment = 0;
    // The next message written is a fragment whose text does not begin with a header
    // line: the writer closes the header block it makes for it, and the text is the
    // body. Set with markFragment; consumed by the writer.
    short fragmentTextIsBody = 0;
    short currentKind = 0;
    short previousKind = 0;
    short phase = Headers;
    int64_t lineOffset = 0;
    int64_t messageEnd = 0;
    uint16_t mozillaStatus = 0;
    uint32_t mozillaStatus2 = 0;
    // The index entry's label 1..7, written as the keyword "$label" N beside the
    // status headers; 0 for none.
    short labelKeyword = 0;
    // Whether the line last read by readMessageLine continues a line that the read
    // limit cut (then it is never a separator, header or blank line, and is not quoted).
    short linePiece = 0;
    // Whether the last line written to the output (or that would have been written)
    // ended in LF.
    short lastWrittenEndsLine = 1;
};

// The text buffers that mailbox bytes fill. Each is a variable of its own, defined
// once in convert/state.cpp, so that a write past its end lands in no neighbour and
// an address checker sees it.
constexpr int senderAddressCapacity = 88;
extern CONVERSION_LOCAL char lineBuffer[lineCapacity];       // the line the writer works on
extern CONVERSION_LOCAL char lookAheadBuffer[lineCapacity];  // lines of the look-ahead scans and the map
extern CONVERSION_LOCAL char senderAddress[senderAddressCapacity];  // the From header's address

struct MailboxStats {
    uint32_t messages = 0;
    uint32_t modifiedMessages = 0;
    uint32_t recoveredMessages = 0;
    uint32_t fragments = 0;
    uint32_t changes = 0;
};

inline CONVERSION_LOCAL ConversionState conversionState;
inline CONVERSION_LOCAL MailboxStats mailboxStats;
