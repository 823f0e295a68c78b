// The busy overlay: one window-sized pale layer with a spinning wheel that
// blocks touches while long work runs, a line of text, a progress number and
// optional buttons. There is one in the process at most. It follows
// NOTIFY_PROGRESS_PERCENT (the number at the centre) and NOTIFY_ACTIVITY_TEXT
// (the text above it); a button posts NOTIFY_ACTIVITY_CANCELLED.
#pragma once

#include <string>

#include "ui/UILayout.h"

namespace NSUI {

class NSNotificationData;

class NSActivity : public cocos2d::ui::Layout {
public:
    static constexpr int kSpinnerTag = 1001;
    static constexpr int kPercentTag = 100;
    static constexpr int kTextTag = 101;
    static constexpr int kZOrder = 110500;

    // The shared overlay, made and added to parent when none exists.
    static NSActivity* show(cocos2d::Node* parent);
    // Takes the overlay away; nothing when none is shown.
    static void hide();
    static void dismiss();
    static NSActivity* current();

    bool init() override;
    void setText(const std::string& text);
    void addButton(const std::string& title, const cocos2d::Color3B& titleColor);
    virtual void onNotification(cocos2d::Ref* poster, unsigned int id, NSNotificationData* data);

    cocos2d::Color4B textColor = cocos2d::Color4B::BLUE;
    std::string text;

protected:
    NSActivity() = default;

private:
    // Covers the window again after a resize, its contents kept centred.
    void fitToWindow();
};

}  // namespace NSUI
