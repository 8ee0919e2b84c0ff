// The mailbox job: one mailbox file found by the directory walk. It opens the
// mailbox and its index, finds the display name, names and opens the output, hands
// the streams to the index-guided or the sequential conversion, closes everything
// again and prints the mailbox's line of counts.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "base/progress.h"
#include "base/settings.h"
#include "base/verdict.h"
#include "convert/convert.h"
#include "convert/reader_state.h"
#include "convert/state.h"
#include "text/text.h"
#include "tree/tree.h"

namespace {

// Stream buffers of the job; one job runs at a time.
unsigned char inputBuffer[512 * 1024];
unsigned char inputKeptBuffers[3][sizeof inputBuffer];
unsigned char* const inputKept[3] = {inputKeptBuffers[0], inputKeptBuffers[1], inputKeptBuffers[2]};
unsigned char tocBuffer[64 * 1024];
// Written behind in parts: the conversion runs on while the parts before are written
// out, so that a stretch of fast conversion (output converted ahead on other threads)
// and one of slow conversion even out.
constexpr int outputParts = 8;
unsigned char outputBuffer[outputParts * 128 * 1024];

platform::InStream input;
platform::InStream toc;
platform::WholeFile output;

// The shown name, copied out of the look-ahead buffer before the conversion reuses it.
char shownName[lineCapacity];

// Whether the mailbox's file name is a name of a Mac archive's (--mac): any name but
// a *.mbx one, with no extension to drop or replace.
bool macMailboxName(const char* fileName) {
    const char* rest = startsWithNoCase(extensionPart(fileName), ".mbx");
    return settings.mac && !(rest != nullptr && *rest == 0);
}

// The extension of a mailbox's file name: from its last '.', or none for a Mac name.
const char* mailboxExtension(const char* fileName) {
    return macMailboxName(fileName) ? fileName + std::strlen(fileName) : extensionPart(fileName);
}

// Forms tocPath from inputPath: the extension of the file name replaced by ".toc",
// or ".toc" appended when the name has none. -1 when it would not fit.
int formTocPath() {
    const char* extension = mailboxExtension(fileNamePart(inputPath));
    size_t stem = (size_t)(extension - inputPath);
    if (stem + 4 > (size_t)pathCapacity - 1) return -1;
    std::memcpy(tocPath, inputPath, stem);
    std::memcpy(tocPath + stem, ".toc", 5);
    return 0;
}

// Appends the output file name of mailbox file name F to outputPath, with the display
// name when there is one and the -x extension when it is set (in the profile layout,
// the names of profileLayoutName). -1 when the result
// would be longer than a path may be (outputPath is then unchanged).
int appendOutputName(const char* fileName, const char* displayName) {
    const char* extension = mailboxExtension(fileName);
    const char* stem = displayName != nullptr ? displayName : fileName;
    size_t stemLength = displayName != nullptr ? std::strlen(displayName)
                                               : (size_t)(extension - fileName);
    const char* tail = settings.extensionSet ? settings.outputExtension : extension;
    if (settings.localFolders) {
        LayoutName layout = profileLayoutName(fileName, displayName,
                                              macMailboxName(fileName) ? MacMailboxEntry : MailboxEntry);
        stem = layout.stem;
        stemLength = layout.stemLength;
        tail = layout.tail;
    }
    size_t tailLength = std::strlen(tail);
    // "." and ".." name directories: the mailboxes ".mbx" and "..mbx" keep their own
    // names under an -x without text.
    bool onlyDots = stemLength <= 1 && std::strspn(stem, ".") >= stemLength;
    if (onlyDots && std::strcmp(tail, ".") == 0) {
        stem = fileName;
        stemLength = std::strlen(fileName);
        tail = "";
        tailLength = 0;
    }
    size_t at = std::strlen(outputPath);
    if (at + stemLength + tailLength > (size_t)pathCapacity - 1) return -1;
    std::memcpy(outputPath + at, stem, stemLength);
    std::memcpy(outputPath + at + stemLength, tail, tailLength + 1);
    return 0;
}

// Reports that the output file name does not fit behind the output directory; the
// report names the directory without its final separator.
void reportOutputTooLong() {
    size_t end = std::strlen(outputPath);
    if (end > 1 && outputPath[end - 1] == platform::pathSeparator) --end;
    char kept = outputPath[end];
    outputPath[end] = 0;
    reportError("Path too long:  ", outputPath);
    outputPath[end] = kept;
}

// The warning for a mailbox without its index; in a Mac archive's run, the first one
// says why.
char missingTocDetail[pathCapacity + 160];
void reportMissingToc() {
    if (!settings.mac || macIndexNoted) {
        reportWarning("no toc file; converting without:  ", tocPath);
        return;
    }
    macIndexNoted = true;
    std::snprintf(missingTocDetail, sizeof missingTocDetail,
                  "%s; a Mac mailbox kept its index in the file's resource fork, which a copy "
                  "loses: its read and replied states cannot come along",
                  tocPath);
    reportWarning("no toc file; converting without:  ", missingTocDetail);
}

// Whether the file at outputPath is the open mailbox or its open index.
bool outputIsInput(bool tocOpen) {
    platform::FileIdentity target = platform::identityOfPath(outputPath);
    if (!target.valid) return false;
    if (platform::sameFile(target, platform::identityOfStream(input))) return true;
    return tocOpen && platform::sameFile(target, platform::identityOfStream(toc));
}

// A fault of the mailbox itself (reported already): the verdict lists the mailbox.
void noteMailboxFailed() { noteVerdict(FailedMailboxes, inputPath, lastErrorCause()); }

// A warning whose detail is the path and the system's reason.
void warnWithReason(const char* message, const char* path) {
    char detail[pathCapacity + 160];
    std::snprintf(detail, sizeof detail, "%s; %s", path, platform::errorText());
    reportWarning(message, detail);
}

// The index's header, read before the conversion: an index shorter than its header
// or one that cannot be read is of no use.
enum TocHeader { TocHeaderRead, TocTooShort, TocUnreadable };
TocHeader readTocHeader() {
    unsigned char header[104];
    size_t got = platform::readBlock(toc, header, sizeof header);
    if (platform::hasError(toc)) return TocUnreadable;
    if (got < sizeof header) return TocTooShort;
    return platform::seek(toc, 0) == 0 ? TocHeaderRead : TocUnreadable;
}

}  // namespace

int convertMailbox(platform::InStream* map) {
    mailboxStats = MailboxStats();

    int opened = platform::openInput(input, inputPath, inputBuffer, sizeof inputBuffer);
    if (opened == platform::notRegularFile) {
        // Changed since the listing took it for a file: nothing that could be read whole.
        reportWarning("skipping mailbox; not a regular file:  ", inputPath);
        noteVerdict(SkippedMailboxes, inputPath, "not a regular file");
        return 0;
    }
    if (opened != 0) {
        // The mailbox's own fault: the walk goes on.
        reportError("opening input file ", inputPath);
        noteMailboxFailed();
        return mailboxFailed;
    }
    platform::enableReadAhead(input, inputKept, 3);

    bool failed = false;
    bool ownFault = false;  // the failure is the mailbox's own: the run goes on
    bool skipped = false;
    bool tocOpen = false;
    bool outputOpen = false;
    bool namePrinted = false;
    size_t outputEnd = std::strlen(outputPath);
    const char* fileName = fileNamePart(inputPath);

    if (settings.tocUse != NoToc) {
        if (formTocPath() != 0) {
            reportError("Path too long:  ", inputPath);
            failed = true;
        } else {
            platform::resolveNameNoCase(tocPath);
            platform::PathKind kind = platform::pathKind(tocPath);
            int opened = kind == platform::Missing
                             ? -1
                             : platform::openInput(toc, tocPath, tocBuffer, sizeof tocBuffer);
            if (opened == 0) {
                tocOpen = true;
                const TocHeader header = readTocHeader();
                if (header != TocHeaderRead) {
                    bool shortFile = header == TocTooShort;
                    if (settings.tocUse == TocRequired) {
                        if (shortFile) reportError("Toc file is too short to be used:  ", tocPath);
                        else reportError("reading toc file ", tocPath);
                        failed = ownFault = true;
                    } else if (shortFile) {
                        reportWarning("toc file is too short to be used; converting without:  ", tocPath);
                    } else {
                        warnWithReason("toc file cannot be read; converting without:  ", tocPath);
                    }
                    if (platform::closeInput(toc) != 0 && !failed) {
                        reportError("closing toc file ", tocPath);
                        failed = true;
                    }
                    tocOpen = false;
                }
            } else if (opened == platform::notRegularFile) {
                // A directory, a FIFO or a device: there is no index to read.
                if (settings.tocUse == TocRequired) {
                    reportError("Toc file is not a regular file:  ", tocPath);
                    failed = ownFault = true;
                } else {
                    reportWarning("toc file is not a regular file; converting without:  ", tocPath);
                }
            } else if (kind != platform::Missing) {
                if (settings.tocUse == TocRequired) {
                    reportError("opening toc file ", tocPath);
                    failed = ownFault = true;
                } else {
                    warnWithReason("toc file cannot be read; converting without:  ", tocPath);
                }
            } else if (settings.tocUse == TocRequired) {
                reportError("no .toc file:  ", tocPath);
                failed = ownFault = true;
            } else {
                reportMissingToc();
            }
        }
    }

    if (!failed) {
        const char* displayName = nullptr;
        int looked = lookupFolderName(fileName, map, &displayName);
        if (looked == LookupFailed) {
            failed = true;
        } else {
            if (looked != Mapped) displayName = nullptr;
            copyBounded(shownName, displayName != nullptr ? displayName : fileName,
                        sizeof shownName);
            if (outputMode == Convert) {
                if (appendOutputName(fileName, displayName) != 0) {
                    reportOutputTooLong();
                    failed = true;
                } else if (avoidOutputTaken(inputPath, std::strlen(inputPath)) != 0) {
                    failed = true;
                } else if (!settings.overwriteOutput && platform::entryExists(outputPath) &&
                           !ownEmptyFolderFile(outputPath)) {
                    reportWarning("skipping mailbox; output file exists:  ", outputPath);
                    noteVerdict(SkippedMailboxes, outputPath, "output file exists; -o+ replaces it");
                    skipped = true;
                } else if (outputIsInput(tocOpen)) {
                    // Writing it would replace the mailbox or its index.
                    reportError("Output file is the input file:  ", outputPath);
                    failed = true;
                } else {
                    // The run's own empty folder file is replaced as with -o+.
                    bool replace = settings.overwriteOutput || ownEmptyFolderFile(outputPath);
                    int begun = beginOutputFile(output, outputPath, replace, outputBuffer,
                                                sizeof outputBuffer, inputPath);
                    if (begun == OutputFileOpen) {
                        outputOpen = true;
                        platform::enableWriteBehind(output.stream, outputParts);
                    } else if (begun == OutputFileExists) {
                        reportWarning("skipping mailbox; output file exists:  ", outputPath);
                        noteVerdict(SkippedMailboxes, outputPath, "output file exists; -o+ replaces it");
                        skipped = true;
                    } else if (begun == OutputFileBusy) {
                        reportWarning("skipping mailbox; another run is writing its output file:  ",
                                      outputPath);
                        noteVerdict(SkippedMailboxes, outputPath, "another run is writing it");
                        skipped = true;
                    } else {
                        failed = true;
                        ownFault = begun == OutputFileNotMoved;
                    }
                }
            }
            if (!failed && !skipped) {
                // A mailbox whose lines end in LF or CR alone is read with CR LF in their
                // place; its index counts the bytes of another file and is not used.
                bool useToc = tocOpen;
                const LineEnds ends = lineEndsOf(input);
                if (ends != CrLfEnds) {
                    reportWarning(ends == LfEnds ? "mailbox has LF line ends; reading them as CR LF:  "
                                                 : "mailbox has CR line ends; reading them as CR LF:  ",
                                  inputPath);
                    if (tocOpen) {
                        reportWarning("toc file does not fit a mailbox without CR LF line ends; converting without:  ",
                                      tocPath);
                        useToc = false;
                    }
                }
                if (settings.vocalLevel == Normal) printNameColumn(shownName);
                namePrinted = true;
                platform::OutStream* out = outputOpen ? &output.stream : nullptr;
                int converted = useToc ? convertWithToc(input, out, toc)
                                        : convertSequential(input, out, ends);
                if (converted != 0) {
                    failed = true;
                    // What the mailbox, its index or a file it names holds ended it (a
                    // read error, an offset of no use) while the output was written
                    // without fault: the mailbox's own fault. A write error is the run's.
                    ownFault = !(outputOpen && output.stream.error);
                }
            }
        }

        // The output: finished under its name, kept in part, or removed.
        if (outputOpen) {
            if (!failed) {
                int finished = finishOutputFile(output);
                if (finished == OutputFileExists) {
                    // Made meanwhile by another run: that one stays.
                    reportWarning("skipping mailbox; output file exists:  ", outputPath);
                    noteVerdict(SkippedMailboxes, outputPath, "output file exists; -o+ replaces it");
                    skipped = true;
                } else if (finished == OutputFileNotMoved) {
                    // Something in the way of this one file: the walk goes on.
                    failed = ownFault = true;
                } else if (finished != 0) {
                    failed = true;
                } else {
                    recordOutput(outputPath);
                }
            } else if (ownFault && platform::tellOutput(output.stream) > 0) {
                char kept[pathCapacity];
                char cause[320];
                copyBounded(cause, lastErrorCause(), sizeof cause);
                if (keepPartialOutput(output, kept) == 0) {
                    reportWarning("the part converted before the fault is kept as:  ", kept);
                    noteVerdict(PartialMailboxes, kept, cause);
                }
            } else {
                abandonOutputFile(output);
            }
        }
    }
    if (outputMode == Convert) outputPath[outputEnd] = 0;
    if (failed && ownFault) {
        noteMailboxFailed();
        // The walk goes on: the mailbox's line ends without its counts.
        if (namePrinted && settings.vocalLevel == Normal) {
            std::printf("\n");
            flushStandardOutput();
        }
    }
    if (tocOpen && platform::closeInput(toc) != 0) {
        reportError("closing toc file ", tocPath);
        failed = true;
    }
    if (platform::closeInput(input) != 0) {
        reportError("closing input file ", inputPath);
        failed = true;
    }

    if (failed) return ownFault ? mailboxFailed : -1;
    if (skipped) return 0;
    runTotals.mailboxes += 1;
    runTotals.messages += mailboxStats.messages;
    runTotals.modifiedMessages += mailboxStats.modifiedMessages;
    runTotals.recoveredMessages += mailboxStats.recoveredMessages;
    runTotals.fragments += mailboxStats.fragments;
    if (settings.vocalLevel == Normal) {
        std::printf("%s ", formatCount(mailboxStats.fragments, 11));
        std::printf("%s ", formatCount(mailboxStats.recoveredMessages, 11));
        std::printf("%s ", formatCount(mailboxStats.modifiedMessages, 11));
        std::printf("%s\n", formatCount(mailboxStats.messages, 11));
        flushStandardOutput();
    }
    reportLeftOutMail();
    return 0;
}
