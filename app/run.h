// Program entry, run-wide texts and the loop over directory arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

inline int64_t startTime = 0;
inline int64_t endTime = 0;
inline long zoneOffsetWest = 0;

// The zone offset (seconds west of Greenwich) from TZ when it has the form of three
// letters and a signed number of hours below 100, else the system zone's standard time.
long determineZoneOffset(const char* tz);
// Writes sign, hhmm and CR LF for an offset west of Greenwich (dest holds 8 bytes).
void formZoneSuffix(long offsetWest, char* dest);
// Writes the calendar time as "Thu Mar 03 09:05:07 2005" followed by lineEnd.
void formStamp(const platform::CalendarTime& t, const char* lineEnd, char* dest, size_t capacity);
// Takes the start time and forms runStamp, receivedTemplate, the head of dateLine and
// zoneSuffix (from zoneOffsetWest).
void prepareRunTexts();

// Runs the program and returns the exit status; runProgram ends the process with it.
int runSteps(int argc, char** argv);
[[noreturn]] void runProgram(int argc, char** argv);
// Validates the output directory, then walks each directory argument in order until
// the first failure. 0, or -1 after the failure was reported.
int processArguments(int argc, char** argv);
// Puts every setting, mode, total, path and text of every subsystem back to its state
// at start-up (for tests that run several command lines in one process).
void resetRunState();
