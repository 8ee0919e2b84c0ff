// Converts a mailbox by its separator lines alone.
#include "app/diagnostics.h"
#include "app/progress.h"
#include "convert/convert.h"
#include "convert/reader_state.h"

int recoverNextMessage(InStream& in, OutStream* out) {
    ConversionState& cs = conversionState;
    const int64_t start = platform::tell(in);
    int kind = scanHeaders(in);
    // Skip the rest of the header block; it never runs on into the next message.
    while (kind != BlankLine && kind != EndOfFile && kind != ReadError && kind != Separator) {
        kind = readLine(lookAheadBuffer, lineLimit, in);
    }
    if (kind == BlankLine) {
        kind = scanBody(in);
    } else if (kind != ReadError) {
        // A header block without a blank line: the message has no body.
        cs.isHtml = 0;
        cs.hasAttachment = 0;
    }
    if (kind != ReadError && seekInput(in, start) != 0) {
        reportError("seeking input file ", inputPath);
        kind = -1;
    }
    if (kind == -1) return -1;
    cs.mozillaStatus = 1;
    cs.mozillaStatus2 = cs.hasAttachment ? 0x10000000u : 0u;
    return writeMessage(in, out);
}

int convertSequential(InStream& in, OutStream* out) {
    ConversionState& cs = conversionState;
    resetReader();
    cs.lastWrittenEndsLine = 1;
    cs.markFragment = cs.markRecovered = cs.splitPending = 0;
    int kind;
    do {
        kind = readMessageLine(lineBuffer, lineLimit, in);
    } while (kind != Separator && kind > EndOfFile);
    cs.currentKind = Separator;
    cs.previousKind = BlankLine;
    cs.messageEnd = noMessageEnd;
    spinnerStart();
    while (kind == Separator) {
        if (cs.splitPending) {
            cs.markRecovered = 1;
            cs.splitPending = 0;
        }
        kind = recoverNextMessage(in, out);
        spinnerTick();
    }
    spinnerEnd();
    return kind == EndOfFile ? 0 : -1;
}
