#pragma once
#include "ui/UIWidget.h"

NS_CC_BEGIN
namespace ui {
class Scale9Sprite;

// A picture widget (file or sprite frame), stretched or drawn in nine parts
// when its size is set.
class CC_DLL ImageView : public Widget
{
public:
    static ImageView* create();
    static ImageView* create(const std::string& imageFileName, TextureResType texType = TextureResType::LOCAL);
    bool init() override;

    // A missing picture leaves the view without one.
    void loadTexture(const std::string& fileName, TextureResType texType = TextureResType::LOCAL);
    const std::string& getTextureFile() const { return _textureFile; }
    TextureResType getTextureResType() const { return _imageTexType; }
    bool hasTexture() const { return _imageTextureSize.width > 0; }
    void setScale9Enabled(bool enabled);
    bool isScale9Enabled() const { return _scale9Enabled; }
    void setCapInsets(const Rect& capInsets);
    const Rect& getCapInsets() const { return _capInsets; }

    void ignoreContentAdaptWithSize(bool ignore) override;
    Size getVirtualRendererSize() const override;
    Node* getVirtualRenderer() override;
    std::string getDescription() const override { return "ImageView"; }

protected:
    ImageView() = default;
    void initRenderer() override;
    void adaptRenderers() override;
    Widget* createCloneInstance() override;
    void copySpecialProperties(Widget* model) override;

    Scale9Sprite* _imageRenderer = nullptr;
    std::string _textureFile;
    TextureResType _imageTexType = TextureResType::LOCAL;
    Size _imageTextureSize;
    bool _scale9Enabled = false;
    Rect _capInsets;
};

} // namespace ui
NS_CC_END
