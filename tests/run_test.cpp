// The program run: the run-wide texts in process, the directory arguments, and whole
// runs of the built program compared byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "app/options.h"
#include "app/run.h"
#include "base/diagnostics.h"
#include "base/progress.h"
#include "base/settings.h"
#include "convert/state.h"
#include "tests/support.h"

using namespace testing_support;

namespace {


// Sets TZ for the scope and puts the earlier value back.
struct ZoneScope {
    // The value is copied because the pointer from getenv may no longer be valid once setenv or
    // unsetenv has run.
    std::string old;
    // Tells a TZ that was unset from one that was empty: the first must be removed again at the
    // end, the second set back to "".
    bool had;
    // A null tz removes TZ for the scope. The tzset call makes the C library take up the changed
    // variable at once, so local time conversions inside the scope follow it.
    explicit ZoneScope(const char* tz) {
        const char* o = getenv("TZ");
        had = o != nullptr;
        if (had) old = o;
        if (tz) setenv("TZ", tz, 1);
        else unsetenv("TZ");
        tzset();
    }
    // Calls tzset again after putting TZ back; otherwise later tests in this process could still
    // convert times with this scope's zone.
    ~ZoneScope() {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

// Counts overlapping matches too, since each search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The length test must come first: with a tail longer than the text, the unsigned subtraction
// would wrap to a huge position and compare would throw.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The last seven characters are the zone with its CR LF ("-0000\r\n"). ZoneInTheBanner relies on
// this when it cuts them off to put another zone there.
const std::string banner0000 =
    "Boxmender 0.7 Mailbox Converter\nConvert Eudora mailboxes to standard mbox format.\n"
    "Timezone detected as:  -0000\r\n";
// Gets the expected usage text by calling showUsage in this process, so the whole-run tests check
// the stream, the number of copies and the status, not the wording. The zone is copied in by hand
// before the call: seven characters and the closing null.
std::string usageOnStderr() {
    resetRunState();
    strcpy(zoneSuffix, "-0000\r\n");
    return capture([] { showUsage(nullptr, nullptr); }).err;
}

// Whether text holds a stamp such as "Thu Mar 03 09:05:07 2005" at the position.
bool isStamp(const std::string& text, size_t at) {
    // Names stand three letters each without a gap, so a lookup has to advance in steps of three.
    static const char* const days = "SunMonTueWedThuFriSat";
    static const char* const months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // In the layout, 0 stands for a digit, w and m for a letter checked later against the name
    // lists, and anything else for itself. A day padded with a blank, as in "Mar  2", therefore
    // fails; "Mar 02" passes.
    const char layout[] = "www mmm 00 00:00:00 0000";
    // Written as an addition, so a text shorter than 24 characters gives false instead of a
    // wrapped difference. It also keeps the substr below within the text.
    if (text.size() < at + 24) return false;
    std::string t = text.substr(at, 24);
    for (size_t i = 0; i < 24; ++i) {
        char want = layout[i];
        if (want == '0' ? !isdigit((unsigned char)t[i]) : (want != 'w' && want != 'm' && t[i] != want)) return false;
    }
    // Compares only at multiples of three, so letters that straddle two names, such as "unM" in
    // "SunMon", are not accepted.
    auto listed = [](const char* list, const std::string& name) {
        for (const char* p = list; *p; p += 3)
            if (name.compare(0, 3, p, 3) == 0) return true;
        return false;
    };
    return listed(days, t.substr(0, 3)) && listed(months, t.substr(4, 3));
}

// ------------------------------------------------------------------ zone and stamps

TEST(RunTexts, ZoneSuffixFromOffsetWest) {
    // Offsets count seconds west of Greenwich, so the sign flips in the text: 18000 is five hours
    // west and gives -0500. Zero takes the minus sign. Leftover seconds are dropped: -20745 is 5 h
    // 45 min 45 s east and gives +0545.
    const std::pair<long, const char*> cases[] = {
        {18000, "-0500\r\n"}, {-3600, "+0100\r\n"}, {-19800, "+0530\r\n"}, {12600, "-0330\r\n"},
        {0, "-0000\r\n"},     {-32400, "+0900\r\n"}, {356400, "-9900\r\n"}, {-20745, "+0545\r\n"},
    };
    for (auto [offset, suffix] : cases) {
        // Exactly large enough: sign, four digits, CR, LF and the closing null make eight bytes.
        char text[8];
        formZoneSuffix(offset, text);
        EXPECT_STREQ(text, suffix) << offset;
    }
}

TEST(RunTexts, ZoneOffsetFromTzOrTheSystem) {
    // Values that qualify: three letters, then a digit or a sign and a digit.
    const std::pair<const char*, long> ruled[] = {
        {"EST5EDT", 18000}, {"JST-9", -32400}, {"CET-1CEST", -3600}, {"IST-5:30", -18000},
        {"abc+3", 10800},   {"UTC0", 0},       {"XYZ99", 356400},    {"NST03:30NDT", 10800},
    };
    // Only whole hours count under this rule: IST-5:30 gives -18000, not -19800, and NST03:30NDT
    // gives 10800. One or two digits are read, so XYZ99 is 99 * 3600 = 356400.
    for (auto [tz, west] : ruled) {
        ZoneScope zone(tz);
        EXPECT_EQ(determineZoneOffset(tz), west) << tz;
    }
    // Values that do not: the system's own reading of TZ gives the offset.
    const char* fallBack[] = {"<ABC>+3", "ABC100", "ABC1000000000000000000000", "AB5", "ABCD5",
                              "ABC", "ABC-", "ABC+x", "5ABC", "A1C5"};
    // Each value breaks the rule in its own way: an angle bracket or digit where a letter belongs,
    // too few or too many letters, no digit after the name or sign, or more than two digits.
    for (const char* tz : fallBack) {
        ZoneScope zone(tz);
        // Must be read while the scope is active, since it depends on the TZ just set.
        long system = platform::systemZoneWest();
        EXPECT_EQ(determineZoneOffset(tz), system) << tz;
    }
    {
        // Pins one fallback to a fixed number, because the loop above would also pass if both
        // calls were wrong in the same way. Three hours west is 3 * 3600 = 10800.
        ZoneScope zone("<ABC>+3");
        EXPECT_EQ(determineZoneOffset("<ABC>+3"), 10800);
    }
    {
        // 360000 would be 100 * 3600, the result of applying the letters-and-digits rule to three
        // digits.
        ZoneScope zone("ABC100");
        EXPECT_NE(determineZoneOffset("ABC100"), 360000);
    }
}

// The suffix comes from the standard offset alone, while the stamp follows local time on its date.
// Noon UTC is 07:00 in January (five hours behind) but 08:00 in July (four hours behind), and the
// suffix stays -0500 for both.
TEST(RunTexts, DaylightSavingShowsInTheStampButNotInTheSuffix) {
    ZoneScope zone("EST5EDT");
    char suffix[8];
    formZoneSuffix(determineZoneOffset("EST5EDT"), suffix);
    EXPECT_STREQ(suffix, "-0500\r\n");
    char stamp[40];
    formStamp(platform::localCalendar(1104753600), "\r\n", stamp, sizeof stamp);  // 2005-01-03 12:00 UTC
    EXPECT_STREQ(stamp, "Mon Jan 03 07:00:00 2005\r\n");
    formStamp(platform::localCalendar(1120219200), "\r\n", stamp, sizeof stamp);  // 2005-07-01 12:00 UTC
    EXPECT_STREQ(stamp, "Fri Jul 01 08:00:00 2005\r\n");
}

TEST(RunTexts, StampLayout) {
    ZoneScope zone("UTC0");
    char stamp[40];
    formStamp(platform::localCalendar(1109638800), "\r\n", stamp, sizeof stamp);  // 2005-03-01 01:00 UTC
    EXPECT_STREQ(stamp, "Tue Mar 01 01:00:00 2005\r\n");
    // The fields are weekday, month, day, hour, minute, second and year. Weekday and month count
    // from zero, so 4 is Thu and 2 is Mar; the year is given in full.
    formStamp(platform::CalendarTime{4, 2, 3, 9, 5, 7, 2005}, "\n", stamp, sizeof stamp);
    EXPECT_STREQ(stamp, "Thu Mar 03 09:05:07 2005\n");
    formStamp(platform::CalendarTime{6, 11, 31, 23, 59, 59, 1999}, "\r\n", stamp, sizeof stamp);
    EXPECT_STREQ(stamp, "Sat Dec 31 23:59:59 1999\r\n");
    // A short buffer is cut, never overrun.
    char small[10];
    // Ten bytes leave room for nine characters and the closing null, so the text stops inside the
    // day number.
    formStamp(platform::CalendarTime{4, 2, 3, 9, 5, 7, 2005}, "\r\n", small, sizeof small);
    EXPECT_STREQ(small, "Thu Mar 0");
}

TEST(RunTexts, PreparedAtStart) {
    resetRunState();
    ZoneScope zone("UTC0");
    // Deliberately differs from the UTC0 zone in force: +0530 in the suffix can then only have
    // come from this variable, not from TZ.
    zoneOffsetWest = -19800;
    prepareRunTexts();
    // The variable is global, so it goes back to zero before the checks and does not leak into
    // later tests in this process.
    zoneOffsetWest = 0;
    EXPECT_TRUE(isStamp(runStamp, 0) && std::string(runStamp + 24) == "\r\n") << runStamp;
    EXPECT_STREQ(receivedTemplate, "Received: Boxmender [0.7]; ");
    EXPECT_EQ(std::string(dateLine, 6), "Date: ");
    // dateValue points into dateLine just behind the six characters "Date: ", so writing a value
    // through it completes the line in place.
    EXPECT_EQ(dateValue, dateLine + 6);
    EXPECT_STREQ(zoneSuffix, "+0530\r\n");
}

// ------------------------------------------------------------------ directory loop

TEST(ProcessArguments, PathsEndWithExactlyOneSeparator) {
    TempDir tmp;
    makeDirs(tmp / "in");
    // The same directory with and without a closing slash must give the same stored path.
    for (const std::string& out : {tmp.path, tmp.path + "/"}) {
        SCOPED_TRACE(out);
        // These strings own the characters argv points to, so the vector must not grow or change
        // once argv is filled.
        std::vector<std::string> args = {"boxmender", "-V1", "-o" + out, tmp / "in/"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        resetRunState();
        // A value that neither success (0) nor failure (-1) gives. A failed ASSERT leaves only the
        // lambda, and result then still shows that processArguments never ran.
        int result = -2;
        capture([&] {
            ASSERT_EQ(parseOptions((int)argv.size(), argv.data()), 0);
            result = processArguments((int)argv.size(), argv.data());
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(outputMode, Convert);
        EXPECT_EQ(std::string(outputPath), tmp.path + "/");
        EXPECT_EQ(std::string(inputPath), tmp.path + "/in/*.mbx");
    }
}

TEST(ProcessArguments, PatternThatNoLongerFitsIsReported) {
    // A directory whose full path fits the buffer, but not with the mailbox pattern.
    TempDir tmp;
    std::string dir = tmp.path;
    while (dir.size() < 997) dir += "/" + std::string(std::min<size_t>(200, 997 - dir.size() - 1), 'd');
    ASSERT_EQ(dir.size(), 997u);
    makeDirs(dir);
    // The short directory comes first, so the failure has to come from the second argument after
    // the first has gone through.
    std::vector<std::string> args = {"boxmender", "-V1", tmp.path, dir};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    resetRunState();
    parseOptions((int)argv.size(), argv.data());
    int result = 0;
    Console console = capture([&] { result = processArguments((int)argv.size(), argv.data()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(exitStatus, 3);
    EXPECT_TRUE(endsWith(console.err, "\nboxmender:  Invalid input path:  " + dir + ".\n")) << console.err;
}

// ------------------------------------------------------------------ whole runs

const std::string timing =
    "\nProgram begin time:  <stamp>\r\nProgram end   time:  <stamp>\nProgram run   time:  <n> seconds.\n";
const std::string zeroTotals =
    "\nTOTALS:             "
    "          0           0           0           0           0\n";

// Masks the clock readings of the timing report; anything off its layout stays.
std::string maskTimes(std::string s) {
    // Both labels are 21 characters long, which is the 21 used below to reach the stamp behind
    // them.
    for (const char* label : {"Program begin time:  ", "Program end   time:  "}) {
        size_t at = s.find(label);
        // Replaced only if a well-formed stamp follows, so a malformed time stays in the text and
        // makes the caller's comparison fail.
        if (at != std::string::npos && isStamp(s, at + 21)) s.replace(at + 21, 24, "<stamp>");
    }
    const std::string run = "Program run   time:  ";
    size_t at = s.find(run);
    if (at != std::string::npos) {
        size_t from = at + run.size(), to = from;
        while (to < s.size() && isdigit((unsigned char)s[to])) ++to;
        // Needs at least one digit and then exactly " seconds.\n", which is ten characters. A
        // negative or fractional run time is left as it is and shows up as a difference.
        if (to > from && s.compare(to, 10, " seconds.\n") == 0) s.replace(from, to - from, "<n>");
    }
    return s;
}

TEST(WholeRun, NoDirectoryArgument) {
    RunResult r = runProgram({});
    EXPECT_EQ(maskTimes(r.out), banner0000 + timing);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // A lone dash and -S- are taken as options, not directories, so the output is the same as with
    // no arguments.
    RunResult dash = runProgram({"-", "-S-"});
    EXPECT_EQ(maskTimes(dash.out), banner0000 + timing);
    EXPECT_EQ(dash.status, 0);
    // Both quiet levels drop the banner and the timing report as well.
    for (const char* level : {"-V1", "-V0"}) {
        RunResult q = runProgram({level});
        EXPECT_EQ(q.out, "") << level;
        EXPECT_EQ(q.err, "") << level;
        EXPECT_EQ(q.status, 0) << level;
    }
}

TEST(WholeRun, ZoneInTheBanner) {
    const std::pair<std::string, std::string> cases[] = {
        {"TZ=EST5EDT", "-0500"}, {"TZ=JST-9", "+0900"}, {"TZ=<ABC>+3", "-0300"}, {"TZ=UTC0", "-0000"}};
    for (const auto& [env, zone] : cases) {
        RunResult r = runProgram({}, "", {env});
        // Compares everything up to and including the first CR LF, which is the end of the zone
        // line, since the banner lines before it end in a bare LF.
        EXPECT_EQ(r.out.substr(0, r.out.find("\r\n") + 2), banner0000.substr(0, banner0000.size() - 7) + zone + "\r\n")
            << env;
    }
    // The -z option wins over TZ: EST5EDT alone would give -0500.
    RunResult z = runProgram({"-z+0100"}, "", {"TZ=EST5EDT"});
    EXPECT_EQ(z.out.substr(banner0000.size() - 7, 7), "+0100\r\n");
}

TEST(WholeRun, VersionHelpAndWrongOptions) {
    // One usage text serves all cases; they differ in the stream it goes to and in what follows
    // it.
    const std::string usage = usageOnStderr();
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    // Wrong options are collected: usage appears once, then one message for each. Status 2 stands
    // for a wrong option, but a later -h turns it into 1, and --version after -k gives 0 without
    // any complaint. With --help and -? together, usage is still printed only once, on standard
    // output, with status 1. -V0 silences none of this.
    const Case cases[] = {
        {{"--version"}, "Boxmender 0.7\n", "", 0},
        {{"-k", "--version", "/nowhere"}, "Boxmender 0.7\n", "", 0},
        {{"-h"}, "", usage, 1},
        {{"--help"}, usage, "", 0},
        {{"--help", "/nowhere"}, usage, "", 0},
        {{"--help", "-?", "/nowhere"}, usage, "", 1},
        {{"-V0", "-h"}, "", usage, 1},
        {{"-k"}, "", usage + "boxmender:  Unknown option:  k.\n", 2},
        {{"-V0", "-k", "/nowhere", "-x.text"},
         "",
         usage + "boxmender:  Unknown option:  k.\nboxmender:  Extension too long:  x.text.\n",
         2},
        {{"-V1", "-k", "-h"}, "", usage + "boxmender:  Unknown option:  k.\n", 1},
    };
    for (const Case& c : cases) {
        RunResult r = runProgram(c.args);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// --help is the run's output: into a pipe, so that a pager shows it, with status 0.
TEST(WholeRun, LongHelpIntoAPipe) {
    const std::string usage = usageOnStderr();
    RunResult r = runProgramTo(OutputToPipe, {"--help"});
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// An -o whose path stands in the next argument makes that path a directory argument:
// the run reports only, and says so before it begins.
TEST(WholeRun, OutputOptionWithoutAPath) {
    // The mailbox in "in" gives a converting run something to write, so a file appearing in "out"
    // shows whether the output path was in force.
    TempDir tmp;
    makeDirs(tmp / "in");
    makeDirs(tmp / "out");
    writeFile(tmp / "in/descmap.pce", "");
    writeFile(tmp / "out/descmap.pce", "");
    writeFile(tmp / "in/In.mbx", "From x@y Mon Jan  3 10:00:01 2005\r\nSubject: m\r\n\r\nbody\r\n");
    const std::string noPath =
        "boxmender:  Option -o without its directory; write it in the same argument: -oDIR or -o=DIR.\n";
    // The argument after a bare -o is not taken as its value, even when it names an existing
    // directory. In the last case -oout has already set a path, so the later -o+ is no error and
    // the mailbox is converted into "out".
    struct Case {
        std::vector<std::string> args;
        bool refused;  // a usage error (status 2), at every vocal level
    } cases[] = {
        {{"-T0", "-o", "out", "in"}, true},
        {{"-T0", "-o+", "in"}, true},
        {{"-T0", "-o=", "in", "-V1"}, true},
        {{"-T0", "-o", "-V0", "out", "in"}, true},
        {{"-T0", "-oout", "-o+", "in"}, false},  // the earlier path stays in force
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        RunResult r = runProgram(c.args, tmp.path);
        EXPECT_EQ(r.status, c.refused ? 2 : 0);
        if (c.refused) {
            // The message has to be the last thing on standard error, after the usage text, and
            // nothing goes to standard output.
            EXPECT_TRUE(endsWith(r.err, "\n" + noPath)) << r.err;
            EXPECT_NE(r.err.find("Usage:  boxmender"), std::string::npos);
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(exists(tmp / "out/In.mbx"), !c.refused);
        // Removes the converted mailbox, so a later case cannot find this one's result and take it
        // for its own.
        if (!c.refused) unlink((tmp / "out/In.mbx").c_str());
    }
}

TEST(WholeRun, OutputDirectoryMissing) {
    TempDir tmp;
    writeFile(tmp / "file", "x");
    makeDirs(tmp / "in");
    const std::string longPath = "/" + std::string(1100, 'o');
    struct Case {
        std::string option;
        std::string shown;
    };
    // The message shows the path in full: a leading = or =+ and a closing slash are gone, and a
    // relative path is joined to the working directory. "rel/../nope" becomes "nope" although
    // "rel" does not exist. A plain file counts as not found, and so does a path of 1101
    // characters.
    const Case cases[] = {
        {"-o" + tmp.path + "/nope", tmp.path + "/nope"},
        {"-o=+" + tmp.path + "/nope/", tmp.path + "/nope"},
        {"-o" + tmp.path + "/file", tmp.path + "/file"},
        {"-o" + longPath, longPath},
        {"-orel/../nope", tmp.path + "/nope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option.substr(0, 60));
        const std::string message = "\nboxmender:  Output directory not found:  " + c.shown + ".\n";
        RunResult r = runProgram({c.option, tmp / "in"}, tmp.path);
        EXPECT_EQ(maskTimes(r.out), banner0000 + timing);
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(r.status, 3);
        // Here the option follows the directory argument, and it must still take effect. -V1 keeps
        // the error message but drops the banner and timing.
        RunResult quiet = runProgram({"in", c.option, "-V1"}, tmp.path);
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, message);
        EXPECT_EQ(quiet.status, 3);
        // -V0 drops the message as well, so the exit status is the only sign of the failure.
        RunResult silent = runProgram({"-V0", c.option, "in"}, tmp.path);
        EXPECT_EQ(silent.out, "");
        EXPECT_EQ(silent.err, "");
        EXPECT_EQ(silent.status, 3);
    }
    // The two entries are "file" and "in", both made by the test itself.
    EXPECT_EQ(treeContents(tmp.path).size(), 2u);  // nothing was created
}

TEST(WholeRun, InputDirectoryMissingOrAFile) {
    TempDir tmp;
    writeFile(tmp / "file.mbx", "x");
    makeDirs(tmp / "empty");
    const std::string missing = "\nboxmender:  Input directory not found:  " + tmp.path + "/missing.\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The first bad argument ends the run, so only its message appears even when a second one is
    // missing too. After "--" the word --version is a directory name. The overlong path gets a
    // message of its own and is shown as typed, not joined to the working directory.
    const Case cases[] = {
        {{tmp / "missing", tmp / "missing2"}, missing},
        {{"missing/", "file.mbx"}, missing},
        {{"./empty/../missing", "-b"}, missing},
        {{"file.mbx/", tmp / "missing"}, "\nboxmender:  Input directory not found:  " + tmp.path + "/file.mbx.\n"},
        {{"-o" + tmp.path, "--", "--version"}, "\nboxmender:  Input directory not found:  " + tmp.path + "/--version.\n"},
        {{std::string(1100, 'p'), "missing"},
         "\nboxmender:  Invalid input path:  " + std::string(1100, 'p') + ".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0].substr(0, 60));
        RunResult r = runProgram(c.args, tmp.path);
        EXPECT_EQ(maskTimes(r.out), banner0000 + timing);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 3);
        std::vector<std::string> silentArgs = c.args;
        // Goes in at the front because one case contains "--", and anything after that would be
        // read as a directory.
        silentArgs.insert(silentArgs.begin(), "-V0");
        RunResult silent = runProgram(silentArgs, tmp.path);
        EXPECT_EQ(silent.out + silent.err, "");
        EXPECT_EQ(silent.status, 3);
    }
    // A good argument before the failing one has its TOTALS line; the one after is
    // never looked at.
    RunResult r = runProgram({"empty", "missing", "missing2"}, tmp.path);
    // The single TOTALS line belongs to "empty", which was finished before "missing" stopped the
    // run.
    EXPECT_EQ(occurrences(r.out, "\nTOTALS:"), 1u);
    EXPECT_TRUE(endsWith(maskTimes(r.out), zeroTotals + timing)) << r.out;
    EXPECT_TRUE(endsWith(r.err, missing)) << r.err;
    // A second message would mean that "missing2" had been tried after the failure.
    EXPECT_EQ(occurrences(r.err, "Input directory not found"), 1u);
    EXPECT_EQ(r.status, 3);
}

TEST(WholeRun, DirectoryArgumentsInOrder) {
    TempDir tmp;
    makeDirs(tmp / "a");
    // A directory whose name looks like an option, so it can only be reached behind "--".
    makeDirs(tmp / "-b");
    RunResult two = runProgram({tmp / "a", "-S-", "--", "-b"}, tmp.path);
    // One TOTALS line for each directory: -S- between them is still read as an option and adds
    // none.
    EXPECT_EQ(occurrences(two.out, "\nTOTALS:"), 2u);
    EXPECT_TRUE(endsWith(maskTimes(two.out), zeroTotals + timing)) << two.out;
    EXPECT_EQ(maskTimes(two.out).substr(0, banner0000.size()), banner0000);
    EXPECT_EQ(two.err.find("boxmender:  Error"), std::string::npos) << two.err;
    EXPECT_EQ(two.status, 0);
    // Without the end mark the same name is read as options.
    RunResult options = runProgram({"-b"}, tmp.path);
    EXPECT_EQ(options.status, 0);
    // With -b taken as an option no directory is left, so no TOTALS line is printed and the run
    // still succeeds.
    EXPECT_EQ(occurrences(options.out, "\nTOTALS:"), 0u);
    RunResult quiet = runProgram({"-V1", "a", "--", "-b"}, tmp.path);
    // -V1 suppresses the TOTALS lines along with the banner and timing, even though both
    // directories are processed.
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.status, 0);
}

}  // namespace
