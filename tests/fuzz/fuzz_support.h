// What the fuzz targets share: a fresh work directory for the files of one run, and
// the report of a violated check.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <ftw.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

// The work directories made by this process, removed with all they hold when it ends.
inline std::vector<std::string>& fuzzWorkDirs() {
    static std::vector<std::string> dirs;
    return dirs;
}
inline int removeFuzzEntry(const char* path, const struct stat*, int, struct FTW*) {
    if (remove(path) != 0) {
        // A directory the run left without write or search permission: opened up.
        chmod(path, 0700);
        remove(path);
    }
    return 0;
}
inline void removeFuzzWorkDirs() {
    for (const std::string& d : fuzzWorkDirs()) nftw(d.c_str(), removeFuzzEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Makes a fresh directory named like "<prefix>-XXXXXX" under /dev/shm when there is
// one, else under TMPDIR or /tmp, and gives its path; aborts when none can be made.
// The directory is removed when the process exits.
inline std::string makeFuzzWorkDir(const char* prefix) {
    if (fuzzWorkDirs().empty()) atexit(removeFuzzWorkDirs);
    const char* bases[] = {"/dev/shm", getenv("TMPDIR"), "/tmp"};
    for (const char* base : bases) {
        if (!base || !*base) continue;
        std::string templ = std::string(base) + "/" + prefix + "-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (mkdtemp(buf.data())) {
            fuzzWorkDirs().push_back(buf.data());
            return buf.data();
        }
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
