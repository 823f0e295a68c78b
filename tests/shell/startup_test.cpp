// The splash and its deferred start-up, and the application delegate's
// answers to the engine, on a windowless director with recorded services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "shell_test_support.h"
#include "child_process.h"
#include "cloud/statApplication.h"
#include "imaging/measure/ROIData.h"
#include "imaging/measure/isROIManager.h"
#include "nsui/NSUtils.h"
#include "nsui/UILocalConfig.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/messaging/NSDataManager.h"
#include "nsui/messaging/NSHttpClient.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "shell/config/AppConfig.h"
#include "shell/AppDelegate.h"
#include "shell/ShellServices.h"
#include "shell/startupUI.h"
#include "store/service/serviceHooks.h"
#include "ui/UIText.h"

using namespace shelltest;
using NSUI::NSNotificationCenter;
using NSUI::UILocalConfig;

namespace {

const std::vector<std::string> kStartupOrder = {
    "startPromotionalPages", "loadVolumePresets", "registerDicomCallbacks", "startDataService(4587)",
    "startCloudSync",        "scheduleDataManager", "startSessionPoll",    "startStatistics",
    "createFirstScene",      "showLaunchPages",     "startDiscovery(12389)", "recordEvent(0)",
    "preloadSounds",
};

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        freshWritablePath();
        setShellServices(std::make_unique<RecordingServices>(steps));
        // The statistics ask a closed local port for their address.
        setServerUrl("http://127.0.0.1:9");
        headlessDirector();
        NSNotificationCenter::getInstance();
    }
    void TearDown() override {
        // The requests in flight go before the director they answer through.
        statApplication::destroyInstance();
        if (NSUI::NSHttpClient::existingInstance()) NSUI::NSHttpClient::destroyInstance();
        endDirector();
        NSUI::NSDataManager::destroyInstance();
        NSNotificationCenter::destroyInstance();
        AppConfig::destroyInstance();
        setShellServices(nullptr);
    }

    // Observes the id and keeps the texts of its deliveries.
    void observe(int id, std::vector<std::string>& texts) {
        NSNotificationCenter::getInstance()->addObserver(
            &observer, nullptr,
            [&texts](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) {
                texts.push_back(data ? data->text : "<none>");
            },
            id);
    }

    std::vector<std::string> steps;
    struct Observer : cocos2d::Ref {} observer;
};

std::string makePicture(const std::string& folder, int width, int height) {
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3, 128);
    const std::string path = folder + std::to_string(width) + "x" + std::to_string(height) + ".png";
    EXPECT_TRUE(NSUI::saveRgbToPng(width, height, rgb.data(), path));
    return path;
}

}  // namespace

TEST_F(StartupTest, DeferredStartupRunsOnceTwoSecondsAfterEntryInOrder) {
    makeResourceRoot(langXml({{"english", {"started_title", "Started", "started_text", "Running"}}}),
                     configIni({"c_store_port", "4587", "quick_link_port", "12389"}));
    auto* director = cocos2d::Director::getInstance();
    cocos2d::Scene* splash = startupUI::createScene();
    director->runWithScene(splash);
    stepFrames(19);  // 1.9 s of fixed 0.1 s frames
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(director->getRunningScene(), splash);
    EXPECT_EQ(NSUI::getLanguageText("started_title"), "");

    stepFrames(3);
    EXPECT_EQ(steps, kStartupOrder);
    cocos2d::Scene* first = director->getRunningScene();
    ASSERT_NE(first, splash);
    // Every text of the first scene comes from the loaded table.
    auto* title = dynamic_cast<cocos2d::Label*>(first->getChildByName("startedTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->getString(), "Started");
    EXPECT_TRUE(NSUI::NSDataManager::getInstance()->isUpdateScheduled());

    stepFrames(40);
    EXPECT_EQ(steps.size(), kStartupOrder.size());

    // The statistics recorder was started and holds the start event.
    ASSERT_NE(statApplication::existingInstance(), nullptr);
    statApplication::existingInstance()->waitForWorker();
    testsupport::ProcessOptions quiet;
    quiet.quietStderr = true;
    EXPECT_EQ(testsupport::runProcess({"sqlite3", statApplication::databaseFolder() + "statDB",
                                       "select type,value from stat order by ID;"},
                                      quiet)
                  .output,
              "30000|\n");
}

// The splash's first frame may be long (the driver compiles its first
// shaders): the 2.0 s still count from the entry, that frame within them.
TEST_F(StartupTest, DeferredStartupDelayCountsTheSplashsFirstFrame) {
    makeResourceRoot("", configIni({}));
    auto* director = cocos2d::Director::getInstance();
    director->runWithScene(startupUI::createScene());
    stepFrames(1);  // the entry
    director->setFixedDeltaTime(1.5f);
    stepFrames(1);
    director->setFixedDeltaTime(0.25f);
    stepFrames(1);  // 1.75 s after the entry
    EXPECT_TRUE(steps.empty());
    stepFrames(1);  // 2.0 s
    EXPECT_EQ(steps, kStartupOrder);
}

// A splash picture in the resource root.
static void writeSplashPicture(const std::string& root) {
    cocos2d::FileUtils::getInstance()->createDirectory(root + "res");
    std::vector<unsigned char> rgb(96 * 64 * 3, 200);
    ASSERT_TRUE(NSUI::saveRgbToPng(96, 64, rgb.data(), root + startupUI::kPicture));
}

TEST_F(StartupTest, SplashPictureLeavesTheTextureCacheOnceTheFirstSceneIsDrawn) {
    writeSplashPicture(makeResourceRoot("", configIni({})));
    auto* textures = cocos2d::TextureCache::getInstance();
    cocos2d::Director::getInstance()->runWithScene(startupUI::createScene());
    cocos2d::Texture2D* picture = textures->getTextureForKey(startupUI::kPicture);
    ASSERT_NE(picture, nullptr);
    stepFrames(19);
    EXPECT_EQ(textures->getTextureForKey(startupUI::kPicture), picture);
    stepFrames(6);  // the start-up, the first scene's frame and the next
    ASSERT_EQ(std::count(steps.begin(), steps.end(), "createFirstScene"), 1);
    EXPECT_EQ(textures->getTextureForKey(startupUI::kPicture), nullptr);
}

// The first scene is drawn in the frame of the start-up; the frame after it
// logs it drawn (the line the program's tests and the start-up benchmark wait
// for), not a frame later.
TEST_F(StartupTest, FirstSceneIsLoggedDrawnInTheFrameAfterTheStartup) {
    makeResourceRoot("", configIni({}));
    auto* director = cocos2d::Director::getInstance();
    director->runWithScene(startupUI::createScene());
    stepFrames(1);  // the entry
    director->setFixedDeltaTime(2.0f);
    testing::internal::CaptureStderr();
    stepFrames(1);  // the start-up and the first scene's drawing
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(steps, kStartupOrder);
    EXPECT_EQ(log.find("orvexa: first scene drawn"), std::string::npos) << log;
    testing::internal::CaptureStderr();
    stepFrames(1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("orvexa: first scene drawn"), std::string::npos) << log;
}

TEST_F(StartupTest, SplashPictureHeldElsewhereStaysInTheTextureCache) {
    writeSplashPicture(makeResourceRoot("", configIni({})));
    auto* textures = cocos2d::TextureCache::getInstance();
    cocos2d::Texture2D* picture = textures->addImage(startupUI::kPicture);
    ASSERT_NE(picture, nullptr);
    picture->retain();  // a start-up image shown again, say
    startupUI::afterFirstSceneDrawn();
    EXPECT_EQ(textures->getTextureForKey(startupUI::kPicture), picture);
    picture->release();
    startupUI::afterFirstSceneDrawn();
    EXPECT_EQ(textures->getTextureForKey(startupUI::kPicture), nullptr);
}

TEST_F(StartupTest, SplashEnteredAgainStartsNothingMore) {
    makeResourceRoot("", configIni({}));
    auto* director = cocos2d::Director::getInstance();
    cocos2d::Scene* splash = startupUI::createScene();
    director->runWithScene(splash);
    stepFrames(2);
    auto* node = dynamic_cast<startupUI*>(splash->getChildren().at(0));
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->startPending);
    // Leave and enter again before the start-up has run.
    director->pushScene(cocos2d::Scene::create());
    stepFrames(2);
    director->popScene();
    stepFrames(40);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "startPromotionalPages"), 1);
}

TEST_F(StartupTest, PortsComeFromConfigIniWithDefaultsForMissingOnes) {
    struct Case {
        std::vector<std::string> config;
        const char* storeStep;
        const char* discoveryStep;
    } cases[] = {
        {{"c_store_port", "11112", "quick_link_port", "2000"}, "startDataService(11112)", "startDiscovery(2000)"},
        {{}, "startDataService(4587)", "startDiscovery(12389)"},
        {{"c_store_port", "", "quick_link_port", "0"}, "startDataService(4587)", "startDiscovery(12389)"},
        {{"quick_link_port", "70000"}, "startDataService(4587)", "startDiscovery(12389)"},
        {{"quick_link_port", "port"}, "startDataService(4587)", "startDiscovery(12389)"},
    };
    for (const Case& c : cases) {
        steps.clear();
        AppConfig::destroyInstance();
        makeResourceRoot("", configIni(c.config));
        auto* node = startupUI::create();
        ASSERT_NE(node, nullptr);
        node->runDeferredStartup(0);
        EXPECT_NE(std::find(steps.begin(), steps.end(), c.storeStep), steps.end()) << c.storeStep;
        EXPECT_NE(std::find(steps.begin(), steps.end(), c.discoveryStep), steps.end()) << c.discoveryStep;
    }
}

TEST_F(StartupTest, SplashPictureCoversTheWindow) {
    const std::string folder = makeTempFolder("pic");
    struct Case {
        int width, height;
        float windowWidth, windowHeight;
        float scale;
        cocos2d::Vec2 anchor, position;
    } cases[] = {
        {480, 320, 960, 640, 2.0f, {0.5f, 0.0f}, {480, 0}},
        {1920, 1280, 960, 640, 0.5f, {0.5f, 0.5f}, {480, 320}},
        {1024, 768, 1920, 1080, 1.875f, {0.5f, 0.0f}, {960, 0}},
        {960, 640, 960, 640, 1.0f, {0.5f, 0.5f}, {480, 320}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto* sprite = cocos2d::Sprite::create(makePicture(folder, c.width, c.height));
        ASSERT_NE(sprite, nullptr);
        startupUI::coverWindow(sprite, cocos2d::Size(c.windowWidth, c.windowHeight));
        EXPECT_FLOAT_EQ(sprite->getScale(), c.scale);
        EXPECT_EQ(sprite->getAnchorPoint(), c.anchor);
        EXPECT_EQ(sprite->getPosition(), c.position);
    }
    EXPECT_EQ(startupUI::pictureSize(nullptr), cocos2d::Size(10, 10));
}

TEST_F(StartupTest, LaunchingSizesTheDesignByTheDpiAndRunsTheSplash) {
    struct Case {
        int dpi;
        int width, height;
        float designWidth, designHeight;
        float interval;
    } cases[] = {
        {192, 1888, 930, 1248, 615, 1.0f / 30},
        {96, 1888, 930, 1888, 930, 1.0f / 60},
        {96, 1920, 1040, 1920, 1040, 1.0f / 60},
        {96, 1280, 984, 1280, 984, 1.0f / 30},  // a diagonal of 16.8 inches
    };
    cocos2d::GLView::setDefaultRenderMode(cocos2d::RenderMode::None);
    makeResourceRoot("", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpi) + " " + std::to_string(c.width));
        endDirector();
        AppConfig::destroyInstance();
        UILocalConfig::setLocalConfig("app_frame_inited", "1");
        UILocalConfig::setLocalConfigInt("app_frame_inited_width", c.width);
        UILocalConfig::setLocalConfigInt("app_frame_inited_height", c.height);
        cocos2d::Device::setDPIOverride(c.dpi);
        AppDelegate app;
        ASSERT_TRUE(app.applicationDidFinishLaunching());
        auto* director = cocos2d::Director::getInstance();
        EXPECT_EQ(AppConfig::getInstance()->getDesignSize(), cocos2d::Size(c.designWidth, c.designHeight));
        EXPECT_EQ(director->getOpenGLView()->getFrameSize(), cocos2d::Size(float(c.width), float(c.height)));
        EXPECT_EQ(director->getOpenGLView()->getResolutionPolicy(), cocos2d::ResolutionPolicy::FIXED_HEIGHT);
        EXPECT_FLOAT_EQ(director->getAnimationInterval(), c.interval);
        const std::vector<std::string> paths = cocos2d::FileUtils::getInstance()->getSearchPaths();
        ASSERT_GE(paths.size(), 5u);
        const char* expected[] = {"res/pad/", "app/", "imageSDK/", "uitool/", "http/"};
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_NE(paths[i].find(expected[i]), std::string::npos) << paths[i];
            EXPECT_EQ(paths[i].size() - paths[i].rfind(expected[i]), std::strlen(expected[i])) << paths[i];
        }
        EXPECT_EQ(director->getOpenGLView()->getViewName().rfind("Orvexa - ", 0), 0u);
        stepFrames(1);
        ASSERT_NE(director->getRunningScene(), nullptr);
        EXPECT_NE(dynamic_cast<startupUI*>(director->getRunningScene()->getChildren().at(0)), nullptr);
    }
    cocos2d::Device::setDPIOverride(0);
}

TEST_F(StartupTest, AResizedWindowGetsTheDesignSizeOfItsFrameAndItsPopUpsCoverIt) {
    struct Case {
        int dpi;
        int width, height;
        cocos2d::Size design;  // by the same DPI rule as at start
    } const cases[] = {
        {96, 1000, 700, cocos2d::Size(1000, 700)},
        {96, 1920, 1040, cocos2d::Size(1920, 1040)},
        {192, 1000, 700, cocos2d::Size(661, 463)},
    };
    cocos2d::GLView::setDefaultRenderMode(cocos2d::RenderMode::None);
    makeResourceRoot("", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpi) + " " + std::to_string(c.width));
        endDirector();
        AppConfig::destroyInstance();
        UILocalConfig::setLocalConfig("app_frame_inited", "1");
        UILocalConfig::setLocalConfigInt("app_frame_inited_width", 1598);
        UILocalConfig::setLocalConfigInt("app_frame_inited_height", 960);
        cocos2d::Device::setDPIOverride(c.dpi);
        AppDelegate app;
        ASSERT_TRUE(app.applicationDidFinishLaunching());
        stepFrames(1);
        auto* director = cocos2d::Director::getInstance();
        const cocos2d::Size before = director->getWinSize();
        // A pop-up page hanging 80 points under the window's top.
        auto* window = NSUI::NSResponseWindow::create();
        auto* page = cocos2d::Node::create();
        page->setContentSize(cocos2d::Size(400, 300));
        page->setAnchorPoint(cocos2d::Vec2(0.5f, 1));
        page->setPosition(cocos2d::Vec2(before.width / 2, before.height - 80));
        window->addChild(page);
        director->getRunningScene()->addChild(window);

        director->getOpenGLView()->setWindowSize(c.width, c.height);
        EXPECT_EQ(AppConfig::getInstance()->getDesignSize(), c.design);
        const cocos2d::Size now = director->getWinSize();
        EXPECT_FLOAT_EQ(now.height, c.design.height);
        EXPECT_NEAR(now.width, c.design.width, 1);
        EXPECT_EQ(AppConfig::getInstance()->getWinSize(), now);
        EXPECT_EQ(window->getContentSize(), now);
        EXPECT_FLOAT_EQ(page->getPositionX(), now.width / 2);
        EXPECT_FLOAT_EQ(page->getPositionY(), now.height - 80);
    }
    cocos2d::Device::setDPIOverride(0);
}

TEST_F(StartupTest, DelegatePostsFrameFileAndMessageNotifications) {
    AppDelegate app;
    std::vector<std::string> frames, files, messages;
    observe(NOTIFY_WINDOW_FRAME_CHANGED, frames);
    observe(NOTIFY_LOCAL_FILES_ADDED, files);
    observe(NOTIFY_PLATFORM_MESSAGE, messages);

    app.applicationWindowFrameChanged(120, 80, 1000, 700, 3.0f, 4.5f);
    // The settings are on disk at once.
    cocos2d::UserDefault::destroyInstance();
    EXPECT_EQ(UILocalConfig::getLocalConfig("app_frame_inited", ""), "1");
    EXPECT_EQ(UILocalConfig::getLocalConfig("app_frame_inited_left", ""), "120");
    EXPECT_EQ(UILocalConfig::getLocalConfig("app_frame_inited_top", ""), "80");
    EXPECT_EQ(UILocalConfig::getLocalConfig("app_frame_inited_width", ""), "1000");
    EXPECT_EQ(UILocalConfig::getLocalConfig("app_frame_inited_height", ""), "700");

    app.applicationOpenFile("/tmp/some folder/a.dcm");
    app.applicationOpenFile("");
    app.applicationDidReceiveMessage(2, "ignored");
    app.applicationDidReceiveMessage(1, "hello");
    stepFrames(10);
    EXPECT_EQ(frames, std::vector<std::string>({"{\"x\":\"3.000000\",\"y\":\"4.500000\"}"}));
    EXPECT_EQ(files, std::vector<std::string>({"/tmp/some folder/a.dcm", ""}));
    EXPECT_EQ(messages, std::vector<std::string>({"hello"}));
}

TEST_F(StartupTest, BackgroundStopsFramesAndForegroundRestartsThemAndPosts2028) {
    AppDelegate app;
    std::vector<std::string> foreground;
    observe(NOTIFY_APP_FOREGROUND, foreground);
    auto* director = cocos2d::Director::getInstance();
    director->runWithScene(cocos2d::Scene::create());
    stepFrames(2);

    app.applicationDidEnterBackground();
    const unsigned int frames = director->getTotalFrames();
    stepFrames(5);
    EXPECT_EQ(director->getTotalFrames(), frames);
    EXPECT_EQ(steps, std::vector<std::string>({"recordEvent(2)"}));

    app.applicationWillEnterForeground();
    stepFrames(8);
    EXPECT_GT(director->getTotalFrames(), frames);
    EXPECT_EQ(steps, std::vector<std::string>({"recordEvent(2)", "restartDiscovery", "refreshUpdateCheck",
                                               "showForegroundPages", "recordEvent(1)"}));
    EXPECT_EQ(foreground, std::vector<std::string>({"<none>"}));
}

TEST_F(StartupTest, StopAndCleanUpRunInOrderAndReleaseTheSingletons) {
    AppDelegate app;
    AppConfig::getInstance();
    NSUI::NSDataManager::getInstance();
    statApplication::getInstance()->start();
    // A measurement kept by the imaging SDK's measurement manager.
    auto* measurement = isImageSDK::ROILine::create();
    ASSERT_NE(measurement, nullptr);
    measurement->retain();
    const unsigned ownRefs = measurement->getReferenceCount();
    isImageSDK::isROIManager::getInstance()->addROI(measurement);
    ASSERT_EQ(measurement->getReferenceCount(), ownRefs + 1);
    UILocalConfig::setLocalConfigNoFlush("shell_unflushed", "kept");
    app.applicationStopServices();
    app.applicationWillTerminate();
    EXPECT_EQ(steps, std::vector<std::string>({"stopDiscovery", "stopCloudSync", "stopDataService",
                                               "stopPromotionalPages", "stopStatistics", "endAudio",
                                               "releaseImagingSDK", "releaseDicomLibrary",
                                               "releaseLayoutLoader"}));
    EXPECT_FALSE(AppConfig::hasInstance());
    EXPECT_EQ(statApplication::existingInstance(), nullptr) << "the statistics recorder outlived the stop";
    EXPECT_EQ(isImageSDK::isROIManager::existingInstance(), nullptr) << "the measurement manager outlived the clean-up";
    EXPECT_EQ(measurement->getReferenceCount(), ownRefs) << "the measurement manager kept its records";
    measurement->release();
    // Settings written without a flush reach the file at the clean-up.
    auto b64 = [](const std::string& text) {
        return cocos2d::safeBase64EncodeString(reinterpret_cast<const unsigned char*>(text.data()),
                                               static_cast<unsigned int>(text.size()));
    };
    const std::string file =
        cocos2d::FileUtils::getInstance()->getStringFromFile(cocos2d::UserDefault::getFilePath());
    EXPECT_NE(file.find(b64(b64("shell_unflushed")) + "\t" + b64(b64("kept"))), std::string::npos);
    EXPECT_EQ(NSUI::formatString("%d", 5), "5");  // formatting still works afterwards
    NSUI::releaseFormatBuffer();
}

TEST_F(StartupTest, StartupImageReplacesTheRunningScene) {
    makeResourceRoot("", "");
    const std::string root = cocos2d::FileUtils::getInstance()->getDefaultResourceRootPath();
    cocos2d::FileUtils::getInstance()->createDirectory(root + "res");
    makePicture(root + "res/", 1024, 768);
    cocos2d::FileUtils::getInstance()->renameFile(root + "res/1024x768.png", root + "res/startup.png");

    auto* director = cocos2d::Director::getInstance();
    cocos2d::Scene* before = cocos2d::Scene::create();
    director->runWithScene(before);
    stepFrames(1);
    AppDelegate app;
    app.showStartupImage();
    stepFrames(1);
    cocos2d::Scene* now = director->getRunningScene();
    ASSERT_NE(now, before);
    ASSERT_EQ(now->getChildrenCount(), 1u);
    auto* sprite = dynamic_cast<cocos2d::Sprite*>(now->getChildren().at(0));
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->getLocalZOrder(), -100);
    // 960 x 640 window: max(0.9375, 0.8333), centred.
    EXPECT_FLOAT_EQ(sprite->getScale(), 0.9375f);
    EXPECT_EQ(sprite->getPosition(), cocos2d::Vec2(480, 320));
}

TEST_F(StartupTest, TheDataServiceShowsItsMessagesInTheRunningScenesBoxUntilItStops) {
    cocos2d::Scene* scene = cocos2d::Scene::create();
    cocos2d::Director::getInstance()->runWithScene(scene);
    cocos2d::Director::getInstance()->stepFrames(1);
    ShellServices program;
    program.startDataService("0");
    serviceHooks::showMessage("the store port is busy", 5);
    cocos2d::Node* box = scene->getChildByName("messageBox");
    ASSERT_NE(box, nullptr);
    auto* text = dynamic_cast<cocos2d::ui::Text*>(box->getChildByNameDeep("messageBox.text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getString(), "the store port is busy");
    EXPECT_NE(scene->getChildByName("ns_fun_messageBox"), nullptr);
    program.stopDataService();
    serviceHooks::showMessage("after the stop", 5);
    EXPECT_EQ(text->getString(), "the store port is busy") << "the hook is back to the log";
}
