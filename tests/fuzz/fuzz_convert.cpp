// libFuzzer target for the message conversion.
//
// One input is split into option switches, an index (.toc) and a mailbox:
//
//   byte 0      -B -C -D -e -G -M -n -p        (bit 0 to bit 7, set = on)
//   byte 1      bit 0 -Q, bits 1-2 the -F mode (0, 3, 4, 5), bit 3 convert by the
//               index, bit 4 index in compact form, bits 5-6 the input buffer size
//   byte 2      bits 0-1 the output buffer size, bits 2-3 the narrower search for
//               runs of plain lines that is compared with the widest (SSE2, bytes,
//               none), bit 4 the mailbox is read ahead (with the two larger input buffers),
//               bit 5 --attachments, with a small attachment folder (see attachmentFiles)
//   bytes 3-4   length of the index part (little-endian, cut to what is there)
//   then        the index part, then the mailbox (all the rest)
//
// The index part is the .toc file itself, or in compact form 8 bytes per entry
// (offset 2, length 2, status, flags, priority, label) that are widened to 218-byte
// records behind a 104-byte header; an offset or length with its top bit set names
// a line start of the mailbox instead of a number. Left-over bytes give a cut-off
// last record.
//
// Each input is converted with the chosen switches twice, into a file and with no
// output, and the two runs' counters and results must agree; a third run with a
// narrower search for runs of plain lines must write the same bytes; the counts must
// fit the index, and with -Q the only lines that begin with "From " are the separators. Then
// the mailbox is converted sequentially with every change switched off, and the
// output must be the input from its first separator line on, with nothing lost or
// duplicated: only the zero bytes go, and only these may differ: the line ends the
// reader repairs, the line end cut in before a separator glued to a line, the line
// end before a separator that would follow an unterminated line and behind a
// separator line that has none, the X-Recovered line of a message cut out of the line
// before it, and the spelling "From " of a separator's first word. That expectation
// is computed here from the bytes alone, without the converter's reader. Any
// violation prints what was found and traps.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/diagnostics.h"
#include "app/settings.h"
#include "attach/attach.h"
#include "attach/files.h"
#include "convert/convert.h"
#include "convert/reader_state.h"
#include "convert/state.h"

namespace {

// ------------------------------------------------------------------ temporary files

std::string workDir;
std::string mailboxFile, tocFile, outputFile, attachDir;

// The attachment folder of --attachments: names that a mailbox line may give in
// another case or encoding, binary bytes with "From " and zero bytes inside, an
// empty file, and a directory where a file might be looked for.
struct AttachmentFile {
    const char* name;
    std::string bytes;
};
const AttachmentFile attachmentFiles[] = {
    {"a.txt", "hi\n"},
    {"Report.PDF", std::string("%PDF\0\r\nFrom here\r\n--b\r\n\xff\xfe", 25) + std::string(300, 'x')},
    {"empty.bin", ""},
    {"r\xc3\xa9sum\xc3\xa9.doc", std::string(57 * 3 + 1, '\x80')},
};
const char attachmentDirectory[] = "dir.doc";

void removeWorkDir() {
    if (workDir.empty()) return;
    unlink(mailboxFile.c_str());
    unlink(tocFile.c_str());
    unlink(outputFile.c_str());
    for (const AttachmentFile& f : attachmentFiles) unlink((attachDir + "/" + f.name).c_str());
    rmdir((attachDir + "/" + attachmentDirectory).c_str());
    rmdir(attachDir.c_str());
    rmdir(workDir.c_str());
}

void writeWhole(const std::string& path, const uint8_t* data, size_t n);

void makeWorkDir() {
    if (!workDir.empty()) return;
    const char* bases[] = {"/dev/shm", getenv("TMPDIR"), "/tmp"};
    for (const char* base : bases) {
        if (!base || !*base) continue;
        std::string templ = std::string(base) + "/boxmender-fuzz-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (mkdtemp(buf.data())) {
            workDir = buf.data();
            break;
        }
    }
    if (workDir.empty()) {
        fprintf(stderr, "fuzz: cannot make a temporary directory\n");
        abort();
    }
    mailboxFile = workDir + "/In.mbx";
    tocFile = workDir + "/In.toc";
    outputFile = workDir + "/out.mbx";
    attachDir = workDir + "/Attach";
    mkdir(attachDir.c_str(), 0700);
    mkdir((attachDir + "/" + attachmentDirectory).c_str(), 0700);
    for (const AttachmentFile& f : attachmentFiles) {
        writeWhole(attachDir + "/" + f.name, (const uint8_t*)f.bytes.data(), f.bytes.size());
    }
    atexit(removeWorkDir);
}

void writeWhole(const std::string& path, const uint8_t* data, size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        perror("fuzz: open");
        abort();
    }
    while (n > 0) {
        ssize_t put = write(fd, data, n);
        if (put <= 0) {
            perror("fuzz: write");
            abort();
        }
        data += put;
        n -= (size_t)put;
    }
    close(fd);
}

std::string readWhole(const std::string& path) {
    std::string s;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return s;
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)got);
    close(fd);
    return s;
}

// ------------------------------------------------------------------ failure report

[[noreturn]] void violation(const char* what, const std::string& detail) {
    fprintf(stderr, "\n==== boxmender fuzz invariant violated: %s\n%s\n", what, detail.c_str());
    fflush(stderr);
    __builtin_trap();
}

std::string shown(const std::string& s, size_t from, size_t n) {
    std::string r;
    for (size_t i = from; i < s.size() && i < from + n; ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c == '\r') r += "\\r";
        else if (c == '\n') r += "\\n";
        else if (c == '\t') r += "\\t";
        else if (c < 32 || c >= 127) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            r += hex;
        } else r += (char)c;
    }
    return r;
}

// ------------------------------------------------------------------ one conversion

struct RunResult {
    MailboxStats stats;
    int result = 0;
    int exitStatus = 0;
    std::string output;
};

struct Config {
    Settings settings;
    bool useToc = false;
    RunSearch narrowSearch = ByteRunSearch;
    bool readAhead = false;
    bool attachments = false;
    size_t inBufferSize = 65536;
    size_t outBufferSize = 65536;
};

unsigned char inBuffer[65536], inKeptBuffers[3][65536], tocBuffer[4096], outBuffer[65536];
unsigned char* const inKept[3] = {inKeptBuffers[0], inKeptBuffers[1], inKeptBuffers[2]};

// Puts every record the conversion reads to the state in which the program starts a
// mailbox, as the run and the mailbox job set them.
void resetState(const Config& c, bool reportOnly) {
    settings = c.settings;
    resetAttachments();
    attachmentsWanted = c.attachments;
    if (c.attachments) {
        searchFolders.given = 1;
        snprintf(searchFolders.givenPaths[0], pathCapacity, "%s", attachDir.c_str());
    }
    settings.spinner = 0;
    settings.vocalLevel = Silent;
    outputMode = reportOnly ? ReportOnly : Convert;
    exitStatus = 0;
    conversionState = ConversionState();
    mailboxStats = MailboxStats();
    memset(runStamp, 0, sizeof runStamp);
    memset(zoneSuffix, 0, sizeof zoneSuffix);
    memset(receivedTemplate, 0, sizeof receivedTemplate);
    memset(dateLine, 0, sizeof dateLine);
    snprintf(runStamp, sizeof runStamp, "Thu Mar 03 09:05:07 2005\r\n");
    snprintf(zoneSuffix, sizeof zoneSuffix, "-0500\r\n");
    snprintf(receivedTemplate, sizeof receivedTemplate, "Received: Boxmender [%s]; ", programVersion);
    memcpy(dateLine, "Date: ", 6);
    snprintf(inputPath, sizeof inputPath, "%s", mailboxFile.c_str());
    snprintf(tocPath, sizeof tocPath, "%s", tocFile.c_str());
    snprintf(outputPath, sizeof outputPath, "%s", reportOnly ? "" : outputFile.c_str());
}

RunResult convertOnce(const Config& c, bool reportOnly) {
    resetState(c, reportOnly);
    RunResult r;
    platform::InStream in, toc;
    platform::OutStream out;
    if (platform::openInput(in, mailboxFile.c_str(), inBuffer, c.inBufferSize) != 0) {
        perror("fuzz: open mailbox");
        abort();
    }
    if (c.readAhead) platform::enableReadAhead(in, inKept, 3);
    if (c.useToc && platform::openInput(toc, tocFile.c_str(), tocBuffer, sizeof tocBuffer) != 0) {
        perror("fuzz: open index");
        abort();
    }
    if (!reportOnly && platform::openOutput(out, outputFile.c_str(), outBuffer, c.outBufferSize) != 0) {
        perror("fuzz: open output");
        abort();
    }
    OutStream* o = reportOnly ? nullptr : &out;
    r.result = c.useToc ? convertWithToc(in, o, toc) : convertSequential(in, o);
    r.stats = mailboxStats;
    r.exitStatus = exitStatus;
    if (!reportOnly) {
        if (platform::flushOutput(out) != 0 || platform::closeOutput(out) != 0) {
            perror("fuzz: output");
            abort();
        }
        r.output = readWhole(outputFile);
    }
    platform::closeInput(in);
    if (c.useToc) platform::closeInput(toc);
    return r;
}

std::string statsText(const RunResult& r) {
    char t[200];
    snprintf(t, sizeof t, "result %d exit %d messages %u modified %u recovered %u fragments %u changes %u",
             r.result, r.exitStatus, r.stats.messages, r.stats.modifiedMessages, r.stats.recoveredMessages,
             r.stats.fragments, r.stats.changes);
    return t;
}

bool sameCounts(const RunResult& a, const RunResult& b) {
    return a.result == b.result && a.exitStatus == b.exitStatus && a.stats.messages == b.stats.messages &&
           a.stats.modifiedMessages == b.stats.modifiedMessages &&
           a.stats.recoveredMessages == b.stats.recoveredMessages && a.stats.fragments == b.stats.fragments &&
           a.stats.changes == b.stats.changes;
}

// Converts into a file and with no output; the counters must agree.
RunResult convertBoth(const Config& c, const char* name) {
    RunResult written = convertOnce(c, false);
    runSearch = c.narrowSearch;
    RunResult narrow = convertOnce(c, false);
    runSearch = WidestRunSearch;
    if (!sameCounts(written, narrow) || written.output != narrow.output) {
        violation("the run searches disagree",
                  std::string(name) + "\n  widest: " + statsText(written) + "\n  narrow: " + statsText(narrow));
    }
    RunResult counted = convertOnce(c, true);
    if (!sameCounts(written, counted)) {
        violation("report-only and converting runs disagree",
                  std::string(name) + "\n  converting:  " + statsText(written) + "\n  report-only: " + statsText(counted));
    }
    return written;
}

// ------------------------------------------------------------------ the expectation
//
// Everything below works on byte ranges and knows the mailbox rules only as they are
// written down for users: lines end in CR LF; zero bytes never count; a line is read
// in pieces of 1000 bytes (its CR LF stays with it), a piece whose last byte is a
// lone LF gives its last two bytes to the next piece and ends in CR LF instead; the
// separator grammar; a separator glued to the end of a line is cut off when the next
// line looks like a header.

inline unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c; }
inline bool blankOrTab(unsigned char c) { return c == ' ' || c == '\t'; }
inline bool skippable(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The separator grammar over the whole of [p, p + n).
bool separatorText(const unsigned char* p, size_t n) {
    size_t i = 0;
    auto at = [&](size_t k) -> unsigned char { return k < n ? p[k] : 0; };
    auto skip = [&]() {
        while (i < n && skippable(p[i])) ++i;
    };
    if (n < 4 || fold(p[0]) != 'f' || fold(p[1]) != 'r' || fold(p[2]) != 'o' || fold(p[3]) != 'm') return false;
    i = 4;
    if (!blankOrTab(at(i))) return false;
    skip();
    while (i < n && !skippable(p[i])) ++i;  // the address word
    skip();
    for (int field = 0; field < 2; ++field) {  // weekday and month
        if (!letter(at(i)) || !letter(at(i + 1)) || !letter(at(i + 2)) || !blankOrTab(at(i + 3))) return false;
        i += 3;
        skip();
    }
    if (!digit(at(i))) return false;  // day
    i += digit(at(i + 1)) ? 2 : 1;
    if (!blankOrTab(at(i))) return false;
    skip();
    if (!digit(at(i))) return false;  // time
    i += digit(at(i + 1)) ? 2 : 1;
    if (at(i) != ':' || !digit(at(i + 1)) || !digit(at(i + 2)) || at(i + 3) != ':' || !digit(at(i + 4)) ||
        !digit(at(i + 5)) || !blankOrTab(at(i + 6)))
        return false;
    i += 6;
    skip();
    for (int k = 0; k < 4; ++k) {
        if (!digit(at(i + k))) return false;
    }
    i += 4;
    skip();
    return i == n;
}

// End of the line that begins at a: just behind its CR LF, or n.
size_t lineEndAt(const unsigned char* d, size_t n, size_t a, bool* crlf) {
    for (size_t q = a; q + 1 < n; ++q) {
        if (d[q] == '\r' && d[q + 1] == '\n') {
            *crlf = true;
            return q + 2;
        }
    }
    *crlf = false;
    return n;
}

// Whether the first read of a line is a separator: the line [p, p + n) begins where
// a line begins and is cut by its CR LF (crlf) or by the end of the data.
bool firstPieceIsSeparator(const unsigned char* p, size_t n, bool crlf) {
    if ((crlf && n <= 1002) || (!crlf && n <= 998)) return separatorText(p, n);
    unsigned char piece[1000];
    if (!crlf && n == 999) {
        // Ends at the end of the file; a last lone LF goes to a line of its own.
        if (p[998] != '\n' || p[997] == '\r') return separatorText(p, n);
        memcpy(piece, p, 998);
        piece[998] = '\r';
        piece[999] = '\n';
        return separatorText(piece, 1000);
    }
    memcpy(piece, p, 1000);
    if (piece[999] == '\n' && piece[998] != '\r') {  // the repaired piece
        piece[998] = '\r';
        piece[999] = '\n';
    }
    return separatorText(piece, 1000);
}

// Header-like: no blank line, and a colon before any blank or tab.
bool headerLike(const unsigned char* p, size_t n) {
    if (n >= 2 && p[0] == '\r' && p[1] == '\n') return false;
    for (size_t i = 0; i < n && i < 1000; ++i) {
        if (blankOrTab(p[i])) return false;
        if (p[i] == ':') return true;
    }
    return false;
}

// Where the first message begins in the zero-free input. Exact (strong) as long as
// every line up to there is at most 998 bytes long without its line end; otherwise
// only a lower bound is known (weak).
struct FirstSeparator {
    bool exact = true;
    bool found = false;
    size_t at = 0;  // the start (exact) or the lower bound (not exact)
};

FirstSeparator findFirstSeparator(const unsigned char* d, size_t n) {
    FirstSeparator r;
    size_t a = 0;
    while (a < n) {
        bool crlf;
        size_t b = lineEndAt(d, n, a, &crlf);
        if (b - a - (crlf ? 2 : 0) > 998) {
            r.exact = false;
            r.at = a;
            return r;
        }
        if (crlf && b - a == 2) {  // a blank line
            a = b;
            continue;
        }
        if (separatorText(d + a, b - a)) {
            r.found = true;
            r.at = a;
            return r;
        }
        if (d[a] != '>') {
            size_t p = a + 1;
            while (p < b && !(fold(d[p]) == 'f' && separatorText(d + p, b - p))) ++p;
            if (p < b && b < n) {
                bool crlf2;
                size_t b2 = lineEndAt(d, n, b, &crlf2);
                if (b2 - b - (crlf2 ? 2 : 0) > 998) {
                    r.exact = false;
                    r.at = p;
                    return r;
                }
                if (d[b] != '>' && headerLike(d + b, b2 - b)) {
                    r.found = true;
                    r.at = p;
                    return r;
                }
            }
        }
        a = b;
    }
    return r;
}

// The first position at or behind `from` where a line begins (after a CR LF or at
// 0) whose first read is a separator, or n. No message can begin behind it.
size_t firstSeparatorLine(const unsigned char* d, size_t n, size_t from) {
    size_t a = 0;
    // The line that holds `from`, or the first one behind it.
    for (size_t q = from; q > 0; --q) {
        if (q >= 2 && d[q - 2] == '\r' && d[q - 1] == '\n') {
            a = q;
            break;
        }
    }
    while (a < n) {
        bool crlf;
        size_t b = lineEndAt(d, n, a, &crlf);
        if (a >= from && firstPieceIsSeparator(d + a, b - a, crlf)) return a;
        a = b;
    }
    return n;
}

const char recoveredLine[] = "X-Recovered: by Boxmender 0.7\r\n";
constexpr size_t recoveredLength = sizeof recoveredLine - 1;

// What is known about the positions of the output.
struct OutputMap {
    std::vector<uint8_t> separatorLike;   // a line whose first read is a separator begins here
    std::vector<uint8_t> separatorStart;  // such a line written with "From " begins here
    std::vector<uint8_t> normalised;      // 1 to 5: byte 0 to 4 of such a line
    std::vector<uint32_t> separatorOf;    // behind a separator line's CR LF: where it began, + 1
    std::vector<uint32_t> lineStart;      // behind the last CR LF at or before the position
    std::vector<uint32_t> lineEnd;        // for a line start: behind its CR LF, or the end
};

OutputMap mapOutput(const std::string& outText) {
    const unsigned char* o = (const unsigned char*)outText.data();
    size_t n = outText.size();
    OutputMap m;
    m.separatorLike.assign(n + 1, 0);
    m.separatorStart.assign(n + 1, 0);
    m.normalised.assign(n + 1, 0);
    m.separatorOf.assign(n + 1, 0);
    m.lineStart.assign(n + 1, 0);
    m.lineEnd.assign(n + 1, 0);
    size_t last = 0;
    for (size_t p = 0; p <= n; ++p) {
        if (p >= 2 && o[p - 2] == '\r' && o[p - 1] == '\n') last = p;
        m.lineStart[p] = (uint32_t)last;
    }
    size_t a = 0;
    while (a < n) {
        bool crlf;
        size_t b = lineEndAt(o, n, a, &crlf);
        m.lineEnd[a] = (uint32_t)b;
        if (firstPieceIsSeparator(o + a, b - a, crlf)) {
            m.separatorLike[a] = 1;
            if (memcmp(o + a, "From ", 5) == 0) {
                m.separatorStart[a] = 1;
                for (int i = 0; i < 5; ++i) m.normalised[a + i] = (uint8_t)(i + 1);
                if (crlf) m.separatorOf[b] = (uint32_t)a + 1;
            }
        }
        a = b;
    }
    return m;
}

// How the output was matched with the input: where line ends and X-Recovered lines
// were inserted.
struct Alignment {
    bool found = false;
    size_t reached = 0;                 // the furthest output position matched
    std::vector<size_t> cutLineEnds;    // CR LF that cut a separator off its line
    std::vector<size_t> recoveredMarks; // X-Recovered lines
};

enum Move : uint8_t { MatchMove, LineEndMove, RecoveredMove };

// Whether the output is the input from `start` on, with the allowed differences. A
// search over (output position, input position): a byte is matched, or the output
// holds an allowed insertion there. Branch points are remembered so that no state is
// explored twice.
Alignment alignFrom(const std::string& outText, const OutputMap& m, const unsigned char* in, size_t inLen,
                    size_t start) {
    const unsigned char* o = (const unsigned char*)outText.data();
    const size_t outLen = outText.size();
    Alignment result;

    auto afterCrLf = [&](size_t ip) { return ip >= 2 && in[ip - 2] == '\r' && in[ip - 1] == '\n'; };
    auto matches = [&](size_t op, size_t ip) {
        if (op >= outLen || ip >= inLen) return false;
        int k = m.normalised[op];
        if (k == 0) return o[op] == in[ip];
        if (k <= 4) return fold(in[ip]) == "from"[k - 1];
        return blankOrTab(in[ip]);
    };
    // Where a separator line begins in the output that was cut off the line it was
    // glued to: its line end before it is inserted, and the line before it is not a
    // piece of 1000 bytes left without line end.
    auto cutBefore = [&](size_t sepOp) {
        return sepOp >= 2 && (sepOp - 2 - m.lineStart[sepOp - 2]) % 1000 != 0;
    };
    // Whether a piece of 1000 bytes ends at output position op, input position ip,
    // without line end: the line's CR LF (or the LF behind its CR) does not follow.
    auto pieceEnd = [&](size_t op, size_t ip, size_t d) {
        if (d == 0 || d % 1000 != 0 || o[op - 1] == '\n') return false;
        if (ip + 1 < inLen && in[ip] == '\r' && in[ip + 1] == '\n') return false;
        return !(o[op - 1] == '\r' && ip < inLen && in[ip] == '\n');
    };
    // A CR LF in the output that the input does not hold.
    auto lineEndInserted = [&](size_t op, size_t ip) {
        if (op + 1 >= outLen || o[op] != '\r' || o[op + 1] != '\n') return false;
        size_t d = op - m.lineStart[op];
        // Before a separator: cut off the line it was glued to, or behind a piece
        // of a long line that the read limit left without line end.
        if (op > 0 && op + 2 < outLen && m.separatorStart[op + 2]) {
            if (d % 1000 != 0) return !afterCrLf(ip);
            return pieceEnd(op, ip, d);
        }
        // The line end of a separator line that has none: the last line of the file,
        // or the first read of a line longer than the read limit.
        if (op > 0 && m.separatorStart[m.lineStart[op]] && o[op - 1] != '\n' &&
            ((d == 1000 && pieceEnd(op, ip, d)) || ip == inLen))
            return true;
        // The repaired last line: one byte, or an LF without CR before the end.
        if (ip == inLen && op > 0 &&
            (d % 1000 == 1 || (o[op - 1] == '\n' && (op < 2 || o[op - 2] != '\r'))))
            return true;
        // A piece whose last byte is a lone LF: its last two bytes go to the next piece
        // (or its last byte, when the file ends there at 999 bytes).
        if (d >= 998 && d % 1000 == 998) {
            if (ip + 1 < inLen && in[ip] != '\r' && in[ip + 1] == '\n' &&
                !(ip + 3 < inLen && in[ip + 2] == '\r' && in[ip + 3] == '\n'))
                return true;
            if (ip + 1 == inLen && in[ip] == '\n') return true;
        }
        return false;
    };
    // Behind a separator line that was cut off the line before it, the X-Recovered
    // line must follow.
    auto recoveredDue = [&](size_t op, size_t ip) {
        // The separator's own CR LF comes from the input; a line end inserted behind the
        // head of a cut line does not.
        if (!m.separatorOf[op] || !afterCrLf(ip)) return false;
        size_t sepOp = m.separatorOf[op] - 1;
        if (ip < op - sepOp) return false;
        size_t sepIp = ip - (op - sepOp);
        if (sepIp == 0 || afterCrLf(sepIp)) return false;
        return sepOp == 0 || cutBefore(sepOp);
    };

    struct Node {
        uint32_t op, ip;
        int32_t parent;
        Move move;
    };
    std::vector<Node> nodes;
    std::vector<int32_t> stack;
    std::unordered_set<uint64_t> seen;
    nodes.push_back({0, (uint32_t)start, -1, MatchMove});
    stack.push_back(0);
    while (!stack.empty()) {
        int32_t cur = stack.back();
        stack.pop_back();
        for (;;) {
            size_t op = nodes[cur].op, ip = nodes[cur].ip;
            if (op > result.reached) result.reached = op;
            if (op == outLen && ip == inLen) {
                result.found = true;
                for (int32_t k = cur; nodes[k].parent >= 0; k = nodes[k].parent) {
                    const Node& from = nodes[nodes[k].parent];
                    if (nodes[k].move == RecoveredMove) result.recoveredMarks.push_back(from.op);
                    if (nodes[k].move == LineEndMove && from.op + 2 < outLen && m.separatorStart[from.op + 2] &&
                        cutBefore(from.op + 2))
                        result.cutLineEnds.push_back(from.op);
                }
                return result;
            }
            bool a, b, c;
            if (recoveredDue(op, ip)) {
                a = b = false;
                c = outText.compare(op, recoveredLength, recoveredLine) == 0;
            } else {
                a = matches(op, ip);
                b = lineEndInserted(op, ip);
                c = false;
            }
            int moves = a + b + c;
            if (moves == 0) break;
            if (moves > 1) {
                uint64_t key = (uint64_t)op << 32 | (uint64_t)ip;
                if (!seen.insert(key).second) break;
            }
            if (a && b) {
                nodes.push_back({(uint32_t)(op + 2), (uint32_t)ip, cur, LineEndMove});
                stack.push_back((int32_t)nodes.size() - 1);
            }
            if (a) nodes.push_back({(uint32_t)(op + 1), (uint32_t)(ip + 1), cur, MatchMove});
            else if (b) nodes.push_back({(uint32_t)(op + 2), (uint32_t)ip, cur, LineEndMove});
            else nodes.push_back({(uint32_t)(op + recoveredLength), (uint32_t)ip, cur, RecoveredMove});
            cur = (int32_t)nodes.size() - 1;
        }
    }
    return result;
}

// The inputs of the violation under examination, written out when FUZZ_DUMP_DIR is set.
void dumpCase(const std::vector<unsigned char>& zeroFree, const std::string& out) {
    const char* dir = getenv("FUZZ_DUMP_DIR");
    if (!dir) return;
    writeWhole(std::string(dir) + "/input-without-zeros", zeroFree.data(), zeroFree.size());
    writeWhole(std::string(dir) + "/output", (const uint8_t*)out.data(), out.size());
}

// The counts and spellings that the matched output must show.
void checkAlignedOutput(const std::string& out, const OutputMap& m, const Alignment& al, const RunResult& r) {
    std::vector<uint8_t> cutEnd(out.size() + 1, 0);
    for (size_t p : al.cutLineEnds) cutEnd[p] = 1;
    size_t separators = 0;
    for (size_t a = 0; a < out.size(); a = m.lineEnd[a]) {
        if (!m.separatorLike[a]) continue;
        size_t e = m.lineEnd[a];
        // The head of a line that a separator was cut off, when that line was read
        // whole from here (a longer one began with a piece of its own).
        if (e >= 2 && cutEnd[e - 2] && e - 2 - a < 1000) continue;
        if (!m.separatorStart[a]) {
            violation("a separator line is not written with \"From \"",
                      "output at " + std::to_string(a) + ": " + shown(out, a, 60));
        }
        separators++;
    }
    if (separators != r.stats.messages) {
        violation("the output's separator lines and the message count differ",
                  std::to_string(separators) + " separator lines, " + statsText(r));
    }
    if (al.recoveredMarks.size() != r.stats.recoveredMessages) {
        violation("X-Recovered lines and the recovered count differ",
                  std::to_string(al.recoveredMarks.size()) + " cut separators, " + statsText(r));
    }
}

void checkNothingLost(const std::vector<unsigned char>& zeroFree, const RunResult& r) {
    const unsigned char* in = zeroFree.data();
    const size_t inLen = zeroFree.size();
    const std::string& out = r.output;
    dumpCase(zeroFree, out);
    if (r.result != 0) violation("a conversion with every change off failed", statsText(r));
    if (r.stats.fragments != 0) violation("fragments in a sequential conversion", statsText(r));
    std::string inText((const char*)in, inLen);

    FirstSeparator first = findFirstSeparator(in, inLen);
    OutputMap m = mapOutput(out);
    if (first.exact) {
        if (!first.found) {
            if (!out.empty())
                violation("output from a mailbox without a separator line", "output: " + shown(out, 0, 200));
            if (r.stats.messages != 0) violation("messages counted without a separator line", statsText(r));
            return;
        }
        if (out.empty()) {
            violation("no output although a separator line was found",
                      "input at " + std::to_string(first.at) + ": " + shown(inText, first.at, 80));
        }
        Alignment al = alignFrom(out, m, in, inLen, first.at);
        if (!al.found) {
            size_t from = al.reached > 40 ? al.reached - 40 : 0;
            violation("output is not the input from its first separator line on",
                      "first separator at input offset " + std::to_string(first.at) +
                          " (zero bytes removed); output agrees up to about " + std::to_string(al.reached) +
                          "\n  output there: " + shown(out, from, 120) +
                          "\n  input from the separator: " + shown(inText, first.at, 200));
        }
        checkAlignedOutput(out, m, al, r);
        return;
    }
    // Long lines before the first separator: the output must be a suffix of the input
    // that begins at or behind the lower bound and at or before the first line whose
    // first read is a separator.
    size_t upper = firstSeparatorLine(in, inLen, first.at);
    if (out.empty()) {
        if (upper < inLen) {
            violation("no output although a separator line begins a line",
                      "input at " + std::to_string(upper) + ": " + shown(inText, upper, 80));
        }
        if (r.stats.messages != 0) violation("messages counted without output", statsText(r));
        return;
    }
    for (size_t s = first.at; s <= upper && s + 5 <= inLen; ++s) {
        if (fold(in[s]) != 'f' || fold(in[s + 1]) != 'r' || fold(in[s + 2]) != 'o' || fold(in[s + 3]) != 'm' ||
            !blankOrTab(in[s + 4]))
            continue;
        Alignment al = alignFrom(out, m, in, inLen, s);
        if (al.found) {
            checkAlignedOutput(out, m, al, r);
            return;
        }
    }
    violation("output is no suffix of the input (long lines before the first separator)",
              "searched starts " + std::to_string(first.at) + " to " + std::to_string(upper) +
                  "\n  output begins: " + shown(out, 0, 120));
}

// ------------------------------------------------------------------ the index

struct TocEntryInfo {
    int32_t offset;
    int32_t length;
};

void put32(std::string& s, size_t at, int32_t v) {
    uint32_t u = (uint32_t)v;
    for (int i = 0; i < 4; ++i) s[at + i] = (char)(u >> (8 * i));
}
void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = (char)v;
    s[at + 1] = (char)(v >> 8);
}

// Widens the compact index form into a .toc file.
std::string widenToc(const uint8_t* p, size_t n, const uint8_t* mbx, size_t mbxLen) {
    std::vector<int32_t> starts{0};
    for (size_t i = 0; i + 1 < mbxLen; ++i) {
        if (mbx[i] == '\r' && mbx[i + 1] == '\n') starts.push_back((int32_t)(i + 2));
    }
    std::string toc(104, '\0');
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint16_t off = (uint16_t)(p[k] | p[k + 1] << 8);
        uint16_t len = (uint16_t)(p[k + 2] | p[k + 3] << 8);
        int32_t offset = (off & 0x8000) ? starts[(off & 0x7fff) % starts.size()] : (int32_t)off - 64;
        int32_t length;
        if (len == 0x7fff) length = INT32_MAX;
        else if (len & 0x8000) length = starts[(len & 0x7fff) % starts.size()] - offset;
        else length = (int32_t)len;
        std::string e(218, '\0');
        put32(e, 0, offset);
        put32(e, 4, length);
        put16(e, 12, p[k + 4]);
        e[15] = (char)p[k + 5];
        put16(e, 16, p[k + 6]);
        put16(e, 186, p[k + 7]);
        toc += e;
    }
    if (k < n) toc += std::string((n - k) * 30, '\x01');  // a cut-off last record
    return toc;
}

int32_t le32(const std::string& s, size_t at) {
    return (int32_t)((uint32_t)(uint8_t)s[at] | (uint32_t)(uint8_t)s[at + 1] << 8 |
                     (uint32_t)(uint8_t)s[at + 2] << 16 | (uint32_t)(uint8_t)s[at + 3] << 24);
}

// Whether the line read at a file offset of the mailbox is a separator line.
bool separatorAtOffset(const uint8_t* mbx, size_t mbxLen, int64_t offset) {
    unsigned char line[1004];
    size_t n = 0;
    bool crlf = false;
    for (size_t i = (size_t)offset; i < mbxLen && n < sizeof line; ++i) {
        if (mbx[i] == 0) continue;
        line[n++] = mbx[i];
        if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
            crlf = true;
            break;
        }
    }
    if (n == 0) return false;
    return firstPieceIsSeparator(line, n, crlf);
}

// What the index-guided run must show: a message per whole entry and one per
// recovered message, a fragment per entry that does not begin at a separator line,
// and failure only for a short index or an offset before the file's start.
void checkTocCounts(const std::string& toc, const uint8_t* mbx, size_t mbxLen, const RunResult& r) {
    bool failed = toc.size() < 104;
    uint32_t entries = 0, fragments = 0;
    for (size_t at = 104; !failed && at + 218 <= toc.size(); at += 218) {
        int32_t offset = le32(toc, at);
        if (offset < 0) {
            failed = true;
            break;
        }
        entries++;
        if (!separatorAtOffset(mbx, mbxLen, offset)) fragments++;
    }
    if ((r.result == 0) == failed) {
        violation("index-guided run result", std::string(failed ? "a failure" : "success") +
                                                 " expected, " + statsText(r));
    }
    if (r.stats.messages != entries + r.stats.recoveredMessages || r.stats.fragments != fragments) {
        violation("index-guided run counts", std::to_string(entries) + " entries handled, " +
                                                 std::to_string(fragments) + " fragments expected, " +
                                                 statsText(r));
    }
}

// With From quoting on, the only lines of the output that begin with "From " are the
// separator lines written, one per message (a line begins behind a CR LF).
void checkFromLines(const RunResult& r, bool useToc) {
    if (r.result != 0) return;
    const std::string& o = r.output;
    size_t lines = 0;
    for (size_t p = 0; p + 5 <= o.size(); ++p) {
        if ((p == 0 || (p >= 2 && o[p - 2] == '\r' && o[p - 1] == '\n')) && o.compare(p, 5, "From ") == 0) lines++;
    }
    if (lines != r.stats.messages) {
        violation("with -Q, lines beginning with \"From \" and messages differ",
                  std::string(useToc ? "index-guided: " : "sequential: ") + std::to_string(lines) +
                      " such lines, " + statsText(r));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    makeWorkDir();
    uint8_t head[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < 5 && i < size; ++i) head[i] = data[i];
    size_t pos = size < 5 ? size : 5;
    size_t tocLen = (size_t)(head[3] | head[4] << 8);
    if (tocLen > size - pos) tocLen = size - pos;
    const uint8_t* tocPart = data + pos;
    const uint8_t* mbx = data + pos + tocLen;
    size_t mbxLen = size - pos - tocLen;

    static const size_t inSizes[4] = {65536, 1003, 64, 5};
    static const size_t outSizes[4] = {65536, 4096, 777, 13};
    static const short fromModes[4] = {KeepAddress, SenderAddress, DashAddress, PlaceholderAddress};
    Config chosen;
    Settings& s = chosen.settings;
    s.insertBlankLines = head[0] & 1;
    s.contentTypeHeader = (head[0] >> 1) & 1;
    s.dateHeader = (head[0] >> 2) & 1;
    s.receivedHeader = (head[0] >> 3) & 1;
    s.removeTags = (head[0] >> 4) & 1;
    s.mozillaStatusHeaders = (head[0] >> 5) & 1;
    s.importedHeader = (head[0] >> 6) & 1;
    s.removePersona = (head[0] >> 7) & 1;
    s.quoteFrom = head[1] & 1;
    s.fromAddressMode = fromModes[(head[1] >> 1) & 3];
    chosen.useToc = (head[1] >> 3) & 1;
    bool compact = (head[1] >> 4) & 1;
    chosen.inBufferSize = inSizes[(head[1] >> 5) & 3];
    chosen.outBufferSize = outSizes[head[2] & 3];
    static const RunSearch narrowSearches[4] = {Sse2RunSearch, ByteRunSearch, NoRunSearch, NoRunSearch};
    chosen.narrowSearch = narrowSearches[(head[2] >> 2) & 3];
    // Not with the tiny buffers: a hand-over to the worker for every few bytes is slow.
    chosen.readAhead = ((head[2] >> 4) & 1) && chosen.inBufferSize >= 1003;
    chosen.attachments = (head[2] >> 5) & 1;

    writeWhole(mailboxFile, mbx, mbxLen);
    std::string toc;
    if (chosen.useToc) {
        toc = compact ? widenToc(tocPart, tocLen, mbx, mbxLen) : std::string((const char*)tocPart, tocLen);
        writeWhole(tocFile, (const uint8_t*)toc.data(), toc.size());
    }

    Config allOff;
    allOff.settings.insertBlankLines = 0;
    allOff.settings.contentTypeHeader = 0;
    allOff.settings.dateHeader = 0;
    allOff.settings.receivedHeader = 0;
    allOff.settings.fromAddressMode = KeepAddress;
    allOff.settings.removeTags = 0;
    allOff.settings.mozillaStatusHeaders = 0;
    allOff.settings.importedHeader = 0;
    allOff.settings.removePersona = 0;
    allOff.settings.quoteFrom = 0;
    allOff.useToc = false;
    allOff.inBufferSize = chosen.inBufferSize;
    allOff.outBufferSize = chosen.outBufferSize;
    allOff.narrowSearch = chosen.narrowSearch;
    allOff.readAhead = chosen.readAhead;

    RunResult r = convertBoth(chosen, "chosen switches");
    if (chosen.useToc) {
        checkTocCounts(toc, mbx, mbxLen, r);
    } else {
        if (r.result != 0) violation("sequential conversion failed", statsText(r));
        if (r.stats.fragments != 0) violation("fragments in a sequential conversion", statsText(r));
    }
    if (s.quoteFrom) checkFromLines(r, chosen.useToc);
    const Settings& a = chosen.settings;
    bool sameAsAllOff = !chosen.useToc && !chosen.attachments && !a.insertBlankLines && !a.contentTypeHeader &&
                        !a.dateHeader && !a.receivedHeader && a.fromAddressMode == KeepAddress && !a.removeTags &&
                        !a.mozillaStatusHeaders && !a.importedHeader && !a.removePersona && !a.quoteFrom;
    RunResult plain = sameAsAllOff ? r : convertBoth(allOff, "every change off");
    if (!chosen.useToc && plain.stats.messages != r.stats.messages) {
        violation("the switches change the number of messages",
                  "chosen: " + statsText(r) + "\n  all off: " + statsText(plain));
    }

    std::vector<unsigned char> zeroFree;
    zeroFree.reserve(mbxLen);
    for (size_t i = 0; i < mbxLen; ++i) {
        if (mbx[i] != 0) zeroFree.push_back(mbx[i]);
    }
    checkNothingLost(zeroFree, plain);
    return 0;
}
