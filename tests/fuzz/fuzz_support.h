// What the fuzz targets share: a fresh work directory for the files of one run, and
// the report of a violated check.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <stdlib.h>

// Makes a fresh directory named like "<prefix>-XXXXXX" under /dev/shm when there is
// one, else under TMPDIR or /tmp, and gives its path; aborts when none can be made.
inline std::string makeFuzzWorkDir(const char* prefix) {
    const char* bases[] = {"/dev/shm", getenv("TMPDIR"), "/tmp"};
    for (const char* base : bases) {
        if (!base || !*base) continue;
        std::string templ = std::string(base) + "/" + prefix + "-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (mkdtemp(buf.data())) return buf.data();
    }
    fprintf(stderr, "fuzz: cannot make a temporary directory\n");
    abort();
}

// The bytes of s for a report: a LF as \n, other control bytes and bytes from 0x7F on
// as \xNN.
inline std::string shown(const std::string& s) {
    std::string r;
    for (unsigned char c : s) {
        if (c == '\n') {
            r += "\\n";
        } else if (c < 32 || c >= 127) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            r += hex;
        } else {
            r += (char)c;
        }
    }
    return r;
}

// Reports a violated check and stops the run, so that libFuzzer keeps the input.
[[noreturn]] inline void violation(const char* what, const std::string& detail) {
    fprintf(stderr, "\n==== boxmender fuzz invariant violated: %s\n%s\n", what, detail.c_str());
    fflush(stderr);
    __builtin_trap();
}
