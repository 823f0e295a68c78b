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
#include "vr_bench_phantom.h"
#include "nsui/NSUtils.h"
#include "nsui/messaging/NSNotificationCenter.h"

using namespace isImageSDK;

using vrbench::loadPhantom;
using vrbench::preset;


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
