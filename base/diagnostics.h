// The program's voice towards the user: banner, usage, warnings and errors.
#pragma once

#include <cstdio>

#include "base/settings.h"

inline short exitStatus = 0;

// A worker thread that converts a piece of a mailbox ahead shows and notes nothing:
// whatever the conversion would report there (a warning, an error, a notice, a
// verdict's item) spoils the piece instead, and the main thread converts that part
// again itself, reporting as it goes. Set on the worker's own thread only.
inline CONVERSION_LOCAL bool convertingAhead = false;
inline CONVERSION_LOCAL bool pieceSpoiled = false;
// On a worker converting ahead: notes that the piece is spoiled and gives true.
inline bool spoilsPiece() {
    if (!convertingAhead) return false;
    pieceSpoiled = true;
    return true;
}
inline bool bannerShown = false;
inline bool usageShown = false;

void printBanner(FILE* stream);
// Prints banner and usage to the stream, unless the usage was shown already.
void printUsage(FILE* stream);
// Prints banner and usage once to standard error, then the message if any; sets
// exitStatus to 2 and returns 2.
int showUsage(const char* message, const char* detail);
// Returns -1; exitStatus is not touched.
int reportWarning(const char* message, const char* detail);
// Returns -1 and sets exitStatus to 3.
int reportError(const char* message, const char* detail);
// What the last error reported said, without its path, for the verdict: the message
// without its final blanks and colon, and for a message of the "Error" form "; " and
// the system's reason ("opening input file; Permission denied"). Kept at every vocal
// level; empty before the first error.
const char* lastErrorCause();
// The whole text of the last error, as it was printed without the short name
// ("Error opening output file /out/In.mbx; Permission denied").
const char* lastErrorText();

// Text from mailboxes, maps, file names or the command line, made fit for the console:
// every byte below 0x20 other than tab, and 0x7F, becomes '?', so that no escape
// sequence in it can drive the terminal. With keepLineEnd a final line end (CR LF or
// LF) stays as it is. Gives the text itself when nothing is to be changed, else a
// copy in one of three buffers that later calls reuse in turn (a copy holds at most
// consoleTextLimit bytes; the program's paths and lines are shorter).
const char* consoleText(const char* text, bool keepLineEnd = false);
constexpr int consoleTextLimit = 4095;
