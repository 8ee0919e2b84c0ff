// The folder name map (descmap.pce): display names of the mailboxes and folders of
// one directory. The map is never held in memory; each lookup reads it again from
// its start, one text line at a time, into the converter's look-ahead buffer.

#include <cstring>

#include "app/diagnostics.h"
#include "app/settings.h"
#include "convert/state.h"
#include "text/text.h"
#include "tree/tree.h"

namespace {

// Makes a display name usable as a file or directory name, in place: the characters
// that no file system takes become '_', and so does a final '.' or blank.
void sanitiseDisplayName(char* name) {
    char* p = name;
    for (; *p; ++p) {
        switch (*p) {
        case '/': case '\\': case '<': case '>': case '*':
        case '|': case ':': case '?': case '"':
            *p = '_';
            break;
        default:
            break;
        }
    }
    if (p != name && (p[-1] == '.' || p[-1] == ' ')) p[-1] = '_';
}

// Whether the wanted name stands whole at text: the entry's file name must end right
// behind it, so that "Old" is not taken for "Old2" or "In.mbx" for "In.mbx.old".
bool namesWanted(const char* text, const char* wanted) {
    const char* rest = startsWithNoCase(text, wanted);
    if (rest == nullptr) return false;
    return *rest == 0 || *rest == ',' || *rest == ' ' || *rest == '\t' || *rest == '\r' ||
           *rest == '\n';
}

}  // namespace

int lookupFolderName(const char* wanted, platform::InStream* map, const char** name) {
    if (map == nullptr) return NotMapped;
    if (platform::seek(*map, 0) != 0) {
        reportError("seeking descmap.pce file ", folderMapPath);
        return LookupFailed;
    }
    char* line = lookAheadBuffer;
    bool matched = false;
    // A line longer than the limit comes back in pieces; each piece is a line here.
    while (platform::readTextLine(*map, line, lineLimit) != nullptr) {
        char* comma = std::strchr(line, ',');
        if (comma == nullptr) continue;
        if (!namesWanted(skipBlanks(comma + 1), wanted)) continue;
        *comma = 0;  // the display name is the text before the first comma
        sanitiseDisplayName(line);
        // An empty display name would put the output at the folder's own place (or
        // make a hidden ".mbx"): the entry names nothing, and the name stays as it is.
        matched = line[0] != 0;
        break;
    }
    if (platform::hasError(*map)) {
        reportError("reading descmap.pce file ", folderMapPath);
        return LookupFailed;
    }
    if (!matched) return NotMapped;
    *name = line;
    return Mapped;
}
