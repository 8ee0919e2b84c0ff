/*
 * Walks zero-terminated strings to match prefixes, step over words, fill bounded buffers and split
 * paths. Word stepping rests on isWordEnd, which counts the terminator as an end, so repeated
 * nextWord calls come to rest there. No state is kept between calls.
 */
#include "text/text.h"

#include <cstring>

#include "platform/platform.h"

const char weekdayNames[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char monthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++prefix, ++text) {
        // A text shorter than the prefix fails here, as its terminator matches no prefix byte.
        if (foldCase(*text) != foldCase(*prefix)) return nullptr;
    }
    return text;
}

const char* skipWord(const char* p) {
    while (!isWordEnd(*p)) ++p;
    return p;
}

const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return p;
}

const char* nextWord(const char* p) { return skipBlanks(skipWord(p)); }

const char* findWordWith(const char* text, char c) {
    const char* word = text;
    while (*word) {
        for (const char* q = word; *q && *q != ' ' && *q != '\t'; ++q) {
            if (*q == c) return word;
        }
        word = nextWord(word);
    }
    return word;
}

char* copyWord(char* dest, const char* src, size_t n) {
    size_t i = 0;
    if (n > 0) {
        // One byte stays free for the terminator: n = 4 copies at most 3.
        while (i + 1 < n && !isWordEnd(src[i])) {
            dest[i] = src[i];
            ++i;
        }
        dest[i] = 0;
    }
    return dest + i;
}

char* copyBounded(char* dest, const char* src, size_t n) {
    if (n == 0) return dest;
    // Looks at n - 1 bytes at most, so a longer source needs no terminator.
    const char* zero = static_cast<const char*>(std::memchr(src, 0, n - 1));
    const size_t length = zero ? (size_t)(zero - src) : n - 1;
    std::memcpy(dest, src, length);
    dest[length] = 0;
    return dest + length;
}

const char* fileNamePart(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        // A path ending in a separator gives an empty name.
        if (*p == platform::pathSeparator) name = p + 1;
    }
    return name;
}

const char* extensionPart(const char* path) {
    // Dots in directory names don't count; "a.tar.gz" gives ".gz".
    const char* name = fileNamePart(path);
    const char* dot = nullptr;
    const char* p = name;
    for (; *p; ++p) {
        if (*p == '.') dot = p;
    }
    return dot ? dot : p;
}
