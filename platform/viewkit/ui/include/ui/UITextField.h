#pragma once
#include "ui/UIWidget.h"

NS_CC_BEGIN
namespace ui {

// A text field as layouts carry it: a label showing the text, or the
// placeholder in its own colour while the text is empty. Screens take its
// place, size, name, font size, colours and placeholder for a field of
// their own. The text is one line: with a size of its own (an area) the
// field never wraps it, centres it vertically (unless told otherwise),
// aligns it horizontally inside the area and clips what does not fit.
class CC_DLL TextField : public Widget
{
public:
    static TextField* create();
    static TextField* create(const std::string& placeholder, const std::string& fontName, int fontSize);
    bool init() override;

    void setPlaceHolder(const std::string& value);
    const std::string& getPlaceHolder() const { return _placeholder; }
    void setPlaceHolderColor(const Color3B& color);
    void setPlaceHolderColor(const Color4B& color);
    const Color4B& getPlaceHolderColor() const { return _placeholderColor; }
    void setTextColor(const Color4B& color);
    const Color4B& getTextColor() const { return _textColor; }
    void setFontSize(int size);
    int getFontSize() const { return _fontSize; }
    void setFontName(const std::string& name);
    const std::string& getFontName() const { return _fontName; }
    void setString(const std::string& text);
    const std::string& getString() const { return _text; }
    void setMaxLengthEnabled(bool enable) { _maxLengthEnabled = enable; }
    bool isMaxLengthEnabled() const { return _maxLengthEnabled; }
    void setMaxLength(int length) { _maxLength = length; }
    int getMaxLength() const { return _maxLength; }
    void setPasswordEnabled(bool enable);
    bool isPasswordEnabled() const { return _passwordEnabled; }
    void setTextAreaSize(const Size& size);
    void setTextHorizontalAlignment(TextHAlignment alignment);
    void setTextVerticalAlignment(TextVAlignment alignment);

    Size getVirtualRendererSize() const override;
    Node* getVirtualRenderer() override;
    void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
    std::string getDescription() const override { return "TextField"; }

protected:
    TextField() = default;
    void initRenderer() override;
    void adaptRenderers() override;
    Widget* createCloneInstance() override;
    void copySpecialProperties(Widget* model) override;
    void refreshLabel();

    Label* _textFieldRenderer = nullptr;
    std::string _text;
    std::string _placeholder;
    std::string _fontName;
    int _fontSize = 10;
    Color4B _textColor = Color4B::WHITE;
    Color4B _placeholderColor = Color4B::GRAY;
    bool _maxLengthEnabled = false;
    int _maxLength = 0;
    bool _passwordEnabled = false;
    TextHAlignment _hAlignment = TextHAlignment::LEFT;
    TextVAlignment _vAlignment = TextVAlignment::CENTER;
};

} // namespace ui
NS_CC_END
