// Twenty preset thumbnails (100 x 100) of one CT series through the bridge
// node and the renderer, the way the thumbnail renderer asks for them: one
// request per preset, the files written and announced one after another.
//
//   vr_thumbnails_bench PHANTOM.raw OUT_FOLDER [repeats]
//
// PHANTOM.raw is voxelry_bench's 512 x 512 x 400 int16 phantom
// (voxelry_bench --dump-raw=PATH). Prints "ours_s <seconds>" per repeat:
// from the first request (series conversion included) to the twentieth
// announcement. The presets are vtk_thumbnails.py's.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cocos2d.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/volume/MedicalViewNode.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"

using namespace isImageSDK;

namespace {

constexpr int NX = 512, NY = 512, NZ = 400;
constexpr float SX = 0.7f, SY = 0.7f, SZ = 1.0f;

struct Point {
    float value, opacity, r, g, b;
};
const std::vector<Point> kBone = {{-1000, 0, 0, 0, 0}, {150, 0, 230, 210, 180}, {300, 1, 240, 225, 200},
                                  {3000, 1, 255, 255, 255}};
const std::vector<Point> kSoft = {{-1000, 0, 0, 0, 0},         {-300, 0, 0, 0, 0},          {-100, 0.02f, 200, 120, 100},
                                  {100, 0.05f, 230, 150, 120}, {300, 0.3f, 255, 230, 200}, {1500, 0.6f, 255, 255, 255}};
const std::vector<Point> kMip = {{-200, 1, 0, 0, 0}, {1200, 1, 255, 255, 255}};

// Preset k: bone, soft tissue or maximum intensity in turn, every value
// shifted by 10 x (k / 3).
isVRPresetData preset(int k)
{
    const std::vector<Point>& base = k % 3 == 0 ? kBone : k % 3 == 1 ? kSoft : kMip;
    isVRPresetData p;
    p.num = int(base.size());
    for (size_t i = 0; i < base.size(); ++i) {
        p.points[i][isVRPresetData::kValue] = base[i].value + 10.0f * float(k / 3);
        p.points[i][isVRPresetData::kOpacity] = base[i].opacity;
        p.points[i][isVRPresetData::kRed] = base[i].r / 255.0f;
        p.points[i][isVRPresetData::kGreen] = base[i].g / 255.0f;
        p.points[i][isVRPresetData::kBlue] = base[i].b / 255.0f;
    }
    p.vrtype = k % 3 == 2 ? 2 : 1;
    p.type = 2;
    p.shading = false;
    p.diffuse = 0.9f;
    p.ambient = 0.15f;
    p.specular = 0.3f;
    p.specularPower = 15.0f;
    std::snprintf(p.name, sizeof(p.name), "preset %d", k);
    return p;
}

bool loadPhantom(const char* path, isImageData* image)
{
    const int32_t dims[3] = {NX, NY, NZ};
    const float spacing[3] = {SX, SY, SZ};
    if (!image->initVolume(dims, spacing, 1, 0, 0, cocos2d::Mat4::IDENTITY) || image->voxels == nullptr) {
        return false;
    }
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    const size_t count = size_t(NX) * NY * NZ;
    const bool ok = std::fread(image->voxels, sizeof(int16_t), count, f) == count;
    std::fclose(f);
    for (int i = 0; i < NZ; ++i) {
        isSliceInfo* slice = image->getSlice(i);
        slice->modality = 0;
        slice->windowWidth = 400;
        slice->windowCenter = 40;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PHANTOM.raw OUT_FOLDER [repeats]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[2];
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 1;
    cocos2d::Director* director = cocos2d::Director::getInstance();
    director->setFixedDeltaTime(1.0f / 60);
    NSUI::NSNotificationCenter* centre = NSUI::NSNotificationCenter::getInstance();
    // Past the centre's first dispatch.
    for (int i = 0; i < 40; ++i) {
        director->mainLoop();
    }

    isImageData* image = isImageData::create();
    if (!loadPhantom(argv[1], image)) {
        std::fprintf(stderr, "cannot read the phantom %s\n", argv[1]);
        return 1;
    }
    cocos2d::Node* requester = cocos2d::Node::create();
    requester->retain();
    int announced = 0;
    centre->addObserver(
        requester, requester, [&](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) { ++announced; },
        NOTIFY_VR_IMAGE_READY);

    for (int repeat = 0; repeat < repeats; ++repeat) {
        // A fresh view per repeat, as for a new series.
        auto* bridge = new MedicalViewNode();
        bridge->init();
        bridge->startRenderThread(cocos2d::Rect(0, 0, 100, 100));
        announced = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < 20; ++k) {
            isVRPresetData p = preset(k);
            const std::string path = out + "/r" + std::to_string(repeat) + "_" + std::to_string(k);
            std::strncpy(p.thumbnailPath, path.c_str(), sizeof(p.thumbnailPath) - 1);
            p.requesterId = requester->getRefID();
            bridge->requestRender(image, &p);
        }
        while (announced < 20) {
            director->mainLoop();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("ours_s %.6f\n", seconds);
        std::fflush(stdout);
        bridge->cleanup();
        bridge->release();
    }
    centre->removeObserver(requester);
    requester->release();
    image->release();
    return 0;
}
