// The share link's text: building, reading (with the items a reader must
// skip) and the shortened display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base64.h"
#include "cloud/pages/cloudLinkText.h"

using cloudLinkText::Item;

namespace {

std::string encode(const std::string& list)
{
    return cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(list.data()),
                                           static_cast<unsigned int>(list.size()));
}

std::string describe(const std::vector<Item>& items)
{
    std::string text;
    for (const Item& item : items) text += item.objectName + ":" + std::to_string(item.size) + " ";
    return text;
}

bool isValidUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

TEST(CloudLinkText, MakeGivesBaseAndEncodedListInOrder)
{
    const std::string link = cloudLinkText::makeLink("http://127.0.0.1:8080", {{"u7_1234", 2048}, {"u7_98", 512}});
    EXPECT_EQ(link, "http://127.0.0.1:8080/l.php?" + encode("u7_1234_2048,u7_98_512"));
    EXPECT_EQ(link.size(), 60u);
    EXPECT_EQ(cloudLinkText::shortened(link, 15, 25), "http://127.0.0.......zNF8yMDQ4LHU3Xzk4XzUxMg==");
    EXPECT_EQ(describe(cloudLinkText::readLink(link)), "u7_1234:2048 u7_98:512 ");
    // 64-bit sizes survive the round trip.
    EXPECT_EQ(describe(cloudLinkText::readLink(cloudLinkText::makeLink("https://h", {{"u7_5", 3221225472LL}}))),
              "u7_5:3221225472 ");
}

TEST(CloudLinkText, ReaderSkipsWhatIsNotAnObjectAndSize)
{
    struct Case {
        std::string list, expected;
    } cases[] = {
        {"u7_1_10", "u7_1:10 "},
        {"u9_77_5,u7_1_10", "u9_77:5 u7_1:10 "},  // another user's object counts
        {"u7_1,u7_2_3", "u7_2:3 "},               // two pieces
        {"u_7_1_10,u7_2_3", "u7_2:3 "},           // four pieces
        {"u7_1_10_,u7_2_3", "u7_2:3 "},
        {"u 7_1_10", ""},  // not a user id
        {".._1_10", ""},   // not a user id
        {"_1_10", ""},     // empty user id
        {"u7__10", ""},    // no digits
        {"u7_1a_10", ""},  // digits only
        {"u7_1_-10", ""},  // size not a decimal number
        {"u7_1_+10", ""},
        {"u7_1_10 ", ""},
        {"u7_1_", ""},
        {"u7_1_0x10", ""},
        {"u7_1_9223372036854775807", "u7_1:9223372036854775807 "},
        {"u7_1_00000000000000000009", "u7_1:9 "},  // 20 digits
        {"u7_1_000000000000000000009", ""},        // 21 digits
        {"u7_1_99999999999999999999", ""},         // 20 digits beyond 64 bits
        {",,u7_3_4,", "u7_3:4 "},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(cloudLinkText::readLink("https://s/l.php?" + encode(c.list))), c.expected) << c.list;
    }
    // The reader looks only for "php?"; no "php?" or no Base64 gives nothing.
    EXPECT_EQ(describe(cloudLinkText::readLink("https://other/x.php?" + encode("u7_1_10"))), "u7_1:10 ");
    EXPECT_TRUE(cloudLinkText::readLink("https://s/l.html?" + encode("u7_1_10")).empty());
    EXPECT_TRUE(cloudLinkText::readLink("https://s/l.php?%%%%").empty());
    EXPECT_TRUE(cloudLinkText::readLink("").empty());
}

TEST(CloudLinkText, ShortenedKeepsHeadAndTailOnCharacterBoundaries)
{
    const std::string base = "http://127.0.0.1:8080/l.php?";
    std::string exact = base + std::string(45 - base.size(), 'A');
    ASSERT_EQ(exact.size(), 45u);
    EXPECT_EQ(cloudLinkText::shortened(exact, 15, 25), exact);
    const std::string longer = exact + "Z";
    EXPECT_EQ(cloudLinkText::shortened(longer, 15, 25), longer.substr(0, 15) + "......" + longer.substr(21));

    // 46 two-byte and three-byte characters: counted as characters, cut
    // between them.
    std::string wide;
    for (int i = 0; i < 23; ++i) wide += "\xc3\xa9\xe4\xb8\xad";
    const std::string shown = cloudLinkText::shortened(wide, 20, 25);
    EXPECT_TRUE(isValidUtf8(shown));
    std::string head, tail;
    for (int i = 0; i < 10; ++i) head += "\xc3\xa9\xe4\xb8\xad";
    tail = "\xe4\xb8\xad";
    for (int i = 0; i < 12; ++i) tail += "\xc3\xa9\xe4\xb8\xad";
    EXPECT_EQ(shown, head + "......" + tail);
    // 45 wide characters stay whole.
    EXPECT_EQ(cloudLinkText::shortened(wide.substr(0, wide.size() - 3), 20, 25), wide.substr(0, wide.size() - 3));
}
