// Makes a header date value from the time stamp of a separator line.
#include "convert/convert.h"
#include "text/text.h"

namespace {

// Writes into a bounded destination; drops what does not fit (room for the zone
// suffix is kept aside by the caller's capacity).
struct DateWriter {
    char* out;
    char* end;
    void put(char c) {
        if (out < end) *out++ = c;
    }
    // Copies a field up to its first blank, tab, CR, LF or end; returns its end.
    const char* field(const char* p) {
        while (!isWordEnd(*p)) put(*p++);
        return p;
    }
    // The character that follows a field: its blank or tab, a blank for CR or LF,
    // nothing at the end of the text.
    void separatorAfter(char c) {
        if (c == ' ' || c == '\t') put(c);
        else if (c == '\r' || c == '\n') put(' ');
    }
};

}  // namespace

void buildDateValue(const char* separatorLine, char* dest) {
    DateWriter w{dest, dest + dateValueCapacity - 8};
    const char* p = nextWord(nextWord(separatorLine));  // the weekday
    p = w.field(p);
    const char* month = skipBlanks(p);
    w.put(',');
    w.put(' ');
    p = w.field(nextWord(month));  // the day
    w.separatorAfter(*p);
    const char* time = skipBlanks(p);
    p = w.field(month);
    w.separatorAfter(*p);
    p = w.field(nextWord(time));  // the year
    if (*p == ' ' || *p == '\t') w.put(*p);
    else w.put(' ');
    p = w.field(time);
    w.separatorAfter(*p);
    for (const char* z = zoneSuffix; *z; ++z) *w.out++ = *z;
    *w.out = 0;
}
