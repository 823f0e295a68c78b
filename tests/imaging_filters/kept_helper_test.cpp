// The helper thread kept for split jobs: ranges cover the job once each,
// whether the helper is free, taken by another caller or asked for again
// from inside a job; reslices run on several threads at once give the
// pictures of one reslice run alone; the reslice's output slice carries the
// input's information and, made but not yet filled, holds zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "volume_fixtures.h"
#include "imaging/filters/CTriLinear.h"
#include "imaging/filters/FilterSteps.h"
#include "imaging/filters/isImageReslice2D.h"

using cocos2d::Vec3;
using isImageSDK::isImageReslice2D;
namespace filtersteps = isImageSDK::filtersteps;
using namespace filtertest;

namespace {

// Every index of [0, count) visited exactly once.
void expectEachOnce(const std::vector<std::atomic<int>>& visits, const char* what)
{
    int wrong = 0;
    for (const std::atomic<int>& v : visits) {
        wrong += v.load() != 1 ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0) << what;
}

std::vector<unsigned char> resliced(isImageReslice2D* r)
{
    isImageData* out = r->getOutputImage();
    r->modified = r->informationModified = true;
    out->update();
    const isSliceInfo* s = out->getSlice(0);
    if (s == nullptr || s->pixels == nullptr) {
        return {};
    }
    const auto* p = static_cast<const unsigned char*>(s->pixels);
    return std::vector<unsigned char>(p, p + size_t(s->width) * s->height * bytesOf(s->pixelType));
}

}  // namespace

TEST(KeptHelper, RangesCoverTheJobOnceFromManyCallersAndFromInsideAJob)
{
    constexpr int kCallers = 4;
    constexpr int64_t kCount = 5000;
    std::vector<std::vector<std::atomic<int>>> visits(kCallers);
    for (auto& v : visits) {
        v = std::vector<std::atomic<int>>(size_t(kCount));
    }
    std::vector<std::atomic<int>> inner(size_t(kCount) * 4);
    for (int round = 0; round < 20; ++round) {
        for (auto& v : visits) {
            for (auto& e : v) {
                e = 0;
            }
        }
        for (auto& e : inner) {
            e = 0;
        }
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c) {
            callers.emplace_back([&, c] {
                filtersteps::splitRange(kCount, int64_t(1) << 20, [&](int64_t a, int64_t b) {
                    for (int64_t i = a; i < b; ++i) {
                        visits[size_t(c)][size_t(i)]++;
                    }
                    // A split job inside a split job (the helper is busy or
                    // taken by this very job).
                    if (c == 0) {
                        filtersteps::splitRange(4, int64_t(1) << 20, [&](int64_t x, int64_t y) {
                            for (int64_t k = x; k < y; ++k) {
                                for (int64_t i = a; i < b; ++i) {
                                    inner[size_t(k * kCount + i)]++;
                                }
                            }
                        });
                    }
                });
            });
        }
        for (std::thread& t : callers) {
            t.join();
        }
        for (int c = 0; c < kCallers; ++c) {
            expectEachOnce(visits[size_t(c)], "outer job");
        }
        expectEachOnce(inner, "inner job");
    }
}

TEST(KeptHelper, ReslicesOnSeveralThreadsEqualOneReslice)
{
    const float s[3] = {0.8f, 0.8f, 2.5f};
    Ref<isImageData> v(makeVolume(384, 384, 24, 1, s));
    fillRandom(v.get(), 17);
    const Vec3 centre(383 * 0.4f, 383 * 0.4f, 23 * 1.25f);
    const cocos2d::Mat4 frames[3] = {rigidFrame(0, 0, 0, centre), rigidFrame(12, -7, 31, centre),
                                     rigidFrame(0, 0, 45, centre)};
    std::vector<std::vector<unsigned char>> alone(6);
    for (int i = 0; i < 6; ++i) {
        Ref<isImageReslice2D> r(isImageReslice2D::create());
        r->setInputImage(v.get());
        r->setResliceMatrix(frames[i % 3]);
        if (i >= 3) {
            r->setSlabThickness(4.0f * r->normalSpacing);
            r->projectionMode = 2;
        }
        alone[size_t(i)] = resliced(r.get());
        ASSERT_FALSE(alone[size_t(i)].empty());
    }
    // A pipeline is used from one thread at a time: each thread has its
    // own copy of the volume and its own filter, set up here.
    std::vector<std::unique_ptr<Ref<isImageData>>> copies;
    std::vector<std::unique_ptr<Ref<isImageReslice2D>>> filters;
    for (int i = 0; i < 6; ++i) {
        copies.push_back(std::make_unique<Ref<isImageData>>(makeVolume(384, 384, 24, 1, s)));
        fillRandom(copies.back()->get(), 17);
        filters.push_back(std::make_unique<Ref<isImageReslice2D>>(isImageReslice2D::create()));
        isImageReslice2D* r = filters.back()->get();
        r->setInputImage(copies.back()->get());
        r->setResliceMatrix(frames[i % 3]);
        if (i >= 3) {
            r->setSlabThickness(4.0f * r->normalSpacing);
            r->projectionMode = 2;
        }
        r->getOutputImage();
    }
    std::vector<int> same(6, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            isImageReslice2D* r = filters[size_t(i)]->get();
            int equal = 1;
            for (int round = 0; round < 3; ++round) {
                equal &= resliced(r) == alone[size_t(i)] ? 1 : 0;
            }
            same[size_t(i)] = equal;
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(same[size_t(i)], 1) << "reslice " << i;
    }
}

TEST(KeptHelper, OutputSliceCarriesTheInputsInformationAndStartsAtZero)
{
    const float s[3] = {1.0f, 1.0f, 1.0f};
    Ref<isImageData> v(makeVolume(40, 30, 20, 1, s));
    fillRandom(v.get(), 5);
    for (isSliceInfo* slice : v->slices) {
        slice->modality = 3;
        slice->intercept = -1024.0f;
        slice->slope = 2.0f;
        slice->windowWidth = 400.0f;
        slice->windowCenter = 40.0f;
    }
    Ref<isImageReslice2D> r(isImageReslice2D::create());
    r->setInputImage(v.get());
    r->setResliceMatrix(rigidFrame(10, 20, 30, Vec3(20, 15, 10)));
    isImageData* out = r->getOutputImage();
    // The data stage alone: the slice is made, not yet filled.
    r->modified = true;
    r->informationModified = false;
    r->execute();
    ASSERT_EQ(out->slices.size(), 1u);
    const isSliceInfo* made = out->slices.front();
    EXPECT_EQ(made->width, r->outputWidth);
    EXPECT_EQ(made->height, r->outputHeight);
    EXPECT_EQ(made->pixelType, 1);
    EXPECT_EQ(made->modality, 3);
    EXPECT_EQ(made->intercept, -1024.0f);
    EXPECT_EQ(made->slope, 2.0f);
    EXPECT_EQ(made->windowWidth, 400.0f);
    EXPECT_EQ(made->windowCenter, 40.0f);
    EXPECT_TRUE(made->loaded);
    ASSERT_NE(made->pixels, nullptr);
    const auto* p = static_cast<const unsigned char*>(made->pixels);
    const size_t bytes = size_t(made->width) * made->height * 2;
    EXPECT_EQ(std::count(p, p + bytes, 0), std::ptrdiff_t(bytes));
}

// Planes along the volume's axes, between slices or on one, one of them
// partly outside along x, on int16 volumes with values near the type's limits: every pixel as
// the interpolator gives it, walked point by point.
TEST(KeptHelper, AxisPlanesOfInt16EqualThePointByPointWalk)
{
    const float s[3] = {1.0f, 1.0f, 1.0f};
    for (int variant = 0; variant < 4; ++variant) {
        Ref<isImageData> v(makeVolume(203, 61, 9, 1, s));
        fillRandom(v.get(), 40 + unsigned(variant));
        if (variant >= 2) {
            fill(v.get(), [](int x, int y, int) { return (x + y) % 2 == 0 ? 32767.0 : -32768.0; });
        }
        Ref<isImageReslice2D> r(isImageReslice2D::create());
        r->setInputImage(v.get());
        cocos2d::Mat4 m = cocos2d::Mat4::IDENTITY;
        m.m[14] = variant == 0 ? 4.25f : (variant == 3 ? 6.0f : 3.5f);
        r->setResliceMatrix(m);
        if (variant == 1) {
            // The grid shifted along x: its first and last columns fall
            // outside the volume.
            r->resliceMatrix.m[12] -= 5.0f;
            r->outputWidth += 9;
        }
        const std::vector<unsigned char> got = resliced(r.get());
        const int32_t w = r->outputWidth, h = r->outputHeight;
        ASSERT_EQ(got.size(), size_t(w) * h * 2);
        const isImageSDK::CTriLinear<short> sampler(static_cast<const short*>(v->voxels), 203, 61, 9, 1, 1, 1,
                                                   short(-1024));
        const Vec3 dx = Vec3(r->resliceMatrix.m[0], r->resliceMatrix.m[1], r->resliceMatrix.m[2]) * r->outputSpacingX;
        const Vec3 dy = Vec3(r->resliceMatrix.m[4], r->resliceMatrix.m[5], r->resliceMatrix.m[6]) * r->outputSpacingY;
        Vec3 p(r->resliceMatrix.m[12], r->resliceMatrix.m[13], r->resliceMatrix.m[14]);
        std::vector<short> expected(size_t(w) * h);
        size_t e = 0;
        for (int32_t j = 0; j < h; ++j) {
            for (int32_t i = 0; i < w; ++i, ++e) {
                expected[e] = sampler.interpolate(p.x, p.y, p.z);
                p += dx;
            }
            p = p - dx * float(w) + dy;
        }
        EXPECT_EQ(std::memcmp(expected.data(), got.data(), got.size()), 0) << "variant " << variant;
    }
}
