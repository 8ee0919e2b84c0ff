// Inside the attachments folder: the listings of the search folders. A folder is
// listed once, when a look-up first needs it, into one fixed table shared by all of
// them: its names as the file system gives them in a name store, and for each an
// entry of the hash of its key (the name composed and case folded) and its place in
// the store. A folder's entries are sorted by hash, in the order listed where hashes
// are equal, so that a look-up is a binary search and finds the first one listed, as
// the listing itself would. A folder that does not fit is looked up by listing it
// at every look-up, after a warning.
#include <algorithm>
#include <cstring>

#include "attach/files.h"
#include "base/diagnostics.h"
#include "platform/platform.h"

namespace {

constexpr int entryCapacity = 64 * 1024;            // 512 KiB of entries
constexpr size_t nameStoreCapacity = 1536 * 1024;   // and 1.5 MiB of names

struct Entry {
    uint32_t hash;
    uint32_t name;  // offset in the name store
};
Entry entries[entryCapacity];
char names[nameStoreCapacity];
int usedEntries = 0;
size_t usedNames = 0;

enum ListingState : short { NotListed = 0, Listed, TooLarge };
struct FolderListing {
    ListingState state;
    int first, count;
};
FolderListing listings[maxGivenFolders + maxFoundFolders];

platform::DirListing listing;
char entryKey[keyCapacity];

uint32_t hashOf(const char* key) {
    uint32_t h = 2166136261u;
    for (const unsigned char* p = (const unsigned char*)key; *p; ++p) h = (h ^ *p) * 16777619u;
    return h;
}

bool openFolder(const char* folder) {
    char pattern[pathCapacity];
    return joinPath(pattern, folder, "*") && platform::openListing(listing, pattern, platform::FilesOnly) == 0;
}

// Lists the folder into the table.
void listFolder(FolderListing& l, const char* folder) {
    l.state = Listed;
    l.first = usedEntries;
    l.count = 0;
    if (!openFolder(folder)) return;  // nothing to find there, as before
    const size_t namesAtStart = usedNames;
    while (platform::nextEntry(listing) == 1) {
        const size_t n = std::strlen(listing.name) + 1;
        if (usedEntries == entryCapacity || usedNames + n > nameStoreCapacity) {
            usedEntries = l.first;
            usedNames = namesAtStart;
            l.state = TooLarge;
            l.count = 0;
            reportWarning("attachment folder too large to index; listing it at every look-up:  ", folder);
            break;
        }
        std::memcpy(names + usedNames, listing.name, n);
        nameKey(listing.name, false, entryKey, sizeof entryKey);
        entries[usedEntries++] = Entry{hashOf(entryKey), (uint32_t)usedNames};
        usedNames += n;
        l.count++;
    }
    platform::closeListing(listing);
    std::sort(entries + l.first, entries + l.first + l.count, [](const Entry& a, const Entry& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.name < b.name;
    });
}

bool isFileIn(const char* folder, const char* name, char* dest) {
    return joinPath(dest, folder, name) && platform::pathKind(dest) == platform::File;
}

}  // namespace

bool findInFolder(int folderId, const char* folder, const char* name, const char* key, char* dest) {
    if (isFileIn(folder, name, dest)) return true;
    FolderListing& l = listings[folderId];
    if (l.state == NotListed) listFolder(l, folder);
    if (l.state == TooLarge) {
        if (!openFolder(folder)) return false;
        bool found = false;
        while (!found && platform::nextEntry(listing) == 1) {
            nameKey(listing.name, false, entryKey, sizeof entryKey);
            found = std::strcmp(entryKey, key) == 0 && isFileIn(folder, listing.name, dest);
        }
        platform::closeListing(listing);
        return found;
    }
    const uint32_t hash = hashOf(key);
    const Entry* end = entries + l.first + l.count;
    const Entry* e = std::lower_bound((const Entry*)entries + l.first, end, hash,
                                      [](const Entry& a, uint32_t h) { return a.hash < h; });
    for (; e < end && e->hash == hash; ++e) {
        nameKey(names + e->name, false, entryKey, sizeof entryKey);
        if (std::strcmp(entryKey, key) == 0 && isFileIn(folder, names + e->name, dest)) return true;
    }
    return false;
}

void forgetFolderListings() {
    for (FolderListing& l : listings) l = FolderListing{NotListed, 0, 0};
    usedEntries = 0;
    usedNames = 0;
}
