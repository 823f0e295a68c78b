// Image data and a preset converted for the renderer and rendered by it: the
// records must describe the voxel block the way the renderer reads it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/geometry/GeometryHelpers.h"
#include "imaging/volume/MedicalViewNode.h"
#include "imaging/volume/isVRPresetData.h"
#include "voxelry/controller.h"

using cocos2d::Mat4;
using cocos2d::Vec3;
using namespace isImageSDK;
using namespace DUZEVORAROVUZUZ;

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int i, int j) const { return &rgba[(size_t(j) * size_t(width) + size_t(i)) * 4]; }
};

class Receiver : public IVSDK::CCallbackBase {
public:
    void onRenderResult(int code, VRResultImage* image) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        codes.push_back(code);
        Picture p;
        p.width = image->width;
        p.height = image->height;
        p.rgba.assign(image->pixels, image->pixels + size_t(image->width) * size_t(image->height) * 4);
        pictures.push_back(std::move(p));
        delete[] image->pixels;
        delete image;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return pictures.size();
    }

    std::mutex mutex;
    std::vector<int> codes;
    std::vector<Picture> pictures;
};

}  // namespace

TEST(VolumeRendering, ConvertedImageDataAndPresetRenderTheirBall)
{
    // 32 x 32 x 24 signed 16-bit voxels, 1 x 1 x 1.5 mm, in an oblique
    // frame. A ball of radius 5 mm sits off the centre: +5.5 mm along the
    // rows, +6.75 mm along the slices.
    const int32_t dims[3] = {32, 32, 24};
    const float spacing[3] = {1.0f, 1.0f, 1.5f};
    Mat4 frame;
    eulerToMatrix(Vec3(-80.0f, 12.5f, 240.0f), 15, -25, 60, frame);
    isImageData* image = isImageData::create();
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->initVolume(dims, spacing, 1, 0, 0, frame));
    ASSERT_NE(image->voxels, nullptr);
    auto* voxels = static_cast<int16_t*>(image->voxels);
    for (int k = 0; k < dims[2]; ++k) {
        for (int j = 0; j < dims[1]; ++j) {
            for (int i = 0; i < dims[0]; ++i) {
                const double x = i - 21.0, y = j - 15.5, z = (k - 16.0) * 1.5;
                voxels[(size_t(k) * 32 + size_t(j)) * 32 + size_t(i)] = x * x + y * y + z * z < 25.0 ? 1000 : 0;
            }
        }
    }

    // Opaque white above 500.
    isVRPresetData preset;
    const float points[4][5] = {
        {1, 1, 1, 0, 0}, {1, 1, 1, 0, 499}, {1, 1, 1, 1, 501}, {1, 1, 1, 1, 1000}};
    std::memcpy(preset.points, points, sizeof(points));
    preset.num = 4;

    MED_STRUCT_SERIES* series = MedicalViewNode::toSeries(image);
    ASSERT_NE(series, nullptr);
    std::unique_ptr<KIS_VOLRENDER_CONFIG> config(MedicalViewNode::toRenderConfig(&preset, 0));
    ASSERT_NE(config, nullptr);

    const int size = 64;
    Receiver receiver;
    CImageViewerController* controller = CImageViewerController::getInstance();
    parentViewInfo info{0, 0, size, size};
    ASSERT_TRUE(controller->InitializeView(&info));
    const int view = controller->CreateSingleVRView(&info);
    ASSERT_GT(view, 0);
    controller->MoveView(view, 0, 0, size, size);
    controller->RegisterVRResultCallBack(view, &receiver);
    controller->SetViewData(view, series);  // the renderer owns it from here
    controller->SetVRConfig(view, 0, config.get());
    config.reset();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (receiver.count() == 0 && std::chrono::steady_clock::now() < deadline) {
        controller->Render(view);
        if (receiver.count() == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    controller->RemoveView(view, true);
    CImageViewerController::destroyInstance();
    image->release();

    ASSERT_EQ(receiver.count(), 1u);
    EXPECT_EQ(receiver.codes[0], 0);
    const Picture& p = receiver.pictures[0];
    ASSERT_EQ(p.width, size);
    ASSERT_EQ(p.height, size);

    // The default camera looks along the columns with the slice direction
    // up: the ball lies right of and above the centre (rows bottom first).
    int covered = 0;
    double sumI = 0, sumJ = 0;
    for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i) {
            const uint8_t* px = p.at(i, j);
            if (px[3] == 0) {
                continue;
            }
            ++covered;
            sumI += i;
            sumJ += j;
            if (px[3] >= 16) {
                EXPECT_EQ(px[0], 255) << i << "," << j;
                EXPECT_EQ(px[1], 255) << i << "," << j;
                EXPECT_EQ(px[2], 255) << i << "," << j;
            }
        }
    }
    ASSERT_GT(covered, 20);
    EXPECT_LT(covered, size * size / 4);
    EXPECT_GT(sumI / covered, size / 2 + 4);
    EXPECT_GT(sumJ / covered, size / 2 + 4);
    EXPECT_EQ(p.at(0, 0)[3], 0);
    EXPECT_EQ(p.at(size - 1, size - 1)[3], 0);
}
