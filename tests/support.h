// Test helpers: temporary directories, files, running the built program, and
// writing index (.toc) files from entry fields.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// Whether reading /proc/self/mem at offset 0 fails with EIO here: a file that opens and
// then fails to read, to root too (the faults tests read mailboxes, indexes, books and
// attachment files through links to it).
bool procMemFailsToRead();

// In a child process: runs the built program with the arguments; never returns.
[[noreturn]] void execProgram(const std::vector<std::string>& args);

// A fresh directory under the system's temporary directory, removed on destruction.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
void makeDirs(const std::string& path);
// Every regular file below root as "relative/path" -> bytes, sorted by path.
std::vector<std::pair<std::string, std::string>> treeContents(const std::string& root);

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;
};
// Runs the built program with the arguments, in the working directory cwd (empty:
// unchanged), with extra environment settings "NAME=value" (TZ=UTC0 by default unless
// given). With a file limit, the program may hold at most that many open files (a
// failure that root cannot get around).
RunResult runProgram(const std::vector<std::string>& args, const std::string& cwd = "",
                     const std::vector<std::string>& env = {}, unsigned fileLimit = 0);

// The runs of runProgram and runProgramTo give their console text without the verdict
// block of the end of the run (tests of other texts compare the rest), unless this
// is set.
extern bool keepVerdict;
// The text without the verdict block: from the empty line before its first line up
// to the timing report or the end.
std::string withoutVerdict(const std::string& text);

// Like runProgram, with standard output a pipe or the terminal side of a new
// pseudo-terminal (raw, so that the bytes arrive as the program writes them).
enum OutputKind { OutputToPipe, OutputToTerminal };
RunResult runProgramTo(OutputKind kind, const std::vector<std::string>& args);

// One index entry, by the fields the converter reads.
struct TocEntry {
    int32_t offset = 0;
    int32_t length = 0;
    uint16_t status = 0;
    uint8_t flags = 0;
    uint16_t priority = 0;
    uint16_t label = 0;
};
// The bytes of an index file: the 104-byte header and a 218-byte record per entry.
std::string tocBytes(const std::vector<TocEntry>& entries);

// What a piece of code printed on standard output and standard error.
struct Console {
    std::string out, err;
};
Console capture(const std::function<void()>& body);

// Replaces every "\n" with "\r\n" (fixtures are written with LF for readability).
std::string crlf(const std::string& text);

}  // namespace testing_support
