// Inside the attachments folder: the files that the lines of the message being
// written name, found while it was written first, for the writing of its parts.
#pragma once

#include "base/settings.h"

// The paths found for the first lines of a message that name files; the lines behind
// them are looked up again when the parts are written.
constexpr int maxKeptFiles = 64;

struct MessageFiles {
    int lines = 0;  // body lines that name a file
    int found = 0;  // of them, files found
    char paths[maxKeptFiles][pathCapacity];  // the path found for each line, or ""
};
extern MessageFiles messageFiles;
