// Inside the attachments folder: the two tables by which names compare as a reader
// sees them, made from the Unicode character database (attach/unicode_tables.cpp).
#pragma once

#include <cstdint>

// A letter and a combining mark that compose into one character.
struct Composition {
    uint16_t first, mark, composed;
};
// A capital and the letter it compares as.
struct CaseFold {
    uint16_t from, to;
};
extern const Composition compositions[];
extern const int compositionCount;
extern const CaseFold caseFolds[];
extern const int caseFoldCount;
