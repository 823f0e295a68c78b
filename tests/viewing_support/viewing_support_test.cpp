// The phantoms against the numpy evaluation of their formulas
// (reference.py): value histograms, geometry and the slice records.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "child_process.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "viewing_support.h"

using namespace isImageSDK;

namespace {

std::map<long, long> numpyCounts(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {testsupport::dataPython(), viewing::referenceScript()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testsupport::runProcess(argv, {});
    EXPECT_TRUE(r.ok()) << r.output;
    std::map<long, long> counts;
    std::istringstream in(r.output);
    long value = 0, count = 0;
    while (in >> value >> count)
        counts[value] = count;
    return counts;
}

TEST(PhantomTest, OrientationPhantomsMatchTheirFormulaInNumpy)
{
    testsupport::headlessDirector();
    for (bool anisotropic : {false, true}) {
        SCOPED_TRACE(anisotropic ? "anisotropic" : "isotropic");
        isImageData* v = viewing::makeOrientationPhantom(anisotropic);
        ASSERT_NE(v, nullptr);
        std::map<long, long> counts;
        for (isSliceInfo* s : v->slices)
            for (int i = 0; i < s->width * s->height; ++i)
                ++counts[static_cast<const int16_t*>(s->pixels)[i]];
        EXPECT_EQ(counts, numpyCounts({"orientation", anisotropic ? "1" : "0"}));
        EXPECT_EQ(counts.size(), 5u);
        // +x is the patient's left: the 500 cube has larger x than the centre.
        const int n = v->dimensions[0];
        const auto* mid = static_cast<const int16_t*>(v->slices[size_t(v->dimensions[2] / 2)]->pixels);
        const int row = v->dimensions[1] / 2;
        EXPECT_EQ(mid[size_t(row) * size_t(n) + size_t(n / 2 + int(24 / v->spacing[0]))], 500);
        EXPECT_EQ(mid[size_t(row) * size_t(n) + size_t(n / 2 - int(24 / v->spacing[0]))], -1000);
        v->release();
    }
}

TEST(PhantomTest, MeasurementSliceMatchesItsFormulaAndThePetVariantIsScaled)
{
    isSliceInfo* s = viewing::makeMeasurementSlice(false);
    std::map<long, long> counts;
    for (int i = 0; i < 200 * 200; ++i)
        ++counts[static_cast<const int16_t*>(s->pixels)[i]];
    EXPECT_EQ(counts, numpyCounts({"measurement"}));
    EXPECT_FLOAT_EQ(s->spacingX, 0.5f);
    isSliceInfo* pet = viewing::makeMeasurementSlice(true);
    EXPECT_EQ(pet->modality, 1);
    EXPECT_FLOAT_EQ(static_cast<const float*>(pet->pixels)[25 * 200 + 25], 151000.0f);
    EXPECT_FLOAT_EQ(static_cast<const float*>(pet->pixels)[0], 150000.0f);
    isSliceInfo::freeWithPixels(s);
    isSliceInfo::freeWithPixels(pet);
}

TEST(PhantomTest, RampAndFrameSlicesHoldTheirFormulaAndRecordTheirBuffer)
{
    isSliceInfo* ramp = viewing::makeRampSlice(viewing::kInt16, 512, 512, 3);
    EXPECT_EQ(ramp->pixelBytes, uint64_t(512) * 512 * 2 * 3);
    const auto* px = static_cast<const int16_t*>(ramp->pixels);
    EXPECT_EQ(px[0], -500);
    EXPECT_EQ(px[511], 4 * 511 - 500);
    EXPECT_EQ(px[511 * 512], -2 * 511 - 500);
    EXPECT_EQ(px[2 * 512 * 512 + 7 * 512 + 9], 4 * 9 - 2 * 7 - 500);
    isSliceInfo::freeWithPixels(ramp);
    isSliceInfo* frames = viewing::makeFramesSlice(3, 2, 4);
    EXPECT_EQ(static_cast<const unsigned char*>(frames->pixels)[3 * 2 * 3], 70);
    isSliceInfo::freeWithPixels(frames);
}

}  // namespace
