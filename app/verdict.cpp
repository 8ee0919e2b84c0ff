// The verdict at the end of the run: one short block that says plainly whether all
// the mail came across, or lists what did not, from the record that every layer
// notes in (base/verdict.h).
#include "app/verdict.h"

#include <cstdio>

#include "base/diagnostics.h"
#include "base/progress.h"
#include "base/settings.h"
#include "base/verdict.h"
#include "books/books.h"

namespace {

FILE* stream = stdout;

// A count in the thousands form of the statistics lines, without padding.
const char* count(uint64_t n) { return formatCount(n > UINT32_MAX ? UINT32_MAX : (uint32_t)n, 1); }

// "N thing" or "N things".
void printCounted(const char* lead, uint64_t n, const char* one, const char* many, const char* tail) {
    std::fprintf(stream, "%s%s %s%s", lead, count(n), n == 1 ? one : many, tail);
}

// The kept items of a list, one per line, and how many more there were.
void printItems(VerdictList list, const char* separator) {
    int kept = verdictKeptCount(list);
    for (int k = 0; k < kept; ++k) {
        const VerdictItem& item = verdictItem(list, k);
        std::fprintf(stream, "    %s", consoleText(item.subject));
        if (item.detail[0]) std::fprintf(stream, "%s%s", separator, consoleText(item.detail));
        if (list == LeftOutMessages) std::fprintf(stream, ":  %s", count(item.amount));
        std::fprintf(stream, "%s\n", separator[0] == ' ' && item.detail[0] ? ")" : "");
    }
    if (verdict.items[list] > (uint32_t)kept) std::fprintf(stream, "    ... and %s more\n", count(verdict.items[list] - (uint32_t)kept));
}

void printList(VerdictList list, const char* one, const char* many, const char* separator) {
    if (verdict.items[list] == 0) return;
    uint64_t n = list == LeftOutMessages ? verdict.amounts[list] : verdict.items[list];
    printCounted("  ", n, one, many, ":\n");
    printItems(list, separator);
}

}  // namespace

void printVerdict() {
    bool listed = verdictHasItems();
    if (settings.vocalLevel == Silent) return;
    if (settings.vocalLevel == Quiet && !listed) return;
    // At the normal level the verdict follows the totals; at -V1 standard output
    // carries nothing, and the verdict goes with the warnings.
    stream = settings.vocalLevel == Normal ? stdout : stderr;
    if (stream == stderr) std::fflush(stdout);
    std::fprintf(stream, "\n");
    bool whole = verdict.problems == 0 && !verdict.runEnded;
    if (verdict.runEnded) {
        std::fprintf(stream, "The run ended before all the mail was written:  %s.\n", consoleText(verdict.runEndedReason));
    } else if (outputMode != Convert) {
        std::fprintf(stream, "Report only: nothing was written (-oDIR names the output directory).\n");
    } else if (whole && runTotals.mailboxes == 0) {
        std::fprintf(stream, "No mailbox was written.\n");
    } else if (whole) {
        std::fprintf(stream, "All %s %s of ", count(runTotals.messages), runTotals.messages == 1 ? "message" : "messages");
        std::fprintf(stream, "%s %s %s written.\n", count(runTotals.mailboxes),
                     runTotals.mailboxes == 1 ? "mailbox" : "mailboxes", runTotals.messages == 1 ? "was" : "were");
    } else {
        std::fprintf(stream, "Not all the mail came across:\n");
    }
    printList(FailedMailboxes, "mailbox failed", "mailboxes failed", ":  ");
    printList(PartialMailboxes, "mailbox written in part", "mailboxes written in part", ":  ");
    printList(SkippedMailboxes, "mailbox skipped", "mailboxes skipped", " (");
    printList(LeftOutMessages, "message left out, outside every toc entry (-T- converts them)",
              "messages left out, outside every toc entry (-T- converts them)", ":  ");
    printList(AttachmentsNotFound, "attachment file not found", "attachment files not found", ", named in ");
    printList(AttachmentsUnreadable, "attachment file not readable", "attachment files not readable", ", named in ");
    printAddressBookVerdict(stream);
    printItems(AddressBooks, ":  ");
    std::fflush(stream);
}
