// libFuzzer target for the address books: a nickname file read and written as LDIF.
//
// Input layout:
//
//   byte 0      bit 0 the file is from a Mac (Mac Roman); bits 1-2 the input stream's
//               buffer size (65536, 64, 7, 1)
//   then        the nickname file's bytes
//
// The file is read with readBook into an LDIF file, which is then read back and must
// hold only what the mail client's import takes whole:
// - empty, or records each ending in one blank line, the last one too; no comment,
//   no "version:" line;
// - every line "attr: value" with a safe value (printable ASCII, not beginning with a
//   blank, ':' or '<', not ending in a blank), or "attr:: base64" whose value is
//   UTF-8; a record begins with its dn;
// - no attribute twice in a record but objectclass and member;
// - every list (objectclass groupOfNames) after every contact, its name not empty,
//   without , ; " < >, two blanks in a row or a blank at either end;
// - every member "cn=NAME,mail=ADDR" with the name's commas escaped, and ADDR the mail
//   of a contact of the file (letters in any case).
// Any difference prints what was found and traps.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/settings.h"
#include "books/book.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string workDir, bookFile, ldifFile;
unsigned char inputBuffer[65536];
unsigned char outputBuffer[65536];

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

std::string readWhole(const std::string& path) {
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) abort();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (n == 0 || c > 0xF4 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if (((unsigned char)s[i + k] & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

bool decodeBase64(const std::string& text, std::string& out) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            size_t d = digits.find(c);
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                pad++;
                d = 0;
            } else if (d == std::string::npos || pad) {
                return false;
            }
            v = v << 6 | (unsigned)d;
        }
        out += (char)(v >> 16);
        if (pad < 2) out += (char)(v >> 8 & 0xFF);
        if (pad < 1) out += (char)(v & 0xFF);
    }
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    }
    return s;
}

struct Record {
    std::vector<std::pair<std::string, std::string>> lines;  // attribute, value (decoded)
    bool list = false;
};

void check(const std::string& ldif) {
    if (ldif.empty()) return;
    if (ldif.size() < 2 || ldif.substr(ldif.size() - 2) != "\n\n")
        violation("the file does not end in a blank line", shown(ldif.substr(ldif.size() > 80 ? ldif.size() - 80 : 0)));
    std::vector<Record> records(1);
    size_t at = 0;
    while (at < ldif.size()) {
        size_t end = ldif.find('\n', at);
        std::string line = ldif.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            if (records.back().lines.empty()) violation("an empty record", "at byte " + std::to_string(at));
            records.emplace_back();
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) violation("a line without an attribute", shown(line));
        std::string attribute = line.substr(0, colon);
        for (size_t k = 0; k < attribute.size(); ++k) {
            char c = attribute[k];
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!letter && !(k > 0 && c >= '0' && c <= '9')) violation("an attribute name", shown(line));
        }
        std::string value;
        if (line.compare(colon, 3, ":: ") == 0) {
            if (!decodeBase64(line.substr(colon + 3), value)) violation("base64 that does not decode", shown(line));
            if (!validUtf8(value)) violation("a value that is not UTF-8", shown(line));
        } else if (line.compare(colon, 2, ": ") == 0) {
            value = line.substr(colon + 2);
            if (value.empty() || value[0] == ' ' || value[0] == ':' || value[0] == '<' || value.back() == ' ')
                violation("a value that needed base64", shown(line));
            for (unsigned char c : value) {
                if (c < 0x20 || c >= 0x7F) violation("a value that needed base64", shown(line));
            }
        } else {
            violation("a line that is neither form", shown(line));
        }
        Record& r = records.back();
        if (r.lines.empty() && attribute != "dn") violation("a record that does not begin with dn", shown(line));
        if (attribute == "version" || attribute[0] == '#') violation("a version or comment line", shown(line));
        if (attribute != "objectclass" && attribute != "member") {
            for (const auto& [a, v] : r.lines) {
                if (a == attribute) violation("an attribute twice in a record", shown(line));
            }
        }
        if (attribute == "objectclass" && value == "groupOfNames") r.list = true;
        r.lines.emplace_back(attribute, value);
    }
    records.pop_back();  // the one begun by the final blank line

    std::set<std::string> mails;
    bool listSeen = false;
    for (const Record& r : records) {
        if (!r.list) {
            if (listSeen) violation("a contact after a list", shown(r.lines[0].second));
            for (const auto& [a, v] : r.lines) {
                if (a == "mail") mails.insert(lower(v));
            }
            continue;
        }
        listSeen = true;
        for (const auto& [a, v] : r.lines) {
            if (a == "cn") {
                if (v.empty() || v.find_first_of(",;\"<>") != std::string::npos || v.find("  ") != std::string::npos ||
                    v[0] == ' ' || v.back() == ' ')
                    violation("a list name the import refuses", shown(v));
            }
            if (a != "member") continue;
            if (v.compare(0, 3, "cn=") != 0) violation("a member without cn=", shown(v));
            // The first ",mail=" that no backslash escapes ends the name.
            size_t i = 3;
            while (i < v.size() && v.compare(i, 6, ",mail=") != 0) i += v[i] == '\\' ? 2 : 1;
            if (i >= v.size()) violation("a member without mail=", shown(v));
            std::string mail = v.substr(i + 6);
            if (mails.count(lower(mail)) == 0) violation("a member without a contact", shown(v));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (workDir.empty()) {
        workDir = makeFuzzWorkDir("boxmender-fuzz-books");
        bookFile = workDir + "/NNdbase.txt";
        ldifFile = workDir + "/book.ldif";
    }
    settings = Settings();
    settings.vocalLevel = Silent;
    settings.mac = data[0] & 1;
    static const size_t capacities[4] = {sizeof inputBuffer, 64, 7, 1};
    size_t capacity = capacities[(data[0] >> 1) & 3];
    writeWhole(bookFile, data + 1, size - 1);

    platform::InStream in;
    platform::OutStream out;
    if (platform::openInput(in, bookFile.c_str(), inputBuffer, capacity) != 0) abort();
    if (platform::openOutput(out, ldifFile.c_str(), outputBuffer, sizeof outputBuffer) != 0) abort();
    books::book.path = bookFile.c_str();
    int read = books::readBook(in, &out);
    if (read != 0) violation("readBook failed", std::to_string(read));
    if (platform::flushOutput(out) != 0 || platform::closeOutput(out) != 0) abort();
    platform::closeInput(in);
    check(readWhole(ldifFile));
    return 0;
}
