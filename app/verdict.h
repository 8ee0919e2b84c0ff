// The verdict block at the end of the run.
#pragma once

// Prints the verdict: at the normal vocal level on standard output, after the run's
// totals; at -V1 on standard error and only when something is listed; never at -V0.
void printVerdict();
