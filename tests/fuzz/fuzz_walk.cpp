// libFuzzer target for the directory walk on small trees made from the input.
//
// Input layout: a flag byte, then operations that build the input tree, each a kind
// byte (taken modulo 6) and its fields; a name field is a length byte and that many
// bytes ('/' and zero bytes become '_', "." and ".." get an 'x' in front):
//
//   flags       bit 0 -R++; bit 1 -T0; bits 2-3 -V0, -V1, -V2, -V2; bit 4 the output
//               tree is the folder out.fol inside the input tree (else beside it);
//               bit 5 -xtxt; bit 6 -o+ on the first converting run
//   0 folder    parent, name: a directory in the directory number parent (modulo the
//               directories made so far; 0 is the input root)
//   1 mailbox   parent, messages (modulo 4), name: a mailbox of small messages
//   2 map       parent, length (2 bytes, little-endian), text: the parent's descmap.pce
//   3 index     parent, entries, name: an index with entries over those messages
//   4 link      parent, kind, target, name: a symbolic link to a directory of the
//               tree (kind 0), to where the output tree mirrors one (1), to a
//               directory outside both trees (2), to nothing (3), to ".." (4), or to
//               /dev/zero or /dev/null (5)
//   5 FIFO      parent, name: a FIFO that no one writes to
//
// The tree is walked in-process through runSteps, as the command line
// "boxmender OPTIONS [-o=OUT] IN" would run it: once without -o, then twice into the
// output tree, the second time with -o+. Checks, beside "no crash, no sanitizer
// report, no hang": the exit status is 0 or 3; the report-only run changes nothing
// anywhere; the converting runs change nothing outside the output tree (every file's
// bytes, every link's target, every directory and FIFO stays); the output tree holds
// only directories and regular files, none with a path beyond 1000 characters, and
// it is no deeper than the number of directories the walk can reach (it never enters
// one twice on one path, so a deeper output tree means it walked its own output); and
// when the first run had -o+ as well, the second run ends with the same status and
// leaves the output tree exactly as the first one did (apart from each run's start
// time, which a fragment's made-up separator line carries). Any violation prints what was
// found and traps.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "app/run.h"
#include "base/settings.h"
#include "convert/convert.h"

namespace {

std::string workDir;

void makeWorkDir() {
    if (!workDir.empty()) return;
    workDir = makeFuzzWorkDir("boxmender-fuzz-walk");
}

// ------------------------------------------------------------------ files

void writeWhole(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return;  // a name the file system refuses, or one taken already
    const char* data = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
        ssize_t put = write(fd, data, n);
        if (put <= 0) break;
        data += put;
        n -= (size_t)put;
    }
    close(fd);
}

std::string readWhole(const std::string& path) {
    std::string s;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return "<unreadable>";
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)got);
    close(fd);
    return s;
}

// Removes a tree without following links.
void removeTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = readdir(d)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            }
            closedir(d);
            for (const std::string& n : names) removeTree(path + "/" + n);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Everything below root, links not followed: a file by its bytes, a link by its
// target, a directory or FIFO by its mark. The subtree at skip is left out.
using Snapshot = std::map<std::string, std::string>;

void snapshotInto(const std::string& path, const std::string& skip, Snapshot& out) {
    if (path == skip) return;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        out[path] = "link " + std::string(target, n > 0 ? (size_t)n : 0);
    } else if (S_ISDIR(st.st_mode)) {
        out[path] = "dir";
        if (DIR* d = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = readdir(d)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            }
            closedir(d);
            for (const std::string& n : names) snapshotInto(path + "/" + n, skip, out);
        }
    } else if (S_ISREG(st.st_mode)) {
        out[path] = "file " + readWhole(path);
    } else {
        out[path] = "special " + std::to_string(st.st_mode & S_IFMT);
    }
}

Snapshot snapshot(const std::string& root, const std::string& skip = "") {
    Snapshot s;
    snapshotInto(root, skip, s);
    return s;
}

std::string differences(const Snapshot& before, const Snapshot& after) {
    std::string d;
    for (const auto& [path, what] : before) {
        auto it = after.find(path);
        if (it == after.end()) d += "gone: " + shown(path) + "\n";
        else if (it->second != what) d += "changed: " + shown(path) + "\n";
    }
    for (const auto& [path, what] : after) {
        if (!before.count(path)) d += "new: " + shown(path) + " " + shown(what.substr(0, 40)) + "\n";
    }
    return d;
}

// ------------------------------------------------------------------ the tree

// Message k of a fixture mailbox; all have the same length, so an index can point at them.
std::string message(int k) {
    char text[120];
    snprintf(text, sizeof text,
             "From x@y Mon Jan  3 10:00:0%d 2005\r\nSubject: m%d\r\n\r\nbody %d\r\n", k % 10, k % 10, k % 10);
    return text;
}

std::string tocBytes(int entries) {
    std::string s(104, '\0');
    memcpy(&s[0], "Eudora index", 12);
    const int length = (int)message(1).size();
    for (int k = 0; k < entries; ++k) {
        std::string rec(218, '\0');
        int32_t offset = k * length;
        memcpy(&rec[0], &offset, 4);
        memcpy(&rec[4], &length, 4);
        rec[12] = (char)(k & 3);
        s += rec;
    }
    return s;
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string bytes(size_t n) {
        if (n > size - at) n = size - at;
        std::string s((const char*)data + at, n);
        at += n;
        return s;
    }
    std::string name() {
        std::string s = bytes(byte());
        for (char& c : s) {
            if (c == '/' || c == 0) c = '_';
        }
        if (s.empty()) s = "e";
        if (s == "." || s == "..") s = "x" + s;
        return s;
    }
};

struct Layout {
    std::string in, out, outside;
    std::vector<std::string> dirs;  // the input tree's directories, dirs[0] the root
};

// The path below out that mirrors an input directory (its names unmapped).
std::string mirrored(const Layout& l, const std::string& dir) { return l.out + dir.substr(l.in.size()); }

void build(Reader& r, Layout& l) {
    for (int ops = 0; r.more() && ops < 64; ++ops) {
        int kind = r.byte() % 6;
        const std::string& parent = l.dirs[r.byte() % l.dirs.size()];
        switch (kind) {
        case 0: {
            std::string path = parent + "/" + r.name();
            if (l.dirs.size() < 40 && mkdir(path.c_str(), 0700) == 0) l.dirs.push_back(path);
            break;
        }
        case 1: {
            int messages = r.byte() % 4;
            std::string box;
            for (int k = 1; k <= messages; ++k) box += message(k);
            writeWhole(parent + "/" + r.name(), box);
            break;
        }
        case 2: {
            size_t length = r.byte();
            length |= (size_t)r.byte() << 8;
            std::string text = r.bytes(length);
            writeWhole(parent + "/descmap.pce", text);
            break;
        }
        case 3: {
            int entries = r.byte() % 5;
            writeWhole(parent + "/" + r.name(), tocBytes(entries));
            break;
        }
        case 4: {
            int targetKind = r.byte() % 6;
            int target = r.byte();
            std::string to;
            switch (targetKind) {
            case 0: to = l.dirs[target % l.dirs.size()]; break;
            case 1: to = mirrored(l, l.dirs[target % l.dirs.size()]); break;
            case 2: to = target & 1 ? l.outside + "/Sub.fol" : l.outside; break;
            case 3: to = workDir + "/nothing"; break;
            case 4: to = ".."; break;
            default: to = target & 1 ? "/dev/null" : "/dev/zero"; break;
            }
            (void)symlink(to.c_str(), (parent + "/" + r.name()).c_str());
            break;
        }
        default:
            (void)mkfifo((parent + "/" + r.name()).c_str(), 0600);
            break;
        }
    }
}

// ------------------------------------------------------------------ runs

FILE* nowhere = nullptr;

int runOnce(std::vector<std::string> args) {
    args.insert(args.begin(), "boxmender");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    resetRunState();
    FILE* savedOut = stdout;
    FILE* savedErr = stderr;
    stdout = nowhere;
    stderr = nowhere;
    int status = runSteps((int)args.size(), argv.data());
    fflush(nowhere);
    stdout = savedOut;
    stderr = savedErr;
    return status;
}

// levelLimit: how many directory levels the walk can go down at most. It never enters
// a directory twice on one path, so that is the number of directories it can reach.
void checkOutputTree(const std::string& out, size_t levelLimit, const std::string& detail) {
    for (const auto& [path, what] : snapshot(out)) {
        size_t levels = 0;
        for (size_t k = out.size(); k < path.size(); ++k) levels += path[k] == '/';
        if (what == "dir" && levels > levelLimit)
            violation("the output tree is deeper than the input tree", detail + shown(path));
        if (what != "dir" && what.compare(0, 5, "file ") != 0)
            violation("output tree holds something else than directories and files",
                      detail + shown(path) + " " + shown(what.substr(0, 40)));
        if (path.size() > 1000) violation("output path beyond 1000 characters", detail + shown(path));
    }
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The Date: value that a message with no date of its own gets from a separator line
// that carries the run's start stamp.
std::string dateOfStamp(const std::string& stamp) {
    std::string line = "From - " + stamp + "\r\n";
    char value[128] = {0};
    buildDateValue(line.c_str(), value);
    return std::string(value, strcspn(value, "\r\n"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    makeWorkDir();
    if (!nowhere) nowhere = fopen("/dev/null", "w");
    if (!nowhere) abort();
    Reader r{data, size};
    const uint8_t flags = r.byte();

    Layout l;
    l.in = workDir + "/in";
    l.outside = workDir + "/outside";
    l.out = flags & 16 ? l.in + "/out.fol" : workDir + "/out";
    for (const char* part : {"/in", "/out", "/outside", "/nothing"}) removeTree(workDir + part);
    mkdir(l.in.c_str(), 0700);
    mkdir(l.out.c_str(), 0700);
    mkdir(l.outside.c_str(), 0700);
    mkdir((l.outside + "/Sub.fol").c_str(), 0700);
    writeWhole(l.outside + "/Keep.mbx", message(1));
    writeWhole(l.outside + "/Sub.fol/K.mbx", message(2) + message(3));
    l.dirs.push_back(l.in);
    build(r, l);

    std::vector<std::string> options;
    if (flags & 1) options.push_back("-R++");
    if (flags & 2) options.push_back("-T0");
    static const char* const vocal[4] = {"-V0", "-V1", "-V2", "-V2"};
    options.push_back(vocal[(flags >> 2) & 3]);
    if (flags & 32) options.push_back("-xtxt");
    const bool overwriteFirst = flags & 64;

    std::string detail;
    for (const auto& [path, what] : snapshot(workDir)) detail += shown(path) + " " + shown(what.substr(0, 30)) + "\n";
    detail += "options:";
    for (const std::string& o : options) detail += " " + o;
    detail += overwriteFirst ? " (-o+ first)\n" : "\n";

    // Report only: nothing changes anywhere.
    const Snapshot whole = snapshot(workDir);
    std::vector<std::string> args = options;
    args.push_back(l.in);
    int reported = runOnce(args);
    if (reported != 0 && reported != 3) violation("exit status", detail + std::to_string(reported));
    std::string changed = differences(whole, snapshot(workDir));
    if (!changed.empty()) violation("the report-only run changed files", detail + changed);

    // Converting: nothing outside the output tree changes.
    const Snapshot besideOutput = snapshot(workDir, l.out);
    int statuses[2];
    Snapshot outputs[2];
    std::string stamps[2], dates[2];
    for (int round = 0; round < 2; ++round) {
        args = options;
        args.push_back((round == 1 || overwriteFirst ? "-o+=" : "-o=") + l.out);
        args.push_back(l.in);
        statuses[round] = runOnce(args);
        stamps[round] = std::string(runStamp, strcspn(runStamp, "\r\n"));
        dates[round] = dateOfStamp(stamps[round]);
        const std::string which = round == 0 ? "first run: " : "second run: ";
        if (statuses[round] != 0 && statuses[round] != 3)
            violation("exit status", detail + which + std::to_string(statuses[round]));
        changed = differences(besideOutput, snapshot(workDir, l.out));
        if (!changed.empty()) violation("a converting run changed files outside the output tree", detail + which + changed);
        // The input tree's directories and the two outside it.
        checkOutputTree(l.out, l.dirs.size() + 2, detail + which);
        outputs[round] = snapshot(l.out);
    }
    if (overwriteFirst) {
        if (statuses[0] != statuses[1])
            violation("the second run ended otherwise", detail + std::to_string(statuses[0]) + " then " +
                                                            std::to_string(statuses[1]));
        // A fragment's made-up separator line and the Date: header made from it carry
        // their run's start time, and the two runs may begin in different seconds.
        if (stamps[1] != stamps[0]) {
            for (auto& [path, what] : outputs[1]) {
                replaceAll(what, stamps[1], stamps[0]);
                replaceAll(what, dates[1], dates[0]);
            }
        }
        changed = differences(outputs[0], outputs[1]);
        if (!changed.empty()) violation("the second run wrote another output tree", detail + changed);
    }
    return 0;
}
