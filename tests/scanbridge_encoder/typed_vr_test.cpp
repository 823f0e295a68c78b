#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "typed_vr.h"

using namespace sbenc;

namespace {

std::string Raw(const VR &v) {
  return v.data ? std::string(static_cast<const char *>(v.data), v.length) : std::string();
}

}  // namespace

TEST(TypedVr, TextSetPadsToTheRepresentationsWidth) {
  struct Case {
    const char *name;
    VR_XXMULTISTRING *member;
    const char *in;
    std::string stored;
  };
  VR_CS cs;
  VR_UI ui, uiPadded;
  VR_AS as1, as2, as3, as4;
  VR_DA da1, da2, da3;
  VR_LO lo;
  const Case cases[] = {
      {"CS keeps its length", &cs, "MR", "MR"},
      {"UI keeps odd length", &ui, "1.2.3", "1.2.3"},
      {"UI trailing space becomes NUL", &uiPadded, "1.2.3 ", std::string("1.2.3\0", 6)},
      {"AS one digit to nnnU", &as1, "5Y", "005Y"},
      {"AS two digits to nnnU", &as2, "45Y", "045Y"},
      {"AS already standard", &as3, "045Y", "045Y"},
      {"AS other text padded", &as4, "AB", "AB  "},
      {"DA old dotted form", &da1, "2018.06.25", "20180625"},
      {"DA short padded", &da2, "2018", "2018    "},
      {"DA long cut", &da3, "201806251", "20180625"},
      {"LO free length", &lo, "Some Hospital", "Some Hospital"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(1, c.member->Set(c.in)) << c.name;
    EXPECT_EQ(c.stored, Raw(*c.member)) << c.name;
    EXPECT_EQ(c.stored.size(), c.member->length) << c.name;
    EXPECT_TRUE(c.member->ownsData) << c.name;
  }
}

TEST(TypedVr, PadAndUnpadRules) {
  VR_CS cs;
  char spaces[] = "   ";
  EXPECT_EQ(1, cs.Unpad(3, spaces));
  EXPECT_STREQ(" ", spaces);
  char trailing[] = "AB  ";
  cs.Unpad(4, trailing);
  EXPECT_STREQ("AB", trailing);
  char zeros[] = {'A', ' ', '\0', '\0', '\0'};
  cs.Pad(4, zeros);
  EXPECT_EQ(0, std::memcmp(zeros, "A   ", 4));
  EXPECT_EQ(0, cs.Pad(0, zeros));
  EXPECT_EQ(0, cs.Unpad(0, zeros));
  VR_US us;
  EXPECT_EQ(1, us.Pad(0, zeros));
}

TEST(TypedVr, MultiValuedTextIndexedAccess) {
  VR_CS cs;
  char out[32];
  EXPECT_EQ(0, cs.Get(out, sizeof out));  // empty member
  cs.Set("A");
  cs.SetAt(1, "B");
  EXPECT_EQ("A\\B", Raw(cs));
  EXPECT_EQ(2, cs.ValueCount());
  EXPECT_EQ(1, cs.GetAt(1, out, sizeof out));
  EXPECT_STREQ("B", out);
  EXPECT_EQ(0, cs.GetAt(2, out, sizeof out));
  cs.SetAt(3, "D");
  EXPECT_EQ("A\\B\\\\D", Raw(cs));
  cs.SetAt(1, "XY");  // replace in the middle
  EXPECT_EQ("A\\XY\\\\D", Raw(cs));
  EXPECT_EQ(1, cs.GetAt(2, out, sizeof out));
  EXPECT_STREQ("", out);

  VR_LO empty;
  empty.SetAt(2, "C");
  EXPECT_EQ("\\\\C", Raw(empty));

  // Reading is cut to the caller's buffer.
  VR_LO lo;
  lo.Set("ABCDEFGH  ");
  char small[4];
  EXPECT_EQ(1, lo.Get(small, sizeof small));
  EXPECT_STREQ("ABC", small);
  EXPECT_EQ(1, lo.Get(out, sizeof out));
  EXPECT_STREQ("ABCDEFGH", out);
}

TEST(TypedVr, DateReadsOldFormWithoutFullStops) {
  VR_DA da;
  char out[16];
  da.SetText("1998.06.25");  // an old value stored as found
  EXPECT_EQ(1, da.Get(out, sizeof out));
  EXPECT_STREQ("19980625", out);
  da.Set("20240101");
  da.Get(out, sizeof out);
  EXPECT_STREQ("20240101", out);
}

TEST(TypedVr, BinaryValues) {
  VR_US us;
  const int32_t wide = 0x12345;
  us.Set(&wide);
  ASSERT_EQ(2u, us.length);
  uint16_t v = 0;
  EXPECT_EQ(1, us.Get(&v, sizeof v));
  EXPECT_EQ(0x2345, v);
  const uint16_t seven = 7;
  us.SetAt(1, &seven);
  EXPECT_EQ(4u, us.length);
  EXPECT_EQ(1, us.GetAt(1, &v, sizeof v));
  EXPECT_EQ(7, v);
  EXPECT_EQ(0, us.GetAt(2, &v, sizeof v));
  EXPECT_EQ(0, us.GetAt(0, &v, 1));  // buffer too small
  us.SetAt(3, &seven);               // skipped value reads as zero
  EXPECT_EQ(8u, us.length);
  us.GetAt(2, &v, sizeof v);
  EXPECT_EQ(0, v);

  VR_UL ul;
  const uint32_t big = 0xA1B2C3D4u;
  ul.Set(&big);
  uint32_t back = 0;
  ul.Get(&back, sizeof back);
  EXPECT_EQ(big, back);

  VR_OX ox;
  EXPECT_EQ(2, ox.ElementSize());
  ox.actualType = VrCode('O', 'B');
  EXPECT_EQ(1, ox.ElementSize());
  EXPECT_EQ(0x4F42, ox.TypeCode());
  VR_AS as;
  EXPECT_EQ(0x4153, as.TypeCode());
}

TEST(TypedVr, SetTextStoresTheWholeText) {
  VR_SH sh;
  sh.SetText("MR1000");
  EXPECT_EQ("MR1000", Raw(sh));
  EXPECT_EQ('\0', static_cast<const char *>(sh.data)[6]);
  sh.SetText("X\\Y");
  EXPECT_EQ("X\\Y", Raw(sh));
}

TEST(PersonName, TextToPN) {
  const struct {
    const char *text;
    const char *pn;
  } cases[] = {
      {"John Smith", "Smith^John"},
      {"John A. Smith", "Smith^John^A."},
      {"John Adam Smith", "Smith^John Adam"},
      {"Dr. John Smith", "Smith^John^^Dr."},
      {"Smith, John A.", "Smith^John^A."},
      {"John Smith, Jr.", "Smith^John^^^Jr."},
      {"Smith, John, Jr", "Smith^John^^^Jr"},
      {"J.R. Smith", "Smith^^R.^J."},
      {"Smith", "Smith"},
      {"Dr.", "Dr."},
      {"Dr. John A. Smith, Jr.", "Smith^John^A.^Dr.^Jr."},
  };
  for (const auto &c : cases) {
    char out[80];
    EXPECT_EQ(1, VR_PN::TextToPN(c.text, out, sizeof out)) << c.text;
    EXPECT_STREQ(c.pn, out) << c.text;
  }
  for (const char *bad : {"", "Smith,", "Smith,  ", "Dr. ,Jr"}) {
    char out[80] = "untouched";
    EXPECT_EQ(0, VR_PN::TextToPN(bad, out, sizeof out)) << '"' << bad << '"';
  }
  // A long text is cut to the output, never beyond it.
  char small[8];
  EXPECT_EQ(1, VR_PN::TextToPN("John Smithsonianson", small, sizeof small));
  EXPECT_STREQ("Smithso", small);
}

TEST(PersonName, PNToTextAndMember) {
  char out[80];
  VR_PN::PNToText("Smith^John^A.^Dr.^Jr.", out, sizeof out);
  EXPECT_STREQ("Dr. John A. Smith, Jr.", out);
  VR_PN::PNToText("Smith^^^^Jr", out, sizeof out);
  EXPECT_STREQ("Smith, Jr", out);

  VR_PN pn;
  EXPECT_EQ(1, pn.Set("Smith^John"));
  EXPECT_EQ("Smith^John", Raw(pn));
  EXPECT_EQ(1, pn.Set("John A. Smith"));
  EXPECT_EQ("Smith^John^A.", Raw(pn));
  EXPECT_EQ(1, pn.Get(out, sizeof out));
  EXPECT_STREQ("John A. Smith", out);
  VR_PN failed;
  EXPECT_EQ(0, failed.Set(""));
  EXPECT_EQ(0u, failed.length);
  EXPECT_EQ(nullptr, failed.data);
}
