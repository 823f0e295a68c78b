// Formatting, hash keys, date texts, strings and text conversions.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "nsui/NSUtils.h"
#include "child_process.h"

using namespace NSUI;

namespace {

std::string hexOf(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Runs python3 on a script and returns its standard output.
std::string runPython(const std::string& script) {
    char path[] = "/tmp/nsui_py_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    {
        std::ofstream f(path);
        f << script;
    }
    const testsupport::ProcessResult result = testsupport::runProcess({testsupport::dataPython(), path});
    EXPECT_EQ(result.status, 0);
    unlink(path);
    return result.output;
}

}  // namespace

TEST(HashKey, KnownValues) {
    const struct {
        const char* text;
        uint32_t key;
    } cases[] = {
        {"", 1339080641u},
        {"abc", 3797874002u},
        {"db", 3182096356u},
        {"unknownStudy", 616372998u},
        {"1.2.840.10008.5.1.4.1.1.2", 3083307905u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hashKey(std::string(c.text)), c.key) << c.text;
        EXPECT_EQ(hashString(c.text), std::to_string(c.key)) << c.text;
    }
    // Stored as a signed 32-bit value by some callers.
    EXPECT_EQ(static_cast<int32_t>(hashKey(std::string("abc"))), -497093294);
}

TEST(HashKey, MatchesIndependentFoldAndNeverExceedsTenDigits) {
    std::string longPath = "/home/user/.local/share/orvexa/vo/dicom/";
    while (longPath.size() < 300) longPath += "series-1.2.840.113619.2/";
    longPath.resize(300);
    const std::vector<std::string> texts = {
        "",
        "a",
        "abc",
        "C:\\dicom\\imagedir\\",
        "Müller^Jürgen",
        "日本語の患者",
        "emoji \xF0\x9F\x98\x80 text",
        std::string("zero\0byte", 9),
        "1.2.840.10008.5.1.4.1.1.4",
        "\xff\xfe\x80",
        longPath,
    };
    std::string script =
        "texts = [bytes.fromhex(h) for h in [\n";
    for (const auto& t : texts) script += "'" + hexOf(t) + "',\n";
    script +=
        "]]\n"
        "for b in texts:\n"
        "    h = 0xcbf29ce484222325\n"
        "    for c in b:\n"
        "        h ^= c\n"
        "        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF\n"
        "    print((h ^ (h >> 32)) & 0xFFFFFFFF)\n";
    const std::string out = runPython(script);
    std::vector<std::string> lines;
    splitString(out, "\n", lines);
    ASSERT_GE(lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(hashString(texts[i]), lines[i]) << "text #" << i;
        EXPECT_LE(hashString(texts[i]).size(), 10u);
        EXPECT_TRUE(isAllDigits(hashString(texts[i])));
    }
}

TEST(FormatString, LimitIsExactly65533Characters) {
    const std::string fits(65533, 'x');
    EXPECT_EQ(formatString("%s", fits.c_str()), fits);
    const std::string tooLong(65534, 'y');
    EXPECT_EQ(formatString("%s", tooLong.c_str()), "");
    // Still usable after an overflow, and after the buffer was released.
    EXPECT_EQ(formatString("%i-%s", 7, "ok"), "7-ok");
    releaseFormatBuffer();
    EXPECT_EQ(formatString("%05.1f", 2.25), "002.2");
    createFormatBuffer();
    EXPECT_EQ(intToString(-42), "-42");
}

TEST(FormatFloat, TrimsZerosOnlyAfterAPoint) {
    const struct {
        float value;
        int decimals;
        const char* text;
    } cases[] = {
        {2.5f, 3, "2.5"}, {3.0f, 2, "3"},   {0.0f, 0, "0"},      {12.0f, 0, "12"},
        {10.0f, 0, "10"}, {100.0f, 2, "100"}, {-1.25f, 2, "-1.25"}, {0.125f, 2, "0.12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatFloat(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

TEST(NsuiDateTime, ParseAndFormat) {
    DateTimeFields f;
    ASSERT_TRUE(parseDateTime("2018-12-01 08:05:09", f));
    EXPECT_EQ(f.year, 2018);
    EXPECT_EQ(f.month, 12);
    EXPECT_EQ(f.day, 1);
    EXPECT_EQ(f.hour, 8);
    EXPECT_EQ(f.minute, 5);
    EXPECT_EQ(f.second, 9);

    DateTimeFields untouched;
    untouched.year = 1234;
    EXPECT_FALSE(parseDateTime("2018-1-01 08:05:09", untouched));  // 18 characters
    EXPECT_EQ(untouched.year, 1234);
    EXPECT_FALSE(parseDateTime("", untouched));

    DateTimeFields g;
    g.year = 2019, g.month = 3, g.day = 7, g.hour = 4, g.minute = 5, g.second = 6;
    EXPECT_EQ(formatDateTime(g), "2019-03-07 04:05:06");
    g.year = 99, g.month = 11;
    EXPECT_EQ(formatDateTime(g), "99-11-07 04:05:06");

    const std::string now = currentTimeText();
    DateTimeFields n;
    ASSERT_TRUE(parseDateTime(now, n)) << now;
    EXPECT_EQ(now.size(), 19u);
    EXPECT_EQ(formatDateTime(n), now);
}

TEST(NsuiDateTime, Ordering) {
    const struct {
        const char* a;
        const char* b;
        bool atOrAfter;
    } cases[] = {
        {"2018-12-01 08:05:09", "2018-12-01 08:05:09", true},
        {"2018-12-01 08:05:10", "2018-12-01 08:05:09", true},
        {"2018-12-01 08:05:08", "2018-12-01 08:05:09", false},
        {"2019-01-01 00:00:00", "2018-12-31 23:59:59", true},
        {"2018-11-30 23:59:59", "2018-12-01 00:00:00", false},
        {"2018-12-01 09:00:00", "2018-12-01 08:59:59", true},
        {"short", "2018-12-01 08:05:09", false},
        {"2018-12-01 08:05:09", "short", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isDateTimeAtOrAfter(c.a, c.b), c.atOrAfter) << c.a << " vs " << c.b;
}

TEST(NsuiDateTime, CalendarArithmetic) {
    EXPECT_EQ(daysInMonth(2018, 13), 0);
    EXPECT_EQ(daysInMonth(2018, 0), 0);
    EXPECT_EQ(daysInMonth(2000, 2), 29);
    EXPECT_EQ(daysInMonth(1900, 2), 28);
    EXPECT_EQ(daysInMonth(2024, 2), 29);
    EXPECT_EQ(daysInMonth(2023, 2), 28);
    EXPECT_EQ(daysInMonth(2023, 4), 30);
    EXPECT_EQ(daysInMonth(2023, 12), 31);

    const struct {
        int y, m, d, ny, nm, nd;
    } cases[] = {
        {2000, 2, 28, 2000, 2, 29}, {1900, 2, 28, 1900, 3, 1}, {2018, 12, 31, 2019, 1, 1},
        {2000, 2, 29, 2000, 3, 1},  {2018, 4, 30, 2018, 5, 1}, {2018, 1, 15, 2018, 1, 16},
    };
    for (const auto& c : cases) {
        int y = c.y, m = c.m, d = c.d;
        nextDay(y, m, d);
        EXPECT_EQ(y, c.ny);
        EXPECT_EQ(m, c.nm);
        EXPECT_EQ(d, c.nd);
    }
}

TEST(NsuiDateTime, DicomDatesAndTimes) {
    const struct {
        const char* value;
        const char* shown;
    } dates[] = {
        {"19650304", "1965.03.04"}, {"20240229 ", "2024.02.29"}, {"1965.03.04", "1965.03.04"},
        {"", ""},                   {"20230229", ""},            {"19651304", ""},
        {"19650300", ""},           {"1965030", ""},             {"196503041", ""},
        // An undecoded value as a reader without its VR gives it.
        {"32\\30\\30\\33", ""}, {"2003-08-05", ""},   {"1965.3.04", ""},
    };
    for (const auto& c : dates) EXPECT_EQ(dicomDateText(c.value), c.shown) << c.value;

    const struct {
        const char* value;
        bool ok;
        int hour, minute, second;
    } times[] = {
        {"115747", true, 11, 57, 47},      {"072730.123456", true, 7, 27, 30}, {"1015", true, 10, 15, -1},
        {"23", true, 23, -1, -1},          {"10:15:30", true, 10, 15, 30},     {"235960 ", true, 23, 59, 60},
        {"", false, 0, 0, 0},              {"1", false, 0, 0, 0},              {"2400", false, 0, 0, 0},
        {"1060", false, 0, 0, 0},          {"101061", false, 0, 0, 0},         {"1015.5", false, 0, 0, 0},
        {"31\\31\\35", false, 0, 0, 0}, {"1a1010", false, 0, 0, 0},        {"101010.", false, 0, 0, 0},
    };
    for (const auto& c : times) {
        int hour = -7, minute = -7, second = -7;
        EXPECT_EQ(dicomTimeFields(c.value, hour, minute, second), c.ok) << c.value;
        if (!c.ok) {
            EXPECT_EQ(hour, -7) << c.value;
            continue;
        }
        EXPECT_EQ(hour, c.hour) << c.value;
        EXPECT_EQ(minute, c.minute) << c.value;
        EXPECT_EQ(second, c.second) << c.value;
    }
}

TEST(NsuiDateTime, FileCreationTime) {
    EXPECT_EQ(fileCreationTimeText(""), "");
    DateTimeFields f;
    // A missing file gives the time now.
    EXPECT_TRUE(parseDateTime(fileCreationTimeText("/nonexistent/orvexa/file"), f));
    // The birth (or modification) time of an existing file is in UTC and not
    // in the future.
    const std::string t = fileCreationTimeText(ORVEXA_SOURCE_DIR "/CMakeLists.txt");
    ASSERT_TRUE(parseDateTime(t, f)) << t;
    EXPECT_GE(f.year, 2000);
    time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    char nowText[32];
    strftime(nowText, sizeof nowText, "%Y-%m-%d %H:%M:%S", &utc);
    EXPECT_TRUE(isDateTimeAtOrAfter(nowText, t)) << nowText << " " << t;
}

TEST(NsuiStrings, Split) {
    const struct {
        const char* text;
        const char* delimiter;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"a,", ",", {"a", ""}},
        {"", ",", {}},
        {",", ",", {"", ""}},
        {"abc", ",", {"abc"}},
        {"x::y::z", "::", {"x", "y", "z"}},
        {"abc", "", {"abc"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out = {"stale"};
        splitString(c.text, c.delimiter, out);
        EXPECT_EQ(out, c.pieces) << "'" << c.text << "'";
    }
}

TEST(NsuiStrings, OneLineTextLeavesOutControlCharacters) {
    const struct {
        std::string given, shown;
    } cases[] = {
        {"DOE^JOHN", "DOE^JOHN"},
        {"DOE\x1b[2J^JOHN\x07", "DOE[2J^JOHN"},  // ESC and BEL
        {"ROW\r\nNEXT\tTAB", "ROWNEXTTAB"},       // CR, LF, tab
        {"A\x7f" "B\x01\x1f", "AB"},              // DEL and the C0 ends
        {"A\xc2\x85" "B\xc2\x9f" "C", "ABC"},     // C1 controls as UTF-8
        {"M\xc3\xbcller \xc2\xa0\xe6\x97\xa5", "M\xc3\xbcller \xc2\xa0\xe6\x97\xa5"},  // letters and NBSP stay
        {"\xc2", "\xc2"},                          // a cut sequence is left as it is
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(oneLineText(c.given), c.shown) << testing::PrintToString(c.given);
}

TEST(NsuiStrings, TrimReplaceDigits) {
    std::string s = " \t a b \n";
    EXPECT_EQ(trimLeft(s), "a b \n");
    EXPECT_EQ(trimRight(s), "a b");
    std::string t = "\r\n  x  \v";
    EXPECT_EQ(trim(t), "x");
    std::string u = "\xc3\xa9 ";  // non-ASCII bytes are not white space
    EXPECT_EQ(trim(u), "\xc3\xa9");
    std::string blank = "   ";
    EXPECT_EQ(trim(blank), "");

    std::string r = "aaa";
    replaceAll(r, "a", "aa");
    EXPECT_EQ(r, "aaaaaa");
    replaceAll(r, "", "x");
    EXPECT_EQ(r, "aaaaaa");
    std::string p = "C:\\a\\b";
    replaceAll(p, "\\", "/");
    EXPECT_EQ(p, "C:/a/b");

    EXPECT_TRUE(isAllDigits(""));
    EXPECT_TRUE(isAllDigits("0123456789"));
    EXPECT_FALSE(isAllDigits("12a"));
    EXPECT_FALSE(isAllDigits("-1"));
    EXPECT_EQ(emptyString(), "");
}

TEST(NsuiStrings, Utf16RoundTrip) {
    const std::string texts[] = {"", "plain", "Müller", "日本語", "\xF0\x9F\x98\x80 end"};
    for (const auto& t : texts) {
        char16_t* w = utf8ToWide(t);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(wideToUtf8(w), t);
        std::free(w);
    }
    char16_t* w = utf8ToWide("a\xF0\x9F\x98\x80\xC3\xA9");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], u'a');
    EXPECT_EQ(w[1], 0xD83D);
    EXPECT_EQ(w[2], 0xDE00);
    EXPECT_EQ(w[3], 0x00E9);
    EXPECT_EQ(w[4], 0);
    EXPECT_EQ(w[5], 0);  // length + 2 units, zero-filled
    std::free(w);
    // Malformed input does not break the conversion.
    char16_t* bad = utf8ToWide("x\xC3");
    EXPECT_EQ(wideToUtf8(bad), "x\xEF\xBF\xBD");
    std::free(bad);
    EXPECT_EQ(wideToUtf8(std::u16string{0xD800, u'z'}), "\xEF\xBF\xBDz");
    EXPECT_EQ(wideToUtf8(static_cast<const char16_t*>(nullptr)), "");
    EXPECT_EQ(ansiToUtf8("Müller"), "Müller");
}

TEST(Checks, EmailAndUserName) {
    const struct {
        const char* text;
        bool ok;
    } emails[] = {
        {"john.doe@example.com", true}, {"a_b-c@mail.co.uk", true}, {"x@y.co", true}, {"x@y.museum", false},
        {"@example.com", false},        {"john@example", false},    {"john@ex-ample.com", false},
        {"john@example.c", false},      {"john@example.comcom", false}, {"jo hn@example.com", false},
        {"john@example.com ", false},   {"", false},              {"a@b@c.com", false},
        {"a@b.c.de", false},            {"a@b..de", false},         {"a@b.co.uk.de", false},
        {"a@.co", false},               {"john@example.com.", false}, {"j\xC3\xA9@example.com", false},
    };
    for (const auto& c : emails) EXPECT_EQ(isValidEmail(c.text), c.ok) << c.text;

    EXPECT_TRUE(isValidUserName("abc-DEF_123.x"));
    EXPECT_FALSE(isValidUserName(""));
    EXPECT_FALSE(isValidUserName("pass word"));
    EXPECT_FALSE(isValidUserName("pass!"));

    // A long pasted text is checked like a short one (no deep recursion).
    const std::string longName(300000, 'a');
    EXPECT_TRUE(isValidUserName(longName));
    EXPECT_FALSE(isValidUserName(longName + "!"));
    EXPECT_TRUE(isValidEmail(longName + "@example.com"));
    EXPECT_TRUE(isValidEmail(longName + "@" + longName + ".com"));
    EXPECT_FALSE(isValidEmail(longName + "@" + longName + ".c"));
    EXPECT_FALSE(isValidEmail(longName));
}

// Milliseconds that a call of sleepFor(seconds, nanoseconds) takes.
static int64_t sleepMilliseconds(uint64_t seconds, uint64_t nanoseconds)
{
    const auto t0 = std::chrono::steady_clock::now();
    sleepFor(seconds, nanoseconds);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Sleep, WaitsAtLeastTheTimeAsked)
{
    // The sleep is measured on the steady clock that it waits on, so these
    // lower bounds hold however loaded the machine is.
    const struct {
        uint64_t seconds, nanoseconds;
        int64_t atLeastMs;
    } cases[] = {{0, 30000000, 30}, {1, 0, 1000}};
    for (const auto& c : cases)
        EXPECT_GE(sleepMilliseconds(c.seconds, c.nanoseconds), c.atLeastMs)
            << c.seconds << " s " << c.nanoseconds << " ns";
}

TEST(Sleep, ZeroReturnsAtOnce)
{
    // Below one millisecond the wait is 0 ms. Twenty such calls must together
    // take under 5 s. The bound tells a broken sleepFor from a working one
    // without timing anything: one that rounds either kind of call up to a
    // whole second sleeps at least 10 s here (a lower bound that always
    // holds), while twenty waits of 0 ms reach 5 s only if the machine stalls
    // for seconds, which even a loaded two-core runner does not.
    int64_t total = 0;
    for (int i = 0; i < 10; ++i) {
        total += sleepMilliseconds(0, 0);
        total += sleepMilliseconds(0, 999999);
    }
    EXPECT_LT(total, 5000);
}
