// The bottom layer, base/: the diagnostics (reports, their levels and the exit status,
// the banner and the usage) and the progress display (counts, the name column, the
// totals and the spinner), in process.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "app/options.h"
#include "app/run.h"
#include "base/diagnostics.h"
#include "base/progress.h"
#include "base/settings.h"
#include "tests/console_text.h"
#include "tests/support.h"

using namespace testing_support;

namespace {

// The usage text as it goes to standard error, banner first (zone -0000).
std::string usageOnStderr() {
    // Clears the record that the banner was already printed; a run prints it once, so after an
    // earlier test it would be missing here and the caller's substr would cut into the usage.
    resetRunState();
    strcpy(zoneSuffix, "-0000\r\n");
    return capture([] { showUsage(nullptr, nullptr); }).err;
}

// ------------------------------------------------------------------ diagnostics

TEST(Diagnostics, MessageLayoutsLevelsAndStatus) {
    // printed is the whole of standard error for the call, and status the exit status left behind.
    struct Case {
        bool error;
        short level;
        const char* message;
        const char* detail;
        const char* printed;
        short status;
    };
    // Silent drops the text of an error but not its status 3. In these rows a message with a small
    // first letter gets "Error " or "Warning:  " in front, and such an error also ends with the
    // errno text; one with a capital is printed as it stands.
    const Case cases[] = {
        {true, Normal, "Output directory not found:  ", "/x/out", "\nboxmender:  Output directory not found:  /x/out.\n", 3},
        {true, Quiet, "opening input file ", "/x/In.mbx",
         "\nboxmender:  Error opening input file /x/In.mbx; No such file or directory.\n", 3},
        {true, Silent, "opening input file ", "/x/In.mbx", "", 3},
        {false, Normal, "no toc file; converting without:  ", "/x/In.toc",
         "\nboxmender:  Warning:  no toc file; converting without:  /x/In.toc.\n", 0},
        {false, Quiet, "Skipped:  ", "/x/In.toc", "\nboxmender:  Skipped:  /x/In.toc.\n", 0},
        {false, Silent, "no toc file; converting without:  ", "/x/In.toc", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A warning row expects status 0, which the 3 of an earlier error row would spoil.
        resetRunState();
        settings.vocalLevel = c.level;
        int result = 0;
        Console console = capture([&] {
            // Set right before the call, inside the lambda, so that nothing capture does first can
            // change the errno that the report reads.
            errno = ENOENT;
            result = c.error ? reportError(c.message, c.detail) : reportWarning(c.message, c.detail);
        });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(console.err, c.printed);
        EXPECT_EQ(console.out, "");
        EXPECT_EQ(exitStatus, c.status);
    }
}

TEST(Diagnostics, BannerAndUsageOnceEach) {
    resetRunState();
    strcpy(zoneSuffix, "+0100\r\n");
    int first = 0;
    // The first showUsage prints the usage and its complaint, the second only its complaint, the
    // third nothing; the repeated banner prints nothing either.
    Console console = capture([&] {
        printBanner(stdout);
        first = showUsage("Unknown option", "k");
        showUsage("Odd", nullptr);
        showUsage(nullptr, nullptr);
        printBanner(stdout);
    });
    EXPECT_EQ(first, 2);
    EXPECT_EQ(exitStatus, 2);
    const std::string banner =
        "Boxmender 0.7 Mailbox Converter\nConvert Eudora mailboxes to standard mbox format.\n"
        "Timezone detected as:  +0100\r\n";
    EXPECT_EQ(console.out, banner);
    // The banner went to standard output already, so standard error gets only the usage.
    EXPECT_EQ(console.err, usageOnStderr().substr(console_text::banner.size()) +
                               "boxmender:  Unknown option:  k.\nboxmender:  Odd.\n");
}

// ------------------------------------------------------------------ progress display

TEST(Progress, FormatCount) {
    // The width is a minimum, so 12345 at width 0 is not cut. It is also capped at 13, the length
    // of 4,294,967,295: 5 at width 20 gets 12 spaces, not 19.
    const std::tuple<uint32_t, int, const char*> cases[] = {
        {0, 11, "          0"},          {999, 11, "        999"},   {1000, 11, "      1,000"},
        {1234567, 11, "  1,234,567"},    {4294967295u, 11, "4,294,967,295"},
        {1000000000, 11, "1,000,000,000"}, {5, 20, "            5"}, {12345, 0, "12,345"},
        {100000, 7, "100,000"},
    };
    for (auto [count, width, text] : cases) EXPECT_STREQ(formatCount(count, width), text) << count << " " << width;
}

TEST(Progress, NameColumnPadding) {
    // The name is padded to column 32 on an 80-column line. Length 100 wraps to column 20 and
    // needs 12 spaces; 80 wraps to column 0 and needs 32; 32 leaves no room for a space, so a new
    // line is started.
    const std::pair<size_t, std::string> cases[] = {
        {31, std::string(1, ' ')}, {32, "\n" + std::string(32, ' ')}, {80, std::string(32, ' ')},
        {100, std::string(12, ' ')}, {0, std::string(32, ' ')},
    };
    for (auto [length, padding] : cases) {
        resetRunState();
        std::string name(length, 'n');
        Console console = capture([&] { printNameColumn(name.c_str()); });
        EXPECT_EQ(console.out, name + padding) << length;
    }
    resetRunState();
    settings.vocalLevel = Quiet;
    EXPECT_EQ(capture([] { printNameColumn("In"); }).out, "");
}

TEST(Progress, TotalsColumns) {
    // Five different values, so that two swapped columns would show.
    RunTotals t;
    t.mailboxes = 2;
    t.fragments = 1;
    t.recoveredMessages = 3;
    t.modifiedMessages = 1000;
    t.messages = 1234567;
    EXPECT_EQ(capture([&] { printTotalsColumns(t); }).out,
              "          2           1           3       1,000   1,234,567\n");
}

// Does not reset the run state: callers do so when they need a fresh start.
std::string spin(uint32_t messages) {
    return capture([&] {
               spinnerStart();
               for (uint32_t n = 1; n <= messages; ++n) spinnerTick(n);
               spinnerEnd();
           }).out;
}

TEST(Progress, SpinnerFramesAndRunningCount) {
    // 36 spaces and the 11 characters of the count make 47, so as many backspaces return the
    // cursor to the spinner.
    const std::string back47(47, '\b');
    const std::string count1000 = std::string(36, ' ') + "      1,000" + back47;
    // The frame turns every 200 messages and the count appears every 1000, before that turn. Each
    // frame is followed by a backspace, so the closing space overwrites it.
    const std::pair<uint32_t, std::string> cases[] = {
        {0, "|\b \b"},
        {199, "|\b \b"},
        {200, "|\b/\b \b"},
        {799, "|\b/\b-\b\\\b \b"},
        {800, "|\b/\b-\b\\\b|\b \b"},
        {1000, "|\b/\b-\b\\\b|\b" + count1000 + "/\b \b"},
    };
    for (const auto& [messages, text] : cases) {
        resetRunState();
        EXPECT_EQ(spin(messages), text) << messages;
    }
    // A tick while the counter is still 0 shows the count 0 and turns the frame.
    resetRunState();
    // Without spinnerEnd the frame is not wiped, and the spinner is left on its second frame for
    // the check below.
    Console zero = capture([] {
        spinnerStart();
        spinnerTick(0);
    });
    EXPECT_EQ(zero.out, "|\b" + std::string(36, ' ') + "          0" + back47 + "/\b");
    // Each mailbox starts again at the first frame.
    EXPECT_EQ(spin(200), "|\b/\b \b");
}

TEST(Progress, SpinnerSilentWhenOffOrNotNormal) {
    for (const char* option : {"-S-", "-V1", "-V0"}) {
        resetRunState();
        // argv needs writable strings; 8 bytes hold the longest option here with its terminator.
        char arg[8];
        strcpy(arg, option);
        char name[] = "boxmender";
        char* argv[] = {name, arg, nullptr};
        parseOptions(2, argv);
        EXPECT_EQ(spin(1000), "") << option;
    }
}

}  // namespace
