// Banner, usage, warnings and errors: every message the program gives goes through
// these four operations. Text from outside the program that is printed passes
// consoleText on its way.
#include "base/diagnostics.h"

#include <cstring>

#include "base/settings.h"
#include "platform/platform.h"

namespace {

// The name put before each message. It also fills the one %s in usageText, so that text serves as
// a printf format and a literal percent sign added to it must be doubled.
const char shortName[] = "boxmender";

const char usageText[] =
    "\n"
    "Usage:  %s [<options>] <dir>...\n"
    "where:  <dir> and <option> arguments may be repeated and interspersed.  <dir>\n"
    "is a required directory; all *.mbx files within that tree will be converted.\n"
#ifdef _WIN32
    "<options> may be prefaced by '-' or '/', may be upper or lower case, may be\n"
    "concatenated within a single argument, and may consist of:\n"
#else
    "<options> begin with '-' (an argument that begins with '/' is a <dir>), may be\n"
    "upper or lower case, may be concatenated within a single argument, and may\n"
    "consist of:\n"
#endif
    "  -B[+|-]  insert blank lines        -o[-|+][[=]path]  output directory\n"
    "  -C[+|-]  Content-type: header      -p[+|-]  X-Persona: header\n"
    "  -D[+|-]  Date: header              -Q[+|-]  quote from_\n"
    "  -e[+|-]  Received: header          -R[+[+]|-]  recurse\n"
    "  -F<->|<[=]0n3u4T5e> From_ address  -S[+|-]  spinner\n"
    "  -G[+|-]  tag removal               -T<->|<[=]0n1P2a>  use .toc file\n"
    "  -h, -?   help, show usage          -V<->|<[=]0s1q2N>  vocal level\n"
    "  -M[+|-]  X-Mozilla-Status(2):      -x<->|<[=][.]ext>  output files extension\n"
    "  -n[+|-]  X-Imported: header        -z[=]<+|-><tzos>  timezone offset from GMT\n"
    "Options shown upper case are on by default, ones shown lower are off; those\n"
    "taking an optional [+|-] default to + if given without either.  Input files are\n"
    "copied to the -o directory tree, with the optional -x 3-character extension; if\n"
    "-o is not given, files are not converted, only reported.  <tzos> is a\n"
    "four-digit (hhmm) timezone offset from GMT, default is system timezone.\n"
    "  --local-folders[=NAME]  the -o tree in the layout of a Mozilla profile's\n"
    "                   Local Folders: <name>.sbd folders beside mbox files <name>,\n"
    "                   mailbox files without .mbx (unless -x sets an extension);\n"
    "                   with NAME, all of it inside one top folder NAME.\n"
    "  --mac    a Mac archive: every file that begins with a From line is a\n"
    "           mailbox, whatever its name, and every directory is a folder.\n"
    "  --attachments[=dir]  embed the files named by \"Attachment Converted:\" lines:\n"
    "           looked up in each --attachments=dir, then in the Attach, Attachments,\n"
    "           Attachments Folder and Embedded folders of each <dir>.\n"
    "  --address-books=dir  the nickname files of each <dir> (NNdbase.txt and the\n"
    "           Nickname folder's .txt files) as LDIF address books in dir.\n"
    "Exit status:  0 success, 1 help shown, 2 wrong option or -o without its\n"
    "directory, 3 a run-time error (the verdict at the end tells what was not\n"
#ifdef _WIN32
    "written), 3 also when the run was interrupted (Ctrl-C, Ctrl-Break).\n";
#else
    "written), 128+n the run was ended by signal n (130 for Ctrl-C).\n";
#endif

// Picks the form of a message: one that begins with A to Z is printed as it stands, any other gets
// "Warning:" or "Error " in front. An empty message counts as not upper case, since its terminator
// lies below 'A'.
bool beginsUpperCase(const char* message) { return message[0] >= 'A' && message[0] <= 'Z'; }

bool isControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// Three buffers because one reportError call prints a cleaned message, detail and reason together.
// A fourth copy made before printing would overwrite the first. No lock guards them.
char consoleCopies[3][consoleTextLimit + 1];
char lastCause[320];
char lastText[1400];
int nextCopy = 0;

}  // namespace

// Scans first and copies only when a control byte is found, so the result may be the caller's own
// pointer, valid only as long as the argument is.
const char* consoleText(const char* text, bool keepLineEnd) {
    size_t n = std::strlen(text);
    size_t end = n;  // bytes before the line end that stays
    if (keepLineEnd && end > 0 && text[end - 1] == '\n') {
        // For "a\r\n" n is 3 and end drops to 1, so both line-end bytes stay out of the search and
        // the replacement. A CR without LF after it is still replaced.
        --end;
        if (end > 0 && text[end - 1] == '\r') --end;
    }
    size_t first = 0;
    while (first < end && !isControl((unsigned char)text[first])) ++first;
    if (first == end) return text;
    char* copy = consoleCopies[nextCopy];
    nextCopy = (nextCopy + 1) % 3;
    // Text over the limit is cut here, and a final line end goes with the part cut off. Then end
    // is pulled back so that it never lies past the copy.
    if (n > (size_t)consoleTextLimit) n = (size_t)consoleTextLimit;
    if (end > n) end = n;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)text[i];
        copy[i] = i < end && isControl(c) ? '?' : (char)c;
    }
    copy[n] = 0;
    return copy;
}

void printBanner(FILE* stream) {
    if (bannerShown) return;
    std::fprintf(stream, "Boxmender %s Mailbox Converter\n", programVersion);
    std::fprintf(stream, "Convert Eudora mailboxes to standard mbox format.\n");
    // No line break in the format: zoneSuffix carries its own CR LF.
    std::fprintf(stream, "Timezone detected as:  %s", zoneSuffix);
    bannerShown = true;
}

void printUsage(FILE* stream) {
    if (usageShown) return;
    printBanner(stream);
    std::fprintf(stream, usageText, shortName);
    usageShown = true;
}

// The usage appears at most once, but the message and exit status 2 come with every call. A null
// message prints the usage alone, and a null detail drops the second colon part.
int showUsage(const char* message, const char* detail) {
    // Whatever standard output holds comes first on a shared console.
    std::fflush(stdout);
    printUsage(stderr);
    if (message) {
        if (detail) std::fprintf(stderr, "%s:  %s:  %s.\n", shortName, consoleText(message), consoleText(detail));
        else std::fprintf(stderr, "%s:  %s.\n", shortName, consoleText(message));
    }
    exitStatus = 2;
    return 2;
}

int reportWarning(const char* message, const char* detail) {
    // Comes first so that a worker converting ahead leaves the shared buffers and both streams
    // alone; the main thread meets the same warning when it converts the piece again.
    if (spoilsPiece()) return -1;
    if (!detail) detail = "";
    if (settings.vocalLevel == Silent) return -1;
    std::fflush(stdout);
    const char* shownMessage = consoleText(message);
    const char* shownDetail = consoleText(detail);
    if (beginsUpperCase(message)) std::fprintf(stderr, "\n%s:  %s%s.\n", shortName, shownMessage, shownDetail);
    else std::fprintf(stderr, "\n%s:  Warning:  %s%s.\n", shortName, shownMessage, shownDetail);
    return -1;
}

const char* lastErrorCause() { return lastCause; }
const char* lastErrorText() { return lastText; }

// Records the error for lastErrorCause and lastErrorText before it prints, so both are filled even
// when the level is Silent. The stored texts are raw; only the printed copies pass consoleText.
int reportError(const char* message, const char* detail) {
    if (spoilsPiece()) return -1;
    // Set ahead of the Silent test, so a run that prints nothing still ends with status 3.
    exitStatus = 3;
    if (!detail) detail = "";
    // The reason belongs to the call that failed: take it before anything else runs.
    char reason[256];
    // Copied into a local buffer because the fflush below could change the system's last error.
    std::snprintf(reason, sizeof reason, "%s", platform::errorText());
    // Trims the end for the cause only: "opening input file: " becomes "opening input file",
    // giving "opening input file; Permission denied". lastText keeps the blanks and colon, since
    // the detail follows them directly.
    size_t n = std::strlen(message);
    while (n > 0 && (message[n - 1] == ' ' || message[n - 1] == ':')) --n;
    // An upper-case message is a full statement of its own, so the system's reason is left out of
    // the stored and the printed text alike.
    if (beginsUpperCase(message)) {
        std::snprintf(lastCause, sizeof lastCause, "%.*s", (int)n, message);
        std::snprintf(lastText, sizeof lastText, "%s%s", message, detail);
    } else {
        std::snprintf(lastCause, sizeof lastCause, "%.*s; %s", (int)n, message, reason);
        std::snprintf(lastText, sizeof lastText, "Error %s%s; %s", message, detail, reason);
    }
    if (settings.vocalLevel == Silent) return -1;
    std::fflush(stdout);
    const char* shownMessage = consoleText(message);
    const char* shownDetail = consoleText(detail);
    if (beginsUpperCase(message)) std::fprintf(stderr, "\n%s:  %s%s.\n", shortName, shownMessage, shownDetail);
    else std::fprintf(stderr, "\n%s:  Error %s%s; %s.\n", shortName, shownMessage, shownDetail, consoleText(reason));
    return -1;
}
