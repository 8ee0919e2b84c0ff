// The folder name map (descmap.pce): display names of the mailboxes and folders of
// one directory. The map is never held in memory; each lookup reads it again from
// its start, one text line at a time, into the converter's look-ahead buffer.
//
// Where names are UTF-8 (POSIX), a map line that is not UTF-8 is read as
// Windows-1252, the code page the mail client wrote it in: its file name matches the
// wanted name in either encoding, and its display name is given in UTF-8.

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

// The UTF-8 form of a display name read as Windows-1252.
char convertedName[lineCapacity];

// The position just behind the wanted name at the start of a map line's file-name
// field, or nullptr when the field does not begin with it: the field's bytes as they
// are, and in a line read as Windows-1252 also their UTF-8 form.
const char* matchWantedName(const char* field, const char* wanted, bool windows1252) {
    const char* rest = startsWithNoCase(field, wanted);
    if (rest == nullptr && windows1252) rest = startsWithNoCaseWindows1252(field, wanted);
    return rest;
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
        if (matchWantedName(skipBlanks(comma + 1), wanted, windows1252) == nullptr) continue;
        *comma = 0;  // the display name is the text before the first comma
        if (windows1252) {
            copyWindows1252AsUtf8(convertedName, line, sizeof convertedName);
            line = convertedName;
        }
        sanitiseDisplayName(line);
        matched = true;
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
