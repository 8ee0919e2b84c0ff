// The verdict's record: fixed lists, the first items of each kept for display.
#include "base/verdict.h"

#include <cstring>

#include "base/diagnostics.h"
#include "text/text.h"

namespace {

// The kept items; the address books keep more lines than the other lists.
VerdictItem keptItems[verdictListCount - 1][verdictKept];
VerdictItem keptBooks[verdictBooksKept];

// Every bound on a list's kept items comes from here, so it must agree with the arrays that slot
// picks from.
int capacityOf(VerdictList list) { return list == AddressBooks ? verdictBooksKept : verdictKept; }

// Does no range check. keptItems has one row fewer than there are lists, which works only while
// AddressBooks is the last list.
VerdictItem& slot(VerdictList list, int k) {
    return list == AddressBooks ? keptBooks[k] : keptItems[list][k];
}

void copyText(char* dest, const char* text, size_t capacity) {
    if (text == nullptr) text = "";
    copyBounded(dest, text, capacity);
}

// Counts every item but stores only the first ones, so totals stay right after a list is full.
void note(VerdictList list, const char* subject, const char* detail, uint32_t amount, bool problem) {
    if (spoilsPiece()) return;
    if (list < 0 || list >= verdictListCount) return;
    uint32_t k = verdict.items[list];
    // Stops at the maximum instead of wrapping to 0, which would start overwriting the first kept
    // items.
    if (k < UINT32_MAX) verdict.items[list] = k + 1;
    verdict.amounts[list] += amount;
    if (problem && verdict.problems < UINT32_MAX) verdict.problems++;
    // k is the count before this item, and so also its slot: the first item goes to slot 0.
    if (k >= (uint32_t)capacityOf(list)) return;
    VerdictItem& item = slot(list, (int)k);
    copyText(item.subject, subject, sizeof item.subject);
    copyText(item.detail, detail, sizeof item.detail);
    item.amount = amount;
    item.problem = problem;
}

}  // namespace

void noteVerdict(VerdictList list, const char* subject, const char* detail, uint32_t amount) {
    note(list, subject, detail, amount, true);
}

// A line that is no problem is listed but does not make verdictHasItems true.
void noteAddressBook(const char* line, bool problem) { note(AddressBooks, line, nullptr, 1, problem); }

void noteRunEnded(const char* reason) {
    // The first reason stays; later calls change nothing.
    if (verdict.runEnded) return;
    verdict.runEnded = true;
    copyText(verdict.runEndedReason, reason, sizeof verdict.runEndedReason);
}

int verdictKeptCount(VerdictList list) {
    if (list < 0 || list >= verdictListCount) return 0;
    uint32_t n = verdict.items[list];
    return n < (uint32_t)capacityOf(list) ? (int)n : capacityOf(list);
}

// k must be from 0 to below verdictKeptCount(list).
const VerdictItem& verdictItem(VerdictList list, int k) { return slot(list, k); }

bool verdictHasItems() {
    return verdict.problems > 0 || verdict.runEnded;
}

void resetVerdict() { verdict = VerdictRecord(); }
