// Run-wide settings, modes, counters, texts and path buffers shared by every part
// of the program. All of it is static storage that lives for the run.
#pragma once

#include <cstdint>

// The record of the conversion of one mailbox (the line buffers, the reader's and the
// writer's state, the counters): every converting thread has its own, for the pieces
// of a large mailbox that worker threads convert ahead. The Windows build, and the
// build for the address checker (which guards plain static buffers only), convert on
// one thread and keep it in plain static storage.
#if defined(_WIN32) || defined(BOXMENDER_ONE_THREAD)
#define CONVERSION_LOCAL
#else
#define CONVERSION_LOCAL thread_local
#endif

enum VocalLevel : short { Silent = 0, Quiet = 1, Normal = 2 };
enum FromAddressMode : short { KeepAddress = 0, SenderAddress = 3, DashAddress = 4, PlaceholderAddress = 5 };
enum TocUse : short { NoToc = 0, TocIfPresent = 1, TocRequired = 2 };
enum OutputMode : short { ReportOnly = 0, Convert = 2 };

// The option settings; filled by parseOptions and read-only afterwards.
struct Settings {
    short insertBlankLines = 1;      // -B
    short contentTypeHeader = 1;     // -C
    short dateHeader = 1;            // -D
    short receivedHeader = 0;        // -e
    short fromAddressMode = DashAddress;  // -F
    short removeTags = 1;            // -G
    short mozillaStatusHeaders = 1;  // -M
    short importedHeader = 0;        // -n
    short overwriteOutput = 0;       // -o+
    short removePersona = 0;         // -p
    short quoteFrom = 1;             // -Q
    short recursion = 1;             // -R: 0 off, 1 folders, 2 all
    short spinner = 1;               // -S
    short spinnerGiven = 0;          // -S, -S+ or -S- was given (else: on a terminal only)
    short tocUse = TocIfPresent;     // -T
    short vocalLevel = Normal;       // -V
    short extensionSet = 0;          // -x given (and not unset)
    char outputExtension[5] = {0};   // a dot and up to 3 characters
    short localFolders = 0;          // --local-folders: the Mozilla profile layout
    // --local-folders=NAME: the whole output tree under the top folder NAME (its
    // cleaned name; empty without one).
    char topFolder[256] = {0};
    short mac = 0;  // --mac
};

inline Settings settings;
inline short outputMode = ReportOnly;

// Totals over the whole run.
struct RunTotals {
    uint32_t mailboxes = 0;
    uint32_t messages = 0;
    uint32_t modifiedMessages = 0;
    uint32_t recoveredMessages = 0;
    uint32_t fragments = 0;
};
inline RunTotals runTotals;

// Path buffers: at most 1000 characters and the terminator. Each is a variable of its
// own, defined once in base/settings.cpp (no inline variables: an address checker puts
// no guard zones around those).
constexpr int pathCapacity = 1001;
extern char inputPath[pathCapacity];
extern char outputPath[pathCapacity];
extern char tocPath[pathCapacity];
extern char folderMapPath[pathCapacity];
// The -o path as typed (pointing into the argument vector) when the last -o path
// could not be expanded to a full path; processArguments then reports it and the run
// converts nothing. nullptr otherwise.
inline const char* unexpandedOutputPath = nullptr;
// Whether any -o was given, with or without a path.
inline bool outputOptionGiven = false;

// Run-wide texts.
inline const char programVersion[] = "0.7";
inline char runStamp[32];          // "Thu Mar 03 09:05:07 2005\r\n"
inline char zoneSuffix[8];         // "-0500\r\n"
inline char receivedTemplate[40];  // "Received: Boxmender [0.7]; "
// "Date: " followed directly by the current message's date value (defined in
// base/settings.cpp, like the path buffers).
extern CONVERSION_LOCAL char dateLine[6 + 88];
#define dateValue (dateLine + 6)
constexpr int dateValueCapacity = 88;
