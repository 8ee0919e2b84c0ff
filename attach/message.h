// Inside the attachments folder: what the look-ahead found for the message about to
// be written, shared by the look-up and the writing of the parts.
#pragma once

#include "app/settings.h"

// The paths found for the first lines of a message that name files; the lines behind
// them are looked up again when the parts are written.
constexpr int maxKeptFiles = 64;

struct MessageFiles {
    int lines = 0;  // body lines that name a file
    int found = 0;  // of them, files found
    bool complete = false;  // every line of the body has been looked at
    char paths[maxKeptFiles][pathCapacity];  // the path found for each line, or ""
};
extern MessageFiles messageFiles;
