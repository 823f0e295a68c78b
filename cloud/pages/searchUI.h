// searchUI: the small search box of a patient list. A text field and an "ok"
// button over a dim window; "ok" hands the typed text to the page that opened
// the box, as a notification addressed to that page alone, and closes the
// box. Only "ok" submits: Enter in the field does nothing, and a touch on the
// dim area outside the box closes it without posting.
#pragma once

#include <cstdint>
#include <string>

#include "nsui/widgets/NSLayout.h"
#include "ui/UIEditBox.h"

namespace NSUI {
class NSTextField;
}

class searchUI : public NSUI::NSLayout, public cocos2d::ui::EditBoxDelegate {
public:
    // Distance of the box's top edge from the window's top.
    static constexpr float kTopMargin = 100;

    static searchUI* create();
    // The box in a new dim window on the running scene, built and with the
    // cursor in its field; null when there is no running scene.
    static searchUI* createWindow();

    bool init() override;
    // Loads "textEdit.csb" (an empty box when it is missing) and gives the
    // "ok" button this title.
    void buildUI(const std::string& buttonTitle);
    // The page that receives the typed text, with NOTIFY_FILTER_TEXT_CHANGED.
    // The page is not retained: the box keeps only its reference id, so a
    // page that went away while the box was open receives nothing.
    void setTarget(cocos2d::Ref* addressee);
    void onButton(cocos2d::Ref* sender);
    // Posts a non-empty text to the page, then closes the box.
    void submit();
    void editBoxReturn(cocos2d::ui::EditBox* editBox) override;

    cocos2d::Node* getLayout() const { return layout; }
    NSUI::NSTextField* getTextField() const { return textField; }

    // The id the text is posted with; 0 until a target is set.
    int32_t notificationKey = 0;

protected:
    searchUI() = default;

private:
    cocos2d::Node* layout = nullptr;
    NSUI::NSTextField* textField = nullptr;
    unsigned int targetId = 0;
};
