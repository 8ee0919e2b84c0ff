// Banner, usage, warnings and errors: every message the program gives goes through
// these four operations.
#include "app/diagnostics.h"

#include "app/settings.h"
#include "platform/platform.h"

namespace {

// Reports go to standard error; only the banner goes to a stream the caller picks. bannerShown and
// usageShown keep those two texts to one printing until resetRunState clears them, and exitStatus
// carries the outcome on to runSteps. Warnings and errors print nothing at the Silent level, while
// showUsage does not look at the level.
const char shortName[] = "boxmender";

// Used as a format string: its one %s takes shortName, so a literal percent sign added here must
// be doubled.
const char usageText[] =
    "\n"
    "Usage:  %s [<options>] <dir>...\n"
    "where:  <dir> and <option> arguments may be repeated and interspersed.  <dir>\n"
    "is a required directory; all *.mbx files within that tree will be converted.\n"
    "<options> may be prefaced by '-' or '/', may be upper or lower case, may be\n"
    "concatenated within a single argument, and may consist of:\n"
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
    "  --attachments[=dir]  embed the files named by \"Attachment Converted:\" lines:\n"
    "           looked up in each --attachments=dir, then in the Attach, Attachments,\n"
    "           Attachments Folder and Embedded folders of each <dir>.\n";

// Picks the message form by ASCII capital: "Output directory not found:  " is printed as it
// stands, "seeking input file " gets a lead-in word. An empty message counts as lower case; null
// is not allowed.
bool beginsUpperCase(const char* message) { return message[0] >= 'A' && message[0] <= 'Z'; }

}  // namespace

void printBanner(FILE* stream) {
    if (bannerShown) return;
    std::fprintf(stream, "Boxmender %s Mailbox Converter\n", programVersion);
    std::fprintf(stream, "Convert Eudora mailboxes to standard mbox format.\n");
    // No line end in the format, because zoneSuffix brings its own: an offset of 3600 is held as
    // "-0100" with CR LF.
    std::fprintf(stream, "Timezone detected as:  %s", zoneSuffix);
    bannerShown = true;
}

int showUsage(const char* message, const char* detail) {
    // Whatever standard output holds comes first on a shared console.
    std::fflush(stdout);
    if (!usageShown) {
        printBanner(stderr);
        std::fprintf(stderr, usageText, shortName);
        usageShown = true;
    }
    if (message) {
        if (detail) std::fprintf(stderr, "%s:  %s:  %s.\n", shortName, message, detail);
        else std::fprintf(stderr, "%s:  %s.\n", shortName, message);
    }
    // Replaces any earlier status. showHelp sets 1 after this call, so a wrong option after -h
    // ends with 2, and one before it with 1.
    exitStatus = 2;
    return 2;
}

int reportWarning(const char* message, const char* detail) {
    // A null detail must not reach %s.
    if (!detail) detail = "";
    if (settings.vocalLevel == Silent) return -1;
    std::fflush(stdout);
    if (beginsUpperCase(message)) std::fprintf(stderr, "\n%s:  %s%s.\n", shortName, message, detail);
    else std::fprintf(stderr, "\n%s:  Warning:  %s%s.\n", shortName, message, detail);
    return -1;
}

int reportError(const char* message, const char* detail) {
    exitStatus = 3;
    if (!detail) detail = "";
    // Silent drops only the text: the status is already 3 by now.
    if (settings.vocalLevel == Silent) return -1;
    // The reason belongs to the call that failed: take it before anything else runs.
    char reason[256];
    std::snprintf(reason, sizeof reason, "%s", platform::errorText());
    std::fflush(stdout);
    if (beginsUpperCase(message)) std::fprintf(stderr, "\n%s:  %s%s.\n", shortName, message, detail);
    else std::fprintf(stderr, "\n%s:  Error %s%s; %s.\n", shortName, message, detail, reason);
    return -1;
}
