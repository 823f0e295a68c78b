#pragma once
#include "ui/UIWidget.h"

NS_CC_BEGIN
namespace ui {

// A box with a tick that a click toggles.
class CC_DLL CheckBox : public Widget
{
public:
    enum class EventType { SELECTED = 0, UNSELECTED = 1 };
    typedef std::function<void(Ref*, EventType)> ccCheckBoxCallback;

    static CheckBox* create();
    static CheckBox* create(const std::string& backGround, const std::string& cross,
        TextureResType texType = TextureResType::LOCAL);
    bool init() override;

    void loadTextures(const std::string& backGround, const std::string& backGroundSelected,
        const std::string& cross, const std::string& backGroundDisabled, const std::string& frontCrossDisabled,
        TextureResType texType = TextureResType::LOCAL);
    void loadTextureBackGround(const std::string& file, TextureResType texType = TextureResType::LOCAL);
    void loadTextureBackGroundSelected(const std::string& file, TextureResType texType = TextureResType::LOCAL);
    void loadTextureFrontCross(const std::string& file, TextureResType texType = TextureResType::LOCAL);
    void loadTextureBackGroundDisabled(const std::string& file, TextureResType texType = TextureResType::LOCAL);
    void loadTextureFrontCrossDisabled(const std::string& file, TextureResType texType = TextureResType::LOCAL);

    void setSelected(bool selected);
    bool isSelected() const { return _isSelected; }
    void setSelectedState(bool selected) { setSelected(selected); }
    bool getSelectedState() const { return _isSelected; }
    void addEventListener(const ccCheckBoxCallback& callback) { _checkBoxEventCallback = callback; }

    Size getVirtualRendererSize() const override;
    Node* getVirtualRenderer() override;
    std::string getDescription() const override { return "CheckBox"; }

protected:
    CheckBox() = default;
    void initRenderer() override;
    void adaptRenderers() override;
    void releaseUpEvent() override;
    void onPressStateChangedToNormal() override;
    void onPressStateChangedToPressed() override;
    void onPressStateChangedToDisabled() override;
    Widget* createCloneInstance() override;
    void copySpecialProperties(Widget* model) override;
    Sprite* loadPart(Sprite*& renderer, int z, const std::string& file, TextureResType texType, std::string& keep,
        TextureResType& keepType);

    Sprite* _backGroundBoxRenderer = nullptr;
    Sprite* _backGroundSelectedBoxRenderer = nullptr;
    Sprite* _frontCrossRenderer = nullptr;
    Sprite* _backGroundBoxDisabledRenderer = nullptr;
    Sprite* _frontCrossDisabledRenderer = nullptr;
    std::string _files[5];
    TextureResType _types[5] = {TextureResType::LOCAL, TextureResType::LOCAL, TextureResType::LOCAL,
        TextureResType::LOCAL, TextureResType::LOCAL};
    bool _isSelected = false;
    ccCheckBoxCallback _checkBoxEventCallback;
};

} // namespace ui
NS_CC_END
