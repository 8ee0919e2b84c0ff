// The file a body line names: the line taken apart, the name compared in either of
// its encodings, and the look-up in the search folders and at the path as written.
#include "attach/files.h"

#include <cstring>

#include "platform/platform.h"
#include "attach/unicode_tables.h"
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

// The character of a Mac Roman byte.
uint32_t macRomanCharacter(unsigned char c) {
    char bytes[3];
    const int n = macRomanToUtf8(c, bytes);
    const unsigned char* b = (const unsigned char*)bytes;
    if (n == 1) return b[0];
    if (n == 2) return (uint32_t)(b[0] & 0x1F) << 6 | (b[1] & 0x3F);
    return (uint32_t)(b[0] & 0x0F) << 12 | (uint32_t)(b[1] & 0x3F) << 6 | (b[2] & 0x3F);
}

uint32_t foldCharacter(uint32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    int lo = 0, hi = caseFoldCount;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (caseFolds[mid].from < c) lo = mid + 1;
        else hi = mid;
    }
    return lo < caseFoldCount && caseFolds[lo].from == c ? caseFolds[lo].to : c;
}

// The character that c followed by the combining mark composes into, or 0.
uint32_t composed(uint32_t c, uint32_t mark) {
    if (mark < 0x0300 || mark > 0x036F || c > 0xFFFF) return 0;
    const uint32_t wanted = c << 16 | mark;
    int lo = 0, hi = compositionCount;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (((uint32_t)compositions[mid].first << 16 | compositions[mid].mark) < wanted) lo = mid + 1;
        else hi = mid;
    }
    const Composition& k = compositions[lo < compositionCount ? lo : 0];
    return lo < compositionCount && ((uint32_t)k.first << 16 | k.mark) == wanted ? k.composed : 0;
}

// Appends c in UTF-8 when it fits (with room for the terminator).
void putUtf8(uint32_t c, char* key, size_t& n, size_t capacity) {
    char b[4];
    size_t k;
    if (c < 0x80) b[0] = (char)c, k = 1;
    else if (c < 0x800) b[0] = (char)(0xC0 | c >> 6), b[1] = (char)(0x80 | (c & 0x3F)), k = 2;
    else if (c < 0x10000) {
        b[0] = (char)(0xE0 | c >> 12), b[1] = (char)(0x80 | (c >> 6 & 0x3F)), b[2] = (char)(0x80 | (c & 0x3F));
        k = 3;
    } else {
        b[0] = (char)(0xF0 | c >> 18), b[1] = (char)(0x80 | (c >> 12 & 0x3F));
        b[2] = (char)(0x80 | (c >> 6 & 0x3F)), b[3] = (char)(0x80 | (c & 0x3F)), k = 4;
    }
    if (n + k >= capacity) return;
    std::memcpy(key + n, b, k);
    n += k;
}

// Whether a name can stand for an entry of a folder: not empty, no "." or "..", no
// separator.
bool isPlainName(const char* name) {
    if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return !std::strchr(name, '/') && !std::strchr(name, '\\');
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

// The component before [name: the folder named, into file.folder.
void noteFolder(const char* begin, const char* name, const char* separators, NamedFile& file) {
    const char* end = name > begin ? name - 1 : begin;
    const char* start = end;
    while (start > begin && !std::strchr(separators, start[-1])) --start;
    std::memcpy(file.folder, start, (size_t)(end - start));
    file.folder[end - start] = 0;
}

}  // namespace

bool joinPath(char* path, const char* folder, const char* name) {
    size_t f = std::strlen(folder), n = std::strlen(name);
    if (f + 1 + n >= (size_t)pathCapacity) return false;
    std::memcpy(path, folder, f);
    path[f] = platform::pathSeparator;
    std::memcpy(path + f + 1, name, n + 1);
    return true;
}

void nameKey(const char* name, bool macRoman, char* key, size_t capacity) {
    size_t n = 0;
    uint32_t pending = 0;
    bool held = false;
    for (const unsigned char* p = (const unsigned char*)name; *p;) {
        const uint32_t c = macRoman ? macRomanCharacter(*p++) : nextCharacter(p);
        if (held) {
            if (const uint32_t k = composed(pending, c)) {
                pending = k;
                continue;
            }
            putUtf8(foldCharacter(pending), key, n, capacity);
        }
        pending = c;
        held = true;
    }
    if (held) putUtf8(foldCharacter(pending), key, n, capacity);
    key[n] = 0;
}

bool sameNameNoCase(const char* a, const char* b) {
    static char keyA[keyCapacity], keyB[keyCapacity];
    nameKey(a, false, keyA, sizeof keyA);
    nameKey(b, false, keyB, sizeof keyB);
    return std::strcmp(keyA, keyB) == 0;
}

bool nameToUtf8(const char* name, char* dest, size_t capacity, bool macRoman) {
    size_t n = 0;
    for (const unsigned char* p = (const unsigned char*)name; *p;) {
        const unsigned char* start = p;
        const uint32_t c = macRoman ? macRomanCharacter(*p++) : nextCharacter(p);
        const size_t before = n;
        if (!macRoman && (size_t)(p - start) > 1) {
            // Valid UTF-8 as it stands.
            const size_t k = (size_t)(p - start);
            if (n + k < capacity) std::memcpy(dest + n, start, k), n += k;
        } else {
            putUtf8(c, dest, n, capacity);
        }
        if (n == before) {
            dest[n] = 0;
            return false;
        }
    }
    dest[n] = 0;
    return true;
}

const char* shownName(const NamedFile& file) {
    static char shown[keyCapacity];
    if (!file.name[0]) return "\"\"";
    nameToUtf8(file.name, shown, sizeof shown, file.macRoman);
    return shown;
}

bool isPlainAscii(const char* name) {
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
        if (*p < 0x20 || *p >= 0x7F) return false;
    }
    return true;
}

namespace {

// The name, the folder before it and the Macintosh type of file.text.
void takePathApart(NamedFile& file) {
    const char* begin = file.text;
    const char* stop = file.text + std::strlen(file.text);
    const char* last;
    const char* separators = "\\/";
    file.macRoman = false;
    file.macType[0] = 0;
    if (file.embedded || std::strchr(file.text, '\\')) {
        last = lastOf(begin, stop, '\\', '/');
    } else if (std::strchr(file.text, ':')) {
        // The Macintosh form: "Disk:Folder:name (TYPE/CREA) (id)".
        const char* group = nullptr;
        if (endsInTypeGroup(begin, stop)) {
            group = stop -= 12;
        } else if (const char* id = idGroupStart(begin, stop)) {
            if (endsInTypeGroup(begin, id)) group = stop = id - 12;
        }
        if (group) {
            std::memcpy(file.macType, group + 2, 4);
            file.macType[4] = 0;
        }
        last = lastOf(begin, stop, ':', ':');
        separators = ":";
    } else {
        last = lastOf(begin, stop, '/', '/');
        separators = "/";
    }
    const char* name = last ? last + 1 : begin;
    std::memcpy(file.name, name, (size_t)(stop - name));
    file.name[stop - name] = 0;
    if (separators[0] == ':') file.macRoman = !isUtf8(file.name);
    if (last) noteFolder(begin, name, separators, file);
    else file.folder[0] = 0;
}

}  // namespace

bool isFileLine(const char* line) {
    const char first = (char)(line[0] | 0x20);
    if (first == 'a') return startsWithNoCase(line, "Attachment Converted: ") != nullptr;
    return first == 'e' && startsWithNoCase(line, "Embedded Content: ") != nullptr;
}

bool parseFileLine(const char* line, NamedFile& file) {
    const char* rest = startsWithNoCase(line, "Attachment Converted: ");
    file.embedded = rest == nullptr;
    file.sent = false;
    if (!rest) rest = startsWithNoCase(line, "Embedded Content: ");
    if (!rest) return false;
    const char* end = rest + std::strlen(rest);
    while (end > rest && (end[-1] == '\r' || end[-1] == '\n' || isBlankOrTab(end[-1]))) --end;
    while (rest < end && isBlankOrTab(*rest)) ++rest;
    file.id[0] = 0;
    if (file.embedded) {
        // The name goes up to the next colon; an id follows it.
        const char* colon = (const char*)std::memchr(rest, ':', (size_t)(end - rest));
        if (colon) {
            const char* id = colon + 1;
            while (id < end && isBlankOrTab(*id)) ++id;
            size_t k = (size_t)(end - id);
            if (k >= sizeof file.id) k = 0;  // never seen: no Content-ID rather than a cut one
            // An id in angle brackets or with a blank is not one a reference can name.
            for (size_t i = 0; i < k; ++i) {
                if (id[i] == '<' || id[i] == '>' || id[i] == ' ' || id[i] == '\t' || id[i] == '"') k = 0;
            }
            std::memcpy(file.id, id, k);
            file.id[k] = 0;
            end = colon;
        }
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

    takePathApart(file);
    return true;
}

void parseSentPath(const char* path, size_t n, NamedFile& file) {
    while (n > 0 && isBlankOrTab(path[n - 1])) --n;
    while (n > 0 && isBlankOrTab(*path)) ++path, --n;
    if (n > 1 && path[0] == '"' && path[n - 1] == '"') ++path, n -= 2;
    if (n >= (size_t)pathCapacity) n = pathCapacity - 1;
    file.embedded = false;
    file.sent = true;
    file.hasPath = true;
    file.id[0] = 0;
    std::memcpy(file.text, path, n);
    file.text[n] = 0;
    takePathApart(file);
}

bool lookUpFile(const NamedFile& file, char* dest) {
    if (isPlainName(file.name)) {
        static char key[keyCapacity], folderKey[keyCapacity], kindKey[keyCapacity];
        nameKey(file.name, file.macRoman, key, sizeof key);
        for (int i = 0; i < searchFolders.given; ++i) {
            if (findInFolder(i, searchFolders.givenPaths[i], file.name, key, dest)) return true;
        }
        // The found folders by rank: the line's own kind first (for a converted
        // attachment, the folder its path names before the others of its kind).
        nameKey(file.folder, file.macRoman, folderKey, sizeof folderKey);
        int rank[maxFoundFolders];
        for (int i = 0; i < searchFolders.found; ++i) {
            const int kind = searchFolders.foundKind[i];
            if (file.embedded) {
                rank[i] = kind == embeddedFolderKind ? 0 : 1;
            } else {
                nameKey(standardFolders[kind], false, kindKey, sizeof kindKey);
                rank[i] = kind == embeddedFolderKind ? 2 : std::strcmp(kindKey, folderKey) == 0 ? 0 : 1;
            }
        }
        for (int r = 0; r <= 2; ++r) {
            for (int i = 0; i < searchFolders.found; ++i) {
                if (rank[i] == r && findInFolder(maxGivenFolders + i, searchFolders.foundPaths[i], file.name, key, dest))
                    return true;
            }
        }
    }
    if (file.hasPath && platform::isAbsolutePath(file.text) && platform::pathKind(file.text) == platform::File) {
        copyBounded(dest, file.text, pathCapacity);
        return true;
    }
    return false;
}
