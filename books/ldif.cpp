// The book's table as LDIF records (RFC 2849), in the form the Mozilla mail client's
// import takes whole:
// - records end in a blank line, the file's last one too (a list at the end without
//   one is dropped); no "version:" line and no comments (each makes an empty card);
// - a value that is not plain ASCII, holds a control character or a line break, or
//   begins or ends awkwardly is written in base64 ("attr:: "), the only form in which
//   a line break survives;
// - every attribute once per record: the import keeps only the last value of one;
// - contacts come before the lists, and every address a list names has a contact
//   (the import keeps a member only when a card of the book has its address);
//   members are "cn=NAME,mail=ADDR", nothing else;
// - a list name holds none of , ; " < > and no two blanks in a row (the import refuses
//   such a list and every list after it).
#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "books/book.h"
#include "text/text.h"

namespace books {
namespace {

// ---------------------------------------------------------------- output

platform::OutStream* output = nullptr;
bool writeError = false;

void put(const char* text, size_t n) {
    if (output && !writeError && platform::writeBytes(*output, text, n) != 0) writeError = true;
}
void put(const char* text) { put(text, std::strlen(text)); }

// Whether a value can be written as it is (an LDIF SAFE-STRING of printable ASCII that
// neither begins nor ends with a blank).
bool isSafe(const char* value, size_t n) {
    if (value[0] == ' ' || value[0] == ':' || value[0] == '<' || value[n - 1] == ' ') return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)value[i];
        if (c < 0x20 || c >= 0x7F) return false;
    }
    return true;
}

const char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void putBase64(const char* value, size_t n) {
    char chunk[256];
    size_t k = 0;
    for (size_t i = 0; i < n; i += 3) {
        unsigned b0 = (unsigned char)value[i];
        unsigned b1 = i + 1 < n ? (unsigned char)value[i + 1] : 0;
        unsigned b2 = i + 2 < n ? (unsigned char)value[i + 2] : 0;
        chunk[k++] = base64Digits[b0 >> 2];
        chunk[k++] = base64Digits[((b0 & 3) << 4) | (b1 >> 4)];
        chunk[k++] = i + 1 < n ? base64Digits[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        chunk[k++] = i + 2 < n ? base64Digits[b2 & 63] : '=';
        if (k + 4 > sizeof chunk) {
            put(chunk, k);
            k = 0;
        }
    }
    put(chunk, k);
}

// One attribute line; nothing for an empty value.
void putValue(const char* attribute, const char* value, size_t n) {
    if (n == 0) return;
    put(attribute);
    if (isSafe(value, n)) {
        put(": ", 2);
        put(value, n);
    } else {
        put(":: ", 3);
        putBase64(value, n);
    }
    put("\n", 1);
}
void putValue(const char* attribute, const char* value) { putValue(attribute, value, std::strlen(value)); }

// ---------------------------------------------------------------- texts

bool sameNoCase(const char* a, const char* b) {
    while (*a && foldCase(*a) == foldCase(*b)) ++a, ++b;
    return *a == 0 && *b == 0;
}

// Appends to a bounded buffer; keeps it terminated.
struct Text {
    char* data;
    size_t capacity;
    size_t length;
};
void append(Text& t, const char* s, size_t n) {
    if (n > t.capacity - 1 - t.length) n = t.capacity - 1 - t.length;
    std::memcpy(t.data + t.length, s, n);
    t.length += n;
    t.data[t.length] = 0;
}
void append(Text& t, const char* s) { append(t, s, std::strlen(s)); }

// A name inside a distinguished name: the characters that end or structure one get
// a backslash.
void appendDnValue(Text& t, const char* s) {
    for (; *s; ++s) {
        if (std::strchr(",+\"\\<>;=", *s)) append(t, "\\", 1);
        append(t, s, 1);
    }
}

// ---------------------------------------------------------------- address items

// The end of the address item at p: the first comma outside quotes, angle brackets
// and parentheses, or the terminator.
const char* itemEnd(const char* p) {
    bool quoted = false;
    int angle = 0, paren = 0;
    for (; *p; ++p) {
        char c = *p;
        if (quoted) {
            if (c == '\\' && p[1]) ++p;
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '<') angle++;
        else if (c == '>' && angle) angle--;
        else if (c == '(') paren++;
        else if (c == ')' && paren) paren--;
        else if (c == ',' && !angle && !paren) break;
    }
    return p;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Copies [b, e) without surrounding blanks; with unquote, a name in quotes loses them
// and the backslashes inside.
void copyTrimmed(char* dest, const char* b, const char* e, bool unquote) {
    while (b < e && isSpace(*b)) ++b;
    while (e > b && isSpace(e[-1])) --e;
    if (unquote && e - b >= 2 && *b == '"' && e[-1] == '"') {
        ++b, --e;
        char* d = dest;
        for (; b < e; ++b) {
            if (*b == '\\' && b + 1 < e) ++b;
            *d++ = *b;
        }
        *d = 0;
        return;
    }
    std::memcpy(dest, b, (size_t)(e - b));
    dest[e - b] = 0;
}

// The first of the characters outside quotes in [b, e), or nullptr.
const char* findOutsideQuotes(const char* b, const char* e, char wanted) {
    bool quoted = false;
    for (const char* p = b; p < e; ++p) {
        if (quoted && *p == '\\' && p + 1 < e) ++p;
        else if (*p == '"') quoted = !quoted;
        else if (!quoted && *p == wanted) return p;
    }
    return nullptr;
}

// An item "Name <addr>", "addr (Name)" or "addr" (a nickname too) into its parts.
void parseItem(const char* b, const char* e, char* name, char* address) {
    name[0] = address[0] = 0;
    const char* lt = findOutsideQuotes(b, e, '<');
    const char* gt = lt ? static_cast<const char*>(std::memchr(lt, '>', (size_t)(e - lt))) : nullptr;
    if (gt) {
        copyTrimmed(address, lt + 1, gt, false);
        copyTrimmed(name, b, lt, true);
        return;
    }
    const char* lp = findOutsideQuotes(b, e, '(');
    const char* rp = nullptr;
    for (const char* p = e; lp && p > lp; --p) {
        if (p[-1] == ')') {
            rp = p - 1;
            break;
        }
    }
    if (rp) {
        copyTrimmed(address, b, lp, true);
        copyTrimmed(name, lp + 1, rp, false);
        return;
    }
    copyTrimmed(address, b, e, true);
}

char nameA[textCapacity], addressA[textCapacity];
char nameB[textCapacity], addressB[textCapacity];

void parseItemAt(uint32_t at, char* name, char* address) {
    const char* p = book.pool + at;
    parseItem(p, itemEnd(p), name, address);
}

// ---------------------------------------------------------------- the addresses that have a contact

constexpr uint32_t addressSlots = 16384;
struct AddressSlot {
    uint64_t hash;
    uint32_t item;  // pool offset of an item with the address; noText: free
};
AddressSlot addressSet[addressSlots];
uint32_t addressCount = 0;

uint64_t addressHash(const char* address) {
    uint64_t h = 14695981039346656037ull;
    for (const char* p = address; *p; ++p) h = (h ^ (unsigned char)foldCase(*p)) * 1099511628211ull;
    return h;
}

bool addressKnown(const char* address) {
    uint64_t h = addressHash(address);
    for (uint32_t i = (uint32_t)(h % addressSlots); addressSet[i].item != noText; i = (i + 1) % addressSlots) {
        if (addressSet[i].hash != h) continue;
        parseItemAt(addressSet[i].item, nameB, addressB);
        if (sameNoCase(addressB, address)) return true;
    }
    return false;
}

// Past three quarters full nothing more is noted: an address may then get a second
// contact, never none.
void rememberAddress(const char* address, uint32_t item) {
    if (addressCount >= addressSlots / 4 * 3) return;
    uint64_t h = addressHash(address);
    uint32_t i = (uint32_t)(h % addressSlots);
    while (addressSet[i].item != noText) i = (i + 1) % addressSlots;
    addressSet[i].hash = h;
    addressSet[i].item = item;
    addressCount++;
}

// The addresses a list has as members so far: each once. Slots of an earlier list
// are free (their walk is another); past three quarters full an address may be named
// twice.
constexpr uint32_t memberSlots = 16384;
struct MemberSlot {
    uint64_t hash;
    uint32_t walk;
};
MemberSlot memberSet[memberSlots];
uint32_t memberCount = 0;

// Notes the address as a member of the list being written: false when it is one.
bool newMember(const char* address) {
    uint64_t h = addressHash(address);
    uint32_t i = (uint32_t)(h % memberSlots);
    for (; memberSet[i].walk == book.walk; i = (i + 1) % memberSlots) {
        if (memberSet[i].hash == h) return false;
    }
    if (memberCount >= memberSlots / 4 * 3) return true;
    memberSet[i].hash = h;
    memberSet[i].walk = book.walk;
    memberCount++;
    return true;
}

// ---------------------------------------------------------------- messages

void warnAt(const char* message, uint32_t line, const char* more) {
    char where[pathCapacity + 2 * 1024];
    std::snprintf(where, sizeof where, "%s, line %lu%s", book.path, (unsigned long)line, more);
    reportWarning(message, where);
}

// ---------------------------------------------------------------- records

char dn[textCapacity * 4];
char work[textCapacity];
char description[textCapacity * 2];
char cleaned[textCapacity];
char secondLine[textCapacity];

void putDn(const char* name, const char* address) {
    Text t = {dn, sizeof dn, 0};
    if (name[0]) {
        append(t, "cn=");
        appendDnValue(t, name);
    }
    if (address[0]) {
        if (name[0]) append(t, ",");
        append(t, "mail=");
        appendDnValue(t, address);
    }
    putValue("dn", t.data, t.length);
}

void putPersonClasses() {
    put("objectclass: top\nobjectclass: person\nobjectclass: organizationalPerson\n"
        "objectclass: inetOrgPerson\nobjectclass: mozillaAbPersonAlpha\n");
}

// A street of several lines: the first as the street, the rest as its second line.
void putStreet(const char* first, const char* second, const char* value) {
    if (!value) return;
    const char* lineEnd = std::strchr(value, '\n');
    if (!lineEnd) {
        putValue(first, value);
        return;
    }
    putValue(first, value, (size_t)(lineEnd - value));
    copyBounded(secondLine, lineEnd + 1, sizeof secondLine);
    putValue(second, secondLine);
}

// The fields of a note that have a place in a card.
enum FieldIndex {
    NameField, FirstField, LastField, AddressField, CityField, StateField, ZipField, CountryField,
    PhoneField, FaxField, MobileField, WebField, TitleField, CompanyField, Address2Field, City2Field,
    State2Field, Zip2Field, Country2Field, Phone2Field, Fax2Field, Mobile2Field, Web2Field, EmailField,
    OtherEmailField, FieldCount
};
const char* const fieldKeys[FieldCount] = {
    "name", "first", "last", "address", "city", "state", "zip", "country",
    "phone", "fax", "mobile", "web", "title", "company", "address2", "city2",
    "state2", "zip2", "country2", "phone2", "fax2", "mobile2", "web2", "email",
    "otheremail",
};

struct Note {
    const char* fields[FieldCount];
    Text description;
};

void appendUnread(Note& note, const char* key, const char* value) {
    if (note.description.length) append(note.description, "\n");
    append(note.description, key);
    append(note.description, ": ");
    append(note.description, value);
}

bool isKeyCharacter(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '-'; }

// Reads the note text (copied into work) into its fields and the description: free
// text first, then every field without a place of its own as "key: value". Past
// maxFieldsRead fields the rest is taken as free text.
constexpr int maxFieldsRead = 256;
const char* unreadKeys[maxFieldsRead];
const char* unreadValues[maxFieldsRead];

void readNote(Note& note, const char* text) {
    for (const char*& f : note.fields) f = nullptr;
    note.description = {description, sizeof description, 0};
    description[0] = 0;
    copyBounded(work, text, sizeof work);
    char* p = work;
    int read = 0, unread = 0;
    while (*p == '<' && read < maxFieldsRead) {
        char* colon = p + 1;
        while (isKeyCharacter(*colon)) ++colon;
        if (colon == p + 1 || *colon != ':') break;
        char* close = std::strchr(colon + 1, '>');
        if (!close) break;
        *colon = 0;
        *close = 0;
        const char* key = p + 1;
        const char* value = colon + 1;
        p = close + 1;
        read++;
        if (!value[0]) continue;
        int index = -1;
        for (int i = 0; i < FieldCount; ++i) {
            if (sameNoCase(fieldKeys[i], key)) index = i;
        }
        if (index >= 0 && !note.fields[index]) {
            note.fields[index] = value;
        } else {
            unreadKeys[unread] = key;
            unreadValues[unread++] = value;
        }
    }
    append(note.description, p);
    for (int i = 0; i < unread; ++i) appendUnread(note, unreadKeys[i], unreadValues[i]);
}

// Whether a field value is one address that could be a card's second one.
bool isOneAddress(const char* value) {
    if (!std::strchr(value, '@')) return false;
    for (const char* p = value; *p; ++p) {
        if (*p == ',' || isSpace(*p)) return false;
    }
    return true;
}

void putContact(const char* nickname, const char* itemName, const char* itemAddress, Note& note) {
    const char* const* f = note.fields;
    const char* mail = itemAddress;
    const char* second = nullptr;
    const int addressFields[2] = {EmailField, OtherEmailField};
    for (int i : addressFields) {
        const char* value = f[i];
        if (!value) continue;
        if (isOneAddress(value) && !mail[0]) mail = value;
        else if (isOneAddress(value) && !second && !sameNoCase(value, mail)) second = value;
        else if (!(isOneAddress(value) && sameNoCase(value, mail))) appendUnread(note, fieldKeys[i], value);
    }
    const char* fax = f[FaxField] ? f[FaxField] : f[Fax2Field];
    if (f[FaxField] && f[Fax2Field]) appendUnread(note, fieldKeys[Fax2Field], f[Fax2Field]);
    const char* mobile = f[MobileField] ? f[MobileField] : f[Mobile2Field];
    if (f[MobileField] && f[Mobile2Field]) appendUnread(note, fieldKeys[Mobile2Field], f[Mobile2Field]);

    // The name shown: the note's, the address's, first and last name, the nickname.
    Text cn = {cleaned, sizeof cleaned, 0};
    cleaned[0] = 0;
    if (f[NameField]) append(cn, f[NameField]);
    else if (itemName && itemName[0]) append(cn, itemName);
    else if (f[FirstField] || f[LastField]) {
        if (f[FirstField]) append(cn, f[FirstField]);
        if (f[FirstField] && f[LastField]) append(cn, " ");
        if (f[LastField]) append(cn, f[LastField]);
    } else if (nickname) append(cn, nickname);

    putDn(cleaned, mail);
    putPersonClasses();
    if (f[FirstField]) putValue("givenName", f[FirstField]);
    if (f[LastField]) putValue("sn", f[LastField]);
    putValue("cn", cleaned);
    if (nickname) putValue("mozillaNickname", nickname);
    putValue("mail", mail);
    if (second) putValue("mozillaSecondEmail", second);
    if (f[Phone2Field]) putValue("telephoneNumber", f[Phone2Field]);
    if (f[PhoneField]) putValue("homePhone", f[PhoneField]);
    if (fax) putValue("facsimiletelephonenumber", fax);
    if (mobile) putValue("mobile", mobile);
    putStreet("mozillaHomeStreet", "mozillaHomeStreet2", f[AddressField]);
    if (f[CityField]) putValue("mozillaHomeLocalityName", f[CityField]);
    if (f[StateField]) putValue("mozillaHomeState", f[StateField]);
    if (f[ZipField]) putValue("mozillaHomePostalCode", f[ZipField]);
    if (f[CountryField]) putValue("mozillaHomeCountryName", f[CountryField]);
    if (f[WebField]) putValue("mozillaHomeUrl", f[WebField]);
    if (f[TitleField]) putValue("title", f[TitleField]);
    if (f[CompanyField]) putValue("o", f[CompanyField]);
    putStreet("street", "mozillaWorkStreet2", f[Address2Field]);
    if (f[City2Field]) putValue("l", f[City2Field]);
    if (f[State2Field]) putValue("st", f[State2Field]);
    if (f[Zip2Field]) putValue("postalCode", f[Zip2Field]);
    if (f[Country2Field]) putValue("c", f[Country2Field]);
    if (f[Web2Field]) putValue("mozillaWorkUrl", f[Web2Field]);
    putValue("description", note.description.data, note.description.length);
    put("\n", 1);
    book.contacts++;
}

bool readFault = false;

// The entry's note text; an empty one (and readFault set) when it cannot be read.
const char* noteOf(const Entry& e) {
    const char* text = entryText(e);
    if (text) return text;
    readFault = true;
    return "";
}

void putNicknameContact(int index) {
    Entry& e = book.entries[index];
    Note note;
    readNote(note, noteOf(e));
    nameA[0] = addressA[0] = 0;
    if (e.firstAddress != noText) parseItemAt(e.firstAddress, nameA, addressA);
    putContact(book.pool + e.nickname, nameA, addressA, note);
    if (e.firstAddress != noText) rememberAddress(addressA, e.firstAddress);
}

void putDamagedContact(int index) {
    Entry& e = book.entries[index];
    char name[48];
    std::snprintf(name, sizeof name, "Line %lu not understood", (unsigned long)e.line);
    Note note;
    for (const char*& f : note.fields) f = nullptr;
    note.description = {description, sizeof description, 0};
    description[0] = 0;
    append(note.description, noteOf(e));
    note.fields[NameField] = name;
    putContact(nullptr, nullptr, "", note);
    book.contacts--;  // counted as an entry not understood
}

void putBareContact(const char* name, const char* address) {
    Note note;
    for (const char*& f : note.fields) f = nullptr;
    note.description = {description, sizeof description, 0};
    description[0] = 0;
    putContact(nullptr, name, address, note);
}

void putMember(const char* name, const char* address) {
    Text t = {dn, sizeof dn, 0};
    append(t, "cn=");
    appendDnValue(t, name[0] ? name : address);
    append(t, ",mail=");
    append(t, address);
    putValue("member", t.data, t.length);
}

// ---------------------------------------------------------------- lists

enum WalkMode { CountWalk, BareWalk, MemberWalk };
struct Frame {
    int entry;
    uint32_t at;  // the pool offset where its next item begins
};
Frame frames[maxNicknames];

// Walks the addresses a list names, its nested nicknames' included (each once; one
// that leads back to a list on the way is left out): counts them and, by the mode,
// notes the first, writes a contact for each that has none, or writes the members.
uint32_t walkList(int root, WalkMode mode) {
    book.walk++;
    memberCount = 0;
    uint32_t count = 0;
    bool looped = false;
    int depth = 0;
    frames[depth++] = {root, book.entries[root].addresses};
    book.entries[root].visited = book.walk;
    book.entries[root].onPath = true;
    while (depth > 0) {
        Frame& f = frames[depth - 1];
        const char* p = book.pool + f.at;
        while (*p == ',' || isSpace(*p)) ++p;
        if (!*p) {
            book.entries[f.entry].onPath = false;
            --depth;
            continue;
        }
        const char* end = itemEnd(p);
        uint32_t itemAt = (uint32_t)(p - book.pool);
        f.at = (uint32_t)(end - book.pool);
        parseItem(p, end, nameA, addressA);
        if (!addressA[0]) continue;
        if (!std::strchr(addressA, '@')) {
            int n = findNickname(addressA);
            if (n >= 0 && book.entries[n].addresses != noText) {
                Entry& nested = book.entries[n];
                if (nested.onPath) {
                    looped = true;
                } else if (nested.visited != book.walk) {
                    nested.visited = book.walk;
                    nested.onPath = true;
                    frames[depth++] = {n, nested.addresses};
                }
                continue;
            }
        }
        count++;
        if (mode == CountWalk && count == 1) {
            book.entries[root].firstAddress = itemAt;
        } else if (mode == BareWalk && !addressKnown(addressA)) {
            putBareContact(nameA, addressA);
            rememberAddress(addressA, itemAt);
        } else if (mode == MemberWalk && newMember(addressA)) {
            putMember(nameA, addressA);
        }
    }
    if (looped && mode == CountWalk)
        warnAt("nickname group names itself; the loop is left out:  ", book.entries[root].line, "");
    return count;
}

bool refusedInListName(char c) {
    return c == ',' || c == ';' || c == '"' || c == '<' || c == '>' || c == '\t' || c == '\n';
}

// A list name the import takes: refused characters become blanks, runs of blanks
// one, none at either end; an empty one falls back to the nickname, then "List".
void cleanListName(const char* name, const char* fallback, Text& t) {
    for (int attempt = 0; attempt < 3 && t.length == 0; ++attempt) {
        const char* s = attempt == 0 ? name : attempt == 1 ? fallback : "List";
        bool blank = true;  // drops leading blanks
        for (; s && *s; ++s) {
            char c = refusedInListName(*s) ? ' ' : *s;
            if (c == ' ' && blank) continue;
            blank = c == ' ';
            append(t, &c, 1);
        }
        if (t.length && t.data[t.length - 1] == ' ') t.data[--t.length] = 0;
    }
}

void putList(int index) {
    Entry& e = book.entries[index];
    Note note;
    readNote(note, noteOf(e));
    const char* nickname = book.pool + e.nickname;
    const char* name = note.fields[NameField] ? note.fields[NameField] : nickname;
    Text t = {cleaned, sizeof cleaned, 0};
    cleaned[0] = 0;
    cleanListName(name, nickname, t);
    if (std::strcmp(cleaned, name) != 0) {
        char more[2 * 1024];
        std::snprintf(more, sizeof more, ": \"%.900s\" is now \"%.900s\"", name, cleaned);
        warnAt("list name changed for the mail client:  ", e.line, more);
    }
    // Every field of a list's note but its name goes into the description.
    for (int i = 1; i < FieldCount; ++i) {
        if (note.fields[i]) appendUnread(note, fieldKeys[i], note.fields[i]);
    }
    Text d = {dn, sizeof dn, 0};
    append(d, "cn=");
    appendDnValue(d, cleaned);
    putValue("dn", d.data, d.length);
    put("objectclass: top\nobjectclass: groupOfNames\n");
    putValue("cn", cleaned);
    putValue("mozillaNickname", nickname);
    putValue("description", note.description.data, note.description.length);
    walkList(index, MemberWalk);
    put("\n", 1);
    book.lists++;
}

}  // namespace

int writeTable(platform::OutStream* out) {
    output = out;
    writeError = false;
    readFault = false;
    for (AddressSlot& s : addressSet) s.item = noText;
    addressCount = 0;
    for (int i = 0; i < book.count; ++i) {
        Entry& e = book.entries[i];
        e.shape = ContactShape;
        e.firstAddress = noText;
        if (e.kind == NicknameEntry && e.addresses != noText && walkList(i, CountWalk) > 1) e.shape = ListShape;
    }
    for (int i = 0; i < book.count; ++i) {
        const Entry& e = book.entries[i];
        if (e.kind == DamagedEntry) putDamagedContact(i);
        else if (e.shape == ContactShape) putNicknameContact(i);
    }
    for (int i = 0; i < book.count; ++i) {
        if (book.entries[i].kind == NicknameEntry && book.entries[i].shape == ListShape) walkList(i, BareWalk);
    }
    for (int i = 0; i < book.count; ++i) {
        if (book.entries[i].kind == NicknameEntry && book.entries[i].shape == ListShape) putList(i);
    }
    output = nullptr;
    if (readFault) return readFailed;
    return writeError ? writeFailed : 0;
}

}  // namespace books
