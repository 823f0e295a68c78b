#pragma once
#include "ui/UIWidget.h"

NS_CC_BEGIN
namespace ui {
class Scale9Sprite;

// A horizontal bar with a ball. A press on it moves the ball there (event
// 1), each move reports the new percent (event 0), the release event 2.
class CC_DLL Slider : public Widget
{
public:
    enum class EventType { ON_PERCENTAGE_CHANGED = 0, ON_SLIDEBALL_DOWN = 1, ON_SLIDEBALL_UP = 2, ON_SLIDEBALL_CANCEL = 3 };
    typedef std::function<void(Ref*, EventType)> ccSliderCallback;

    static Slider* create();
    bool init() override;

    void loadBarTexture(const std::string& fileName, TextureResType texType = TextureResType::LOCAL);
    void loadProgressBarTexture(const std::string& fileName, TextureResType texType = TextureResType::LOCAL);
    void loadSlidBallTextures(const std::string& normal, const std::string& pressed = "",
        const std::string& disabled = "", TextureResType texType = TextureResType::LOCAL);
    void loadSlidBallTextureNormal(const std::string& normal, TextureResType texType = TextureResType::LOCAL);
    void loadSlidBallTexturePressed(const std::string& pressed, TextureResType texType = TextureResType::LOCAL);
    void loadSlidBallTextureDisabled(const std::string& disabled, TextureResType texType = TextureResType::LOCAL);

    // 0 to the maximum (100 unless set).
    void setPercent(int percent);
    int getPercent() const { return _percent; }
    void setMaxPercent(int percent);
    int getMaxPercent() const { return _maxPercent; }
    void addEventListener(const ccSliderCallback& callback) { _eventCallback = callback; }

    bool hitTest(const Vec2& worldPoint) const override;
    bool onTouchBegan(Touch* touch, Event* unusedEvent) override;
    void onTouchMoved(Touch* touch, Event* unusedEvent) override;
    void onTouchEnded(Touch* touch, Event* unusedEvent) override;
    void onTouchCancelled(Touch* touch, Event* unusedEvent) override;

    Size getVirtualRendererSize() const override;
    Node* getVirtualRenderer() override;
    Node* getSlidBallRenderer() const { return _slidBallRenderer; }
    std::string getDescription() const override { return "Slider"; }

protected:
    Slider() = default;
    void initRenderer() override;
    void adaptRenderers() override;
    void onPressStateChangedToNormal() override;
    void onPressStateChangedToPressed() override;
    void onPressStateChangedToDisabled() override;
    Widget* createCloneInstance() override;
    void copySpecialProperties(Widget* model) override;
    int percentAt(const Vec2& nodePoint) const;
    void percentChangedEvent(EventType type);
    void placeBall();

    Scale9Sprite* _barRenderer = nullptr;
    Scale9Sprite* _progressBarRenderer = nullptr;
    Node* _slidBallRenderer = nullptr;
    Sprite* _slidBallNormalRenderer = nullptr;
    Sprite* _slidBallPressedRenderer = nullptr;
    Sprite* _slidBallDisabledRenderer = nullptr;
    std::string _files[5];
    TextureResType _types[5] = {TextureResType::LOCAL, TextureResType::LOCAL, TextureResType::LOCAL,
        TextureResType::LOCAL, TextureResType::LOCAL};
    Size _barTextureSize, _progressBarTextureSize;
    int _percent = 0;
    int _maxPercent = 100;
    ccSliderCallback _eventCallback;
};

} // namespace ui
NS_CC_END
