// TextField (the layout placeholder) and EditBox (the GL text input).
#include "ui/UIEditBox.h"
#include "ui/UIScale9Sprite.h"
#include "ui/UITextField.h"

NS_CC_BEGIN
namespace ui {

static size_t utf8Length(const std::string& s)
{
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// The byte length of the first `chars` characters of s.
static size_t utf8Prefix(const std::string& s, size_t chars)
{
    size_t i = 0, n = 0;
    while (i < s.size()) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (n == chars)
                break;
            ++n;
        }
        ++i;
    }
    return i;
}

static void utf8PopBack(std::string& s)
{
    while (!s.empty()) {
        unsigned char c = static_cast<unsigned char>(s.back());
        s.pop_back();
        if ((c & 0xC0) != 0x80)
            break;
    }
}

// TextField

TextField* TextField::create()
{
    auto* t = new (std::nothrow) TextField();
    if (t && t->init()) {
        t->autorelease();
        return t;
    }
    delete t;
    return nullptr;
}

TextField* TextField::create(const std::string& placeholder, const std::string& fontName, int fontSize)
{
    TextField* t = create();
    if (t) {
        t->setFontName(fontName);
        t->setFontSize(fontSize);
        t->setPlaceHolder(placeholder);
    }
    return t;
}

bool TextField::init()
{
    _ignoreSize = true;
    return Widget::init();
}

void TextField::initRenderer()
{
    _textFieldRenderer = Label::createWithSystemFont("", _fontName, float(_fontSize));
    _textFieldRenderer->setAnchorPoint(Vec2(0.5f, 0.5f));
    addProtectedChild(_textFieldRenderer, RENDERER_Z, -1);
}

void TextField::refreshLabel()
{
    if (_text.empty()) {
        _textFieldRenderer->setString(_placeholder);
        _textFieldRenderer->setTextColor(_placeholderColor);
    } else {
        _textFieldRenderer->setString(_passwordEnabled ? std::string(utf8Length(_text), '*') : _text);
        _textFieldRenderer->setTextColor(_textColor);
    }
    updateContentSizeWithTextureSize(_textFieldRenderer->getContentSize());
}

void TextField::setPlaceHolder(const std::string& value)
{
    _placeholder = value;
    refreshLabel();
}

void TextField::setPlaceHolderColor(const Color3B& color)
{
    setPlaceHolderColor(Color4B(color));
}

void TextField::setPlaceHolderColor(const Color4B& color)
{
    _placeholderColor = color;
    refreshLabel();
}

void TextField::setTextColor(const Color4B& color)
{
    _textColor = color;
    refreshLabel();
}

void TextField::setFontSize(int size)
{
    _fontSize = size;
    _textFieldRenderer->setSystemFontSize(float(size));
    refreshLabel();
}

void TextField::setFontName(const std::string& name)
{
    _fontName = name;
    _textFieldRenderer->setSystemFontName(name);
    refreshLabel();
}

void TextField::setString(const std::string& text)
{
    _text = text;
    if (_maxLengthEnabled && _maxLength > 0 && utf8Length(_text) > size_t(_maxLength))
        _text.resize(utf8Prefix(_text, size_t(_maxLength)));
    refreshLabel();
}

void TextField::setPasswordEnabled(bool enable)
{
    _passwordEnabled = enable;
    refreshLabel();
}

void TextField::setTextAreaSize(const Size& size)
{
    _customSize = size;
    ignoreContentAdaptWithSize(false);
}

void TextField::setTextHorizontalAlignment(TextHAlignment alignment)
{
    _textFieldRenderer->setHorizontalAlignment(alignment);
}

void TextField::setTextVerticalAlignment(TextVAlignment alignment)
{
    _textFieldRenderer->setVerticalAlignment(alignment);
}

Size TextField::getVirtualRendererSize() const
{
    return _textFieldRenderer ? _textFieldRenderer->getContentSize() : Size::ZERO;
}

Node* TextField::getVirtualRenderer()
{
    return _textFieldRenderer;
}

void TextField::adaptRenderers()
{
    if (!_textFieldRenderer)
        return;
    if (!_ignoreSize)
        _textFieldRenderer->setDimensions(_contentSize.width, _contentSize.height);
    _textFieldRenderer->setPosition(Vec2(_contentSize.width / 2, _contentSize.height / 2));
}

Widget* TextField::createCloneInstance()
{
    return TextField::create();
}

void TextField::copySpecialProperties(Widget* widget)
{
    auto* model = dynamic_cast<TextField*>(widget);
    if (!model)
        return;
    _fontName = model->_fontName;
    _textFieldRenderer->setSystemFontName(_fontName);
    _fontSize = model->_fontSize;
    _textFieldRenderer->setSystemFontSize(float(_fontSize));
    _textColor = model->_textColor;
    _placeholderColor = model->_placeholderColor;
    _placeholder = model->_placeholder;
    _maxLengthEnabled = model->_maxLengthEnabled;
    _maxLength = model->_maxLength;
    _passwordEnabled = model->_passwordEnabled;
    setString(model->_text);
}

// EditBox

static const float EDIT_PADDING = 5;

EditBox* EditBox::create(const Size& size, Scale9Sprite* normalSprite)
{
    auto* e = new (std::nothrow) EditBox();
    if (e && e->initWithSizeAndBackgroundSprite(size, normalSprite)) {
        e->autorelease();
        return e;
    }
    delete e;
    return nullptr;
}

EditBox* EditBox::create(const Size& size, const std::string& normalImage, TextureResType texType)
{
    Scale9Sprite* bg = texType == TextureResType::PLIST ? Scale9Sprite::createWithSpriteFrameName(normalImage)
                                                        : Scale9Sprite::create(normalImage);
    return create(size, bg);
}

EditBox::~EditBox()
{
    if (_editing)
        detachWithIME();
}

bool EditBox::initWithSizeAndBackgroundSprite(const Size& size, Scale9Sprite* normalSprite)
{
    if (!Widget::init())
        return false;
    _backgroundSprite = normalSprite;
    if (_backgroundSprite)
        addProtectedChild(_backgroundSprite, -3, -1);
    _label = Label::createWithSystemFont("", _fontName, float(_fontSize));
    _label->setAnchorPoint(Vec2(0, 0.5f));
    addProtectedChild(_label, -2, -1);
    _cursor = DrawNode::create();
    _cursor->setVisible(false);
    addProtectedChild(_cursor, -1, -1);
    ignoreContentAdaptWithSize(false);
    setContentSize(size);
    setTouchEnabled(true);
    refreshLabel();
    return true;
}

void EditBox::refreshLabel()
{
    if (!_label)
        return;
    if (_text.empty()) {
        _label->setSystemFontName(_placeholderFontName);
        _label->setSystemFontSize(float(_placeholderFontSize));
        _label->setString(_placeholder);
        _label->setTextColor(_placeholderColor);
    } else {
        _label->setSystemFontName(_fontName);
        _label->setSystemFontSize(float(_fontSize));
        _label->setString(_password ? std::string(utf8Length(_text), '*') : _text);
        _label->setTextColor(_fontColor);
    }
    adaptRenderers();
}

void EditBox::adaptRenderers()
{
    if (_backgroundSprite) {
        _backgroundSprite->setAnchorPoint(Vec2(0.5f, 0.5f));
        _backgroundSprite->setPosition(Vec2(_contentSize.width / 2, _contentSize.height / 2));
        _backgroundSprite->setContentSize(_contentSize);
    }
    if (!_label)
        return;
    _label->setPosition(Vec2(EDIT_PADDING, _contentSize.height / 2));
    // The cursor follows the typed text (not the placeholder).
    float x = EDIT_PADDING + (_text.empty() ? 0 : _label->getContentSize().width) + 1;
    float h = float(_fontSize);
    _cursor->clear();
    _cursor->drawSolidRect(Vec2(x, _contentSize.height / 2 - h / 2), Vec2(x + 2, _contentSize.height / 2 + h / 2),
        Color4F(Color4B(_fontColor)));
    _cursor->setVisible(_editing);
}

void EditBox::updateBecauseFrameChange()
{
    adaptRenderers();
}

void EditBox::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    if (!_visible)
        return;
    retain();
    Mat4 transform = parentTransform * getNodeToParentTransform();
    renderer->pushScissor(RectApplyTransform(Rect(0, 0, _contentSize.width, _contentSize.height), transform));
    visitMerged(renderer, transform, parentFlags);
    renderer->popScissor();
    release();
}

void EditBox::onExit()
{
    if (_editing)
        closeKeyboard();
    Widget::onExit();
}

void EditBox::setText(const char* text)
{
    _text = text ? text : "";
    if (_maxLength > 0 && utf8Length(_text) > size_t(_maxLength))
        _text.resize(utf8Prefix(_text, size_t(_maxLength)));
    refreshLabel();
}

void EditBox::setPlaceHolder(const char* text)
{
    _placeholder = text ? text : "";
    refreshLabel();
}

void EditBox::setFont(const char* fontName, int fontSize)
{
    _fontName = fontName ? fontName : "";
    _fontSize = fontSize;
    refreshLabel();
}

void EditBox::setFontName(const char* fontName)
{
    _fontName = fontName ? fontName : "";
    refreshLabel();
}

void EditBox::setFontSize(int fontSize)
{
    _fontSize = fontSize;
    refreshLabel();
}

void EditBox::setFontColor(const Color3B& color)
{
    setFontColor(Color4B(color));
}

void EditBox::setFontColor(const Color4B& color)
{
    _fontColor = color;
    refreshLabel();
}

void EditBox::setPlaceholderFont(const char* fontName, int fontSize)
{
    _placeholderFontName = fontName ? fontName : "";
    _placeholderFontSize = fontSize;
    refreshLabel();
}

void EditBox::setPlaceholderFontSize(int fontSize)
{
    _placeholderFontSize = fontSize;
    refreshLabel();
}

void EditBox::setPlaceholderFontColor(const Color3B& color)
{
    setPlaceholderFontColor(Color4B(color));
}

void EditBox::setPlaceholderFontColor(const Color4B& color)
{
    _placeholderColor = color;
    refreshLabel();
}

void EditBox::setInputFlag(InputFlag flag)
{
    _password = flag == InputFlag::PASSWORD;
    refreshLabel();
}

void EditBox::openKeyboard()
{
    attachWithIME();
}

void EditBox::closeKeyboard()
{
    detachWithIME();
}

void EditBox::releaseUpEvent()
{
    retain();
    Widget::releaseUpEvent();
    openKeyboard();
    release();
}

void EditBox::didAttachWithIME()
{
    _editing = true;
    adaptRenderers();
    if (_delegate)
        _delegate->editBoxEditingDidBegin(this);
}

void EditBox::didDetachWithIME()
{
    _editing = false;
    adaptRenderers();
    if (_delegate)
        _delegate->editBoxEditingDidEnd(this);
}

void EditBox::insertText(const char* text, size_t len)
{
    if (!text || len == 0)
        return;
    retain();
    std::string input(text, len);
    size_t newline = input.find_first_of("\r\n");
    bool ret = newline != std::string::npos;
    if (ret)
        input.resize(newline);
    if (!input.empty()) {
        if (_maxLength > 0) {
            size_t have = utf8Length(_text);
            size_t room = have >= size_t(_maxLength) ? 0 : size_t(_maxLength) - have;
            input.resize(utf8Prefix(input, room));
        }
        if (!input.empty()) {
            _text += input;
            refreshLabel();
            if (_delegate)
                _delegate->editBoxTextChanged(this, _text);
        }
    }
    if (ret) {
        closeKeyboard();
        if (_delegate)
            _delegate->editBoxReturn(this);
    }
    release();
}

void EditBox::deleteBackward()
{
    if (_text.empty())
        return;
    utf8PopBack(_text);
    refreshLabel();
    if (_delegate)
        _delegate->editBoxTextChanged(this, _text);
}

Widget* EditBox::createCloneInstance()
{
    // The clone has no background picture of its own.
    return EditBox::create(_contentSize, nullptr);
}

void EditBox::copySpecialProperties(Widget* widget)
{
    auto* model = dynamic_cast<EditBox*>(widget);
    if (!model)
        return;
    _fontName = model->_fontName;
    _fontSize = model->_fontSize;
    _fontColor = model->_fontColor;
    _placeholderFontName = model->_placeholderFontName;
    _placeholderFontSize = model->_placeholderFontSize;
    _placeholderColor = model->_placeholderColor;
    _placeholder = model->_placeholder;
    _maxLength = model->_maxLength;
    _password = model->_password;
    _inputMode = model->_inputMode;
    _returnType = model->_returnType;
    _delegate = model->_delegate;
    setText(model->_text.c_str());
}

} // namespace ui
NS_CC_END
