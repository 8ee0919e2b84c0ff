// The two writings of a message through the run's hooks (see hooks.h), and the
// checkpoint that the second writing starts from.
#include "convert/hooks.h"

#include <cstring>

#include "base/diagnostics.h"
#include "convert/mime.h"
#include "convert/reader_state.h"

namespace {

// Everything a writing of a message reads and changes, as it stood before the first:
// the whole conversion record, the reader, the mailbox's counters, the multipart
// scan's record, the separator line the writer starts from, and where the input and
// the output stood. A writing put back to it starts as the first did.
struct WritingCheckpoint {
    ConversionState state;
    ReaderState reader;
    MailboxStats stats;
    BodyParts parts;
    int64_t inputAt = 0;
    int64_t outputAt = 0;
    size_t separatorSize = 0;
    char separator[lineCapacity] = {};
};
CONVERSION_LOCAL WritingCheckpoint checkpoint;

int takeCheckpoint(InStream& in, OutStream* out) {
    WritingCheckpoint& c = checkpoint;
    c.state = conversionState;
    c.reader = readerState;
    c.stats = mailboxStats;
    c.parts = bodyParts;
    c.inputAt = platform::tell(in);
    c.outputAt = out ? platform::tellOutput(*out) : 0;
    c.separatorSize = std::strlen(lineBuffer) + 1;
    std::memcpy(c.separator, lineBuffer, c.separatorSize);
    return 0;
}

// Puts the record and the input back; the output too when `output`.
int restoreCheckpoint(InStream& in, OutStream* out, bool output) {
    const WritingCheckpoint& c = checkpoint;
    conversionState = c.state;
    mailboxStats = c.stats;
    bodyParts = c.parts;
    std::memcpy(lineBuffer, c.separator, c.separatorSize);
    if (seekInput(in, c.inputAt) != 0) return reportError("seeking input file ", inputPath);
    readerState = c.reader;
    // The message written again is longer: it covers all of what it replaces.
    if (output && out && platform::seekOutput(*out, c.outputAt) != 0)
        return reportError("writing output file ", outputPath);
    return 0;
}

}  // namespace

int writeMessageWithHooks(InStream& in, OutStream* out) {
    const MessageHooks& h = *messageHooks;
    takeCheckpoint(in, out);
    if (h.beginWatch) h.beginWatch();
    watchingHooks = &h;
    const int kind = writeMessage(in, out);
    watchingHooks = nullptr;
    if (kind == -1 || !h.rewrite || !h.rewrite()) return kind;

    if (h.beforeRewrite) {
        if (restoreCheckpoint(in, out, false) != 0 || h.beforeRewrite(in) != 0) return -1;
    }
    if (restoreCheckpoint(in, out, true) != 0) return -1;
    return writeMessage(in, out);
}
