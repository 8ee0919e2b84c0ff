// The file a body line names: the line taken apart, the name compared in either of
// its encodings, and the look-up in the search folders and at the path as written.
#include "attach/files.h"

#include <cstring>

#include "platform/platform.h"
#include "text/text.h"

SearchFolders searchFolders;

namespace {

// Windows-1252 bytes 0x80 to 0x9F; the five it leaves free stand for themselves.
const uint16_t windows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The length of the valid UTF-8 sequence at p (2 to 4), or 0.
size_t utf8Length(const unsigned char* p) {
    const unsigned c = p[0];
    size_t n;
    uint32_t min;
    if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
    else return 0;
    uint32_t v = c & (0x3F >> (n - 1));
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        v = v << 6 | (p[i] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    return n;
}

// The next character of a name, and the position behind it.
uint32_t nextCharacter(const unsigned char*& p) {
    const unsigned c = *p;
    if (c < 0x80) {
        ++p;
        return c;
    }
    if (size_t n = utf8Length(p)) {
        uint32_t v = c & (0x3F >> (n - 1));
        for (size_t i = 1; i < n; ++i) v = v << 6 | (p[i] & 0x3F);
        p += n;
        return v;
    }
    ++p;
    return c < 0xA0 ? windows1252[c - 0x80] : c;
}

uint32_t foldCharacter(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c == 0x0160 || c == 0x0152 || c == 0x017D) return c + 1;
    if (c == 0x0178) return 0xFF;
    return c;
}

// Whether a name can stand for an entry of a folder: not empty, no "." or "..", no
// separator.
bool isPlainName(const char* name) {
    if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return !std::strchr(name, '/') && !std::strchr(name, '\\');
}

// path = folder, a separator and name; false when it does not fit.
bool joinPath(char* path, const char* folder, const char* name) {
    size_t f = std::strlen(folder), n = std::strlen(name);
    if (f + 1 + n >= (size_t)pathCapacity) return false;
    std::memcpy(path, folder, f);
    path[f] = platform::pathSeparator;
    std::memcpy(path + f + 1, name, n + 1);
    return true;
}

platform::DirListing listing;

bool lookInFolder(const char* folder, const char* name, char* dest) {
    if (joinPath(dest, folder, name) && platform::pathKind(dest) == platform::File) return true;
    char pattern[pathCapacity];
    if (!joinPath(pattern, folder, "*") || platform::openListing(listing, pattern, platform::FilesOnly) != 0)
        return false;
    bool found = false;
    while (!found && platform::nextEntry(listing) == 1) {
        found = sameNameNoCase(listing.name, name) && joinPath(dest, folder, listing.name) &&
                platform::pathKind(dest) == platform::File;
    }
    platform::closeListing(listing);
    return found;
}

// Whether the text [begin, end) ends in a Macintosh type and creator group
// " (TYPE/CREA)": two codes of four characters, which may hold blanks.
bool endsInTypeGroup(const char* begin, const char* end) {
    return end - begin >= 12 && end[-12] == ' ' && end[-11] == '(' && end[-6] == '/' && end[-1] == ')';
}

// The start of a trailing " (id)" group of [begin, end), or nullptr.
const char* idGroupStart(const char* begin, const char* end) {
    if (end - begin < 4 || end[-1] != ')') return nullptr;
    for (const char* p = end - 2; p > begin; --p) {
        if (*p == ')') return nullptr;
        if (*p == '(') return p[-1] == ' ' && p < end - 2 ? p - 1 : nullptr;
    }
    return nullptr;
}

const char* lastOf(const char* begin, const char* end, char a, char b) {
    const char* last = nullptr;
    for (const char* p = begin; p < end; ++p) {
        if (*p == a || *p == b) last = p;
    }
    return last;
}

}  // namespace

bool sameNameNoCase(const char* a, const char* b) {
    const unsigned char* p = (const unsigned char*)a;
    const unsigned char* q = (const unsigned char*)b;
    while (*p && *q) {
        if (foldCharacter(nextCharacter(p)) != foldCharacter(nextCharacter(q))) return false;
    }
    return !*p && !*q;
}

bool nameToUtf8(const char* name, char* dest, size_t capacity) {
    size_t n = 0;
    for (const unsigned char* p = (const unsigned char*)name; *p;) {
        const unsigned char* start = p;
        uint32_t c = nextCharacter(p);
        char bytes[4];
        size_t k;
        if ((size_t)(p - start) > 1 || c < 0x80) {
            k = (size_t)(p - start);  // ASCII or valid UTF-8 as it stands
            std::memcpy(bytes, start, k);
        } else if (c < 0x800) {
            bytes[0] = (char)(0xC0 | c >> 6), bytes[1] = (char)(0x80 | (c & 0x3F)), k = 2;
        } else {
            bytes[0] = (char)(0xE0 | c >> 12), bytes[1] = (char)(0x80 | (c >> 6 & 0x3F));
            bytes[2] = (char)(0x80 | (c & 0x3F)), k = 3;
        }
        if (n + k >= capacity) {
            dest[n] = 0;
            return false;
        }
        std::memcpy(dest + n, bytes, k);
        n += k;
    }
    dest[n] = 0;
    return true;
}

bool isPlainAscii(const char* name) {
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
        if (*p < 0x20 || *p >= 0x7F) return false;
    }
    return true;
}

bool parseFileLine(const char* line, NamedFile& file) {
    const char* rest = startsWithNoCase(line, "Attachment Converted: ");
    file.embedded = rest == nullptr;
    if (!rest) rest = startsWithNoCase(line, "Embedded Content: ");
    if (!rest) return false;
    const char* end = rest + std::strlen(rest);
    while (end > rest && (end[-1] == '\r' || end[-1] == '\n' || isBlankOrTab(end[-1]))) --end;
    while (rest < end && isBlankOrTab(*rest)) ++rest;
    if (file.embedded) {
        // The name goes up to the next colon; an id follows it.
        const char* colon = (const char*)std::memchr(rest, ':', (size_t)(end - rest));
        if (colon) end = colon;
        while (end > rest && isBlankOrTab(end[-1])) --end;
    } else if (rest < end && *rest == '"') {
        ++rest;
        if (end > rest && end[-1] == '"') --end;
    }
    // The copy is held to the buffer whatever line it is given.
    size_t n = (size_t)(end - rest);
    if (n > sizeof file.text - 1) n = sizeof file.text - 1;
    std::memcpy(file.text, rest, n);
    file.text[n] = 0;
    file.hasPath = !file.embedded;

    const char* begin = file.text;
    const char* stop = file.text + n;
    const char* last;
    if (file.embedded || std::strchr(file.text, '\\')) {
        last = lastOf(begin, stop, '\\', '/');
    } else if (std::strchr(file.text, ':')) {
        // The Macintosh form: "Disk:Folder:name (TYPE/CREA) (id)".
        if (endsInTypeGroup(begin, stop)) {
            stop -= 12;
        } else if (const char* id = idGroupStart(begin, stop)) {
            if (endsInTypeGroup(begin, id)) stop = id - 12;
        }
        last = lastOf(begin, stop, ':', ':');
    } else {
        last = lastOf(begin, stop, '/', '/');
    }
    const char* name = last ? last + 1 : begin;
    std::memcpy(file.name, name, (size_t)(stop - name));
    file.name[stop - name] = 0;
    return true;
}

bool lookUpFile(const NamedFile& file, char* dest) {
    if (isPlainName(file.name)) {
        for (int i = 0; i < searchFolders.given; ++i) {
            if (lookInFolder(searchFolders.givenPaths[i], file.name, dest)) return true;
        }
        for (int i = 0; i < searchFolders.found; ++i) {
            if (lookInFolder(searchFolders.foundPaths[i], file.name, dest)) return true;
        }
    }
    if (file.hasPath && platform::isAbsolutePath(file.text) && platform::pathKind(file.text) == platform::File) {
        copyBounded(dest, file.text, pathCapacity);
        return true;
    }
    return false;
}
