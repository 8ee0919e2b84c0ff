// The Mozilla profile layout of the output tree (--local-folders): the names under
// which the mail client's "Local Folders" directory holds its mbox files. A folder is
// an mbox file <name> with a directory <name>.sbd beside it for its subfolders; a
// mailbox's mbox file has no extension. Besides the names, the layout adds only the
// empty mbox file of a folder that has no mailbox of its name; which entries get
// output names, and what is done when a name is taken, stays with the walk and the
// mailbox job.
//
// Names are made ones the client shows and opens as they are: it hides a name that
// begins with '.', cannot open one that holds a control character, and looks for a
// name longer than clientNameLimit characters under a hashed name of its own.

#include <cerrno>
#include <cstring>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "text/text.h"
#include "tree/tree.h"

namespace {

constexpr char subfolderExtension[] = ".sbd";
constexpr size_t subfolderExtensionLength = sizeof subfolderExtension - 1;

}  // namespace

namespace {

// The cleaned stem of the last profileLayoutName.
char layoutStem[4 * clientNameLimit + 8];

// The bytes of the character at name[i] (of length bytes), and in units the UTF-16
// units the client counts for it. A byte that begins no whole UTF-8 sequence is a
// character of its own; so is every byte of a name in the Windows code page.
size_t characterAt(const char* name, size_t i, size_t length, size_t* units) {
    *units = 1;
    unsigned char c = (unsigned char)name[i];
    if (!platform::namesInUtf8 || c < 0xC2 || c > 0xF4) return 1;
    size_t n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + n > length) return 1;
    for (size_t k = 1; k < n; ++k) {
        if (((unsigned char)name[i + k] & 0xC0) != 0x80) return 1;
    }
    unsigned char c1 = (unsigned char)name[i + 1];
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 > 0x8F))
        return 1;  // an overlong form, a surrogate or beyond U+10FFFF
    if (n == 4) *units = 2;
    return n;
}

// Whether the character of n bytes at p is a control character.
bool isControlCharacter(const char* p, size_t n) {
    unsigned char c = (unsigned char)p[0];
    if (n == 1) return c < 0x20 || c == 0x7F;
    return n == 2 && c == 0xC2 && (unsigned char)p[1] < 0xA0;  // U+0080 .. U+009F
}

}  // namespace

size_t clientNameCharacters(const char* name, size_t length) {
    size_t count = 0;
    for (size_t i = 0; i < length;) {
        size_t units;
        i += characterAt(name, i, length, &units);
        count += units;
    }
    return count;
}

size_t clientNameCut(const char* name, size_t length, size_t limit) {
    size_t count = 0, i = 0;
    while (i < length) {
        size_t units;
        size_t n = characterAt(name, i, length, &units);
        if (count + units > limit) break;
        count += units;
        i += n;
    }
    return i;
}

size_t clientName(char* dest, size_t capacity, const char* name, size_t length, size_t limit) {
    size_t at = 0, count = 0;
    bool cut = false;
    for (size_t i = 0; i < length;) {
        size_t units;
        size_t n = characterAt(name, i, length, &units);
        bool replaced = isControlCharacter(name + i, n) || (i == 0 && name[0] == '.');
        size_t bytes = replaced ? 1 : n;
        if (replaced) units = 1;
        if (count + units > limit || at + bytes + 1 > capacity) {
            cut = true;
            break;
        }
        if (replaced) dest[at] = '_';
        else std::memcpy(dest + at, name + i, n);
        at += bytes;
        count += units;
        i += n;
    }
    // A cut that leaves a blank or a '.' last: the client would look for that name
    // under another; the last character becomes '_', as a display name's does.
    if (cut && at > 0 && (dest[at - 1] == ' ' || dest[at - 1] == '.')) dest[at - 1] = '_';
    if (capacity > 0) dest[at] = 0;
    return at;
}

LayoutName profileLayoutName(const char* name, const char* displayName, EntryKind kind) {
    LayoutName n;
    const char* stem;
    size_t stemLength;
    if (displayName != nullptr) {
        stem = displayName;
        stemLength = std::strlen(displayName);
    } else {
        // The entry's own name as the client shows it: a mailbox without its ".mbx"
        // and a folder directory without its ".fol"; any other directory, and a Mac
        // mailbox, as it is.
        stem = name;
        stemLength = kind == OtherDirectoryEntry || kind == MacMailboxEntry
                         ? std::strlen(name)
                         : (size_t)(extensionPart(name) - name);
    }
    bool mailbox = kind == MailboxEntry || kind == MacMailboxEntry;
    if (mailbox) n.tail = settings.extensionSet ? settings.outputExtension : "";
    else n.tail = subfolderExtension;
    // A mailbox's extension is part of the name the client opens; a directory's
    // ".sbd" is not.
    size_t limit = clientNameLimit - (mailbox ? clientNameCharacters(n.tail, std::strlen(n.tail)) : 0);
    n.stemLength = clientName(layoutStem, sizeof layoutStem, stem, stemLength, limit);
    n.stem = layoutStem;
    return n;
}

int openTopFolder() {
    size_t end = std::strlen(outputPath);
    size_t nameLength = std::strlen(settings.topFolder);
    if (end + nameLength + subfolderExtensionLength + 1 > (size_t)pathCapacity - 1)
        return reportError("Path too long:  ", outputPath);
    std::memcpy(outputPath + end, settings.topFolder, nameLength);
    std::memcpy(outputPath + end + nameLength, subfolderExtension, subfolderExtensionLength + 1);
    platform::PathKind kind = platform::pathKind(outputPath);
    // A link whose target is missing stands there too, and is no directory.
    if (kind == platform::Missing && platform::entryExists(outputPath)) kind = platform::File;
    int result = 0;
    if (kind == platform::Missing) {
        if (platform::makeDirectory(outputPath) != 0) result = reportError("creating output directory ", outputPath);
    } else if (kind != platform::Directory) {
        platform::setErrorCode(EEXIST);
        result = reportError("creating dir; file exists:  ", outputPath);
    }
    if (result == 0) result = addFolderMailbox();
    if (result != 0) {
        outputPath[end] = 0;
        return -1;
    }
    size_t at = end + nameLength + subfolderExtensionLength;
    outputPath[at] = platform::pathSeparator;
    outputPath[at + 1] = 0;
    return 0;
}

int addFolderMailbox() {
    size_t end = std::strlen(outputPath);
    if (end < subfolderExtensionLength ||
        std::strcmp(outputPath + end - subfolderExtensionLength, subfolderExtension) != 0)
        return 0;  // no directory of the layout
    size_t cut = end - subfolderExtensionLength;
    outputPath[cut] = 0;
    int result = 0;
    if (!platform::entryExists(outputPath)) {
        // Nothing lives there: an empty folder file. (A mailbox of the same name was
        // written there already, as the mailboxes of a directory come first; it is the
        // folder's own mbox file then, and so is a file an earlier run left.)
        platform::OutStream file;
        if (platform::openOutput(file, outputPath, nullptr, 0) != 0) {
            result = reportError("creating output file ", outputPath);
        } else if (platform::closeOutput(file) != 0) {
            result = reportError("closing output file ", outputPath);
        } else {
            recordFolderFile(outputPath);
        }
    } else if (platform::pathKind(outputPath) != platform::File) {
        // A directory, or a link that leads nowhere: left as it is.
        reportWarning("no mbox file for folder; name taken:  ", outputPath);
    }
    outputPath[cut] = subfolderExtension[0];
    return result;
}
