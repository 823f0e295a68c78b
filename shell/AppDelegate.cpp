#include "shell/AppDelegate.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "cloud/ossCloud.h"
#include "cocos2d.h"
#include "nsui/NSSingletons.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/messaging/NSDataManager.h"
#include "nsui/messaging/NSHttpClient.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/UIControlGenerater.h"
#include "objstore/objstore.h"
#include "shell/config/AppConfig.h"
#include "shell/AppFrame.h"
#include "shell/ShellServices.h"
#include "shell/startupUI.h"

using NSUI::UILocalConfig;

namespace {

// The platform queries' window: the size the configuration keeps and the DPI
// measured when the window was made (the measurement needs the engine thread).
class WindowScreenInfo : public NSUI::ScreenInfoSource {
public:
    explicit WindowScreenInfo(float measuredDpi) : measured(measuredDpi) {}
    void windowSize(float& width, float& height) override {
        const cocos2d::Size size = appWindowSize();
        width = size.width;
        height = size.height;
    }
    float dpi() override { return measured.load(); }

private:
    std::atomic<float> measured;
};

// "www.example.org" of "https://www.example.org/path".
std::string siteOf(const std::string& url) {
    std::string site = url;
    const size_t scheme = site.find("://");
    if (scheme != std::string::npos) site = site.substr(scheme + 3);
    const size_t slash = site.find('/');
    if (slash != std::string::npos) site.resize(slash);
    return site;
}

// Pop-up windows cover the window again. Across, each child keeps its place
// in proportion (a centred page stays centred); up and down, a page hanging
// from the top keeps its distance from the top, any other child its place in
// proportion.
void refitPopupWindows(cocos2d::Node* node, const cocos2d::Size& before, const cocos2d::Size& now) {
    if (!node || before.width <= 0 || before.height <= 0) return;
    if (auto* window = dynamic_cast<NSUI::NSResponseWindow*>(node)) {
        window->setContentSize(now);
        for (cocos2d::Node* child : window->getChildren()) {
            cocos2d::Vec2 at = child->getPosition();
            at.x *= now.width / before.width;
            at.y =
                child->getAnchorPoint().y == 1 ? at.y + now.height - before.height : at.y * now.height / before.height;
            child->setPosition(at);
        }
    }
    for (cocos2d::Node* child : node->getChildren()) refitPopupWindows(child, before, now);
}

}  // namespace

void AppDelegate::windowResized(float dpi) {
    cocos2d::Director* director = cocos2d::Director::getInstance();
    cocos2d::GLView* view = director->getOpenGLView();
    if (!view || !AppConfig::hasInstance()) return;
    AppConfig* config = AppConfig::getInstance();
    const cocos2d::Size before = config->getWinSize();
    // The same rule as at start: the design size follows the frame, so that a
    // smaller window shows the same points smaller, never cut off.
    config->setDesignSize(designSizeForFrame(view->getFrameSize(), dpi));
    const cocos2d::Size design = config->getDesignSize();
    view->setDesignResolutionSize(design.width, design.height, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
    const cocos2d::Size now = director->getWinSize();
    config->setWinSize(now);
    refitPopupWindows(director->getRunningScene(), before, now);
    cocos2d::log("orvexa: window resized to %dx%d, design size %dx%d", static_cast<int>(view->getFrameSize().width),
                 static_cast<int>(view->getFrameSize().height), static_cast<int>(now.width),
                 static_cast<int>(now.height));
}

std::string AppDelegate::windowTitle(const std::string& appName) {
    return appName + "Orvexa - DICOM Viewer  " + siteOf(AppConfig::getServerUrl());
}

void AppDelegate::initGLContextAttrs() {
    cocos2d::GLContextAttrs attrs;
    attrs.redBits = 8;
    attrs.greenBits = 8;
    attrs.blueBits = 8;
    attrs.alphaBits = 8;
    attrs.depthBits = 24;
    attrs.stencilBits = 8;
    cocos2d::GLView::setGLContextAttrs(attrs);
}

bool AppDelegate::applicationDidFinishLaunching() {
    // Nothing may format text before the shared buffer exists.
    NSUI::createFormatBuffer();
    // The centre schedules its dispatch on the engine thread; every service
    // posts to it, so it comes first.
    NSUI::NSNotificationCenter::getInstance();
    // libcurl's process-wide set-up, here on the engine thread before any
    // worker can start a transfer.
    objstore::globalInit();
    ossCloud::Environment cloudEnvironment;
    cloudEnvironment.config = [](const std::string& key) {
        return AppConfig::hasInstance() ? AppConfig::getInstance()->copyConfig(key) : std::string();
    };
    cloudEnvironment.chineseLanguage = [] {
        cocos2d::Application* app = cocos2d::Application::getInstance();
        return app && app->getCurrentLanguage() == cocos2d::LanguageType::CHINESE;
    };
    ossCloud::setDefaultEnvironment(cloudEnvironment);

    AppConfig* config = AppConfig::getInstance();
    cocos2d::Director* director = cocos2d::Director::getInstance();

    WindowRect rect;
    if (!director->getOpenGLView()) {
        rect = savedOrFirstRunRect();
        cocos2d::Label::enableAccurateShow(true);
        const std::string title = windowTitle(config->getText("appName"));
        cocos2d::GLView* view = cocos2d::GLViewImpl::createWithRect(
            title, cocos2d::Rect(static_cast<float>(rect.left), static_cast<float>(rect.top),
                                 static_cast<float>(rect.width), static_cast<float>(rect.height)),
            1.0f);
        if (!view) {
            cocos2d::log("orvexa: the main window could not be made");
            return false;
        }
        director->setOpenGLView(view);
        // The window manager has framed the window once it is shown: the
        // whole frame, title bar included, goes inside the work area (a
        // first run placed at the desktop's corner, a saved frame from a
        // larger screen).
        cocos2d::GLView::Placement placed{};
        if (view->keepFrameInWorkArea(&placed)) {
            rect.left = placed.left;
            rect.top = placed.top;
            rect.width = placed.width;
            rect.height = placed.height;
        }
    }
    cocos2d::GLView* view = director->getOpenGLView();

    const std::vector<std::string> searchPaths = {"res/pad", "app", "imageSDK", "uitool", "http"};

    const float dpi = static_cast<float>(cocos2d::Device::getDPI());
    config->setDesignSize(designSizeForFrame(view->getFrameSize(), dpi));

    cocos2d::FileUtils::getInstance()->setSearchPaths(searchPaths);

    const cocos2d::Size design = config->getDesignSize();
    view->setDesignResolutionSize(design.width, design.height, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
    director->setContentScaleFactor(1.0f);

    config->setWinSize(director->getWinSize());
    NSUI::setScreenInfoSource(std::make_shared<WindowScreenInfo>(dpi));
    // A resized window: the design size first (a fixed priority below 0 runs
    // before the scenes' own listeners, which then lay themselves out).
    director->getEventDispatcher()->addEventListenerWithFixedPriority(
        cocos2d::EventListenerCustom::create(cocos2d::GLView::EVENT_WINDOW_RESIZED,
                                             [dpi](cocos2d::EventCustom*) { windowResized(dpi); }),
        -1);

    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    frames->addSpriteFramesWithFile("uitool/uitool.plist");
    NSUI::loadWidgetSpriteSheet();
    frames->addSpriteFramesWithFile("res/chat.plist");
    frames->addSpriteFramesWithFile("res/res.plist");
    frames->addSpriteFramesWithFile("app/preset.plist");
    frames->addSpriteFramesWithFile("res/viewerTools.plist");

    director->setDisplayStats(false);

    const cocos2d::Size winSize = config->getWinSize();
    const float interval = NSUI::isSmallScreen() ? 1.0f / 30.0f : 1.0f / 60.0f;
    director->setAnimationInterval(interval);
    cocos2d::log("orvexa: window %dx%d at (%d, %d), DPI %d, design size %dx%d, frame interval 1/%d s",
                 static_cast<int>(view->getFrameSize().width), static_cast<int>(view->getFrameSize().height),
                 rect.left, rect.top, static_cast<int>(dpi), static_cast<int>(winSize.width),
                 static_cast<int>(winSize.height), static_cast<int>(1.0f / interval + 0.5f));

    director->runWithScene(startupUI::createScene());
    return true;
}

void AppDelegate::applicationDidEnterBackground() {
    cocos2d::Director::getInstance()->stopAnimation();
    shellServices().recordEvent(2);
    cocos2d::log("orvexa: gone to the background");
}

void AppDelegate::applicationWillEnterForeground() {
    cocos2d::Director::getInstance()->startAnimation();
    ShellServices& services = shellServices();
    services.restartDiscovery();
    services.refreshUpdateCheck();
    services.showForegroundPages();
    services.recordEvent(1);
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_APP_FOREGROUND, nullptr, 0, true);
    cocos2d::log("orvexa: back in the foreground");
}

void postLocalFilesAdded(const std::string& path) {
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_LOCAL_FILES_ADDED, path, nullptr, false);
}

void AppDelegate::applicationOpenFile(const char* path) {
    const std::string text = path ? path : "";
    postLocalFilesAdded(text);
    cocos2d::log("orvexa: file handed over: %s", text.c_str());
}

void AppDelegate::applicationDidReceiveMessage(int kind, const std::string& text) {
    if (kind != 1) return;
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_PLATFORM_MESSAGE, text, nullptr, false);
}

void AppDelegate::applicationWindowFrameChanged(int left, int top, int width, int height, float x, float y) {
    // A drag sends many of these: the five values go to the settings file in
    // one write (each write is a whole atomic rewrite with its syncs).
    UILocalConfig::setLocalConfigNoFlush("app_frame_inited", "1");
    UILocalConfig::setLocalConfigNoFlush("app_frame_inited_left", NSUI::formatString("%i", left));
    UILocalConfig::setLocalConfigNoFlush("app_frame_inited_top", NSUI::formatString("%i", top));
    UILocalConfig::setLocalConfigNoFlush("app_frame_inited_width", NSUI::formatString("%i", width));
    UILocalConfig::setLocalConfig("app_frame_inited_height", NSUI::formatString("%i", height));

    std::string json;
    NSUI::UIJson::setJsonDouble(json, "x", x);
    NSUI::UIJson::setJsonDouble(json, "y", y);
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_WINDOW_FRAME_CHANGED, json, nullptr, true);
}

void AppDelegate::showStartupImage() {
    cocos2d::Director* director = cocos2d::Director::getInstance();
    director->popToRootScene();
    const cocos2d::Size window = director->getWinSize();
    auto* scene = cocos2d::Scene::create();
    if (!scene) return;
    if (auto* sprite = cocos2d::Sprite::create("res/startup.png")) {
        startupUI::coverWindow(sprite, window);
        scene->addChild(sprite, -100);
    }
    director->replaceScene(scene);
}

void AppDelegate::applicationStopServices() {
    ShellServices& services = shellServices();
    services.stopDiscovery();
    services.stopCloudSync();
    services.stopDataService();
    services.stopPromotionalPages();
    services.stopStatistics();
    cocos2d::log("orvexa: services stopped");
}

void AppDelegate::applicationWillTerminate() {
    ShellServices& services = shellServices();
    services.endAudio();
    services.releaseImagingSDK();
    services.releaseDicomLibrary();
    services.releaseLayoutLoader();
    AppConfig::destroyInstance();
    // Settings written without a flush (the first run's version and
    // identifier) would otherwise be lost when no later write flushed them.
    cocos2d::UserDefault::getInstance()->flush();
    purgeApplicationSingletons();
    cocos2d::log("orvexa: clean-up done");
}

void purgeApplicationSingletons() {
    // The picture loader first: the targets of its dropped jobs are released
    // while the centre and the HTTP client they may reach still exist.
    NSUI::stopImageLoader();
    NSUI::NSDataManager::destroyInstance();
    NSUI::NSHttpClient::destroyInstance();
    NSUI::NSNotificationCenter::destroyInstance();
    // The toolkit's own clean-up frees the formatting buffer; nothing formats
    // after it.
    NSUI::purgeSingletons();
}
