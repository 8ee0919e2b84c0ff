// The program's voice towards the user: banner, usage, warnings and errors.
#pragma once

#include <cstdio>

inline short exitStatus = 0;
inline bool bannerShown = false;
inline bool usageShown = false;

void printBanner(FILE* stream);
// Prints banner and usage once to standard error, then the message if any; sets
// exitStatus to 2 and returns 2.
int showUsage(const char* message, const char* detail);
// Returns -1; exitStatus is not touched.
int reportWarning(const char* message, const char* detail);
// Returns -1 and sets exitStatus to 3.
int reportError(const char* message, const char* detail);
