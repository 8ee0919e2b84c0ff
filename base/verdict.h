// The run's verdict: whether all the mail came across. Whatever layer meets something
// that did not (a mailbox that failed or was skipped, messages left out, attachment
// files, address books) notes it here, and the end of the run prints the block
// (app/verdict.cpp). The record is fixed storage: each list counts every item noted
// and keeps the first few of them for display; noting never allocates and never fails.
#pragma once

#include <cstdint>

enum VerdictList : short {
    FailedMailboxes = 0,    // subject: the mailbox file; detail: the reason
    PartialMailboxes,       // subject: the NAME.partial file kept; detail: the reason
    SkippedMailboxes,       // subject: the output file that exists (-o+ replaces it)
    LeftOutMessages,        // subject: the mailbox file; amount: messages outside every toc entry
    AttachmentsNotFound,    // subject: the file's name; detail: the mailbox that names it
    AttachmentsUnreadable,  // subject: the file; detail: the mailbox and the reason
    AddressBooks,           // subject: one line about a book that did not come across
    verdictListCount
};

constexpr int verdictKept = 6;        // items kept for display per list
constexpr int verdictBooksKept = 16;  // lines kept for the address books
constexpr int verdictSubjectCapacity = 1001;
constexpr int verdictDetailCapacity = 200;

struct VerdictItem {
    char subject[verdictSubjectCapacity];
    char detail[verdictDetailCapacity];
    uint32_t amount;
    bool problem;  // an address book's line may only inform
};

struct VerdictRecord {
    uint32_t items[verdictListCount] = {};    // items noted, kept or not
    uint64_t amounts[verdictListCount] = {};  // their amounts summed
    uint32_t problems = 0;                    // items that mean some mail did not come across
    bool runEnded = false;                    // a fault of the run ended it early
    char runEndedReason[verdictSubjectCapacity + verdictDetailCapacity] = {};
};
inline VerdictRecord verdict;

// Notes one item of a list. subject and detail may be nullptr; both are cut to their
// capacities. amount is what the item adds to the list's sum (messages left out: the
// count; every other list: 1).
void noteVerdict(VerdictList list, const char* subject, const char* detail = nullptr, uint32_t amount = 1);
// Notes the line of an address book; problem: the book did not come across whole.
void noteAddressBook(const char* line, bool problem);
// Notes that a fault of the run itself ended it before everything was looked at.
void noteRunEnded(const char* reason);
// The kept item k (0 .. kept count - 1) of a list, and how many are kept.
int verdictKeptCount(VerdictList list);
const VerdictItem& verdictItem(VerdictList list, int k);
// Whether anything is listed: a problem item or an early end.
bool verdictHasItems();
// Forgets everything (for tests that run several command lines in one process).
void resetVerdict();
