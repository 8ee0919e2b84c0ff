// Converts a mailbox by its separator lines alone.
#include "base/diagnostics.h"
#include "base/progress.h"
#include "convert/convert.h"
#include "convert/hooks.h"
#include "convert/pieces.h"
#include "convert/reader_state.h"

int recoverNextMessage(InStream& in, OutStream* out) {
    ConversionState& cs = conversionState;
    const int64_t start = platform::tell(in);
    int kind;
    if (cs.fragmentTextIsBody) {
        // A fragment whose text is its body, from its first line on.
        scanNoHeaders();
        kind = BlankLine;
    } else {
        // Skip the rest of the header block; it never runs on into the next message.
        kind = skipHeaderRest(in, scanHeaders(in));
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
    cs.labelKeyword = 0;
    return writeNextMessage(in, out);
}

int beginSequentialMailbox(InStream& in, OutStream* out, int lineEnds) {
    ConversionState& cs = conversionState;
    resetReader();
    clearLeftOutMail();
    readerState.lineEnds = (short)(lineEnds >= 0 ? lineEnds : lineEndsOf(in));
    cs.lastWrittenEndsLine = 1;
    cs.markFragment = cs.markRecovered = cs.splitPending = cs.fragmentTextIsBody = 0;
    // Lines before the first separator: blank ones are passed over; from the first one
    // that holds text on, they are written as a fragment.
    int kind;
    int64_t fragmentAt = -1;
    do {
        kind = readMessageLine(lineBuffer, lineLimit, in);
        if (kind > EndOfFile && kind != Separator && lineHoldsText(lineBuffer, readerState.length)) {
            fragmentAt = cs.lineOffset;
            break;
        }
    } while (kind != Separator && kind > EndOfFile);
    cs.currentKind = (short)kind;
    cs.previousKind = BlankLine;
    cs.messageEnd = noMessageEnd;
    spinnerStart();
    if (fragmentAt >= 0) {
        // The fragment is read again from its first line, which is cut again.
        cs.splitPending = 0;
        beginFragment();
        if (seekInput(in, fragmentAt) != 0) {
            reportError("seeking input file ", inputPath);
            return sequentialStopped;
        }
        kind = recoverNextMessage(in, out);
        spinnerTick(mailboxStats.messages);
    }
    return kind;
}

int convertSequentialUpTo(InStream& in, OutStream* out, int kind, int64_t bound) {
    ConversionState& cs = conversionState;
    while (kind == Separator && cs.lineOffset < bound) {
        if (cs.splitPending) {
            cs.markRecovered = 1;
            cs.splitPending = 0;
        }
        kind = recoverNextMessage(in, out);
        spinnerTick(mailboxStats.messages);
    }
    return kind;
}

int finishSequentialMailbox(InStream& in, OutStream* out, int kind) {
    if (kind == sequentialStopped) return -1;
    if (kind == EndOfFile && endMailboxFile(out) != 0) return -1;
    spinnerEnd();
    if (kind != EndOfFile) return -1;
    noteIfNothingWritten(in);
    return 0;
}

int convertSequential(InStream& in, OutStream* out, int lineEnds) {
    if (convertsInPieces(in)) return convertSequentialInPieces(in, out, lineEnds);
    int kind = beginSequentialMailbox(in, out, lineEnds);
    if (kind != sequentialStopped) kind = convertSequentialUpTo(in, out, kind, noMessageEnd);
    return finishSequentialMailbox(in, out, kind);
}
