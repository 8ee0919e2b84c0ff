// Attachments: the parts of a message. The files go beside the message, the pictures
// of HTML mail beside its HTML text:
// - a message of one part becomes multipart/mixed of its text and the files; HTML
//   with pictures becomes multipart/related of the HTML and the pictures, inside the
//   multipart/mixed when there are files too;
// - a multipart/alternative message becomes the first part of a multipart/mixed with
//   its files behind it, and its HTML alternative a multipart/related of the HTML and
//   the pictures (another multipart type gets pictures and files behind it);
// - the pictures of a multipart/related message join it before its closing
//   delimiter, its files go behind it in a multipart/mixed;
// - a multipart/mixed message gets every part before its closing delimiter.
// Where parts go around the message, its Content-type and Content-Transfer-Encoding
// headers move into the header of its first part, which is the body as written
// without the option. Each file is a part of its own, base64 in lines of 76
// characters; a picture's part carries the line's id as its Content-ID. Files are
// read and encoded through fixed buffers.
#include <cstdio>
#include <cstring>

#include "attach/attach.h"
#include "attach/files.h"
#include "attach/message.h"
#include "base/diagnostics.h"
#include "base/verdict.h"
#include "convert/convert.h"
#include "convert/mime.h"
#include "convert/reader_state.h"
#include "text/text.h"

namespace {

// The writer's side of the message being written.
struct PartsState {
    bool pending = false;         // the message gets parts
    bool inserting = false;       // into the structure it holds, before its closing delimiter
    bool insertingPictures = false;  // only its pictures (the structure is multipart/related)
    bool around = false;          // in a multipart/mixed or /related made around the message
    bool related = false;         // around: a multipart/related of the HTML and its pictures
    bool relatedInside = false;   // a multipart/related in place of the HTML part of its alternatives
    bool opened = false, closed = false;  // relatedInside: its start and its end written
    bool mixed = false;           // around: a multipart/mixed (of the first part and files)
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
char ownBoundary[boundaryCapacity];      // the message's own, when parts go into its structure
char mixedBoundary[boundaryCapacity];    // of the multipart/mixed around it
char relatedBoundary[boundaryCapacity];  // of the multipart/related around its HTML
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

// The Macintosh type codes of the files that mail carried most, for names without an
// extension.
struct TypeByMacType {
    char code[5];
    const char* type;
};
const TypeByMacType macTypes[] = {
    {"PDF ", "application/pdf"},
    {"TEXT", "text/plain"},
    {"ttro", "text/plain"},
    {"RTF ", "application/rtf"},
    {"HTML", "text/html"},
    {"W8BN", "application/msword"},
    {"W6BN", "application/msword"},
    {"WDBN", "application/msword"},
    {"XLS8", "application/vnd.ms-excel"},
    {"XLS5", "application/vnd.ms-excel"},
    {"XLS4", "application/vnd.ms-excel"},
    {"SLD8", "application/vnd.ms-powerpoint"},
    {"PPT3", "application/vnd.ms-powerpoint"},
    {"JPEG", "image/jpeg"},
    {"GIFf", "image/gif"},
    {"PNGf", "image/png"},
    {"TIFF", "image/tiff"},
    {"BMPf", "image/bmp"},
    {"BMP ", "image/bmp"},
    {"PICT", "image/x-pict"},
    {"EPSF", "application/postscript"},
    {"ZIP ", "application/zip"},
    {"SIT!", "application/x-stuffit"},
    {"SITD", "application/x-stuffit"},
    {"MooV", "video/quicktime"},
    {"MPG3", "audio/mpeg"},
    {"Mp3 ", "audio/mpeg"},
    {"WAVE", "audio/wav"},
};

const char* typeOf(const NamedFile& file) {
    const char* dot = std::strrchr(file.name, '.');
    if (dot && dot[1]) {
        for (const TypeByExtension& t : types) {
            const char* behind = startsWithNoCase(dot + 1, t.extension);
            if (behind && !*behind) return t.type;
        }
    } else if (file.macType[0]) {
        // Type codes are compared as written: letter case is part of them.
        for (const TypeByMacType& t : macTypes) {
            if (std::memcmp(t.code, file.macType, 4) == 0) return t.type;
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
int putNameParameter(platform::OutStream* out, const char* attribute, const char* name, bool macRoman) {
    char line[160];
    const size_t n = std::strlen(name);
    if (isPlainAscii(name) && !std::strpbrk(name, "\"\\") && n <= 900) {
        if (put(out, ";\r\n\t") || put(out, attribute) || put(out, "=\"") || put(out, name)) return -1;
        return put(out, "\"");
    }
    static char utf8[4 * pathCapacity];
    nameToUtf8(name, utf8, sizeof utf8, macRoman);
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

// Reports a file that cannot be read, and notes it for the run's verdict.
int unreadable(const char* path) {
    reportError("reading attachment file ", path);
    static char detail[pathCapacity + 512];  // noteVerdict keeps what fits
    std::snprintf(detail, sizeof detail, "%s; %s", inputPath, lastErrorCause());
    noteVerdict(AttachmentsUnreadable, path, detail);
    return -1;
}

int readFailed(const char* path) {
    if (file.savedErrno) platform::setErrorCode(file.savedErrno);
    unreadable(path);
    platform::closeInput(file);
    return -1;
}

}  // namespace

bool fileReadsWhole(const char* path, bool report) {
    if (outputMode != Convert) return true;  // a report-only run reads no file
    bool whole = platform::openInput(file, path, fileBuffer, sizeof fileBuffer) == 0;
    static char reason[256];  // taken before anything else can change it
    if (!whole) {
        std::snprintf(reason, sizeof reason, "%s", platform::errorText());
    } else {
        while (platform::available(file) > 0) file.pos = file.len;
        whole = !platform::hasError(file);
        if (!whole) {
            if (file.savedErrno) platform::setErrorCode(file.savedErrno);
            std::snprintf(reason, sizeof reason, "%s", platform::errorText());
        }
        if (platform::closeInput(file) != 0 && whole) {
            whole = false;
            std::snprintf(reason, sizeof reason, "%s", platform::errorText());
        }
    }
    if (!whole && report) noteUnreadableFile(path, reason);
    return whole;
}

namespace {

// Writes the file at path as base64 lines.
int putFileBase64(platform::OutStream* out, const char* path) {
    if (platform::openInput(file, path, fileBuffer, sizeof fileBuffer) != 0) {
        return unreadable(path);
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
    if (platform::closeInput(file) != 0) return unreadable(path);
    return 0;
}

// ---------------------------------------------------------------- the parts

int putDelimiter(platform::OutStream* out, const char* boundary, bool closing) {
    if (put(out, "--") || put(out, boundary)) return -1;
    return put(out, closing ? "--\r\n" : "\r\n");
}

// One part: its delimiter, its header and the file's bytes.
int putPart(platform::OutStream* out, const char* boundary, const NamedFile& named, const char* path) {
    attachmentTotals.embedded++;
    mailboxStats.changes++;
    if (!out) return 0;  // a report-only run reads no file
    if (putDelimiter(out, boundary, false) || put(out, "Content-Type: ") || put(out, typeOf(named)) ||
        putNameParameter(out, "name", named.name, named.macRoman))
        return -1;
    if (named.embedded && named.id[0] &&
        (put(out, "\r\nContent-ID: <") || put(out, named.id) || put(out, ">") != 0))
        return -1;
    if (put(out, "\r\nContent-Disposition: ") || put(out, named.embedded ? "inline" : "attachment") ||
        putNameParameter(out, "filename", named.name, named.macRoman) ||
        put(out, "\r\nContent-Transfer-Encoding: base64\r\n\r\n"))
        return -1;
    return putFileBase64(out, path);
}

enum WhichParts { AllParts, PicturesOnly, FilesOnly };
bool wanted(WhichParts which, bool embedded) {
    return which == AllParts || (which == PicturesOnly) == embedded;
}

// Reads the message's body again from its start, up to the line that begins at
// `limit` or the last line noted, and writes a part for each file that its lines name
// and that was found.
// The input, the reader and the line last read are left as they were.
int putParts(platform::InStream& in, platform::OutStream* out, int64_t limit, WhichParts which,
             const char* boundary) {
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
        // A file that could not be read when it was looked up stays out (a line behind
        // the kept ones is looked up and read through again, and was warned of then).
        const char* path;
        if (ordinal < maxKeptFiles) {
            path = messagePaths.unreadable[ordinal] ? "" : messagePaths.paths[ordinal];
        } else {
            path = lookUpFile(named, found) && fileReadsWhole(found, false) ? found : "";
        }
        ++ordinal;
        if (*path && wanted(which, named.embedded)) result = putPart(out, boundary, named, path);
    }
    // The files of an X-Attachments: header, but for those a line has named already.
    const MessageFiles& m = messageFiles;
    const MessagePaths& p = messagePaths;
    for (int i = 0; result == 0 && which != PicturesOnly && i < m.sent; ++i) {
        bool named = false;
        for (int k = 0; k < m.lines && k < maxKeptFiles && !named; ++k)
            named = std::strcmp(p.paths[k], p.sentPaths[i]) == 0;
        for (int k = 0; k < i && !named; ++k) named = std::strcmp(p.sentPaths[k], p.sentPaths[i]) == 0;
        if (!named) result = putPart(out, boundary, p.sentFiles[i], p.sentPaths[i]);
    }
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

void makeBoundary(char* dest, const char* stem, uint64_t hash) {
    // "=_" occurs neither in base64 nor in quoted-printable text.
    std::snprintf(dest, boundaryCapacity, "%s%016llX", stem, (unsigned long long)hash);
}

bool attachmentsPending(platform::InStream& in) {
    (void)in;
    const MessageFiles& m = messageFiles;
    parts.pending = attachmentsWanted && m.found > 0;
    if (!parts.pending) return false;
    const short structure = heldStructure();
    const bool files = m.found > m.pictures;
    parts.inserting = structure == MixedParts || (structure == RelatedParts && m.pictures > 0);
    parts.insertingPictures = structure == RelatedParts;
    parts.relatedInside = structure == AlternativeParts && m.pictures > 0 && m.htmlStart >= 0;
    parts.opened = parts.closed = false;
    parts.around = structure != MixedParts && !(structure == RelatedParts && !files) &&
                   !(parts.relatedInside && !files);
    parts.related = parts.mixed = false;  // when around: decided by the first part's type
    parts.holding = parts.sawMimeVersion = parts.begun = parts.written = false;
    parts.held = 0;
    if (parts.inserting) std::memcpy(ownBoundary, multipartBoundary, (size_t)bodyParts.boundaryLength + 1);
    makeBoundary(mixedBoundary, mixedBoundaryStem, m.hash);
    makeBoundary(relatedBoundary, relatedBoundaryStem, m.hash);
    return true;
}

bool holdAttachmentHeader(int kind, const char* line, size_t length, bool written) {
    if (!parts.around) return false;
    if (kind != Text) {
        parts.holding = kind == ContentTypeHeader ||
                        (kind == OtherHeader && startsWithNoCase(line, "Content-Transfer-Encoding:"));
        if (kind == OtherHeader && startsWithNoCase(line, "MIME-Version:")) parts.sawMimeVersion = true;
    }
    if (!parts.holding || !written) return false;
    if (parts.held + length > holdCapacity) {
        // Not reached: a header block whose lines would not fit is written without parts.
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

namespace {

// Whether the first part is HTML: its Content-type header held back says so, or the
// writer completes one for an HTML body that has none.
bool firstPartIsHtml() {
    for (size_t i = 0; i < parts.held;) {
        const char* line = heldHeaders + i;
        const char* end = (const char*)std::memchr(line, '\n', parts.held - i);
        const size_t n = end ? (size_t)(end + 1 - line) : parts.held - i;
        if (n > 13 && startsWithNoCase(line, "Content-Type:")) {
            const char* v = line + 13;
            while (v < line + n && isBlankOrTab(*v)) ++v;
            return (size_t)(line + n - v) >= 9 && startsWithNoCase(v, "text/html") != nullptr;
        }
        i += n;
    }
    return settings.contentTypeHeader && !conversionState.hasContentType && conversionState.isHtml;
}

}  // namespace

int beginAttachmentParts(platform::InStream& in, platform::OutStream* out) {
    parts.bodyStart = platform::tell(in);
    parts.begun = true;
    if (!parts.around) return 0;
    const MessageFiles& m = messageFiles;
    parts.related = heldStructure() == SinglePart && m.pictures > 0 && firstPartIsHtml();
    parts.mixed = !parts.related || m.found > m.pictures;
    if (!parts.sawMimeVersion && put(out, "MIME-Version: 1.0\r\n") != 0) return -1;
    if (parts.mixed && (put(out, "Content-Type: multipart/mixed;\r\n\tboundary=\"") || put(out, mixedBoundary) ||
                        put(out, "\"\r\n\r\n") || putDelimiter(out, mixedBoundary, false)))
        return -1;
    if (parts.related && (put(out, "Content-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"") ||
                          put(out, relatedBoundary) || put(out, "\"\r\n\r\n") ||
                          putDelimiter(out, relatedBoundary, false)))
        return -1;
    return writeQuotingLoneLfs(heldHeaders, parts.held, out);
}

namespace {

// The start of the multipart/related that takes the place of the HTML part.
int openRelatedInside(platform::OutStream* out) {
    parts.opened = true;
    if (put(out, "Content-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"") ||
        put(out, relatedBoundary) || put(out, "\"\r\n\r\n"))
        return -1;
    return putDelimiter(out, relatedBoundary, false);
}

// Its end: the pictures and its closing delimiter, in front of the delimiter behind
// the HTML part.
int closeRelatedInside(platform::InStream& in, platform::OutStream* out) {
    parts.closed = true;
    if (!conversionState.lastWrittenEndsLine && put(out, "\r\n") != 0) return -1;
    if (putParts(in, out, conversionState.messageEnd, PicturesOnly, relatedBoundary) != 0) return -1;
    return putDelimiter(out, relatedBoundary, true);
}

}  // namespace

int64_t attachmentStop(int64_t messageEnd) {
    int64_t stop = messageEnd;
    if (parts.inserting && !parts.written && bodyParts.closingOffset < stop) stop = bodyParts.closingOffset;
    const MessageFiles& m = messageFiles;
    if (parts.relatedInside && !parts.opened && m.htmlStart < stop) stop = m.htmlStart;
    if (parts.relatedInside && !parts.closed && m.htmlEnd < stop) stop = m.htmlEnd;
    return stop;
}

int embedBeforeLine(platform::InStream& in, platform::OutStream* out, int64_t offset) {
    if (!parts.begun) return 0;
    const MessageFiles& m = messageFiles;
    if (parts.relatedInside && !parts.opened && offset == m.htmlStart) return openRelatedInside(out);
    if (parts.relatedInside && parts.opened && !parts.closed && offset == m.htmlEnd) return closeRelatedInside(in, out);
    if (!parts.inserting || parts.written || offset != bodyParts.closingOffset) return 0;
    parts.written = true;
    return putParts(in, out, conversionState.messageEnd, parts.insertingPictures ? PicturesOnly : AllParts,
                    ownBoundary);
}

int finishAttachments(platform::InStream& in, platform::OutStream* out) {
    ConversionState& cs = conversionState;
    if (!parts.begun) return writeQuotingLoneLfs(heldHeaders, parts.held, out);  // no body: nothing moves
    if (parts.relatedInside && parts.opened && !parts.closed) {
        // Not reached (the delimiter behind the HTML part lies inside the message).
        if (closeRelatedInside(in, out) != 0) return -1;
    }
    if (!parts.around && (parts.written || parts.relatedInside)) return 0;
    if (!cs.lastWrittenEndsLine && put(out, "\r\n") != 0) return -1;
    const int64_t limit = cs.lineOffset;
    if (!parts.around) {
        // The closing delimiter was not met: the parts, then that delimiter.
        parts.written = true;
        if (putParts(in, out, limit, AllParts, ownBoundary) != 0) return -1;
        cs.previousKind = Text;
        return putDelimiter(out, ownBoundary, true);
    }
    // The line end in front of a delimiter belongs to it: the body keeps its own.
    if (put(out, "\r\n") != 0) return -1;
    if (parts.inserting && !parts.written) {
        // Not reached (the closing delimiter lies inside the message): the pictures
        // that would have joined the structure.
        parts.written = true;
        if (putParts(in, out, limit, PicturesOnly, ownBoundary) != 0) return -1;
    }
    if (parts.related) {
        if (putParts(in, out, limit, PicturesOnly, relatedBoundary) != 0 ||
            putDelimiter(out, relatedBoundary, true) != 0)
            return -1;
    }
    if (parts.mixed) {
        const WhichParts which = parts.related || parts.inserting || parts.relatedInside ? FilesOnly : AllParts;
        if (putParts(in, out, limit, which, mixedBoundary) != 0 || putDelimiter(out, mixedBoundary, true) != 0)
            return -1;
    }
    cs.previousKind = Text;
    return 0;
}
