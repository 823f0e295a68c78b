#include "shell/startupUI.h"

#include <cstdlib>
#include <new>

#include "cocos2d.h"
#include "shell/config/AppConfig.h"
#include "shell/ShellServices.h"

const char* const startupUI::kScheduleKey = "_startupUIDeferred";
const char* const startupUI::kPicture = "res/startup.png";

namespace {
// The key of the one-shot timer that runs once the first scene is on screen.
const char* const kFirstFrameKey = "_startupUIFirstFrame";
// The key of the one-shot timer that runs once the splash is on screen.
const char* const kWarmUpKey = "_startupUIWarmUp";
int firstFrameTarget;
}  // namespace

startupUI* startupUI::create() {
    auto* node = new (std::nothrow) startupUI();
    if (node && node->init()) {
        node->autorelease();
        return node;
    }
    delete node;
    return nullptr;
}

cocos2d::Scene* startupUI::createScene() {
    auto* scene = cocos2d::Scene::create();
    auto* node = new (std::nothrow) startupUI();
    if (node) {
        node->init();
        node->autorelease();
        if (scene) scene->addChild(node);
    }
    return scene;
}

cocos2d::Size startupUI::pictureSize(cocos2d::Sprite* sprite) {
    if (!sprite) return cocos2d::Size(10.0f, 10.0f);
    cocos2d::Size size;
    if (cocos2d::SpriteFrame* frame = sprite->getSpriteFrame())
        size = frame->getOriginalSize();
    else
        // A sprite made from a picture file carries no frame in this engine:
        // its whole picture is its untrimmed frame.
        size = sprite->getContentSize();
    if (size.width <= 0 || size.height <= 0) return cocos2d::Size(10.0f, 10.0f);
    return size;
}

void startupUI::coverWindow(cocos2d::Sprite* sprite, const cocos2d::Size& window) {
    if (!sprite) return;
    const cocos2d::Size picture = pictureSize(sprite);
    sprite->setAnchorPoint(cocos2d::Vec2(0.5f, 0.5f));
    sprite->setPosition(cocos2d::Vec2(window.width / 2, window.height / 2));
    const float scaleX = window.width / picture.width;
    const float scaleY = window.height / picture.height;
    const float scale = scaleX > scaleY ? scaleX : scaleY;
    if (scale > 1.0f) {
        sprite->setAnchorPoint(cocos2d::Vec2(0.5f, 0.0f));
        sprite->setPosition(cocos2d::Vec2(window.width / 2, 0.0f));
    }
    sprite->setScale(scale);
}

bool startupUI::init() {
    if (!cocos2d::Node::init()) return false;
    const cocos2d::Size window = cocos2d::Director::getInstance()->getWinSize();
    // Without the picture the splash stays empty; the start-up goes on.
    if (auto* sprite = cocos2d::Sprite::create(kPicture)) {
        coverWindow(sprite, window);
        addChild(sprite);
    }
    startPending = true;
    return true;
}

void startupUI::onEnterTransitionDidFinish() {
    cocos2d::Node::onEnterTransitionDidFinish();
    if (!startPending) return;
    startPending = false;
    // The delay counts from the entry: the splash's first drawing (the
    // driver compiles its first shaders then) runs within it, not before it.
    getScheduler()->scheduleFromNow([this](float elapsed) { runDeferredStartup(elapsed); }, this, 0.0f, 0,
                                    kStartupDelay, !isRunning(), kScheduleKey);
    cocos2d::log("orvexa: splash shown");
    // The splash's time is idle: once it is on screen (a timer made now
    // fires at the next frame's update, after the splash's first drawing),
    // the driver prepares what the first scene will draw with, so that its
    // first frame does not wait for it.
    getScheduler()->schedule([](float) { warmUpDrawing(); }, this, 0.0f, 0, 0.0f, !isRunning(), kWarmUpKey);
}

void startupUI::warmUpDrawing() {
    if (cocos2d::Director::getInstance()->warmUpDrawing()) cocos2d::log("orvexa: splash: drawing states prepared");
}

void startupUI::afterFirstSceneDrawn() {
    // The splash picture is not shown again (a later start-up image loads it
    // anew): its texture goes once nothing but the cache holds it.
    cocos2d::TextureCache* textures = cocos2d::TextureCache::getInstance();
    cocos2d::Texture2D* picture = textures->getTextureForKey(kPicture);
    if (picture && picture->getReferenceCount() == 1) textures->removeTexture(picture);
}

std::string startupUI::storePortFromConfig(const std::string& text) {
    return text.empty() ? std::string(kDefaultStorePort) : text;
}

int startupUI::discoveryPortFromConfig(const std::string& text) {
    const int port = std::atoi(text.c_str());
    return port > 0 && port <= 65535 ? port : kDefaultDiscoveryPort;
}

void startupUI::runDeferredStartup(float) {
    AppConfig* config = AppConfig::getInstance();
    config->loadTables();
    cocos2d::log("orvexa: start-up: text and configuration tables loaded");

    ShellServices& services = shellServices();
    services.startPromotionalPages();
    services.loadVolumePresets();
    services.registerDicomCallbacks();
    services.startDataService(storePortFromConfig(config->getConfig("c_store_port")));
    services.startCloudSync();
    services.scheduleDataManager();
    services.startSessionPoll();
    services.startStatistics();
    cocos2d::Scene* first = services.createFirstScene();
    services.showLaunchPages();
    services.startDiscovery(discoveryPortFromConfig(config->getConfig("quick_link_port")));
    services.recordEvent(0);
    services.preloadSounds();

    if (first) {
        cocos2d::Director* director = cocos2d::Director::getInstance();
        director->replaceScene(first);
        cocos2d::log("orvexa: start-up: splash replaced by the first scene");
        // The scene is drawn at the end of this frame; a timer made now fires
        // at the next frame's update, after that drawing.
        director->getScheduler()->schedule(
            [](float) {
                cocos2d::log("orvexa: first scene drawn");
                afterFirstSceneDrawn();
            },
            &firstFrameTarget, 0.0f, 0, 0.0f, false, kFirstFrameKey);
    }
}
