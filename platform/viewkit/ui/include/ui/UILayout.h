#pragma once
// A widget container: optional scissor clipping, a background colour or
// image, and the arrangement of its widget children.
#include "ui/UIWidget.h"

NS_CC_BEGIN
class LayerColor;
namespace ui {

class Scale9Sprite;

class CC_DLL Layout : public Widget
{
public:
    // 4 lays a row out against the right edge (still in child order, left
    // to right); 5 arranges nothing (not even
    // percent positions and sizes).
    enum class Type { ABSOLUTE = 0, VERTICAL = 1, HORIZONTAL = 2, RELATIVE = 3, HORIZONTAL_RIGHT = 4, NONE = 5 };
    enum class ClippingType { STENCIL, SCISSOR };
    enum class BackGroundColorType { NONE, SOLID, GRADIENT };

    CREATE_FUNC(Layout);
    bool init() override;

    void setClippingEnabled(bool enabled);
    bool isClippingEnabled() const { return _clippingEnabled; }
    // Clips are always scissor rectangles here.
    void setClippingType(ClippingType type) { _clippingType = type; }
    ClippingType getClippingType() const { return _clippingType; }

    // Children can be hit only inside the layout's rectangle.
    void enableInterceptTouchRegion(bool enable = true) { _interceptTouchRegion = enable; }
    bool isInterceptTouchRegion() const { return _interceptTouchRegion; }

    void setBackGroundColorType(BackGroundColorType type);
    BackGroundColorType getBackGroundColorType() const { return _colorType; }
    void setBackGroundColor(const Color3B& color);
    const Color3B& getBackGroundColor() const { return _bgColor; }
    void setBackGroundColorOpacity(uint8_t opacity);
    uint8_t getBackGroundColorOpacity() const { return _bgColorOpacity; }
    // A plain background: on with the colour at opacity 0 to 1, or off.
    void enableBKColor(bool on, const Color3B& color, float opacity);

    void setBackGroundImage(const std::string& fileName, TextureResType texType = TextureResType::LOCAL);
    void removeBackGroundImage();
    void setBackGroundImageScale9Enabled(bool enabled);
    bool isBackGroundImageScale9Enabled() const { return _backGroundScale9Enabled; }
    void setBackGroundImageCapInsets(const Rect& capInsets);
    const Rect& getBackGroundImageCapInsets() const { return _backGroundImageCapInsets; }
    const std::string& getBackGroundImageFile() const { return _backGroundImageFileName; }
    Node* getBackGroundImage() const { return _backGroundImage; }

    virtual void setLayoutType(Type type);
    virtual Type getLayoutType() const { return _layoutType; }

    // Arranges the children now when the arrangement is out of date.
    virtual void doLayout();
    // Marks the arrangement out of date; it runs before the next drawing.
    void requestDoLayout() { _doLayoutDirty = true; }
    void forceDoLayout();

    void addChild(Node* child) override;
    void addChild(Node* child, int localZOrder) override;
    void addChild(Node* child, int localZOrder, int tag) override;
    void addChild(Node* child, int localZOrder, const std::string& name) override;
    void removeChild(Node* child, bool cleanup = true) override;
    void removeAllChildren() override;
    void removeAllChildrenWithCleanup(bool cleanup) override;

    void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
    std::string getDescription() const override { return "Layout"; }

protected:
    Layout() = default;
    ~Layout() override;

    void onSizeChanged() override;
    Widget* createCloneInstance() override;
    void copySpecialProperties(Widget* model) override;
    void updateBackGroundImageSize();

    void doLinearVertical();
    void doLinearHorizontal(bool fromRight);
    void doRelative();

    bool _clippingEnabled = false;
    ClippingType _clippingType = ClippingType::SCISSOR;
    bool _interceptTouchRegion = false;
    // Set while a child widget holds the current touch (scrolling
    // containers use it).
    bool _isInterceptTouch = false;
    bool _doLayoutDirty = true;
    Type _layoutType = Type::ABSOLUTE;
    BackGroundColorType _colorType = BackGroundColorType::NONE;
    Color3B _bgColor = Color3B::WHITE;
    uint8_t _bgColorOpacity = 255;
    LayerColor* _colorRender = nullptr;
    Node* _backGroundImage = nullptr;
    std::string _backGroundImageFileName;
    TextureResType _bgImageTexType = TextureResType::LOCAL;
    bool _backGroundScale9Enabled = false;
    Rect _backGroundImageCapInsets;
    Size _backGroundImageTextureSize;
};

class CC_DLL Helper
{
public:
    // Re-applies the adaptation of every widget below root, parents first,
    // against the parents' current sizes, and arranges the layouts again.
    static void doLayout(Node* rootNode);
    static Widget* seekWidgetByName(Widget* root, const std::string& name);
    static Widget* seekWidgetByTag(Widget* root, int tag);
};

} // namespace ui
NS_CC_END
