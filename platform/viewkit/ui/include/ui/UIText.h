#pragma once
#include "ui/UIWidget.h"

NS_CC_BEGIN
namespace ui {

// A text label widget. It sizes itself to its text unless a text area is
// set (ignoreContentAdaptWithSize(false) or setTextAreaSize).
class CC_DLL Text : public Widget
{
public:
    static Text* create();
    static Text* create(const std::string& text, const std::string& fontName, float fontSize);
    bool init() override;
    virtual bool init(const std::string& text, const std::string& fontName, float fontSize);

    void setString(const std::string& text);
    // The second argument is accepted for the program's callers (which pass
    // false); the text is set the same way for both values.
    void setString(const std::string& text, bool keepArea);
    void setText(const std::string& text) { setString(text); }
    const std::string& getString() const;
    ssize_t getStringLength() const;
    void setFontSize(float size);
    float getFontSize() const { return _fontSize; }
    void setFontName(const std::string& name);
    const std::string& getFontName() const { return _fontName; }
    void setTextColor(const Color4B& color);
    const Color4B& getTextColor() const;
    void setTextAreaSize(const Size& size);
    const Size& getTextAreaSize() const;
    void setTextHorizontalAlignment(TextHAlignment alignment);
    TextHAlignment getTextHorizontalAlignment() const;
    void setTextVerticalAlignment(TextVAlignment alignment);
    TextVAlignment getTextVerticalAlignment() const;
    // Text with an area (or a size) is clipped to it; ELLIPSIS keeps each
    // line on one line and cuts it with an ellipsis (table cells).
    void setOverflow(Label::Overflow overflow);
    Label::Overflow getOverflow() const;
    void enableShadow(const Color4B& shadowColor = Color4B::BLACK, const Size& offset = Size(2, -2), int blurRadius = 0);
    void disableEffect();
    bool isShadowEnabled() const;
    const Color4B& getShadowColor() const { return _shadowColor; }
    const Size& getShadowOffset() const { return _shadowOffset; }
    int getShadowBlurRadius() const { return _shadowBlurRadius; }
    // Scales the text up by a tenth while pressed.
    void setTouchScaleChangeEnabled(bool enabled) { _touchScaleChangeEnabled = enabled; }
    bool isTouchScaleChangeEnabled() const { return _touchScaleChangeEnabled; }

    Size getVirtualRendererSize() const override;
    Node* getVirtualRenderer() override;
    Label* getLabel() const { return _labelRenderer; }
    std::string getDescription() const override { return "Label"; }

protected:
    Text() = default;
    void initRenderer() override;
    void adaptRenderers() override;
    void onPressStateChangedToNormal() override;
    void onPressStateChangedToPressed() override;
    Widget* createCloneInstance() override;
    void copySpecialProperties(Widget* model) override;
    void labelChanged();

    Label* _labelRenderer = nullptr;
    std::string _fontName;
    float _fontSize = 10;
    bool _touchScaleChangeEnabled = false;
    float _normalScaleX = 1, _normalScaleY = 1;
    Color4B _shadowColor = Color4B::BLACK;
    Size _shadowOffset = Size(2, -2);
    int _shadowBlurRadius = 0;
};

} // namespace ui
NS_CC_END
