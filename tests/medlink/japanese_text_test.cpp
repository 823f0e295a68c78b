// The decoder of Japanese text in ISO 2022 code extensions, beside DCMTK's
// converter (which refuses these sets when built on the C library's iconv).
#include <gtest/gtest.h>

#include <string>

#include "dcmInternal.h"

using dcmSDK::isJapaneseIso2022;
using dcmSDK::japaneseIso2022ToUtf8;

TEST(JapaneseText, TheDeclaredSetsItTakes)
{
    struct Case {
        const char* declared;
        bool taken;
    } cases[] = {
        {"\\ISO 2022 IR 87", true},
        {"ISO 2022 IR 13\\ISO 2022 IR 87", true},
        {"ISO 2022 IR 6\\ISO 2022 IR 87", true},
        {"\\ISO 2022 IR 159", true},
        {"ISO 2022 IR 13", true},
        {" ISO 2022 IR 13 \\ ISO 2022 IR 87 ", true},
        // Left to DCMTK: no extension, or a set this decoder does not have.
        {"", false},
        {"ISO 2022 IR 6", false},
        {"ISO_IR 13", false},
        {"\\ISO 2022 IR 149", false},
        {"\\ISO 2022 IR 87\\ISO 2022 IR 149", false},
        {"ISO_IR 192\\ISO 2022 IR 87", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isJapaneseIso2022(c.declared), c.taken) << c.declared;
}

TEST(JapaneseText, DecodesTheThreeSetsAndReturnsToTheInitialOnesAtDelimiters)
{
    struct Case {
        const char* what;
        const char* declared;
        std::string raw;
        bool personName;
        const char* text;
    } cases[] = {
        // "$^" is one JIS X 0208 character: a "^" inside the two-byte run
        // is no delimiter.
        {"JIS X 0208", "\\ISO 2022 IR 87", "\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B", true, "やまだ^たろう"},
        {"JIS X 0201 katakana and roman", "ISO 2022 IR 13\\ISO 2022 IR 87",
         "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J", true, "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎"},
        {"JIS X 0212", "\\ISO 2022 IR 159", "A\x1b$(D\x30\x21\x1b(BB", false, "A丂B"},
        // A value that leaves out the escape back to ASCII: a line break,
        // which no two-byte character holds, ends the two-byte run.
        {"line break", "\\ISO 2022 IR 87", "\x1b$B$d\r\n$d", false, "や\r\n$d"},
        // Katakana designated inside a value lasts to its delimiter.
        {"designated katakana", "\\ISO 2022 IR 87", "\x1b)I\xb3^x", false, "ｳ^x"},
        {"plain text", "\\ISO 2022 IR 87", "Yamada^Tarou", true, "Yamada^Tarou"},
    };
    for (const Case& c : cases) {
        std::string text = "untouched";
        ASSERT_TRUE(japaneseIso2022ToUtf8(c.declared, c.raw, c.personName, text)) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
}

TEST(JapaneseText, RefusesBytesTheSetsDoNotExplain)
{
    struct Case {
        const char* what;
        const char* declared;
        std::string raw;
        bool personName;
    } cases[] = {
        {"half a character", "\\ISO 2022 IR 87", "\x1b$B$d$", false},
        {"a control byte as second half", "\\ISO 2022 IR 87", "\x1b$B$\n", false},
        {"Korean escape", "\\ISO 2022 IR 87", "\x1b$)C\xb1\xe8", false},
        {"cut escape", "\\ISO 2022 IR 87", "\x1b$", false},
        {"katakana not designated", "\\ISO 2022 IR 87", "\xb3", false},
        {"katakana after its delimiter", "\\ISO 2022 IR 87", "\x1b)I\xb3^\xb3", true},
        {"byte above the katakana", "ISO 2022 IR 13\\ISO 2022 IR 87", "\xe0", false},
        {"unassigned JIS X 0208 row", "\\ISO 2022 IR 87", "\x1b$B\x29\x21", false},
        {"set not taken", "\\ISO 2022 IR 149", "abc", false},
    };
    for (const Case& c : cases) {
        std::string text = "untouched";
        EXPECT_FALSE(japaneseIso2022ToUtf8(c.declared, c.raw, c.personName, text)) << c.what;
        EXPECT_EQ(text, "untouched") << c.what;
    }
}
