#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cocos2d.h"
#include "test_util.h"

USING_NS_CC;

namespace {

std::string encode(const std::string& in)
{
    return safeBase64EncodeString(reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned int>(in.size()));
}

std::string decode(const std::string& in)
{
    return safeBase64DecodeString(reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned int>(in.size()));
}

// What the system's base64 tool makes of the bytes.
std::string toolEncode(const std::string& in)
{
    std::string dir = vktest::makeTempDir("b64");
    vktest::writeFile(dir + "in", in);
    std::string out = vktest::run("base64 -w0 " + dir + "in");
    testsupport::removeTree(dir);
    return out;
}

TEST(Base64, MatchesTheBase64Tool)
{
    std::string binary;
    for (int i = 0; i < 256; ++i)
        binary += static_cast<char>(i);
    const std::string cases[] = {
        "", "f", "fo", "foo", "foob", "fooba", "foobar", "app_identifier", "1234", "0.500000",
        std::string("\0\xff\x10", 3), binary, std::string(1000, 'z')};
    for (const std::string& c : cases) {
        std::string mine = encode(c);
        EXPECT_EQ(toolEncode(c), mine) << "input length " << c.size();
        EXPECT_EQ(c, decode(mine));
    }
    EXPECT_EQ("YXBwX2lkZW50aWZpZXI=", encode("app_identifier"));
    EXPECT_EQ("MC41MDAwMDA=", encode("0.500000"));
}

TEST(Base64, DecodesWhatPythonWrites)
{
    std::string out = vktest::run("/usr/bin/python3 -c \"import base64,sys; sys.stdout.write(base64.b64encode(bytes(range(7))).decode())\"");
    ASSERT_EQ("AAECAwQFBg==", out);
    std::string bytes = decode(out);
    ASSERT_EQ(7u, bytes.size());
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(i, bytes[static_cast<size_t>(i)]);
}

TEST(Base64, BufferFormsOwnershipAndTerminator)
{
    char* text = nullptr;
    const unsigned char in[] = {'h', 'i'};
    ASSERT_EQ(4, safeBase64Encode(in, 2, &text));
    EXPECT_STREQ("aGk=", text);
    unsigned char* bytes = nullptr;
    ASSERT_EQ(2, safeBase64Decode(reinterpret_cast<unsigned char*>(text), 4, &bytes));
    EXPECT_EQ('h', bytes[0]);
    EXPECT_EQ(0, bytes[2]); // zero-ended
    free(text);
    free(bytes);

    text = reinterpret_cast<char*>(0x1);
    EXPECT_LE(safeBase64Encode(in, 0, &text), 0);
    EXPECT_EQ(nullptr, text);
    bytes = reinterpret_cast<unsigned char*>(0x1);
    EXPECT_LE(safeBase64Decode(in, 0, &bytes), 0);
    EXPECT_EQ(nullptr, bytes);
}

TEST(Base64, RefusesMalformedInput)
{
    const char* bad[] = {
        "A", "AB", "ABC",        // not a multiple of four
        "QQ", "QUI",            // padding left out
        "A===", "====",         // too much padding
        "QQ=A", "Q=Q=",         // padding in the middle of a group
        "QQ==QUJD",             // padding before the end
        "QU JD", "QUJD\n",       // whitespace
        "QUJ*", "QUJD-_==",     // outside the standard alphabet
    };
    for (const char* b : bad) {
        unsigned char* out = reinterpret_cast<unsigned char*>(0x1);
        int n = safeBase64Decode(reinterpret_cast<const unsigned char*>(b), static_cast<unsigned int>(strlen(b)), &out);
        EXPECT_LE(n, 0) << b;
        EXPECT_EQ(nullptr, out) << b;
        EXPECT_EQ("", decode(b)) << b;
    }
}

}
