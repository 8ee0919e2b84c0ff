// In-process conversion of mailbox bytes for the conversion tests.
#pragma once

#include <string>

#include "convert/state.h"

namespace convert_testing {

// Puts the settings and run texts to a fixed test state: default options, spinner
// off, Quiet level, zone -0500, run stamp Thu Mar 03 09:05:07 2005.
void resetForConversion();

struct Converted {
    std::string output;   // bytes written (empty in a report-only run)
    std::string console;  // what the conversion printed on standard output
    MailboxStats stats;
    int result = 0;
};

// Checks the four counters a mailbox line shows.
void expectStats(const Converted& c, uint32_t messages, uint32_t modified, uint32_t recovered, uint32_t fragments);

// Converts the mailbox bytes sequentially, or with the index bytes when toc is given.
Converted convertBytes(const std::string& mailbox, const std::string* toc = nullptr, bool reportOnly = false);

}  // namespace convert_testing
