// Date synthesis: the Date: value made from a separator line's time stamp, its
// separating characters, and its bounds on line ends between the fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert/convert.h"
#include "tests/convert_support.h"

// Weekday, month, day, time and year are reordered to weekday, day, month, year and time. The
// closing -0500 appears in no input line, so it does not come from the separator.
TEST(BuildDateValue, RearrangesTheSeparatorTimeStamp) {
    convert_testing::resetForConversion();
    // Case and digits pass through as written: "sat FEB 29 1:02:03" gives "sat, 29 FEB 2004
    // 1:02:03", and "01" keeps its zero.
    struct Case {
        const char* separator;
        const char* value;
    } cases[] = {
        {"From - Mon Mar 21 14:03:22 2005\r\n", "Mon, 21 Mar 2005 14:03:22 -0500\r\n"},
        {"From - Tue Mar  1 09:05:00 2005\r\n", "Tue, 1 Mar 2005 09:05:00 -0500\r\n"},
        {"From - Tue Mar 01 9:05:00 2005 \r\n", "Tue, 01 Mar 2005 9:05:00 -0500\r\n"},
        {"From\tx\tMon\tMar\t21\t14:03:22\t2005\r\n", "Mon, 21\tMar\t2005 14:03:22\t-0500\r\n"},
        {"from x sat FEB 29 1:02:03 2004", "sat, 29 FEB 2004 1:02:03 -0500\r\n"},
        {"From ???@??? Thu Mar 03 09:05:07 2005\r\n", "Thu, 03 Mar 2005 09:05:07 -0500\r\n"},
    };
    // One buffer serves all rows, so each call must overwrite the previous value completely.
    char value[88];
    for (const Case& c : cases) {
        buildDateValue(c.separator, value);
        EXPECT_STREQ(value, c.value) << c.separator;
    }
}

TEST(BuildDateValue, StaysBoundedOnLineEndsBetweenFields) {
    convert_testing::resetForConversion();
    // The 300 carriage returns alone exceed the 88-byte buffer; copying them would overrun it,
    // while the expected value takes 32 characters.
    std::string sep = "From x Mon " + std::string(300, '\r') + "Jan 1 00:00:00 2005\r\n";
    ASSERT_NE(isSeparatorLine(sep.c_str()), nullptr);
    char value[88 + 16];
    // The fill leaves no zero byte, so the comparison depends on buildDateValue writing its own
    // terminator.
    memset(value, 'Z', sizeof value);
    buildDateValue(sep.c_str(), value);
    EXPECT_STREQ(value, "Mon, 1 Jan 2005 00:00:00 -0500\r\n");
}

TEST(BuildDateValue, SeparatingCharacters) {
    convert_testing::resetForConversion();
    // Day, month, year and time each bring along the one character after them: "2005\t" puts a tab
    // before the time. Further blanks are dropped, and a line end or nothing after the year
    // becomes a space.
    struct Case {
        const char* separator;
        const char* value;
    } cases[] = {
        {"From - Mon Mar 21 14:03:22 2005\t\r\n", "Mon, 21 Mar 2005\t14:03:22 -0500\r\n"},
        {"From - Mon\tMar 21 14:03:22 2005\r\n", "Mon, 21 Mar 2005 14:03:22 -0500\r\n"},
        {"From - Tue Mar 1  09:05:00 2005\r\n", "Tue, 1 Mar 2005 09:05:00 -0500\r\n"},
        {"From - Tue Mar  1\t 09:05:00  2005\r\n", "Tue, 1\tMar 2005 09:05:00 -0500\r\n"},
        {"From - Mon Mar 21 14:03:22 2005", "Mon, 21 Mar 2005 14:03:22 -0500\r\n"},
        {"From x Mon \r\nJan 1 00:00:00 2005\r\n", "Mon, 1 Jan 2005 00:00:00 -0500\r\n"},
        {"From x Mon Jan 1 00:00:00\t\r2005", "Mon, 1 Jan 2005 00:00:00\t-0500\r\n"},
    };
    char value[88];
    for (const Case& c : cases) {
        // A row that is no separator line ends the test here, before its date is built.
        ASSERT_NE(isSeparatorLine(c.separator), nullptr) << c.separator;
        buildDateValue(c.separator, value);
        EXPECT_STREQ(value, c.value) << c.separator;
    }
}
