// The text of a measurement in a render window: one line on a
// half-transparent black background, which the user can drag elsewhere and,
// for label measurements, tap to edit in an isEditMsg.
#pragma once

#include "imaging/actors/isNodeObject.h"
#include "ui/UILayout.h"
#include "ui/UIText.h"

namespace isImageSDK {

class isEditMsg;
class ROIData;

class isNodeText : public cocos2d::ui::Text, public isNodeObject {
public:
    static isNodeText* create();
    bool init() override;

    // Also keeps a relative layout parameter's margin at the new place, so
    // that the parent's relative layout leaves the text where it was put.
    void setPosition(const cocos2d::Vec2& position) override;
    using cocos2d::ui::Text::setPosition;
    void cleanup() override;

    bool onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) override;
    void onTouchMoved(cocos2d::Touch* touch, cocos2d::Event* event) override;
    void onTouchEnded(cocos2d::Touch* touch, cocos2d::Event* event) override;
    void onTouchCancelled(cocos2d::Touch* touch, cocos2d::Event* event) override;

    // Opens the editor on the nearest of the parent, grandparent and
    // great-grandparent at least 400 points wide (the last one tried when
    // none is), at its top centre. Null when the text has no parent.
    isEditMsg* openEditor();

    // The measurement actor that hears of released touches and edits; not
    // retained, addressed by its reference id only.
    void setOwner(cocos2d::Ref* owner);
    unsigned int getOwnerId() const { return ownerId; }
    // The record whose label the text shows, handed to the editor; not
    // retained (the owner holds it while the text exists).
    void setRecord(ROIData* value) { record = value; }
    void setEditable(bool on) { editable = on; }
    bool isEditable() const { return editable; }
    bool isDragged() const { return dragged; }
    void setDragged(bool on) { dragged = on; }
    cocos2d::ui::Layout* getBackground() const { return background; }

protected:
    isNodeText() = default;
    void onSizeChanged() override;

private:
    bool dragged = false;
    bool tapCandidate = true;
    cocos2d::ui::Layout* background = nullptr;
    bool editable = false;
    unsigned int ownerId = 0;
    ROIData* record = nullptr;
};

}  // namespace isImageSDK
