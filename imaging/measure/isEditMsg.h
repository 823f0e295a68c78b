// The small editor that a tap on a label's text opens: the layout
// "imageSDK/txtEdit.csb" with a text field and an "ok" button. Committing a
// non-empty text posts it to the label's actor, addressed by the reference
// id taken when the editor opened, so an actor destroyed meanwhile (its
// observers removed) receives nothing.
//
// The window draws its measurements again on every slice or plane change,
// each time with new actors; an editor left open meanwhile would then post
// to an actor that is gone and the typed text would be lost. So the editor
// also holds the label's record: committing writes the text into it, and a
// new actor drawing that record becomes the editor's target (followRecord).
#pragma once

#include <string>

#include "imaging/actors/isNodeObject.h"
#include "imaging/measure/ROIData.h"
#include "nsui/widgets/NSLayout.h"
#include "nsui/widgets/NSTextField.h"
#include "ui/UIEditBox.h"

namespace isImageSDK {

class isEditMsg : public NSUI::NSLayout, public cocos2d::ui::EditBoxDelegate, public isNodeObject {
public:
    static isEditMsg* create();
    ~isEditMsg() override;
    bool init() override;
    void cleanup() override;

    // Loads the layout and puts the text field in place of its "edit"
    // placeholder; false when the layout cannot be loaded.
    bool loadLayout();
    // Posts a non-empty text to the target and closes the editor; an empty
    // text only closes it. The editor ends at the end of the frame.
    void commit();
    void onButton(cocos2d::Ref* widget);
    void onTextFieldEvent(cocos2d::Ref* field, NSUI::NSTextField::EventType event);
    void editBoxReturn(cocos2d::ui::EditBox* editBox) override;

    void setTarget(cocos2d::Ref* target) { targetId = target ? target->getRefID() : 0; }
    void setTargetId(unsigned int id) { targetId = id; }
    unsigned int getTargetId() const { return targetId; }
    // The record whose label is edited, retained; may be null.
    void setRecord(ROIData* value);
    ROIData* getRecord() const { return record; }
    // Every editor still open on record posts to owner from now on.
    static void followRecord(ROIData* record, cocos2d::Ref* owner);
    NSUI::NSTextField* getTextField() const { return textField; }
    cocos2d::Node* getLayoutNode() const { return layoutNode; }
    // The field's height when it was put in place; growth is counted from it.
    int getInitialHeight() const { return initialHeight; }

protected:
    isEditMsg() = default;

private:
    void grow();

    int initialHeight = 0;
    cocos2d::Size layoutSize;
    cocos2d::Node* layoutNode = nullptr;
    NSUI::NSTextField* textField = nullptr;
    unsigned int targetId = 0;
    ROIData* record = nullptr;
    bool committed = false;
};

}  // namespace isImageSDK
