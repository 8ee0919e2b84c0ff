// The command line: option arguments into settings, and the rule that tells option
// arguments from directory arguments.
#pragma once

// Reads every option argument into settings; returns exitStatus (0, 1 or 2), or
// versionPrinted when "--version" stood before any "--": the version line is then on
// standard output, nothing else was parsed or printed, and the run ends with status 0.
// helpPrinted: "--help" put banner and usage on standard output, nothing else set a
// status, and the run ends with status 0.
int parseOptions(int argc, char** argv);
constexpr int versionPrinted = -1;
constexpr int helpPrinted = -2;

// What one command-line argument is. optionsEnded tells whether a "--" came before it.
enum ArgumentKind { DirectoryArgument = 0, OptionArgument = 1, EndOfOptions = 2 };
ArgumentKind argumentKind(const char* arg, bool optionsEnded);
