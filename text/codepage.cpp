// Names in three encodings: UTF-8, as file names are taken on POSIX systems,
// Windows-1252, the code page in which folder name maps were written on Windows, and
// Mac Roman, the one in which the client wrote its files on a Mac.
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

// The characters of the bytes 0x80 to 0xFF in Mac Roman (0xDB as the euro sign, as
// the code page has had it since 1998).
const unsigned short macRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

int codePointToUtf8(unsigned code, char out[3]) {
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
    return codePointToUtf8(byte >= 0x80 && byte < 0xA0 ? windows1252High[byte - 0x80] : byte, out);
}

int macRomanToUtf8(unsigned char byte, char out[3]) {
    return codePointToUtf8(byte >= 0x80 ? macRomanHigh[byte - 0x80] : byte, out);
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

namespace {

char* copyAsUtf8(char* dest, const char* src, size_t n, int (*toUtf8)(unsigned char, char*)) {
    if (n == 0) return dest;
    size_t at = 0;
    for (; *src; ++src) {
        char form[3];
        int k = toUtf8((unsigned char)*src, form);
        if (at + (size_t)k > n - 1) break;  // no room for the whole character
        for (int i = 0; i < k; ++i) dest[at++] = form[i];
    }
    dest[at] = 0;
    return dest + at;
}

}  // namespace

char* copyWindows1252AsUtf8(char* dest, const char* src, size_t n) {
    return copyAsUtf8(dest, src, n, windows1252ToUtf8);
}

char* copyMacRomanAsUtf8(char* dest, const char* src, size_t n) { return copyAsUtf8(dest, src, n, macRomanToUtf8); }
