// The Mozilla profile layout of the output tree (--local-folders): the names under
// which the mail client's "Local Folders" directory holds its mbox files. A folder is
// an mbox file <name> with a directory <name>.sbd beside it for its subfolders; a
// mailbox's mbox file has no extension. Besides the names, the layout adds only the
// empty mbox file of a folder that has no mailbox of its name; which entries get
// output names, and what is done when a name is taken, stays with the walk and the
// mailbox job.

#include <cstring>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "text/text.h"
#include "tree/tree.h"

namespace {

constexpr char subfolderExtension[] = ".sbd";
constexpr size_t subfolderExtensionLength = sizeof subfolderExtension - 1;

}  // namespace

LayoutName profileLayoutName(const char* name, const char* displayName, EntryKind kind) {
    LayoutName n;
    if (displayName != nullptr) {
        n.stem = displayName;
        n.stemLength = std::strlen(displayName);
    } else {
        // The entry's own name as the client shows it: a mailbox without its ".mbx"
        // and a folder directory without its ".fol"; any other directory as it is.
        n.stem = name;
        n.stemLength = kind == OtherDirectoryEntry ? std::strlen(name)
                                                   : (size_t)(extensionPart(name) - name);
    }
    if (kind == MailboxEntry) n.tail = settings.extensionSet ? settings.outputExtension : "";
    else n.tail = subfolderExtension;
    return n;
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
        }
    } else if (platform::pathKind(outputPath) != platform::File) {
        // A directory, or a link that leads nowhere: left as it is.
        reportWarning("no mbox file for folder; name taken:  ", outputPath);
    }
    outputPath[cut] = subfolderExtension[0];
    return result;
}
