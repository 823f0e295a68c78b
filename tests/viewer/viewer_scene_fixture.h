// The desktop viewer scene's test fixture: an offscreen window (xvfb-run)
// with a study store of generated series, opened through the scene's series
// argument and protocol, with the frames stepped at a fixed frame time.
// One fixture for every viewer-scene program; its setup says
// - the store: a 40-slice CT "ct40" alone, or with its PT copy "pt40", a
//   3-phase stack of 4 slices "phase3", pydicom's MR_small "mr" and a folder
//   holding only a README "readme";
// - the window: a fixed size (landscape, or portrait with
//   ORVEXA_VIEWER_FORM=portrait),
//   or the size the window already has;
// - the call sites: the defaults of viewerSites, or recording doubles for
//   the ones that open other widgets (their calls in `calls`).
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
#include <cstdlib>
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
#include "imaging/measure/isROIManager.h"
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
#include "shell/config/usageEvents.h"
#include "store/db/dicomDB.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"
#include "viewer/imageViewerPC.h"
#include "viewer_scene_support.h"
#include "viewer/viewerSites.h"

namespace viewertest {

struct SceneSetup {
    const char* name;     // the suite's scratch folder
    bool allSeries;       // the whole store, or "ct40" alone
    bool fixedSize;       // the fixed window size, or the window's own
    bool recordingSites;  // recording doubles for the widget-opening sites
};

// The fixed window size: landscape 1280 x 800, or portrait 800 x 1280 when
// ORVEXA_VIEWER_FORM=portrait (read once, before the cases run).
inline bool portraitForm()
{
    static const bool portrait = [] {
        const char* form = std::getenv("ORVEXA_VIEWER_FORM");
        return form && std::string(form) == "portrait";
    }();
    return portrait;
}
inline const int kFixedWidth = portraitForm() ? 800 : 1280, kFixedHeight = portraitForm() ? 1280 : 800;

template <const SceneSetup& kSetup>
class SceneFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        suite.start(kSetup.name, kSetup.fixedSize ? cocos2d::Size(kFixedWidth, kFixedHeight)
                                                  : cocos2d::Director::getInstance()->getWinSize());
        writable = suite.writable;
        root = suite.root;
        base = suite.base;
        makeSeries();
    }
    static void TearDownTestSuite() { suite.stop(); }
    static void makeSeries()
    {
        makeCt(root + "ct40", 40, 64);
        if (!kSetup.allSeries) return;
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
        makeCt(root + "phase3", 12, 64, 3);
        std::filesystem::create_directories(root + "mr");
        std::filesystem::copy_file("/usr/lib/python3/dist-packages/pydicom/data/test_files/MR_small.dcm",
                                   root + "mr/MR_small.dcm");
        std::filesystem::create_directories(root + "readme");
        std::ofstream(root + "readme/README.txt") << "no images here\n";
    }

    void SetUp() override
    {
        viewerSites::resetSites();
        if (kSetup.recordingSites) installRecordingSites();
        gate.install();
    }
    void TearDown() override
    {
        closeViewer();
        // The program keeps measurements per image for its whole run: each
        // case starts without the ones an earlier case drew.
        if (auto* measurements = isImageSDK::isROIManager::existingInstance()) measurements->clear();
        imageViewerPC::loaderStageHook = nullptr;
        viewerSites::resetSites();
        if (kSetup.recordingSites) usageEvents::setSink(nullptr);
    }
    void installRecordingSites()
    {
        viewerSites::Sites& s = viewerSites::sites();
        usageEvents::setSink([](int, const std::string&) {});
        s.showMenu = [this](imageViewerPC*, const std::string& menu, cocos2d::Node* parent) -> cocos2d::Node* {
            calls.push_back("menu:" + menu);
            auto* node = cocos2d::Node::create();
            node->setContentSize(cocos2d::Size(120, 80));
            parent->addChild(node);
            return node;
        };
        s.seriesPicker = [this](imageViewerPC*) { calls.push_back("seriesPicker"); };
        s.favoritesScene = [this]() -> cocos2d::Scene* {
            calls.push_back("favorites");
            return nullptr;
        };
        s.refreshWindowPresets = [this](imageViewerPC*) { calls.push_back("presets"); };
        s.quickToolbarShow = [this](imageViewerPC*, cocos2d::Ref*) { calls.push_back("toolbar"); };
        s.playCaptureSound = [] {};
    }

    // Pushes a scene for the argument with the protocol; the loader starts
    // when the scene has entered.
    imageViewerPC* openViewer(const std::string& argument, const std::string& protocol)
    {
        viewer = pushViewer(argument, protocol);
        return viewer;
    }
    // Pushes a scene and waits until its series are loaded and finally laid
    // out.
    imageViewerPC* openLoaded(const std::string& argument, const std::string& protocol)
    {
        viewer = pushViewer(argument, protocol);
        if (!viewer) return nullptr;
        const bool loaded = testsupport::stepUntil(
            [&] { return !viewer->isLoading() && !NSUI::NSActivity::current() && !viewer->isAwaitingFinalLayout(); },
            3000);
        EXPECT_TRUE(loaded) << "the series never loaded";
        if (!loaded) return nullptr;
        settle();
        return viewer;
    }
    void closeViewer()
    {
        if (!viewer) return;
        popViewer(base);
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
    // Removes the series caches the suite's earlier cases wrote: the store
    // as a fresh program finds it.
    static void clearSeriesCaches()
    {
        const std::filesystem::path folder = writable->path() + "/vo/tmp/dcmbuf/";
        std::error_code error;
        for (const auto& e : std::filesystem::directory_iterator(folder, error))
            if (e.path().extension() == ".prebin") std::filesystem::remove(e.path(), error);
    }
    std::string json(const std::vector<std::string>& ids) const
    {
        std::string text = "{\"num\":" + std::to_string(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) text += ",\"series" + std::to_string(i + 1) + "\":\"" + ids[i] + "\"";
        return text + "}";
    }
    size_t count(const std::string& call) const { return size_t(std::count(calls.begin(), calls.end(), call)); }

    inline static SuiteStore suite;
    inline static testsupport::ScratchDir* writable = nullptr;
    inline static std::string root;
    inline static cocos2d::Scene* base = nullptr;
    imageViewerPC* viewer = nullptr;
    StageGate gate;
    std::vector<std::string> calls;
};

// The whole store at the fixed size with the default call sites.
inline constexpr SceneSetup kWholeStore{"viewer-scene", true, true, false};
// "ct40" alone at the window's size, the widget-opening sites recording.
inline constexpr SceneSetup kCtRecording{"viewer-scene-more", false, false, true};

}  // namespace viewertest

namespace scenetest {

using cocos2d::Rect;
using cocos2d::Size;
using cocos2d::Vec2;
using namespace isImageSDK;

inline const int kWidth = viewertest::kFixedWidth, kHeight = viewertest::kFixedHeight;
using StageGate = viewertest::StageGate;
using ViewerSceneFixture = viewertest::SceneFixture<viewertest::kWholeStore>;

}  // namespace scenetest

namespace viewerscene {

using StageGate = viewertest::StageGate;
using viewertest::makeCt;
using viewertest::settle;
using SceneFixture = viewertest::SceneFixture<viewertest::kCtRecording>;

}  // namespace viewerscene
