// The favourites composer: the bar under the capture list with which the
// user adds notes. In text mode a typed text is sent with "btnGo" or the
// Return key; in voice mode a voice note is recorded from the microphone
// while "btnTouchSpeak" is held down. The composer stores nothing itself: it
// posts the text, or the recorded file's path (relative to the writable
// path) and length, to the study store, which records the note and
// announces it to the capture list.
#pragma once

#include <cstdint>
#include <string>

#include "nsui/widgets/NSLayout.h"
#include "ui/UIEditBox.h"
#include "ui/UIWidget.h"

namespace NSUI {
class NSEditBox;
}

class editMsg : public NSUI::NSLayout, public cocos2d::ui::EditBoxDelegate {
public:
    static editMsg* create();
    ~editMsg() override;

    bool init() override;
    // Loads "editbox.csb" at the composer's content size and binds its
    // buttons; the owner sizes and places the composer first.
    void buildUI();
    void onButton(cocos2d::Ref* sender);
    void recordVoice(cocos2d::Ref* sender, cocos2d::ui::Widget::TouchEventType type);
    void updateVoiceLevel(float elapsed);
    void sendText();
    void editBoxReturn(cocos2d::ui::EditBox* box) override;
    void cleanup() override;

    NSUI::NSEditBox* getEditBox() const { return editBox; }
    const std::string& getVoicePath() const { return voicePath; }
    // The level sprite's frame for an input level: "chat/record_animate_"
    // + two digits (00 ... 14) + ".png".
    static std::string levelFrame(float level);
    // Tag of the level sprite on the scene.
    static const int kLevelTag = 10000;

protected:
    editMsg() = default;
    // Stops a recording under way; with discard the file is deleted and
    // nothing is posted.
    void endRecording(bool discard);

    cocos2d::Size layoutSize;
    NSUI::NSEditBox* editBox = nullptr;
    cocos2d::Node* layoutNode = nullptr;
    std::string voicePath;
    int64_t recordStart = 0;  // whole seconds of the clock at the start
};
