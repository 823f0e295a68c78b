// The binding record layouts (sizes and offsets are also checked at compile
// time in the header) and the tag table every slice record carries.
#include <gtest/gtest.h>

#include <cstring>

#include "voxelry/records.h"

using namespace DUZEVORAROVUZUZ;

TEST(VoxelryRecords, SizesAreBinding) {
    EXPECT_EQ(sizeof(MED_STRUCT_SERIES), 34u);
    EXPECT_EQ(sizeof(MED_STRUCT_SLICE), 5123u);
    EXPECT_EQ(sizeof(KIS_VOLRENDER_CONFIG), 12408u);
    EXPECT_EQ(sizeof(KIS_Status_CameraProperty), 96u);
    EXPECT_EQ(sizeof(parentViewInfo), 16u);
}

TEST(VoxelryRecords, FieldsLandAtTheirBytes) {
    // Written through the fields, read back as little-endian bytes.
    auto* rec = new MED_STRUCT_SLICE();
    rec->columns = 0x0201;
    rec->pixels = 0x0807060504030201ull;
    rec->tagTable.tags[66].group = 0x0018;
    rec->tagTable.tags[66].element = 0x0081;
    const auto* b = reinterpret_cast<const unsigned char*>(rec);
    EXPECT_EQ(b[213], 1);
    EXPECT_EQ(b[214], 2);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(b[5115 + k], k + 1);
    // Entry 66 of the tag table: 285 + 2 + 66 x 72.
    EXPECT_EQ(b[285 + 2 + 66 * 72], 0x18);
    EXPECT_EQ(b[285 + 2 + 66 * 72 + 2], 0x81);
    delete rec;

    KIS_VOLRENDER_CONFIG cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.points[255].blue = 7;
    cfg.specularPower = 15;
    const auto* c = reinterpret_cast<const unsigned char*>(&cfg);
    EXPECT_EQ(c[16 + 24 * 255 + 18], 7);
    double sp;
    std::memcpy(&sp, c + 12400, 8);
    EXPECT_EQ(sp, 15.0);
}

TEST(VoxelryRecords, TagTableOrder) {
    struct Sample {
        int index;
        uint16_t group, element;
    };
    const Sample samples[] = {
        {0, 0x0028, 0x0004},  {1, 0x0002, 0x0010},  {15, 0x0008, 0x0032}, {31, 0x0010, 0x21B0},
        {48, 0x0008, 0x0018}, {50, 0x0009, 0x1004}, {62, 0x0028, 0x0050}, {66, 0x0018, 0x0081},
    };
    for (const auto& s : samples) {
        EXPECT_EQ(kSliceTags[s.index][0], s.group) << s.index;
        EXPECT_EQ(kSliceTags[s.index][1], s.element) << s.index;
    }
    // No tag appears twice.
    for (int a = 0; a < kSliceTagCount; ++a)
        for (int b = a + 1; b < kSliceTagCount; ++b)
            EXPECT_FALSE(kSliceTags[a][0] == kSliceTags[b][0] && kSliceTags[a][1] == kSliceTags[b][1]) << a << " " << b;
}
