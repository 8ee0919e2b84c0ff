// The folder name map (descmap.pce): display names of the mailboxes and folders of
// one directory. The map is never held in memory; each lookup reads it again from
// its start, one text line at a time, into the converter's look-ahead buffer.
//
// Where names are UTF-8 (POSIX), a map line that is not UTF-8 is read as
// Windows-1252, the code page the mail client wrote it in: its file name matches the
// wanted name in either encoding, and its display name is given in UTF-8.

#include <cstring>

#include "base/diagnostics.h"
#include "base/settings.h"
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

// The UTF-8 form of a display name read as Windows-1252.
char convertedName[lineCapacity];

// Whether the name ends at rest: the entry's file name must end right behind the
// wanted name, so that "Old" is not taken for "Old2" or "In.mbx" for "In.mbx.old".
bool endsName(const char* rest) {
    return rest != nullptr && (*rest == 0 || *rest == ',' || *rest == ' ' || *rest == '\t' || *rest == '\r' ||
                               *rest == '\n');
}

// Whether the wanted name stands whole at the start of a map line's file-name field:
// the field's bytes as they are, and in a line read as Windows-1252 also their UTF-8
// form.
bool namesWanted(const char* field, const char* wanted, bool windows1252) {
    if (endsName(startsWithNoCase(field, wanted))) return true;
    return windows1252 && endsName(startsWithNoCaseWindows1252(field, wanted));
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
        bool windows1252 = platform::namesInUtf8 && !isUtf8(line);
        if (!namesWanted(skipBlanks(comma + 1), wanted, windows1252)) continue;
        *comma = 0;  // the display name is the text before the first comma
        if (windows1252) {
            copyWindows1252AsUtf8(convertedName, line, sizeof convertedName);
            line = convertedName;
        }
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
