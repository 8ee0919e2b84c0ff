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

// Only the separator line and the message's own lines, apart from what a test turns on.
void plainSettings();

// The same for a mailbox of one message, whose end then gets no blank line either (-B-).
void messageOnly();

// Two messages for the index-guided conversion, and what it writes for the first.
inline const std::string msgA =
    "From a@b Mon Mar 21 14:03:22 2005\r\nDate: Mon, 21 Mar 2005 14:03:22 -0500\r\n\r\nalpha\r\n";
inline const std::string msgB =
    "From c@d Tue Mar 22 09:00:00 2005\r\nDate: Tue, 22 Mar 2005 09:00:00 -0500\r\n\r\nbeta\r\n";
std::string outA(const std::string& s1, const std::string& s2, const std::string& type);

}  // namespace convert_testing
