// Address books (--address-books=DIR): the client's nickname files, the default book
// (NNdbase.txt in the mail directory, letters in any case; with --mac also a file
// "Eudora Nicknames") and one .txt file per further book in its Nickname folder,
// each become one LDIF file in DIR that the Mozilla mail client imports as an address
// book: a contact for every nickname with one address, a mailing list for every
// nickname with several, and a contact for every address a list names. The run
// (app/) calls the operations below; nothing here runs without the option.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/settings.h"

// The directory of --address-books=DIR as a full path without a final separator;
// empty when the option was not given.
extern char addressBookPath[pathCapacity];
inline bool addressBooksWanted() { return addressBookPath[0] != 0; }

// Totals over the run.
struct AddressBookTotals {
    uint32_t books = 0;
    uint32_t contacts = 0;
    uint32_t lists = 0;
    uint32_t notUnderstood = 0;
};
inline AddressBookTotals addressBookTotals;

// Before the first directory argument: DIR must be a directory, and outside the
// output tree. 0, or -1 after a reported error.
int checkAddressBookDirectory();
// For each directory argument (as given on the command line): reads its nickname
// files and, when converting, writes their LDIF files. 0, or -1 after a reported error.
int convertAddressBooks(const char* argument);
// The verdict's line on the address books (books, contacts, lists, entries not
// understood), when the option was given; the books that did not come across are the
// verdict's items below it.
void printAddressBookVerdict(FILE* stream);
// Puts everything back to its state at start-up (for tests).
void resetAddressBooks();
