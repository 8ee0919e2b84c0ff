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
//               bits 5-6 the mailbox's CR LFs made LF (1) or CR (2) alone
//               bit 7 --attachments, with a small attachment folder (see attachmentFiles)
//   bytes 3-4   length of the index part (little-endian, cut to what is there)
//   then        the index part, then the mailbox (all the rest)
//
// The index part is the .toc file itself, or in compact form 8 bytes per entry
// (offset 2, length 2, status, flags, priority, label) that are widened to 218-byte
// records behind a 104-byte header; an offset or length with its top bit set names
// a line start of the mailbox instead of a number. Left-over bytes give a cut-off
// last record.
//
// The look-ahead over each message is run with the widest and the narrower search
// and must learn what reading line by line learns (see checkLookAhead).
//
// Each input is converted with the chosen switches twice, into a file and with no
// output, and the two runs' counters and results must agree; a third run with a
// narrower search for runs of plain lines must write the same bytes; both runs again
// in pieces on the worker threads (2 to 33 pieces, by the input's last byte) must give
// the same bytes, counters and results as on one thread; the counts must
// fit the index, and with -Q the only lines that begin with "From " are the separators. Then
// the mailbox is converted sequentially with every change switched off, and the
// output must be the input from its first separator line on, with nothing lost or
// duplicated; text in front of that line must come first as a fragment (the separator
// line made for it and its X-Fragment line, then the text from its first line that
// holds a byte other than blank, tab or line end). A mailbox whose first line end is
// a LF or a lone CR is compared as the input with every CR LF, lone LF and lone CR
// made CR LF. Only the zero bytes go, and only these may differ: the line ends the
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

#include "tests/fuzz/fuzz_support.h"
#include "attach/attach.h"
#include "attach/files.h"
#include "base/diagnostics.h"
#include "base/settings.h"
#include "convert/convert.h"
#include "convert/mime.h"
#include "convert/pieces.h"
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
    {"Cafe\xcc\x81 noir.txt", "decomposed"},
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
    workDir = makeFuzzWorkDir("boxmender-fuzz");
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
    bool inPieces = false;   // compared with the conversion in pieces
    int64_t pieceBytes = 1;  // of pieces of this size
};

unsigned char inBuffer[65536], inKeptBuffers[3][65536], tocBuffer[4096], outBuffer[65536];
unsigned char* const inKept[3] = {inKeptBuffers[0], inKeptBuffers[1], inKeptBuffers[2]};

// Puts every record the conversion reads to the state in which the program starts a
// mailbox, as the run and the mailbox job set them.
void resetState(const Config& c, bool reportOnly) {
    settings = c.settings;
    resetAttachments();
    attachmentsWanted = c.attachments;
    installMessageHooks(c.attachments ? &attachmentHooks : nullptr);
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

// On the main thread alone, or in pieces of c.pieceBytes (however small the mailbox).
RunResult convertOnce(const Config& c, bool reportOnly, bool inPieces = false) {
    resetState(c, reportOnly);
    const PieceSettings kept = pieceSettings;
    pieceSettings.threads = inPieces ? 4 : 0;
    pieceSettings.minimumBytes = 0;
    pieceSettings.pieceBytes = c.pieceBytes;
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
    pieceSettings = kept;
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

// Where the two outputs first differ, with a little of each around it.
std::string outputDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    const size_t from = i > 60 ? i - 60 : 0;
    return "first difference at byte " + std::to_string(i) + " (sizes " + std::to_string(a.size()) + ", " +
           std::to_string(b.size()) + ")\n  one thread: " + shown(a, from, 120) + "\n  in pieces:  " +
           shown(b, from, 120);
}

// Converts into a file and with no output; the counters must agree. Both again in
// pieces on the worker threads: the same bytes and counts.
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
#if defined(BOXMENDER_ONE_THREAD)
    return written;  // the converter of this build converts on one thread only
#endif
    if (!c.inPieces) return written;
    const std::string pieces = std::string(name) + ", pieces of " + std::to_string(c.pieceBytes) + " bytes";
    RunResult inPieces = convertOnce(c, false, true);
    if (!sameCounts(written, inPieces) || written.output != inPieces.output) {
        violation("the conversion in pieces and on one thread disagree",
                  pieces + "\n  one thread: " + statsText(written) + "\n  in pieces:  " + statsText(inPieces) + "\n  " +
                      outputDifference(written.output, inPieces.output));
    }
    RunResult countedInPieces = convertOnce(c, true, true);
    if (!sameCounts(counted, countedInPieces)) {
        violation("report-only in pieces and on one thread disagree",
                  pieces + "\n  one thread: " + statsText(counted) + "\n  in pieces:  " + statsText(countedInPieces));
    }
    return written;
}

// ------------------------------------------------------------------ the look-ahead
//
// The look-ahead over a message with each search against reading line by line: from
// every separator line (and the first line of the mailbox), as the index-guided
// conversion does it (the header block, then the delimiter lines of a declared
// boundary up to an end that the entry gives, here the start of a later line) and as
// the sequential one does it (the header block, then the body for the delimiter lines
// and the marks). What it learns and where it stops must agree.

std::string lookAheadOnce(platform::InStream& in, const ReaderState& fresh, int64_t start, int64_t end,
                          bool byIndex) {
    ConversionState& cs = conversionState;
    readerState = fresh;
    cs.messageEnd = end;
    if (seekInput(in, start) != 0) return "seek failed";
    int kind = readLine(lineBuffer, lineLimit, in);
    kind = scanHeaders(in);
    if (byIndex) {
        kind = scanBodyParts(in, kind);
    } else {
        kind = skipHeaderRest(in, kind);
        if (kind == BlankLine) kind = scanBody(in);
    }
    char t[240];
    snprintf(t, sizeof t,
             "kind %d at %lld; multipart %d boundary %d delimiter %d closing %lld other %d content %d cut %d; "
             "html %d attachment %d",
             kind, (long long)platform::tell(in), bodyParts.declaresMultipart, bodyParts.boundaryLength,
             bodyParts.hasDelimiter, (long long)bodyParts.closingOffset, bodyParts.declaresOtherType,
             bodyParts.hasContent, bodyParts.cutOff, byIndex ? -1 : cs.isHtml, byIndex ? -1 : cs.hasAttachment);
    return std::string(t) + " " + std::string(multipartBoundary, (size_t)bodyParts.boundaryLength);
}

void checkLookAhead(const Config& c) {
    resetState(c, true);
    platform::InStream in;
    if (platform::openInput(in, mailboxFile.c_str(), inBuffer, c.inBufferSize) != 0) {
        perror("fuzz: open mailbox");
        abort();
    }
    if (c.readAhead) platform::enableReadAhead(in, inKept, 3);
    resetReader();
    readerState.lineEnds = lineEndsOf(in);
    const ReaderState fresh = readerState;
    // The line starts as the line reader finds them, and which of them are separators.
    std::vector<int64_t> lines;
    std::vector<int64_t> starts;
    for (int count = 0; count < 4000; ++count) {
        const int64_t at = platform::tell(in);
        const int kind = readLine(lineBuffer, lineLimit, in);
        if (kind == EndOfFile || kind == ReadError) break;
        lines.push_back(at);
        if (kind == Separator || lines.size() == 1) starts.push_back(at);
    }
    const RunSearch searches[2] = {WidestRunSearch, c.narrowSearch};
    for (size_t k = 0; k < starts.size() && k < 200; ++k) {
        // An end at the start of the line that follows the separator's by a count the
        // input chooses (its offset's low bits), or none.
        size_t first = 0;
        while (first < lines.size() && lines[first] < starts[k]) ++first;
        const size_t pick = first + 2 + (size_t)(starts[k] % 11);
        const int64_t ends[2] = {noMessageEnd, pick < lines.size() ? lines[pick] : noMessageEnd};
        for (int e = 0; e < 2; ++e) {
            for (bool byIndex : {true, false}) {
                if (!byIndex && e == 1) continue;  // the sequential conversion knows no end
                runSearch = NoRunSearch;
                const std::string expected = lookAheadOnce(in, fresh, starts[k], ends[e], byIndex);
                for (RunSearch search : searches) {
                    runSearch = search;
                    const std::string got = lookAheadOnce(in, fresh, starts[k], ends[e], byIndex);
                    if (got != expected) {
                        runSearch = WidestRunSearch;
                        violation("the look-ahead's searches disagree with reading line by line",
                                  "message at " + std::to_string(starts[k]) + ", end " + std::to_string(ends[e]) +
                                      (byIndex ? ", by index" : ", sequential") + ", search " +
                                      std::to_string(search) + "\n  line by line: " + expected + "\n  search:       " +
                                      got);
                    }
                }
            }
        }
    }
    runSearch = WidestRunSearch;
    platform::closeInput(in);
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

// ------------------------------------------------------------------ separator lines as written

const char* const weekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The index of the name that the three bytes at p spell in any case, or -1.
int nameAt(const unsigned char* p, const char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        if (fold(p[0]) == fold((unsigned char)names[i][0]) && fold(p[1]) == fold((unsigned char)names[i][1]) &&
            fold(p[2]) == fold((unsigned char)names[i][2]))
            return i;
    }
    return -1;
}

// Day of the week (0 Sunday) of a date, counted in days from a Sunday long ago.
int weekdayOfDate(int year, int month, int day) {
    static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    long y = year + 400;  // 400 years are whole weeks
    long days = y * 365 + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400 + before[month - 1] + day;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (leap && month > 2) ++days;
    return (int)((days + 6) % 7);  // 1 January of year 1 (here 401) was a Monday
}

int number(const unsigned char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

// Whether [p, p + n) is a separator line in its written form: "From", a blank, an
// address word, a blank, weekday and month names, the day (two digits, or a blank and
// one), hh:mm:ss, the year, CR LF. With a weekday that must be the date's own, when
// `consistent`.
bool writtenForm(const unsigned char* p, size_t n, bool consistent) {
    if (n < 5 + 1 + 1 + 24 + 2 || memcmp(p, "From ", 5) != 0 || p[n - 2] != '\r' || p[n - 1] != '\n') return false;
    const unsigned char* d = p + n - 2 - 24;  // the date
    if (d[-1] != ' ') return false;
    for (const unsigned char* a = p + 5; a < d - 1; ++a) {
        if (skippable(*a)) return false;
    }
    int weekday = -1, month = -1;
    for (int i = 0; i < 7; ++i) {
        if (memcmp(d, weekdayNames[i], 3) == 0) weekday = i;
    }
    for (int i = 0; i < 12; ++i) {
        if (memcmp(d + 4, monthNames[i], 3) == 0) month = i;
    }
    if (weekday < 0 || month < 0 || d[3] != ' ' || d[7] != ' ' || d[10] != ' ' || d[19] != ' ') return false;
    if (!(digit(d[8]) || d[8] == ' ') || !digit(d[9])) return false;
    if (!digit(d[11]) || !digit(d[12]) || d[13] != ':' || !digit(d[14]) || !digit(d[15]) || d[16] != ':' ||
        !digit(d[17]) || !digit(d[18]))
        return false;
    for (int i = 20; i < 24; ++i) {
        if (!digit(d[i])) return false;
    }
    const int day = d[8] == ' ' ? d[9] - '0' : number(d + 8, 2);
    return !consistent || weekdayOfDate(number(d + 20, 4), month + 1, day) == weekday;
}

// The bytes of a line's first read that a separator takes, when that read is a
// separator: the whole line within the read limit, else the first piece (998 bytes
// when its last byte is a lone LF, which goes with the byte before it to the next
// piece). 0 when the first read is no separator.
size_t separatorReadLength(const unsigned char* p, size_t n, bool crlf) {
    if (!firstPieceIsSeparator(p, n, crlf)) return 0;
    if ((crlf && n <= 1002) || (!crlf && n <= 998)) return n;
    if (!crlf && n == 999) return p[998] == '\n' && p[997] != '\r' ? 998 : n;
    return p[999] == '\n' && p[998] != '\r' ? 998 : 1000;
}

// Whether the output line [o, o + on) is how the separator read [p, p + n) is written
// with -F0: "From", a blank, its address word, a blank, its date as asctime writes it
// (names in their usual case, a one-digit day after a blank, a two-digit hour), CR LF.
// A weekday that is no name becomes the date's own. A month that is no name leaves no
// date: then any date in the written form whose weekday is its own will do (the
// converter takes the message's Date: value or the run's start).
bool writtenAs(const unsigned char* p, size_t n, const unsigned char* o, size_t on) {
    size_t i = 5;
    while (i < n && skippable(p[i])) ++i;
    const size_t address = i;
    while (i < n && !skippable(p[i])) ++i;
    const size_t addressEnd = i;
    while (i < n && skippable(p[i])) ++i;
    if (i + 3 > n) return false;
    const int weekday = nameAt(p + i, weekdayNames, 7);
    i += 3;
    while (i < n && skippable(p[i])) ++i;
    if (i + 3 > n) return false;
    const int month = nameAt(p + i, monthNames, 12);
    i += 3;
    while (i < n && skippable(p[i])) ++i;
    const size_t day = i;
    while (i < n && digit(p[i])) ++i;
    const size_t dayDigits = i - day;
    while (i < n && skippable(p[i])) ++i;
    const size_t hour = i;
    while (i < n && digit(p[i])) ++i;
    const size_t hourDigits = i - hour;
    if (i + 6 > n) return false;
    const size_t minute = i + 1, second = i + 4;
    i += 6;
    while (i < n && skippable(p[i])) ++i;
    if (i + 4 > n) return false;
    const size_t year = i;

    const size_t addressLength = addressEnd - address;
    if (on != 5 + addressLength + 1 + 24 + 2 || memcmp(o, "From ", 5) != 0 ||
        memcmp(o + 5, p + address, addressLength) != 0 || o[5 + addressLength] != ' ')
        return false;
    if (month < 0) return writtenForm(o, on, true);
    std::string want;
    const int dayNumber = number(p + day, (int)dayDigits);
    want += weekday >= 0 ? weekdayNames[weekday] : weekdayNames[weekdayOfDate(number(p + year, 4), month + 1, dayNumber)];
    want += ' ';
    want += monthNames[month];
    want += ' ';
    want += dayDigits == 2 ? (char)p[day] : ' ';
    want += (char)p[day + dayDigits - 1];
    want += ' ';
    want += hourDigits == 2 ? (char)p[hour] : '0';
    want += (char)p[hour + hourDigits - 1];
    want += ':';
    want.append((const char*)p + minute, 2);
    want += ':';
    want.append((const char*)p + second, 2);
    want += ' ';
    want.append((const char*)p + year, 4);
    want += "\r\n";
    return memcmp(o + 5 + addressLength + 1, want.data(), want.size()) == 0;
}

// Where the first message begins in the zero-free input. Exact (strong) as long as
// every line up to there is at most 998 bytes long without its line end; otherwise
// only a lower bound is known (weak). The first message is a fragment when a line in
// front of the first separator holds text (a byte other than blank, tab, CR or LF);
// the part of a line in front of a separator cut off it counts as a line of its own.
struct FirstSeparator {
    bool exact = true;
    bool found = false;
    bool fragment = false;  // exact: the first message is a fragment that begins at `at`
    size_t at = 0;          // the start (exact) or the lower bound (not exact)
};

bool holdsText(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!skippable(p[i])) return true;
    }
    return false;
}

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
        size_t head = b;  // the end of the line as the conversion reads it first
        if (d[a] != '>') {
            size_t p = a + 1;
            while (p < b && !(fold(d[p]) == 'f' && separatorText(d + p, b - p))) ++p;
            if (p < b && b < n) {
                bool crlf2;
                size_t b2 = lineEndAt(d, n, b, &crlf2);
                if (b2 - b - (crlf2 ? 2 : 0) > 998) {
                    r.exact = false;
                    r.at = holdsText(d + a, p - a) ? a : p;
                    return r;
                }
                if (d[b] != '>' && headerLike(d + b, b2 - b)) head = p;
            }
        }
        if (holdsText(d + a, head - a)) {
            r.found = r.fragment = true;
            r.at = a;
            return r;
        }
        if (head < b) {
            r.found = true;
            r.at = head;
            return r;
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
    std::vector<uint8_t> blankSince;      // a blank line stands between the last such line and here
    std::vector<uint32_t> lineStart;      // behind the last CR LF at or before the position
    std::vector<uint32_t> lineEnd;        // for a line start: behind its CR LF, or the end
};

OutputMap mapOutput(const std::string& outText) {
    const unsigned char* o = (const unsigned char*)outText.data();
    size_t n = outText.size();
    OutputMap m;
    m.separatorLike.assign(n + 1, 0);
    m.separatorStart.assign(n + 1, 0);
    m.blankSince.assign(n + 1, 0);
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
            if (memcmp(o + a, "From ", 5) == 0) m.separatorStart[a] = 1;
        }
        a = b;
    }
    // Line by line: whether a blank line stood behind the last separator-like line.
    bool blank = false;
    for (size_t p = 0; p < n;) {
        const size_t e = m.lineEnd[p];
        if (m.separatorStart[p]) blank = false;
        for (size_t q = p; q < e; ++q) m.blankSince[q] = blank;
        if (e - p == 2 && o[p] == '\r' && o[p + 1] == '\n') blank = true;
        p = e;
    }
    m.blankSince[n] = blank;
    return m;
}

// How the output was matched with the input: where line ends and X-Recovered lines
// were inserted.
struct Alignment {
    bool found = false;
    size_t reached = 0;                 // the furthest output position matched
    std::vector<size_t> cutLineEnds;    // CR LF that cut a separator off its line
    std::vector<size_t> recoveredMarks; // X-Recovered lines
    std::vector<size_t> separators;     // separator lines matched with a separator read
};

enum Move : uint8_t { MatchMove, LineEndMove, SeparatorMove, RecoveredSeparatorMove };

// Whether the output is the input from `start` on, with the allowed differences. A
// search over (output position, input position): a byte is matched, a separator read
// is matched with the line it is written as, or the output holds an allowed insertion
// there. Branch points are remembered so that no state is explored twice.
Alignment alignFrom(const std::string& outText, const OutputMap& m, const unsigned char* in, size_t inLen,
                    size_t start) {
    const unsigned char* o = (const unsigned char*)outText.data();
    const size_t outLen = outText.size();
    Alignment result;

    auto afterCrLf = [&](size_t ip) { return ip >= 2 && in[ip - 2] == '\r' && in[ip - 1] == '\n'; };
    auto matches = [&](size_t op, size_t ip) { return op < outLen && ip < inLen && o[op] == in[ip]; };
    // Where a separator line begins in the output that was cut off the line it was
    // glued to: its line end before it is inserted, and the line before it is not a
    // piece of 1000 bytes left without line end.
    // The blank line that closes the header block of the message before the separator
    // may stand between them.
    auto cutBefore = [&](size_t sepOp) {
        if (sepOp >= 4 && o[sepOp - 2] == '\r' && o[sepOp - 1] == '\n' && m.lineStart[sepOp - 2] == sepOp - 2 &&
            o[sepOp - 4] == '\r' && o[sepOp - 3] == '\n')
            sepOp -= 2;
        return sepOp >= 2 && (sepOp - 2 - m.lineStart[sepOp - 2]) % 1000 != 0;
    };
    // The separator line that a CR LF inserted at op may have cut off the line: behind
    // it, or behind the closing blank line that follows it. outLen when there is none.
    auto separatorBehind = [&](size_t op) {
        if (op + 2 < outLen && m.separatorStart[op + 2]) return op + 2;
        if (op + 4 < outLen && o[op + 2] == '\r' && o[op + 3] == '\n' && m.separatorStart[op + 4]) return op + 4;
        return outLen;
    };
    // Whether a piece of 1000 bytes ends at output position op, input position ip,
    // without line end: the line's CR LF (or the LF behind its CR) does not follow.
    auto pieceEnd = [&](size_t op, size_t ip, size_t d) {
        if (d == 0 || d % 1000 != 0 || o[op - 1] == '\n') return false;
        if (ip + 1 < inLen && in[ip] == '\r' && in[ip + 1] == '\n') return false;
        return !(o[op - 1] == '\r' && ip < inLen && in[ip] == '\n');
    };
    // The blank line that closes a header block that nothing closed: at a line start,
    // before a separator or at the end, where no blank line has come since the last
    // separator.
    auto closingBlank = [&](size_t op, size_t ip) {
        if (op + 1 >= outLen || o[op] != '\r' || o[op + 1] != '\n') return false;
        if (op < 2 || o[op - 2] != '\r' || o[op - 1] != '\n' || m.blankSince[op]) return false;
        return (op + 2 == outLen && ip == inLen) || (op + 2 < outLen && m.separatorStart[op + 2]);
    };
    // A CR LF in the output that the input does not hold.
    auto lineEndInserted = [&](size_t op, size_t ip) {
        if (op + 1 >= outLen || o[op] != '\r' || o[op + 1] != '\n') return false;
        size_t d = op - m.lineStart[op];
        if (closingBlank(op, ip)) return true;
        // Before a separator: cut off the line it was glued to, or behind a piece
        // of a long line that the read limit left without line end.
        if (op > 0 && op + 2 < outLen && m.separatorStart[op + 2]) {
            if (d % 1000 != 0) return !afterCrLf(ip);
            return pieceEnd(op, ip, d);
        }
        // Before the closing blank line: the line end of an unterminated last line, or
        // the one that cut a separator off the last line.
        if (d > 0 && !afterCrLf(ip) && closingBlank(op + 2, ip)) return true;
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
    // A separator read at input position ip written as the output line at op: the
    // bytes of the read, or 0. Behind a separator that was cut off the line before it
    // (it begins inside an input line, and the output line before it was cut there)
    // the X-Recovered line follows.
    auto separatorRead = [&](size_t op, size_t ip, bool* recovered) -> size_t {
        if (!m.separatorStart[op] || ip >= inLen) return 0;
        bool crlf;
        const size_t e = lineEndAt(in, inLen, ip, &crlf);
        const size_t n = separatorReadLength(in + ip, e - ip, crlf);
        if (n == 0 || !writtenAs(in + ip, n, o + op, m.lineEnd[op] - op)) return 0;
        *recovered = ip > 0 && !afterCrLf(ip) && (op == 0 || cutBefore(op));
        if (*recovered && outText.compare(m.lineEnd[op], recoveredLength, recoveredLine) != 0) return 0;
        return n;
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
                    if (nodes[k].move == SeparatorMove || nodes[k].move == RecoveredSeparatorMove)
                        result.separators.push_back(from.op);
                    if (nodes[k].move == RecoveredSeparatorMove) result.recoveredMarks.push_back(from.op);
                    if (nodes[k].move == LineEndMove && separatorBehind(from.op) < outLen &&
                        cutBefore(separatorBehind(from.op)) && m.lineStart[from.op] != from.op)
                        result.cutLineEnds.push_back(from.op);
                }
                return result;
            }
            Node next[3];
            int moves = 0;
            bool recovered = false;
            if (size_t n = separatorRead(op, ip, &recovered)) {
                const size_t to = m.lineEnd[op] + (recovered ? recoveredLength : 0);
                next[moves++] = {(uint32_t)to, (uint32_t)(ip + n), cur, recovered ? RecoveredSeparatorMove : SeparatorMove};
            }
            if (matches(op, ip)) next[moves++] = {(uint32_t)(op + 1), (uint32_t)(ip + 1), cur, MatchMove};
            if (lineEndInserted(op, ip)) next[moves++] = {(uint32_t)(op + 2), (uint32_t)ip, cur, LineEndMove};
            if (moves == 0) break;
            if (moves > 1) {
                uint64_t key = (uint64_t)op << 32 | (uint64_t)ip;
                if (!seen.insert(key).second) break;
            }
            // The first move is followed now, the others later.
            for (int k = moves - 1; k >= 1; --k) {
                nodes.push_back(next[k]);
                stack.push_back((int32_t)nodes.size() - 1);
            }
            nodes.push_back(next[0]);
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
void checkAlignedOutput(const std::string& out, const OutputMap& m, const Alignment& al, const RunResult& r,
                        uint32_t fragments) {
    std::vector<uint8_t> cutEnd(out.size() + 1, 0);
    for (size_t p : al.cutLineEnds) cutEnd[p] = 1;
    const unsigned char* o = (const unsigned char*)out.data();
    size_t separators = 0;
    bool blankDue = false;  // behind the last separator line, no blank line yet
    for (size_t a = 0; a < out.size(); a = m.lineEnd[a]) {
        size_t e = m.lineEnd[a];
        if (e - a == 2 && o[a] == '\r' && o[a + 1] == '\n') blankDue = false;
        if (!m.separatorLike[a]) continue;
        // The head of a line that a separator was cut off, when that line was read
        // whole from here (a longer one began with a piece of its own).
        if (e >= 2 && cutEnd[e - 2] && e - 2 - a < 1000) continue;
        if (!writtenForm(o + a, e - a, false)) {
            violation("a separator line is not written in its one form",
                      "output at " + std::to_string(a) + ": " + shown(out, a, 60));
        }
        if (blankDue) {
            violation("a header block is not closed by a blank line", "before output " + std::to_string(a));
        }
        blankDue = true;
        separators++;
    }
    if (blankDue) violation("a header block is not closed by a blank line", "at the end of the output");
    if (separators + fragments != r.stats.messages) {
        violation("the output's separator lines and the message count differ",
                  std::to_string(separators) + " separator lines, " + statsText(r));
    }
    if (al.recoveredMarks.size() != r.stats.recoveredMessages) {
        violation("X-Recovered lines and the recovered count differ",
                  std::to_string(al.recoveredMarks.size()) + " cut separators, " + statsText(r));
    }
}

// The lines a fragment of a sequential conversion begins with, every change off.
const char fragmentHead[] = "From ???@??? Thu Mar 03 09:05:07 2005\r\nX-Fragment: Recovered by Boxmender 0.7\r\n";
// And behind them, for a fragment whose text begins with no header line, the Subject
// and the blank line that close them.
const char fragmentClosed[] = "Subject: Recovered fragment of this mailbox\r\n\r\n";

// Whether the output line at `at` (up to its CR LF) would be read as a header line:
// its first 1000 bytes hold a colon before any blank or tab.
bool readsAsHeaderLine(const std::string& out, size_t at) {
    for (size_t i = at; i < out.size() && i < at + 1000; ++i) {
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') return false;
        if (out[i] == ' ' || out[i] == '\t') return false;
        if (out[i] == ':') return true;
    }
    return false;
}

// Where the reads of the lines that begin in [from, to) begin: lines end at CR LF, and
// a long one is read in pieces of 1000 bytes, of 998 where a lone LF ends the piece.
std::vector<size_t> readStarts(const unsigned char* d, size_t n, size_t from, size_t to) {
    std::vector<size_t> starts;
    for (size_t a = from; a < to && a < n;) {
        bool crlf;
        const size_t b = lineEndAt(d, n, a, &crlf);
        for (size_t p = a; p < b;) {
            starts.push_back(p);
            if (b - p <= 1002) break;
            p += (d[p + 999] == '\n' && d[p + 998] != '\r') ? 998 : 1000;
        }
        a = b;
    }
    return starts;
}

void checkNothingLost(const std::vector<unsigned char>& zeroFree, const RunResult& r) {
    const unsigned char* in = zeroFree.data();
    const size_t inLen = zeroFree.size();
    dumpCase(zeroFree, r.output);
    if (r.result != 0) violation("a conversion with every change off failed", statsText(r));
    if (r.stats.fragments > 1) violation("more than one fragment in a sequential conversion", statsText(r));
    std::string inText((const char*)in, inLen);

    // A fragment comes first; the rest of the output is matched with the input.
    const size_t headLength = sizeof fragmentHead - 1;
    const bool fragment = r.stats.fragments == 1;
    if (fragment && r.output.compare(0, headLength, fragmentHead) != 0) {
        violation("the fragment count and the output's first lines differ",
                  statsText(r) + "\n  output begins: " + shown(r.output, 0, 120));
    }
    size_t skipped = fragment ? headLength : 0;
    if (fragment) {
        // The block made for the fragment is closed exactly when its text does not begin
        // with a header line.
        // (A text that itself begins with those two lines begins with a header line: its
        // block is not closed, and the lines are the text's own. The text begins at its
        // first line that holds text: the blank lines in front are passed over.)
        const FirstSeparator first = findFirstSeparator(in, inLen);
        const size_t textAt = first.exact && first.fragment ? first.at : 0;
        const bool closed = r.output.compare(headLength, sizeof fragmentClosed - 1, fragmentClosed) == 0 &&
                            inText.compare(textAt, sizeof fragmentClosed - 1, fragmentClosed) != 0;
        if (closed) skipped += sizeof fragmentClosed - 1;
        if (closed == readsAsHeaderLine(r.output, skipped)) {
            violation(closed ? "a fragment's header block closed in front of a header line"
                             : "a fragment whose text begins with no header line has it as its header block",
                      "output begins: " + shown(r.output, 0, 160));
        }
    }
    const std::string out = r.output.substr(skipped);
    const uint32_t fragments = fragment ? 1 : 0;

    FirstSeparator first = findFirstSeparator(in, inLen);
    OutputMap m = mapOutput(out);
    if (first.exact) {
        if (first.fragment != fragment) {
            violation(fragment ? "a fragment written from text that holds none"
                               : "no fragment written from the text before the first separator",
                      "input at " + std::to_string(first.at) + ": " + shown(inText, first.at, 80));
        }
        if (!first.found) {
            if (!r.output.empty())
                violation("output from a mailbox without a separator line", "output: " + shown(r.output, 0, 200));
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
        checkAlignedOutput(out, m, al, r, fragments);
        return;
    }
    size_t upper = firstSeparatorLine(in, inLen, first.at);
    if (fragment) {
        // The fragment begins at a read at or behind the lower bound, in front of the
        // first line whose first read is a separator.
        // A read in front of the bound may begin it too: a separator glued to the end of
        // a line that the program does not cut off (the line behind it is no header line)
        // stays in the fragment's text.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t s : readStarts(in, inLen, 0, upper)) {
                if ((pass == 0) != (s >= first.at)) continue;
                Alignment al = alignFrom(out, m, in, inLen, s);
                if (al.found) {
                    checkAlignedOutput(out, m, al, r, fragments);
                    return;
                }
            }
        }
        violation("the fragment is no read of the input (long lines before the first separator)",
                  "searched reads from " + std::to_string(first.at) + " to " + std::to_string(upper) +
                      "\n  output begins: " + shown(r.output, 0, 160));
    }
    // Long lines before the first separator: the output must be a suffix of the input
    // that begins at or behind the lower bound and at or before the first line whose
    // first read is a separator.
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
            checkAlignedOutput(out, m, al, r, fragments);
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
// separator lines written, one per message. A line begins behind any LF, as mail
// readers see it, also a lone one inside a CR LF line.
void checkFromLines(const RunResult& r, bool useToc) {
    if (r.result != 0) return;
    const std::string& o = r.output;
    size_t lines = 0;
    for (size_t p = 0; p + 5 <= o.size(); ++p) {
        if ((p == 0 || o[p - 1] == '\n') && o.compare(p, 5, "From ") == 0) lines++;
    }
    if (lines != r.stats.messages) {
        if (const char* dir = getenv("FUZZ_DUMP_DIR"))
            writeWhole(std::string(dir) + "/output-quoted", (const uint8_t*)o.data(), o.size());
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
    // Bits 5-6 of byte 2: the mailbox with LF or CR line ends in place of its CR LFs.
    std::vector<uint8_t> restyled;
    const int style = (head[2] >> 5) & 3;
    if (style == 1 || style == 2) {
        for (size_t i = 0; i < mbxLen; ++i) {
            if (mbx[i] == '\r' && i + 1 < mbxLen && mbx[i + 1] == '\n') {
                restyled.push_back(style == 1 ? '\n' : '\r');
                ++i;
            } else {
                restyled.push_back(mbx[i]);
            }
        }
        mbx = restyled.data();
        mbxLen = restyled.size();
    }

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
    chosen.attachments = (head[2] >> 7) & 1;
    // The pieces, by the input's last byte: 2 to 33 of them over the mailbox, so that
    // their boundaries fall anywhere (a piece's conversion costs the hand-over to a
    // worker and back, and the worker converts up to 3 KiB in front of it to learn the
    // state there).
    const int last = size > 0 ? data[size - 1] : 0;
    chosen.pieceBytes = (int64_t)mbxLen / (2 + last % 32);
    if (chosen.pieceBytes < 1) chosen.pieceBytes = 1;
    chosen.inPieces = true;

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

    checkLookAhead(chosen);
    RunResult r = convertBoth(chosen, "chosen switches");
    if (chosen.useToc) {
        checkTocCounts(toc, mbx, mbxLen, r);
    } else {
        if (r.result != 0) violation("sequential conversion failed", statsText(r));
        if (r.stats.fragments > 1) violation("more than one fragment in a sequential conversion", statsText(r));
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
    // A mailbox whose first line end is a LF or a lone CR is read with every CR LF,
    // lone LF and lone CR made CR LF.
    size_t firstEnd = 0;
    while (firstEnd < zeroFree.size() && zeroFree[firstEnd] != '\r' && zeroFree[firstEnd] != '\n') ++firstEnd;
    const bool translated = firstEnd < zeroFree.size() &&
                            !(zeroFree[firstEnd] == '\r' && firstEnd + 1 < zeroFree.size() &&
                              zeroFree[firstEnd + 1] == '\n');
    if (translated) {
        std::vector<unsigned char> asRead;
        asRead.reserve(zeroFree.size() * 2);
        for (size_t i = 0; i < zeroFree.size(); ++i) {
            const unsigned char c = zeroFree[i];
            if (c != '\r' && c != '\n') {
                asRead.push_back(c);
                continue;
            }
            if (c == '\r' && i + 1 < zeroFree.size() && zeroFree[i + 1] == '\n') ++i;
            asRead.push_back('\r');
            asRead.push_back('\n');
        }
        zeroFree.swap(asRead);
    }
    checkNothingLost(zeroFree, plain);
    return 0;
}
