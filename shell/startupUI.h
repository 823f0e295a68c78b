// The splash scene: the start-up picture over the whole window and, two
// seconds after the scene has been entered, the deferred start-up of the
// program's services, once. The start-up ends by replacing the splash with
// the first scene.
#pragma once

#include <string>

#include "CCGeometry.h"
#include "CCNode.h"

namespace cocos2d {
class Scene;
class Sprite;
}

class startupUI : public cocos2d::Node {
public:
    static startupUI* create();
    // A new scene holding one startupUI, whatever its init returned.
    static cocos2d::Scene* createScene();

    bool init() override;
    void onEnterTransitionDidFinish() override;

    // The deferred start-up; the argument is not used.
    virtual void runDeferredStartup(float elapsed);

    // Places a picture of the given size so that it covers a window of the
    // given size: scale max(w/iw, h/ih); above 1 the picture stands on the
    // bottom edge (middle-bottom anchor at (w/2, 0)), else it is centred.
    static void coverWindow(cocos2d::Sprite* sprite, const cocos2d::Size& window);
    // The picture's full (untrimmed) size; 10 x 10 for no sprite or an
    // empty one.
    static cocos2d::Size pictureSize(cocos2d::Sprite* sprite);

    // The store port of "config.ini", "4587" when the entry is empty.
    static std::string storePortFromConfig(const std::string& text);
    // The discovery port of "config.ini" as a number; 12389 when the entry is
    // empty or names no usable port (0, negative, above 65535, not a number).
    static int discoveryPortFromConfig(const std::string& text);
    static constexpr const char* kDefaultStorePort = "4587";
    static constexpr int kDefaultDiscoveryPort = 12389;

    // Set by init, cleared when the start-up is scheduled.
    bool startPending = false;

    static constexpr float kStartupDelay = 2.0f;
    static const char* const kScheduleKey;
    // The splash picture.
    static const char* const kPicture;

    // While the splash shows: the engine draws its drawing states once off
    // screen (Director::warmUpDrawing).
    static void warmUpDrawing();

    // Once the first scene has been drawn: the splash picture's texture
    // leaves the texture cache unless something else holds it.
    static void afterFirstSceneDrawn();
};
