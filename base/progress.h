// Spinner, number formatting and the layout of the statistics lines.
#pragma once

#include <cstdint>

#include "base/settings.h"

// The frame drawn last (0 to 3).
inline int spinnerFrame = 0;

// The count right-aligned in a field (width capped at 13), in a buffer that the
// next call overwrites.
const char* formatCount(uint32_t count, int width);
// The spinner operations do nothing unless the spinner setting is on and the vocal
// level is Normal. spinnerTick is given the mailbox's message count so far.
void spinnerStart();
void spinnerTick(uint32_t messages);
void spinnerEnd();
// At Normal level: prints a shown name and pads to the counts column (column 33),
// breaking the line first when the name reaches that column.
void printNameColumn(const char* name);
// Prints the five counts of a totals line (mailboxes, fragments, recovered, modified,
// messages), width 11 each, separated by blanks and ended by a line break. The label
// and its 20-column area are the caller's.
void printTotalsColumns(const RunTotals& totals);
// Writes out what standard output holds. On the first failure the error is reported
// on standard error ("writing standard output"), which makes the exit status 3.
// True when standard output has had no write error.
bool flushStandardOutput();
