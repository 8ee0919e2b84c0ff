// The book being read: a bounded table of its entries, their texts in one pool, and
// the LDIF writer that turns the table into records. Shared by the files of books/
// only.
//
// A nickname file is read once, line by line, into the table: each nickname with its
// address list in the pool, and where its note line begins in the file (a note is
// read again when its contact is written, so that notes take no room). When the table
// holds maxNicknames entries or the pool is full, what has been read so far is written
// out as one part of the LDIF file, the table is emptied and reading goes on: nothing
// is dropped, but a list names as nicknames only those of its own part (any other
// name it holds is taken as an address), and a warning says so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace books {

constexpr int maxNicknames = 8192;
constexpr size_t poolCapacity = size_t(1) << 20;
// A line is read in pieces of at most this many bytes; each further piece of a longer
// line is kept as an entry not understood.
constexpr size_t rawLineCapacity = 32768;
// The UTF-8 form of a piece: at most three bytes for each byte read.
constexpr size_t textCapacity = rawLineCapacity * 3 + 1;
constexpr uint32_t noText = 0xFFFFFFFFu;

enum EntryKind : short { NicknameEntry = 0, DamagedEntry = 1 };
enum Shape : short { ContactShape = 0, ListShape = 1 };

struct Entry {
    uint32_t nickname = noText;      // pool offset of the nickname
    uint32_t addresses = noText;     // of the alias line's address list
    int64_t noteAt = -1;             // file offset of the note line (or a damaged piece)
    uint32_t firstAddress = noText;  // of the address item a contact has
    uint32_t line = 0;               // where the entry begins in the file
    int32_t next = -1;               // the next entry of the same hash chain
    uint32_t visited = 0;            // the walk that met it last
    short kind = NicknameEntry;
    short shape = ContactShape;
    bool onPath = false;
};

struct Book {
    // An entry is made when it is added (a fresh Entry is assigned to it), so that the
    // table takes no memory in a run without address books.
    union {
        Entry entries[maxNicknames];
    };
    Book() {}
    int count = 0;
    char pool[poolCapacity];
    size_t used = 0;
    int32_t heads[maxNicknames * 2];
    const char* path = nullptr;  // the nickname file, for messages
    platform::InStream* in = nullptr;
    uint32_t contacts = 0;
    uint32_t lists = 0;
    uint32_t notUnderstood = 0;
    uint32_t walk = 0;
};
extern Book book;

// Empties the table (the counts stay).
void clearTable();
// The entry of a nickname (ASCII letters folded), or -1.
int findNickname(const char* nickname);

// Reads the nickname file in one pass into the table, writing each full table out as
// a part (see writeTable). 0; readFailed when a read failed; writeFailed when a write
// failed. Neither is reported yet.
constexpr int readFailed = -1;
constexpr int writeFailed = -2;
int readBook(platform::InStream& in, platform::OutStream* out);
// The text of an entry's note (for a damaged entry: its whole piece), read again from
// the file, in UTF-8 with line breaks as LF; valid until the next call. An empty text
// for none; nullptr when the read failed.
const char* entryText(const Entry& e);

// Writes the table as LDIF records to out (nothing is written when out is null, but
// everything is counted): the contacts in the order of the file, a contact for every
// address a list names that no contact has, then the lists. 0, readFailed or
// writeFailed (not reported yet). The book's stream is left anywhere.
int writeTable(platform::OutStream* out);

}  // namespace books
