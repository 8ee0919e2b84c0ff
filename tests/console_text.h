// What the program prints, built piece by piece for the end-to-end expectations (runs
// under TZ=UTC0, so the banner shows the zone -0000).
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace console_text {

inline const std::string banner =
    "Boxmender 0.7 Mailbox Converter\n"
    "Convert Eudora mailboxes to standard mbox format.\n"
    "Timezone detected as:  -0000\r\n";
// What the spinner leaves on standard output for a mailbox: nothing, since standard
// output is a file in these runs and -S is not given.
inline const std::string spin = "";
// What it leaves with -S for a mailbox of fewer than 200 messages.
inline const std::string shownSpin = "|\b \b";

// A count field of the statistics lines (for counts below 1,000).
inline std::string field(unsigned n) {
    std::string digits = std::to_string(n);
    return std::string(11 - digits.size(), ' ') + digits;
}

// The console columns of a shown name: its characters when it is well-formed UTF-8,
// else its bytes.
inline size_t nameColumns(const std::string& name) {
    size_t columns = 0;
    for (size_t i = 0; i < name.size();) {
        unsigned char c = (unsigned char)name[i];
        size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                                           : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        if (n == 0 || i + n > name.size()) return name.size();
        for (size_t k = 1; k < n; ++k) {
            if (((unsigned char)name[i + k] & 0xC0) != 0x80) return name.size();
        }
        i += n;
        ++columns;
    }
    return columns;
}

inline std::string heading(const std::string& dir) { return "\nConverting " + dir + "/*.mbx:\n"; }

inline std::string warning(const std::string& message, const std::string& detail) {
    return "\nboxmender:  Warning:  " + message + detail + ".\n";
}
inline std::string statement(const std::string& message, const std::string& detail) {
    return "\nboxmender:  " + message + detail + ".\n";
}
inline std::string failure(const std::string& message, const std::string& detail, const std::string& reason) {
    return "\nboxmender:  Error " + message + detail + "; " + reason + ".\n";
}

// Standard output between the banner and the timing report.
inline std::string progress(const testing_support::RunResult& r) {
    size_t end = r.out.rfind("\nProgram begin time:  ");
    if (r.out.compare(0, banner.size(), banner) != 0 || end == std::string::npos || end < banner.size())
        return "<no banner or timing report>" + r.out;
    return r.out.substr(banner.size(), end - banner.size());
}

// The lines of a text, sorted: for output whose order is the file system's.
inline std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace console_text
