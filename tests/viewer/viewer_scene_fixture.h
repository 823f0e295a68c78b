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
        writable = new testsupport::ScratchDir("viewer-scene");
        cocos2d::FileUtils::getInstance()->setWritablePath(writable->path() + "/");
        setenv("ORVEXA_WRITABLE_PATH", (writable->path() + "/").c_str(), 1);
        auto* files = cocos2d::FileUtils::getInstance();
        const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
        files->setSearchPaths({resources, resources + "res/pad/", resources + "uitool/"});
        NSUI::UILocalConfig::setLocalConfig("app_dicom_path", "");
        AppConfig::getInstance()->loadTables();
        // The sprite sheets the program loads at start-up.
        auto* frames = cocos2d::SpriteFrameCache::getInstance();
        for (const char* sheet : {"uitool/uitool.plist", "res/res.plist", "res/viewerTools.plist"})
            if (!frames->isSpriteFramesWithFileLoaded(sheet)) frames->addSpriteFramesWithFile(sheet);
        AppConfig::getInstance()->setWinSize(Size(kWidth, kHeight));
        dataService::getInstance()->getDicomDB()->start();
        root = dataService::getInstance()->getDicomDB()->getDicomFolder();
        makeSeries();
        base = cocos2d::Scene::create();
        base->retain();
        cocos2d::Director::getInstance()->runWithScene(base);
        testsupport::stepFrames(2);
    }
    static void TearDownTestSuite()
    {
        imageViewerPC::loaderStageHook = nullptr;
        // The protocol menu's shared list, which the program frees at exit.
        appManager::releaseProtocolList();
        base->release();
        testsupport::stepFrames(2);
        dataService::destroyInstance();
        testsupport::stepFrames(2);
        delete writable;
    }
    static void makeSeries()
    {
        const std::string script = std::string(ORVEXA_SOURCE_DIR) + "/bench/imaging_series/make_ct.py";
        auto run = [](const std::vector<std::string>& argv) {
            testsupport::ProcessOptions options;
            options.mergeStderr = true;
            const testsupport::ProcessResult result = testsupport::runProcess(argv, options);
            ASSERT_TRUE(result.ok()) << argv[0] << ": " << result.output;
        };
        std::filesystem::create_directories(root + "ct40");
        run({"/usr/bin/python3", script, root + "ct40", "40", "64"});
        std::filesystem::create_directories(root + "pt40");
        for (const auto& e : std::filesystem::directory_iterator(root + "ct40"))
            std::filesystem::copy_file(e.path(), root + "pt40/" + e.path().filename().string());
        for (const auto& e : std::filesystem::directory_iterator(root + "pt40"))
            run({"dcmodify", "-nb", "-m", "Modality=PT", e.path().string()});
        std::filesystem::create_directories(root + "phase3");
        run({"/usr/bin/python3", script, root + "phase3", "12", "64", "3"});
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
        cocos2d::Scene* scene = imageViewerPC::createScene(argument);
        EXPECT_NE(scene, nullptr);
        if (!scene) return nullptr;
        viewer = dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC"));
        EXPECT_NE(viewer, nullptr);
        if (!viewer) return nullptr;
        viewer->setProtocol(protocol);
        cocos2d::Director::getInstance()->pushScene(scene);
        testsupport::stepFrames(2);
        return viewer;
    }
    void closeViewer()
    {
        if (!viewer) return;
        auto* director = cocos2d::Director::getInstance();
        if (director->getRunningScene() != base) director->popScene(0);
        testsupport::stepFrames(3);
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
    // Steps until every notification posted so far has been delivered: the
    // one-by-one queue hands out one delivery per frame (readers post many),
    // so a marker posted now arrives after all of them.
    void settle()
    {
        struct Marker : cocos2d::Ref {
            bool seen = false;
        } marker;
        auto* centre = NSUI::NSNotificationCenter::getInstance();
        centre->addObserver(&marker, &marker, [&](cocos2d::Ref*, unsigned, NSUI::NSNotificationData*) { marker.seen = true; },
                            NOTIFY_OVERLAY_LABEL);
        centre->postNotificationTo(nullptr, NOTIFY_OVERLAY_LABEL, nullptr, &marker, false);
        EXPECT_TRUE(testsupport::stepUntil([&] { return marker.seen; }, 20000)) << "notifications never settled";
        centre->removeObserver(&marker);
        testsupport::stepFrame();
    }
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

    inline static testsupport::ScratchDir* writable = nullptr;
    inline static std::string root;
    inline static cocos2d::Scene* base = nullptr;
    imageViewerPC* viewer = nullptr;
    StageGate gate;
};

}  // namespace scenetest
