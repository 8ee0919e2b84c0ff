// The books of a mail directory and their LDIF files: which files are books, the
// names of their LDIF files, each file written whole or not at all (a whole file of
// the platform's), and the lines on the console and in the run's verdict.
#include "books/books.h"

#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "base/progress.h"
#include "base/verdict.h"
#include "books/book.h"
#include "platform/platform.h"
#include "text/text.h"

char addressBookPath[pathCapacity];

namespace {

constexpr char separator = platform::pathSeparator;
const char defaultBookName[] = "Eudora Nicknames";
const char ldifExtension[] = ".ldif";

unsigned char inputBuffer[65536];
unsigned char outputBuffer[65536];
platform::InStream bookInput;
platform::WholeFile bookFile;
platform::DirListing bookListing;
char bookPath[pathCapacity];
char ldifPath[pathCapacity];

// The names given to books in this run (ASCII letters folded when compared): a second
// book of a name gets "-2", a third "-3". Past maxBookNames books the names are not
// compared any more, and a book of a name met before is then skipped as existing
// (or replaces it, with -o+).
constexpr int maxBookNames = 256;
constexpr size_t bookNameCapacity = 256;
char bookNames[maxBookNames][bookNameCapacity];
int bookNameCount = 0;

bool sameNoCase(const char* a, const char* b) {
    while (*a && foldCase(*a) == foldCase(*b)) ++a, ++b;
    return *a == 0 && *b == 0;
}

bool nameTaken(const char* name) {
    for (int i = 0; i < bookNameCount; ++i) {
        if (sameNoCase(bookNames[i], name)) return true;
    }
    return false;
}

// The book's name in this run into name: the base name, or with "-N" when taken.
void nameBook(const char* base, size_t baseLength, char* name, size_t capacity) {
    if (baseLength > capacity - 16) baseLength = capacity - 16;
    std::memcpy(name, base, baseLength);
    name[baseLength] = 0;
    for (int n = 2; nameTaken(name) && n < 100000; ++n) std::snprintf(name + baseLength, 16, "-%d", n);
    if (bookNameCount < maxBookNames) copyBounded(bookNames[bookNameCount++], name, bookNameCapacity);
}

// dir, a separator and a name into dest; false when it does not fit.
bool joinPath(char* dest, const char* dir, const char* name, const char* suffix = "") {
    int n = std::snprintf(dest, pathCapacity, "%s%c%s%s", dir, separator, name, suffix);
    return n >= 0 && n < pathCapacity;
}

// The book's line on the console: where it was read from and its counts.
void printBookLine(const char* name) {
    if (settings.vocalLevel != Normal) return;
    std::printf("\nAddress book \"%s\" (%s):  ", consoleText(name), consoleText(bookPath));
    std::printf("%s contacts,  ", formatCount(books::book.contacts, 1));
    std::printf("%s lists,  ", formatCount(books::book.lists, 1));
    std::printf("%s entries not understood.\n", formatCount(books::book.notUnderstood, 1));
}

// A book that did not come across: its line in the verdict.
void noteBookProblem(const char* target, const char* problem) {
    char line[pathCapacity + 400];
    std::snprintf(line, sizeof line, "%s:  %s", target, problem);
    noteAddressBook(line, true);
}

// Reads the book at bookPath and, when converting, writes it whole as DIR/<name>.ldif
// (or not at all).
int convertBook(const char* base, size_t baseLength) {
    char name[bookNameCapacity];
    nameBook(base, baseLength, name, sizeof name);
    bool writing = outputMode == Convert;
    if (writing && !joinPath(ldifPath, addressBookPath, name, ldifExtension))
        return reportError("Path too long:  ", addressBookPath);
    const char* target = writing ? ldifPath : bookPath;
    int opened = platform::openInput(bookInput, bookPath, inputBuffer, sizeof inputBuffer);
    if (opened == platform::notRegularFile) {
        reportWarning("skipping address book; not a regular file:  ", bookPath);
        noteBookProblem(bookPath, "not a regular file");
        return 0;
    }
    if (opened != 0) {
        // The book's own fault: this book is not written, the run goes on.
        reportError("opening address book ", bookPath);
        noteBookProblem(target, lastErrorCause());
        return 0;
    }
    if (writing) {
        bool removedStale = false;
        int begun = platform::beginWholeFile(bookFile, ldifPath, settings.overwriteOutput != 0, outputBuffer,
                                             sizeof outputBuffer, bookPath, &removedStale);
        if (removedStale) {
            int code = platform::errorCode();
            reportWarning("removed the unfinished file of an ended run:  ", bookFile.tempPath);
            platform::setErrorCode(code);
        }
        int result = 0;
        if (begun == platform::wholeFileExists) {
            reportWarning("skipping address book; output file exists:  ", ldifPath);
            noteBookProblem(ldifPath, "skipped, the file exists (-o+ replaces it)");
        } else if (begun == platform::wholeFileBusy) {
            reportWarning("skipping address book; another run is writing its file:  ", ldifPath);
            noteBookProblem(ldifPath, "skipped, another run is writing it");
        } else if (begun == platform::wholeFileNameTaken) {
            result = reportError("Unfinished file's name is taken by another file:  ", bookFile.tempPath);
            noteBookProblem(ldifPath, lastErrorCause());
        } else if (begun != 0) {
            result = reportError("opening output file ", ldifPath);
            noteBookProblem(ldifPath, lastErrorCause());
        }
        if (begun != 0) {
            platform::closeInput(bookInput);
            return result;
        }
    }
    books::Book& b = books::book;
    b.path = bookPath;
    b.contacts = b.lists = b.notUnderstood = 0;
    int read = books::readBook(bookInput, writing ? &bookFile.stream : nullptr);
    int result = 0;
    // A fault of the book itself (reading it) ends this book only; one of the output
    // (a write error, such as a full disk) ends the run, as it does for a mailbox.
    bool ownFault = false;
    if (read == books::readFailed) result = reportError("reading address book ", bookPath), ownFault = true;
    if (platform::closeInput(bookInput) != 0 && result == 0)
        result = reportError("closing address book ", bookPath), ownFault = true;
    if (writing && result == 0 && read == books::writeFailed) {
        result = reportError("writing output file ", ldifPath);
    }
    if (writing && result != 0) {
        // Whole or not at all: what was written of a book that failed goes.
        platform::abandonWholeFile(bookFile);
    } else if (writing) {
        int finished = platform::finishWholeFile(bookFile);
        if (finished == platform::wholeFileExists) {
            // Made meanwhile by another run: that one stays.
            reportWarning("skipping address book; output file exists:  ", ldifPath);
            noteBookProblem(ldifPath, "skipped, the file exists (-o+ replaces it)");
            return 0;
        }
        if (finished == platform::wholeFileUnlinked) {
            result = reportError("Output file was removed before it was finished:  ", ldifPath);
        } else if (finished != 0) {
            result = reportError(bookFile.failedStep == platform::WholeFileWriting   ? "writing output file "
                                 : bookFile.failedStep == platform::WholeFileClosing ? "closing output file "
                                                                                     : "renaming unfinished file to ",
                                 ldifPath);
        }
    }
    if (result != 0) {
        noteBookProblem(target, lastErrorCause());
        return ownFault ? 0 : result;
    }
    addressBookTotals.books++;
    addressBookTotals.contacts += b.contacts;
    addressBookTotals.lists += b.lists;
    addressBookTotals.notUnderstood += b.notUnderstood;
    printBookLine(name);
    return 0;
}

// The file of that name in dir, letters in any case: converted as the book of the
// base name when it is a file.
int convertNamedBook(const char* dir, const char* fileName, const char* base) {
    if (!joinPath(bookPath, dir, fileName)) return reportError("Path too long:  ", dir);
    platform::resolveNameNoCase(bookPath);
    if (platform::pathKind(bookPath) != platform::File) return 0;
    return convertBook(base, std::strlen(base));
}

// Byte order of two names; 0 when equal.
int compareNames(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return (unsigned char)*a - (unsigned char)*b;
}

// Every .txt file of the Nickname folder, in the byte order of their names (so that
// the run and the names of its books do not depend on the file system's order): each
// book is the next name in that order, found by listing the folder again.
int convertFolderBooks(const char* dir) {
    char folder[pathCapacity];
    if (!joinPath(folder, dir, "Nickname")) return reportError("Path too long:  ", dir);
    platform::resolveNameNoCase(folder);
    if (platform::pathKind(folder) != platform::Directory) return 0;
    char pattern[pathCapacity];
    if (!joinPath(pattern, folder, "*.txt")) return reportError("Path too long:  ", folder);
    char done[sizeof bookListing.name] = {0};
    char next[sizeof bookListing.name];
    for (bool first = true;; first = false) {
        if (platform::openListing(bookListing, pattern, platform::FilesOnly) != 0)
            return reportError("listing address book folder ", folder);
        next[0] = 0;
        bool found = false;
        int listed;
        while ((listed = platform::nextEntry(bookListing)) == 1) {
            const char* name = bookListing.name;
            if (extensionPart(name) == name) continue;  // ".txt" alone names no book
            if (!first && compareNames(name, done) <= 0) continue;
            if (found && compareNames(name, next) >= 0) continue;
            copyBounded(next, name, sizeof next);
            found = true;
        }
        platform::closeListing(bookListing);
        if (listed < 0) return reportError("listing address book folder ", folder);
        if (!found) return 0;
        copyBounded(done, next, sizeof done);
        if (!joinPath(bookPath, folder, next)) return reportError("Path too long:  ", folder);
        if (convertBook(next, (size_t)(extensionPart(next) - next)) != 0) return -1;
    }
}

}  // namespace

int checkAddressBookDirectory() {
    if (!addressBooksWanted()) return 0;
    if (platform::pathKind(addressBookPath) != platform::Directory)
        return reportError("Address book directory not found:  ", addressBookPath);
    if (outputMode == Convert) {
        // A mail client would take every file of the output tree for a mailbox. The tree
        // begins at the output directory, above a top folder of --local-folders=NAME
        // (outputPath then ends in NAME.sbd and its separator).
        char root[pathCapacity];
        copyBounded(root, outputPath, sizeof root);
        const size_t top = std::strlen(settings.topFolder);
        const size_t n = std::strlen(root);
        if (top > 0 && n >= top + 5) root[n - top - 5] = 0;
        const platform::FileIdentity output = platform::identityOfPath(root[0] ? root : outputPath);
        if (platform::nearestAncestor(addressBookPath, &output, 1) == 0)
            return reportError("Address book directory lies inside the output directory:  ", addressBookPath);
    }
    return 0;
}

int convertAddressBooks(const char* argument) {
    if (!addressBooksWanted()) return 0;
    char dir[pathCapacity];
    if (platform::fullPath(dir, sizeof dir, argument) != 0) return reportError("Invalid input path:  ", argument);
    size_t n = std::strlen(dir);
    if (n > 1 && dir[n - 1] == separator) dir[n - 1] = 0;
    if (convertNamedBook(dir, "NNdbase.txt", defaultBookName) != 0) return -1;
    if (settings.mac && convertNamedBook(dir, defaultBookName, defaultBookName) != 0) return -1;
    return convertFolderBooks(dir);
}

void printAddressBookVerdict(FILE* stream) {
    if (!addressBooksWanted()) return;
    std::fprintf(stream, "  Address books:  %s books,", formatCount(addressBookTotals.books, 1));
    std::fprintf(stream, "  %s contacts,", formatCount(addressBookTotals.contacts, 1));
    std::fprintf(stream, "  %s lists,", formatCount(addressBookTotals.lists, 1));
    std::fprintf(stream, "  %s entries not understood.\n", formatCount(addressBookTotals.notUnderstood, 1));
}

void resetAddressBooks() {
    addressBookPath[0] = 0;
    addressBookTotals = AddressBookTotals();
    bookNameCount = 0;
}
