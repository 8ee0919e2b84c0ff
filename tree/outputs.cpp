// The output files of the run. Every output file the run opens is recorded by its
// file identity, so that no mailbox lands on a file that another mailbox of the same
// run wrote: the later one gets a free name instead. (Folders whose names map to one
// output folder share it; the files in it are kept apart the same way.) The file system itself tells whether two
// paths name one file, so names compare the way it compares them (letter case
// ignored on Windows and on such volumes elsewhere, links followed).
//
// The empty mbox files that the run makes for folders (in the profile layout) are
// recorded too, apart: a mailbox of the same name that comes later in the run goes
// into such a file while it is empty, where it would otherwise be skipped as an
// existing output.
//
// The record is a fixed table. When it is full, what the run wrote can no longer be
// told from what was there before, and the run keeps to what loses nothing: an
// existing output file is never replaced (under -o+ the mailbox gets a free name,
// without it the mailbox is skipped as usual).

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "text/text.h"
#include "tree/tree.h"

namespace {

constexpr size_t slotCount = size_t(1) << 15;  // a power of two
constexpr size_t mask = slotCount - 1;

uint64_t slotDevice[slotCount];
uint64_t slotIndex[slotCount];
// The file's generation where the system tells it (0: not told): another run that
// replaces a file of this run frees its identity, and a new file may get it.
uint32_t slotGeneration[slotCount];
// 0 free; else what the run made of the file.
enum : unsigned char { FreeSlot = 0, WrittenFile = 1, FolderFile = 2 };
unsigned char slotUsed[slotCount];
size_t recorded = 0;
size_t limit = outputRecordCapacity;
bool full = false;

// The path that was taken, and the detail of the warning that names both paths.
char takenPath[pathCapacity];
char detail[3 * pathCapacity + 32];

size_t slotOf(const platform::FileIdentity& id) {
    uint64_t h = (id.device * 0x9E3779B97F4A7C15ull) ^ id.index;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return (size_t)h & mask;
}

// The slot that holds the identity, or the empty slot where it would go. The table
// always has an empty slot (limit < slotCount), so the probe ends.
size_t find(const platform::FileIdentity& id) {
    size_t i = slotOf(id);
    while (slotUsed[i] && !(slotDevice[i] == id.device && slotIndex[i] == id.index)) i = (i + 1) & mask;
    return i;
}

// Whether the slot's file is the one at the path: not when both generations are known
// and differ (the recorded file is gone, and another has its identity).
bool sameGeneration(size_t i, const char* path) {
    if (slotGeneration[i] == 0) return true;
    const uint32_t g = platform::generationOfPath(path);
    return g == 0 || g == slotGeneration[i];
}

bool isRecorded(const platform::FileIdentity& id, const char* path) {
    if (!id.valid) return false;
    const size_t i = find(id);
    return slotUsed[i] == WrittenFile && sameGeneration(i, path);
}

// Records the identity as what; a folder file that a mailbox has been written into
// becomes a written file.
void record(const char* path, unsigned char what) {
    platform::FileIdentity id = platform::identityOfPath(path);
    if (!id.valid) return;
    size_t i = find(id);
    if (slotUsed[i]) {
        if (!sameGeneration(i, path)) {
            // Another file now: recorded afresh.
            slotUsed[i] = what;
            slotGeneration[i] = platform::generationOfPath(path);
            return;
        }
        if (what == WrittenFile) slotUsed[i] = WrittenFile;
        return;
    }
    if (recorded >= limit) {
        if (!full) {
            full = true;
            reportWarning("too many output files to keep track of; from here on no "
                          "existing output file is replaced:  ",
                          path);
        }
        return;
    }
    slotUsed[i] = what;
    slotDevice[i] = id.device;
    slotIndex[i] = id.index;
    slotGeneration[i] = platform::generationOfPath(path);
    ++recorded;
}

// Whether a mailbox of this run may not use the path.
bool taken(const char* path) {
    if (isRecorded(platform::identityOfPath(path), path)) return true;
    return full && settings.overwriteOutput && platform::entryExists(path);
}

}  // namespace

void resetOutputRecord(size_t newLimit) {
    if (recorded > 0) std::memset(slotUsed, 0, sizeof slotUsed);
    recorded = 0;
    limit = newLimit < outputRecordCapacity ? newLimit : outputRecordCapacity;
    full = false;
}

void recordOutput(const char* path) { record(path, WrittenFile); }

void recordFolderFile(const char* path) { record(path, FolderFile); }

bool ownEmptyFolderFile(const char* path) {
    platform::FileIdentity id = platform::identityOfPath(path);
    if (!id.valid) return false;
    const size_t slot = find(id);
    if (slotUsed[slot] != FolderFile || !sameGeneration(slot, path)) return false;
    platform::InStream file;
    unsigned char buffer[16];
    if (platform::openInput(file, path, buffer, sizeof buffer) != 0) return false;
    bool empty = platform::readByte(file) < 0 && !platform::hasError(file);
    platform::closeInput(file);
    return empty;
}

int avoidOutputTaken(const char* source, size_t sourceLength) {
    if (!taken(outputPath)) return 0;
    copyBounded(takenPath, outputPath, sizeof takenPath);
    // The free name: "-2", "-3", ... before the extension of the last component.
    size_t stem = (size_t)(extensionPart(outputPath) - outputPath);
    const char* tail = takenPath + stem;
    size_t tailLength = std::strlen(tail);
    size_t name = (size_t)(fileNamePart(takenPath) - takenPath);
    for (unsigned long k = 2;; ++k) {
        char suffix[24];
        size_t n = (size_t)std::snprintf(suffix, sizeof suffix, "-%lu", k);
        // In the profile layout the whole name, the suffix with it, stays one that the
        // client opens: the stem gives way.
        size_t at = stem;
        if (settings.localFolders) {
            size_t room = n + clientNameCharacters(tail, tailLength);
            room = room < clientNameLimit ? clientNameLimit - room : 0;
            at = name + clientNameCut(takenPath + name, stem - name, room);
        }
        if (at + n + tailLength > (size_t)pathCapacity - 1) {
            copyBounded(outputPath, takenPath, sizeof outputPath);
            return reportError("Path too long:  ", takenPath);
        }
        std::memcpy(outputPath + at, suffix, n);
        std::memcpy(outputPath + at + n, tail, tailLength + 1);
        if (!taken(outputPath)) break;
    }
    if (sourceLength > (size_t)pathCapacity - 1) sourceLength = (size_t)pathCapacity - 1;
    std::snprintf(detail, sizeof detail, "%s; %.*s goes to %s", takenPath, (int)sourceLength, source,
                  outputPath);
    reportWarning("output file written already in this run:  ", detail);
    return 0;
}

// ---- whole output files

int beginOutputFile(platform::WholeFile& f, const char* path, bool replace, unsigned char* buffer,
                    size_t capacity, const char* note) {
    bool removedStale = false;
    int begun = platform::beginWholeFile(f, path, replace, buffer, capacity, note, &removedStale);
    if (removedStale) {
        int keep = platform::errorCode();
        reportWarning("removed the unfinished file of an ended run:  ", f.tempPath);
        platform::setErrorCode(keep);
    }
    switch (begun) {
    case 0: return OutputFileOpen;
    case platform::wholeFileExists: return OutputFileExists;
    case platform::wholeFileBusy: return OutputFileBusy;
    case platform::wholeFileNameTaken:
        reportError("Unfinished file's name is taken by another file:  ", f.tempPath);
        return OutputFileNotMoved;
    default:
        return reportError("opening output file ", path);
    }
}

int finishOutputFile(platform::WholeFile& f) {
    int finished = platform::finishWholeFile(f);
    if (finished == 0) return 0;
    if (finished == platform::wholeFileExists) return OutputFileExists;
    if (finished == platform::wholeFileUnlinked)
        return reportError("Output file was removed before it was finished:  ", f.finalPath);
    switch (f.failedStep) {
    case platform::WholeFileWriting: return reportError("writing output file ", f.finalPath);
    case platform::WholeFileClosing: return reportError("closing output file ", f.finalPath);
    default:
        reportError("renaming unfinished file to ", f.finalPath);
        return OutputFileNotMoved;
    }
}

void abandonOutputFile(platform::WholeFile& f) { platform::abandonWholeFile(f); }

int keepPartialOutput(platform::WholeFile& f, char* kept) {
    static const char partial[] = ".partial";
    size_t n = std::strlen(f.finalPath);
    for (int k = 1; k <= 9; ++k) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, k == 1 ? "%s" : "%s-%d", partial, k);
        size_t s = std::strlen(suffix);
        if (n + s > (size_t)pathCapacity - 1) break;
        std::memcpy(kept, f.finalPath, n);
        std::memcpy(kept + n, suffix, s + 1);
        if (platform::entryExists(kept)) continue;
        if (platform::keepWholeFileAs(f, kept) == 0) return 0;
        break;
    }
    abandonOutputFile(f);
    kept[0] = 0;
    return reportError("keeping the converted part of the mailbox beside ", f.finalPath);
}
