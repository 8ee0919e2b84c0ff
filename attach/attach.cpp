// Attachments: the option, the search folders of a run, the look-up of every file a
// message names while it is written first, the table of hooks the run installs, and
// the line of counts at the end of the run.
#include "attach/attach.h"

#include <cstdio>
#include <cstring>

#include "attach/files.h"
#include "attach/message.h"
#include "base/diagnostics.h"
#include "base/progress.h"
#include "convert/convert.h"
#include "convert/reader_state.h"
#include "text/text.h"

MessageFiles messageFiles;

namespace {

// The folders the mail client keeps its attachments in, beside its mailboxes.
const char* const standardFolders[] = {"Attach", "Attachments", "Attachments Folder", "Embedded"};

platform::DirListing folderListing;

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
    char pattern[pathCapacity];
    const size_t n = std::strlen(directory);
    if (n + 2 >= (size_t)pathCapacity) return 0;
    std::memcpy(pattern, directory, n);
    pattern[n] = platform::pathSeparator;
    std::memcpy(pattern + n + 1, "*", 2);
    for (const char* wanted : standardFolders) {
        // A directory that cannot be listed is reported by the walk.
        if (platform::openListing(folderListing, pattern, platform::AllEntries) != 0) return 0;
        while (f.found < maxFoundFolders && platform::nextEntry(folderListing) == 1) {
            if (!folderListing.isDirectory) continue;
            const char* behind = startsWithNoCase(folderListing.name, wanted);
            if (!behind || *behind) continue;
            size_t e = std::strlen(folderListing.name);
            if (n + 1 + e >= (size_t)pathCapacity) continue;
            char* path = f.foundPaths[f.found++];
            std::memcpy(path, directory, n);
            path[n] = platform::pathSeparator;
            std::memcpy(path + n + 1, folderListing.name, e + 1);
        }
        platform::closeListing(folderListing);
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
    messageFiles.lines = messageFiles.found = 0;
    if (messageHooks == &attachmentHooks) installMessageHooks(nullptr);
}

namespace {

// A whole body line of the first writing that may name a file: when it does, the file
// is looked up; one that is found nowhere is reported and counted.
void noteAttachmentLine(const char* line) {
    static NamedFile file;
    if (!parseFileLine(line, file)) return;
    MessageFiles& m = messageFiles;
    char scratch[pathCapacity];
    char* dest = m.lines < maxKeptFiles ? m.paths[m.lines] : scratch;
    m.lines++;
    if (lookUpFile(file, dest)) {
        m.found++;
        return;
    }
    dest[0] = 0;
    attachmentTotals.notFound++;
    // The report names the missing file and the mailbox.
    char detail[2 * pathCapacity + 16];
    std::snprintf(detail, sizeof detail, "%s, named in %s", file.name[0] ? file.name : "\"\"", inputPath);
    reportWarning("attachment file not found:  ", detail);
}

void beginMessageFiles() { messageFiles.lines = messageFiles.found = 0; }
bool foundMessageFiles() { return messageFiles.found > 0; }

}  // namespace

const MessageHooks attachmentHooks = {
    beginMessageFiles,     // beginWatch
    noteAttachmentLine,    // watchBodyLine
    nullptr,               // watchHeaderLine
    foundMessageFiles,     // rewrite
    nullptr,               // beforeRewrite
    attachmentsPending,    // beginWriting
    holdAttachmentHeader,  // holdHeaderLine
    beginAttachmentParts,  // headerEnds
    attachmentStop,        // bodyRunStop
    embedBeforeLine,       // beforeBodyLine
    finishAttachments,     // messageEnds
};
