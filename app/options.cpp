// Command-line options: every option argument is read into settings before anything
// is converted. Wrong options are reported through showUsage and parsing goes on.
#include "app/options.h"

#include <cstdio>
#include <cstring>

#include "attach/attach.h"
#include "base/diagnostics.h"
#include "base/settings.h"
#include "books/books.h"
#include "platform/platform.h"
#include "text/text.h"
#include "tree/tree.h"

ArgumentKind argumentKind(const char* arg, bool optionsEnded) {
    if (optionsEnded) return DirectoryArgument;
    if (arg[0] == '-') return std::strcmp(arg, "--") == 0 ? EndOfOptions : OptionArgument;
    if (arg[0] == '/' && platform::slashBeginsOption) return OptionArgument;
    return DirectoryArgument;
}

namespace {

bool isSign(char c) { return c == '+' || c == '-'; }

// The value of a value option's character, or -1 when it is not one of the letter's.
short valueOf(char letter, char c) {
    c = foldCase(c);
    switch (letter) {
    case 'f':
        if (c == '-' || c == '0' || c == 'n') return KeepAddress;
        if (c == '3' || c == 'u') return SenderAddress;
        if (c == '4' || c == 't') return DashAddress;
        if (c == '5' || c == 'e') return PlaceholderAddress;
        return -1;
    case 't':
        if (c == '-' || c == '0' || c == 'n') return NoToc;
        if (c == '1' || c == 'p') return TocIfPresent;
        if (c == '2' || c == 'a') return TocRequired;
        return -1;
    default:  // 'v'
        if (c == '-' || c == '0' || c == 's') return Silent;
        if (c == '1' || c == 'q') return Quiet;
        if (c == '2' || c == 'n') return Normal;
        return -1;
    }
}

short* switchSetting(char letter) {
    switch (letter) {
    case 'b': return &settings.insertBlankLines;
    case 'c': return &settings.contentTypeHeader;
    case 'd': return &settings.dateHeader;
    case 'e': return &settings.receivedHeader;
    case 'g': return &settings.removeTags;
    case 'm': return &settings.mozillaStatusHeaders;
    case 'n': return &settings.importedHeader;
    case 'p': return &settings.removePersona;
    case 'q': return &settings.quoteFrom;
    case 's': return &settings.spinner;
    default: return nullptr;
    }
}

short* valueSetting(char letter) {
    switch (letter) {
    case 'f': return &settings.fromAddressMode;
    case 't': return &settings.tocUse;
    case 'v': return &settings.vocalLevel;
    default: return nullptr;
    }
}

void showHelp() {
    showUsage(nullptr, nullptr);
    exitStatus = 1;
}

// --help asks for the usage as the run's output: it goes to standard output, and the
// status is left as it is (0 unless an option was wrong or -h or -? came too).
bool longHelpShown = false;
void showLongHelp() {
    printUsage(stdout);
    longHelpShown = true;
}

// The path of -o: expanded into outputPath; when it cannot be expanded the typed text
// is kept for processArguments to report.
void takeOutputPath(const char* path) {
    if (!*path) return;
    char expanded[pathCapacity];
    if (platform::fullPath(expanded, sizeof expanded, path) != 0) {
        unexpandedOutputPath = path;
        return;
    }
    copyBounded(outputPath, expanded, sizeof outputPath);
    unexpandedOutputPath = nullptr;
}

// --local-folders=NAME: the layout, under the top folder NAME as the client can
// open it.
void takeTopFolder(const char* arg) {
    const char* name = arg + std::strlen("--local-folders=");
    size_t n = std::strlen(name);
    bool allowed = n > 0;
    for (size_t i = 0; i < n; ++i) allowed = allowed && platform::allowedInFileName(name[i]);
    if (!allowed) {
        // Empty, or a separator, which would put the folder into another directory.
        showUsage("Invalid folder name", arg + 1);
        return;
    }
    settings.localFolders = 1;
    clientName(settings.topFolder, sizeof settings.topFolder, name, n, clientNameLimit);
}

// -x after its letter and sign: returns the position where parsing goes on.
const char* takeExtension(const char* letterPos, const char* p, char sign) {
    if (sign == '+') {
        showUsage("Unknown option", letterPos);
        return p;
    }
    if (sign == '-') {
        settings.extensionSet = 0;
        settings.outputExtension[0] = 0;
        return p;
    }
    if (*p == '=') p++;
    if (*p == '.') p++;
    size_t n = std::strlen(p);
    bool allowed = true;
    for (size_t i = 0; i < n; ++i) allowed = allowed && platform::allowedInFileName(p[i]);
    if (n > 3) {
        showUsage("Extension too long", letterPos);
    } else if (!allowed) {
        // A separator would put the output file into another directory.
        showUsage("Invalid character in extension", letterPos);
    } else {
        settings.outputExtension[0] = '.';
        std::memcpy(settings.outputExtension + 1, p, n + 1);
        settings.extensionSet = 1;
    }
    return p + n;
}

// -z after its letter and sign; consumes the rest of the argument.
void takeZone(const char* letterPos, const char* p, char sign) {
    if (!sign) {
        if (*p == '=') p++;
        sign = *p;
        if (*p) p++;
    }
    char digits[4];
    int count = 0;
    while (count < 4 && isAsciiDigit(*p)) digits[count++] = *p++;
    if (count == 4 && *p == 0 && isSign(sign)) {
        zoneSuffix[0] = sign;
        std::memcpy(zoneSuffix + 1, digits, 4);
        std::memcpy(zoneSuffix + 5, "\r\n", 3);
    } else {
        showUsage("Invalid timezone offset", letterPos);
    }
}

// -o after its letter and sign; consumes the rest of the argument.
void takeOutput(const char* p, char sign) {
    outputOptionGiven = true;
    if (sign) {
        settings.overwriteOutput = sign == '+';
        if (*p == '=') p++;
    } else if (*p == '=') {
        p++;
        if (isSign(*p)) {
            settings.overwriteOutput = *p == '+';
            p++;
        }
    }
    takeOutputPath(p);
}

// "--address-books=DIR": true when the argument is that option (a wrong one is
// reported through showUsage). A later one replaces an earlier one, as with -o.
bool takeAddressBooksOption(const char* arg) {
    const char* rest = std::strncmp(arg, "--address-books", 15) == 0 ? arg + 15 : nullptr;
    if (!rest || (*rest && *rest != '=')) return false;
    addressBookPath[0] = 0;
    if (!*rest || !rest[1]) {
        showUsage("Missing address book directory", arg + 1);
    } else if (platform::fullPath(addressBookPath, pathCapacity, rest + 1) != 0) {
        addressBookPath[0] = 0;
        showUsage("Invalid address book directory", arg + 1);
    } else {
        size_t n = std::strlen(addressBookPath);
        if (n > 1 && addressBookPath[n - 1] == platform::pathSeparator) addressBookPath[n - 1] = 0;
    }
    return true;
}

// The options of one argument, from the character after its '-' (or '/').
void parseOptionLetters(const char* p) {
    while (*p) {
        const char* letterPos = p;
        char letter = foldCase(*p++);
        char sign = 0;
        short value = 1;
        if (isSign(*p)) {
            sign = *p++;
            value = sign == '+';
        }
        if (short* s = switchSetting(letter)) {
            *s = value;
            if (letter == 's') settings.spinnerGiven = 1;
        } else if (short* v = valueSetting(letter)) {
            char c = sign;
            if (!c) {
                if (*p == '=') p++;
                if (!*p) {
                    showUsage("Unknown option", letterPos);
                    return;
                }
                c = *p++;
            }
            short chosen = valueOf(letter, c);
            if (chosen < 0) showUsage("Unknown option", letterPos);
            else *v = chosen;
        } else {
            switch (letter) {
            case 'u':
                break;
            case 'r':
                settings.recursion = value;
                if (sign == '+' && *p == '+') {
                    settings.recursion = 2;
                    p++;
                }
                break;
            case 'h':
            case '?':
                showHelp();
                break;
            case 'o':
                takeOutput(p, sign);
                return;
            case 'x':
                p = takeExtension(letterPos, p, sign);
                break;
            case 'z':
                takeZone(letterPos, p, sign);
                return;
            default:
                showUsage("Unknown option", letterPos);
                break;
            }
        }
    }
}

}  // namespace

int parseOptions(int argc, char** argv) {
    // "--version" before any "--" outranks everything else on the line.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Boxmender %s\n", programVersion);
            return versionPrinted;
        }
    }
    longHelpShown = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        ArgumentKind kind = argumentKind(arg, optionsEnded);
        if (kind == EndOfOptions) optionsEnded = true;
        if (kind != OptionArgument) continue;
        if (arg[0] == '-' && arg[1] == '-') {
            if (std::strcmp(arg, "--help") == 0) showLongHelp();
            else if (std::strcmp(arg, "--local-folders") == 0) {
                settings.localFolders = 1;
                settings.topFolder[0] = 0;
            } else if (std::strncmp(arg, "--local-folders=", 16) == 0) takeTopFolder(arg);
            else if (std::strcmp(arg, "--mac") == 0) settings.mac = 1;
            else if (takeAttachmentOption(arg)) continue;
            else if (takeAddressBooksOption(arg)) continue;
            else showUsage("Unknown option", arg + 1);
            continue;
        }
        parseOptionLetters(arg + 1);
    }
    // "-o DIR" would make DIR a directory argument and the run report only.
    if (outputOptionGiven && !outputPath[0] && !unexpandedOutputPath && exitStatus == 0 && !longHelpShown)
        showUsage("Option -o without its directory; write it in the same argument: -oDIR or -o=DIR", nullptr);
    if (longHelpShown && exitStatus == 0) return helpPrinted;
    return exitStatus;
}
