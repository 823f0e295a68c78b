#include "imaging/actors/isActorCrossLine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "imaging/actors/isCamera.h"
#include "imaging/actors/isNodeLine.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"

using cocos2d::Vec3;

namespace isImageSDK {

namespace {

const char* const kHideKey = "_is_actor_crossline";
// Half a second after a rebuild the lines go.
constexpr float kHideDelay = 0.5f;
// The gap around the cursor point, window pixels, and its least world size.
constexpr float kGapPixels = 30;
constexpr float kMinimumGap = 2;
constexpr float kLineLength = 10000;

std::string formatFloat(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", double(value));
    return text;
}

}  // namespace

isActorCrossLine* isActorCrossLine::create()
{
    auto* actor = new (std::nothrow) isActorCrossLine();
    if (actor && actor->init()) {
        actor->autorelease();
        return actor;
    }
    delete actor;
    return nullptr;
}

isActorCrossLine::~isActorCrossLine() { isActorCrossLine::cleanup(); }

bool isActorCrossLine::init()
{
    isActorObject::init();
    lineNode = nullptr;
    lineVisible = false;
    colourIndex = 0;
    dirty = false;
    keepFocusFrame = false;
    plane = cocos2d::Mat4::IDENTITY;
    return true;
}

void isActorCrossLine::cleanup()
{
    isActorObject::cleanup();
    lineNode = nullptr;  // released with the scene-node list
    // Also at exit, after the director may have gone.
    if (cocos2d::Director::hasInstance()) cocos2d::Director::getInstance()->getScheduler()->unschedule(kHideKey, this);
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
}

void isActorCrossLine::setInput(isActorHost* value)
{
    isActorObject::setInput(value);
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    centre->removeObserver(this);
    if (!window) return;
    centre->addObserver(
        this, getWindowNode(),
        [this](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData* data) {
            if (data) onPlane(data->text);
        },
        NOTIFY_CROSSLINE_MOUSE_POS);
    centre->addObserver(
        this, getWindowNode(), [this](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) { redraw(); },
        NOTIFY_RENDER_WINDOW_EVENT_9113);
    centre->addObserver(
        this, getWindowNode(), [this](cocos2d::Ref*, unsigned int, NSUI::NSNotificationData*) { dirty = true; },
        NOTIFY_CROSSLINE_UPDATE);
}

void isActorCrossLine::onPlane(const std::string& text)
{
    // An absent key reads 0.
    auto read = [&text](const char* key) {
        return float(std::strtod(NSUI::UIJson::getJsonValue(text, key).c_str(), nullptr));
    };
    const char* keys[4][3] = {{"nx1", "nx2", "nx3"}, {"ny1", "ny2", "ny3"}, {"nz1", "nz2", "nz3"}, {"x", "y", "z"}};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 3; ++row) plane.m[column * 4 + row] = read(keys[column][row]);
    dirty = true;
}

cocos2d::Color4F isActorCrossLine::orientationColour(int index)
{
    switch (index) {
    case 0: return cocos2d::Color4F::MAGENTA;
    case 1: return cocos2d::Color4F::ORANGE;
    default: return cocos2d::Color4F::BLUE;
    }
}

void isActorCrossLine::setLineVisible(bool visible)
{
    if (!lineNode) {
        lineNode = isNodeLine::create();
        if (!lineNode) return;
        addSceneNode(lineNode);
        lineNode->setLineWidth(4);
    }
    if (visible != lineVisible) {
        lineVisible = visible;
        lineNode->setVisible(visible);
    }
}

void isActorCrossLine::showFocusFrame(int flag)
{
    if (!window) return;
    const cocos2d::Size size = getWindowNode()->getContentSize();
    const cocos2d::Vec2 place = getWindowNode()->getWorldPosition();
    const cocos2d::Color4F colour = orientationColour(colourIndex);
    std::string text;
    NSUI::UIJson::setJsonValue(text, "width", formatFloat(size.width));
    NSUI::UIJson::setJsonValue(text, "height", formatFloat(size.height));
    NSUI::UIJson::setJsonValue(text, "x", formatFloat(place.x));
    NSUI::UIJson::setJsonValue(text, "y", formatFloat(place.y));
    NSUI::UIJson::setJsonValue(text, "r", formatFloat(colour.r));
    NSUI::UIJson::setJsonValue(text, "g", formatFloat(colour.g));
    NSUI::UIJson::setJsonValue(text, "b", formatFloat(colour.b));
    NSUI::UIJson::setJsonValue(text, "f", flag ? "1" : "0");
    NSUI::NSNotificationCenter::getInstance()->postString(this, NOTIFY_IMAGE_BOX, text, nullptr, true);
}

void isActorCrossLine::hideFocusFrame()
{
    if (keepFocusFrame) return;
    NSUI::NSNotificationCenter::getInstance()->postNotification(this, NOTIFY_IMAGE_BOX_HIDE, nullptr, 0, true);
}

void isActorCrossLine::redraw()
{
    if (!dirty || !window) return;
    if (lineNode && lineVisible) {
        lineNode->clearLines();
        lineNode->setVisible(true);
        float gap = kMinimumGap;
        if (isCamera* camera = window->getMainCamera()) {
            Vec3 p0, p1;
            camera->screenToWorld(Vec3(0, 0, 1), p0);
            camera->screenToWorld(Vec3(0, kGapPixels, 1), p1);
            gap = std::max(p0.distance(p1), kMinimumGap);
        }
        cocos2d::Color4F first, second;
        switch (colourIndex) {
        case 0:
            first = orientationColour(2);
            second = orientationColour(1);
            break;
        case 1:
            first = orientationColour(2);
            second = orientationColour(0);
            break;
        default:
            first = orientationColour(1);
            second = orientationColour(0);
            break;
        }
        const Vec3 p(plane.m[12], plane.m[13], plane.m[14]);
        const Vec3 a(plane.m[0], plane.m[1], plane.m[2]);
        const Vec3 b(plane.m[4], plane.m[5], plane.m[6]);
        lineNode->addLine(p + a * gap, p + a * kLineLength, first);
        lineNode->addLine(p - a * gap, p - a * kLineLength, first);
        lineNode->addLine(p + b * gap, p + b * kLineLength, second);
        lineNode->addLine(p - b * gap, p - b * kLineLength, second);
        scheduleHide(true);
    }
    dirty = false;
}

void isActorCrossLine::scheduleHide(bool on)
{
    cocos2d::Scheduler* scheduler = cocos2d::Director::getInstance()->getScheduler();
    if (on)
        scheduler->schedule([this](float) { hideLines(); }, this, kHideDelay, 1, 0, false, kHideKey);
    else
        scheduler->unschedule(kHideKey, this);
}

void isActorCrossLine::hideLines()
{
    if (!lineNode) return;
    lineVisible = false;
    lineNode->setVisible(false);
}

}  // namespace isImageSDK
