#pragma once
// A one-line text input drawn in GL. It takes typed text through the
// engine's input-method dispatcher once a click has focused it; Backspace
// deletes the last character and Enter ends the editing.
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
    Widget* createCloneInstance() override;
    void copySpecialProperties(Widget* model) override;
    void refreshLabel();

    bool canAttachWithIME() override { return true; }
    bool canDetachWithIME() override { return true; }
    void didAttachWithIME() override;
    void didDetachWithIME() override;
    void insertText(const char* text, size_t len) override;
    void deleteBackward() override;
    const std::string& getContentText() override { return _text; }

    Scale9Sprite* _backgroundSprite = nullptr;
    Label* _label = nullptr;
    DrawNode* _cursor = nullptr;
    EditBoxDelegate* _delegate = nullptr;
    std::string _text, _placeholder, _fontName, _placeholderFontName;
    int _fontSize = 20, _placeholderFontSize = 20;
    Color4B _fontColor = Color4B::WHITE, _placeholderColor = Color4B::GRAY;
    int _maxLength = 0;
    bool _password = false;
    bool _editing = false;
    InputMode _inputMode = InputMode::SINGLE_LINE;
    KeyboardReturnType _returnType = KeyboardReturnType::DEFAULT;
};

} // namespace ui
NS_CC_END
