// The toolkit's two text widgets. NSText is the engine's text label with the
// toolkit mixin. NSTextField is the text input: a rich text holding one
// element per character, with its own blinking cursor (tag 9824), a
// placeholder in its own font and colour while empty, typed text from the
// input method filtered by an input type and an optional length limit, and
// one listener for every change:
//   0 typed text inserted, 1 text deleted (Backspace, Delete, or a selection
//   cleared), 3 size changed, 4 Enter released while attached, 5 attached,
//   6 detached.
// Editing keys while attached: Left/Right move the cursor by a character,
// Home/End to the start/end, Backspace/Delete remove the character before/
// after it; Ctrl+A selects the whole text, which the next typed piece (if its
// input type takes it) replaces and Backspace or Delete clears. Moving the
// cursor or clicking drops the selection. A click anywhere in the drawn box
// (the background, which reaches past the text area) focuses the field; a
// click right of the text puts the cursor at the end.
// Input types: 0 digits or a leading "-"; 1 digits; 2 digits, a leading "-"
// and one "."; 3 digits and "." not after a "." (addresses); 4 anything.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CCIMEDispatcher.h"
#include "CCSprite.h"
#include "nsui/widgets/NSRichText.h"
#include "nsui/widgets/UIControlGenerater.h"
#include "ui/UIScale9Sprite.h"
#include "ui/UIText.h"
#include "ui/UITextField.h"

namespace NSUI {

class NSText : public cocos2d::ui::Text, public UIControlBase {
public:
    static NSText* create(const std::string& text, const std::string& fontName, float fontSize);

protected:
    NSText() { owner = this; }
};

class NSTextField : public NSRichText, public cocos2d::IMEDelegate {
public:
    enum EventType { INSERT_TEXT = 0, DELETE_BACKWARD = 1, SIZE_CHANGED = 3, ENTER = 4, ATTACH = 5, DETACH = 6 };
    using EventListener = std::function<void(cocos2d::Ref*, EventType)>;
    static constexpr int kCursorTag = 9824;

    static NSTextField* create(const cocos2d::Size& size);
    static NSTextField* createWithPlaceHolder(const std::string& placeholder, const cocos2d::Size& size);
    bool init(const std::string& placeholder, const cocos2d::Size& size);

    void setFontSize(int size);
    void setTextColor(const cocos2d::Color3B& color);
    void setPlaceHolderFontSize(int size);
    void setPlaceHolderColor(const cocos2d::Color3B& color);
    void setViewHeight(int height) override;
    void switchCursorImage();
    void setBackgroundFrames(const std::string& normal, const std::string& focus);
    void createBackground();
    void setTouchSwallow() { swallowTouches = true; }
    void addEventListener(const EventListener& listener) { eventListener = listener; }
    void setLocalZOrder(int z) override;

    // Neither filters: only typed text passes the input type and the limit.
    void setString(const std::string& text);
    void insertString(const std::string& text);
    void setPlaceHolder(const std::string& text);
    const std::string& getString() const { return text; }
    const std::string& getContentText() override { return text; }
    bool isPlaceHolderShown() const { return placeholderShown; }
    int getCursorIndex() const { return cursorIndex; }
    const cocos2d::Vec2& getCursorPosition() const { return cursorPosition; }

    void startEditing();
    bool attachWithIME() override;
    bool detachWithIME() override;
    void insertText(const char* text, size_t length) override;
    void deleteBackward() override;
    void deleteForward() override;
    bool keyPressed(cocos2d::EventKeyboard::KeyCode code, int modifiers) override;
    bool isAllSelected() const { return allSelected; }
    static constexpr int kSelectionTag = 9825;

    bool onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) override;
    void interceptTouchEvent(TouchEventType type, cocos2d::ui::Widget* sender, cocos2d::Touch* touch) override;
    void onKeyPressed(cocos2d::EventKeyboard::KeyCode code, cocos2d::Event* event) override {}
    void onKeyReleased(cocos2d::EventKeyboard::KeyCode code, cocos2d::Event* event) override;
    void onExit() override;

    // Plain settings the callers write.
    bool maxLengthEnabled = false;
    int maxLength = 0;
    bool passwordEnabled = false;
    std::string passwordMask = "*";
    int inputType = 4;
    cocos2d::Rect touchRect;

protected:
    NSTextField();
    ~NSTextField() override;
    bool canAttachWithIME() override { return true; }
    bool canDetachWithIME() override { return true; }
    void didDetachWithIME() override;
    void onSizeChanged() override;

    void send(EventType type);
    int charactersShown() const;
    bool accepts(const std::string& piece, const std::string& current) const;
    bool hits(const cocos2d::Vec2& at) const;
    void moveCursor(int index);
    void setAllSelected(bool selected);
    void clearContent();
    void redraw();
    void drawPlaceholder();
    void hideCursor();
    void showUnfocused();
    void blink();
    void switchBackground(const std::string& image);

    cocos2d::ui::Scale9Sprite* background = nullptr;
    cocos2d::Vec2 cursorPosition;
    int cursorIndex = 0;
    bool placeholderShown = true;
    bool allSelected = false;
    std::string text;
    // The text, one entry per element.
    std::vector<std::string> characters;
    std::string placeholder = " ";
    std::string fontName, placeholderFontName;
    int fontSize = 25, placeholderFontSize = 25;
    cocos2d::Color3B textColor = cocos2d::Color3B::BLUE;
    cocos2d::Color3B placeholderColor = cocos2d::Color3B::GRAY;
    EventListener eventListener;
    bool swallowTouches = false;
    bool cursorImageIsFrame = false, backgroundIsFrame = false;
    std::string cursorImage, focusImage, normalImage;
};

}  // namespace NSUI
