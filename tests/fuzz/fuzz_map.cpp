// libFuzzer target for the folder name map (descmap.pce).
//
// Input layout:
//
//   byte 0      bit 0 the names are folders, not mailboxes; bits 1-2 the -x extension
//               (none, ".txt", ".", ".MbX"); bit 3 the directory has no map; bits 4-5
//               the map stream's buffer size (4096, 64, 7, 1)
//   bytes 1-2   length of the map (little-endian, cut to what is there)
//   then        the map's bytes, then the names to look up, split at zero bytes (at
//               most 16; empty ones and ones with a '/' are passed over, as no
//               directory listing gives them)
//
// The map is written to a file and opened as the walk opens it; every name is looked
// up with lookupFolderName, twice (each lookup reads the map again from its start, so
// the second must give the first one's answer). A model written here from the rules
// of the map says what each lookup must give: the map read as text lines of at most
// 1000 characters (the CR of a CR LF dropped, a longer line in pieces, a line ending
// at its first zero byte), the first line whose file name, after the first comma and
// any blanks, tabs, CRs and LFs, is the wanted name (ASCII letters folded) followed by
// a comma, blank, tab, CR, LF or the line's end; its text before the comma sanitised;
// and an empty display name taken as not mapped. The program's answer and display
// name must be the model's, lie in the look-ahead buffer, keep none of the characters
// that the sanitiser replaces and not end in a dot or blank. The output name built
// from the answer (the mailbox job's and the walk's rules) must then be usable for
// every name the walk hands over: not empty, not "." or "..", and, from a display
// name, without a separator and not hidden behind a leading dot unless the display
// name has one. Any difference prints what was found and traps.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "app/run.h"
#include "base/diagnostics.h"
#include "base/settings.h"
#include "convert/state.h"
#include "platform/platform.h"
#include "tree/tree.h"

namespace {

std::string workDir, mapFile;

void makeWorkDir() {
    if (!workDir.empty()) return;
    workDir = makeFuzzWorkDir("boxmender-fuzz-map");
    mapFile = workDir + "/descmap.pce";
}

void writeWhole(const std::string& path, const uint8_t* data, size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) abort();
    while (n > 0) {
        ssize_t put = write(fd, data, n);
        if (put <= 0) abort();
        data += put;
        n -= (size_t)put;
    }
    close(fd);
}

// ------------------------------------------------------------------ the model

char fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The map's text lines as a text stream with a read limit of 1000 characters gives
// them, each cut at its first zero byte.
std::vector<std::string> textLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        std::string line;
        while (line.size() < 1000 && at < bytes.size()) {
            char c = bytes[at++];
            if (c == '\r' && at < bytes.size() && bytes[at] == '\n') {
                c = '\n';
                at++;
            }
            line += c;
            if (c == '\n') break;
        }
        size_t zero = line.find('\0');
        lines.push_back(zero == std::string::npos ? line : line.substr(0, zero));
    }
    return lines;
}

std::string sanitised(std::string name) {
    for (char& c : name) {
        if (strchr("/\\<>*|:?\"", c) && c != 0) c = '_';
    }
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.back() = '_';
    return name;
}

// Whether the bytes are UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing beyond U+10FFFF.
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (n == 0 || c > 0xF4 || i + n > s.size()) return false;
        unsigned code = c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = (unsigned char)s[i + k];
            if ((d & 0xC0) != 0x80) return false;
            code = code << 6 | (d & 0x3F);
        }
        static const unsigned least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// The bytes read as Windows-1252, in UTF-8 (the five bytes the code page leaves free
// as the control characters of their value).
std::string windows1252InUtf8(const std::string& s) {
    static const unsigned high[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                      0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
    std::string r;
    for (unsigned char c : s) {
        unsigned code = c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c;
        if (code < 0x80) {
            r += (char)code;
        } else if (code < 0x800) {
            r += (char)(0xC0 | code >> 6);
            r += (char)(0x80 | (code & 0x3F));
        } else {
            r += (char)(0xE0 | code >> 12);
            r += (char)(0x80 | (code >> 6 & 0x3F));
            r += (char)(0x80 | (code & 0x3F));
        }
    }
    return r;
}

// Whether the wanted name stands whole at the start of the file-name field of a line
// whose comma is at `comma`.
bool namesWanted(const std::string& line, size_t comma, const std::string& wanted) {
    size_t at = comma + 1;
    while (at < line.size() && space(line[at])) ++at;
    if (line.size() - at < wanted.size()) return false;
    for (size_t k = 0; k < wanted.size(); ++k) {
        if (fold(line[at + k]) != fold(wanted[k])) return false;
    }
    size_t end = at + wanted.size();
    return end == line.size() || line[end] == ',' || space(line[end]);
}

// Mapped (with the display name), or not. A line that is not UTF-8 is read as
// Windows-1252 too: its file name may match in either form, and its display name is
// given in UTF-8 (whole characters of at most 1016 bytes).
bool modelLookup(const std::vector<std::string>& lines, const std::string& wanted, std::string& display) {
    for (const std::string& line : lines) {
        size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const bool windows1252 = !validUtf8(line);
        const std::string converted = windows1252 ? windows1252InUtf8(line) : line;
        if (!namesWanted(line, comma, wanted) &&
            !(windows1252 && namesWanted(converted, converted.find(','), wanted)))
            continue;
        std::string name = line.substr(0, comma);
        if (windows1252) {
            std::string whole;
            for (unsigned char c : name) {
                std::string one = windows1252InUtf8(std::string(1, (char)c));
                if (whole.size() + one.size() > 1016) break;
                whole += one;
            }
            name = whole;
        }
        display = sanitised(name);
        return !display.empty();
    }
    return false;
}

bool equalNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (fold(a[k]) != fold(b[k])) return false;
    }
    return true;
}

// From the last '.' of the name, or empty.
std::string extensionOf(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot);
}

// The output name of a mailbox or a walked folder, by the job's and the walk's rules.
std::string outputName(const std::string& name, bool mapped, const std::string& display, bool folder,
                       const char* extension) {
    if (folder) {
        if (!mapped) return name;
        return display + (equalNoCase(extensionOf(name), ".fol") ? ".fol" : "");
    }
    std::string e = extensionOf(name);
    std::string tail = extension ? extension : e;
    if (mapped) return display + tail;
    std::string stem = name.substr(0, name.size() - e.size());
    if ((stem.empty() || stem == ".") && tail == ".") return name;  // never "." or ".."
    return stem + tail;
}

unsigned char mapBuffer[4096];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    makeWorkDir();
    uint8_t flags = size > 0 ? data[0] : 0;
    size_t pos = size < 3 ? size : 3;
    size_t mapLength = size >= 3 ? (size_t)(data[1] | data[2] << 8) : 0;
    if (mapLength > size - pos) mapLength = size - pos;
    const std::string mapBytes((const char*)data + pos, mapLength);
    std::vector<std::string> names;
    {
        std::string current;
        for (size_t i = pos + mapLength; i <= size && names.size() < 16; ++i) {
            if (i == size || data[i] == 0) {
                if (!current.empty() && current.size() <= 255 && current.find('/') == std::string::npos)
                    names.push_back(current);
                current.clear();
            } else {
                current += (char)data[i];
            }
        }
    }
    const bool folders = flags & 1;
    static const char* const extensions[4] = {nullptr, ".txt", ".", ".MbX"};
    const char* extension = extensions[(flags >> 1) & 3];
    const bool withMap = !(flags & 8);
    static const size_t bufferSizes[4] = {4096, 64, 7, 1};
    const size_t bufferSize = bufferSizes[(flags >> 4) & 3];

    resetRunState();
    settings.vocalLevel = Silent;
    platform::InStream map;
    if (withMap) {
        writeWhole(mapFile, data + pos, mapLength);
        if (platform::openInput(map, mapFile.c_str(), mapBuffer, bufferSize) != 0) {
            perror("fuzz: open map");
            abort();
        }
        snprintf(folderMapPath, sizeof folderMapPath, "%s", mapFile.c_str());
    }
    const std::vector<std::string> lines = withMap ? textLines(mapBytes) : std::vector<std::string>();

    for (const std::string& name : names) {
        std::string want;
        bool wantMapped = withMap && modelLookup(lines, name, want);
        std::string first;
        for (int round = 0; round < 2; ++round) {
            const char* display = nullptr;
            int got = lookupFolderName(name.c_str(), withMap ? &map : nullptr, &display);
            std::string detail = "map: " + shown(mapBytes) + "\nname: " + shown(name) +
                                 "\nprogram: " + std::to_string(got);
            if (got == Mapped) {
                // In the look-ahead buffer, or (read as Windows-1252) in a buffer of the
                // map's own; either way a terminated name of at most 1016 bytes.
                if (memchr(display, 0, 1017) == nullptr) violation("display name not terminated", detail);
                detail += " " + shown(display);
            }
            detail += "\nmodel: " + std::string(wantMapped ? "mapped " + shown(want) : "not mapped");
            if (got == LookupFailed) violation("lookup failed", detail);
            if ((got == Mapped) != wantMapped) violation("mapped or not", detail);
            if (wantMapped && want != display) violation("display name", detail);
            std::string now = got == Mapped ? std::string(display) : std::string();
            if (round == 1 && now != first) violation("second lookup differs", detail);
            first = now;

            std::string output = outputName(name, got == Mapped, now, folders, extension);
            // The walk takes only mailboxes that match "*.mbx", and no folder whose name
            // begins with a dot.
            bool listed = folders ? name[0] != '.'
                                  : name.size() >= 4 && equalNoCase(extensionOf(name), ".mbx");
            if (listed && (output.empty() || output == "." || output == ".."))
                violation("output name not usable", detail + "\noutput: " + shown(output));
            if (got == Mapped) {
                for (char c : now) {
                    if (strchr("/\\<>*|:?\"", c) && c != 0)
                        violation("display name keeps a character", detail);
                }
                if (now.back() == '.' || now.back() == ' ') violation("display name ends badly", detail);
                if (output.find('/') != std::string::npos) violation("output name with a separator", detail);
                if (output[0] == '.' && now[0] != '.') violation("hidden output name", detail);
            }
        }
    }
    if (withMap) {
        if (platform::hasError(map)) violation("map stream in error", shown(mapBytes));
        platform::closeInput(map);
    }
    return 0;
}
