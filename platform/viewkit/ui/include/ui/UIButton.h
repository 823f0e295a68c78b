#pragma once
#include "ui/UIWidget.h"

NS_CC_BEGIN
namespace ui {
class Scale9Sprite;

// A push button: normal, pressed and disabled pictures (files or sprite
// frames) and a title. Without pictures it takes the size of its title.
class CC_DLL Button : public Widget
{
public:
    static Button* create();
    static Button* create(const std::string& normalImage, const std::string& selectedImage = "",
        const std::string& disableImage = "", TextureResType texType = TextureResType::LOCAL);
    bool init() override;
    virtual bool init(const std::string& normalImage, const std::string& selectedImage,
        const std::string& disableImage, TextureResType texType);

    void loadTextures(const std::string& normal, const std::string& selected, const std::string& disabled = "",
        TextureResType texType = TextureResType::LOCAL);
    void loadTextureNormal(const std::string& normal, TextureResType texType = TextureResType::LOCAL);
    void loadTexturePressed(const std::string& selected, TextureResType texType = TextureResType::LOCAL);
    void loadTextureDisabled(const std::string& disabled, TextureResType texType = TextureResType::LOCAL);
    Size getNormalTextureSize() const { return _normalTextureSize; }
    // The pictures last loaded (file names or sprite-frame names); a picture
    // that did not load leaves the previous name.
    const std::string& getNormalFile() const { return _normalFileName; }
    const std::string& getPressedFile() const { return _clickedFileName; }
    const std::string& getDisabledFile() const { return _disabledFileName; }

    void setScale9Enabled(bool enabled);
    bool isScale9Enabled() const { return _scale9Enabled; }
    void setCapInsets(const Rect& capInsets);
    const Rect& getCapInsets() const { return _capInsets; }

    // Scales the button up by a tenth while it is pressed.
    void setPressedActionEnabled(bool enabled) { _pressedActionEnabled = enabled; }
    bool isPressedActionEnabled() const { return _pressedActionEnabled; }
    void setZoomScale(float scale) { _zoomScale = scale; }
    float getZoomScale() const { return _zoomScale; }

    void setTitleText(const std::string& text);
    const std::string& getTitleText() const;
    void setTitleColor(const Color3B& color);
    Color3B getTitleColor() const;
    void setTitleFontSize(float size);
    float getTitleFontSize() const { return _fontSize; }
    void setTitleFontName(const std::string& fontName);
    const std::string& getTitleFontName() const { return _fontName; }
    Label* getTitleRenderer() const { return _titleRenderer; }

    void ignoreContentAdaptWithSize(bool ignore) override;
    Size getVirtualRendererSize() const override;
    Node* getVirtualRenderer() override;
    std::string getDescription() const override { return "Button"; }

protected:
    Button() = default;
    void initRenderer() override;
    void adaptRenderers() override;
    void onPressStateChangedToNormal() override;
    void onPressStateChangedToPressed() override;
    void onPressStateChangedToDisabled() override;
    Widget* createCloneInstance() override;
    void copySpecialProperties(Widget* model) override;
    bool loadInto(Scale9Sprite* renderer, const std::string& file, TextureResType texType, Size& size);
    void updateTitleLocation();

    Scale9Sprite* _buttonNormalRenderer = nullptr;
    Scale9Sprite* _buttonClickedRenderer = nullptr;
    Scale9Sprite* _buttonDisabledRenderer = nullptr;
    Label* _titleRenderer = nullptr;
    std::string _normalFileName, _clickedFileName, _disabledFileName;
    TextureResType _normalTexType = TextureResType::LOCAL, _pressedTexType = TextureResType::LOCAL,
                   _disabledTexType = TextureResType::LOCAL;
    Size _normalTextureSize, _pressedTextureSize, _disabledTextureSize;
    bool _scale9Enabled = false;
    Rect _capInsets;
    bool _pressedActionEnabled = false;
    float _zoomScale = 0.1f;
    float _fontSize = 14;
    std::string _fontName;
};

} // namespace ui
NS_CC_END
