// libFuzzer target for the command line: option parsing and the output-directory check.
//
// The input is split at its zero bytes into arguments (at most 32, each cut at 1100
// bytes), which follow the program name. parseOptions reads them with standard output and standard error
// caught in memory; when it lets the run go on, processArguments is given the same
// vector without its directory arguments, so that it checks the output directory and
// walks nothing. The current directory is a fresh one that holds a few directories
// (out, a/b, and two whose full paths are 999 and 1000 characters long, which the
// bytes 1 and 2 of an argument stand for), so that relative -o paths find something.
//
// A model of the option rules, written here from the rules alone, says what the
// settings, the messages and the status must be; the settings, the -o path, the text
// on standard error after the usage, the text on standard output and the result must
// be exactly the model's. Then: the -o path is a full path (absolute, no "." or ".."
// component, no empty one but a final separator), and after the output-directory
// check the run converts exactly when the path names a directory that, with a final
// separator, fits in 1000 characters; its path then ends in exactly one separator.
// Any difference prints what was found and traps.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "app/options.h"
#include "app/run.h"
#include "base/diagnostics.h"
#include "base/settings.h"
#include "platform/platform.h"

namespace {

std::string workDir;
// The two long directories, relative to the work directory; the bytes 1 and 2 of an
// argument stand for them.
std::string deepDirs[2];
// Longer than any path may be, short enough that the messages of an argument of
// unknown letters (one per letter, each with the rest of the argument) stay small.
constexpr size_t maxArgument = 1100;

void makeWorkDir() {
    if (!workDir.empty()) return;
    workDir = makeFuzzWorkDir("boxmender-fuzz-options");
    mkdir((workDir + "/out").c_str(), 0700);
    mkdir((workDir + "/a").c_str(), 0700);
    mkdir((workDir + "/a/b").c_str(), 0700);
    // Two directories whose full paths are 999 and 1000 characters long.
    std::string parent = workDir;
    while (999 - parent.size() - 1 > 250) {
        parent += "/" + std::string(200, 'd');
        mkdir(parent.c_str(), 0700);
    }
    size_t last = 999 - parent.size() - 1;
    for (size_t extra = 0; extra < 2; ++extra) {
        std::string path = parent + "/" + std::string(last + extra, 'e');
        mkdir(path.c_str(), 0700);
        deepDirs[extra] = path.substr(workDir.size() + 1);  // relative to the work directory
    }
}

// ------------------------------------------------------------------ the model

struct Model {
    short b = 1, c = 1, d = 1, e = 0, f = DashAddress, g = 1, m = 1, n = 0, o = 0, p = 0, q = 1,
          r = 1, s = 1, t = TocIfPresent, v = Normal;
    bool extensionSet = false;
    std::string extension;
    std::string output;     // outputPath
    std::string unexpanded; // the typed -o path that could not be expanded
    bool hasUnexpanded = false;
    bool outputGiven = false;  // any -o, with or without a path
    std::string zone;       // the zone suffix, empty while untouched
    std::string messages;   // standard error behind the usage text
    std::string out;        // standard output
    int status = 0;
    bool usageShown = false;
    bool usageOnStdout = false;  // --help came first: banner and usage on standard output
    bool longHelp = false;
    bool version = false;
    std::vector<std::string> attachmentFolders;  // the --attachments=DIR paths, expanded
    std::string addressBooks;  // the last --address-books=DIR, expanded ("" after a wrong one)
};

char fold(char ch) { return ch >= 'A' && ch <= 'Z' ? (char)(ch - 'A' + 'a') : ch; }
bool sign(char ch) { return ch == '+' || ch == '-'; }

// The usage is shown once, on the stream of the first request.
void usage(Model& mo, bool toStdout) {
    if (mo.usageShown) return;
    mo.usageShown = true;
    mo.usageOnStdout = toStdout;
}

// Text from the command line as the console gets it: control bytes but tab as '?'.
std::string console(std::string text) {
    for (char& ch : text) {
        unsigned char u = (unsigned char)ch;
        if ((u < 0x20 && u != '\t') || u == 0x7F) ch = '?';
    }
    return text;
}

void report(Model& mo, const char* message, const std::string& detail) {
    usage(mo, false);
    mo.messages += std::string("boxmender:  ") + message + ":  " + console(detail) + ".\n";
    mo.status = 2;
}

void help(Model& mo) {
    usage(mo, false);
    mo.status = 1;
}

// The value of a value letter's character, or -1.
int valueOf(char letter, char ch) {
    ch = fold(ch);
    const char* keys = letter == 'f' ? "-0n3u4t5e" : letter == 't' ? "-0n1p2a" : "-0s1q2n";
    static const int fValues[] = {0, 0, 0, 3, 3, 4, 4, 5, 5};
    static const int tvValues[] = {0, 0, 0, 1, 1, 2, 2};
    const char* at = ch ? strchr(keys, ch) : nullptr;
    if (!at) return -1;
    size_t k = (size_t)(at - keys);
    return letter == 'f' ? fValues[k] : tvValues[k];
}

void modelLetters(Model& mo, const std::string& arg) {
    size_t i = 1;
    while (i < arg.size()) {
        size_t letterAt = i;
        std::string rest = arg.substr(letterAt);
        char letter = fold(arg[i++]);
        char sg = 0;
        if (i < arg.size() && sign(arg[i])) sg = arg[i++];
        short value = sg ? sg == '+' : 1;
        short* sw = nullptr;
        switch (letter) {
        case 'b': sw = &mo.b; break;
        case 'c': sw = &mo.c; break;
        case 'd': sw = &mo.d; break;
        case 'e': sw = &mo.e; break;
        case 'g': sw = &mo.g; break;
        case 'm': sw = &mo.m; break;
        case 'n': sw = &mo.n; break;
        case 'p': sw = &mo.p; break;
        case 'q': sw = &mo.q; break;
        case 's': sw = &mo.s; break;
        default: break;
        }
        if (sw) {
            *sw = value;
            continue;
        }
        if (letter == 'f' || letter == 't' || letter == 'v') {
            char ch = sg;
            if (!ch) {
                if (i < arg.size() && arg[i] == '=') i++;
                if (i >= arg.size()) {
                    report(mo, "Unknown option", rest);
                    return;
                }
                ch = arg[i++];
            }
            int got = valueOf(letter, ch);
            if (got < 0) report(mo, "Unknown option", rest);
            else (letter == 'f' ? mo.f : letter == 't' ? mo.t : mo.v) = (short)got;
            continue;
        }
        switch (letter) {
        case 'u':
            break;
        case 'r':
            mo.r = value;
            if (sg == '+' && i < arg.size() && arg[i] == '+') {
                mo.r = 2;
                i++;
            }
            break;
        case 'h':
        case '?':
            help(mo);
            break;
        case 'o': {
            mo.outputGiven = true;
            if (sg) {
                mo.o = sg == '+';
                if (i < arg.size() && arg[i] == '=') i++;
            } else if (i < arg.size() && arg[i] == '=') {
                i++;
                if (i < arg.size() && sign(arg[i])) mo.o = arg[i++] == '+';
            }
            std::string path = arg.substr(i);
            if (!path.empty()) {
                char expanded[pathCapacity];
                if (platform::fullPath(expanded, sizeof expanded, path.c_str()) != 0) {
                    mo.unexpanded = path;
                    mo.hasUnexpanded = true;
                } else {
                    mo.output = expanded;
                    mo.hasUnexpanded = false;
                }
            }
            return;
        }
        case 'x': {
            if (sg == '+') {
                report(mo, "Unknown option", rest);
                break;
            }
            if (sg == '-') {
                mo.extensionSet = false;
                mo.extension.clear();
                break;
            }
            if (i < arg.size() && arg[i] == '=') i++;
            if (i < arg.size() && arg[i] == '.') i++;
            std::string text = arg.substr(i);
            if (text.size() > 3) {
                report(mo, "Extension too long", rest);
            } else if (text.find_first_of("/\\") != std::string::npos) {
                report(mo, "Invalid character in extension", rest);
            } else {
                mo.extensionSet = true;
                mo.extension = "." + text;
            }
            return;
        }
        case 'z': {
            char zs = sg;
            if (!zs) {
                if (i < arg.size() && arg[i] == '=') i++;
                zs = i < arg.size() ? arg[i] : 0;
                if (i < arg.size()) i++;
            }
            std::string digits;
            while (digits.size() < 4 && i < arg.size() && arg[i] >= '0' && arg[i] <= '9')
                digits += arg[i++];
            if (digits.size() == 4 && i == arg.size() && sign(zs)) mo.zone = std::string(1, zs) + digits + "\r\n";
            else report(mo, "Invalid timezone offset", rest);
            return;
        }
        default:
            report(mo, "Unknown option", rest);
            break;
        }
    }
}

Model model(const std::vector<std::string>& args) {
    Model mo;
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "--version") {
            mo.version = true;
            mo.out = "Boxmender " + std::string(programVersion) + "\n";
            return mo;
        }
    }
    bool ended = false;
    for (const std::string& a : args) {
        if (ended || a.empty() || a[0] != '-') continue;
        if (a == "--") {
            ended = true;
            continue;
        }
        if (a.size() >= 2 && a[1] == '-') {
            if (a == "--help") {
                usage(mo, true);
                mo.longHelp = true;
            } else if (a == "--local-folders" || a == "--mac") {
            } else if (a.compare(0, 16, "--local-folders=") == 0) {
                const std::string name = a.substr(16);
                bool allowed = !name.empty();
                for (char ch : name) allowed = allowed && platform::allowedInFileName(ch);
                if (!allowed) report(mo, "Invalid folder name", a.substr(1));
            } else if (a.compare(0, 15, "--address-books") == 0 && (a.size() == 15 || a[15] == '=')) {
                // A later one replaces an earlier one, a wrong one too.
                mo.addressBooks.clear();
                char expanded[pathCapacity];
                if (a.size() <= 16) report(mo, "Missing address book directory", a.substr(1));
                else if (platform::fullPath(expanded, sizeof expanded, a.c_str() + 16) != 0)
                    report(mo, "Invalid address book directory", a.substr(1));
                else mo.addressBooks = expanded;
                if (mo.addressBooks.size() > 1 && mo.addressBooks.back() == '/') mo.addressBooks.pop_back();
            } else if (a.compare(0, 13, "--attachments") == 0 && (a.size() == 13 || a[13] == '=')) {
                if (a.size() == 13) continue;
                const std::string folder = a.substr(14);
                char expanded[pathCapacity];
                if (folder.empty()) report(mo, "Missing attachment directory", a.substr(1));
                else if (mo.attachmentFolders.size() == 16) report(mo, "Too many attachment directories", a.substr(1));
                else if (platform::fullPath(expanded, sizeof expanded, folder.c_str()) != 0)
                    report(mo, "Invalid attachment directory", a.substr(1));
                else mo.attachmentFolders.push_back(expanded);
            } else {
                report(mo, "Unknown option", a.substr(1));
            }
            continue;
        }
        modelLetters(mo, a);
    }
    // -o, -o+ or -o- with no directory in any -o is a usage error of its own.
    if (mo.outputGiven && mo.output.empty() && !mo.hasUnexpanded && mo.status == 0 && !mo.longHelp) {
        usage(mo, false);
        mo.messages += "boxmender:  Option -o without its directory; write it in the same argument: -oDIR or -o=DIR.\n";
        mo.status = 2;
    }
    return mo;
}

// ------------------------------------------------------------------ the program

struct Caught {
    std::string out, err;
};

// Runs body with stdout and stderr going to memory.
template <typename F>
Caught caught(F body) {
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outLength = 0, errLength = 0;
    FILE* savedOut = stdout;
    FILE* savedErr = stderr;
    FILE* outStream = open_memstream(&outText, &outLength);
    FILE* errStream = open_memstream(&errText, &errLength);
    if (!outStream || !errStream) abort();
    stdout = outStream;
    stderr = errStream;
    body();
    fflush(outStream);
    fflush(errStream);
    stdout = savedOut;
    stderr = savedErr;
    fclose(outStream);
    fclose(errStream);
    Caught c{std::string(outText, outLength), std::string(errText, errLength)};
    free(outText);
    free(errText);
    return c;
}

const char usageEnd[] = "written), 128+n the run was ended by signal n (130 for Ctrl-C).\n";

void compare(const char* what, const std::string& got, const std::string& want, const std::string& line) {
    if (got != want)
        violation(what, "arguments: " + line + "\nprogram: " + shown(got) + "\nmodel:   " + shown(want));
}

bool isFullPath(const std::string& p) {
    if (p.empty() || p[0] != '/') return false;
    size_t at = 1;
    while (at < p.size()) {
        size_t end = p.find('/', at);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

int checkOne(const uint8_t* data, size_t size);

}  // namespace

// Each input runs in the work directory; libFuzzer's own paths stay relative to the
// directory it was started in.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    makeWorkDir();
    int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(workDir.c_str()) != 0) abort();
    checkOne(data, size);
    if (fchdir(home) != 0) abort();
    close(home);
    return 0;
}

namespace {

int checkOne(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string current;
    bool expanded = false;
    for (size_t i = 0; i < size && args.size() < 32; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
            expanded = false;
        } else if ((data[i] == 1 || data[i] == 2) && !expanded) {
            current += deepDirs[data[i] - 1];
            expanded = true;
        } else if (current.size() < maxArgument) {
            current += (char)data[i];
        }
    }
    if (args.size() < 32 && (!current.empty() || args.empty())) args.push_back(current);

    std::string line;
    for (const std::string& a : args) line += "[" + shown(a) + "] ";

    std::vector<std::string> storage = args;
    storage.insert(storage.begin(), "boxmender");
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = (int)storage.size();

    resetRunState();
    int result = -99;
    Caught parsed = caught([&] { result = parseOptions(argc, argv.data()); });
    Model mo = model(args);

    if (mo.version) {
        if (result != versionPrinted) violation("--version not seen", line);
        compare("standard output", parsed.out, mo.out, line);
        compare("standard error", parsed.err, "", line);
        return 0;
    }
    const int wantResult = mo.longHelp && mo.status == 0 ? helpPrinted : mo.status;
    if (result != wantResult || exitStatus != mo.status)
        violation("status", line + "\nprogram " + std::to_string(result) + "/" +
                                std::to_string(exitStatus) + ", model " + std::to_string(mo.status));
    std::string messages;
    if (mo.usageShown && mo.usageOnStdout) {
        size_t end = parsed.out.find(usageEnd);
        if (end == std::string::npos || end + sizeof usageEnd - 1 != parsed.out.size())
            violation("no usage text on standard output", line + "\n" + shown(parsed.out));
        messages = parsed.err;
    } else {
        compare("standard output", parsed.out, "", line);
        if (mo.usageShown) {
            size_t end = parsed.err.find(usageEnd);
            if (end == std::string::npos) violation("no usage text", line + "\n" + shown(parsed.err));
            messages = parsed.err.substr(end + sizeof usageEnd - 1);
        } else {
            messages = parsed.err;
        }
    }
    compare("messages", messages, mo.messages, line);

    auto expectShort = [&](const char* name, short got, short want) {
        if (got != want)
            violation(name, line + "\nprogram " + std::to_string(got) + ", model " + std::to_string(want));
    };
    expectShort("-B", settings.insertBlankLines, mo.b);
    expectShort("-C", settings.contentTypeHeader, mo.c);
    expectShort("-D", settings.dateHeader, mo.d);
    expectShort("-e", settings.receivedHeader, mo.e);
    expectShort("-F", settings.fromAddressMode, mo.f);
    expectShort("-G", settings.removeTags, mo.g);
    expectShort("-M", settings.mozillaStatusHeaders, mo.m);
    expectShort("-n", settings.importedHeader, mo.n);
    expectShort("-o+", settings.overwriteOutput, mo.o);
    expectShort("-p", settings.removePersona, mo.p);
    expectShort("-Q", settings.quoteFrom, mo.q);
    expectShort("-R", settings.recursion, mo.r);
    expectShort("-S", settings.spinner, mo.s);
    expectShort("-T", settings.tocUse, mo.t);
    expectShort("-V", settings.vocalLevel, mo.v);
    expectShort("-x set", settings.extensionSet, mo.extensionSet);
    if (memchr(settings.outputExtension, 0, sizeof settings.outputExtension) == nullptr)
        violation("extension not terminated", line);
    if (mo.extensionSet) compare("extension", settings.outputExtension, mo.extension, line);
    if (memchr(zoneSuffix, 0, sizeof zoneSuffix) == nullptr) violation("zone not terminated", line);
    compare("zone", zoneSuffix, mo.zone, line);
    if (memchr(outputPath, 0, sizeof outputPath) == nullptr) violation("output path not terminated", line);
    compare("output path", outputPath, mo.output, line);
    compare("unexpanded path", unexpandedOutputPath ? unexpandedOutputPath : "",
            mo.hasUnexpanded ? mo.unexpanded : "", line);
    if (!mo.output.empty() && !isFullPath(mo.output.back() == '/' && mo.output.size() > 1
                                              ? mo.output.substr(0, mo.output.size() - 1)
                                              : mo.output))
        violation("output path is no full path", line + "\n" + shown(mo.output));
    if (result != 0) return 0;

    // The output-directory check, with the directory arguments left out.
    std::vector<char*> options;
    options.push_back(argv[0]);
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        ArgumentKind kind = argumentKind(argv[i], ended);
        if (kind == EndOfOptions) ended = true;
        if (kind != DirectoryArgument) options.push_back(argv[i]);
    }
    options.push_back(nullptr);
    int checked = -99;
    caught([&] { checked = processArguments((int)options.size() - 1, options.data()); });

    bool wantConvert = false;
    if (!mo.hasUnexpanded && !mo.output.empty()) {
        std::string dir = mo.output;
        if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        struct stat st;
        bool isDir = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        size_t withSeparator = dir.size() + (dir.back() == '/' ? 0 : 1);
        // A directory of 1000 characters has no room for the separator: as the program
        // stands, it is "not found".
        wantConvert = isDir && withSeparator <= 1000;
    }
    bool wantFailure = mo.hasUnexpanded || (!mo.output.empty() && !wantConvert);
    // With --local-folders=NAME the top folder NAME.sbd is made in the output directory
    // (NAME as the options cleaned it): a path that leaves no room for it is an error.
    if (wantConvert && settings.topFolder[0]) {
        std::string dir = mo.output;
        if (dir.back() != '/') dir += '/';
        const std::string top = dir + settings.topFolder + ".sbd";
        struct stat st;
        if (top.size() + 1 > 1000 || (lstat(top.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))) wantFailure = true;
    }
    // Then every --attachments=DIR must be a directory (the output mode is set by then).
    for (const std::string& folder : mo.attachmentFolders) {
        struct stat st;
        if (!wantFailure && !(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) wantFailure = true;
    }
    // Then the --address-books=DIR must be a directory outside the output tree.
    if (!wantFailure && !mo.addressBooks.empty()) {
        struct stat st;
        if (!(stat(mo.addressBooks.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
            wantFailure = true;
        } else if (wantConvert) {
            char books[PATH_MAX], output[PATH_MAX];
            if (realpath(mo.addressBooks.c_str(), books) && realpath(mo.output.c_str(), output)) {
                const std::string b = books, o = output;
                if (b == o || (b.size() > o.size() && b.compare(0, o.size(), o) == 0 &&
                               (o == "/" || b[o.size()] == '/')))
                    wantFailure = true;
            }
        }
    }
    if ((checked != 0) != wantFailure || (outputMode == Convert) != wantConvert)
        violation("output-directory check",
                  line + "\nresult " + std::to_string(checked) + ", mode " + std::to_string(outputMode) +
                      ", path " + shown(outputPath));
    if (wantFailure && exitStatus != 3) violation("failed check without status 3", line);
    if (wantConvert) {
        std::string p = outputPath;
        if (p.empty() || p.back() != '/' || (p.size() > 1 && p[p.size() - 2] == '/'))
            violation("output directory without one final separator", line + "\n" + shown(p));
        if (p.size() > 1000) violation("output directory too long", line);
    }
    return 0;
}

}  // namespace
