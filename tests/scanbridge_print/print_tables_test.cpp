// The print client's tables: option texts, status texts and classes, and
// the splitting of the image path text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/print_client.h"

namespace {

TEST(PrintOptions, TextsAndOutOfRangeValues) {
  struct Case {
    const char *(*text)(int32_t);
    int32_t value;
    const char *expected;  // null: left out
  };
  const Case cases[] = {
      {sbPrintPriorityText, 0, "HIGH"},       {sbPrintPriorityText, 2, "LOW"},
      {sbPrintPriorityText, 3, nullptr},      {sbPrintPriorityText, -1, nullptr},
      {sbMediumTypeText, 1, "CLEAR FILM"},    {sbMediumTypeText, 3, nullptr},
      {sbFilmDestinationText, 1, "PROCESSOR"}, {sbFilmDestinationText, 2, nullptr},
      {sbFilmOrientationText, 1, "LANDSCAPE"}, {sbFilmOrientationText, 2, nullptr},
      {sbFilmSizeText, 0, "8INX10IN"},        {sbFilmSizeText, 7, "24CMX30CM"},
      {sbFilmSizeText, 8, nullptr},           {sbMagnificationText, 3, "NONE"},
      {sbMagnificationText, 4, nullptr},      {sbPolarityText, 1, "REVERSE"},
      {sbPolarityText, 2, nullptr},
  };
  for (const Case &c : cases) {
    const char *got = c.text(c.value);
    if (c.expected)
      EXPECT_STREQ(got, c.expected) << c.value;
    else
      EXPECT_EQ(got, nullptr) << c.value;
  }
}

TEST(PrintStatus, TextsByOperation) {
  EXPECT_STREQ(sbPrintStatusText(SbPrintOp::Create, 0x0106),
               "Invalid Attribute Value or Memory Requested Unavailable");
  EXPECT_STREQ(sbPrintStatusText(SbPrintOp::Set, 0x0106),
               "Invalid Attribute or Memory Requested Unavailable");
  EXPECT_STREQ(sbPrintStatusText(SbPrintOp::Action, 0x0106), "Invalid Attribute");
  EXPECT_STREQ(sbPrintStatusText(SbPrintOp::Create, 0x0213),
               "Resource Limitation: Can't Create Session or Film");
  EXPECT_STREQ(sbPrintStatusText(SbPrintOp::Action, 0xB602),
               "Film Session Contains No Images (Empty Page)");
  EXPECT_STREQ(sbPrintStatusText(SbPrintOp::Action, 0xB603),
               "Film Session Contains No Images (Empty Page)");
  EXPECT_STREQ(sbPrintStatusText(SbPrintOp::Set, 0xC606),
               "More than one VOI LUT Box contained in the image");
  // A code known to one operation is unknown to another.
  EXPECT_STREQ(sbPrintStatusText(SbPrintOp::Set, 0xB600), "Unknown Status Returned");
  EXPECT_STREQ(sbPrintStatusText(SbPrintOp::Create, 0xC605), "Unknown Status Returned");
}

TEST(PrintStatus, FailuresAndWarnings) {
  const struct {
    uint16_t status;
    bool fails;
  } cases[] = {
      {0x0000, false}, {0x0001, false}, {0x0106, true},  {0x0107, false}, {0x0110, true},
      {0x0116, false}, {0x0121, true},  {0x0213, true},  {0xA700, true},  {0xB600, false},
      {0xB603, false}, {0xC600, true},  {0xC605, true},  {0xFE00, false},
  };
  for (const auto &c : cases) EXPECT_EQ(sbPrintStatusFails(c.status), c.fails) << std::hex << c.status;
}

TEST(PrintPaths, EveryPathEndsWithAComma) {
  using V = std::vector<std::string>;
  EXPECT_EQ(sbSplitImagePaths("a.bmp,b.bmp,"), (V{"a.bmp", "b.bmp"}));
  EXPECT_EQ(sbSplitImagePaths("a.bmp,b.bmp"), (V{"a.bmp"}));
  EXPECT_EQ(sbSplitImagePaths("a.bmp,,b.bmp,"), (V{"a.bmp", "", "b.bmp"}));
  EXPECT_EQ(sbSplitImagePaths("a.bmp"), V{});
  EXPECT_EQ(sbSplitImagePaths(""), V{});
}

}  // namespace
