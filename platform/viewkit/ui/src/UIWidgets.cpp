// Text, ImageView, Button, CheckBox and Slider.
#include "ui/UIButton.h"
#include "ui/UICheckBox.h"
#include "ui/UIImageView.h"
#include "ui/UIScale9Sprite.h"
#include "ui/UISlider.h"
#include "ui/UIText.h"
#include <algorithm>
#include <cmath>

NS_CC_BEGIN
namespace ui {

template <class T>
static T* makeWidget()
{
    struct Maker : T {};
    auto* w = new (std::nothrow) Maker();
    if (w && w->init()) {
        w->autorelease();
        return w;
    }
    delete w;
    return nullptr;
}

// Loads a picture into a nine-part renderer; false (and a log line) when the
// file or frame does not exist.
static bool loadPicture(Scale9Sprite* renderer, const std::string& file, Widget::TextureResType texType)
{
    if (file.empty() || !renderer)
        return false;
    bool ok;
    if (texType == Widget::TextureResType::PLIST) {
        SpriteFrame* frame = SpriteFrameCache::getInstance()->getSpriteFrameByName(file);
        ok = frame && renderer->setSpriteFrame(frame);
    } else {
        ok = renderer->setTextureFromFile(file);
    }
    if (!ok)
        log("ui: no picture %s", file.c_str());
    return ok;
}

static Sprite* makeSprite(const std::string& file, Widget::TextureResType texType)
{
    if (file.empty())
        return nullptr;
    Sprite* s = texType == Widget::TextureResType::PLIST ? Sprite::createWithSpriteFrameName(file) : Sprite::create(file);
    if (!s)
        log("ui: no picture %s", file.c_str());
    return s;
}

// Text

Text* Text::create()
{
    return makeWidget<Text>();
}

Text* Text::create(const std::string& text, const std::string& fontName, float fontSize)
{
    Text* t = create();
    if (t) {
        t->setFontName(fontName);
        t->setFontSize(fontSize);
        t->setString(text);
    }
    return t;
}

bool Text::init()
{
    _ignoreSize = true;
    return Widget::init();
}

bool Text::init(const std::string& text, const std::string& fontName, float fontSize)
{
    if (!init())
        return false;
    setFontName(fontName);
    setFontSize(fontSize);
    setString(text);
    return true;
}

void Text::initRenderer()
{
    _labelRenderer = Label::createWithSystemFont("", _fontName, _fontSize);
    _labelRenderer->setAnchorPoint(Vec2(0.5f, 0.5f));
    addProtectedChild(_labelRenderer, RENDERER_Z, -1);
}

void Text::labelChanged()
{
    updateContentSizeWithTextureSize(_labelRenderer->getContentSize());
}

void Text::setString(const std::string& text)
{
    if (text == _labelRenderer->getString())
        return;
    _labelRenderer->setString(text);
    labelChanged();
}

void Text::setString(const std::string& text, bool keepArea)
{
    setString(text);
}

const std::string& Text::getString() const
{
    return _labelRenderer->getString();
}

ssize_t Text::getStringLength() const
{
    const std::string& s = getString();
    ssize_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

void Text::setFontSize(float size)
{
    if (size == _fontSize && size == _labelRenderer->getSystemFontSize())
        return;
    _fontSize = size;
    _labelRenderer->setSystemFontSize(size);
    labelChanged();
}

void Text::setFontName(const std::string& name)
{
    if (name == _fontName && name == _labelRenderer->getSystemFontName())
        return;
    _fontName = name;
    _labelRenderer->setSystemFontName(name);
    labelChanged();
}

void Text::setTextColor(const Color4B& color)
{
    _labelRenderer->setTextColor(color);
}

const Color4B& Text::getTextColor() const
{
    return _labelRenderer->getTextColor();
}

void Text::setTextAreaSize(const Size& size)
{
    _labelRenderer->setDimensions(size.width, size.height);
    if (size.width > 0 || size.height > 0) {
        _customSize = size;
        ignoreContentAdaptWithSize(false);
    }
    labelChanged();
}

const Size& Text::getTextAreaSize() const
{
    return _labelRenderer->getDimensions();
}

void Text::setTextHorizontalAlignment(TextHAlignment alignment)
{
    _labelRenderer->setHorizontalAlignment(alignment);
}

TextHAlignment Text::getTextHorizontalAlignment() const
{
    return _labelRenderer->getHorizontalAlignment();
}

void Text::setTextVerticalAlignment(TextVAlignment alignment)
{
    _labelRenderer->setVerticalAlignment(alignment);
}

TextVAlignment Text::getTextVerticalAlignment() const
{
    return _labelRenderer->getVerticalAlignment();
}

void Text::setOverflow(Label::Overflow overflow)
{
    _labelRenderer->setOverflow(overflow);
    labelChanged();
}

Label::Overflow Text::getOverflow() const
{
    return _labelRenderer->getOverflow();
}

void Text::enableShadow(const Color4B& shadowColor, const Size& offset, int blurRadius)
{
    _shadowColor = shadowColor;
    _shadowOffset = offset;
    _shadowBlurRadius = blurRadius;
    _labelRenderer->enableShadow(shadowColor, offset, blurRadius);
}

void Text::disableEffect()
{
    _labelRenderer->disableEffect();
}

bool Text::isShadowEnabled() const
{
    return _labelRenderer->isShadowEnabled();
}

Size Text::getVirtualRendererSize() const
{
    return _labelRenderer ? _labelRenderer->getContentSize() : Size::ZERO;
}

Node* Text::getVirtualRenderer()
{
    return _labelRenderer;
}

void Text::adaptRenderers()
{
    if (!_labelRenderer)
        return;
    if (!_ignoreSize)
        _labelRenderer->setDimensions(_contentSize.width, _contentSize.height);
    _labelRenderer->setPosition(Vec2(_contentSize.width / 2, _contentSize.height / 2));
}

void Text::onPressStateChangedToNormal()
{
    if (_touchScaleChangeEnabled)
        _labelRenderer->setScale(1.0f);
}

void Text::onPressStateChangedToPressed()
{
    if (_touchScaleChangeEnabled)
        _labelRenderer->setScale(1.1f);
}

Widget* Text::createCloneInstance()
{
    return Text::create();
}

void Text::copySpecialProperties(Widget* widget)
{
    auto* model = dynamic_cast<Text*>(widget);
    if (!model)
        return;
    setFontName(model->_fontName);
    setFontSize(model->_fontSize);
    setTextColor(model->getTextColor());
    setTextHorizontalAlignment(model->getTextHorizontalAlignment());
    setTextVerticalAlignment(model->getTextVerticalAlignment());
    setOverflow(model->getOverflow());
    _labelRenderer->setDimensions(model->getTextAreaSize().width, model->getTextAreaSize().height);
    setString(model->getString());
    setTouchScaleChangeEnabled(model->_touchScaleChangeEnabled);
    if (model->isShadowEnabled())
        enableShadow(model->_shadowColor, model->_shadowOffset, model->_shadowBlurRadius);
}

// ImageView

ImageView* ImageView::create()
{
    return makeWidget<ImageView>();
}

ImageView* ImageView::create(const std::string& imageFileName, TextureResType texType)
{
    ImageView* v = create();
    if (v)
        v->loadTexture(imageFileName, texType);
    return v;
}

bool ImageView::init()
{
    _ignoreSize = true;
    return Widget::init();
}

void ImageView::initRenderer()
{
    _imageRenderer = Scale9Sprite::create();
    _imageRenderer->setScale9Enabled(false);
    addProtectedChild(_imageRenderer, RENDERER_Z, -1);
}

void ImageView::loadTexture(const std::string& fileName, TextureResType texType)
{
    if (fileName.empty())
        return;
    if (!loadPicture(_imageRenderer, fileName, texType))
        return;
    _textureFile = fileName;
    _imageTexType = texType;
    _imageTextureSize = _imageRenderer->getOriginalSize();
    _imageRenderer->setCapInsets(_capInsets);
    updateContentSizeWithTextureSize(_imageTextureSize);
}

void ImageView::setScale9Enabled(bool enabled)
{
    _scale9Enabled = enabled;
    _imageRenderer->setScale9Enabled(enabled);
    if (enabled && _ignoreSize) {
        // Nine parts only make sense at a size of the widget's own.
        _customSize = _contentSize;
        ignoreContentAdaptWithSize(false);
    }
    adaptRenderers();
}

void ImageView::setCapInsets(const Rect& capInsets)
{
    _capInsets = capInsets;
    _imageRenderer->setCapInsets(capInsets);
}

void ImageView::ignoreContentAdaptWithSize(bool ignore)
{
    Widget::ignoreContentAdaptWithSize(ignore);
}

Size ImageView::getVirtualRendererSize() const
{
    return _imageTextureSize;
}

Node* ImageView::getVirtualRenderer()
{
    return _imageRenderer;
}

void ImageView::adaptRenderers()
{
    if (!_imageRenderer)
        return;
    _imageRenderer->setContentSize(_ignoreSize ? _imageTextureSize : _contentSize);
    _imageRenderer->setPosition(Vec2(_contentSize.width / 2, _contentSize.height / 2));
    _imageRenderer->setFlippedX(_flippedX);
    _imageRenderer->setFlippedY(_flippedY);
}

Widget* ImageView::createCloneInstance()
{
    return ImageView::create();
}

void ImageView::copySpecialProperties(Widget* widget)
{
    auto* model = dynamic_cast<ImageView*>(widget);
    if (!model)
        return;
    _capInsets = model->_capInsets;
    loadTexture(model->_textureFile, model->_imageTexType);
    _scale9Enabled = model->_scale9Enabled;
    _imageRenderer->setScale9Enabled(_scale9Enabled);
}

// Button

Button* Button::create()
{
    return makeWidget<Button>();
}

Button* Button::create(const std::string& normalImage, const std::string& selectedImage,
    const std::string& disableImage, TextureResType texType)
{
    Button* b = create();
    if (b)
        b->loadTextures(normalImage, selectedImage, disableImage, texType);
    return b;
}

bool Button::init()
{
    _ignoreSize = true;
    if (!Widget::init())
        return false;
    setTouchEnabled(true);
    return true;
}

bool Button::init(const std::string& normalImage, const std::string& selectedImage,
    const std::string& disableImage, TextureResType texType)
{
    if (!init())
        return false;
    loadTextures(normalImage, selectedImage, disableImage, texType);
    return true;
}

void Button::initRenderer()
{
    _buttonNormalRenderer = Scale9Sprite::create();
    _buttonClickedRenderer = Scale9Sprite::create();
    _buttonDisabledRenderer = Scale9Sprite::create();
    for (Scale9Sprite* r : {_buttonNormalRenderer, _buttonClickedRenderer, _buttonDisabledRenderer}) {
        r->setScale9Enabled(false);
        addProtectedChild(r, -2, -1);
    }
    _titleRenderer = Label::createWithSystemFont("", _fontName, _fontSize);
    _titleRenderer->setAnchorPoint(Vec2(0.5f, 0.5f));
    addProtectedChild(_titleRenderer, -1, -1);
}

bool Button::loadInto(Scale9Sprite* renderer, const std::string& file, TextureResType texType, Size& size)
{
    if (!loadPicture(renderer, file, texType))
        return false;
    size = renderer->getOriginalSize();
    renderer->setCapInsets(_capInsets);
    renderer->setScale9Enabled(_scale9Enabled);
    return true;
}

void Button::loadTextures(const std::string& normal, const std::string& selected, const std::string& disabled,
    TextureResType texType)
{
    loadTextureNormal(normal, texType);
    loadTexturePressed(selected, texType);
    loadTextureDisabled(disabled, texType);
}

void Button::loadTextureNormal(const std::string& normal, TextureResType texType)
{
    if (!loadInto(_buttonNormalRenderer, normal, texType, _normalTextureSize))
        return;
    _normalFileName = normal;
    _normalTexType = texType;
    updateContentSizeWithTextureSize(_normalTextureSize);
}

void Button::loadTexturePressed(const std::string& selected, TextureResType texType)
{
    if (!loadInto(_buttonClickedRenderer, selected, texType, _pressedTextureSize))
        return;
    _clickedFileName = selected;
    _pressedTexType = texType;
    adaptRenderers();
}

void Button::loadTextureDisabled(const std::string& disabled, TextureResType texType)
{
    if (!loadInto(_buttonDisabledRenderer, disabled, texType, _disabledTextureSize))
        return;
    _disabledFileName = disabled;
    _disabledTexType = texType;
    adaptRenderers();
}

void Button::setScale9Enabled(bool enabled)
{
    _scale9Enabled = enabled;
    for (Scale9Sprite* r : {_buttonNormalRenderer, _buttonClickedRenderer, _buttonDisabledRenderer})
        r->setScale9Enabled(enabled);
    if (enabled && _ignoreSize) {
        _customSize = _contentSize;
        ignoreContentAdaptWithSize(false);
    }
    adaptRenderers();
}

void Button::setCapInsets(const Rect& capInsets)
{
    _capInsets = capInsets;
    for (Scale9Sprite* r : {_buttonNormalRenderer, _buttonClickedRenderer, _buttonDisabledRenderer})
        r->setCapInsets(capInsets);
}

void Button::ignoreContentAdaptWithSize(bool ignore)
{
    Widget::ignoreContentAdaptWithSize(ignore);
}

Size Button::getVirtualRendererSize() const
{
    if (_normalTextureSize.width > 0)
        return _normalTextureSize;
    if (_titleRenderer && !_titleRenderer->getString().empty())
        return _titleRenderer->getContentSize();
    return Size::ZERO;
}

Node* Button::getVirtualRenderer()
{
    return _buttonNormalRenderer;
}

void Button::adaptRenderers()
{
    if (!_buttonNormalRenderer)
        return;
    Vec2 center(_contentSize.width / 2, _contentSize.height / 2);
    const Size* sizes[3] = {&_normalTextureSize, &_pressedTextureSize, &_disabledTextureSize};
    Scale9Sprite* rs[3] = {_buttonNormalRenderer, _buttonClickedRenderer, _buttonDisabledRenderer};
    for (int i = 0; i < 3; ++i) {
        if (_ignoreSize) {
            // Pressed and disabled pictures are drawn at the normal one's size.
            rs[i]->setContentSize(_normalTextureSize.width > 0 ? _normalTextureSize : *sizes[i]);
        } else {
            rs[i]->setContentSize(_contentSize);
        }
        rs[i]->setPosition(center);
        rs[i]->setFlippedX(_flippedX);
        rs[i]->setFlippedY(_flippedY);
    }
    updateTitleLocation();
}

void Button::updateTitleLocation()
{
    _titleRenderer->setPosition(Vec2(_contentSize.width / 2, _contentSize.height / 2));
}

void Button::onPressStateChangedToNormal()
{
    _buttonNormalRenderer->setVisible(true);
    _buttonClickedRenderer->setVisible(false);
    _buttonDisabledRenderer->setVisible(false);
    _buttonNormalRenderer->setScale(1.0f);
    _titleRenderer->setScale(1.0f);
}

void Button::onPressStateChangedToPressed()
{
    bool hasPressed = _pressedTextureSize.width > 0;
    _buttonNormalRenderer->setVisible(!hasPressed);
    _buttonClickedRenderer->setVisible(hasPressed);
    _buttonDisabledRenderer->setVisible(false);
    float s = _pressedActionEnabled ? 1.0f + _zoomScale : 1.0f;
    (hasPressed ? _buttonClickedRenderer : _buttonNormalRenderer)->setScale(s);
    _titleRenderer->setScale(s);
}

void Button::onPressStateChangedToDisabled()
{
    bool hasDisabled = _disabledTextureSize.width > 0;
    _buttonNormalRenderer->setVisible(!hasDisabled);
    _buttonClickedRenderer->setVisible(false);
    _buttonDisabledRenderer->setVisible(hasDisabled);
    _buttonNormalRenderer->setScale(1.0f);
    _titleRenderer->setScale(1.0f);
}

void Button::setTitleText(const std::string& text)
{
    _titleRenderer->setString(text);
    if (_normalTextureSize.width <= 0)
        updateContentSizeWithTextureSize(getVirtualRendererSize());
}

const std::string& Button::getTitleText() const
{
    return _titleRenderer->getString();
}

void Button::setTitleColor(const Color3B& color)
{
    _titleRenderer->setTextColor(Color4B(color));
}

Color3B Button::getTitleColor() const
{
    return Color3B(_titleRenderer->getTextColor());
}

void Button::setTitleFontSize(float size)
{
    _fontSize = size;
    _titleRenderer->setSystemFontSize(size);
    if (_normalTextureSize.width <= 0)
        updateContentSizeWithTextureSize(getVirtualRendererSize());
}

void Button::setTitleFontName(const std::string& fontName)
{
    _fontName = fontName;
    _titleRenderer->setSystemFontName(fontName);
    if (_normalTextureSize.width <= 0)
        updateContentSizeWithTextureSize(getVirtualRendererSize());
}

Widget* Button::createCloneInstance()
{
    return Button::create();
}

void Button::copySpecialProperties(Widget* widget)
{
    auto* model = dynamic_cast<Button*>(widget);
    if (!model)
        return;
    _capInsets = model->_capInsets;
    _scale9Enabled = model->_scale9Enabled;
    loadTextureNormal(model->_normalFileName, model->_normalTexType);
    loadTexturePressed(model->_clickedFileName, model->_pressedTexType);
    loadTextureDisabled(model->_disabledFileName, model->_disabledTexType);
    for (Scale9Sprite* r : {_buttonNormalRenderer, _buttonClickedRenderer, _buttonDisabledRenderer})
        r->setScale9Enabled(_scale9Enabled);
    setTitleFontName(model->_fontName);
    setTitleFontSize(model->_fontSize);
    setTitleColor(model->getTitleColor());
    setTitleText(model->getTitleText());
    setPressedActionEnabled(model->_pressedActionEnabled);
    setZoomScale(model->_zoomScale);
}

// CheckBox

CheckBox* CheckBox::create()
{
    return makeWidget<CheckBox>();
}

CheckBox* CheckBox::create(const std::string& backGround, const std::string& cross, TextureResType texType)
{
    CheckBox* c = create();
    if (c) {
        c->loadTextureBackGround(backGround, texType);
        c->loadTextureFrontCross(cross, texType);
    }
    return c;
}

bool CheckBox::init()
{
    _ignoreSize = true;
    if (!Widget::init())
        return false;
    setSelected(false);
    setTouchEnabled(true);
    return true;
}

void CheckBox::initRenderer() {}

Sprite* CheckBox::loadPart(Sprite*& renderer, int z, const std::string& file, TextureResType texType,
    std::string& keep, TextureResType& keepType)
{
    Sprite* s = makeSprite(file, texType);
    if (!s)
        return nullptr;
    if (renderer)
        removeProtectedChild(renderer, true);
    renderer = s;
    keep = file;
    keepType = texType;
    addProtectedChild(s, z, -1);
    return s;
}

void CheckBox::loadTextures(const std::string& backGround, const std::string& backGroundSelected,
    const std::string& cross, const std::string& backGroundDisabled, const std::string& frontCrossDisabled,
    TextureResType texType)
{
    loadTextureBackGround(backGround, texType);
    loadTextureBackGroundSelected(backGroundSelected, texType);
    loadTextureFrontCross(cross, texType);
    loadTextureBackGroundDisabled(backGroundDisabled, texType);
    loadTextureFrontCrossDisabled(frontCrossDisabled, texType);
}

void CheckBox::loadTextureBackGround(const std::string& file, TextureResType texType)
{
    if (loadPart(_backGroundBoxRenderer, -5, file, texType, _files[0], _types[0]))
        updateContentSizeWithTextureSize(getVirtualRendererSize());
    onPressStateChangedToNormal();
}

void CheckBox::loadTextureBackGroundSelected(const std::string& file, TextureResType texType)
{
    loadPart(_backGroundSelectedBoxRenderer, -4, file, texType, _files[1], _types[1]);
    adaptRenderers();
    onPressStateChangedToNormal();
}

void CheckBox::loadTextureFrontCross(const std::string& file, TextureResType texType)
{
    loadPart(_frontCrossRenderer, -3, file, texType, _files[2], _types[2]);
    adaptRenderers();
    setSelected(_isSelected);
}

void CheckBox::loadTextureBackGroundDisabled(const std::string& file, TextureResType texType)
{
    loadPart(_backGroundBoxDisabledRenderer, -2, file, texType, _files[3], _types[3]);
    adaptRenderers();
    onPressStateChangedToNormal();
}

void CheckBox::loadTextureFrontCrossDisabled(const std::string& file, TextureResType texType)
{
    loadPart(_frontCrossDisabledRenderer, -1, file, texType, _files[4], _types[4]);
    adaptRenderers();
    onPressStateChangedToNormal();
}

void CheckBox::setSelected(bool selected)
{
    _isSelected = selected;
    if (_frontCrossRenderer)
        _frontCrossRenderer->setVisible(selected && _bright);
    if (_frontCrossDisabledRenderer)
        _frontCrossDisabledRenderer->setVisible(selected && !_bright);
}

void CheckBox::releaseUpEvent()
{
    retain();
    setSelected(!_isSelected);
    if (_checkBoxEventCallback)
        _checkBoxEventCallback(this, _isSelected ? EventType::SELECTED : EventType::UNSELECTED);
    Widget::releaseUpEvent();
    release();
}

Size CheckBox::getVirtualRendererSize() const
{
    return _backGroundBoxRenderer ? _backGroundBoxRenderer->getContentSize() : Size::ZERO;
}

Node* CheckBox::getVirtualRenderer()
{
    return _backGroundBoxRenderer;
}

void CheckBox::adaptRenderers()
{
    Vec2 center(_contentSize.width / 2, _contentSize.height / 2);
    for (Sprite* s : {_backGroundBoxRenderer, _backGroundSelectedBoxRenderer, _frontCrossRenderer,
             _backGroundBoxDisabledRenderer, _frontCrossDisabledRenderer}) {
        if (!s)
            continue;
        s->setPosition(center);
        const Size& ts = s->getContentSize();
        if (_ignoreSize || ts.width <= 0 || ts.height <= 0)
            s->setScale(1.0f);
        else
            s->setScale(_contentSize.width / ts.width, _contentSize.height / ts.height);
    }
}

void CheckBox::onPressStateChangedToNormal()
{
    if (_backGroundBoxRenderer)
        _backGroundBoxRenderer->setVisible(true);
    if (_backGroundSelectedBoxRenderer)
        _backGroundSelectedBoxRenderer->setVisible(false);
    if (_backGroundBoxDisabledRenderer)
        _backGroundBoxDisabledRenderer->setVisible(false);
    setSelected(_isSelected);
}

void CheckBox::onPressStateChangedToPressed()
{
    if (_backGroundSelectedBoxRenderer) {
        _backGroundSelectedBoxRenderer->setVisible(true);
        if (_backGroundBoxRenderer)
            _backGroundBoxRenderer->setVisible(false);
    }
}

void CheckBox::onPressStateChangedToDisabled()
{
    if (_backGroundBoxDisabledRenderer) {
        _backGroundBoxDisabledRenderer->setVisible(true);
        if (_backGroundBoxRenderer)
            _backGroundBoxRenderer->setVisible(false);
    }
    if (_backGroundSelectedBoxRenderer)
        _backGroundSelectedBoxRenderer->setVisible(false);
    setSelected(_isSelected);
}

Widget* CheckBox::createCloneInstance()
{
    return CheckBox::create();
}

void CheckBox::copySpecialProperties(Widget* widget)
{
    auto* model = dynamic_cast<CheckBox*>(widget);
    if (!model)
        return;
    loadTextureBackGround(model->_files[0], model->_types[0]);
    loadTextureBackGroundSelected(model->_files[1], model->_types[1]);
    loadTextureFrontCross(model->_files[2], model->_types[2]);
    loadTextureBackGroundDisabled(model->_files[3], model->_types[3]);
    loadTextureFrontCrossDisabled(model->_files[4], model->_types[4]);
    setSelected(model->_isSelected);
    _checkBoxEventCallback = model->_checkBoxEventCallback;
}

// Slider

Slider* Slider::create()
{
    return makeWidget<Slider>();
}

bool Slider::init()
{
    _ignoreSize = true;
    if (!Widget::init())
        return false;
    setTouchEnabled(true);
    return true;
}

void Slider::initRenderer()
{
    _barRenderer = Scale9Sprite::create();
    _barRenderer->setScale9Enabled(false);
    _progressBarRenderer = Scale9Sprite::create();
    _progressBarRenderer->setScale9Enabled(false);
    _progressBarRenderer->setAnchorPoint(Vec2(0, 0.5f));
    addProtectedChild(_barRenderer, -3, -1);
    addProtectedChild(_progressBarRenderer, -2, -1);
    _slidBallRenderer = Node::create();
    addProtectedChild(_slidBallRenderer, -1, -1);
}

void Slider::loadBarTexture(const std::string& fileName, TextureResType texType)
{
    if (!loadPicture(_barRenderer, fileName, texType))
        return;
    _files[0] = fileName;
    _types[0] = texType;
    _barTextureSize = _barRenderer->getOriginalSize();
    updateContentSizeWithTextureSize(_barTextureSize);
}

void Slider::loadProgressBarTexture(const std::string& fileName, TextureResType texType)
{
    if (!loadPicture(_progressBarRenderer, fileName, texType))
        return;
    _files[1] = fileName;
    _types[1] = texType;
    _progressBarTextureSize = _progressBarRenderer->getOriginalSize();
    adaptRenderers();
}

static void replaceBallPart(Node* parent, Sprite*& slot, Sprite* s)
{
    if (!s)
        return;
    if (slot)
        parent->removeChild(slot, true);
    slot = s;
    parent->addChild(s);
}

void Slider::loadSlidBallTextures(const std::string& normal, const std::string& pressed,
    const std::string& disabled, TextureResType texType)
{
    loadSlidBallTextureNormal(normal, texType);
    loadSlidBallTexturePressed(pressed, texType);
    loadSlidBallTextureDisabled(disabled, texType);
}

void Slider::loadSlidBallTextureNormal(const std::string& normal, TextureResType texType)
{
    Sprite* s = makeSprite(normal, texType);
    if (!s)
        return;
    replaceBallPart(_slidBallRenderer, _slidBallNormalRenderer, s);
    _files[2] = normal;
    _types[2] = texType;
    onPressStateChangedToNormal();
}

void Slider::loadSlidBallTexturePressed(const std::string& pressed, TextureResType texType)
{
    Sprite* s = makeSprite(pressed, texType);
    if (!s)
        return;
    replaceBallPart(_slidBallRenderer, _slidBallPressedRenderer, s);
    _files[3] = pressed;
    _types[3] = texType;
    onPressStateChangedToNormal();
}

void Slider::loadSlidBallTextureDisabled(const std::string& disabled, TextureResType texType)
{
    Sprite* s = makeSprite(disabled, texType);
    if (!s)
        return;
    replaceBallPart(_slidBallRenderer, _slidBallDisabledRenderer, s);
    _files[4] = disabled;
    _types[4] = texType;
    onPressStateChangedToNormal();
}

void Slider::setMaxPercent(int percent)
{
    _maxPercent = std::max(1, percent);
    setPercent(_percent);
}

void Slider::setPercent(int percent)
{
    _percent = std::clamp(percent, 0, _maxPercent);
    placeBall();
}

void Slider::placeBall()
{
    float f = float(_percent) / float(_maxPercent);
    float w = _contentSize.width;
    _slidBallRenderer->setPosition(Vec2(w * f, _contentSize.height / 2));
    _progressBarRenderer->setPosition(Vec2(0, _contentSize.height / 2));
    _progressBarRenderer->setContentSize(Size(w * f, _contentSize.height));
    _progressBarRenderer->setVisible(_percent > 0);
}

int Slider::percentAt(const Vec2& p) const
{
    float w = _contentSize.width;
    if (w <= 0)
        return 0;
    float f = std::clamp(p.x / w, 0.0f, 1.0f);
    return int(std::lround(f * float(_maxPercent)));
}

bool Slider::hitTest(const Vec2& worldPoint) const
{
    if (Widget::hitTest(worldPoint))
        return true;
    if (_slidBallNormalRenderer) {
        Vec2 p = _slidBallNormalRenderer->convertToNodeSpace(worldPoint);
        const Size& s = _slidBallNormalRenderer->getContentSize();
        return Rect(0, 0, s.width, s.height).containsPoint(p);
    }
    return false;
}

bool Slider::onTouchBegan(Touch* touch, Event* unusedEvent)
{
    bool pass = Widget::onTouchBegan(touch, unusedEvent);
    if (_hitted) {
        setPercent(percentAt(convertToNodeSpace(_touchBeganPosition)));
        percentChangedEvent(EventType::ON_SLIDEBALL_DOWN);
    }
    return pass;
}

void Slider::onTouchMoved(Touch* touch, Event* unusedEvent)
{
    _touchMovePosition = touch->getLocation();
    setPercent(percentAt(convertToNodeSpace(_touchMovePosition)));
    percentChangedEvent(EventType::ON_PERCENTAGE_CHANGED);
}

void Slider::onTouchEnded(Touch* touch, Event* unusedEvent)
{
    retain();
    Widget::onTouchEnded(touch, unusedEvent);
    percentChangedEvent(EventType::ON_SLIDEBALL_UP);
    release();
}

void Slider::onTouchCancelled(Touch* touch, Event* unusedEvent)
{
    retain();
    Widget::onTouchCancelled(touch, unusedEvent);
    percentChangedEvent(EventType::ON_SLIDEBALL_CANCEL);
    release();
}

void Slider::percentChangedEvent(EventType type)
{
    retain();
    if (_eventCallback)
        _eventCallback(this, type);
    release();
}

Size Slider::getVirtualRendererSize() const
{
    return _barTextureSize;
}

Node* Slider::getVirtualRenderer()
{
    return _barRenderer;
}

void Slider::adaptRenderers()
{
    if (!_barRenderer)
        return;
    _barRenderer->setContentSize(_contentSize);
    _barRenderer->setPosition(Vec2(_contentSize.width / 2, _contentSize.height / 2));
    placeBall();
}

void Slider::onPressStateChangedToNormal()
{
    if (_slidBallNormalRenderer)
        _slidBallNormalRenderer->setVisible(true);
    if (_slidBallPressedRenderer)
        _slidBallPressedRenderer->setVisible(false);
    if (_slidBallDisabledRenderer)
        _slidBallDisabledRenderer->setVisible(false);
}

void Slider::onPressStateChangedToPressed()
{
    if (!_slidBallPressedRenderer)
        return;
    _slidBallPressedRenderer->setVisible(true);
    if (_slidBallNormalRenderer)
        _slidBallNormalRenderer->setVisible(false);
    if (_slidBallDisabledRenderer)
        _slidBallDisabledRenderer->setVisible(false);
}

void Slider::onPressStateChangedToDisabled()
{
    if (!_slidBallDisabledRenderer)
        return;
    _slidBallDisabledRenderer->setVisible(true);
    if (_slidBallNormalRenderer)
        _slidBallNormalRenderer->setVisible(false);
    if (_slidBallPressedRenderer)
        _slidBallPressedRenderer->setVisible(false);
}

Widget* Slider::createCloneInstance()
{
    return Slider::create();
}

void Slider::copySpecialProperties(Widget* widget)
{
    auto* model = dynamic_cast<Slider*>(widget);
    if (!model)
        return;
    loadBarTexture(model->_files[0], model->_types[0]);
    loadProgressBarTexture(model->_files[1], model->_types[1]);
    loadSlidBallTextureNormal(model->_files[2], model->_types[2]);
    loadSlidBallTexturePressed(model->_files[3], model->_types[3]);
    loadSlidBallTextureDisabled(model->_files[4], model->_types[4]);
    setMaxPercent(model->_maxPercent);
    setPercent(model->_percent);
    _eventCallback = model->_eventCallback;
}

} // namespace ui
NS_CC_END
