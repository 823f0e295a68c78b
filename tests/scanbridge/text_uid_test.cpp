#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text_uid.h"

namespace {

void fixedClock(SbUidClock *c) {
  *c = SbUidClock{2018, 6, 5, 9, 7, 3, 45, 1234, 41};
}

// A root of exactly n characters that ends in ".".
std::string rootOfLength(size_t n) {
  std::string r = "1.2.840.";
  while (r.size() < n - 1) r += '9';
  r += '.';
  return r;
}

TEST(GenerateUid, SuffixFollowsTheRootWithoutADot) {
  char out[64] = {0};
  ASSERT_EQ(1, GenerateUid("1.2.840.10008.5.1.1.1", out, fixedClock));
  EXPECT_STREQ("1.2.840.10008.5.1.1.1201865.973.45.1234.41", out);
  ASSERT_EQ(1, GenerateUid("1.2.840.10008.9999.", out, fixedClock));
  EXPECT_STREQ("1.2.840.10008.9999.201865.973.45.1234.41", out);
}

// In the first hour of a UTC day the unpadded hour, minute and second run
// together with a leading zero; the UID must still be made, and valid.
TEST(GenerateUid, FirstHourOfTheDayGivesNoLeadingZero) {
  struct Case {
    SbUidClock clock;
    const char *suffix;
  };
  static const Case cases[] = {
      {{2026, 12, 13, 0, 8, 12, 45, 1234, 41}, "20261213.812.45.1234.41"},
      {{2026, 12, 13, 0, 0, 7, 0, 0, 0}, "20261213.7.0.0.0"},
      {{2026, 12, 13, 0, 0, 0, 5, 9, 3}, "20261213.0.5.9.3"},
      {{2026, 12, 13, 10, 0, 0, 5, 9, 3}, "20261213.1000.5.9.3"},
  };
  static const SbUidClock *current = nullptr;
  for (const Case &c : cases) {
    current = &c.clock;
    char out[64] = {0};
    ASSERT_EQ(1, GenerateUid("1.2.840.10008.9999.", out, [](SbUidClock *o) { *o = *current; }));
    EXPECT_EQ(std::string("1.2.840.10008.9999.") + c.suffix, out);
  }
}

TEST(GenerateUid, LongRootsAreCutTo62OrRefused) {
  struct Case {
    size_t rootLength;
    int result;
    size_t outLength;
  };
  // 61: one suffix character; 62/63: the bare root is never returned; 64:
  // refused. 42 and 47 would leave "01865..." and an empty component.
  const Case cases[] = {{61, 1, 62}, {62, 0, 0}, {63, 0, 0}, {64, 0, 0}, {42, 0, 0}, {47, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rootLength);
    const std::string root = rootOfLength(c.rootLength);
    char out[80];
    std::memset(out, 'x', sizeof out);
    out[79] = '\0';
    EXPECT_EQ(c.result, GenerateUid(root.c_str(), out, fixedClock));
    if (c.result == 1) {
      EXPECT_EQ(c.outLength, std::strlen(out));
      EXPECT_EQ(root, std::string(out, root.size()));
      EXPECT_EQ('1', out[std::strlen(out) - 1]);
    } else {
      EXPECT_EQ('x', out[0]) << "output must stay untouched";
    }
  }
}

TEST(GenerateUid, RealClockGivesAValidUid) {
  char a[64], b[64];
  ASSERT_EQ(1, GenerateUid("1.2.840.10008.9999.", a));
  ASSERT_EQ(1, GenerateUid("1.2.840.10008.9999.", b));
  EXPECT_LE(std::strlen(a), 62u);
  EXPECT_EQ(std::string::npos, std::string(a).find(".."));
}

TEST(RemoveChars, Table) {
  struct Case {
    const char *text;
    const char *set;
    const char *expected;
  };
  const Case cases[] = {
      {"2018/06/05", "/", "20180605"},
      {"18/06/25 14:30:00", " /:", "180625143000"},
      {"A  B", " ", "A B"},   // of two adjacent matches one stays
      {"AB ", " ", "AB"},     // a match at the very end
      {"   ", " ", " "},
      {"", "/", ""},
      {"abc", "", "abc"},
  };
  for (const Case &c : cases) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", c.text);
    EXPECT_EQ(1, RemoveChars(buf, c.set));
    EXPECT_STREQ(c.expected, buf) << "text \"" << c.text << "\" set \"" << c.set << "\"";
  }
}

TEST(CompareTrimmed, PaddingIsNotSignificant) {
  const char uid[] = "1.2.840.10008.1.3.10";
  const char withNul[] = "1.2.840.10008.1.3.10\0";
  const char withSpace[] = "1.2.840.10008.1.3.10 ";
  const char leading[] = " 1.2.840.10008.1.3.10";
  EXPECT_EQ(0, CompareTrimmed(uid, 20, uid, 20));
  EXPECT_EQ(0, CompareTrimmed(uid, 20, withNul, 21));
  EXPECT_EQ(0, CompareTrimmed(withSpace, 21, uid, 20));
  EXPECT_EQ(0, CompareTrimmed(leading, 21, withNul, 21));
  EXPECT_NE(0, CompareTrimmed(uid, 20, "1.2.840.10008.1.3.1", 19));
  EXPECT_NE(0, CompareTrimmed("1.2.3", 5, "1.2.4", 5));
  EXPECT_EQ(0, CompareTrimmed("  ", 2, "", 0));
}

TEST(CopyTrimmedValue, TrimsAndCuts) {
  char dest[6];
  CopyTrimmedValue(dest, sizeof dest, "AB  \0", 5);
  EXPECT_STREQ("AB", dest);
  CopyTrimmedValue(dest, sizeof dest, "ABCDEFGH", 8);
  EXPECT_STREQ("ABCDE", dest);
  CopyTrimmedValue(dest, sizeof dest, " A", 2);
  EXPECT_STREQ(" A", dest);
  CopyTrimmedValue(dest, sizeof dest, nullptr, 3);
  EXPECT_STREQ("", dest);
}

TEST(TextHelpers, TrimAndFill) {
  char text[] = "PEER            ";
  TrimTrailingBlanks(text);
  EXPECT_STREQ("PEER", text);
  char buf[4] = {'a', 'b', 'c', 'd'};
  FillSpaces(buf, 3);
  EXPECT_EQ(std::string("   d"), std::string(buf, 4));
  FillZero(buf, 4);
  EXPECT_EQ(std::string(4, '\0'), std::string(buf, 4));
}

}  // namespace
