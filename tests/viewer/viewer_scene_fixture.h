// The desktop viewer scene's test fixture: an offscreen window (xvfb-run)
// with a study store of generated series (a 40-slice CT, its PT copy, a
// 3-phase stack of 4 slices, pydicom's MR_small and a folder holding only a
// README), opened through the scene's series argument and protocol, with the
// frames stepped at a fixed frame time. Each test starts with the default
// call sites of viewerSites; a fixture may install recording doubles.
// Named screenshots go to ORVEXA_SCREENSHOT_DIR.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "child_process.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSharedObjects.h"
#include "imaging/series/isBinReader.h"
#include "imaging/series/isDcmScan.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/viewers/winManager.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSActivity.h"
#include "nsui/widgets/UIScrollViewBase.h"
#include "scratch.h"
#include "screen_support.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "store/db/dicomDB.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"
#include "viewer/imageViewerPC.h"
#include "viewer_scene_support.h"
#include "viewer/viewerSites.h"

namespace scenetest {

using cocos2d::Rect;
using cocos2d::Size;
using cocos2d::Vec2;
using namespace isImageSDK;


#ifdef VIEWER_PORTRAIT
inline constexpr int kWidth = 800, kHeight = 1280;
#else
inline constexpr int kWidth = 1280, kHeight = 800;
#endif

using StageGate = viewertest::StageGate;

class ViewerSceneFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        suite.start("viewer-scene", Size(kWidth, kHeight));
        writable = suite.writable;
        root = suite.root;
        base = suite.base;
        makeSeries();
    }
    static void TearDownTestSuite() { suite.stop(); }
    static void makeSeries()
    {
        viewertest::makeCt(root + "ct40", 40, 64);
        std::filesystem::create_directories(root + "pt40");
        for (const auto& e : std::filesystem::directory_iterator(root + "ct40"))
            std::filesystem::copy_file(e.path(), root + "pt40/" + e.path().filename().string());
        for (const auto& e : std::filesystem::directory_iterator(root + "pt40")) {
            testsupport::ProcessOptions options;
            options.mergeStderr = true;
            const testsupport::ProcessResult result =
                testsupport::runProcess({"dcmodify", "-nb", "-m", "Modality=PT", e.path().string()}, options);
            ASSERT_TRUE(result.ok()) << "dcmodify: " << result.output;
        }
        viewertest::makeCt(root + "phase3", 12, 64, 3);
        std::filesystem::create_directories(root + "mr");
        std::filesystem::copy_file("/usr/lib/python3/dist-packages/pydicom/data/test_files/MR_small.dcm",
                                   root + "mr/MR_small.dcm");
        std::filesystem::create_directories(root + "readme");
        std::ofstream(root + "readme/README.txt") << "no images here\n";
    }

    void SetUp() override
    {
        viewerSites::resetSites();
        gate.install();
    }
    void TearDown() override
    {
        closeViewer();
        imageViewerPC::loaderStageHook = nullptr;
        viewerSites::resetSites();
    }

    // Pushes a scene for the argument with the protocol; the loader starts
    // when the scene has entered.
    imageViewerPC* openViewer(const std::string& argument, const std::string& protocol)
    {
        viewer = viewertest::pushViewer(argument, protocol);
        return viewer;
    }
    void closeViewer()
    {
        if (!viewer) return;
        viewertest::popViewer(base);
        viewer = nullptr;
    }
    // Steps until the loader has ended and the loaded series were handled.
    bool waitLoaded(int frames = 3000)
    {
        return testsupport::stepUntil([&] { return !viewer->isLoading() && !NSUI::NSActivity::current(); }, frames) &&
               (testsupport::stepFrames(3), true);
    }
    // Steps until every reader finished and the final layout is done.
    bool waitFinal(int frames = 3000)
    {
        return testsupport::stepUntil([&] { return !viewer->isAwaitingFinalLayout(); }, frames);
    }
    static void settle() { viewertest::settle(); }
    std::string messageText() const
    {
        cocos2d::Scene* scene = cocos2d::Director::getInstance()->getRunningScene();
        auto* text = scene ? dynamic_cast<cocos2d::ui::Text*>(scene->getChildByNameDeep("messageBox.text")) : nullptr;
        if (!text) return "";
        for (cocos2d::Node* n = text; n; n = n->getParent())
            if (!n->isVisible()) return "";
        return text->getString();
    }
    cocos2d::ui::Button* button(const std::string& name) const
    {
        return dynamic_cast<cocos2d::ui::Button*>(viewer->getChildByNameDeep(name));
    }
    static bool exists(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
    static size_t prebinCount()
    {
        size_t n = 0;
        const std::string folder = writable->path() + "/vo/tmp/dcmbuf/";
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* e = readdir(dir)) n += std::string(e->d_name).find(".prebin") != std::string::npos;
            closedir(dir);
        }
        return n;
    }
    std::string json(const std::vector<std::string>& ids) const
    {
        std::string text = "{\"num\":" + std::to_string(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) text += ",\"series" + std::to_string(i + 1) + "\":\"" + ids[i] + "\"";
        return text + "}";
    }

    inline static viewertest::SuiteStore suite;
    inline static testsupport::ScratchDir* writable = nullptr;
    inline static std::string root;
    inline static cocos2d::Scene* base = nullptr;
    imageViewerPC* viewer = nullptr;
    StageGate gate;
};

}  // namespace scenetest
