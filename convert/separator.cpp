// Separator lines as they are written: one form that every mbox reader takes.
//
// The separator test accepts blanks and tabs in any number between the fields, a
// one-digit hour, blanks behind the year and any three letters for weekday and month.
// Strict readers take none of that: they read such a line as body text. The writer
// therefore writes each separator as "From", a blank, the address word, a blank and
// the date as asctime writes it ("Mon Jan  3 09:05:07 2005"), then CR LF.
#include <cstring>

#include "convert/convert.h"
#include "text/text.h"

namespace {

// The index of the three letters at p in names, compared without regard to case, or -1.
int nameIndex(const char* p, const char (*names)[4], int count) {
    for (int i = 0; i < count; ++i) {
        if (foldCase(p[0]) == foldCase(names[i][0]) && foldCase(p[1]) == foldCase(names[i][1]) &&
            foldCase(p[2]) == foldCase(names[i][2]))
            return i;
    }
    return -1;
}

int digitsAt(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

// The weekday (0 Sunday) of a date in the Gregorian calendar. The day may lie beyond
// its month's end: it counts on into the next.
int weekdayOf(int year, int month, int day) {
    static const int offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = year + 400 - (month < 3 ? 1 : 0);  // 400 years are whole weeks
    return (y + y / 4 - y / 100 + y / 400 + offsets[month - 1] + day) % 7;
}

// The date fields of a separator line or a Date: value.
struct DateFields {
    int weekday = -1;  // -1: not a weekday name
    int month = -1;    // -1: not a month name
    const char* day = nullptr;
    int dayDigits = 0;
    const char* hour = nullptr;
    int hourDigits = 0;
    const char* minute = nullptr;
    const char* second = nullptr;  // nullptr: no seconds
    const char* year = nullptr;
};

const char* skipBlanksAndTabs(const char* p) {
    while (isBlankOrTab(*p)) ++p;
    return p;
}

// The fields of a Date: value of the mail-header form: an optional weekday name and
// comma, the day (one or two digits), the month name, the year (four digits) and the
// time hh:mm with optional :ss. What follows the time (the zone) is not read.
bool dateValueFields(const char* value, DateFields& f) {
    const char* p = skipBlanksAndTabs(value);
    if (isAsciiLetter(p[0]) && isAsciiLetter(p[1]) && isAsciiLetter(p[2])) {
        if (nameIndex(p, weekdayNames, 7) < 0) return false;
        p = skipBlanksAndTabs(p + 3);
        if (*p != ',') return false;
        p = skipBlanksAndTabs(p + 1);
    }
    if (!isAsciiDigit(*p)) return false;
    f.day = p;
    f.dayDigits = isAsciiDigit(p[1]) ? 2 : 1;
    p += f.dayDigits;
    if (!isBlankOrTab(*p)) return false;
    p = skipBlanksAndTabs(p);
    if (!isAsciiLetter(p[0]) || !isAsciiLetter(p[1]) || !isAsciiLetter(p[2]) || !isBlankOrTab(p[3])) return false;
    f.month = nameIndex(p, monthNames, 12);
    if (f.month < 0) return false;
    p = skipBlanksAndTabs(p + 3);
    for (int i = 0; i < 4; ++i) {
        if (!isAsciiDigit(p[i])) return false;
    }
    f.year = p;
    p += 4;
    if (!isBlankOrTab(*p)) return false;
    p = skipBlanksAndTabs(p);
    if (!isAsciiDigit(p[0]) || !isAsciiDigit(p[1]) || p[2] != ':' || !isAsciiDigit(p[3]) || !isAsciiDigit(p[4]))
        return false;
    f.hour = p;
    f.hourDigits = 2;
    f.minute = p + 3;
    p += 5;
    f.second = nullptr;
    if (p[0] == ':') {
        if (!isAsciiDigit(p[1]) || !isAsciiDigit(p[2])) return false;
        f.second = p + 1;
        p += 3;
    }
    return !isAsciiDigit(*p) && *p != ':';
}

// Writes the date as asctime does, without its line end: weekday, month, the day
// (a one-digit day after a blank), hh:mm:ss, the year; 24 bytes. A weekday that is no
// name is computed from the date; the month must be a name.
char* putDate(char* out, const DateFields& f) {
    int day = digitsAt(f.day, f.dayDigits);
    int weekday = f.weekday >= 0 ? f.weekday : weekdayOf(digitsAt(f.year, 4), f.month + 1, day);
    memcpy(out, weekdayNames[weekday], 3);
    out[3] = ' ';
    memcpy(out + 4, monthNames[f.month], 3);
    out[7] = ' ';
    out[8] = f.dayDigits == 2 ? f.day[0] : ' ';
    out[9] = f.day[f.dayDigits - 1];
    out[10] = ' ';
    out[11] = f.hourDigits == 2 ? f.hour[0] : '0';
    out[12] = f.hour[f.hourDigits - 1];
    out[13] = ':';
    out[14] = f.minute[0];
    out[15] = f.minute[1];
    out[16] = ':';
    out[17] = f.second ? f.second[0] : '0';
    out[18] = f.second ? f.second[1] : '0';
    out[19] = ' ';
    memcpy(out + 20, f.year, 4);
    return out + 24;
}

}  // namespace

bool canonicaliseSeparator(char* line, size_t capacity, const char* capturedDate) {
    SeparatorFields s;
    if (!separatorLineFields(line, &s)) return false;
    const char* address = s.address;
    const char* addressEnd = s.addressEnd;
    DateFields f;
    f.weekday = nameIndex(s.weekday, weekdayNames, 7);
    f.month = nameIndex(s.month, monthNames, 12);
    f.day = s.day;
    f.dayDigits = s.dayDigits;
    f.hour = s.hour;
    f.hourDigits = s.hourDigits;
    f.minute = s.minute;
    f.second = s.minute + 3;
    f.year = s.year;
    // "From", a blank, the address, a blank, the date (24 bytes, or the run stamp's
    // text, at most 30), CR LF and the terminator.
    const size_t addressLength = (size_t)(addressEnd - address);
    char formed[lineCapacity];
    if (5 + addressLength + 1 + 30 + 3 > sizeof formed || 5 + addressLength + 1 + 30 + 3 > capacity) return false;
    char* out = formed;
    memcpy(out, "From ", 5);
    memcpy(out + 5, address, addressLength);
    out += 5 + addressLength;
    *out++ = ' ';
    if (f.month >= 0) {
        out = putDate(out, f);
    } else {
        // No reader takes this line's date: the message's own Date: value when it has
        // the mail-header form, else the run's start time, as for a fragment.
        DateFields d;
        if (capturedDate && dateValueFields(capturedDate, d)) {
            out = putDate(out, d);
        } else {
            for (int i = 0; i < 30 && runStamp[i] && runStamp[i] != '\r' && runStamp[i] != '\n'; ++i)
                *out++ = runStamp[i];
        }
    }
    *out++ = '\r';
    *out++ = '\n';
    *out = 0;
    if (strcmp(formed, line) == 0) return false;
    memcpy(line, formed, (size_t)(out - formed) + 1);
    return true;
}
