// The directory walk: one directory of a mailbox tree, its mailboxes first, then the
// subdirectories that the recursion setting admits, depth first, mirrored into the
// output tree under their display names.
//
// The walk works on the shared path buffers: inputPath holds the directory, a
// separator and the pattern on entry, and the walk rewrites that last component in
// place; outputPath (convert mode) holds the mirrored output directory with a final
// separator, and grows by one folder name per level. Both are restored on return.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/diagnostics.h"
#include "base/progress.h"
#include "base/settings.h"
#include "base/verdict.h"
#include "convert/convert.h"
#include "text/text.h"
#include "tree/tree.h"

namespace {

constexpr char separator = platform::pathSeparator;
constexpr size_t pathLimit = (size_t)pathCapacity - 1;  // characters in a path buffer
constexpr char mapFileName[] = "descmap.pce";
constexpr size_t mapNameLength = sizeof mapFileName - 1;
constexpr char subdirectoryPattern[] = "*.*";

// The mail client's own folders that hold no mail: its attachment folders (those the
// attachments search knows) and its address book and spool folders. A Mac archive's
// walk (--mac) passes over them.
const char* const nonMailFolders[] = {"Attach", "Attachments", "Attachments Folder", "Embedded",
                                      "Nickname", "Spool"};

// Every level adds at least two characters ("x" and a separator) to inputPath, so the
// path limit keeps the depth below this.
constexpr int maxDepth = pathCapacity / 2 + 2;

// What each walk level on the current path keeps open while its subdirectories are
// walked: its listing and its folder name map.
struct Level {
    platform::DirListing listing;
    platform::InStream map;
    unsigned char mapBuffer[4096];
    char pattern[256];                    // the last component of inputPath at entry
    char mapName[mapNameLength + 1];      // the map's file name as found (letter case)
};

// A level is made when the walk first reaches its depth: made all at start-up, the
// levels of the deepest possible path would fill 3 MiB of memory that the walk of an
// ordinary tree never uses.
alignas(Level) unsigned char levelStorage[maxDepth][sizeof(Level)];
int levelsMade = 0;
Level& levelAt(int d) {
    while (levelsMade <= d) new (levelStorage[levelsMade++]) Level();
    return *std::launder(reinterpret_cast<Level*>(levelStorage[d]));
}
// Identities of the directories on the current walk path, level 0 first.
platform::FileIdentity pathIdentities[maxDepth];
int depth = 0;
// The output root of the run (convert mode), taken when a top-level walk begins.
platform::FileIdentity outputRoot;

// Reports a failure about the directory whose path ends at directoryEnd in the path
// buffer (behind its separator): the report names the directory without that
// separator. The buffer is left as it was.
int reportForDirectory(const char* message, char* path, size_t directoryEnd) {
    size_t cut = directoryEnd > 1 ? directoryEnd - 1 : directoryEnd;  // a lone root stays
    char kept = path[cut];
    path[cut] = 0;
    reportError(message, path);
    path[cut] = kept;
    return -1;
}

int reportListingError(size_t directoryEnd) {
    return reportForDirectory("listing directory ", inputPath, directoryEnd);
}

// A name does not fit behind the directory: the report names the directory.
int reportTooLong(char* path, size_t directoryEnd) {
    return reportForDirectory("Path too long:  ", path, directoryEnd);
}

// Writes text at position at of a path buffer, terminated. The caller checked the length.
void putAt(char* path, size_t at, const char* text) {
    std::memcpy(path + at, text, std::strlen(text) + 1);
}

// folderMapPath for the directory whose path ends at directoryEnd in inputPath.
void formFolderMapPath(size_t directoryEnd, const char* name) {
    std::memcpy(folderMapPath, inputPath, directoryEnd);
    putAt(folderMapPath, directoryEnd, name);
}

bool equalNoCase(const char* a, const char* b) {
    const char* rest = startsWithNoCase(a, b);
    return rest != nullptr && *rest == 0;
}

bool isNonMailFolder(const char* name) {
    for (const char* folder : nonMailFolders) {
        if (equalNoCase(name, folder)) return true;
    }
    return false;
}

// Mailboxes of the walk of the current directory argument: every file handed to a job.
uint32_t mailboxesFound = 0;

// Whether the file at path begins with a separator line (zero bytes left out, as the
// line reader leaves them out).
unsigned char firstLineBuffer[4096];
char firstLine[lineCapacity];
bool beginsWithSeparator(const char* path) {
    platform::InStream file;
    if (platform::openInput(file, path, firstLineBuffer, sizeof firstLineBuffer) != 0) return false;
    size_t n = 0;
    while (n + 1 < sizeof firstLine) {
        int c = platform::readByte(file);
        if (c < 0) break;
        if (c == 0) continue;
        if (c == '\r' || c == '\n') break;
        if (n == 0 && c != 'F' && c != 'f') break;
        firstLine[n++] = (char)c;
    }
    firstLine[n] = 0;
    platform::closeInput(file);
    return n > 0 && isSeparatorLine(firstLine) != nullptr;
}

// Whether a file that the mailbox pass lists is a mailbox: a *.mbx file; with --mac,
// also any other file that begins with a separator line, index and map files aside.
// inputPath holds the file's path.
bool isMailboxFile(const char* name) {
    if (equalNoCase(extensionPart(name), ".mbx")) return true;
    if (!settings.mac || equalNoCase(extensionPart(name), ".toc") || equalNoCase(name, mapFileName))
        return false;
    return beginsWithSeparator(inputPath);
}

bool onCurrentPath(const platform::FileIdentity& id) {
    for (int i = 0; i <= depth; ++i) {
        if (platform::sameFile(pathIdentities[i], id)) return true;
    }
    return false;
}

// Whether the directory at inputPath belongs to the output tree: it is the output root,
// or the output root is nearer above it (as the file system holds it, however the
// walk got there) than the input root. An input tree that lies inside the output
// tree is walked as usual.
bool insideOutputTree(const platform::FileIdentity& identity) {
    if (platform::sameFile(identity, outputRoot)) return true;
    const platform::FileIdentity roots[2] = {pathIdentities[0], outputRoot};
    return platform::nearestAncestor(inputPath, roots, 2) == 1;
}

void printTotals(const RunTotals& snapshot) {
    std::printf("\nTotals for %s:\n                    ", consoleText(inputPath));
    std::printf("%s ", formatCount(runTotals.mailboxes - snapshot.mailboxes, 11));
    std::printf("%s ", formatCount(runTotals.fragments - snapshot.fragments, 11));
    std::printf("%s ", formatCount(runTotals.recoveredMessages - snapshot.recoveredMessages, 11));
    std::printf("%s ", formatCount(runTotals.modifiedMessages - snapshot.modifiedMessages, 11));
    std::printf("%s\n", formatCount(runTotals.messages - snapshot.messages, 11));
    flushStandardOutput();
}

// The subdirectory pass of the level at the current depth. 0 or -1.
int walkSubdirectories(Level& level, size_t directoryEnd, platform::InStream* map) {
    size_t outputEnd = std::strlen(outputPath);
    size_t patternLength = std::strlen(level.pattern);
    putAt(inputPath, directoryEnd, subdirectoryPattern);
    if (platform::openListing(level.listing, inputPath, platform::AllEntries) != 0)
        return reportListingError(directoryEnd);

    int result = 0;
    for (;;) {
        int got = platform::nextEntry(level.listing);
        if (got == 0) break;
        if (got < 0) {
            result = reportListingError(directoryEnd);
            break;
        }
        const char* name = level.listing.name;
        if (!level.listing.isDirectory || name[0] == '.') continue;
        bool isFolder = equalNoCase(extensionPart(name), ".fol");
        // A Mac archive's folders are plain directories: every one is walked, but for
        // the client's own that hold no mail.
        if (settings.recursion == 1 && !isFolder && !settings.mac) continue;
        if (settings.mac && isNonMailFolder(name)) continue;

        size_t nameLength = std::strlen(name);
        if (directoryEnd + nameLength + 1 + patternLength > pathLimit || depth + 1 >= maxDepth) {
            result = reportTooLong(inputPath, directoryEnd);
            break;
        }
        putAt(inputPath, directoryEnd, name);
        platform::FileIdentity identity = platform::identityOfPath(inputPath);
        if (outputMode == Convert && insideOutputTree(identity)) {
            reportWarning("skipping output directory:  ", inputPath);
            continue;
        }
        if (onCurrentPath(identity)) {
            reportWarning("skipping directory cycle:  ", inputPath);
            continue;
        }
        inputPath[directoryEnd + nameLength] = separator;
        putAt(inputPath, directoryEnd + nameLength + 1, level.pattern);

        if (outputMode == Convert) {
            const char* displayName = nullptr;
            int looked = lookupFolderName(name, map, &displayName);
            if (looked == LookupFailed) {
                result = -1;
                break;
            }
            // A mapped folder keeps its ".fol" behind the display name.
            const char* folderTail = looked == Mapped && isFolder ? ".fol" : "";
            const char* folderName = looked == Mapped ? displayName : name;
            size_t folderLength = std::strlen(folderName);
            if (settings.localFolders) {
                LayoutName layout = profileLayoutName(name, looked == Mapped ? displayName : nullptr,
                                                      isFolder ? FolderEntry : OtherDirectoryEntry);
                folderName = layout.stem;
                folderLength = layout.stemLength;
                folderTail = layout.tail;
            }
            size_t tailLength = std::strlen(folderTail);
            if (outputEnd + folderLength + tailLength + 1 > pathLimit) {
                result = reportTooLong(outputPath, outputEnd);
                break;
            }
            std::memcpy(outputPath + outputEnd, folderName, folderLength);
            putAt(outputPath, outputEnd + folderLength, folderTail);

            platform::PathKind kind = platform::pathKind(outputPath);
            // A link whose target is missing stands there too, and is no directory.
            if (kind == platform::Missing && platform::entryExists(outputPath)) kind = platform::File;
            if (kind == platform::Missing) {
                if (platform::makeDirectory(outputPath) != 0) {
                    result = reportError("creating output directory ", outputPath);
                    break;
                }
            } else if (kind != platform::Directory) {
                platform::setErrorCode(EEXIST);
                result = reportError("creating dir; file exists:  ", outputPath);
                break;
            }
            if (settings.localFolders && addFolderMailbox() != 0) {
                result = -1;
                break;
            }
            size_t end = outputEnd + folderLength + tailLength;
            outputPath[end] = separator;
            outputPath[end + 1] = 0;
        }

        ++depth;
        pathIdentities[depth] = identity;
        int walked = walkDirectory();
        --depth;
        // The nested walk formed its own map path in the shared buffer.
        formFolderMapPath(directoryEnd, level.mapName);
        if (outputMode == Convert) outputPath[outputEnd] = 0;
        if (walked != 0) {
            result = -1;
            break;
        }
    }
    if (outputMode == Convert) outputPath[outputEnd] = 0;
    platform::closeListing(level.listing);
    return result;
}

// The files that a Mac archive's walk (--mac) would take as mailboxes, in and below
// the directory whose path ends at directoryEnd in inputPath (behind its separator),
// in the directories that walk would enter; d is the level whose listing it may use.
// inputPath is left as it was up to directoryEnd.
uint32_t countMacMailboxes(size_t directoryEnd, int d) {
    Level& level = levelAt(d);
    putAt(inputPath, directoryEnd, subdirectoryPattern);
    if (platform::openListing(level.listing, inputPath, platform::AllEntries) != 0) return 0;
    uint32_t count = 0;
    while (platform::nextEntry(level.listing) == 1) {
        const char* name = level.listing.name;
        size_t nameLength = std::strlen(name);
        if (directoryEnd + nameLength + 1 + sizeof subdirectoryPattern > pathLimit) continue;
        putAt(inputPath, directoryEnd, name);
        if (!level.listing.isDirectory) {
            if (!equalNoCase(extensionPart(name), ".toc") && !equalNoCase(name, mapFileName) &&
                beginsWithSeparator(inputPath))
                ++count;
            continue;
        }
        if (name[0] == '.' || settings.recursion == 0 || isNonMailFolder(name) || d + 1 >= maxDepth) continue;
        platform::FileIdentity identity = platform::identityOfPath(inputPath);
        if (outputMode == Convert && insideOutputTree(identity)) continue;
        bool cycle = false;
        for (int i = 0; i <= d; ++i) cycle = cycle || platform::sameFile(pathIdentities[i], identity);
        if (cycle) continue;
        pathIdentities[d + 1] = identity;
        inputPath[directoryEnd + nameLength] = separator;
        count += countMacMailboxes(directoryEnd + nameLength + 1, d + 1);
    }
    platform::closeListing(level.listing);
    return count;
}

// The warning for a directory argument under which the walk found no mailbox; when
// files there begin with a separator line, as a Mac archive's mailboxes do, it says
// how many and which option takes them. inputPath holds the directory and the pattern.
void warnNoMailbox(size_t directoryEnd) {
    if (settings.vocalLevel == Silent) return;
    uint32_t count = settings.mac ? 0 : countMacMailboxes(directoryEnd, 0);
    putAt(inputPath, directoryEnd, levelAt(0).pattern);
    char message[200];
    if (count == 0) {
        std::snprintf(message, sizeof message, "no mailbox found:  ");
    } else {
        std::snprintf(message, sizeof message,
                      "no mailbox found; %lu %s with a separator line, as the mailboxes of a Mac "
                      "archive do (--mac converts them):  ",
                      (unsigned long)count, count == 1 ? "file begins" : "files begin");
    }
    size_t cut = directoryEnd > 1 ? directoryEnd - 1 : directoryEnd;  // a lone root stays
    char kept = inputPath[cut];
    inputPath[cut] = 0;
    reportWarning(message, inputPath);
    inputPath[cut] = kept;
}

}  // namespace

int walkDirectory() {
    Level& level = levelAt(depth);
    char* patternStart = fileNamePart(inputPath);
    size_t directoryEnd = (size_t)(patternStart - inputPath);

    if (depth == 0) {
        outputRoot = outputMode == Convert ? platform::identityOfPath(outputPath)
                                           : platform::FileIdentity();
        char kept = inputPath[directoryEnd];
        inputPath[directoryEnd] = 0;
        pathIdentities[0] = platform::identityOfPath(inputPath);
        inputPath[directoryEnd] = kept;
    }

    if (settings.vocalLevel == Normal) {
        std::printf("\nConverting %s:\n", consoleText(inputPath));
        flushStandardOutput();
    }
    RunTotals snapshot = runTotals;
    uint32_t foundBefore = mailboxesFound;
    copyBounded(level.pattern, patternStart, sizeof level.pattern);

    int result = 0;
    bool mapOpen = false;
    level.mapName[0] = 0;
    if (directoryEnd + mapNameLength > pathLimit) {
        folderMapPath[0] = 0;
        result = reportTooLong(inputPath, directoryEnd);
    } else {
        formFolderMapPath(directoryEnd, mapFileName);
        platform::resolveNameNoCase(folderMapPath);
        copyBounded(level.mapName, folderMapPath + directoryEnd, sizeof level.mapName);
        platform::PathKind kind = platform::pathKind(folderMapPath);
        int opened = kind == platform::Missing ? -1
                                               : platform::openInput(level.map, folderMapPath,
                                                                     level.mapBuffer,
                                                                     sizeof level.mapBuffer);
        if (kind == platform::Missing) {
            reportWarning("no descmap.pce file; converting without:  ", folderMapPath);
        } else if (opened == platform::notRegularFile) {
            // A directory, a FIFO or a device: no map to read; the names stay as they are.
            reportWarning("descmap.pce file is not a regular file; converting without:  ",
                          folderMapPath);
        } else if (opened != 0) {
            result = reportError("opening descmap.pce file ", folderMapPath);
        } else {
            mapOpen = true;
        }
    }
    platform::InStream* map = mapOpen ? &level.map : nullptr;

    // Mailbox pass.
    if (result == 0) {
        // A Mac archive's mailboxes have any name: every file is listed and tested.
        if (settings.mac) putAt(inputPath, directoryEnd, subdirectoryPattern);
        int listed = platform::openListing(level.listing, inputPath, platform::NonDirectories);
        putAt(inputPath, directoryEnd, level.pattern);
        if (listed != 0) {
            result = reportListingError(directoryEnd);
        } else {
            for (;;) {
                int got = platform::nextEntry(level.listing);
                if (got == 0) break;
                if (got < 0) {
                    result = reportListingError(directoryEnd);
                    break;
                }
                if (directoryEnd + std::strlen(level.listing.name) > pathLimit) {
                    result = reportTooLong(inputPath, directoryEnd);
                    break;
                }
                putAt(inputPath, directoryEnd, level.listing.name);
                if (settings.mac && !isMailboxFile(level.listing.name)) continue;
                ++mailboxesFound;
                if (!level.listing.isRegular) {
                    // A FIFO, a device or a link that leads nowhere: nothing to read whole.
                    reportWarning("skipping mailbox; not a regular file:  ", inputPath);
                    noteVerdict(SkippedMailboxes, inputPath, "not a regular file");
                    continue;
                }
                if (convertMailbox(map) < 0) {
                    result = -1;
                    break;
                }
            }
            platform::closeListing(level.listing);
        }
    }

    if (result == 0 && settings.recursion != 0)
        result = walkSubdirectories(level, directoryEnd, map);

    putAt(inputPath, directoryEnd, level.pattern);
    if (mapOpen && platform::closeInput(level.map) != 0)
        result = reportError("closing descmap.pce file ", folderMapPath);

    if (result == 0 && depth == 0 && mailboxesFound == foundBefore) warnNoMailbox(directoryEnd);
    if (result == 0 && settings.vocalLevel == Normal) printTotals(snapshot);
    return result;
}
