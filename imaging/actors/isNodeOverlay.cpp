#include "imaging/actors/isNodeOverlay.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "imaging/data/isNotificationIds.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "ui/UILayout.h"

using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;
using NSUI::UIJson;

namespace isImageSDK {

namespace {

constexpr int kTopmost = 5000;  // above the window's own nodes

bool isFollowedId(int id)
{
    switch (id) {
    case NOTIFY_OVERLAY_MOUSE_POS:
    case NOTIFY_OVERLAY_WINDOW_LEVEL:
    case NOTIFY_OVERLAY_SLICE_INDEX:
    case NOTIFY_OVERLAY_VIEW_TEXT:
    case NOTIFY_OVERLAY_POSITION:
    case NOTIFY_OVERLAY_THICKNESS:
    case NOTIFY_VIEW_LOAD_PROGRESS: return true;
    default: return false;
    }
}

void relayoutParent(cocos2d::Node* node)
{
    if (auto* layout = dynamic_cast<cocos2d::ui::Layout*>(node->getParent())) layout->requestDoLayout();
}

std::string format(const char* fmt, double a)
{
    char text[128];
    std::snprintf(text, sizeof text, fmt, a);
    return text;
}

double number(const std::string& json, const char* key)
{
    return std::strtod(UIJson::getJsonValue(json, key).c_str(), nullptr);
}

}  // namespace

// ---- text ----------------------------------------------------------------

isNodeOverlayText* isNodeOverlayText::create()
{
    auto* item = new (std::nothrow) isNodeOverlayText();
    if (item && item->init()) {
        item->autorelease();
        return item;
    }
    delete item;
    return nullptr;
}

bool isNodeOverlayText::init()
{
    if (!Text::init()) return false;
    owner = this;
    kind = kText;
    prefix.clear();
    suffix.clear();
    value.clear();
    touchable = false;
    id = NOTIFY_OVERLAY_LABEL;
    setTextVerticalAlignment(cocos2d::TextVAlignment::TOP);
    enableShadow(cocos2d::Color4B::BLACK, cocos2d::Size(1, -1), 0);
    return true;
}

void isNodeOverlayText::cleanup()
{
    Text::cleanup();
    reset();
}

void isNodeOverlayText::reset()
{
    setTouchEnabled(false);
    touchable = false;
    prefix.clear();
    suffix.clear();
    value.clear();
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
}

void isNodeOverlayText::show(const std::string& given)
{
    // One line per item: control characters of the file's values (a name
    // with a line feed or ESC) are shown as nothing.
    const std::string text = NSUI::oneLineText(given);
    // The same text again (a linked step re-posts the unchanged ones) keeps
    // its glyphs and its row's layout.
    if (text == getString()) return;
    setString(text);
    relayoutParent(this);
}

void isNodeOverlayText::setValue(const std::string& shown) { show(prefix + shown + suffix); }

void isNodeOverlayText::setContent(const std::string& newValue, const std::string& newPrefix,
                                   const std::string& newSuffix, int newId, bool newTouchable)
{
    reset();
    prefix = newPrefix;
    suffix = newSuffix;
    value = newValue;
    touchable = newTouchable;
    id = newId;
    if (isFollowedId(id) && window) {
        NSNotificationCenter::getInstance()->addObserver(
            this, window,
            [this](cocos2d::Ref*, unsigned int got, NSNotificationData* data) { onNotification(int(got), data); }, id);
    }
    if (touchable) {
        setTouchEnabled(true);
        if (window) setLocalZOrder(window->getLocalZOrder() + kTopmost);
    }
    show(prefix + value + suffix);
}

void isNodeOverlayText::onNotification(int got, const void* payload)
{
    const auto* data = static_cast<const NSNotificationData*>(payload);
    const std::string text = data ? data->text : std::string();
    const float f = data ? data->floatValue : 0.0f;
    switch (got) {
    case NOTIFY_OVERLAY_MOUSE_POS: {
        char s[160];
        std::snprintf(s, sizeof s, "x:%.1f,y:%.1f,z:%.1f ", number(text, "x"), number(text, "y"), number(text, "z"));
        show(prefix + s + suffix);
        break;
    }
    case NOTIFY_OVERLAY_WINDOW_LEVEL:
        show(prefix + UIJson::getJsonValue(text, "ww") + " " + UIJson::getJsonValue(text, "wl") + " " + suffix);
        break;
    case NOTIFY_OVERLAY_SLICE_INDEX: {
        const int index = UIJson::getJsonInt(text, "index", 0);
        const int count = UIJson::getJsonInt(text, "count", 0);
        if (index < 0 && count <= 0) {
            setVisible(false);
        } else {
            setVisible(true);
            show(prefix + std::to_string(index) + "/" + std::to_string(count) + " " + suffix);
        }
        break;
    }
    case NOTIFY_OVERLAY_VIEW_TEXT:
    case NOTIFY_OVERLAY_POSITION: show(prefix + text); break;
    case NOTIFY_OVERLAY_THICKNESS: show(prefix + format("%.2f", f)); break;
    case NOTIFY_VIEW_LOAD_PROGRESS:
        if (f > 0.999f) {
            setVisible(false);
            show("");
        } else {
            show(format("(%.0f%%)", double(f) * 100) + " ");
        }
        break;
    default: break;
    }
    relayoutParent(this);
}

bool isNodeOverlayText::onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event)
{
    const bool taken = Text::onTouchBegan(touch, event);
    if (isTouchEnabled() && taken && id == NOTIFY_OVERLAY_WINDOW_LEVEL)
        NSNotificationCenter::getInstance()->postNotificationTo(this, NOTIFY_WL_INPUT, nullptr, window, false);
    return taken;
}

// ---- button --------------------------------------------------------------

isNodeOverlaySprite* isNodeOverlaySprite::create()
{
    auto* item = new (std::nothrow) isNodeOverlaySprite();
    if (item && item->init()) {
        item->autorelease();
        return item;
    }
    delete item;
    return nullptr;
}

bool isNodeOverlaySprite::init()
{
    if (!Button::init()) return false;
    rowHeight = 10;
    imageHeight = 10;
    kind = kButton;
    id = NOTIFY_OVERLAY_LABEL;
    setAnchorPoint(cocos2d::Vec2::ANCHOR_BOTTOM_RIGHT);
    return true;
}

void isNodeOverlaySprite::cleanup()
{
    Button::cleanup();
    if (auto* centre = NSNotificationCenter::existingInstance()) centre->removeObserver(this);
}

void isNodeOverlaySprite::setButton(const std::string& normal, const std::string& pressed, int newId,
                                    const std::string& disabled)
{
    auto* centre = NSNotificationCenter::getInstance();
    centre->removeObserver(this);
    auto follow = [this, centre](int followed) {
        if (!window) return;
        centre->addObserver(
            this, window,
            [this](cocos2d::Ref*, unsigned int got, NSNotificationData* data) {
                const int on = data ? data->intValue : 0;
                if (int(got) == NOTIFY_CINE_STATE) {
                    const char* image = on > 0 ? "imageSDK/pause.png" : "imageSDK/play.png";
                    loadTextures(image, image);
                    normalImage = image;
                } else {
                    setVisible(on > 0);
                }
            },
            followed);
    };
    switch (newId) {
    case NOTIFY_CINE_STATE:
        follow(NOTIFY_CINE_STATE);
        follow(NOTIFY_CINE_PLAY_ENABLED);
        id = newId;
        break;
    case NOTIFY_CINE_PREV:
        follow(NOTIFY_CINE_PREV_ENABLED);
        id = newId;
        break;
    case NOTIFY_CINE_NEXT:
        follow(NOTIFY_CINE_NEXT_ENABLED);
        id = newId;
        break;
    default: break;
    }
    loadTextures(normal, pressed, disabled);
    normalImage = normal;
    imageHeight = int(getNormalTextureSize().height);
    if (window) setLocalZOrder(window->getLocalZOrder() + kTopmost);
    relayoutParent(this);
}

void isNodeOverlaySprite::setRowHeight(float height)
{
    rowHeight = int(height);
    // An image that did not load has no height to scale from.
    const float scale = imageHeight > 0 ? float(rowHeight) / float(imageHeight) * 0.8f : 1.0f;
    setScale(scale);
    if (scale > 0) setTouchScaled(1, 1 / scale);
    contentSize = cocos2d::Size(float(rowHeight) * 1.5f, float(rowHeight));
}

bool isNodeOverlaySprite::onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event)
{
    const bool taken = Button::onTouchBegan(touch, event);
    if (!isTouchEnabled() || !taken) return taken;
    int command = 0;
    switch (id) {
    case NOTIFY_CINE_STATE: command = NOTIFY_CINE_TOGGLE; break;
    case NOTIFY_CINE_PREV: command = NOTIFY_CINE_PREV; break;
    case NOTIFY_CINE_NEXT: command = NOTIFY_CINE_NEXT; break;
    default: break;
    }
    if (command) NSNotificationCenter::getInstance()->postNotificationTo(this, command, nullptr, window, true);
    return taken;
}

}  // namespace isImageSDK
