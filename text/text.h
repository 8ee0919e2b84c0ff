// Text helpers over zero-terminated byte strings. They return positions inside the
// text and allocate nothing. A blank is 0x20; letters and digits are ASCII only and
// case folding changes only A to Z.
#pragma once

#include <cstddef>

inline char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }
inline bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
inline bool isWordEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0; }
inline bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The English weekday (Sunday first) and month names of dates in mail.
extern const char weekdayNames[7][4];
extern const char monthNames[12][4];

// Position just behind the prefix, or nullptr at the first difference.
const char* startsWithNoCase(const char* text, const char* prefix);
// To the first blank, tab, CR, LF or terminator.
const char* skipWord(const char* p);
// Past blanks, tabs, CRs and LFs.
const char* skipBlanks(const char* p);
// skipWord, then skipBlanks.
const char* nextWord(const char* p);
// Start of the first word that contains c, or the terminator.
const char* findWordWith(const char* text, char c);
// Copies up to the first blank, tab, CR, LF or terminator, at most n - 1 bytes;
// returns the position of the terminator written.
char* copyWord(char* dest, const char* src, size_t n);
// Copies up to the terminator, at most n - 1 bytes; returns the terminator's position.
char* copyBounded(char* dest, const char* src, size_t n);
// Just behind the last path separator, or the start.
const char* fileNamePart(const char* path);
// The last '.' of the file-name part, or the terminator.
const char* extensionPart(const char* path);

// Names in UTF-8, in Windows-1252 and in Mac Roman (text/codepage.cpp).
// Whether the text is well-formed UTF-8 (ASCII is).
bool isUtf8(const char* text);
// The UTF-8 form of one Windows-1252 byte into out; its length, 1 to 3.
int windows1252ToUtf8(unsigned char byte, char out[3]);
// The same for one Mac Roman byte.
int macRomanToUtf8(unsigned char byte, char out[3]);
// startsWithNoCase with the text read as Windows-1252 and the prefix as UTF-8: the
// position in the text just behind the prefix, or nullptr. ASCII letters are folded.
const char* startsWithNoCaseWindows1252(const char* text, const char* prefix);
// Copies Windows-1252 text as UTF-8, at most n - 1 bytes and whole characters only;
// always terminates the destination and returns the terminator's position.
char* copyWindows1252AsUtf8(char* dest, const char* src, size_t n);
// The same for Mac Roman text.
char* copyMacRomanAsUtf8(char* dest, const char* src, size_t n);

// Non-const forms for buffers being edited.
inline char* skipWord(char* p) { return const_cast<char*>(skipWord((const char*)p)); }
inline char* skipBlanks(char* p) { return const_cast<char*>(skipBlanks((const char*)p)); }
inline char* nextWord(char* p) { return const_cast<char*>(nextWord((const char*)p)); }
inline char* findWordWith(char* t, char c) { return const_cast<char*>(findWordWith((const char*)t, c)); }
inline char* fileNamePart(char* p) { return const_cast<char*>(fileNamePart((const char*)p)); }
inline char* extensionPart(char* p) { return const_cast<char*>(extensionPart((const char*)p)); }
