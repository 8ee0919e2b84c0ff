// Writes one message in mbox form: separator, added headers, repaired header block
// and cleaned body.
#include <cstdio>
#include <cstring>

#include "app/diagnostics.h"
#include "convert/convert.h"
#include "convert/reader_state.h"
#include "text/text.h"

namespace {

const char plainContentType[] = "text/plain; charset=ISO-8859-1\r\n";
const char htmlContentType[] = "text/html; charset=ISO-8859-1\r\n";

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
    char* value = line + 13;  // behind "Content-type:"
    while (*value == ' ' || *value == '\t') ++value;
    const char* type = html ? "text/html;" : "text/plain;";
    if (startsWithNoCase(value, type)) return false;
    const char* form = html ? htmlContentType : plainContentType;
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

// Makes the separator's first word "From" followed by a blank, and gives a separator
// that lacks one (the last line of a cut-off file) its line end, so that the added
// headers begin a line of their own; true when it changed.
bool normaliseSeparator(char* line) {
    bool changed = memcmp(line, "From", 4) != 0;
    memcpy(line, "From", 4);
    if (line[4] == '\t') {
        line[4] = ' ';
        changed = true;
    }
    size_t n = strlen(line);
    if (line[n - 1] != '\n' && n + 2 < (size_t)lineCapacity) {
        line[n] = '\r';
        line[n + 1] = '\n';
        line[n + 2] = 0;
        changed = true;
    }
    return changed;
}

}  // namespace

// Writes n bytes of a line.
static int writeBytes(const char* text, size_t n, OutStream* out) {
    if (n == 0) return 0;
    conversionState.lastWrittenEndsLine = text[n - 1] == '\n';
    if (!out) return 0;
    if (platform::writeBytes(*out, text, n) != 0) {
        return reportError("writing output file ", outputPath);
    }
    return 0;
}

int writeLine(const char* text, OutStream* out) { return writeBytes(text, strlen(text), out); }

// Writes an added header line made of its text, the program's version and CR LF.
static int writeJoined(const char* text, const char* version, OutStream* out) {
    if (writeLine(text, out) != 0 || writeLine(version, out) != 0) return -1;
    return writeLine("\r\n", out);
}

int writeCountedLine(const char* text, OutStream* out) { return writeLine(text, out); }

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

int writeMessage(InStream& in, OutStream* out) {
    ConversionState& cs = conversionState;
    MailboxStats& ms = mailboxStats;
    char* line = lineBuffer;
    char text[128];

    ms.messages++;
    const uint32_t changesAtStart = ms.changes;
    cs.phase = Headers;
    bool contentTypeRewritten = false;

    if (!cs.hasDate) buildDateValue(line, dateValue);

    if (settings.insertBlankLines && cs.previousKind != BlankLine) {
        if (writeCountedLine("\r\n", out) != 0) return -1;
        ms.changes++;
    }
    // Never glue the separator to an unterminated line.
    if (!cs.lastWrittenEndsLine) {
        if (writeCountedLine("\r\n", out) != 0) return -1;
        ms.changes++;
    }

    bool separatorChanged = normaliseSeparator(line);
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
    if (writeCountedLine(line, out) != 0) return -1;

    if (settings.mozillaStatusHeaders) {
        formatStatusHeaders(text, cs.mozillaStatus, cs.mozillaStatus2);
        if (writeCountedLine(text, out) != 0) return -1;
        ms.changes++;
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
        if (writeCountedLine(received, out) != 0) return -1;
        ms.changes++;
    }
    if (settings.dateHeader && !cs.hasDate) {
        if (writeCountedLine(dateLine, out) != 0) return -1;
        ms.changes++;
    }

    int kind;
    for (;;) {
        // A run of lines that pass unchanged goes out in one piece.
        const char* run;
        int lastKind, lastHeaderKind;
        if (cs.phase == Body) {
            size_t bytes = passPlainBodyLines(in, lineLimit, cs.messageEnd, &run, &lastKind);
            if (bytes > 0) {
                cs.currentKind = cs.previousKind = (short)lastKind;
                if (writeBytes(run, bytes, out) != 0) return -1;
            }
        } else if (!(contentTypeRewritten && cs.previousKind == ContentTypeHeader)) {
            size_t bytes = passPlainHeaderLines(in, lineLimit, cs.messageEnd, &run, &lastKind, &lastHeaderKind);
            if (bytes > 0) {
                cs.currentKind = (short)lastKind;
                if (lastHeaderKind != Text) cs.previousKind = (short)lastHeaderKind;
                if (writeBytes(run, bytes, out) != 0) return -1;
            }
        }
        kind = readMessageLine(line, lineLimit, in);
        cs.currentKind = (short)kind;
        if (kind <= EndOfFile || kind == Separator || cs.lineOffset >= cs.messageEnd) break;
        bool write = true;
        size_t length = readerState.length;
        if (cs.phase == Headers) {
            switch (kind) {
            case BlankLine:
                if (settings.contentTypeHeader && !cs.hasContentType) {
                    if (writeLine("Content-type: ", out) != 0 ||
                        writeLine(cs.isHtml ? htmlContentType : plainContentType, out) != 0)
                        return -1;
                    ms.changes++;
                }
                cs.phase = Body;
                break;
            case ContentTypeHeader:
                if (settings.contentTypeHeader && rewriteContentType(line, cs.isHtml)) {
                    ms.changes++;
                    contentTypeRewritten = true;
                    length = strlen(line);
                }
                break;
            case OtherHeader:
                if (settings.removePersona && startsWithNoCase(line, "X-Persona: ")) {
                    write = false;
                    ms.changes++;
                }
                break;
            case Text:
                if (contentTypeRewritten && cs.previousKind == ContentTypeHeader) write = false;
                break;
            default:
                break;
            }
            // A "From " line in the header block would start a new message for a reader.
            if (write && settings.quoteFrom && !cs.linePiece && needsQuote(line)) {
                quoteLine(line);
                ms.changes++;
                length++;
            }
            if (kind != Text) cs.previousKind = (short)kind;
        } else {
            if (settings.removeTags && removeTags(line, length)) ms.changes++;
            if (settings.quoteFrom && !cs.linePiece && needsQuote(line)) {
                quoteLine(line);
                ms.changes++;
                length++;
            }
            cs.previousKind = (short)kind;
        }
        if (write && writeBytes(line, length, out) != 0) return -1;
    }
    if (ms.changes != changesAtStart) ms.modifiedMessages++;
    return kind;
}
