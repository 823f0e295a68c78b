// Phase volumes: 4-D stacks built slice by slice with the counting fields the
// detection reads, split into chained volumes; linking loaded volumes.
#include <gtest/gtest.h>

#include <cstring>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"

using namespace isImageSDK;

namespace {

// Slice matrix: identity directions (normal +z) at (jitter, 0, z).
cocos2d::Mat4 at(float z, float jitter = 0.0f)
{
    cocos2d::Mat4 m = cocos2d::Mat4::IDENTITY;
    m.m[12] = jitter;
    m.m[14] = z;
    return m;
}

struct StackShape {
    int positions = 10;
    int phases = 20;
    int16_t timeSlices = 20;
    int16_t timeSlots = 0;
    int16_t sliceCount4D = 10;
    // Positions run against the normal.
    bool descending = false;
};

// Phase after phase, each listing the same positions; every slice's first
// pixel holds phase * 100 + position index (index along the normal).
isImageData* makeStack(const StackShape& shape)
{
    isImageData* image = isImageData::create();
    for (int k = 0; k < shape.phases; ++k) {
        for (int j = 0; j < shape.positions; ++j) {
            const int along = shape.descending ? shape.positions - 1 - j : j;
            isSliceInfo* s = image->addSlice(4, 3, 1, 0.5f, 0.5f, 1, 0, 0, at(2.0f * along));
            s->sliceCount4D = shape.sliceCount4D;
            s->timeSlices = shape.timeSlices;
            s->timeSlots = shape.timeSlots;
            s->instanceNumber = int16_t(k * shape.positions + j + 1);
            static_cast<int16_t*>(s->pixels)[0] = int16_t(k * 100 + along);
            s->loaded = true;
        }
    }
    image->key = 4242;
    image->infoText = "{\"a\":\"1\"}";
    return image;
}

int16_t firstPixel(isImageData* phase, int slice) { return static_cast<int16_t*>(phase->slices[size_t(slice)]->pixels)[0]; }

}  // namespace

TEST(PhasesTest, StackSplitsIntoChainedVolumesInOrder)
{
    for (bool descending : {false, true}) {
        StackShape shape;
        shape.descending = descending;
        isImageData* image = makeStack(shape);
        EXPECT_EQ(image->detectPhases(), 1);
        image->buildPhases();
        EXPECT_TRUE(image->multiPhase);
        EXPECT_EQ(image->phaseCount, 20);
        EXPECT_EQ(image->getFirstPhase(), image);
        for (int k = 0; k < 20; ++k) {
            isImageData* phase = image->getPhase(k);
            ASSERT_NE(phase, nullptr) << k;
            EXPECT_TRUE(phase->isVolume());
            EXPECT_EQ(phase->getSliceCount(), 10);
            EXPECT_EQ(phase->headPhase, image);
            EXPECT_EQ(phase->key, 4242);
            EXPECT_EQ(phase->getInfoText(), "{\"a\":\"1\"}");
            for (int j = 0; j < 10; ++j) {
                // Each slice keeps its pixels and sits where it was taken,
                // going along the normal.
                EXPECT_EQ(firstPixel(phase, j), k * 100 + j) << descending << " " << k << " " << j;
                EXPECT_NEAR(phase->slices[size_t(j)]->getPosition().z, 2.0f * j, 1e-4) << descending;
                EXPECT_TRUE(phase->slices[size_t(j)]->loaded);
            }
        }
        EXPECT_EQ(image->getPhase(20), nullptr);
        // A chain is built once.
        image->buildPhases();
        EXPECT_EQ(image->phaseCount, 20);
        image->release();
    }
}

// The phase volumes keep the slices' spacing, and with it whether that was
// read or assumed (a file without Pixel Spacing, shown with 1 mm).
TEST(PhasesTest, PhasesKeepWhetherThePixelSpacingWasRead)
{
    for (bool read : {true, false}) {
        StackShape shape;
        shape.positions = 3;
        shape.phases = 2;
        shape.sliceCount4D = 3;
        shape.timeSlices = 2;
        isImageData* image = makeStack(shape);
        for (isSliceInfo* s : image->slices) s->hasPixelSpacing = read;
        ASSERT_EQ(image->detectPhases(), 1);
        image->buildPhases();
        ASSERT_EQ(image->phaseCount, 2);
        for (int k = 0; k < 2; ++k)
            for (const isSliceInfo* s : image->getPhase(k)->slices)
                EXPECT_EQ(s->hasPixelSpacing, read) << "phase " << k << (read ? ", read" : ", assumed");
        image->release();
    }
}

TEST(PhasesTest, LayoutAndCounts)
{
    struct Case {
        int16_t sliceCount4D, timeSlices, timeSlots;
        int positions, phases;
        int layout;
    };
    const Case cases[] = {
        {4, 1, 3, 4, 3, 2},   // time slots
        {4, 3, 0, 4, 3, 1},   // time slices
        {4, 3, 5, 4, 3, 1},   // time slices win
        {4, 4, 0, 4, 3, 0},   // 4 x 4 is not 12
        {1, 12, 0, 1, 12, 0}, // one position
        {4, 1, 1, 4, 3, 0},   // no phase count
    };
    for (const Case& c : cases) {
        StackShape shape;
        shape.positions = c.positions;
        shape.phases = c.phases;
        shape.sliceCount4D = c.sliceCount4D;
        shape.timeSlices = c.timeSlices;
        shape.timeSlots = c.timeSlots;
        isImageData* image = makeStack(shape);
        EXPECT_EQ(image->detectPhases(), c.layout) << c.sliceCount4D << " " << c.timeSlices << " " << c.timeSlots;
        image->buildPhases();
        if (c.layout == 0) {
            EXPECT_FALSE(image->isVolume());
            EXPECT_EQ(image->getSliceCount(), c.positions * c.phases);
            EXPECT_FALSE(image->multiPhase);
        } else {
            EXPECT_EQ(image->phaseCount, c.phases);
            EXPECT_EQ(image->getSliceCount(), c.positions);
        }
        image->release();
    }
}

TEST(PhasesTest, IrregularStacksStayOneSeries)
{
    // A gap in the first phase, a later phase at other positions, and a
    // first phase that goes back and forth between two places (equal steps).
    for (int variant = 0; variant < 3; ++variant) {
        StackShape shape;
        shape.positions = 4;
        shape.phases = 3;
        shape.sliceCount4D = 4;
        shape.timeSlices = 3;
        isImageData* image = makeStack(shape);
        if (variant == 0) {
            image->slices[3]->imageMatrix = at(9.0f);
        } else if (variant == 1) {
            image->slices[9]->imageMatrix = at(2.0f * 1 + 0.5f);
        } else {
            image->slices[2]->imageMatrix = at(0.0f);
            image->slices[3]->imageMatrix = at(2.0f);
        }
        EXPECT_EQ(image->isRegularStack(4), variant == 1) << variant;
        EXPECT_EQ(image->detectPhases(), 0) << variant;
        image->buildPhases();
        EXPECT_EQ(image->getSliceCount(), 12);
        image->release();
    }
}

TEST(PhasesTest, LinkPhasesComparesEveryMatrixValue)
{
    auto volumeAt = [](float jitter) {
        isImageData* v = isImageData::create();
        const int32_t dims[3] = {4, 3, 5};
        const float space[3] = {0.5f, 0.5f, 2.0f};
        v->initVolume(dims, space, 1, 0, 0, at(0.0f, jitter));
        return v;
    };
    isImageData* a = volumeAt(0.0f);
    isImageData* far = volumeAt(0.0002f);
    isImageData* near = volumeAt(0.00005f);
    EXPECT_EQ(isImageData::linkPhases({a, far}), nullptr);
    EXPECT_EQ(a->nextPhase, nullptr);
    EXPECT_EQ(isImageData::linkPhases({a, a}), nullptr);

    const unsigned int before = near->getReferenceCount();
    EXPECT_EQ(isImageData::linkPhases({a, near}), a);
    EXPECT_EQ(a->phaseCount, 2);
    EXPECT_TRUE(a->multiPhase);
    EXPECT_EQ(a->getPhase(1), near);
    EXPECT_EQ(near->getFirstPhase(), a);
    // Linking again holds one reference per link.
    EXPECT_EQ(isImageData::linkPhases({a, near}), a);
    EXPECT_EQ(near->getReferenceCount(), before + 1);

    // Volumes of other slice counts, and stacks, are not linked.
    isImageData* stack = isImageData::create();
    stack->addSlice(4, 3, 1, 0.5f, 0.5f, 1, 0, 0, at(0.0f));
    stack->addSlice(4, 3, 1, 0.5f, 0.5f, 1, 0, 0, at(2.0f));
    EXPECT_EQ(isImageData::linkPhases({far, stack}), nullptr);

    a->release();  // releases near's link
    near->release();
    far->release();
    stack->release();
}

TEST(PhasesTest, GetPhaseOnPlainData)
{
    isImageData* image = isImageData::create();
    EXPECT_EQ(image->getPhase(0), image);
    EXPECT_EQ(image->getPhase(3), image);
    StackShape shape;
    shape.positions = 2;
    shape.phases = 3;
    shape.sliceCount4D = 2;
    shape.timeSlices = 3;
    isImageData* chain = makeStack(shape);
    chain->buildPhases();
    chain->phasesEnabled = false;
    EXPECT_EQ(chain->getPhase(2), chain);
    chain->phasesEnabled = true;
    EXPECT_NE(chain->getPhase(2), chain);
    EXPECT_EQ(chain->getPhase(3), nullptr);
    image->release();
    chain->release();
}
