// Presets and the records made for the volume renderer: series heads and
// slice records from image data, render configurations from presets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/geometry/GeometryHelpers.h"
#include "imaging/volume/MedicalViewNode.h"
#include "imaging/volume/isVRPresetData.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using namespace isImageSDK;
using namespace DUZEVORAROVUZUZ;

namespace {

struct ImageHolder {
    isImageData* data = isImageData::create();
    ~ImageHolder() { data->release(); }
    isImageData* operator->() const { return data; }
};

// Frees a head and its records the way the renderer does.
struct SeriesDeleter {
    void operator()(MED_STRUCT_SERIES* head) const
    {
        delete[] reinterpret_cast<MED_STRUCT_SLICE*>(static_cast<uintptr_t>(head->slices));
        delete head;
    }
};
using SeriesPtr = std::unique_ptr<MED_STRUCT_SERIES, SeriesDeleter>;

SeriesPtr convert(isImageData* image)
{
    return SeriesPtr(MedicalViewNode::toSeries(image));
}

const MED_STRUCT_SLICE* recordsOf(const MED_STRUCT_SERIES* head)
{
    return reinterpret_cast<const MED_STRUCT_SLICE*>(static_cast<uintptr_t>(head->slices));
}

// Reads a packed field without taking a misaligned reference.
template <typename T>
T at(const void* base, size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const char*>(base) + offset, sizeof(T));
    return value;
}

bool zeroBytes(const void* base, size_t from, size_t to)
{
    const auto* p = static_cast<const unsigned char*>(base);
    for (size_t i = from; i < to; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

Mat4 obliqueFrame()
{
    Mat4 m;
    eulerToMatrix(Vec3(-120.5f, 33.0f, 80.25f), 20, -35, 110, m);
    return m;
}

void makeVolume(isImageData* image, int32_t pixelType, int32_t columns = 4, int32_t rows = 3, int32_t slices = 3,
                const Mat4& frame = Mat4::IDENTITY)
{
    const int32_t dims[3] = {columns, rows, slices};
    const float spacing[3] = {0.5f, 0.75f, 2.5f};
    ASSERT_TRUE(image->initVolume(dims, spacing, pixelType, 2, 1, frame));
    ASSERT_NE(image->voxels, nullptr);
}

}  // namespace

TEST(VRPresetData, ConstructorGivesTheDefaultsAndZeroesTheRest)
{
    isVRPresetData preset;
    EXPECT_EQ(preset.vrtype, 1);
    EXPECT_EQ(preset.type, 1);
    EXPECT_EQ(preset.opacityFun, 1);
    EXPECT_FLOAT_EQ(preset.diffuse, 0.9f);
    EXPECT_FLOAT_EQ(preset.ambient, 0.15f);
    EXPECT_FLOAT_EQ(preset.specular, 0.3f);
    EXPECT_FLOAT_EQ(preset.specularPower, 15.0f);
    EXPECT_EQ(preset.num, 0);
    EXPECT_EQ(preset.num2, 0);
    EXPECT_FALSE(preset.shading);
    EXPECT_EQ(preset.requesterId, 0u);
    EXPECT_STREQ(preset.name, "");
    EXPECT_STREQ(preset.thumbnailPath, "");
    EXPECT_TRUE(zeroBytes(preset.bkcolor, 0, sizeof(preset.bkcolor)));
    EXPECT_TRUE(zeroBytes(preset.points, 0, sizeof(preset.points)));
    EXPECT_TRUE(zeroBytes(preset.points2, 0, sizeof(preset.points2)));

    // Two fresh presets are equal byte for byte, padding included: records
    // travel as raw buffers.
    isVRPresetData other;
    EXPECT_EQ(std::memcmp(&preset, &other, sizeof(preset)), 0);
}

TEST(MedicalViewNodeSeries, ThreeSliceVolumeGivesCentredRecordsAlongTheThirdColumn)
{
    ImageHolder image;
    const Mat4 frame = obliqueFrame();
    makeVolume(image.data, 1, 4, 3, 3, frame);
    image->slices[0]->windowWidth = 400.0f;
    image->slices[0]->windowCenter = 40.0f;
    image->slices[1]->windowWidth = 1.0f;  // only the first slice counts
    image->positionVariant = 0x103;        // only the low bytes are kept
    image->headFeet = 0x201;

    SeriesPtr series = convert(image.data);
    ASSERT_NE(series, nullptr);
    const MED_STRUCT_SERIES* head = series.get();
    EXPECT_EQ(at<int32_t>(head, 8), 3);
    EXPECT_EQ(at<int32_t>(head, 12), 0);
    EXPECT_EQ(at<uint64_t>(head, 16), reinterpret_cast<uintptr_t>(image->voxels));
    EXPECT_EQ(at<uint8_t>(head, 24), 1);
    EXPECT_EQ(at<uint8_t>(head, 25), 1);
    EXPECT_EQ(at<double>(head, 26), 2.5);

    const MED_STRUCT_SLICE* records = recordsOf(head);
    const Vec3 row(frame.m[0], frame.m[1], frame.m[2]);
    const Vec3 column(frame.m[4], frame.m[5], frame.m[6]);
    const Vec3 normal(frame.m[8], frame.m[9], frame.m[10]);
    const Vec3 translation(frame.m[12], frame.m[13], frame.m[14]);
    const double hx = 3 * 0.5 * 0.5;
    const double hy = 2 * 0.5 * 0.75;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("slice " + std::to_string(i));
        const MED_STRUCT_SLICE* r = &records[i];
        EXPECT_STREQ(r->modality, "DCMCT");
        EXPECT_EQ(at<int32_t>(r, 10), 1);
        EXPECT_STREQ(r->text171, "1");
        EXPECT_EQ(r->patientPosition, 3);
        EXPECT_EQ(r->headFeet, 1);
        EXPECT_STREQ(r->text189, "1");
        EXPECT_FLOAT_EQ(at<float>(r, 205), 4 * 0.5f);
        EXPECT_FLOAT_EQ(at<float>(r, 209), 3 * 0.75f);
        EXPECT_EQ(at<uint16_t>(r, 213), 4);
        EXPECT_EQ(at<uint16_t>(r, 215), 3);
        EXPECT_STREQ(r->index, std::to_string(i).c_str());
        const float cosines[6] = {row.x, row.y, row.z, column.x, column.y, column.z};
        for (int c = 0; c < 6; ++c) {
            EXPECT_EQ(at<float>(r, 233 + 4 * c), cosines[c]) << "cosine " << c;
        }

        // The centre: translation + half the in-plane extent + 2.5 i along
        // the normal; the same point as the slice's own centre matrix.
        const double expected[3] = {
            translation.x + row.x * hx + column.x * hy + normal.x * 2.5 * i,
            translation.y + row.y * hx + column.y * hy + normal.y * 2.5 * i,
            translation.z + row.z * hx + column.z * hy + normal.z * 2.5 * i,
        };
        Mat4 centre;
        image->slices[size_t(i)]->getCenterMatrix(centre);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(at<float>(r, 257 + 4 * c), expected[c], 1e-3) << "coordinate " << c;
            EXPECT_NEAR(at<float>(r, 257 + 4 * c), centre.m[12 + c], 1e-3) << "coordinate " << c;
        }

        EXPECT_EQ(at<float>(r, 269), 40.0f);
        EXPECT_EQ(at<float>(r, 273), 400.0f);
        EXPECT_EQ(at<float>(r, 277), 0.0f);
        EXPECT_EQ(at<float>(r, 281), 1.0f);
        EXPECT_EQ(at<int32_t>(r, 5111), 0);
        EXPECT_EQ(at<uint64_t>(r, 5115), reinterpret_cast<uintptr_t>(image->voxels) + uint64_t(i) * 4 * 3 * 2);
        EXPECT_EQ(at<uint64_t>(r, 5115), reinterpret_cast<uintptr_t>(image->slices[size_t(i)]->pixels));

        // The tag table: a zero word, then the 67 tags in order with empty
        // values.
        EXPECT_EQ(at<uint16_t>(r, 285), 0);
        for (int t = 0; t < kSliceTagCount; ++t) {
            const size_t entry = 287 + 72 * size_t(t);
            EXPECT_EQ(at<uint16_t>(r, entry), kSliceTags[t][0]) << "tag " << t;
            EXPECT_EQ(at<uint16_t>(r, entry + 2), kSliceTags[t][1]) << "tag " << t;
            EXPECT_TRUE(zeroBytes(r, entry + 4, entry + 72)) << "tag " << t;
        }
        EXPECT_EQ(287 + 72 * kSliceTagCount, 5111);

        // Every byte the layout does not name is zero, the texts' tails too.
        EXPECT_TRUE(zeroBytes(r, 5, 10));
        EXPECT_TRUE(zeroBytes(r, 14, 171));
        EXPECT_TRUE(zeroBytes(r, 173, 187));
        EXPECT_TRUE(zeroBytes(r, 191, 205));
        EXPECT_TRUE(zeroBytes(r, 217 + 1, 233));
    }
    // The first and last tags of the table, spelled out.
    EXPECT_EQ(kSliceTags[0][0], 0x0028);
    EXPECT_EQ(kSliceTags[0][1], 0x0004);
    EXPECT_EQ(kSliceTags[kSliceTagCount - 1][0], 0x0018);
    EXPECT_EQ(kSliceTags[kSliceTagCount - 1][1], 0x0081);
}

TEST(MedicalViewNodeSeries, PixelTypesMapToCodesAndStrides)
{
    struct Case {
        int32_t pixelType;
        bool converted;
        int32_t code;
        uint64_t bytes;
    };
    const Case cases[] = {
        {1, true, 0, 2},  // signed 16-bit
        {3, true, 1, 2},  // unsigned 16-bit
        {2, true, 2, 4},  // 32-bit float
        {0, false, 0, 0}, // unsigned 8-bit
        {4, false, 0, 0}, // RGB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pixel type " + std::to_string(c.pixelType));
        ImageHolder image;
        makeVolume(image.data, c.pixelType, 5, 2, 3);
        SeriesPtr series = convert(image.data);
        if (!c.converted) {
            EXPECT_EQ(series, nullptr);
            continue;
        }
        ASSERT_NE(series, nullptr);
        EXPECT_EQ(at<int32_t>(series.get(), 12), c.code);
        const MED_STRUCT_SLICE* records = recordsOf(series.get());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(at<int32_t>(&records[i], 5111), c.code);
            EXPECT_EQ(at<uint64_t>(&records[i], 5115),
                      reinterpret_cast<uintptr_t>(image->voxels) + uint64_t(i) * 5 * 2 * c.bytes);
        }
    }
}

TEST(MedicalViewNodeSeries, ModalityTextFollowsTheFirstSlice)
{
    const std::pair<int32_t, const char*> cases[] = {{1, "DCMPET"}, {0, "DCMCT"}, {3, "DCMCT"}, {7, "DCMCT"}};
    for (const auto& c : cases) {
        ImageHolder image;
        makeVolume(image.data, 1);
        image->slices[0]->modality = c.first;
        image->slices[1]->modality = c.first == 1 ? 0 : 1;
        SeriesPtr series = convert(image.data);
        ASSERT_NE(series, nullptr);
        const MED_STRUCT_SLICE* records = recordsOf(series.get());
        for (int i = 0; i < 3; ++i) {
            EXPECT_STREQ(records[i].modality, c.second) << "modality " << c.first << ", slice " << i;
        }
    }
}

TEST(MedicalViewNodeSeries, DataWithoutABlockGivesNoAddresses)
{
    EXPECT_EQ(MedicalViewNode::toSeries(nullptr), nullptr);

    // A stack of slices with buffers of their own: records, but nothing to
    // point the renderer at.
    ImageHolder image;
    for (int i = 0; i < 3; ++i) {
        Mat4 m = Mat4::IDENTITY;
        m.m[14] = 2.0f * float(i);
        ASSERT_NE(image->addSlice(4, 4, 1, 1.0f, 1.0f, 1, 0, 0, m), nullptr);
    }
    ASSERT_FALSE(image->isVolume());
    SeriesPtr series = convert(image.data);
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(at<int32_t>(series.get(), 8), 3);
    EXPECT_EQ(at<uint64_t>(series.get(), 16), 0u);
    const MED_STRUCT_SLICE* records = recordsOf(series.get());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(at<uint64_t>(&records[i], 5115), 0u) << "slice " << i;
    }
}

TEST(MedicalViewNodeSeries, MultiPhaseDataShowsTheCurrentPhasesBlock)
{
    ImageHolder image;
    makeVolume(image.data, 1);
    isImageData* second = isImageData::create();
    makeVolume(second, 1);
    // A two-phase chain; the head holds the reference to the next phase.
    isImageData* head = image.data;
    head->headPhase = head;
    head->nextPhase = second;
    second->headPhase = head;
    head->multiPhase = true;
    head->phaseCount = 2;

    const std::pair<int32_t, void*> cases[] = {
        {1, second->voxels},
        {0, head->voxels},
        {2, head->voxels},  // no such phase: the data's own block
    };
    for (const auto& c : cases) {
        head->currentPhase = c.first;
        SeriesPtr series = convert(head);
        ASSERT_NE(series, nullptr);
        EXPECT_EQ(at<uint64_t>(series.get(), 16), reinterpret_cast<uintptr_t>(c.second)) << "phase " << c.first;
        EXPECT_EQ(at<uint64_t>(&recordsOf(series.get())[2], 5115),
                  reinterpret_cast<uintptr_t>(c.second) + 2u * 4 * 3 * 2);
    }
}

TEST(MedicalViewNodeConfig, PointsColoursModeAndLighting)
{
    isVRPresetData preset;
    const float colours[][3] = {
        {0.5f, 1.2f, -0.1f},
        {1.0f, 0.0f, 0.999f},
        {2.0f, NAN, 0.25f},
    };
    const uint8_t bytes[][3] = {
        {127, 255, 0},
        {255, 0, 254},
        {255, 0, 63},
    };
    for (int k = 0; k < 3; ++k) {
        preset.points[k][0] = colours[k][0];
        preset.points[k][1] = colours[k][1];
        preset.points[k][2] = colours[k][2];
        preset.points[k][3] = 0.125f * float(k) + 0.1f;
        preset.points[k][4] = -1000.3f + 700.0f * float(k);
    }
    preset.num = 3;
    preset.points[3][4] = 99.0f;  // past the count: not used
    preset.shading = true;
    preset.diffuse = 0.7f;
    preset.ambient = 0.2f;
    preset.specular = 0.45f;
    preset.specularPower = 12.5f;

    std::unique_ptr<KIS_VOLRENDER_CONFIG> config(MedicalViewNode::toRenderConfig(&preset, 0));
    ASSERT_NE(config, nullptr);
    const void* raw = config.get();
    EXPECT_EQ(at<int32_t>(raw, 0), 1);
    EXPECT_EQ(at<int32_t>(raw, 8), 2);
    EXPECT_EQ(at<int32_t>(raw, 6160), 3);
    for (int k = 0; k < 3; ++k) {
        const size_t point = 16 + 24 * size_t(k);
        EXPECT_EQ(at<double>(raw, point), double(preset.points[k][4])) << "point " << k;
        EXPECT_EQ(at<double>(raw, point + 8), double(preset.points[k][3])) << "point " << k;
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(at<uint8_t>(raw, point + 16 + size_t(c)), bytes[k][c]) << "point " << k << ", colour " << c;
        }
        EXPECT_TRUE(zeroBytes(raw, point + 19, point + 24));
    }
    EXPECT_EQ(at<double>(raw, 12376), double(0.7f));
    EXPECT_EQ(at<double>(raw, 12384), double(0.2f));
    EXPECT_EQ(at<double>(raw, 12392), double(0.45f));
    EXPECT_EQ(at<double>(raw, 12400), 12.5);

    // Nothing else is set.
    EXPECT_TRUE(zeroBytes(raw, 4, 8));
    EXPECT_TRUE(zeroBytes(raw, 12, 16));
    EXPECT_TRUE(zeroBytes(raw, 16 + 24 * 3, 6160));
    EXPECT_TRUE(zeroBytes(raw, 6164, 12376));
}

TEST(MedicalViewNodeConfig, RenderTypeSelectsTheMode)
{
    const std::pair<int32_t, int32_t> cases[] = {{2, 0}, {1, 2}, {0, 2}, {3, 2}, {-1, 2}};
    for (const auto& c : cases) {
        isVRPresetData preset;
        preset.vrtype = c.first;
        std::unique_ptr<KIS_VOLRENDER_CONFIG> config(MedicalViewNode::toRenderConfig(&preset, 0));
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(at<int32_t>(config.get(), 8), c.second) << "vrtype " << c.first;
        EXPECT_EQ(at<int32_t>(config.get(), 0), 0);
    }
}

TEST(MedicalViewNodeConfig, TableIndexAndCounts)
{
    isVRPresetData preset;
    preset.num = 2;
    preset.points[0][4] = 10.0f;
    preset.points[1][4] = 20.0f;
    preset.num2 = 1;
    preset.points2[0][4] = 77.0f;
    preset.points2[0][0] = 1.0f;

    std::unique_ptr<KIS_VOLRENDER_CONFIG> second(MedicalViewNode::toRenderConfig(&preset, 1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(at<int32_t>(second.get(), 6160), 1);
    EXPECT_EQ(at<double>(second.get(), 16), 77.0);
    EXPECT_EQ(at<uint8_t>(second.get(), 16 + 16), 255);
    EXPECT_TRUE(zeroBytes(second.get(), 16 + 24, 6160));

    EXPECT_EQ(MedicalViewNode::toRenderConfig(&preset, 2), nullptr);
    EXPECT_EQ(MedicalViewNode::toRenderConfig(&preset, -1), nullptr);
    EXPECT_EQ(MedicalViewNode::toRenderConfig(nullptr, 0), nullptr);

    // Counts from a damaged preset stay inside the 256 points.
    const std::pair<int32_t, int32_t> counts[] = {{256, 256}, {300, 256}, {-5, 0}, {0, 0}};
    for (const auto& c : counts) {
        isVRPresetData p;
        for (int k = 0; k < isVRPresetData::kMaxPoints; ++k) {
            p.points[k][4] = float(k);
        }
        p.num = c.first;
        std::unique_ptr<KIS_VOLRENDER_CONFIG> config(MedicalViewNode::toRenderConfig(&p, 0));
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(at<int32_t>(config.get(), 6160), c.second) << "count " << c.first;
        if (c.second == 256) {
            EXPECT_EQ(at<double>(config.get(), 16 + 24 * 255), 255.0);
        }
    }
}
