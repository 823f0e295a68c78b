// Image data and slice records: volumes and stacks, their pixel stores, the
// geometry given to each slice, copies, transforms and phase walking.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "notification_probe.h"
#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotifications.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/geometry/GeometryHelpers.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using namespace isImageSDK;

namespace {

Mat4 obliqueFrame()
{
    Mat4 m;
    eulerToMatrix(Vec3(-120.5f, 33.0f, 80.25f), 20, -35, 110, m);
    return m;
}

bool allZero(const void* data, size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

void expectMatNear(const Mat4& a, const Mat4& b, float tolerance = 1e-4f)
{
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
    }
}

struct ImageHolder {
    isImageData* data = isImageData::create();
    ~ImageHolder() { data->release(); }
    isImageData* operator->() const { return data; }
};

}  // namespace

TEST(ImageData, InitVolumeLaysSlicesAlongTheNormalInOneBlock)
{
    ImageHolder image;
    const int32_t dims[3] = {4, 3, 5};
    const float spacing[3] = {0.5f, 0.7f, 2.5f};
    const Mat4 frame = obliqueFrame();
    ASSERT_TRUE(image->initVolume(dims, spacing, 1, 2, 1, frame));

    EXPECT_TRUE(image->isVolume());
    EXPECT_TRUE(image->oneBlock);
    EXPECT_TRUE(image->hasSlices);
    EXPECT_EQ(image->getSliceCount(), 5);
    int32_t variant = -1, headFeet = -1;
    image->getPatientPosition(variant, headFeet);
    EXPECT_EQ(variant, 2);
    EXPECT_EQ(headFeet, 1);
    void* voxels = image->getVoxels();
    ASSERT_NE(voxels, nullptr);
    EXPECT_TRUE(allZero(voxels, 4 * 3 * 5 * 2));

    const Vec3 origin(frame.m[12], frame.m[13], frame.m[14]);
    const Vec3 normal(frame.m[8], frame.m[9], frame.m[10]);
    for (int i = 0; i < 5; ++i) {
        isSliceInfo* slice = image->getSlice(i);
        ASSERT_NE(slice, nullptr);
        EXPECT_EQ(slice->pixels, static_cast<unsigned char*>(voxels) + i * 4 * 3 * 2);
        EXPECT_EQ(slice->width, 4);
        EXPECT_EQ(slice->height, 3);
        EXPECT_EQ(slice->pixelType, 1);
        EXPECT_EQ(slice->frames, 1);
        EXPECT_FLOAT_EQ(slice->spacingX, 0.5f);
        EXPECT_FLOAT_EQ(slice->spacingY, 0.7f);
        const Vec3 expected = origin + normal * (2.5f * i);
        const Vec3 position = slice->getPosition();
        EXPECT_NEAR(position.x, expected.x, 1e-4f);
        EXPECT_NEAR(position.y, expected.y, 1e-4f);
        EXPECT_NEAR(position.z, expected.z, 1e-4f);
        for (int k = 0; k < 12; ++k) {
            EXPECT_FLOAT_EQ(slice->imageMatrix.m[k], frame.m[k]);
        }
    }
    EXPECT_EQ(image->getSlice(-1), nullptr);
    EXPECT_EQ(image->getSlice(5), nullptr);
}

TEST(ImageData, InitVolumeEdgeCases)
{
    const float badSpacings[] = {0.0f, -2.5f};
    for (float z : badSpacings) {
        ImageHolder image;
        const int32_t dims[3] = {2, 2, 3};
        const float spacing[3] = {1.0f, 1.0f, z};
        ASSERT_TRUE(image->initVolume(dims, spacing, 0, 0, 0, Mat4::IDENTITY));
        float out[3];
        image->getSpacing(out);
        EXPECT_EQ(out[2], 1.0f) << z;
        EXPECT_FLOAT_EQ(image->getSlice(2)->imageMatrix.m[14], 2.0f);
    }

    // One slice is not a volume; its pixels are a buffer of its own.
    ImageHolder single;
    const int32_t one[3] = {3, 3, 1};
    const float spacing[3] = {1, 1, 1};
    ASSERT_TRUE(single->initVolume(one, spacing, 3, 0, 0, Mat4::IDENTITY));
    EXPECT_FALSE(single->isVolume());
    EXPECT_TRUE(single->hasSlices);
    EXPECT_EQ(single->getVoxels(), nullptr);
    ASSERT_NE(single->getSlice(0)->pixels, nullptr);
    EXPECT_TRUE(allZero(single->getSlice(0)->pixels, 3 * 3 * 2));

    // No slices: refused, left empty.
    ImageHolder none;
    const int32_t zero[3] = {3, 3, 0};
    EXPECT_FALSE(none->initVolume(zero, spacing, 0, 0, 0, Mat4::IDENTITY));
    EXPECT_FALSE(none->hasSlices);
    EXPECT_EQ(none->getSliceCount(), 0);
    EXPECT_EQ(none->getSlice(0), nullptr);
    EXPECT_EQ(none->pixelType, 1);
}

TEST(ImageData, AddSliceBuildsAZeroedStack)
{
    ImageHolder image;
    const int pixelTypes[] = {0, 1, 2, 3, 4};
    const int bytes[] = {1, 2, 4, 2, 3};
    Mat4 last;
    for (int i = 0; i < 5; ++i) {
        last = obliqueFrame();
        last.m[14] += float(i);
        isSliceInfo* slice = image->addSlice(5, 4, 2, 0.8f, 0.9f, pixelTypes[i], 1, 0, last);
        ASSERT_NE(slice, nullptr);
        EXPECT_EQ(slice->bufferBytes(), uint64_t(5 * 4 * 2 * bytes[i]));
        EXPECT_TRUE(allZero(slice->pixels, size_t(slice->bufferBytes())));
        EXPECT_TRUE(slice->loaded);
        EXPECT_EQ(slice->positionVariant, 1);
        EXPECT_EQ(slice->modality, 7);
    }
    EXPECT_FALSE(image->isVolume());
    EXPECT_FALSE(image->oneBlock);
    EXPECT_EQ(image->getSliceCount(), 5);
    EXPECT_EQ(image->pixelType, 4);
    float spacing[3];
    image->getSpacing(spacing);
    EXPECT_FLOAT_EQ(spacing[0], 0.8f);
    EXPECT_FLOAT_EQ(spacing[2], 1.0f);
    // The frame of a stack is the slice added last.
    expectMatNear(image->baseMatrix, last, 0.0f);
    expectMatNear(image->effectiveMatrix, last, 0.0f);
    EXPECT_EQ(image->getVoxels(), nullptr);
}

TEST(ImageData, ARefusedSliceLeavesTheCountAndPostsOutOfMemoryOnce)
{
    imagingtest::NotificationProbe probe(NOTIFY_OUT_OF_MEMORY);
    ImageHolder image;
    // 607376096 bytes: one over the single-slice limit, refused before any
    // allocation.
    EXPECT_EQ(image->addSlice(607376096, 1, 1, 1, 1, 0, 0, 0, Mat4::IDENTITY), nullptr);
    EXPECT_EQ(image->getSliceCount(), 0);
    EXPECT_FALSE(image->hasSlices);
    probe.drain();
    EXPECT_EQ(probe.count, 1);
    EXPECT_EQ(probe.lastPoster, nullptr);

    ASSERT_NE(image->addSlice(2, 2, 1, 1, 1, 0, 0, 0, Mat4::IDENTITY), nullptr);
    EXPECT_EQ(image->addSlice(303688048, 1, 1, 1, 1, 1, 0, 0, Mat4::IDENTITY), nullptr);
    EXPECT_EQ(image->addSlice(-4, 2, 1, 1, 1, 0, 0, 0, Mat4::IDENTITY), nullptr);
    EXPECT_EQ(image->getSliceCount(), 1);
    EXPECT_TRUE(image->hasSlices);
    EXPECT_EQ(image->slices.size(), 1u);
    probe.drain();
    EXPECT_EQ(probe.count, 3);
}

TEST(ImageData, SliceCopiesCarryInformationAndPixels)
{
    isSliceInfo source;
    source.width = 3;
    source.height = 2;
    source.frames = 2;
    source.pixelType = 1;
    source.spacingX = 0.4f;
    source.instanceNumber = 17;
    source.filePath = "/data/series/17.dcm";
    source.modality = 1;
    source.windowWidth = 400;
    source.windowCenter = 40;
    source.representation = 3;
    source.injectionDateTime.hour = 9;
    source.sliceCount4D = 12;
    source.imageMatrix = obliqueFrame();
    std::vector<int16_t> pixels(3 * 2 * 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = int16_t(i * 1000 - 4000);
    }
    source.pixels = pixels.data();
    source.loaded = false;

    ImageHolder image;
    EXPECT_FALSE(image->addSliceCopy(&source));  // the source's loaded flag
    isSliceInfo* copy = image->getSlice(0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->pixels, source.pixels);
    // Not loaded yet: a loading thread may be writing its pixels, none are read.
    EXPECT_TRUE(allZero(copy->pixels, pixels.size() * 2));
    EXPECT_EQ(copy->filePath, source.filePath);
    EXPECT_EQ(copy->instanceNumber, 17);
    EXPECT_EQ(copy->modality, 1);
    EXPECT_FLOAT_EQ(copy->windowWidth, 400);
    EXPECT_EQ(copy->injectionDateTime.hour, 9);
    EXPECT_EQ(copy->sliceCount4D, 12);
    EXPECT_FALSE(copy->loaded);
    expectMatNear(copy->imageMatrix, source.imageMatrix, 0.0f);
    EXPECT_TRUE(image->isInverted());
    float width = 0, centre = 0;
    image->getDefaultWindow(width, centre);
    EXPECT_FLOAT_EQ(width, 400);
    EXPECT_FLOAT_EQ(centre, 40);
    EXPECT_EQ(image->getModality(), 1);

    // A source without pixels gives zeros.
    isSliceInfo empty = source;
    empty.pixels = nullptr;
    empty.loaded = true;
    EXPECT_TRUE(image->addSliceCopy(&empty));
    EXPECT_TRUE(allZero(image->getSlice(1)->pixels, 3 * 2 * 2 * 2));

    // Loaded: the pixels are copied.
    source.loaded = true;
    EXPECT_TRUE(image->addSliceCopy(&source));
    ASSERT_NE(image->getSlice(2), nullptr);
    EXPECT_EQ(std::memcmp(image->getSlice(2)->pixels, pixels.data(), pixels.size() * 2), 0);
    EXPECT_TRUE(image->getSlice(2)->loaded);
    source.loaded = false;

    // copyInformation leaves the geometry and pixels of the target alone;
    // copyInfoTo copies everything but the pixels and marks the copy loaded.
    isSliceInfo target;
    target.width = 9;
    target.pixels = &target;
    target.loaded = false;
    target.copyInformation(source);
    EXPECT_EQ(target.width, 9);
    EXPECT_EQ(target.pixels, &target);
    EXPECT_FALSE(target.loaded);
    EXPECT_EQ(target.instanceNumber, 17);
    EXPECT_TRUE(target.imageMatrix.isIdentity());
    source.copyInfoTo(target);
    EXPECT_EQ(target.width, 3);
    EXPECT_EQ(target.pixels, &target);
    EXPECT_TRUE(target.loaded);
    expectMatNear(target.imageMatrix, source.imageMatrix, 0.0f);
}

TEST(ImageData, ReleasedPixelsComeBackZeroed)
{
    ImageHolder volume;
    const int32_t dims[3] = {8, 8, 4};
    const float spacing[3] = {1, 1, 1};
    ASSERT_TRUE(volume->initVolume(dims, spacing, 0, 0, 0, Mat4::IDENTITY));
    std::memset(volume->voxels, 7, 8 * 8 * 4);
    volume->releaseVoxels();
    EXPECT_EQ(volume->voxels, nullptr);
    EXPECT_EQ(volume->getSlice(3)->pixels, nullptr);
    EXPECT_EQ(volume->getSliceCount(), 4);
    ASSERT_TRUE(volume->allocateVoxels());
    EXPECT_TRUE(volume->oneBlock);
    EXPECT_TRUE(allZero(volume->voxels, 8 * 8 * 4));
    // Allocating again does not lose the block it had.
    ASSERT_TRUE(volume->allocateVoxels());
    EXPECT_EQ(volume->getSlice(1)->pixels, static_cast<unsigned char*>(volume->voxels) + 64);

    ImageHolder stack;
    stack->addSlice(4, 4, 3, 1, 1, 0, 0, 0, Mat4::IDENTITY);
    stack->addSlice(2, 2, 1, 1, 1, 0, 0, 0, Mat4::IDENTITY);
    std::memset(stack->getSlice(0)->pixels, 5, 4 * 4 * 3);
    stack->releaseVoxels();
    EXPECT_EQ(stack->getSlice(0)->pixels, nullptr);
    ASSERT_TRUE(stack->allocateVoxels());
    // The first frame is cleared, and each slice keeps its own size.
    EXPECT_TRUE(allZero(stack->getSlice(0)->pixels, 4 * 4));
    EXPECT_TRUE(allZero(stack->getSlice(1)->pixels, 2 * 2));
}

TEST(ImageData, TransformsComposeOnStacksAndReplaceOnVolumes)
{
    Mat4 t;
    eulerToMatrix(Vec3(5, -3, 2), 0, 0, 30, t);

    ImageHolder stack;
    const Mat4 frame = obliqueFrame();
    stack->addSlice(2, 2, 1, 1, 1, 0, 0, 0, frame);
    stack->setTransformMatrix(t);
    stack->setTransformMatrix(t);
    expectMatNear(stack->getSlice(0)->imageMatrix, t * t * frame);

    ImageHolder volume;
    const int32_t dims[3] = {2, 2, 3};
    const float spacing[3] = {1, 1, 2};
    ASSERT_TRUE(volume->initVolume(dims, spacing, 0, 0, 0, frame));
    volume->setTransformMatrix(t);
    volume->setTransformMatrix(t);
    expectMatNear(volume->effectiveMatrix, t * frame);
    Mat4 step;
    Mat4::createTranslation(0, 0, 4, &step);
    expectMatNear(volume->getSlice(2)->imageMatrix, t * frame * step);
}

TEST(ImageData, CentreMatrixOfASlice)
{
    isSliceInfo slice;
    slice.width = 11;
    slice.height = 21;
    slice.spacingX = 0.5f;
    slice.spacingY = 2.0f;
    slice.imageMatrix = obliqueFrame();
    Mat4 centre;
    slice.getCenterMatrix(centre);
    Vec3 expected(2.5f, 20.0f, 0.0f);
    slice.imageMatrix.transformPoint(&expected);
    EXPECT_NEAR(centre.m[12], expected.x, 1e-4f);
    EXPECT_NEAR(centre.m[13], expected.y, 1e-4f);
    EXPECT_NEAR(centre.m[14], expected.z, 1e-4f);
    for (int k = 0; k < 12; ++k) {
        EXPECT_FLOAT_EQ(centre.m[k], slice.imageMatrix.m[k]);
    }
}

TEST(ImageData, PhasesAreWalkedFromTheHeadAndReleasedWithIt)
{
    // A three-phase chain linked by hand as the phase builder links it.
    isImageData* head = isImageData::create();
    isImageData* second = isImageData::create();
    isImageData* third = isImageData::create();
    head->headPhase = head;
    head->multiPhase = true;
    head->phaseCount = 3;
    head->nextPhase = second;
    second->headPhase = head;
    second->nextPhase = third;
    third->headPhase = head;
    third->retain();  // a probe's own reference

    EXPECT_EQ(third->getFirstPhase(), head);
    EXPECT_EQ(head->getPhase(0), head);
    EXPECT_EQ(second->getPhase(2), third);
    EXPECT_EQ(head->getPhase(3), nullptr);
    EXPECT_EQ(head->getPhase(-1), nullptr);
    third->phasesEnabled = false;
    EXPECT_EQ(third->getPhase(0), third);
    EXPECT_EQ(third->getFirstPhase(), third);

    head->setKey(77);
    head->setInfoText("{\"studyID\":\"9\"}");
    EXPECT_EQ(third->key, 77);
    EXPECT_EQ(third->getInfoText(), "{\"studyID\":\"9\"}");

    // Alone, an image data is its own phase.
    ImageHolder alone;
    EXPECT_EQ(alone->getPhase(0), alone.data);
    EXPECT_EQ(alone->getFirstPhase(), alone.data);

    // Emptying the head drops the rest of the chain.
    head->releaseAll();
    EXPECT_EQ(head->nextPhase, nullptr);
    EXPECT_EQ(head->phaseCount, 1);
    EXPECT_EQ(third->getReferenceCount(), 1u);
    third->release();
    head->release();
}
