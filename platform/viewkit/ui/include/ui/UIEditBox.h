#pragma once
// A one-line text input drawn in GL, editing as a desktop edit control does.
// A click focuses it and places the caret; typed (input-method committed)
// text goes in at the caret through the engine's input-method dispatcher.
//   Left/Right, Home/End       move the caret (Ctrl+Left/Right by words);
//                              with Shift they extend the selection
//   mouse press and drag       place the caret, select (Shift+click extends)
//   Backspace / Delete         delete the selection, else the character
//                              before / after the caret
//   Ctrl+A                     select all
//   Ctrl+C / Ctrl+X / Ctrl+V   copy, cut, paste through the view's clipboard
//   Enter                      ends the editing (editBoxReturn)
// Typed and pasted text replaces the selection, stops at its first line
// break, drops control characters and is cut at a character boundary to the
// maximum length. A password box shows one '*' per character and never
// copies or cuts its text to the clipboard.
// The text is one line, centred vertically, clipped to the box and scrolled
// sideways so that the caret stays in view. Positions are in characters
// (code points).
#include <algorithm>
#include "ui/UIWidget.h"

NS_CC_BEGIN
class DrawNode;
namespace ui {
class EditBox;
class Scale9Sprite;

class CC_DLL EditBoxDelegate
{
public:
    virtual ~EditBoxDelegate() = default;
    virtual void editBoxEditingDidBegin(EditBox* editBox) {}
    virtual void editBoxEditingDidEnd(EditBox* editBox) {}
    virtual void editBoxTextChanged(EditBox* editBox, const std::string& text) {}
    virtual void editBoxReturn(EditBox* editBox) = 0;
};

class CC_DLL EditBox : public Widget, public IMEDelegate
{
public:
    enum class KeyboardReturnType { DEFAULT, DONE, SEND, SEARCH, GO, NEXT };
    enum class InputMode { ANY, EMAIL_ADDRESS, NUMERIC, PHONE_NUMBER, URL, DECIMAL, SINGLE_LINE };
    enum class InputFlag { PASSWORD, SENSITIVE, INITIAL_CAPS_WORD, INITIAL_CAPS_SENTENCE, INITIAL_CAPS_ALL_CHARACTERS };

    static EditBox* create(const Size& size, Scale9Sprite* normalSprite);
    static EditBox* create(const Size& size, const std::string& normalImage,
        TextureResType texType = TextureResType::LOCAL);
    bool initWithSizeAndBackgroundSprite(const Size& size, Scale9Sprite* normalSprite);

    void setDelegate(EditBoxDelegate* delegate) { _delegate = delegate; }
    EditBoxDelegate* getDelegate() const { return _delegate; }

    void setText(const char* text);
    const char* getText() const { return _text.c_str(); }
    void setPlaceHolder(const char* text);
    const char* getPlaceHolder() const { return _placeholder.c_str(); }
    void setFont(const char* fontName, int fontSize);
    void setFontName(const char* fontName);
    void setFontSize(int fontSize);
    int getFontSize() const { return _fontSize; }
    void setFontColor(const Color3B& color);
    void setFontColor(const Color4B& color);
    const Color4B& getFontColor() const { return _fontColor; }
    void setPlaceholderFont(const char* fontName, int fontSize);
    void setPlaceholderFontSize(int fontSize);
    void setPlaceholderFontColor(const Color3B& color);
    void setPlaceholderFontColor(const Color4B& color);
    const Color4B& getPlaceholderFontColor() const { return _placeholderColor; }
    // In characters; 0 or less means no limit.
    void setMaxLength(int maxLength) { _maxLength = maxLength; }
    int getMaxLength() const { return _maxLength; }
    void setInputMode(InputMode mode) { _inputMode = mode; }
    InputMode getInputMode() const { return _inputMode; }
    void setInputFlag(InputFlag flag);
    void setReturnType(KeyboardReturnType type) { _returnType = type; }

    // Caret and selection (the caret is the selection's moving end).
    int getCaretPosition() const { return int(_caret); }
    void setCaretPosition(int position);
    // anchor to caret; equal values select nothing.
    void setSelection(int anchor, int caret);
    int getSelectionStart() const { return int(std::min(_anchor, _caret)); }
    int getSelectionEnd() const { return int(std::max(_anchor, _caret)); }
    std::string getSelectedText() const;
    void selectAll();
    void copy();
    void cut();
    void paste();
    // How far the text is scrolled to the left, in points.
    float getScrollOffset() const { return _scrollX; }
    // The caret's x in the box's space (points).
    float getCaretX() const;

    // Focuses the box for typing, or ends the editing.
    void openKeyboard();
    void closeKeyboard();
    bool isEditing() const { return _editing; }
    // Lays the box's text out again after the window moved or was resized.
    void updateBecauseFrameChange();

    void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
    void onExit() override;
    std::string getDescription() const override { return "EditBox"; }

protected:
    EditBox() = default;
    ~EditBox() override;
    void adaptRenderers() override;
    void releaseUpEvent() override;
    bool onTouchBegan(Touch* touch, Event* event) override;
    void onTouchMoved(Touch* touch, Event* event) override;
    Widget* createCloneInstance() override;
    void copySpecialProperties(Widget* model) override;
    void refreshLabel();

    bool canAttachWithIME() override { return true; }
    bool canDetachWithIME() override { return true; }
    void didAttachWithIME() override;
    void didDetachWithIME() override;
    void insertText(const char* text, size_t len) override;
    void deleteBackward() override;
    void deleteForward() override;
    bool keyPressed(EventKeyboard::KeyCode code, int modifiers) override;
    const std::string& getContentText() override { return _text; }

    size_t length() const;
    // Replaces the selection with input (cleaned and cut to the maximum
    // length); tells the delegate when the text changed.
    void replaceSelection(std::string input);
    void moveCaret(size_t to, bool extend);
    size_t wordLeft(size_t from) const;
    size_t wordRight(size_t from) const;
    // The shown text's width up to a character (points).
    float prefixWidth(size_t chars) const;
    size_t charIndexAt(float x) const;
    std::string shownText() const;
    const std::string& placeholderFontName() const;
    int placeholderFontSize() const;

    Scale9Sprite* _backgroundSprite = nullptr;
    Label* _label = nullptr;
    Label* _measure = nullptr; // not drawn: measures prefixes of the text
    DrawNode* _cursor = nullptr;
    DrawNode* _selectionBox = nullptr;
    EditBoxDelegate* _delegate = nullptr;
    std::string _text, _placeholder, _fontName, _placeholderFontName;
    // The placeholder takes the text's font and size until given its own.
    bool _placeholderFontNameSet = false, _placeholderFontSizeSet = false;
    int _fontSize = 20, _placeholderFontSize = 20;
    // Dark text on the default light background.
    Color4B _fontColor = Color4B(34, 34, 34, 255), _placeholderColor = Color4B(150, 150, 150, 255);
    size_t _caret = 0, _anchor = 0;
    float _scrollX = 0;
    bool _dragging = false;
    int _maxLength = 0;
    bool _password = false;
    bool _editing = false;
    InputMode _inputMode = InputMode::SINGLE_LINE;
    KeyboardReturnType _returnType = KeyboardReturnType::DEFAULT;
};

} // namespace ui
NS_CC_END
