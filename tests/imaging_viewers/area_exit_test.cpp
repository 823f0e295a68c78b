// The end of the program with "mpr3d" in the running scene and its volume
// cell rendering: the imaging SDK's shutdown frees the protocol list, the
// shell's final clean-up destroys the notification centre, and the area and
// the scene are cleaned up afterwards. Nothing in that clean-up may make a
// second centre, no thread may stay behind, and LeakSanitizer, which runs at
// the exit of the case's own process, reports anything left
// (AddressSanitizer a record freed twice).
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "cocos2d.h"
#include "fresh_process.h"
#include "headless_director.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerVR.h"
#include "imaging/volume/isActorVR.h"
#include "imaging/volume/isVRPresets.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/UIControlGenerater.h"
#include "viewing_support.h"

using namespace isImageSDK;

namespace {

int threadCount()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

}  // namespace

TEST(AreaExit, ClosingWithARenderingVolumeCellLeavesNothingBehind)
{
    // The end is the process's own: the case runs in a fresh one.
    testsupport::inFreshProcess([] {
        viewing::windowlessEngine();
        viewing::addResourcePaths();
        testsupport::stepFrames(40);
        const int threadsBefore = threadCount();
        isImageData* phantom = viewing::makeOrientationPhantom(false);
        cocos2d::Scene* scene = viewing::runNewScene(2);
        appManager* area = appManager::create();
        area->retain();
        scene->addChild(area->getViewerMulti());
        area->setImage(phantom, cocos2d::Rect(0, 0, 1000, 600), appManager::kMpr3D);
        isViewerMulti* multi = area->getViewerMulti();
        ASSERT_EQ(multi->allCells().size(), 4u);
        isViewerVR* volume = nullptr;
        for (KeyViewProperty* c : multi->allCells())
            if (c->volumeViewer())
                volume = c->volumeViewer();
        ASSERT_NE(volume, nullptr);
        multi->onCommand(NOTIFY_VIEWER_CMD_9126, nullptr, volume);
        isVRPresetData preset;
        preset.vrtype = 2;
        preset.num = 2;
        for (int k = 0; k < 2; ++k) {
            preset.points[k][0] = preset.points[k][1] = preset.points[k][2] = preset.points[k][3] = float(k);
            preset.points[k][4] = k == 0 ? 50.0f : 550.0f;
        }
        std::snprintf(preset.name, sizeof(preset.name), "%s", "MIP");
        auto* data = NSUI::NSNotificationData::create();
        data->setBuffer(&preset);
        multi->sendCommand(NOTIFY_VR_PRESET_SELECTED, data);
        data->setBuffer(nullptr);
        testsupport::stepFrames(30);
        ASSERT_NE(volume->getActor(), nullptr);
        EXPECT_GT(threadCount(), threadsBefore);  // the render thread runs
        ASSERT_EQ(appManager::loadProtocolList().size(), 11u);

        // The shell's order: the SDK's shutdown, the picture loader, the centre.
        releaseImageSDK();
        NSUI::stopImageLoader();
        NSUI::NSNotificationCenter::destroyInstance();
        area->release();
        testsupport::endDirector();
        EXPECT_EQ(NSUI::NSNotificationCenter::existingInstance(), nullptr);
        // Threads end on their own after their owners asked them to; a minute
        // bounds the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (threadCount() > threadsBefore && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(threadCount(), threadsBefore);
        phantom->release();
    });
}
