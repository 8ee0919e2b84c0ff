// Attachments: the option, the search folders of a run, the look-up of every file a
// message names while it is written first, the table of hooks the run installs, and
// the line of counts at the end of the run.
//
// The first writing's watch of a message (its counts, its structure, what of its
// header would move) is kept per converting thread, so that worker threads converting
// a large mailbox ahead (convert/pieces.h) watch the messages they write. A worker
// goes no further than that watch: a message with a line that names a file or with an
// X-Attachments: header spoils its piece there, and the main thread writes it again
// itself, looking up, counting and reporting as it goes. So the folder listings, the
// paths found, the counts of the mailbox and of the run, the verdict and the second
// writing are the main thread's alone.
#include "attach/attach.h"

#include <cstdio>
#include <cstring>

#include "attach/files.h"
#include "attach/message.h"
#include "base/diagnostics.h"
#include "base/verdict.h"
#include "base/progress.h"
#include "convert/convert.h"
#include "convert/mime.h"
#include "convert/reader_state.h"
#include "text/text.h"

CONVERSION_LOCAL MessageFiles messageFiles;
MessagePaths messagePaths;
const char* const standardFolders[standardFolderCount] = {"Attach", "Attachments", "Attachments Folder", "Embedded"};

namespace {

// The names not found in the mailbox being converted: the first ones are warned of
// one by one, the rest counted.
constexpr uint32_t warnedNamesPerMailbox = 10;
struct MissingNames {
    uint32_t warned = 0;
    uint32_t unwarned = 0;
    uint32_t sent = 0;  // of X-Attachments: headers, counted only
};
MissingNames missing;

platform::DirListing folderListing;

// ---------------------------------------------------------------- the header block

MessageStructure structureOf(const char* value) {
    const char* subtype = startsWithNoCase(value, "multipart/");
    if (!subtype) return SinglePart;
    if (startsWithNoCase(subtype, "mixed")) return MixedParts;
    if (startsWithNoCase(subtype, "related")) return RelatedParts;
    if (startsWithNoCase(subtype, "alternative")) return AlternativeParts;
    return OtherParts;
}

// The value of the X-Attachments: header, unfolded: its lines without their line ends.
// Only the main thread fills it (a worker leaves a message with one to the main
// thread), and so its length stays 0 on a worker.
char sentValue[8 * 1024];
CONVERSION_LOCAL size_t sentLength = 0;

void addToSentValue(const char* text, size_t n) {
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
    if (n > sizeof sentValue - sentLength) n = sizeof sentValue - sentLength;  // never seen in mail
    std::memcpy(sentValue + sentLength, text, n);
    sentLength += n;
}

// Whether the file found at path for the message's line `line` (or for its header,
// when line is the number of its lines) can be read: a path found for an earlier line
// is not read again, and a file that cannot be read is warned of once.
bool readsWhole(const char* path, int line) {
    const MessagePaths& m = messagePaths;
    for (int k = 0; k < line && k < maxKeptFiles; ++k)
        if (std::strcmp(m.paths[k], path) == 0) return !m.unreadable[k];
    return fileReadsWhole(path, true);
}

// Looks up each path of the X-Attachments: value (up to a ';' each).
void lookUpSentFiles() {
    MessageFiles& m = messageFiles;
    MessagePaths& p = messagePaths;
    static NamedFile extra;
    static char found[pathCapacity];
    const char* at = sentValue;
    const char* end = sentValue + sentLength;
    while (at < end) {
        const char* semicolon = (const char*)std::memchr(at, ';', (size_t)(end - at));
        const char* stop = semicolon ? semicolon : end;
        const char* q = at;
        while (q < stop && isBlankOrTab(*q)) ++q;
        if (q < stop) {
            const bool kept = m.sent < maxSentFiles;
            NamedFile& file = kept ? p.sentFiles[m.sent] : extra;
            parseSentPath(at, (size_t)(stop - at), file);
            char* dest = kept ? p.sentPaths[m.sent] : found;
            if (!lookUpFile(file, dest)) noteMissingFile(file);
            else if (kept && readsWhole(dest, m.lines)) m.sent++;
        }
        at = stop + 1;
    }
}

// What the first writing has seen of the header block: a header line of the
// X-Attachments: header or of one that would move is being read.
struct HeaderWatch {
    bool sawType = false, inSent = false, moving = false;
};
CONVERSION_LOCAL HeaderWatch headerWatch;

// A header line of the first writing: the structure the first Content-type declares,
// the value of the X-Attachments: header, and a bound on the bytes that would move
// into a first part (the lines as the writer has them, and a quote each). A worker
// converting ahead leaves a message with an X-Attachments: header to the main thread.
void watchHeaderLine(int kind, const char* line, size_t length) {
    MessageFiles& m = messageFiles;
    HeaderWatch& w = headerWatch;
    if (kind != Text) {
        // The first letter tells which of the names a line may begin with.
        const char first = (char)(line[0] | 0x20);
        const char* sent = kind == OtherHeader && first == 'x' ? startsWithNoCase(line, "X-Attachments:") : nullptr;
        w.inSent = sent != nullptr && !spoilsPiece();
        if (w.inSent) addToSentValue(sent, length - (size_t)(sent - line));
        w.moving = kind == ContentTypeHeader ||
                   (kind == OtherHeader && first == 'c' && startsWithNoCase(line, "Content-Transfer-Encoding:"));
        if (kind == ContentTypeHeader && !w.sawType) {
            m.structure = structureOf(contentTypeValue(line));
            w.sawType = true;
        }
    } else if (w.inSent) {
        addToSentValue(line, length);
    }
    if (w.moving) m.moving += length + 1;
}

// ---------------------------------------------------------------- the boundaries

uint64_t hashBytes(uint64_t h, const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)p[i]) * 1099511628211ull;
    return h;
}

// Reads the message's lines from offset `from`: with check, whether one of them begins
// with the delimiter of either boundary made from the hash; else its hash into
// messageFiles.hash, and whether any line may be such a delimiter at all.
int scanMessage(platform::InStream& in, int64_t from, bool check, bool& hit) {
    if (seekInput(in, from) != 0) return reportError("seeking input file ", inputPath);
    char boundaries[2][boundaryCapacity];
    makeBoundary(boundaries[0], mixedBoundaryStem, messageFiles.hash);
    makeBoundary(boundaries[1], relatedBoundaryStem, messageFiles.hash);
    const size_t stemLength = sizeof "----=_Boxmender_" - 1;
    uint64_t h = 14695981039346656037ull;
    hit = false;
    char* line = lookAheadBuffer;
    // The HTML part of a multipart/alternative message, for its pictures.
    MessageFiles& m = messageFiles;
    const bool findHtml = !check && heldStructure() == AlternativeParts && m.pictures > 0;
    const size_t own = (size_t)bodyParts.boundaryLength;
    int64_t partStart = -1;
    bool inPartHeader = false, partIsHtml = false, inBody = false;
    m.htmlStart = m.htmlEnd = -1;
    for (;;) {
        const int64_t at = platform::tell(in);
        if (at >= conversionState.messageEnd) break;
        const int kind = readLine(line, lineLimit, in);
        if (kind == ReadError) return -1;
        if (kind == EndOfFile || kind == Separator) break;
        const size_t length = readerState.length;
        if (findHtml && m.htmlEnd < 0 && !readerState.continues) {
            if (!inBody) {
                inBody = kind == BlankLine;
            } else if (length >= 2 + own && mayBeDelimiter(line) && std::memcmp(line + 2, multipartBoundary, own) == 0 &&
                       (line[2 + own] == '\r' || line[2 + own] == '\n' || isBlankOrTab(line[2 + own]) ||
                        (line[2 + own] == '-' && line[3 + own] == '-'))) {
                // A delimiter line of the message's own structure.
                if (partIsHtml) {
                    m.htmlStart = partStart;
                    m.htmlEnd = at;
                }
                partStart = platform::tell(in);
                inPartHeader = true;
                partIsHtml = false;
            } else if (inPartHeader) {
                if (kind == BlankLine) inPartHeader = false;
                else if (kind == ContentTypeHeader && startsWithNoCase(contentTypeValue(line), "text/html"))
                    partIsHtml = true;
            }
        }
        if (!check) {
            // A line that may be one of the delimiters is left out of the hash: the
            // boundaries do not change with it, and the check below sees it.
            if (!readerState.continues && length >= 2 + stemLength && std::memcmp(line, "--", 2) == 0 &&
                std::memcmp(line + 2, mixedBoundaryStem, stemLength) == 0)
                hit = true;
            else
                h = hashBytes(h, line, length);
            continue;
        }
        if (readerState.continues || !mayBeDelimiter(line)) continue;
        for (const char* b : boundaries) {
            const size_t k = std::strlen(b);
            if (length >= 2 + k && std::memcmp(line + 2, b, k) == 0) hit = true;
        }
        if (hit) break;
    }
    if (!check) messageFiles.hash = h;
    return 0;
}

// Between the writings, the input at the message's header block: the message's hash,
// and a new one for as long as a line of the message begins with a delimiter of the
// boundaries made from it.
int hashMessage(platform::InStream& in) {
    const int64_t from = platform::tell(in);
    bool mayHit = false;
    if (scanMessage(in, from, false, mayHit) != 0) return -1;
    for (uint64_t attempt = 1; mayHit && attempt <= 64; ++attempt) {
        bool hit = false;
        if (scanMessage(in, from, true, hit) != 0) return -1;
        if (!hit) break;
        const uint64_t previous = messageFiles.hash;
        messageFiles.hash = hashBytes(previous, (const char*)&attempt, sizeof attempt);
    }
    return 0;
}

// The names of the found files of a message whose files stay out, for the warning.
void warnNotMoved() {
    const MessageFiles& m = messageFiles;
    const MessagePaths& p = messagePaths;
    static char names[1200];
    size_t n = 0;
    auto add = [&](const char* path) {
        if (!*path) return;
        const char* name = fileNamePart(path);
        const size_t k = std::strlen(name);
        if (n + k + 40 + std::strlen(inputPath) >= sizeof names - pathCapacity) return;
        if (n) names[n++] = ',', names[n++] = ' ';
        std::memcpy(names + n, name, k);
        n += k;
    };
    for (int i = 0; i < m.lines && i < maxKeptFiles; ++i) add(p.paths[i]);
    for (int i = 0; i < m.sent; ++i) add(p.sentPaths[i]);
    static char detail[sizeof names + pathCapacity + 16];
    names[n] = 0;
    std::snprintf(detail, sizeof detail, "%s, named in %s", names, inputPath);
    reportWarning("header too long to move into a first part; the message is written without its files:  ",
                  detail);
}

// Whether the parts of the message go around it, so that its Content-type header lines
// move into its first part.
bool partsGoAround() {
    const MessageFiles& m = messageFiles;
    const short s = heldStructure();
    if (s == MixedParts) return false;
    return !(s == RelatedParts && m.found == m.pictures);
}

// Removes one trailing separator, unless the path is the root itself.
void dropTrailingSeparator(char* path) {
    size_t n = std::strlen(path);
    if (n > 1 && path[n - 1] == platform::pathSeparator) path[n - 1] = 0;
}

}  // namespace

bool takeAttachmentOption(const char* arg) {
    const char* rest = std::strncmp(arg, "--attachments", 13) == 0 ? arg + 13 : nullptr;
    if (!rest || (*rest && *rest != '=')) return false;
    attachmentsWanted = true;
    if (!*rest) return true;
    const char* folder = rest + 1;
    SearchFolders& f = searchFolders;
    if (!*folder) {
        showUsage("Missing attachment directory", arg + 1);
    } else if (f.given == maxGivenFolders) {
        showUsage("Too many attachment directories", arg + 1);
    } else if (platform::fullPath(f.givenPaths[f.given], pathCapacity, folder) != 0) {
        showUsage("Invalid attachment directory", arg + 1);
    } else {
        dropTrailingSeparator(f.givenPaths[f.given]);
        f.given++;
    }
    return true;
}

int checkAttachmentFolders() {
    for (int i = 0; i < searchFolders.given; ++i) {
        const char* folder = searchFolders.givenPaths[i];
        if (platform::pathKind(folder) != platform::Directory)
            return reportError("Attachment directory not found:  ", folder);
    }
    return 0;
}

int findAttachmentFolders(const char* directory) {
    SearchFolders& f = searchFolders;
    f.found = 0;
    forgetFolderListings();
    char pattern[pathCapacity];
    const size_t n = std::strlen(directory);
    if (n + 2 >= (size_t)pathCapacity) return 0;
    std::memcpy(pattern, directory, n);
    pattern[n] = platform::pathSeparator;
    std::memcpy(pattern + n + 1, "*", 2);
    for (int kind = 0; kind < standardFolderCount; ++kind) {
        const char* wanted = standardFolders[kind];
        // A directory that cannot be listed is reported by the walk.
        if (platform::openListing(folderListing, pattern, platform::AllEntries) != 0) return 0;
        while (f.found < maxFoundFolders && platform::nextEntry(folderListing) == 1) {
            if (!folderListing.isDirectory) continue;
            const char* behind = startsWithNoCase(folderListing.name, wanted);
            if (!behind || *behind) continue;
            size_t e = std::strlen(folderListing.name);
            if (n + 1 + e >= (size_t)pathCapacity) continue;
            f.foundKind[f.found] = kind;
            char* path = f.foundPaths[f.found++];
            std::memcpy(path, directory, n);
            path[n] = platform::pathSeparator;
            std::memcpy(path + n + 1, folderListing.name, e + 1);
        }
        platform::closeListing(folderListing);
    }
    if (f.found == 0 && f.given == 0) {
        char detail[pathCapacity + 128];
        std::snprintf(detail, sizeof detail,
                      "%s (Attach, Attachments, Attachments Folder or Embedded); give it with --attachments=DIR",
                      directory);
        reportWarning("no attachment folder found in ", detail);
    }
    return 0;
}

void printAttachmentSummary() {
    if (!attachmentsWanted || settings.vocalLevel != Normal) return;
    std::printf("\nAttachments:  %s embedded,", formatCount(attachmentTotals.embedded, 1));
    std::printf("  %s not found.\n", formatCount(attachmentTotals.notFound, 1));
}

void resetAttachments() {
    attachmentsWanted = false;
    searchFolders.given = searchFolders.found = 0;
    attachmentTotals = AttachmentTotals();
    messageFiles.lines = messageFiles.found = messageFiles.pictures = messageFiles.sent = 0;
    missing = MissingNames();
    forgetFolderListings();
    if (messageHooks == &attachmentHooks) installMessageHooks(nullptr);
}

namespace {

// Behind a mailbox's line of counts: the names not found that were not warned of one
// by one.
void reportMissingAttachments() {
    const MissingNames m = missing;
    missing = MissingNames();
    char message[160];
    if (m.unwarned > 0) {
        std::snprintf(message, sizeof message, "%s more attachment %s not found, named in ",
                      formatCount(m.unwarned, 1), m.unwarned == 1 ? "file" : "files");
        reportWarning(message, inputPath);
    }
    if (m.sent > 0) {
        std::snprintf(message, sizeof message, "%s sent attachment %s (X-Attachments:) not found, named in ",
                      formatCount(m.sent, 1), m.sent == 1 ? "file" : "files");
        reportWarning(message, inputPath);
    }
}

}  // namespace

void noteMissingFile(const NamedFile& file) {
    attachmentTotals.notFound++;
    noteVerdict(AttachmentsNotFound, shownName(file), inputPath);
    if (file.sent) {
        missing.sent++;
        return;
    }
    if (missing.warned == warnedNamesPerMailbox) {
        missing.unwarned++;
        return;
    }
    missing.warned++;
    // The report names the missing file and the mailbox.
    char detail[keyCapacity + pathCapacity + 16];
    std::snprintf(detail, sizeof detail, "%s, named in %s", shownName(file), inputPath);
    reportWarning("attachment file not found:  ", detail);
}

void noteUnreadableFile(const char* path, const char* reason) {
    static char detail[pathCapacity + 512];  // noteVerdict keeps what fits
    std::snprintf(detail, sizeof detail, "%s; reading attachment file; %s", inputPath, reason);
    noteVerdict(AttachmentsUnreadable, path, detail);
    static char shown[2 * pathCapacity + 512];
    std::snprintf(shown, sizeof shown, "%s, named in %s; %s", path, inputPath, reason);
    reportWarning("attachment file not readable, the message is written without it:  ", shown);
}

namespace {

// A whole body line of the first writing that may name a file: when it does, the file
// is looked up; one that is found nowhere is reported and counted. A worker converting
// ahead looks nothing up: the message is left to the main thread.
void noteAttachmentLine(const char* line) {
    if (!isFileLine(line) || spoilsPiece()) return;
    static NamedFile file;
    if (!parseFileLine(line, file)) return;
    MessageFiles& m = messageFiles;
    MessagePaths& p = messagePaths;
    char scratch[pathCapacity];
    const int ordinal = m.lines++;
    char* dest = ordinal < maxKeptFiles ? p.paths[ordinal] : scratch;
    if (ordinal < maxKeptFiles) p.unreadable[ordinal] = false;
    if (lookUpFile(file, dest)) {
        if (!readsWhole(dest, ordinal)) {
            if (ordinal < maxKeptFiles) p.unreadable[ordinal] = true;
            return;
        }
        m.found++;
        if (file.embedded) m.pictures++;
        return;
    }
    dest[0] = 0;
    noteMissingFile(file);
}

void beginMessageFiles() {
    MessageFiles& m = messageFiles;
    m.lines = m.found = m.pictures = m.sent = 0;
    m.structure = SinglePart;
    m.moving = 0;
    sentLength = 0;
    headerWatch = HeaderWatch();
}

// After the first writing: the files of its X-Attachments: header, and whether the
// message is written again with its parts. A header that does not fit where it would
// move leaves the message as it is. (On a worker converting ahead nothing was found
// nor kept: a message that names a file has spoiled the piece, and it is written
// once.)
bool rewriteWithFiles() {
    MessageFiles& m = messageFiles;
    if (sentLength > 0) lookUpSentFiles();
    if (m.found + m.sent == 0) return false;
    m.found += m.sent;
    if (partsGoAround() && m.moving > holdCapacity) {
        warnNotMoved();
        return false;
    }
    return true;
}

}  // namespace

const MessageHooks attachmentHooks = {
    beginMessageFiles,          // beginWatch
    noteAttachmentLine,         // watchBodyLine
    watchHeaderLine,            // watchHeaderLine
    rewriteWithFiles,           // rewrite
    hashMessage,                // beforeRewrite
    attachmentsPending,         // beginWriting
    holdAttachmentHeader,       // holdHeaderLine
    beginAttachmentParts,       // headerEnds
    attachmentStop,             // bodyRunStop
    embedBeforeLine,            // beforeBodyLine
    finishAttachments,          // messageEnds
    reportMissingAttachments,   // mailboxEnds
    true,                       // runsAhead
};
