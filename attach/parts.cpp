// Attachments: the parts of a message. A message with files to embed becomes
// multipart/mixed: its Content-type and Content-Transfer-Encoding headers move into
// the header of its first part, which is the body as written without the option, and
// each file follows as a part of its own, base64 in lines of 76 characters. A
// message that still holds its multipart structure gets the parts in front of its
// closing delimiter instead. Files are read and encoded through fixed buffers.
#include <cstdio>
#include <cstring>

#include "attach/attach.h"
#include "attach/files.h"
#include "attach/message.h"
#include "base/diagnostics.h"
#include "convert/convert.h"
#include "convert/mime.h"
#include "convert/reader_state.h"
#include "text/text.h"

namespace {

constexpr size_t holdCapacity = 16 * 1024;

// The writer's side of the message being written.
struct PartsState {
    bool pending = false;         // the message gets parts
    bool inserting = false;       // into the structure it holds, before its closing delimiter
    bool holding = false;         // the header lines being read belong to a moved header
    bool sawMimeVersion = false;
    bool begun = false;           // the header block has ended and the first part begun
    bool written = false;         // the parts have been written
    bool warnedHold = false;
    int64_t bodyStart = 0;
    size_t held = 0;
};
PartsState parts;
// The boundary of the message's parts, and its header lines held back for the first
// part: variables of their own, as every buffer that mailbox bytes fill.
char partsBoundary[boundaryCapacity];
char heldHeaders[holdCapacity];

// Output: every write of this file goes through put.
int put(platform::OutStream* out, const char* bytes, size_t n) {
    if (n == 0) return 0;
    conversionState.lastWrittenEndsLine = bytes[n - 1] == '\n';
    if (!out) return 0;
    if (platform::writeBytes(*out, bytes, n) != 0) return reportError("writing output file ", outputPath);
    return 0;
}
int put(platform::OutStream* out, const char* text) { return put(out, text, std::strlen(text)); }

// ---------------------------------------------------------------- content types

struct TypeByExtension {
    const char* extension;
    const char* type;
};
const TypeByExtension types[] = {
    {"doc", "application/msword"},
    {"dot", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pps", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"rtf", "application/rtf"},
    {"pdf", "application/pdf"},
    {"ps", "application/postscript"},
    {"eps", "application/postscript"},
    {"txt", "text/plain"},
    {"text", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"xml", "text/xml"},
    {"vcf", "text/x-vcard"},
    {"ics", "text/calendar"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"gif", "image/gif"},
    {"png", "image/png"},
    {"bmp", "image/bmp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ico", "image/x-icon"},
    {"svg", "image/svg+xml"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tgz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"7z", "application/x-7z-compressed"},
    {"rar", "application/vnd.rar"},
    {"sit", "application/x-stuffit"},
    {"hqx", "application/mac-binhex40"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"mid", "audio/midi"},
    {"avi", "video/x-msvideo"},
    {"mov", "video/quicktime"},
    {"mpg", "video/mpeg"},
    {"mp4", "video/mp4"},
};

const char* typeOf(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (dot && dot[1]) {
        for (const TypeByExtension& t : types) {
            const char* behind = startsWithNoCase(dot + 1, t.extension);
            if (behind && !*behind) return t.type;
        }
    }
    return "application/octet-stream";
}

// ---------------------------------------------------------------- parameters

// Whether a byte may stand unencoded in an RFC 2231 value.
bool isAttributeChar(unsigned char c) {
    return isAsciiLetter((char)c) || isAsciiDigit((char)c) || std::strchr("!#$&+-.^_`|~", c) != nullptr;
}

// Writes a parameter line of a part header: CR LF, a tab and `attribute` with the
// file's name, as a quoted string when the name is plain ASCII that needs no
// escape, otherwise in RFC 2231 form (UTF-8, percent-encoded, in continuations of
// at most 60 characters).
int putNameParameter(platform::OutStream* out, const char* attribute, const char* name) {
    char line[160];
    const size_t n = std::strlen(name);
    if (isPlainAscii(name) && !std::strpbrk(name, "\"\\") && n <= 900) {
        if (put(out, ";\r\n\t") || put(out, attribute) || put(out, "=\"") || put(out, name)) return -1;
        return put(out, "\"");
    }
    static char utf8[4 * pathCapacity];
    nameToUtf8(name, utf8, sizeof utf8);
    static const char hex[] = "0123456789ABCDEF";
    size_t encodedLength = 0;
    for (const unsigned char* q = (const unsigned char*)utf8; *q; ++q) encodedLength += isAttributeChar(*q) ? 1 : 3;
    const bool sections = encodedLength > 60;
    const unsigned char* p = (const unsigned char*)utf8;
    for (int section = 0; *p || section == 0; ++section) {
        int k = sections ? std::snprintf(line, sizeof line, ";\r\n\t%s*%d*=%s", attribute, section,
                                         section == 0 ? "utf-8''" : "")
                         : std::snprintf(line, sizeof line, ";\r\n\t%s*=utf-8''", attribute);
        size_t used = 0;
        while (*p && used < 60) {
            if (isAttributeChar(*p)) {
                line[k++] = (char)*p;
                used++;
            } else {
                line[k++] = '%';
                line[k++] = hex[*p >> 4];
                line[k++] = hex[*p & 15];
                used += 3;
            }
            ++p;
        }
        line[k] = 0;
        if (put(out, line) != 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- base64

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two base64 characters for each 12 bits.
struct PairTable {
    char pairs[4096][2];
    PairTable() {
        for (int i = 0; i < 4096; ++i) {
            pairs[i][0] = alphabet[i >> 6];
            pairs[i][1] = alphabet[i & 63];
        }
    }
};
const PairTable pairTable;

constexpr size_t groupBytes = 57;  // encode to one line of 76 characters
constexpr size_t lineBytes = 78;   // with its CR LF
constexpr size_t linesPerBlock = 840;
unsigned char fileBuffer[64 * 1024];
char encoded[linesPerBlock * lineBytes];
platform::InStream file;

// Encodes n bytes (at most groupBytes) as one line with its CR LF; its length.
size_t encodeLine(const unsigned char* p, size_t n, char* dest) {
    char* d = dest;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8 | p[i + 2];
        std::memcpy(d, pairTable.pairs[v >> 12], 2);
        std::memcpy(d + 2, pairTable.pairs[v & 0xFFF], 2);
        d += 4;
    }
    if (i < n) {
        const uint32_t v = (uint32_t)p[i] << 16 | (i + 1 < n ? (uint32_t)p[i + 1] << 8 : 0);
        d[0] = alphabet[v >> 18];
        d[1] = alphabet[v >> 12 & 63];
        d[2] = i + 1 < n ? alphabet[v >> 6 & 63] : '=';
        d[3] = '=';
        d += 4;
    }
    d[0] = '\r';
    d[1] = '\n';
    return (size_t)(d + 2 - dest);
}

int readFailed(const char* path) {
    if (file.savedErrno) platform::setErrorCode(file.savedErrno);
    reportError("reading attachment file ", path);
    platform::closeInput(file);
    return -1;
}

// Writes the file at path as base64 lines.
int putFileBase64(platform::OutStream* out, const char* path) {
    if (platform::openInput(file, path, fileBuffer, sizeof fileBuffer) != 0) {
        return reportError("reading attachment file ", path);
    }
    unsigned char carry[groupBytes];
    size_t carried = 0;
    size_t lines = 0;
    // Encodes one group of 57 bytes into the block, and writes the block when full.
    auto emit = [&](const unsigned char* group) {
        encodeLine(group, groupBytes, encoded + lines++ * lineBytes);
        if (lines < linesPerBlock) return 0;
        lines = 0;
        return put(out, encoded, linesPerBlock * lineBytes);
    };
    for (;;) {
        size_t avail = platform::available(file);
        if (avail == 0) break;
        const unsigned char* p = file.buffer + file.pos;
        size_t n = avail;
        if (carried) {
            size_t take = groupBytes - carried < n ? groupBytes - carried : n;
            std::memcpy(carry + carried, p, take);
            carried += take;
            p += take;
            n -= take;
            if (carried == groupBytes) {
                carried = 0;
                if (emit(carry) != 0) return platform::closeInput(file), -1;
            }
        }
        for (; n >= groupBytes; p += groupBytes, n -= groupBytes) {
            if (emit(p) != 0) return platform::closeInput(file), -1;
        }
        std::memcpy(carry + carried, p, n);
        carried += n;
        file.pos = file.len;
    }
    if (platform::hasError(file)) return readFailed(path);
    size_t bytes = lines * lineBytes;
    if (carried) bytes += encodeLine(carry, carried, encoded + bytes);
    if (put(out, encoded, bytes) != 0) return platform::closeInput(file), -1;
    if (platform::closeInput(file) != 0) return reportError("reading attachment file ", path);
    return 0;
}

// ---------------------------------------------------------------- the parts

int putDelimiter(platform::OutStream* out, bool closing) {
    if (put(out, "--") || put(out, partsBoundary)) return -1;
    return put(out, closing ? "--\r\n" : "\r\n");
}

// One part: its delimiter, its header and the file's bytes.
int putPart(platform::OutStream* out, const NamedFile& named, const char* path) {
    attachmentTotals.embedded++;
    mailboxStats.changes++;
    if (!out) return 0;  // a report-only run reads no file
    if (putDelimiter(out, false) || put(out, "Content-Type: ") || put(out, typeOf(named.name)) ||
        putNameParameter(out, "name", named.name) || put(out, "\r\nContent-Disposition: ") ||
        put(out, named.embedded ? "inline" : "attachment") || putNameParameter(out, "filename", named.name) ||
        put(out, "\r\nContent-Transfer-Encoding: base64\r\n\r\n"))
        return -1;
    return putFileBase64(out, path);
}

// Reads the message's body again from its start, up to the line that begins at
// `limit` or the last line noted, and writes a part for each file that its lines name
// and that was found.
// The input, the reader and the line last read are left as they were.
int putParts(platform::InStream& in, platform::OutStream* out, int64_t limit) {
    ConversionState& cs = conversionState;
    const ReaderState savedReader = readerState;
    const int64_t savedPosition = platform::tell(in);
    const int64_t savedOffset = cs.lineOffset;
    const short savedPiece = cs.linePiece;
    static NamedFile named;
    static char found[pathCapacity];
    int result = 0;
    if (seekInput(in, parts.bodyStart) != 0) {
        return reportError("seeking input file ", inputPath);
    }
    char* line = lookAheadBuffer;
    // The lines are those the writer noted: a line behind them (where the writer cut a
    // glued separator out of a line, its message ended) is not this message's.
    for (int ordinal = 0; result == 0 && ordinal < messageFiles.lines;) {
        skipUneventfulUnwatchedLines(in, lineLimit);
        const int64_t at = platform::tell(in);
        const int kind = readLine(line, lineLimit, in);
        if (kind == ReadError) result = -1;
        if (kind <= EndOfFile || kind == Separator || at >= limit) break;
        if (readerState.continues || !mayBeWatched(line) || !parseFileLine(line, named)) continue;
        const char* path;
        if (ordinal < maxKeptFiles) {
            path = messageFiles.paths[ordinal];
        } else {
            path = lookUpFile(named, found) ? found : "";
        }
        ++ordinal;
        if (*path) result = putPart(out, named, path);
    }
    parts.written = true;
    if (platform::seek(in, savedPosition) != 0) {
        reportError("seeking input file ", inputPath);
        return -1;
    }
    readerState = savedReader;
    cs.lineOffset = savedOffset;
    cs.linePiece = savedPiece;
    return result;
}

}  // namespace

bool attachmentsPending(platform::InStream& in) {
    parts.pending = attachmentsWanted && messageFiles.found > 0;
    if (!parts.pending) return false;
    parts.inserting = bodyParts.declaresMultipart && bodyParts.closingOffset >= 0;
    parts.holding = parts.sawMimeVersion = parts.begun = parts.written = false;
    parts.held = 0;
    if (parts.inserting) {
        std::memcpy(partsBoundary, multipartBoundary, (size_t)bodyParts.boundaryLength + 1);
    } else {
        // "=_" occurs neither in base64 nor in quoted-printable text.
        std::snprintf(partsBoundary, sizeof partsBoundary, "----=_Boxmender_Part_%08X_%016llX",
                      (unsigned)mailboxStats.messages, (unsigned long long)platform::tell(in));
    }
    return true;
}

bool holdAttachmentHeader(int kind, const char* line, size_t length, bool written) {
    if (parts.inserting) return false;
    if (kind != Text) {
        parts.holding = kind == ContentTypeHeader ||
                        (kind == OtherHeader && startsWithNoCase(line, "Content-Transfer-Encoding:"));
        if (kind == OtherHeader && startsWithNoCase(line, "MIME-Version:")) parts.sawMimeVersion = true;
    }
    if (!parts.holding || !written) return false;
    if (parts.held + length > holdCapacity) {
        // Never seen in mail: the header stays where it is rather than be lost.
        if (!parts.warnedHold) {
            reportWarning("header too long to move into the first part of a message in ", inputPath);
            parts.warnedHold = true;
        }
        return false;
    }
    std::memcpy(heldHeaders + parts.held, line, length);
    parts.held += length;
    return true;
}

int beginAttachmentParts(platform::InStream& in, platform::OutStream* out) {
    parts.bodyStart = platform::tell(in);
    parts.begun = true;
    if (parts.inserting) return 0;
    if (!parts.sawMimeVersion && put(out, "MIME-Version: 1.0\r\n") != 0) return -1;
    if (put(out, "Content-Type: multipart/mixed;\r\n\tboundary=\"") || put(out, partsBoundary) ||
        put(out, "\"\r\n\r\n") || putDelimiter(out, false))
        return -1;
    return writeQuotingLoneLfs(heldHeaders, parts.held, out);
}

int64_t attachmentStop(int64_t messageEnd) {
    if (!parts.inserting || parts.written || bodyParts.closingOffset >= messageEnd) return messageEnd;
    return bodyParts.closingOffset;
}

int embedBeforeLine(platform::InStream& in, platform::OutStream* out, int64_t offset) {
    if (!parts.inserting || parts.written || !parts.begun || offset != bodyParts.closingOffset) return 0;
    return putParts(in, out, conversionState.messageEnd);
}

int finishAttachments(platform::InStream& in, platform::OutStream* out) {
    ConversionState& cs = conversionState;
    if (!parts.begun) return writeQuotingLoneLfs(heldHeaders, parts.held, out);  // no body: nothing moves
    if (parts.written) return 0;
    if (!cs.lastWrittenEndsLine && put(out, "\r\n") != 0) return -1;
    // The line end in front of a delimiter belongs to it: the body keeps its own.
    if (!parts.inserting && put(out, "\r\n") != 0) return -1;
    if (putParts(in, out, cs.lineOffset) != 0 || putDelimiter(out, true) != 0) return -1;
    cs.previousKind = Text;
    return 0;
}
