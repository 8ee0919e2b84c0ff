// Reading a nickname file into the book's table, one line at a time.
//
// The lines the client writes:
//   alias NICK ADDRESSES   NICK one word, or a quoted name holding blanks
//   note NICK TEXT         fields <key:value>, then free text
// A line ends in CR, LF or CR LF (the client on a Mac wrote CR alone). A line that is
// UTF-8 is taken as it is, any other in the client's code page: Windows-1252 (on
// Windows the system's ANSI code page), or Mac Roman with --mac. Inside a line, a line break of a note or a field is the byte 0x03;
// it becomes LF here. A line that is neither kind, or whose nickname cannot be read,
// is kept whole as an entry not understood.
#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "books/book.h"
#include "text/text.h"

namespace books {

Book book;

namespace {

constexpr char storedLineBreak = 0x03;

// The line being read, and a note read again while it is (a part is written out as
// the line is taken).
struct PieceBuffers {
    char raw[rawLineCapacity];
    char converted[textCapacity];
};
PieceBuffers reading, again;
bool splitWarned = false;

uint32_t hashOf(const char* nickname) {
    uint32_t h = 2166136261u;
    for (const char* p = nickname; *p; ++p) h = (h ^ (unsigned char)foldCase(*p)) * 16777619u;
    return h;
}

bool sameNoCase(const char* a, const char* b) {
    while (*a && foldCase(*a) == foldCase(*b)) ++a, ++b;
    return *a == 0 && *b == 0;
}

// Copies n bytes and a terminator into the pool: the offset (there is room: see
// makeRoom).
uint32_t store(const char* text, size_t n) {
    uint32_t at = (uint32_t)book.used;
    std::memcpy(book.pool + book.used, text, n);
    book.pool[book.used + n] = 0;
    book.used += n + 1;
    return at;
}

// Room for one more entry and `bytes` of text: when the table or the pool is full,
// what it holds is written out first as a part.
int makeRoom(size_t bytes, platform::OutStream* out) {
    if (book.count < maxNicknames && book.used + bytes <= poolCapacity) return 0;
    if (!splitWarned) {
        reportWarning("address book too large to be resolved at once (more than 8192 nicknames or 1 MiB of "
                      "nicknames and addresses); it is written in parts, and lists name as nicknames only those of their own "
                      "part:  ",
                      book.path);
        splitWarned = true;
    }
    int written = writeTable(out);
    if (written != 0) return written;
    clearTable();
    return 0;
}

int newEntry(short kind, uint32_t line) {
    Entry& e = book.entries[book.count];
    e = Entry();
    e.kind = kind;
    e.line = line;
    return book.count++;
}

void hashEntry(int index) {
    uint32_t slot = hashOf(book.pool + book.entries[index].nickname) % (uint32_t)(maxNicknames * 2);
    book.entries[index].next = book.heads[slot];
    book.heads[slot] = index;
}

void warnNotUnderstood(uint32_t line) {
    char where[pathCapacity + 32];
    std::snprintf(where, sizeof where, "%s, line %lu", book.path, (unsigned long)line);
    reportWarning("address book entry not understood; kept in the notes of a contact:  ", where);
}

int addDamaged(int64_t at, uint32_t line, platform::OutStream* out) {
    int room = makeRoom(0, out);
    if (room != 0) return room;
    int index = newEntry(DamagedEntry, line);
    book.entries[index].noteAt = at;
    book.notUnderstood++;
    warnNotUnderstood(line);
    return 0;
}

// Reads the nickname at p (a word, or a quoted name) into the nickname's bounds.
// False when there is none, or its quote is not closed.
bool readNickname(const char* p, const char** begin, const char** end, const char** rest) {
    if (*p == '"') {
        const char* close = std::strchr(p + 1, '"');
        if (!close || close == p + 1) return false;
        *begin = p + 1;
        *end = close;
        *rest = close + 1;
        // The name must end at the quote.
        return **rest == 0 || isBlankOrTab(**rest);
    }
    const char* q = p;
    while (*q && !isBlankOrTab(*q)) ++q;
    if (q == p) return false;
    *begin = p;
    *end = q;
    *rest = q;
    return true;
}

// The line's keyword: 1 alias, 2 note, 0 neither; p is set behind the blanks after it.
int keywordOf(const char* line, const char** p) {
    const char* rest = startsWithNoCase(line, "alias");
    int kind = 1;
    if (!rest) {
        rest = startsWithNoCase(line, "note");
        kind = 2;
    }
    if (!rest || !isBlankOrTab(*rest)) return 0;
    while (isBlankOrTab(*rest)) ++rest;
    *p = rest;
    return kind;
}

// A line's parts: its keyword (1 alias, 2 note, 0 neither: not understood, and so
// is a line whose nickname cannot be read), its nickname and the text behind it.
struct LineParts {
    int kind = 0;
    const char* nickBegin = nullptr;
    const char* nickEnd = nullptr;
    const char* rest = nullptr;
};

LineParts partsOf(const char* text) {
    LineParts parts;
    const char* start = text;
    while (isBlankOrTab(*start)) ++start;
    const char* p = nullptr;
    int kind = keywordOf(start, &p);
    if (kind == 0 || !readNickname(p, &parts.nickBegin, &parts.nickEnd, &parts.rest)) return parts;
    while (isBlankOrTab(*parts.rest)) ++parts.rest;
    parts.kind = kind;
    return parts;
}

int takeLine(const char* text, int64_t at, bool continued, uint32_t line, platform::OutStream* out) {
    // The rest of a long line: kept whole (nothing, when the line ended at the piece's end).
    if (continued) return text[0] ? addDamaged(at, line, out) : 0;
    const char* start = text;
    while (isBlankOrTab(*start)) ++start;
    if (*start == 0) return 0;
    LineParts parts = partsOf(text);
    if (parts.kind == 0) return addDamaged(at, line, out);
    const int kind = parts.kind;
    const char* rest = parts.rest;
    const char* nickBegin = parts.nickBegin;
    size_t restLength = kind == 1 ? std::strlen(rest) : 0;
    while (restLength > 0 && isBlankOrTab(rest[restLength - 1])) --restLength;
    size_t nickLength = (size_t)(parts.nickEnd - nickBegin);
    int room = makeRoom(nickLength + restLength + 2, out);
    if (room != 0) return room;

    uint32_t nickAt = store(nickBegin, nickLength);
    int index = findNickname(book.pool + nickAt);
    bool hashed = index < 0;
    if (index >= 0) {
        const Entry& e = book.entries[index];
        // Said twice: an entry of its own, which lists find through the first.
        if ((kind == 1 && e.addresses != noText) || (kind == 2 && e.noteAt >= 0)) index = -1;
    }
    if (index < 0) {
        index = newEntry(NicknameEntry, line);
        book.entries[index].nickname = nickAt;
        if (hashed) hashEntry(index);
    } else {
        book.used = nickAt;  // the entry has its nickname already
    }
    if (kind == 1) book.entries[index].addresses = store(rest, restLength);
    else book.entries[index].noteAt = at;
    return 0;
}

// Reads the next piece of a line into raw (rawLineCapacity bytes): the bytes up to the
// line end (CR, LF or CR LF, not kept) or up to rawLineCapacity - 1 bytes, zero bytes
// left out. Its length, or -1 at the end of the file; *ended tells whether the line
// ended in it.
long readPiece(platform::InStream& in, char* raw, bool* ended) {
    size_t n = 0;
    *ended = false;
    for (;;) {
        int c = platform::readByte(in);
        if (c < 0) {
            if (n == 0) return -1;
            *ended = true;
            break;
        }
        if (c == '\n') {
            *ended = true;
            break;
        }
        if (c == '\r') {
            if (platform::available(in) > 0 && in.buffer[in.pos] == '\n') in.pos++;
            *ended = true;
            break;
        }
        if (c == 0) continue;
        raw[n++] = (char)c;
        if (n == rawLineCapacity - 1) break;
    }
    raw[n] = 0;
    return (long)n;
}

}  // namespace

void clearTable() {
    book.count = 0;
    book.used = 0;
    for (int32_t& head : book.heads) head = -1;
}

int findNickname(const char* nickname) {
    uint32_t slot = hashOf(nickname) % (uint32_t)(maxNicknames * 2);
    for (int32_t i = book.heads[slot]; i >= 0; i = book.entries[i].next) {
        if (sameNoCase(book.pool + book.entries[i].nickname, nickname)) return i;
    }
    return -1;
}

// The piece in b.raw as UTF-8 (in b.raw or in b.converted), its line breaks LF.
char* decodePiece(PieceBuffers& b, long n) {
    char* raw = b.raw;
    char* converted = b.converted;
    char* text = raw;
    if (!isUtf8(raw)) {
        // Windows gives its ANSI code page, as the folder name maps are read there;
        // elsewhere the file is in Windows-1252, or Mac Roman from a Mac.
        long m = settings.mac ? -1 : platform::ansiToUtf8(converted, sizeof b.converted, raw);
        if (m < 0) {
            char* end = settings.mac ? copyMacRomanAsUtf8(converted, raw, sizeof b.converted)
                                     : copyWindows1252AsUtf8(converted, raw, sizeof b.converted);
            m = (long)(end - converted);
        }
        text = converted;
        n = m;
    }
    for (long i = 0; i < n; ++i) {
        if (text[i] == storedLineBreak) text[i] = '\n';
    }
    return text;
}

int readBook(platform::InStream& in, platform::OutStream* out) {
    book.in = &in;
    clearTable();
    splitWarned = false;
    uint32_t line = 0;
    bool continued = false;
    for (;;) {
        bool ended = false;
        const int64_t at = platform::tell(in);
        long n = readPiece(in, reading.raw, &ended);
        if (n < 0) break;
        if (!continued) line++;
        const int64_t next = platform::tell(in);
        int taken = takeLine(decodePiece(reading, n), at, continued, line, out);
        if (taken != 0) return taken;
        // Writing a part out read notes again: reading goes on behind this piece.
        if (platform::tell(in) != next && platform::seek(in, next) != 0) return readFailed;
        continued = !ended;
    }
    if (platform::hasError(in)) return readFailed;
    return writeTable(out);
}

const char* entryText(const Entry& e) {
    if (e.noteAt < 0) return "";
    platform::InStream& in = *book.in;
    bool ended = false;
    if (platform::seek(in, e.noteAt) != 0) return nullptr;
    long n = readPiece(in, again.raw, &ended);
    if (n < 0) return platform::hasError(in) ? nullptr : "";
    const char* text = decodePiece(again, n);
    if (e.kind == DamagedEntry) return text;
    LineParts parts = partsOf(text);
    return parts.kind == 2 ? parts.rest : "";
}

}  // namespace books
