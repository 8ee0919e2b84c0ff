// The program run: run-wide texts, options, banner, the loop over directory
// arguments, the run totals and the timing report.
#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/options.h"
#include "app/verdict.h"
#include "attach/attach.h"
#include "base/diagnostics.h"
#include "base/progress.h"
#include "base/settings.h"
#include "base/verdict.h"
#include "books/books.h"
#include "text/text.h"
#include "tree/tree.h"

namespace {

const char mailboxPattern[] = "*.mbx";
constexpr char separator = platform::pathSeparator;

// Removes one trailing separator, unless the path is the root itself.
size_t dropTrailingSeparator(char* path) {
    size_t n = std::strlen(path);
    if (n > 1 && path[n - 1] == separator) path[--n] = 0;
    return n;
}

int checkOutputDirectory() {
    if (unexpandedOutputPath) return reportError("Output directory not found:  ", unexpandedOutputPath);
    if (!outputPath[0]) return 0;
    size_t n = dropTrailingSeparator(outputPath);
    if (platform::pathKind(outputPath) != platform::Directory)
        return reportError("Output directory not found:  ", outputPath);
    if (outputPath[n - 1] != separator) {
        if (n + 1 >= sizeof outputPath) return reportError("Output directory not found:  ", outputPath);
        outputPath[n] = separator;
        outputPath[n + 1] = 0;
    }
    outputMode = Convert;
    // --local-folders=NAME: every directory argument goes into the top folder.
    if (settings.topFolder[0]) return openTopFolder();
    return 0;
}

// The directories given so far, by identity: one given twice (or by two spellings)
// is walked once. Beyond the table's room every directory is walked.
constexpr int maxArguments = 256;
platform::FileIdentity argumentIdentities[maxArguments];
int argumentCount = 0;

bool givenAlready(const platform::FileIdentity& id) {
    for (int k = 0; k < argumentCount; ++k) {
        if (platform::sameFile(argumentIdentities[k], id)) return true;
    }
    if (argumentCount < maxArguments) argumentIdentities[argumentCount++] = id;
    return false;
}

constexpr int argumentSkipped = 1;

// Forms inputPath for one directory argument and walks it: 0, argumentSkipped (the
// directory was given already) or -1.
int convertArgument(const char* arg) {
    if (platform::fullPath(inputPath, sizeof inputPath, arg) != 0) {
        inputPath[0] = 0;
        return reportError("Invalid input path:  ", arg);
    }
    size_t n = dropTrailingSeparator(inputPath);
    if (platform::pathKind(inputPath) != platform::Directory)
        return reportError("Input directory not found:  ", inputPath);
    bool needSeparator = inputPath[n - 1] != separator;
    if (n + needSeparator + sizeof mailboxPattern > sizeof inputPath) {
        return reportError("Invalid input path:  ", arg);
    }
    if (givenAlready(platform::identityOfPath(inputPath))) {
        reportWarning("skipping directory; given already:  ", inputPath);
        return argumentSkipped;
    }
    if (attachmentsWanted && findAttachmentFolders(inputPath) != 0) return -1;
    if (needSeparator) inputPath[n++] = separator;
    std::memcpy(inputPath + n, mailboxPattern, sizeof mailboxPattern);
    return walkDirectory();
}

void printTimingReport() {
    std::printf("\nProgram begin time:  %s", runStamp);
    endTime = platform::currentTime();
    char endStamp[40];
    formStamp(platform::localCalendar(endTime), "\n", endStamp, sizeof endStamp);
    std::printf("Program end   time:  %s", endStamp);
    std::printf("Program run   time:  %lld seconds.\n", (long long)(endTime - startTime));
}

}  // namespace

long determineZoneOffset(const char* tz) {
    if (tz && std::strlen(tz) >= 4 && isAsciiLetter(tz[0]) && isAsciiLetter(tz[1]) && isAsciiLetter(tz[2])) {
        const char* p = tz + 3;
        bool signedNumber = (*p == '+' || *p == '-') && isAsciiDigit(p[1]);
        if (signedNumber || isAsciiDigit(*p)) {
            bool east = *p == '-';
            if (signedNumber) p++;
            // Two hour digits at most fit the zone suffix: 100 hours or more falls back.
            long hours = 0;
            while (isAsciiDigit(*p) && hours < 100) hours = hours * 10 + (*p++ - '0');
            if (hours < 100) return (east ? -hours : hours) * 3600;
        }
    }
    return platform::systemZoneWest();
}

void formZoneSuffix(long offsetWest, char* dest) {
    char sign = offsetWest < 0 ? '+' : '-';
    long minutes = (offsetWest < 0 ? -offsetWest : offsetWest) / 60;
    std::snprintf(dest, 8, "%c%02ld%02ld\r\n", sign, (minutes / 60) % 100, minutes % 60);
}

void formStamp(const platform::CalendarTime& t, const char* lineEnd, char* dest, size_t capacity) {
    int weekday = t.weekday >= 0 && t.weekday < 7 ? t.weekday : 0;
    int month = t.month >= 0 && t.month < 12 ? t.month : 0;
    int n = std::snprintf(dest, capacity, "%s %s %02d %02d:%02d:%02d %4d", weekdayNames[weekday],
                          monthNames[month], t.day, t.hour, t.minute, t.second, t.year);
    if (n >= 0 && (size_t)n < capacity) copyBounded(dest + n, lineEnd, capacity - (size_t)n);
}

void prepareRunTexts() {
    startTime = platform::currentTime();
    formStamp(platform::localCalendar(startTime), "\r\n", runStamp, sizeof runStamp);
    std::snprintf(receivedTemplate, sizeof receivedTemplate, "Received: Boxmender [%s]; ", programVersion);
    std::memcpy(dateLine, "Date: ", 6);
    formZoneSuffix(zoneOffsetWest, zoneSuffix);
}

int processArguments(int argc, char** argv) {
    argumentCount = 0;
    int result = checkOutputDirectory();
    if (result == 0 && attachmentsWanted) result = checkAttachmentFolders();
    installMessageHooks(attachmentsWanted ? &attachmentHooks : nullptr);
    if (result == 0) result = checkAddressBookDirectory();
    bool optionsEnded = false;
    for (int i = 1; result == 0 && i < argc; ++i) {
        ArgumentKind kind = argumentKind(argv[i], optionsEnded);
        if (kind == EndOfOptions) optionsEnded = true;
        if (kind != DirectoryArgument) continue;
        result = convertArgument(argv[i]);
        if (result == argumentSkipped) {
            result = 0;
            continue;
        }
        if (result == 0) result = convertAddressBooks(argv[i]);
        if (result == 0 && settings.vocalLevel == Normal) {
            std::printf("\nTOTALS:%13s", "");
            printTotalsColumns(runTotals);
            flushStandardOutput();
        }
    }
    if (result != 0) noteRunEnded(lastErrorText());
    return result;
}

int runSteps(int argc, char** argv) {
    prepareRunTexts();
    int parsed = parseOptions(argc, argv);
    if (parsed == versionPrinted) {
        exitStatus = 0;
        return 0;
    }
    if (parsed == helpPrinted) return 0;
    if (parsed != 0) return exitStatus;
    // The spinner's backspaces are for a terminal: in a file or a pipe they are noise,
    // unless -S asks for them.
    if (!settings.spinnerGiven && !platform::standardOutputIsTerminal()) settings.spinner = 0;
    if (settings.vocalLevel == Normal) printBanner(stdout);
    processArguments(argc, argv);
    printAttachmentSummary();
    printVerdict();
    if (settings.vocalLevel == Normal) printTimingReport();
    return exitStatus;
}

namespace {

// Says on standard error, from the interruption handler, which mailbox was not
// written (its unfinished output is gone by now).
void sayInterrupted(int, const char* note) {
    if (settings.vocalLevel == Silent) return;
    if (note != nullptr && note[0]) {
        platform::writeStandardError("\nboxmender:  Interrupted; mailbox not written:  ");
        platform::writeStandardError(note);
        platform::writeStandardError(".\n");
    } else {
        platform::writeStandardError("\nboxmender:  Interrupted.\n");
    }
}

}  // namespace

void runProgram(int argc, char** argv) {
    platform::installInterruptHandler(sayInterrupted);
    int status = runSteps(argc, argv);
    // The last of standard output: a write error there is a failure of the run too.
    if (!flushStandardOutput()) status = exitStatus;
    std::fflush(stderr);
    std::exit(status);
}
