// Flat JSON texts: reading, writing and the scanner's edge cases.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nsui/UIJson.h"

using NSUI::UIJson;

namespace {
// A class that carries the mixin calls the operations as its own.
struct Panel : public UIJson {
    std::string body;
    void fill() {
        setJsonValue(body, "name", "Doe^John");
        setJsonInt(body, "age", 42);
    }
};
}  // namespace

TEST(UIJsonWrite, BuildsMembersInFirstSetOrder) {
    std::string t;
    UIJson::setJsonValue(t, "a", "1");
    EXPECT_EQ(t, R"({"a":"1"})");
    UIJson::setJsonValue(t, "b", "2");
    EXPECT_EQ(t, R"({"a":"1","b":"2"})");
    UIJson::setJsonValue(t, "a", "3");
    EXPECT_EQ(t, R"({"a":"3","b":"2"})");
    UIJson::setJsonValue(t, "b", "");
    EXPECT_EQ(t, R"({"a":"3","b":""})");
    UIJson::setJsonValue(t, "b", "longer value");
    EXPECT_EQ(t, R"({"a":"3","b":"longer value"})");

    std::string braces = "{}";
    UIJson::setJsonValue(braces, "k", "v");
    EXPECT_EQ(braces, R"({"k":"v"})");

    Panel p;
    p.fill();
    EXPECT_EQ(p.body, R"({"name":"Doe^John","age":"42"})");
}

TEST(UIJsonWrite, NumbersAndPlainValues) {
    std::string t;
    UIJson::setJsonDouble(t, "w", 2.5);
    EXPECT_EQ(t, R"({"w":"2.500000"})");
    EXPECT_FLOAT_EQ(UIJson::getJsonDouble(t, "w", 0.f), 2.5f);
    UIJson::setJsonInt(t, "n", -7);
    EXPECT_EQ(UIJson::getJsonInt(t, "n", 0), -7);

    // A received text with a plain (unquoted) value.
    std::string r = R"({"Status":0,"msg":"ok"})";
    EXPECT_EQ(UIJson::getJsonInt(r, "Status", 9), 0);
    EXPECT_EQ(UIJson::getJsonValue(r, "Status"), "0");
    EXPECT_EQ(UIJson::getJsonValue(r, "msg"), "ok");
    UIJson::setJsonValue(r, "Status", "1");
    EXPECT_EQ(r, R"({"Status":"1","msg":"ok"})");
    // A plain value as the last member.
    std::string last = R"({"msg":"ok","Status":12})";
    UIJson::setJsonInt(last, "Status", 3);
    EXPECT_EQ(last, R"({"msg":"ok","Status":"3"})");
}

TEST(UIJsonWrite, QuoteInsideKeyOrValueCannotAddMembers) {
    std::string t;
    UIJson::setJsonValue(t, "patient", R"(x":"admin":"1)");
    EXPECT_EQ(t, R"({"patient":"x\u0022:\u0022admin\u0022:\u00221"})");
    EXPECT_EQ(UIJson::getJsonValue(t, "admin"), "");
    EXPECT_EQ(UIJson::getJsonValue(t, "patient"), R"(x":"admin":"1)");
    UIJson::setJsonValue(t, R"(O"Brien)", "v");
    UIJson::setJsonValue(t, R"(O"Brien)", "w");  // same key, replaced
    EXPECT_EQ(t, R"({"patient":"x\u0022:\u0022admin\u0022:\u00221","O\u0022Brien":"w"})");
    EXPECT_EQ(UIJson::getJsonValue(t, R"(O"Brien)"), "w");
}

// Control characters are written escaped, as JSON asks of a string, and
// read back as they were.
TEST(UIJsonWrite, ControlCharactersAreEscaped) {
    std::string t;
    const std::string value = std::string("a\tb\nc\x01" "d\x1f") + '\0' + "e\x7f";
    UIJson::setJsonValue(t, "k\n", value);
    EXPECT_EQ(t, std::string(R"({"k\u000a":"a\u0009b\u000ac\u0001d\u001f\u0000e)") + "\x7f\"}");
    EXPECT_EQ(UIJson::getJsonValue(t, "k\n"), value);
}

// Every text set is the text read back, whatever characters it holds, and
// the other members stay intact.
TEST(UIJsonRoundTrip, RandomTextsReadBackUnchanged) {
    const std::vector<std::string> pieces = {"\"", ",", "[", "]", "{", "}", "\\", ":", "\\\"", "\\u0041",
                                             "\\\\", " ", "a", "Z", "0", "\xC3\xA9", "\xE6\x97\xA5",
                                             "\xF0\x9F\x98\x80", "\t", "'", "}\"", "\":\""};
    std::mt19937 random(25);
    for (int round = 0; round < 3000; ++round) {
        auto text = [&] {
            std::string s;
            int length = int(random() % 12);
            for (int i = 0; i < length; ++i) s += pieces[random() % pieces.size()];
            return s;
        };
        const std::string key = text(), value = text(), other = text();
        std::string t;
        UIJson::setJsonValue(t, "before", other);
        UIJson::setJsonValue(t, key, value);
        UIJson::setJsonValue(t, "after", "tail");
        SCOPED_TRACE(t);
        if (key != "before" && key != "after") {
            ASSERT_EQ(UIJson::getJsonValue(t, key), value);
            ASSERT_EQ(UIJson::getJsonValue(t, "before"), other);
        }
        ASSERT_EQ(UIJson::getJsonValue(t, "after"), "tail");
        // Replacing in place keeps the round trip.
        UIJson::setJsonValue(t, key, other + value);
        if (key != "after") {
            ASSERT_EQ(UIJson::getJsonValue(t, key), other + value);
        }
        ASSERT_EQ(UIJson::getJsonValue(t, "after"), key == "after" ? other + value : "tail");
    }
}

// Texts the earlier writer produced (quotes turned into apostrophes, every
// backslash raw) read back as they always did.
TEST(UIJsonRoundTrip, EarlierTextsReadAsBefore) {
    const struct {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {R"({"path":"C:\dicom\","n":"1"})", "path", R"(C:\dicom\)"},
        {R"({"path":"C:\dicom\","n":"1"})", "n", "1"},
        {R"({"unc":"\\server\share","n":"2"})", "unc", R"(\\server\share)"},
        {R"({"pos":"1\2\3","name":"O'Brien"})", "pos", R"(1\2\3)"},
        {R"({"pos":"1\2\3","name":"O'Brien"})", "name", "O'Brien"},
        {R"({"end":"x\"})", "end", R"(x\)"},
        {R"({"k\":"v"})", R"(k\)", "v"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UIJson::getJsonValue(c.text, c.key), c.value) << c.text << " / " << c.key;
}

TEST(UIJsonRead, EdgeCases) {
    const struct {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        // A value equal to a later key is not taken for that key.
        {R"({"a":"b","b":"x"})", "b", "x"},
        {R"({"a":"b","b":"x"})", "a", "b"},
        // An array value is skipped; its quoted first element reads as the value.
        {R"({"k":["x","y"],"m":"n"})", "m", "n"},
        {R"({"k":["x","y"],"m":"n"})", "k", "x"},
        {R"({"k":[["x"],["y"]],"m":"n"})", "m", "n"},
        // Delimiters inside a quoted value belong to it.
        {R"({"a":"x,y","b":"z"})", "a", "x,y"},
        {R"({"a":"x,y","b":"z"})", "b", "z"},
        {R"({"a":"}]","b":"z"})", "b", "z"},
        // Escapes from other writers.
        {R"({"a":"say \"hi\" now","b":"z"})", "a", "say \"hi\" now"},
        {R"({"a":"\u00e9\ud83d\ude00","b":"z"})", "a", "\xC3\xA9\xF0\x9F\x98\x80"},
        {R"({"name":"Ward 3, CT room \"A\" }","port":"104"})", "name", "Ward 3, CT room \"A\" }"},
        {R"({"name":"Ward 3, CT room \"A\" }","port":"104"})", "port", "104"},
        {R"({"a":"x\", y","b":"z"})", "a", "x\", y"},
        // Blanks around the colon and after the brace are tolerated.
        {R"({ "a" : "1" , "b" : "2" })", "b", "2"},
        {R"({ "a" : "1" , "b" : "2" })", "a", "1"},
        // Plain values keep their blanks.
        {R"({"n": 5 ,"m":"q"})", "n", " 5 "},
        // Keys are compared exactly.
        {R"({"Key":"1"})", "key", ""},
        {R"({"Key":"1"})", "Key", "1"},
        // Missing keys and texts that are not objects.
        {R"({"a":"1"})", "zz", ""},
        {"", "a", ""},
        {"{", "a", ""},
        {R"({"a")", "a", ""},
        {R"({"a":"unterminated)", "a", ""},
        {R"({"a":[1,2)", "b", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UIJson::getJsonValue(c.text, c.key), c.value) << c.text << " / " << c.key;
}

TEST(UIJsonRead, DefaultsAndPositions) {
    const std::string t = R"({"a":"","b":"12","c":"1.5"})";
    EXPECT_EQ(UIJson::getJsonString(t, "missing", "def"), "def");
    EXPECT_EQ(UIJson::getJsonString(t, "a", "def"), "");
    EXPECT_EQ(UIJson::getJsonInt(t, "missing", 7), 7);
    EXPECT_EQ(UIJson::getJsonInt(t, "b", 7), 12);
    EXPECT_EQ(UIJson::getJsonInt(t, "a", 7), 0);
    EXPECT_FLOAT_EQ(UIJson::getJsonDouble(t, "c", 0.f), 1.5f);
    EXPECT_FLOAT_EQ(UIJson::getJsonDouble(t, "missing", 4.25f), 4.25f);

    size_t b = 0, e = 0;
    ASSERT_TRUE(UIJson::findJsonValue(t, "b", b, e));
    EXPECT_EQ(t[b], '"');
    EXPECT_EQ(t[e], '"');
    EXPECT_EQ(t.substr(b + 1, e - b - 1), "12");
    EXPECT_FALSE(UIJson::findJsonValue(t, "zz", b, e));

    const std::string plain = R"({"s":0})";
    ASSERT_TRUE(UIJson::findJsonValue(plain, "s", b, e));
    EXPECT_EQ(plain[b], ':');
    EXPECT_EQ(plain[e], '}');
}

TEST(UIJsonScan, TokenKinds) {
    size_t b = 0, e = 0;
    const std::string t = R"(x "q" :1,[a[b]c]])";
    ASSERT_TRUE(UIJson::scanJsonToken(t, UIJson::kJsonQuoted, 0, b, e));
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(e, 4u);
    ASSERT_TRUE(UIJson::scanJsonToken(t, UIJson::kJsonPlain, 0, b, e));
    EXPECT_EQ(t[b], ':');
    EXPECT_EQ(t[e], ',');
    ASSERT_TRUE(UIJson::scanJsonToken(t, UIJson::kJsonArray, 0, b, e));
    EXPECT_EQ(t.substr(b, e - b + 1), "[a[b]c]");
    EXPECT_FALSE(UIJson::scanJsonToken(t, UIJson::kJsonQuoted, 5, b, e));
    EXPECT_FALSE(UIJson::scanJsonToken(t, UIJson::kJsonQuoted, 100, b, e));
    EXPECT_FALSE(UIJson::scanJsonToken(t, 2, 0, b, e));
}
