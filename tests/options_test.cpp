// Command-line parsing in process: argument vectors against the settings they leave,
// the text on standard error and the exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/run.h"
#include "base/diagnostics.h"
#include "base/settings.h"
#include "tests/support.h"

using testing_support::capture;
using testing_support::Console;

namespace {


// Compared byte for byte with what the program prints, so a change to the usage text has to be
// made in both places. The same text serves for standard error and, under --help, for standard
// output.
const char usageText[] =
    "\n"
    "Usage:  boxmender [<options>] <dir>...\n"
    "where:  <dir> and <option> arguments may be repeated and interspersed.  <dir>\n"
    "is a required directory; all *.mbx files within that tree will be converted.\n"
    "<options> begin with '-' (an argument that begins with '/' is a <dir>), may be\n"
    "upper or lower case, may be concatenated within a single argument, and may\n"
    "consist of:\n"
    "  -B[+|-]  insert blank lines        -o[-|+][[=]path]  output directory\n"
    "  -C[+|-]  Content-type: header      -p[+|-]  X-Persona: header\n"
    "  -D[+|-]  Date: header              -Q[+|-]  quote from_\n"
    "  -e[+|-]  Received: header          -R[+[+]|-]  recurse\n"
    "  -F<->|<[=]0n3u4T5e> From_ address  -S[+|-]  spinner\n"
    "  -G[+|-]  tag removal               -T<->|<[=]0n1P2a>  use .toc file\n"
    "  -h, -?   help, show usage          -V<->|<[=]0s1q2N>  vocal level\n"
    "  -M[+|-]  X-Mozilla-Status(2):      -x<->|<[=][.]ext>  output files extension\n"
    "  -n[+|-]  X-Imported: header        -z[=]<+|-><tzos>  timezone offset from GMT\n"
    "Options shown upper case are on by default, ones shown lower are off; those\n"
    "taking an optional [+|-] default to + if given without either.  Input files are\n"
    "copied to the -o directory tree, with the optional -x 3-character extension; if\n"
    "-o is not given, files are not converted, only reported.  <tzos> is a\n"
    "four-digit (hhmm) timezone offset from GMT, default is system timezone.\n"
    "  --local-folders[=NAME]  the -o tree in the layout of a Mozilla profile's\n"
    "                   Local Folders: <name>.sbd folders beside mbox files <name>,\n"
    "                   mailbox files without .mbx (unless -x sets an extension);\n"
    "                   with NAME, all of it inside one top folder NAME.\n"
    "  --mac    a Mac archive: every file that begins with a From line is a\n"
    "           mailbox, whatever its name, and every directory is a folder.\n"
    "  --attachments[=dir]  embed the files named by \"Attachment Converted:\" lines:\n"
    "           looked up in each --attachments=dir, then in the Attach, Attachments,\n"
    "           Attachments Folder and Embedded folders of each <dir>.\n"
    "  --address-books=dir  the nickname files of each <dir> (NNdbase.txt and the\n"
    "           Nickname folder's .txt files) as LDIF address books in dir.\n"
    "Exit status:  0 success, 1 help shown, 2 wrong option or -o without its\n"
    "directory, 3 a run-time error (the verdict at the end tells what was not\n"
    "written), 128+n the run was ended by signal n (130 for Ctrl-C).\n";

// The zone is five characters, a sign and four digits. Its line ends in "\r\n" while the others
// end in "\n", which matches zoneSuffix, a string that carries its own "\r\n".
std::string bannerAndUsage(const std::string& zone) {
    return "Boxmender 0.7 Mailbox Converter\n"
           "Convert Eudora mailboxes to standard mbox format.\n"
           "Timezone detected as:  " + zone + "\r\n" + usageText;
}

// Every setting parseOptions can change, by a short key.
std::map<std::string, std::string> snapshot() {
    // The keys are the ones OptionCase::changed uses. The whole map is compared, so a setting
    // added to the parser needs an entry here or an unwanted change to it goes unnoticed.
    std::map<std::string, std::string> m;
    // Numbers and enum values alike become decimal text, so a row writes an address mode as "F=3".
    auto put = [&](const char* key, long v) { m[key] = std::to_string(v); };
    put("B", settings.insertBlankLines);
    put("C", settings.contentTypeHeader);
    put("D", settings.dateHeader);
    put("E", settings.receivedHeader);
    put("F", settings.fromAddressMode);
    put("G", settings.removeTags);
    put("M", settings.mozillaStatusHeaders);
    put("N", settings.importedHeader);
    put("O", settings.overwriteOutput);
    put("P", settings.removePersona);
    put("Q", settings.quoteFrom);
    put("R", settings.recursion);
    put("S", settings.spinner);
    put("T", settings.tocUse);
    put("V", settings.vocalLevel);
    put("L", settings.localFolders);
    put("MAC", settings.mac);
    m["TOP"] = settings.topFolder;
    // "-x" alone sets the extension ".", which has to differ from having none. With extensionSet
    // off, whatever outputExtension still holds is left out of the comparison.
    m["X"] = settings.extensionSet ? std::string(settings.outputExtension) : "unset";
    m["OUT"] = outputPath;
    // Null and an empty string look the same here; both mean that no path was put aside.
    m["BAD"] = unexpandedOutputPath ? unexpandedOutputPath : "";
    std::string z = zoneSuffix;
    // The suffix must be seven characters ending in "\r\n": "+0100\r\n" gives "+0100". Any other
    // length or ending gets the "malformed:" prefix and so matches no row. The sign and digits
    // themselves are checked only by comparing them with the expected value.
    m["Z"] = z.size() == 7 && z.substr(5) == "\r\n" ? z.substr(0, 5) : "malformed:" + z;
    return m;
}

// Gives an empty string when getcwd fails; "$CWD/rel/x" would then expand to "/rel/x".
std::string cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// 1101 characters in a single path component. The rows that use it expect it under BAD, with OUT
// keeping the value it had before.
const std::string longPath = "/" + std::string(1100, 'a');

// One run of the parser. The arguments leave out the program name, which runParse puts in front,
// and a row that is content with the default zone can leave off the last field.
struct OptionCase {
    std::vector<std::string> args;
    // Settings that differ from the defaults afterwards, as "KEY=value" separated by
    // blanks; "$CWD" stands for the current directory, "$LONG" for longPath.
    std::string changed;
    // The message lines that follow banner and usage, without prefix and period.
    std::vector<std::string> messages;
    // Expected both as the return value and as exitStatus. Any value but 0 also means that banner
    // and usage are expected on standard error, even under -V0.
    int status;
    // The zone the banner shows (the -z in force when the first report is made).
    std::string bannerZone = "-0000";
};

// Applied to the arguments and to the expected changes alike, so both sides of a row name the same
// path.
std::string expand(std::string s) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"$CWD", cwd()}, {"$LONG", longPath}}) {
        // Each search starts again at the front, so a replacement must not contain its own marker,
        // or the loop would not end.
        for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
    }
    return s;
}

// Every row starts from a fresh state, so the order of rows does not matter, but the order inside
// a row does. "-B-C-D-" followed by "-bcd" ends at the defaults and lists no change. In "-Vxb-"
// the x is taken as the bad value of V and not as the extension option: the message shows "Vxb-",
// the extension stays unset, and parsing resumes at "b-", which gives B=0. Messages are listed in
// the order they are printed.
const std::vector<OptionCase> optionCases = {
    // Switches, several to an argument, either case.
    {{"-B-C-D-", "-bcd"}, "", {}, 0},
    {{"-B-C-"}, "B=0 C=0", {}, 0},
    {{"-e", "-N+", "-P"}, "E=1 N=1 P=1", {}, 0},
    {{"-g-M-q-s-"}, "G=0 M=0 Q=0 S=0", {}, 0},
    {{"-u", "-U-", "-U+"}, "", {}, 0},
    {{"-V2", "-V0"}, "V=0", {}, 0},
    {{"-"}, "", {}, 0},
    // '/' begins a directory argument here, never an option.
    {{"-B-", "/b"}, "B=0", {}, 0},
    {{"/k"}, "", {}, 0},
    // Recursion.
    {{"-R++"}, "R=2", {}, 0},
    {{"-R-", "-R+"}, "", {}, 0},
    {{"-R-", "-R"}, "", {}, 0},
    {{"-R-"}, "R=0", {}, 0},
    {{"-R+-"}, "", {"Unknown option:  -"}, 2},
    // Value options.
    {{"-Fu"}, "F=3", {}, 0},
    {{"-F=u"}, "F=3", {}, 0},
    {{"-F=U"}, "F=3", {}, 0},
    {{"-F3"}, "F=3", {}, 0},
    {{"-F-"}, "F=0", {}, 0},
    {{"-Fn", "-f5"}, "F=5", {}, 0},
    {{"-F+"}, "", {"Unknown option:  F+"}, 2},
    {{"-F"}, "", {"Unknown option:  F"}, 2},
    {{"-T=A"}, "T=2", {}, 0},
    {{"-Tn"}, "T=0", {}, 0},
    {{"-V-"}, "V=0", {}, 0},
    {{"-Vq"}, "V=1", {}, 0},
    {{"-Vx"}, "", {"Unknown option:  Vx"}, 2},
    {{"-V="}, "", {"Unknown option:  V="}, 2},
    {{"-V1", "-Vxb-"}, "V=1 B=0", {"Unknown option:  Vxb-"}, 2},
    // Unknown letters: the detail runs from the letter to the end of the argument,
    // and parsing goes on behind the letter and its sign.
    {{"-B-", "-bkx"}, "X=.", {"Unknown option:  kx"}, 2},
    {{"-bkz"}, "", {"Unknown option:  kz", "Invalid timezone offset:  z"}, 2},
    {{"-k+b-"}, "B=0", {"Unknown option:  k+b-"}, 2},
    {{"-k", "-j"}, "", {"Unknown option:  k", "Unknown option:  j"}, 2},
    {{"-V0", "-k"}, "V=0", {"Unknown option:  k"}, 2},
    // Extension.
    {{"-x=.txt"}, "X=.txt", {}, 0},
    {{"-x.txt"}, "X=.txt", {}, 0},
    {{"-xtxt"}, "X=.txt", {}, 0},
    {{"-xTxT"}, "X=.TxT", {}, 0},
    {{"-x"}, "X=.", {}, 0},
    {{"-x.text"}, "", {"Extension too long:  x.text"}, 2},
    // No path separator of either kind, wherever it stands.
    {{"-x/ab"}, "", {"Invalid character in extension:  x/ab"}, 2},
    {{"-x=.a\\"}, "", {"Invalid character in extension:  x=.a\\"}, 2},
    {{"-xtxt", "-x./"}, "X=.txt", {"Invalid character in extension:  x./"}, 2},
    {{"-x/abcd"}, "", {"Extension too long:  x/abcd"}, 2},
    {{"-x.txt", "-x-"}, "", {}, 0},
    {{"-B-", "-x.txt", "-x-b"}, "", {}, 0},
    {{"-x+b-"}, "B=0", {"Unknown option:  x+b-"}, 2},
    // Zone offset.
    {{"-z+0100"}, "Z=+0100", {}, 0},
    {{"-z=-0500"}, "Z=-0500", {}, 0},
    {{"-Z+9999"}, "Z=+9999", {}, 0},
    {{"-z+100"}, "", {"Invalid timezone offset:  z+100"}, 2},
    {{"-z0100"}, "", {"Invalid timezone offset:  z0100"}, 2},
    {{"-z+01000"}, "", {"Invalid timezone offset:  z+01000"}, 2},
    {{"-z+01a0"}, "", {"Invalid timezone offset:  z+01a0"}, 2},
    {{"-z"}, "", {"Invalid timezone offset:  z"}, 2},
    {{"-z+0100", "-k"}, "Z=+0100", {"Unknown option:  k"}, 2, "+0100"},
    {{"-k", "-z+0100"}, "Z=+0100", {"Unknown option:  k"}, 2},
    // Output directory and overwriting.
    {{"-o+/out"}, "OUT=/out O=1", {}, 0},
    {{"-o+=/out"}, "OUT=/out O=1", {}, 0},
    {{"-o=+/out"}, "OUT=/out O=1", {}, 0},
    {{"-o+", "-o=/out"}, "OUT=/out O=1", {}, 0},
    {{"-o/out"}, "OUT=/out", {}, 0},
    {{"-o/out", "-o+"}, "OUT=/out O=1", {}, 0},
    // -o, -o+ or -o- without a directory in any -o is a usage error.
    {{"-o+"}, "O=1", {"Option -o without its directory; write it in the same argument: -oDIR or -o=DIR"}, 2},
    {{"-o+", "-o-"}, "", {"Option -o without its directory; write it in the same argument: -oDIR or -o=DIR"}, 2},
    {{"-O/a/./b/../c/"}, "OUT=/a/c/", {}, 0},
    {{"-orel/x"}, "OUT=$CWD/rel/x", {}, 0},
    {{"-o/out-b"}, "OUT=/out-b", {}, 0},
    {{"-o/out", "/elsewhere"}, "OUT=/out", {}, 0},
    {{"-o/out", "-o$LONG"}, "OUT=/out BAD=$LONG", {}, 0},
    {{"-o$LONG", "-o+"}, "O=1 BAD=$LONG", {}, 0},
    {{"-o$LONG", "-o/out"}, "OUT=/out", {}, 0},
    // Help, and its order against errors.
    {{"-h"}, "", {}, 1},
    {{"-?"}, "", {}, 1},
    {{"-h", "-?"}, "", {}, 1},
    {{"-H+?-"}, "", {}, 1},
    {{"-k", "-h"}, "", {"Unknown option:  k"}, 1},
    {{"-h", "-k"}, "", {"Unknown option:  k"}, 2},
    // Long forms and the end of the options.
    {{"--xyz"}, "", {"Unknown option:  -xyz"}, 2},
    {{"--HELP"}, "", {"Unknown option:  -HELP"}, 2},
    {{"---"}, "", {"Unknown option:  --"}, 2},
    {{"--local-folders", "-b"}, "L=1", {}, 0},
    {{"--local-folders=yes", "--Local-Folders"}, "L=1 TOP=yes", {"Unknown option:  -Local-Folders"}, 2},
    // The top folder's name, cleaned as every name of the layout; a plain
    // --local-folders after it drops it again.
    {{"--local-folders=.Eudora\tmail"}, "L=1 TOP=_Eudora_mail", {}, 0},
    {{"--local-folders=" + std::string(60, 'e')}, "L=1 TOP=" + std::string(55, 'e'), {}, 0},
    {{"--local-folders=Old", "--local-folders"}, "L=1", {}, 0},
    {{"--local-folders=", "--local-folders=a/b"}, "",
     {"Invalid folder name:  -local-folders=", "Invalid folder name:  -local-folders=a/b"}, 2},
    {{"--mac", "-b"}, "MAC=1", {}, 0},
    {{"--Mac"}, "", {"Unknown option:  -Mac"}, 2},
    {{"--", "--local-folders"}, "", {}, 0},
    {{"-B-", "--", "-b", "-k", "--help"}, "B=0", {}, 0},
    {{"--", "--version"}, "", {}, 0},
};

// Label for failure output. It works on the arguments before expansion, so "$LONG" stays short,
// and it cuts anything over 40 characters, such as the 60-letter folder name.
std::string describe(const OptionCase& c) {
    std::string s;
    for (const std::string& a : c.args) s += (s.empty() ? "" : " ") + (a.size() > 40 ? a.substr(0, 40) + "..." : a);
    return s;
}

// Does one parse from a reset state and leaves the settings, outputPath and exitStatus in place,
// so the caller has to check them before the next call resets them.
void runParse(const std::vector<std::string>& args, Console& console, int& result) {
    // parseOptions takes writable char pointers, so the strings are copied. The program name must
    // go in before the pointers are collected, because the insertion moves the strings and would
    // leave earlier pointers dangling.
    std::vector<std::string> storage = args;
    storage.insert(storage.begin(), "boxmender");
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    // Ends the vector with a null pointer as main receives it; the count passed below is that of
    // storage and does not include it.
    argv.push_back(nullptr);
    resetRunState();
    // A fixed zone, set after the reset, keeps the expected banner independent of the machine's
    // timezone.
    strcpy(zoneSuffix, "-0000\r\n");
    console = capture([&] { result = parseOptions((int)storage.size(), argv.data()); });
    // unexpandedOutputPath points into the argument vector: read it while it lives.
    static std::string kept;
    // The static copy outlives this function, so snapshot() can still follow the pointer after
    // storage is gone. A null pointer stays null, and the next call overwrites the copy.
    kept = unexpandedOutputPath ? unexpandedOutputPath : "";
    if (unexpandedOutputPath) unexpandedOutputPath = kept.c_str();
}

TEST(Options, ArgumentVectorsGiveSettingsMessagesAndStatus) {
    resetRunState();
    strcpy(zoneSuffix, "-0000\r\n");
    // Taken after the same reset and with the same zone as in runParse, so that a difference from
    // it can only come from the arguments.
    const std::map<std::string, std::string> defaults = snapshot();
    for (const OptionCase& c : optionCases) {
        SCOPED_TRACE(describe(c));
        Console console;
        // A value no row expects, so a result that was never assigned shows up as a failure.
        int result = -99;
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(expand(a));
        runParse(args, console, result);

        std::map<std::string, std::string> expected = defaults;
        // Items are split at white space after expansion, so no value may contain any, the current
        // directory included.
        std::istringstream changes(expand(c.changed));
        for (std::string item; changes >> item;) {
            size_t eq = item.find('=');
            // Guards against typing errors in the table: an item needs a "=" and a key that
            // snapshot() knows. A failed ASSERT ends the whole test, so the rows behind it are not
            // run.
            ASSERT_NE(eq, std::string::npos) << item;
            ASSERT_TRUE(expected.count(item.substr(0, eq))) << item;
            expected[item.substr(0, eq)] = item.substr(eq + 1);
        }
        // Comparing whole maps also catches a setting that changed without being listed in the
        // row.
        EXPECT_EQ(snapshot(), expected);

        std::string err;
        // The usage is expected once, ahead of all messages, however many errors there are. For
        // "-bkz" that is banner and usage, then the line for "kz", then the one for "z".
        if (c.status != 0) err = bannerAndUsage(c.bannerZone);
        for (const std::string& m : c.messages) err += "boxmender:  " + m + ".\n";
        EXPECT_EQ(console.err, err);
        // Here even the help of -h and -? belongs on standard error; only --help and --version,
        // tested below, write to standard output.
        EXPECT_EQ(console.out, "");
        EXPECT_EQ(result, c.status);
        EXPECT_EQ(exitStatus, c.status);
    }
}

// --help asks for the usage as the output of the run: standard output, and status 0
// unless something else on the line sets one. The usage is printed once, on the
// stream of the first request.
TEST(Options, LongHelpGoesToStandardOutput) {
    const std::string usage = bannerAndUsage("-0000");
    // Result and status are separate fields because --help returns helpPrinted while the exit
    // status stays 0. In "--help -h" the usage is already out, so -h prints nothing more but still
    // turns both into 1. In "-k --help" the error has already sent the usage to standard error,
    // and --help leaves the 2 in place.
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int result, status;
    } cases[] = {
        {{"--help"}, usage, "", helpPrinted, 0},
        {{"-b", "--help", "-V0"}, usage, "", helpPrinted, 0},
        {{"--help", "--help"}, usage, "", helpPrinted, 0},
        {{"--help", "-h"}, usage, "", 1, 1},
        {{"-?", "--help"}, "", usage, 1, 1},
        {{"-k", "--help"}, "", usage + "boxmender:  Unknown option:  k.\n", 2, 2},
        {{"--help", "-k"}, usage, "boxmender:  Unknown option:  k.\n", 2, 2},
    };
    for (const Case& c : cases) {
        // describe() reads only the arguments; the other fields are filled in just to form an
        // OptionCase.
        SCOPED_TRACE(describe({c.args, "", {}, 0}));
        Console console;
        int result = -99;
        runParse(c.args, console, result);
        EXPECT_EQ(console.out, c.out);
        EXPECT_EQ(console.err, c.err);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(exitStatus, c.status);
    }
}

// The opposite order, "--" before "--version", is a row of optionCases: there it is a directory
// argument and nothing is printed.
TEST(Options, VersionOutranksEverythingBeforeTheEndMark) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--version"}, {"-k", "-h", "--version"}, {"--help", "--version", "-z"}, {"-V0", "--version", "--"}}) {
        Console console;
        int result = 0;
        runParse(args, console, result);
        EXPECT_EQ(result, versionPrinted);
        EXPECT_EQ(console.out, "Boxmender 0.7\n");
        // The wrong options -k and -z in these lines must leave no message, and -h no usage.
        EXPECT_EQ(console.err, "");
        EXPECT_EQ(exitStatus, 0);
        // "-V0" stands before --version in the last line, yet the level must still be the default,
        // so the other options have no effect on it.
        EXPECT_EQ(settings.vocalLevel, Normal);
    }
}

// The second argument tells whether "--" has already been seen. From then on everything is a
// directory, a further "--" included. Before that, a leading "-" makes an option, even when it
// stands alone.
TEST(Options, ArgumentKindSharedWithTheDirectoryLoop) {
    EXPECT_EQ(argumentKind("-b", false), OptionArgument);
    EXPECT_EQ(argumentKind("-", false), OptionArgument);
    EXPECT_EQ(argumentKind("--help", false), OptionArgument);
    EXPECT_EQ(argumentKind("--", false), EndOfOptions);
    EXPECT_EQ(argumentKind("--", true), DirectoryArgument);
    EXPECT_EQ(argumentKind("-b", true), DirectoryArgument);
    EXPECT_EQ(argumentKind("/abs/path", false), DirectoryArgument);
    EXPECT_EQ(argumentKind("rel", false), DirectoryArgument);
    // An empty argument counts as a directory, not as an option.
    EXPECT_EQ(argumentKind("", false), DirectoryArgument);
}

}  // namespace
