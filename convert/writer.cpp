// Writes one message in mbox form: separator, added headers, repaired header block
// and cleaned body.
#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "convert/convert.h"
#include "convert/hooks.h"
#include "convert/mime.h"
#include "convert/pieces.h"
#include "convert/reader_state.h"
#include "text/text.h"

namespace {

// The charset forms of -C: the text of a Mac archive (--mac) is Mac Roman.
const char* plainContentType() {
    return settings.mac ? "text/plain; charset=macintosh\r\n" : "text/plain; charset=ISO-8859-1\r\n";
}
const char* htmlContentType() {
    return settings.mac ? "text/html; charset=macintosh\r\n" : "text/html; charset=ISO-8859-1\r\n";
}

// Removes the x-html and x-flowed tags from a body line of the given length; true
// when one went. The length is updated.
bool removeTags(char* line, size_t& length) {
    bool removed = false;
    char* end = line + length;
    for (char* p = (char*)memchr(line, '<', length); p;) {
        const char* q = p + 1;
        if (*q == '/') ++q;
        const char* behind = startsWithNoCase(q, "x-html>");
        if (!behind) behind = startsWithNoCase(q, "x-flowed>");
        if (behind) {
            memmove(p, behind, (size_t)(end - behind) + 1);
            end -= behind - p;
            removed = true;
            if (*p != '<') p = (char*)memchr(p, '<', (size_t)(end - p));
        } else {
            p = (char*)memchr(p + 1, '<', (size_t)(end - p - 1));
        }
    }
    length = (size_t)(end - line);
    return removed;
}

// Whether a line begins, after any run of '>', with "from " in any case.
bool needsQuote(const char* line) {
    if (*line != '>' && (*line | 0x20) != 'f') return false;
    while (*line == '>') ++line;
    return startsWithNoCase(line, "from ") != nullptr;
}

// Rewrites a Content-type header's value to the charset form unless it already has
// the right type; true when it was rewritten.
bool rewriteContentType(char* line, bool html) {
    char* value = line + (contentTypeValue(line) - line);
    const char* type = html ? "text/html;" : "text/plain;";
    if (startsWithNoCase(value, type)) return false;
    const char* form = html ? htmlContentType() : plainContentType();
    size_t need = strlen(form) + 1;
    if ((size_t)(value - line) + need > (size_t)lineCapacity) return false;
    memcpy(value, form, need);
    return true;
}

// Writes digits upper-case hexadecimal digits of value at dest.
void putHex(char* dest, uint32_t value, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i, value >>= 4) dest[i] = hex[value & 0xF];
}

// "X-Mozilla-Status: %04X" and "X-Mozilla-Status2: %08X", each with its CR LF.
void formatStatusHeaders(char* dest, uint16_t status, uint32_t status2) {
    static const char form[] = "X-Mozilla-Status: 0000\r\nX-Mozilla-Status2: 00000000\r\n";
    memcpy(dest, form, sizeof form);
    putHex(dest + 18, status, 4);
    putHex(dest + 43, status2, 8);
}

// The match of a run of '>' and "from " (in any case) at the start of a line of text.
struct FromMatch {
    size_t quotes = 0;  // the '>' matched
    int letters = 0;    // the letters of "from " matched
    char spelling[5];   // as they were spelled
};

// Matches the bytes [p, end) on: 1 when "from " is complete, 0 at a mismatch, -1 when
// the bytes end before either.
int matchFrom(FromMatch& m, const char* p, const char* end) {
    for (; p < end; ++p) {
        if (m.letters == 0 && *p == '>') {
            m.quotes++;
            continue;
        }
        if (foldCase(*p) != "from "[m.letters]) return 0;
        m.spelling[m.letters++] = *p;
        if (m.letters == 5) return 1;
    }
    return -1;
}

// Behind the last lone LF of a piece of a long line, the '>' and letters that the next
// piece may complete to a "From ": held back until that piece is read.
struct HeldTail {
    bool held = false;
    FromMatch match;
};
CONVERSION_LOCAL HeldTail heldTail;

}  // namespace

// Writes n bytes of a line.
// The last three bytes written (or that would have been), the latest last.
static CONVERSION_LOCAL char lastBytes[3];

static int writeBytes(const char* text, size_t n, OutStream* out) {
    if (n == 0) return 0;
    conversionState.lastWrittenEndsLine = text[n - 1] == '\n';
    for (size_t i = n > 3 ? n - 3 : 0; i < n; ++i) {
        lastBytes[0] = lastBytes[1];
        lastBytes[1] = lastBytes[2];
        lastBytes[2] = text[i];
    }
    if (!out) return 0;
    if (platform::writeBytes(*out, text, n) != 0) {
        return reportError("writing output file ", outputPath);
    }
    return 0;
}

int writeLine(const char* text, OutStream* out) { return writeBytes(text, strlen(text), out); }

// Writes a run of lines passed over in the stream's buffer; with LF line ends, each LF
// is written as CR LF.
static int writeRun(const char* run, size_t n, OutStream* out) {
    // A report-only run goes through the same steps: the file's last bytes tell how it
    // ends.
    if (readerState.lineEnds != LfEnds) return writeBytes(run, n, out);
    const char* end = run + n;
    for (const char* p = run; p < end;) {
        const char* lf = (const char*)memchr(p, '\n', (size_t)(end - p));
        if (!lf) return writeBytes(p, (size_t)(end - p), out);
        if (writeBytes(p, (size_t)(lf - p), out) != 0 || writeBytes("\r\n", 2, out) != 0) return -1;
        p = lf + 1;
    }
    return 0;
}

// Writes the held bytes of the last piece, quoted or not.
static int writeHeldTail(bool quote, OutStream* out) {
    static const char quotes[] = ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>";
    heldTail.held = false;
    if (quote) {
        if (writeBytes(">", 1, out) != 0) return -1;
        mailboxStats.changes++;
    }
    for (size_t left = heldTail.match.quotes; left > 0;) {
        const size_t k = left < sizeof quotes - 1 ? left : sizeof quotes - 1;
        if (writeBytes(quotes, k, out) != 0) return -1;
        left -= k;
    }
    return writeBytes(heldTail.match.spelling, (size_t)heldTail.match.letters, out);
}

// Writes a line of n bytes (terminated) in which a lone LF may stand: an LF without a
// CR in front, which mail readers take for a line end. With -Q, a "From " behind such
// an LF is quoted like one at the start of a line: a '>' goes in behind the LF, one
// change each. `continues`: the line is a piece of a long line that the next read goes
// on with; a "From " that its end may cut is settled with the next piece. `loneLf`:
// whether the line may hold such a LF at all (the line reader tells).
static int writeQuotingBehindLoneLf(const char* line, size_t n, OutStream* out, bool continues, bool loneLf) {
    if (!settings.quoteFrom || (!loneLf && !heldTail.held)) return writeBytes(line, n, out);
    const char* end = line + n;
    if (heldTail.held) {
        FromMatch m = heldTail.match;
        const int matched = matchFrom(m, line, end);
        if (matched < 0 && continues) {  // this piece does not settle it either
            heldTail.match = m;
            return 0;
        }
        if (writeHeldTail(matched == 1, out) != 0) return -1;
    }
    const char* from = line;
    for (const char* p = (const char*)memchr(line, '\n', n); p;
         p = (const char*)memchr(p + 1, '\n', (size_t)(end - p - 1))) {
        if (p != line && p[-1] == '\r') continue;
        FromMatch m;
        const int matched = matchFrom(m, p + 1, end);
        if (matched == 1) {
            if (writeBytes(from, (size_t)(p + 1 - from), out) != 0 || writeBytes(">", 1, out) != 0) return -1;
            mailboxStats.changes++;
            from = p + 1;
        } else if (matched < 0 && continues) {
            heldTail.held = true;
            heldTail.match = m;
            return writeBytes(from, (size_t)(p + 1 - from), out);
        }
    }
    return writeBytes(from, n - (size_t)(from - line), out);
}

int writeQuotingLoneLfs(const char* text, size_t n, OutStream* out) {
    return writeQuotingBehindLoneLf(text, n, out, false, true);
}

// Gives a header block that nothing closed its blank line where it ends, behind the
// line end of a last line that has none.
static int closeHeaderBlock(OutStream* out) {
    if (writeLine(conversionState.lastWrittenEndsLine ? "\r\n" : "\r\n\r\n", out) != 0) return -1;
    mailboxStats.changes++;
    conversionState.previousKind = BlankLine;
    return 0;
}

// Writes an added header line made of its text, the program's version and CR LF.
static int writeJoined(const char* text, const char* version, OutStream* out) {
    if (writeLine(text, out) != 0 || writeLine(version, out) != 0) return -1;
    return writeLine("\r\n", out);
}

int writeCountedLine(const char* text, OutStream* out) { return writeLine(text, out); }

// Whether the last message written counted as modified.
static CONVERSION_LOCAL bool lastMessageModified = false;

WriterTail writerTail() {
    WriterTail t;
    std::memcpy(t.lastBytes, lastBytes, sizeof lastBytes);
    t.lastMessageModified = lastMessageModified;
    return t;
}

void setWriterTail(const WriterTail& t) {
    std::memcpy(lastBytes, t.lastBytes, sizeof lastBytes);
    lastMessageModified = t.lastMessageModified;
}

int endMailboxFile(OutStream* out) {
    ConversionState& cs = conversionState;
    // The file ends with a blank line when its last bytes are a line end, CR LF.
    const bool endsBlank = lastBytes[0] == '\n' && lastBytes[1] == '\r' && lastBytes[2] == '\n';
    if (!settings.insertBlankLines || mailboxStats.messages == 0 || endsBlank) return 0;
    if (writeLine(cs.lastWrittenEndsLine ? "\r\n" : "\r\n\r\n", out) != 0) return -1;
    mailboxStats.changes++;
    if (!lastMessageModified) mailboxStats.modifiedMessages++;
    lastMessageModified = true;
    cs.previousKind = BlankLine;
    return 0;
}

int replaceWord(char* position, const char* replacement, char* limit) {
    char* wordEnd = skipWord(position);
    size_t wordLen = (size_t)(wordEnd - position);
    size_t replLen = strlen(replacement);
    char* terminator = wordEnd + strlen(wordEnd);
    if (replLen > wordLen && (ptrdiff_t)(replLen - wordLen) > limit - terminator) return -1;
    memmove(position + replLen, wordEnd, (size_t)(terminator - wordEnd) + 1);
    memcpy(position, replacement, replLen);
    return 0;
}

void insertChar(char c, char* text) {
    memmove(text + 1, text, strlen(text) + 1);
    text[0] = c;
}

void quoteLine(char* line) { insertChar('>', line); }

// ---- the steps of writeMessage

namespace {

// What one writing of a message carries from step to step.
struct Writing {
    const MessageHooks* watching;   // the run's hooks, in a first writing
    const MessageHooks* extending;  // the run's hooks, in a writing they take part in
    void (*watchHeaderLine)(int kind, const char* line, size_t length);  // the first writing's
    uint32_t changesAtStart;
    bool contentTypeRewritten;  // the last Content-type header was rewritten
    bool afterRun;              // the line before the one read came in a run
};

}  // namespace

// The message's record for this writing, and whether the run's hooks watch it or take
// part in it.
static Writing startWriting(InStream& in) {
    ConversionState& cs = conversionState;
    mailboxStats.messages++;
    heldTail.held = false;  // left by a message that failed
    Writing w;
    w.changesAtStart = mailboxStats.changes;
    w.contentTypeRewritten = false;
    w.afterRun = false;
    cs.phase = Headers;
    w.watching = watchingHooks;
    w.extending = !w.watching && messageHooks && messageHooks->beginWriting && messageHooks->beginWriting(in)
                      ? messageHooks
                      : nullptr;
    w.watchHeaderLine = w.watching ? w.watching->watchHeaderLine : nullptr;
    if (!cs.hasDate) buildDateValue(lineBuffer, dateValue);
    // The line ends of a mailbox read with LF or CR line ends are written as CR LF.
    if (readerState.lineEnds != CrLfEnds) mailboxStats.changes++;
    return w;
}

// The blank lines in front of the separator line, and the separator line itself in
// its canonical form, with the address that -F asks for.
static int writeSeparator(OutStream* out) {
    ConversionState& cs = conversionState;
    MailboxStats& ms = mailboxStats;
    char* line = lineBuffer;
    if (settings.insertBlankLines && cs.previousKind != BlankLine) {
        if (writeCountedLine("\r\n", out) != 0) return -1;
        ms.changes++;
    }
    // Never glue the separator to an unterminated line.
    if (!cs.lastWrittenEndsLine) {
        if (writeCountedLine("\r\n", out) != 0) return -1;
        ms.changes++;
    }
    bool separatorChanged = canonicaliseSeparator(line, lineCapacity, cs.hasDate ? dateValue : nullptr);
    if (settings.fromAddressMode != KeepAddress) {
        const char* replacement = nullptr;
        if (settings.fromAddressMode == SenderAddress) {
            if (cs.hasFromHeader && senderAddress[0]) replacement = senderAddress;
        } else if (settings.fromAddressMode == DashAddress) {
            replacement = "-";
        } else {
            replacement = fragmentAddress;
        }
        if (replacement) replaceWord(nextWord(line), replacement, line + lineCapacity - 1);
        ms.changes++;
    } else if (separatorChanged) {
        ms.changes++;
    }
    return writeCountedLine(line, out);
}

// The header lines the program adds in front of the message's own.
static int writeAddedHeaders(OutStream* out) {
    ConversionState& cs = conversionState;
    MailboxStats& ms = mailboxStats;
    if (settings.mozillaStatusHeaders) {
        char text[128];
        formatStatusHeaders(text, cs.mozillaStatus, cs.mozillaStatus2);
        if (writeCountedLine(text, out) != 0) return -1;
        ms.changes++;
        // The index label as the client's keyword (its tag).
        if (cs.labelKeyword >= 1 && cs.labelKeyword <= 7) {
            char keys[] = "X-Mozilla-Keys: $label0\r\n";
            keys[22] = (char)('0' + cs.labelKeyword);
            if (writeCountedLine(keys, out) != 0) return -1;
        }
    }
    if (settings.importedHeader) {
        if (writeJoined("X-Imported: from Eudora by Boxmender ", programVersion, out) != 0) return -1;
        ms.changes++;
    }
    if (cs.markRecovered) {
        if (writeJoined("X-Recovered: by Boxmender ", programVersion, out) != 0) return -1;
        ms.recoveredMessages++;
        cs.markRecovered = 0;
    }
    if (cs.markFragment) {
        if (writeJoined("X-Fragment: Recovered by Boxmender ", programVersion, out) != 0) return -1;
        ms.fragments++;
        cs.markFragment = 0;
    }
    if (settings.receivedHeader && !cs.hasReceived) {
        char received[sizeof receivedTemplate + dateValueCapacity + 2];
        size_t n = strlen(receivedTemplate);
        memcpy(received, receivedTemplate, n);
        size_t v = strlen(dateValue);
        memcpy(received + n, dateValue, v);
        n += v;
        // The captured value may have lost its line end to the length bound.
        if (n < 2 || received[n - 2] != '\r' || received[n - 1] != '\n') {
            if (received[n - 1] != '\r') received[n++] = '\r';
            received[n++] = '\n';
        }
        received[n] = 0;
        if (writeQuotingBehindLoneLf(received, n, out, false, true) != 0) return -1;
        ms.changes++;
    }
    if (settings.dateHeader && !cs.hasDate) {
        if (writeCountedLine(dateLine, out) != 0) return -1;
        ms.changes++;
    }
    return 0;
}

// Whether the next line of the input may begin with a blank or a tab (the
// continuation of a header line); where the buffer holds none of it, it may.
static bool continuesAhead(const InStream& in) {
    return in.pos >= in.len || in.buffer[in.pos] == ' ' || in.buffer[in.pos] == '\t';
}

// At the end of the header block, before the blank line that closes it: the hooks'
// part, and with -C the Content-type line when the block has none. The body follows.
static int endHeaderBlock(const Writing& w, InStream& in, OutStream* out) {
    ConversionState& cs = conversionState;
    if (w.extending && w.extending->headerEnds && w.extending->headerEnds(in, out) != 0) return -1;
    if (settings.contentTypeHeader && !cs.hasContentType) {
        if (writeLine("Content-type: ", out) != 0 ||
            writeLine(cs.isHtml ? htmlContentType() : plainContentType(), out) != 0)
            return -1;
        mailboxStats.changes++;
    }
    cs.phase = Body;
    return 0;
}

// A fragment whose text begins with no header line: the header block made for it gets
// a Subject and ends here, and the text is the body.
static int closeMadeUpHeaderBlock(const Writing& w, InStream& in, OutStream* out) {
    ConversionState& cs = conversionState;
    if (!cs.fragmentTextIsBody) return 0;
    cs.fragmentTextIsBody = 0;
    if (writeCountedLine(fragmentSubject, out) != 0 || endHeaderBlock(w, in, out) != 0 ||
        writeCountedLine("\r\n", out) != 0)
        return -1;
    mailboxStats.changes++;
    cs.previousKind = BlankLine;
    return 0;
}

// The run of lines ahead that pass unchanged, written in one piece (none where the
// writer must read the next line on its own).
static int writePlainRun(Writing& w, InStream& in, OutStream* out) {
    ConversionState& cs = conversionState;
    const char* run;
    int lastKind, lastHeaderKind;
    if (cs.phase == Body) {
        const int64_t runEnd =
            w.extending && w.extending->bodyRunStop ? w.extending->bodyRunStop(cs.messageEnd) : cs.messageEnd;
        size_t bytes = w.watching ? passPlainUnwatchedBodyLines(in, lineLimit, runEnd, &run, &lastKind)
                                  : passPlainBodyLines(in, lineLimit, runEnd, &run, &lastKind);
        if (bytes > 0) {
            cs.currentKind = cs.previousKind = (short)lastKind;
            return writeRun(run, bytes, out);
        }
    } else if (!(w.contentTypeRewritten && cs.previousKind == ContentTypeHeader) && !w.extending &&
               !(w.watchHeaderLine && !w.afterRun && continuesAhead(in))) {
        // A first writing watches the header lines that may be watched and the
        // continuation lines behind every line read on its own.
        size_t bytes = passPlainHeaderLines(in, lineLimit, cs.messageEnd, &run, &lastKind, &lastHeaderKind,
                                            w.watchHeaderLine ? WatchesHeaders : 0u);
        w.afterRun = bytes > 0;
        if (bytes > 0) {
            cs.currentKind = (short)lastKind;
            if (lastHeaderKind != Text) cs.previousKind = (short)lastHeaderKind;
            return writeRun(run, bytes, out);
        }
    }
    return 0;
}

// A line of the header block, as read (kind): what the options change in it (its
// length is updated), and whether it is written (*write). The blank line that closes
// the block opens the body. 0, or -1 after a reported error.
static int editHeaderLine(Writing& w, int kind, char* line, size_t& length, bool* write, InStream& in,
                          OutStream* out) {
    ConversionState& cs = conversionState;
    MailboxStats& ms = mailboxStats;
    switch (kind) {
    case BlankLine:
        if (endHeaderBlock(w, in, out) != 0) return -1;
        break;
    case ContentTypeHeader:
        if (settings.contentTypeHeader && !keepsMultipartType(line) && !keepsOtherType(line) &&
            rewriteContentType(line, cs.isHtml)) {
            ms.changes++;
            w.contentTypeRewritten = true;
            length = strlen(line);
        }
        break;
    case OtherHeader:
        if (settings.removePersona && startsWithNoCase(line, "X-Persona: ")) {
            *write = false;
            ms.changes++;
        }
        break;
    case Text:
        if (w.contentTypeRewritten && cs.previousKind == ContentTypeHeader) *write = false;
        break;
    default:
        break;
    }
    // A "From " line in the header block would start a new message for a reader.
    if (*write && settings.quoteFrom && !cs.linePiece && needsQuote(line)) {
        quoteLine(line);
        ms.changes++;
        length++;
    }
    if (w.watchHeaderLine && (kind != Text || !w.afterRun)) w.watchHeaderLine(kind, line, length);
    if (w.extending && kind != BlankLine && w.extending->holdHeaderLine &&
        w.extending->holdHeaderLine(kind, line, length, *write))
        *write = false;
    if (kind != Text) cs.previousKind = (short)kind;
    return 0;
}

// A line of the body, as read (kind): watched in a first writing, and what the options
// change in it (its length is updated).
static void editBodyLine(const Writing& w, int kind, char* line, size_t& length) {
    ConversionState& cs = conversionState;
    MailboxStats& ms = mailboxStats;
    if (w.watching && !cs.linePiece && mayBeWatched(line) && w.watching->watchBodyLine)
        w.watching->watchBodyLine(line);
    if (settings.removeTags && removeTags(line, length)) ms.changes++;
    if (settings.quoteFrom && !cs.linePiece && needsQuote(line)) {
        quoteLine(line);
        ms.changes++;
        length++;
    }
    cs.previousKind = (short)kind;
}

// The lines of the header block and the body, up to the message's end: runs of plain
// lines in one piece, every other line read, edited and written on its own. *kind
// gets the class of the line that ended the message (a separator, the end of the
// file or of the index entry, or a read error). 0, or -1 after a reported error.
static int writeLines(Writing& w, InStream& in, OutStream* out, int* kind) {
    ConversionState& cs = conversionState;
    char* line = lineBuffer;
    for (;;) {
        if (writePlainRun(w, in, out) != 0) return -1;
        *kind = readMessageLine(line, lineLimit, in);
        cs.currentKind = (short)*kind;
        if (*kind <= EndOfFile || *kind == Separator || cs.lineOffset >= cs.messageEnd) return 0;
        bool write = true;
        if (w.extending && cs.phase == Body && w.extending->beforeBodyLine) {
            const int took = w.extending->beforeBodyLine(in, out, cs.lineOffset);
            if (took < 0) return -1;
            if (took > 0) {  // the hook wrote what stands for the line
                cs.previousKind = (short)*kind;
                if (heldTail.held && writeHeldTail(false, out) != 0) return -1;
                continue;
            }
        }
        size_t length = readerState.length;
        if (cs.phase == Headers) {
            if (editHeaderLine(w, *kind, line, length, &write, in, out) != 0) return -1;
        } else {
            editBodyLine(w, *kind, line, length);
        }
        w.afterRun = false;  // the next line follows this one, read on its own
        if (write) {
            if (writeQuotingBehindLoneLf(line, length, out, readerState.endedAsPiece, readerState.loneLf) != 0) return -1;
        } else if (heldTail.held && writeHeldTail(false, out) != 0) {
            return -1;
        }
    }
}

// The end of a message, kind the class of the line that ended it. Its steps, in their
// order, are the three below.

// 1. A piece's tail still held is not followed by more of its line.
static int writeHeldFromTail(int kind, OutStream* out) {
    if (!heldTail.held) return 0;
    if (kind == ReadError) {
        heldTail.held = false;
        return 0;
    }
    return writeHeldTail(false, out);
}

// 2. What the hooks still owe the message (the parts not written yet, or the header
// lines held back for them), in front of the blank line that closes a header block.
static int finishHooks(const Writing& w, InStream& in, OutStream* out) {
    if (!w.extending || !w.extending->messageEnds) return 0;
    return w.extending->messageEnds(in, out);
}

// 3. The blank line that closes a header block that nothing closed.
static int closeOpenHeaderBlock(int kind, OutStream* out) {
    if (conversionState.phase != Headers || kind == ReadError) return 0;
    return closeHeaderBlock(out);
}

static int endMessage(const Writing& w, int kind, InStream& in, OutStream* out) {
    if (writeHeldFromTail(kind, out) != 0 || finishHooks(w, in, out) != 0 || closeOpenHeaderBlock(kind, out) != 0)
        return -1;
    lastMessageModified = mailboxStats.changes != w.changesAtStart;
    if (lastMessageModified) mailboxStats.modifiedMessages++;
    return 0;
}

// A message's steps in their order; its end in endMessage's order.
int writeMessage(InStream& in, OutStream* out) {
    Writing w = startWriting(in);
    if (writeSeparator(out) != 0 || writeAddedHeaders(out) != 0 || closeMadeUpHeaderBlock(w, in, out) != 0) return -1;
    int kind;
    if (writeLines(w, in, out, &kind) != 0 || endMessage(w, kind, in, out) != 0) return -1;
    return kind;
}
