// The items of a view's overlay: texts that show prefix + value + suffix
// and rewrite the value when the notification they follow reaches their
// render window, and cine buttons that post their command when touched and
// follow the image node's cine state. Engine thread only.
#pragma once

#include <string>

#include "cocos2d.h"
#include "nsui/widgets/UIControlBase.h"
#include "ui/UIButton.h"
#include "ui/UIText.h"

namespace isImageSDK {

// What both item kinds carry.
class isNodeOverlay {
public:
    enum Kind { kText = 1, kButton = 2 };
    virtual ~isNodeOverlay() = default;
    // The notification id followed, or the DICOM-information id that fills
    // the item; NOTIFY_OVERLAY_LABEL means none.
    int id = 0;
    int kind = 0;
};

class isNodeOverlayText : public cocos2d::ui::Text, public NSUI::UIControlBase, public isNodeOverlay {
public:
    static isNodeOverlayText* create();

    bool init() override;
    void cleanup() override;
    bool onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) override;

    // Follows id (when it is an overlay notification) at the window.
    void setContent(const std::string& value, const std::string& prefix, const std::string& suffix, int id,
                    bool touchable);
    // Shows prefix + value + suffix; the stored value stays.
    void setValue(const std::string& value);
    // Takes the payload of the followed notification id directly, as its
    // delivery would.
    void receive(int id, const void* data) { onNotification(id, data); }
    // Touch off, texts emptied, no observer left.
    void reset();
    void setWindow(cocos2d::Node* value) { window = value; }

    const std::string& getPrefix() const { return prefix; }
    const std::string& getSuffix() const { return suffix; }

protected:
    isNodeOverlayText() = default;
    void show(const std::string& text);
    void onNotification(int id, const void* data);

    std::string prefix;
    std::string suffix;
    std::string value;
    bool touchable = false;
    cocos2d::Node* window = nullptr;  // the render window; not retained
};

class isNodeOverlaySprite : public cocos2d::ui::Button, public isNodeOverlay {
public:
    static isNodeOverlaySprite* create();

    bool init() override;
    void cleanup() override;
    bool onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) override;
    const cocos2d::Size& getContentSize() const override { return contentSize; }

    // id NOTIFY_CINE_STATE: play/pause; NOTIFY_CINE_PREV: previous;
    // NOTIFY_CINE_NEXT: next.
    void setButton(const std::string& normal, const std::string& pressed, int id, const std::string& disabled);
    // Scales the image to 0.8 of the row.
    void setRowHeight(float height);
    void setWindow(cocos2d::Node* value) { window = value; }
    int getImageHeight() const { return imageHeight; }
    // The image shown (normal state), as loaded.
    const std::string& getNormalImage() const { return normalImage; }

protected:
    isNodeOverlaySprite() = default;

    cocos2d::Node* window = nullptr;  // the render window; not retained
    int rowHeight = 10;
    int imageHeight = 10;
    cocos2d::Size contentSize;
    std::string normalImage;
};

}  // namespace isImageSDK
