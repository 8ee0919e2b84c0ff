// The code pages of text/: Windows-1252 and Mac Roman bytes as UTF-8, and the UTF-8
// test, in process.

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <utility>
#include <vector>

#include "text/text.h"

namespace {

// Mac Roman: the letters of names written on a Mac, and whole names as UTF-8.
TEST(CodePages, MacRomanBytes) {
    const std::pair<unsigned char, std::string> cases[] = {
        {'a', "a"},          {0x80, "\xC3\x84"},     {0x8A, "\xC3\xA4"},     {0x8E, "\xC3\xA9"},
        {0x9F, "\xC3\xBC"}, {0xA5, "\xE2\x80\xA2"}, {0xA7, "\xC3\x9F"},     {0xCA, "\xC2\xA0"},
        {0xD5, "\xE2\x80\x99"}, {0xDB, "\xE2\x82\xAC"}, {0xF0, "\xEF\xA3\xBF"}, {0xFF, "\xCB\x87"},
    };
    for (const auto& [byte, utf8] : cases) {
        char form[3];
        EXPECT_EQ(utf8, std::string(form, (size_t)macRomanToUtf8(byte, form))) << (int)byte;
    }
    char name[64];
    copyMacRomanAsUtf8(name, "Notizen f\x9fr J\x9frgen.txt", sizeof name);
    EXPECT_STREQ("Notizen f\xC3\xBCr J\xC3\xBCrgen.txt", name);
    // Whole characters only: no room for the second byte of the u-umlaut.
    copyMacRomanAsUtf8(name, "f\x9f", 3);
    EXPECT_STREQ("f", name);
}

// The conversion of each byte against the C library's own table of the code page.
TEST(CodePages, WindowsCodePageTableAndUtf8Test) {
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
    if (cd == (iconv_t)-1) GTEST_SKIP() << "no WINDOWS-1252 in iconv";
    const std::string undefined = "\x81\x8D\x8F\x90\x9D";
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        char form[3];
        std::string ours(form, (size_t)windows1252ToUtf8((unsigned char)b, form));
        EXPECT_TRUE(isUtf8(ours.c_str()));
        if (undefined.find((char)b) != std::string::npos) {
            EXPECT_EQ(std::string("\xC2") + (char)b, ours);
            continue;
        }
        char in[1] = {(char)b};
        char outBytes[8];
        char* ip = in;
        char* op = outBytes;
        size_t il = 1, ol = sizeof outBytes;
        ASSERT_NE((size_t)-1, iconv(cd, &ip, &il, &op, &ol));
        EXPECT_EQ(std::string(outBytes, (size_t)(op - outBytes)), ours);
    }
    iconv_close(cd);

    const std::vector<std::pair<std::string, bool>> texts = {
        {"", true}, {"plain", true}, {"Caf\xC3\xA9", true}, {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x93\xA7", true}, {"\xF4\x8F\xBF\xBF", true}, {"\xED\x9F\xBF", true},
        {"Caf\xE9", false}, {"Caf\xC3", false}, {"\xC3(", false}, {"\x80", false},
        {"\xC0\xAF", false}, {"\xC1\xBF", false}, {"\xE0\x80\xAF", false},
        {"\xF0\x80\x80\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false}, {"\xE2\x82", false}, {"\xFF", false},
    };
    for (const auto& [text, valid] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(valid, isUtf8(text.c_str()));
    }
}

}  // namespace
