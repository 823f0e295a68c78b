// The allocation limits of image data, at their exact byte counts. These
// allocate up to about 1.2 GB (left untouched, so quick) and carry their own
// label.
#include <gtest/gtest.h>

#include "notification_probe.h"
#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotifications.h"

using cocos2d::Mat4;
using namespace isImageSDK;

TEST(ImageDataLimits, TheLargestVoxelBlockIsOneBlock)
{
    isImageData* image = isImageData::create();
    // 251971 x 1607 x 3 bytes = 1214752191, the largest block attempted.
    const int32_t dims[3] = {251971, 1607, 3};
    const float spacing[3] = {1, 1, 1};
    ASSERT_TRUE(image->initVolume(dims, spacing, 0, 0, 0, Mat4::IDENTITY));
    EXPECT_TRUE(image->isVolume());
    EXPECT_TRUE(image->oneBlock);
    ASSERT_NE(image->voxels, nullptr);
    EXPECT_EQ(image->getSlice(2)->pixels, static_cast<unsigned char*>(image->voxels) + 2ull * 251971 * 1607);
    image->release();
}

TEST(ImageDataLimits, OneByteMoreGivesEachSliceItsOwnBuffer)
{
    imagingtest::NotificationProbe probe(NOTIFY_OUT_OF_MEMORY);
    isImageData* image = isImageData::create();
    // 303688048 x 1 x 2 slices x 2 bytes = 1214752192.
    const int32_t dims[3] = {303688048, 1, 2};
    const float spacing[3] = {1, 1, 1};
    ASSERT_TRUE(image->initVolume(dims, spacing, 1, 0, 0, Mat4::IDENTITY));
    EXPECT_TRUE(image->isVolume());
    EXPECT_FALSE(image->oneBlock);
    EXPECT_EQ(image->voxels, nullptr);
    EXPECT_NE(image->getSlice(0)->pixels, nullptr);
    EXPECT_NE(image->getSlice(1)->pixels, nullptr);
    EXPECT_NE(image->getSlice(0)->pixels, image->getSlice(1)->pixels);
    probe.drain();
    EXPECT_EQ(probe.count, 0);
    image->release();
}

TEST(ImageDataLimits, TheLargestSliceIsAccepted)
{
    imagingtest::NotificationProbe probe(NOTIFY_OUT_OF_MEMORY);
    isImageData* image = isImageData::create();
    // 1537661 x 395 = 607376095 bytes.
    isSliceInfo* slice = image->addSlice(1537661, 395, 1, 1, 1, 0, 0, 0, Mat4::IDENTITY);
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(slice->bufferBytes(), 607376095ull);
    EXPECT_EQ(image->getSliceCount(), 1);
    // One byte more is refused.
    EXPECT_EQ(image->addSlice(607376096, 1, 1, 1, 1, 0, 0, 0, Mat4::IDENTITY), nullptr);
    EXPECT_EQ(image->getSliceCount(), 1);
    probe.drain();
    EXPECT_EQ(probe.count, 1);
    image->release();
}
