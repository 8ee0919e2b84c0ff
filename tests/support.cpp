/*
 * Gives the tests scratch directories, file trees and captured runs of the built program. Both run
 * functions fork, wire the child's descriptors and call execProgram; the parent then gathers
 * output and exit status into a RunResult, passing the texts through withoutVerdict unless
 * keepVerdict is set. Trees are read back by collect into a sorted list that tests compare as a
 * whole. Code run in process is covered by capture, and index fixtures are laid out byte by byte
 * in tocBytes.
 */
#include "tests/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

// execv returns only on failure; _exit then leaves without running the parent's exit handlers or
// flushing its copied stdio buffers, and the caller sees status 127.
void execProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string exe = BOXMENDER_EXE;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
}

bool procMemFailsToRead() {
    int fd = open("/proc/self/mem", O_RDONLY);
    char byte;
    bool fails = fd >= 0 && pread(fd, &byte, 1, 0) < 0 && errno == EIO;
    if (fd >= 0) close(fd);
    return fails;
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/boxmender-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

// lstat keeps a symbolic link from being followed: the link itself is unlinked and its target
// stays. A path that is already gone is no error.
static void removeTree(const std::string& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // A directory that a test left without permissions must be opened up before it can be
        // listed and emptied.
        chmod(p.c_str(), 0700);
        if (DIR* d = opendir(p.c_str())) {
            while (dirent* e = readdir(d)) {
                if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
                removeTree(p + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(p.c_str());
    } else {
        unlink(p.c_str());
    }
}

TempDir::~TempDir() { removeTree(path); }

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::string("<missing ") + path + ">";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// For "/a/b" the empty part before the first slash is skipped, then "/a" and "/a/b" are made; the
// loop runs one step past the last character for the final one.
void makeDirs(const std::string& path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty()) mkdir(cur.c_str(), 0755);
        }
        if (i < path.size()) cur += path[i];
    }
}

// Directories are listed too, as "name/" with empty bytes, so that empty ones show. stat follows
// links: a linked directory is walked, and a dangling link is left out.
static void collect(const std::string& root, const std::string& rel,
                    std::vector<std::pair<std::string, std::string>>& out) {
    std::string dir = rel.empty() ? root : root + "/" + rel;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        std::string r = rel.empty() ? e->d_name : rel + "/" + e->d_name;
        struct stat st;
        if (stat((root + "/" + r).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out.push_back({r + "/", ""});
            collect(root, r, out);
        } else {
            out.push_back({r, readFile(root + "/" + r)});
        }
    }
    closedir(d);
}

std::vector<std::pair<std::string, std::string>> treeContents(const std::string& root) {
    std::vector<std::pair<std::string, std::string>> out;
    collect(root, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

bool keepVerdict = false;

// Cuts from the last place where one of the heads begins a line. "x\n\nAll ok\n\nProgram begin
// time:" becomes "x\n\nProgram begin time:"; text without a head comes back unchanged.
std::string withoutVerdict(const std::string& text) {
    static const char* const heads[] = {"\nAll ", "\nReport only: nothing was written", "\nNot all the mail came across:",
                                        "\nNo mailbox was written.", "\nThe run ended before all the mail"};
    size_t best = std::string::npos;
    for (const char* h : heads) {
        size_t at = text.rfind(h);
        if (at != std::string::npos && (best == std::string::npos || at > best)) best = at;
    }
    if (best == std::string::npos) return text;
    size_t end = text.find("\nProgram begin time:", best);
    if (end == std::string::npos) end = text.size();
    return text.substr(0, best) + text.substr(end);
}

static std::string slurpFd(int fd) {
    std::string s;
    char buf[65536];
    // The child wrote through the same open file description, so the shared offset stands at the
    // end of its output.
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
    return s;
}

// Output goes to temporary files rather than pipes, so the child cannot block on a full pipe while
// the parent sits in waitpid.
RunResult runProgram(const std::vector<std::string>& args, const std::string& cwd,
                     const std::vector<std::string>& env, unsigned fileLimit) {
    RunResult r;
    FILE* outF = tmpfile();
    FILE* errF = tmpfile();
    pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        dup2(fileno(outF), 1);
        dup2(fileno(errF), 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        setenv("TZ", "UTC0", 1);
        if (fileLimit > 0) {
            // Inherited descriptors would use up the allowance. With a limit of 8, descriptors 0
            // to 2 stay in use and 3 to 7 are left for the program.
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            struct rlimit rl = {fileLimit, fileLimit};
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        // Applied after TZ is set, so an entry can override it. An entry without "=" removes the
        // variable; the split is at the first "=", so values may hold more.
        for (const std::string& e : env) {
            size_t eq = e.find('=');
            if (eq == std::string::npos) unsetenv(e.c_str());
            else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        // A run that hangs (on a FIFO, say) ends with SIGALRM instead of holding up
        // the suite; no run of a test comes near this.
        alarm(300);
        // The pending alarm survives execv, so it limits the program itself.
        execProgram(args);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // Death by a signal is reported as 128 plus its number: SIGALRM, 14 on Linux, gives 142.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurpFd(fileno(outF));
    r.err = slurpFd(fileno(errF));
    if (!keepVerdict) {
        r.out = withoutVerdict(r.out);
        r.err = withoutVerdict(r.err);
    }
    fclose(outF);
    fclose(errF);
    return r;
}

// If the pipe or terminal cannot be set up, the result comes back empty with its default status of
// -1.
RunResult runProgramTo(OutputKind kind, const std::vector<std::string>& args) {
    RunResult r;
    int readEnd = -1, writeEnd = -1;
    if (kind == OutputToPipe) {
        int ends[2];
        if (pipe(ends) != 0) return r;
        readEnd = ends[0];
        writeEnd = ends[1];
    } else {
        readEnd = posix_openpt(O_RDWR | O_NOCTTY);
        if (readEnd < 0 || grantpt(readEnd) != 0 || unlockpt(readEnd) != 0) return r;
        writeEnd = open(ptsname(readEnd), O_RDWR | O_NOCTTY);
        struct termios mode;
        if (writeEnd < 0 || tcgetattr(writeEnd, &mode) != 0) return r;
        // Without raw mode the terminal would turn each "\n" into "\r\n".
        cfmakeraw(&mode);
        tcsetattr(writeEnd, TCSANOW, &mode);
    }
    FILE* errF = tmpfile();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(writeEnd, 1);
        dup2(fileno(errF), 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        close(readEnd);
        close(writeEnd);
        setenv("TZ", "UTC0", 1);
        execProgram(args);
    }
    // While the parent held this end open, the read loop would not see the end. Reading comes
    // before waitpid, since a child facing a full pipe would not exit.
    close(writeEnd);
    // Read until every writer is gone: the end of a pipe, EIO on a pseudo-terminal.
    char buf[4096];
    for (;;) {
        ssize_t n = read(readEnd, buf, sizeof buf);
        if (n > 0) r.out.append(buf, (size_t)n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    close(readEnd);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.err = slurpFd(fileno(errF));
    if (!keepVerdict) {
        r.out = withoutVerdict(r.out);
        r.err = withoutVerdict(r.err);
    }
    fclose(errF);
    return r;
}

static void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = (char)(v & 0xff);
    s[at + 1] = (char)(v >> 8);
}
static void put32(std::string& s, size_t at, int32_t v) {
    // Shifting as unsigned, low byte first, gives a negative value its two's complement bytes: -2
    // becomes FE FF FF FF.
    uint32_t u = (uint32_t)v;
    for (int i = 0; i < 4; ++i) s[at + i] = (char)((u >> (8 * i)) & 0xff);
}

// Record n, from 0, starts at 104 + 218 * n, so the second is at 322 and two entries make 540
// bytes. Bytes that no field covers stay zero.
std::string tocBytes(const std::vector<TocEntry>& entries) {
    std::string s(104, '\0');
    memcpy(&s[0], "Eudora index", 12);
    for (const TocEntry& e : entries) {
        std::string rec(218, '\0');
        put32(rec, 0, e.offset);
        put32(rec, 4, e.length);
        put16(rec, 12, e.status);
        rec[15] = (char)e.flags;
        put16(rec, 16, e.priority);
        put16(rec, 186, e.label);
        s += rec;
    }
    return s;
}

static std::string slurp(FILE* f) {
    std::string s;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

Console capture(const std::function<void()>& body) {
    // Text buffered earlier must leave before the swap, or it would land in the captured output;
    // the flushes after body keep its text from going to the real streams.
    fflush(stdout);
    fflush(stderr);
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    int savedOut = dup(1), savedErr = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    body();
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    return {slurp(out), slurp(err)};
}

// A "\n" that already follows a "\r" gets a second one, so the input has to be plain LF text.
std::string crlf(const std::string& text) {
    std::string s;
    for (char c : text) {
        if (c == '\n') s += "\r\n";
        else s += c;
    }
    return s;
}

}  // namespace testing_support
