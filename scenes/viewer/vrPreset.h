// The volume-rendering preset list: the presets that suit the series on
// show, each as a thumbnail rendered from that series with its name, three
// to a row. It asks renderPresetThumbnails for them and lists each
// NOTIFY_VR_IMAGE_READY (9140) addressed to it as it arrives; touching a
// thumbnail posts NOTIFY_VR_PRESET_SELECTED (9141) with a copy of that
// preset to the target view grid.
#pragma once

#include <string>

#include "CCLayer.h"
#include "imaging/volume/isVRPresetData.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSListView.h"
#include "nsui/widgets/UIControlGenerater.h"

namespace isImageSDK {
class isImageData;
}

class vrPreset : public cocos2d::LayerColor, public NSUI::NSTableViewDelegate, public NSUI::UIControlGenerater {
public:
    static constexpr int kColumns = 3;
    static constexpr int kSpriteTag = 100;
    static constexpr int kLabelTag = 200;

    struct presetSlot {
        isImageSDK::isVRPresetData preset;  // the record's defaults until used
        std::string thumbnail;
        bool used = false;
    };
    // One row: three slots, left to right.
    class listObject : public cocos2d::Ref {
    public:
        static listObject* create();
        presetSlot slots[kColumns];
    };

    static vrPreset* create();
    bool init() override;
    ~vrPreset() override;

    // The list, 10 smaller than the panel, at its bottom-left corner.
    void createList();
    // Aims the panel at a view grid (its reference id; 0: touches post
    // nothing) and, for image data it does not list yet, empties the list and
    // asks for that data's presets.
    void setTarget(int targetId, isImageSDK::isImageData* image);

    // Hides the panel and claims the touch (only when the owner enables
    // touches on it).
    bool onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) override;

    void tableCellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, cocos2d::Vec2 point) override;
    cocos2d::Size tableCellSizeForRow(NSUI::NSTableView* table, int64_t row, cocos2d::Ref* object) override;
    NSUI::NSTableViewCell* tableCellAtIndex(NSUI::NSTableView* table, int64_t row, cocos2d::Size size) override;

    void onNotification(cocos2d::Ref* poster, unsigned int id, NSUI::NSNotificationData* data);

    NSUI::NSListView* getList() const { return list; }
    int getTarget() const { return target; }
    int getDataId() const { return dataId; }

protected:
    vrPreset() = default;

    NSUI::NSListView* list = nullptr;  // child
    int target = 0;
    int dataId = 0;
};
