// Names in two encodings: UTF-8, as file names are taken on POSIX systems, and
// Windows-1252, the code page in which folder name maps were written on Windows.
// Nothing here allocates; every position returned lies inside the text given.

#include "text/text.h"

namespace {

// The characters of the bytes 0x80 to 0x9F in Windows-1252. The five bytes that the
// code page leaves undefined stand for the control characters of the same value, as
// Windows itself converts them.
const unsigned short windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool isUtf8(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        unsigned least;  // the smallest code point of that length (no overlong forms)
        unsigned code;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1, least = 0x80, code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, least = 0x800, code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, least = 0x10000, code = c & 0x07u;
        } else {
            return false;
        }
        ++p;
        for (int i = 0; i < more; ++i, ++p) {
            if (!isContinuation(*p)) return false;  // the terminator is none either
            code = (code << 6) | (*p & 0x3Fu);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    return true;
}

int windows1252ToUtf8(unsigned char byte, char out[3]) {
    unsigned code = byte >= 0x80 && byte < 0xA0 ? windows1252High[byte - 0x80] : byte;
    if (code < 0x80) {
        out[0] = (char)code;
        return 1;
    }
    if (code < 0x800) {
        out[0] = (char)(0xC0 | (code >> 6));
        out[1] = (char)(0x80 | (code & 0x3F));
        return 2;
    }
    out[0] = (char)(0xE0 | (code >> 12));
    out[1] = (char)(0x80 | ((code >> 6) & 0x3F));
    out[2] = (char)(0x80 | (code & 0x3F));
    return 3;
}

const char* startsWithNoCaseWindows1252(const char* text, const char* prefix) {
    while (*prefix) {
        unsigned char c = (unsigned char)*text;
        if (c < 0x80) {
            // The terminator of the text differs from every byte of the prefix.
            if (foldCase((char)c) != foldCase(*prefix)) return nullptr;
            ++prefix;
        } else {
            char form[3];
            int n = windows1252ToUtf8(c, form);
            for (int i = 0; i < n; ++i, ++prefix) {
                if (*prefix != form[i]) return nullptr;
            }
        }
        ++text;
    }
    return text;
}

char* copyWindows1252AsUtf8(char* dest, const char* src, size_t n) {
    if (n == 0) return dest;
    size_t at = 0;
    for (; *src; ++src) {
        char form[3];
        int k = windows1252ToUtf8((unsigned char)*src, form);
        if (at + (size_t)k > n - 1) break;  // no room for the whole character
        for (int i = 0; i < k; ++i) dest[at++] = form[i];
    }
    dest[at] = 0;
    return dest + at;
}
