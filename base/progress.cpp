// Progress display: the spinner, count formatting and the columns of the statistics
// lines. Every number field is 11 columns wide and followed by one blank; the name
// area of a mailbox line is 32 columns, the label area of a totals line 20.
#include "base/progress.h"

#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

const char spinnerFrames[] = "|/-\\";
constexpr int nameColumns = 32;
constexpr int consoleColumns = 80;
constexpr int maxCountText = 13;  // "4,294,967,295"

// A worker converting ahead shows nothing: the main thread ticks for its messages.
bool spinnerEnabled() { return settings.spinner && settings.vocalLevel == Normal && !convertingAhead; }

void printBlanks(int n) {
    static const char blanks[] = "                                ";  // 32
    while (n > 0) {
        int k = n < 32 ? n : 32;
        std::fwrite(blanks, 1, (size_t)k, stdout);
        n -= k;
    }
}

}  // namespace

bool flushStandardOutput() {
    static bool reported = false;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    if (!reported) {
        reported = true;
        reportError("writing standard output", nullptr);
    }
    return false;
}

const char* formatCount(uint32_t count, int width) {
    static char text[maxCountText + 1];
    char digits[maxCountText + 1];
    int len = 0;
    int inGroup = 0;
    // Digits from the right, a comma before every fourth.
    do {
        if (inGroup == 3) {
            digits[len++] = ',';
            inGroup = 0;
        }
        digits[len++] = (char)('0' + count % 10);
        count /= 10;
        inGroup++;
    } while (count != 0);
    if (width > maxCountText) width = maxCountText;
    int pad = width > len ? width - len : 0;
    std::memset(text, ' ', (size_t)pad);
    for (int i = 0; i < len; ++i) text[pad + i] = digits[len - 1 - i];
    text[pad + len] = 0;
    return text;
}

void spinnerStart() {
    if (!spinnerEnabled()) return;
    spinnerFrame = 0;
    std::printf("%c\b", spinnerFrames[spinnerFrame]);
    flushStandardOutput();
}

void spinnerTick(uint32_t messages) {
    if (!spinnerEnabled()) return;
    uint32_t n = messages;
    if (n % 200 != 0) return;
    if (n % 1000 == 0) {
        printBlanks(36);
        // The count lands in the message-count field; the cursor goes back to the spinner.
        std::printf("%s", formatCount(n, 11));
        for (int i = 0; i < 36 + 11; ++i) std::putchar('\b');
    }
    spinnerFrame = (spinnerFrame + 1) % 4;
    std::printf("%c\b", spinnerFrames[spinnerFrame]);
    flushStandardOutput();
}

void spinnerEnd() {
    if (!spinnerEnabled()) return;
    std::printf(" \b");
    flushStandardOutput();
}

// The columns a name takes on the console: its characters when names are UTF-8 and
// it is well-formed UTF-8 (a byte that begins no character takes no column), else
// its bytes.
static size_t nameWidth(const char* name) {
    size_t bytes = std::strlen(name);
    if (!platform::namesInUtf8 || !isUtf8(name)) return bytes;
    size_t columns = 0;
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
        if ((*p & 0xC0) != 0x80) ++columns;
    }
    return columns;
}

void printNameColumn(const char* name) {
    if (settings.vocalLevel != Normal) return;
    std::printf("%s", consoleText(name));
    int k = (int)(nameWidth(name) % consoleColumns);
    if (k >= nameColumns) {
        std::printf("\n");
        k = 0;
    }
    printBlanks(nameColumns - k);
}

void printTotalsColumns(const RunTotals& totals) {
    std::printf("%s ", formatCount(totals.mailboxes, 11));
    std::printf("%s ", formatCount(totals.fragments, 11));
    std::printf("%s ", formatCount(totals.recoveredMessages, 11));
    std::printf("%s ", formatCount(totals.modifiedMessages, 11));
    std::printf("%s\n", formatCount(totals.messages, 11));
}
