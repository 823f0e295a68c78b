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

// Runs visit with a clip to the box of size at transform.
template <typename Visit>
static void visitClipped(Renderer* renderer, const Mat4& transform, const Size& size, Visit visit)
{
    renderer->pushScissor(RectApplyTransform(Rect(0, 0, size.width, size.height), transform));
    visit();
    renderer->popScissor();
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
    _hAlignment = alignment;
    _textFieldRenderer->setHorizontalAlignment(alignment);
    adaptRenderers();
}

void TextField::setTextVerticalAlignment(TextVAlignment alignment)
{
    _vAlignment = alignment;
    adaptRenderers();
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
    if (_ignoreSize) {
        _textFieldRenderer->setAnchorPoint(Vec2(0.5f, 0.5f));
        _textFieldRenderer->setPosition(Vec2(_contentSize.width / 2, _contentSize.height / 2));
        return;
    }
    // One line (no dimensions: no wrapping), placed by the alignments.
    float ax = _hAlignment == TextHAlignment::LEFT ? 0 : _hAlignment == TextHAlignment::CENTER ? 0.5f : 1;
    float ay = _vAlignment == TextVAlignment::TOP ? 1 : _vAlignment == TextVAlignment::CENTER ? 0.5f : 0;
    _textFieldRenderer->setAnchorPoint(Vec2(ax, ay));
    _textFieldRenderer->setPosition(Vec2(_contentSize.width * ax, _contentSize.height * ay));
}

void TextField::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    if (!_visible)
        return;
    if (_ignoreSize) {
        Widget::visit(renderer, parentTransform, parentFlags);
        return;
    }
    retain();
    Mat4 transform = parentTransform * getNodeToParentTransform();
    visitClipped(renderer, transform, _contentSize, [&] { visitMerged(renderer, transform, parentFlags); });
    release();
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

// Keeps the text up to its first line break, without control characters.
static std::string oneLineText(const std::string& input)
{
    std::string out;
    out.reserve(input.size());
    for (unsigned char c : input) {
        if (c == '\r' || c == '\n')
            break;
        if (c < 0x20 || c == 0x7F)
            continue;
        out += char(c);
    }
    return out;
}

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
    CC_SAFE_RELEASE_NULL(_measure);
}

bool EditBox::initWithSizeAndBackgroundSprite(const Size& size, Scale9Sprite* normalSprite)
{
    if (!Widget::init())
        return false;
    _backgroundSprite = normalSprite;
    if (_backgroundSprite)
        addProtectedChild(_backgroundSprite, -4, -1);
    _selectionBox = DrawNode::create();
    addProtectedChild(_selectionBox, -3, -1);
    _label = Label::createWithSystemFont("", _fontName, float(_fontSize));
    _label->setAnchorPoint(Vec2(0, 0.5f));
    addProtectedChild(_label, -2, -1);
    _measure = Label::createWithSystemFont("", _fontName, float(_fontSize));
    _measure->retain();
    _cursor = DrawNode::create();
    _cursor->setVisible(false);
    addProtectedChild(_cursor, -1, -1);
    ignoreContentAdaptWithSize(false);
    setContentSize(size);
    setTouchEnabled(true);
    refreshLabel();
    return true;
}

size_t EditBox::length() const
{
    return utf8Length(_text);
}

std::string EditBox::shownText() const
{
    return _password ? std::string(length(), '*') : _text;
}

const std::string& EditBox::placeholderFontName() const
{
    return _placeholderFontNameSet ? _placeholderFontName : _fontName;
}

int EditBox::placeholderFontSize() const
{
    return _placeholderFontSizeSet ? _placeholderFontSize : _fontSize;
}

float EditBox::prefixWidth(size_t chars) const
{
    if (chars == 0 || !_measure)
        return 0;
    std::string shown = shownText();
    _measure->setString(shown.substr(0, utf8Prefix(shown, chars)));
    return _measure->getContentSize().width;
}

size_t EditBox::charIndexAt(float x) const
{
    // The boundary nearest to x (prefix widths grow with the prefix).
    float target = x - EDIT_PADDING + _scrollX;
    size_t lo = 0, hi = length();
    if (target <= 0)
        return 0;
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (prefixWidth(mid) <= target)
            lo = mid;
        else
            hi = mid - 1;
    }
    if (lo < length() && prefixWidth(lo + 1) - target < target - prefixWidth(lo))
        ++lo;
    return lo;
}

float EditBox::getCaretX() const
{
    return EDIT_PADDING - _scrollX + prefixWidth(_caret);
}

void EditBox::refreshLabel()
{
    if (!_label)
        return;
    _measure->setSystemFontName(_fontName);
    _measure->setSystemFontSize(float(_fontSize));
    if (_text.empty()) {
        _label->setSystemFontName(placeholderFontName());
        _label->setSystemFontSize(float(placeholderFontSize()));
        _label->setString(_placeholder);
        _label->setTextColor(_placeholderColor);
    } else {
        _label->setSystemFontName(_fontName);
        _label->setSystemFontSize(float(_fontSize));
        _label->setString(shownText());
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
    // Scroll so that the caret stays inside the box, and no further than
    // the text needs.
    float inner = std::max(1.0f, _contentSize.width - 2 * EDIT_PADDING - 2);
    float caret = prefixWidth(_caret);
    float textWidth = _text.empty() ? 0 : prefixWidth(length());
    if (caret - _scrollX > inner)
        _scrollX = caret - inner;
    if (caret < _scrollX)
        _scrollX = caret;
    _scrollX = std::max(0.0f, std::min(_scrollX, std::max(0.0f, textWidth - inner)));
    if (_text.empty())
        _scrollX = 0;

    _label->setPosition(Vec2(EDIT_PADDING - _scrollX, _contentSize.height / 2));
    float h = float(_fontSize) * 1.2f;
    float y0 = _contentSize.height / 2 - h / 2, y1 = _contentSize.height / 2 + h / 2;
    _selectionBox->clear();
    if (_anchor != _caret && !_text.empty()) {
        float a = EDIT_PADDING - _scrollX + prefixWidth(std::min(_anchor, _caret));
        float b = EDIT_PADDING - _scrollX + prefixWidth(std::max(_anchor, _caret));
        _selectionBox->drawSolidRect(Vec2(a, y0), Vec2(b, y1), Color4F(0.6f, 0.75f, 1.0f, 1.0f));
    }
    float x = EDIT_PADDING - _scrollX + caret;
    _cursor->clear();
    _cursor->drawSolidRect(Vec2(x, y0), Vec2(x + 1.5f, y1), Color4F(Color4B(_fontColor)));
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
    visitClipped(renderer, transform, _contentSize, [&] { visitMerged(renderer, transform, parentFlags); });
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
    _text = oneLineText(text ? text : "");
    if (_maxLength > 0 && utf8Length(_text) > size_t(_maxLength))
        _text.resize(utf8Prefix(_text, size_t(_maxLength)));
    _caret = _anchor = length();
    refreshLabel();
}

void EditBox::setCaretPosition(int position)
{
    setSelection(position, position);
}

void EditBox::setSelection(int anchor, int caret)
{
    size_t n = length();
    _anchor = std::min(size_t(std::max(0, anchor)), n);
    _caret = std::min(size_t(std::max(0, caret)), n);
    adaptRenderers();
}

std::string EditBox::getSelectedText() const
{
    size_t a = utf8Prefix(_text, std::min(_anchor, _caret)), b = utf8Prefix(_text, std::max(_anchor, _caret));
    return _text.substr(a, b - a);
}

void EditBox::selectAll()
{
    setSelection(0, int(length()));
}

void EditBox::copy()
{
    // A password never leaves the box.
    if (_password || _anchor == _caret)
        return;
    if (GLView* view = Director::getInstance()->getOpenGLView())
        view->setClipboardText(getSelectedText());
}

void EditBox::cut()
{
    if (_password || _anchor == _caret)
        return;
    copy();
    replaceSelection("");
}

void EditBox::paste()
{
    GLView* view = Director::getInstance()->getOpenGLView();
    if (view)
        replaceSelection(view->getClipboardText());
}

void EditBox::replaceSelection(std::string input)
{
    input = oneLineText(input);
    size_t from = std::min(_anchor, _caret), to = std::max(_anchor, _caret);
    if (_maxLength > 0) {
        size_t keep = length() - (to - from);
        size_t room = keep >= size_t(_maxLength) ? 0 : size_t(_maxLength) - keep;
        input.resize(utf8Prefix(input, room));
    }
    if (input.empty() && from == to)
        return;
    size_t a = utf8Prefix(_text, from), b = utf8Prefix(_text, to);
    _text.replace(a, b - a, input);
    _caret = _anchor = from + utf8Length(input);
    retain();
    refreshLabel();
    if (_delegate)
        _delegate->editBoxTextChanged(this, _text);
    release();
}

void EditBox::moveCaret(size_t to, bool extend)
{
    _caret = std::min(to, length());
    if (!extend)
        _anchor = _caret;
    adaptRenderers();
}

// Words are runs of characters other than spaces (Ctrl+Left/Right).
size_t EditBox::wordLeft(size_t from) const
{
    auto isSpace = [this](size_t i) { return _text[utf8Prefix(_text, i)] == ' '; };
    size_t i = from;
    while (i > 0 && isSpace(i - 1))
        --i;
    while (i > 0 && !isSpace(i - 1))
        --i;
    return i;
}

size_t EditBox::wordRight(size_t from) const
{
    auto isSpace = [this](size_t i) { return _text[utf8Prefix(_text, i)] == ' '; };
    size_t n = length(), i = from;
    while (i < n && !isSpace(i))
        ++i;
    while (i < n && isSpace(i))
        ++i;
    return i;
}

bool EditBox::keyPressed(EventKeyboard::KeyCode code, int modifiers)
{
    using Key = EventKeyboard::KeyCode;
    const bool shift = (modifiers & KEY_MOD_SHIFT) != 0;
    const bool ctrl = (modifiers & KEY_MOD_CONTROL) != 0;
    const size_t selFrom = std::min(_anchor, _caret), selTo = std::max(_anchor, _caret);
    switch (code) {
    case Key::KEY_LEFT_ARROW:
        if (ctrl)
            moveCaret(wordLeft(_caret), shift);
        else if (!shift && selFrom != selTo)
            moveCaret(selFrom, false);
        else
            moveCaret(_caret > 0 ? _caret - 1 : 0, shift);
        return true;
    case Key::KEY_RIGHT_ARROW:
        if (ctrl)
            moveCaret(wordRight(_caret), shift);
        else if (!shift && selFrom != selTo)
            moveCaret(selTo, false);
        else
            moveCaret(_caret + 1, shift);
        return true;
    case Key::KEY_HOME:
        moveCaret(0, shift);
        return true;
    case Key::KEY_END:
        moveCaret(length(), shift);
        return true;
    default:
        break;
    }
    if (!ctrl)
        return false;
    switch (code) {
    case Key::KEY_A: selectAll(); return true;
    case Key::KEY_C: copy(); return true;
    case Key::KEY_X: cut(); return true;
    case Key::KEY_V: paste(); return true;
    default: return false;
    }
}

bool EditBox::onTouchBegan(Touch* touch, Event* event)
{
    if (!Widget::onTouchBegan(touch, event))
        return false;
    Vec2 p = convertToNodeSpace(touch->getLocation());
    bool extend = (IMEDispatcher::sharedDispatcher()->getModifiers() & KEY_MOD_SHIFT) != 0;
    moveCaret(charIndexAt(p.x), extend);
    _dragging = true;
    return true;
}

void EditBox::onTouchMoved(Touch* touch, Event* event)
{
    Widget::onTouchMoved(touch, event);
    if (_dragging)
        moveCaret(charIndexAt(convertToNodeSpace(touch->getLocation()).x), true);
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
    _placeholderFontNameSet = _placeholderFontSizeSet = true;
    refreshLabel();
}

void EditBox::setPlaceholderFontSize(int fontSize)
{
    _placeholderFontSize = fontSize;
    _placeholderFontSizeSet = true;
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
    _dragging = false;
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
    _dragging = false;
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
    bool ret = input.find_first_of("\r\n") != std::string::npos;
    replaceSelection(input);
    if (ret) {
        closeKeyboard();
        if (_delegate)
            _delegate->editBoxReturn(this);
    }
    release();
}

void EditBox::deleteBackward()
{
    if (_anchor == _caret) {
        if (_caret == 0)
            return;
        _anchor = _caret - 1;
    }
    replaceSelection("");
}

void EditBox::deleteForward()
{
    if (_anchor == _caret) {
        if (_caret >= length())
            return;
        _anchor = _caret + 1;
    }
    replaceSelection("");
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
    _placeholderFontNameSet = model->_placeholderFontNameSet;
    _placeholderFontSizeSet = model->_placeholderFontSizeSet;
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
