#include "nsui/widgets/NSTextField.h"

#include <algorithm>

#include "CCDirector.h"
#include "CCGLView.h"
#include "CCLayer.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/NSUtf8.h"

namespace NSUI {

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

const cocos2d::Rect kBackgroundInsets(5, 5, 40, 40);
constexpr const char* kBlinkKey = "nstextfield_cursor";

bool allDigits(const std::string& piece)
{
    return std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// --- NSText ------------------------------------------------------------------

NSText* NSText::create(const std::string& text, const std::string& fontName, float fontSize)
{
    auto* label = new (std::nothrow) NSText();
    if (label && label->init()) {
        label->setFontName(fontName);
        label->setFontSize(fontSize);
        label->setString(text);
        label->setTouchScaleChangeEnabled(false);
        label->autorelease();
        return label;
    }
    delete label;
    return nullptr;
}

// --- NSTextField: making ------------------------------------------------------

NSTextField::NSTextField()
{
    if (useWidgetSpriteSheet) {
        cursorImage = "uitoolres/cursorBlack.png";
        cursorImageIsFrame = true;
        focusImage = "uitoolres/editfocus.png";
        normalImage = "uitoolres/editnormal.png";
        backgroundIsFrame = true;
    } else {
        cursorImage = "UIRes/cursorBlack.png";
        focusImage = "UIRes/editfocus.png";
        normalImage = "UIRes/editnormal.png";
    }
}

NSTextField::~NSTextField() = default;

NSTextField* NSTextField::create(const Size& size) { return createWithPlaceHolder("", size); }

NSTextField* NSTextField::createWithPlaceHolder(const std::string& placeholderText, const Size& size)
{
    auto* field = new (std::nothrow) NSTextField();
    if (!field) return nullptr;
    if (!field->init(placeholderText, size)) {
        delete field;
        return nullptr;
    }
    field->autorelease();
    if (!placeholderText.empty()) field->setPlaceHolder(placeholderText);
    return field;
}

bool NSTextField::init(const std::string& placeholderText, const Size& size)
{
    if (!NSRichText::init()) return false;
    placeholder = placeholderText;
    setContentSize(size);
    touchRect = cocos2d::Rect(0, 0, size.width, size.height);
    setPlaceHolder(placeholderText);
    placeholderShown = true;
    setTouchEnabled(true);
    return true;
}

void NSTextField::send(EventType type)
{
    if (!eventListener) return;
    EventListener listener = eventListener;
    listener(this, type);
}

void NSTextField::redraw()
{
    if (placeholderShown)
        setPlaceHolder(placeholder);
    else
        setString(text);
}

void NSTextField::setFontSize(int size)
{
    fontSize = size;
    redraw();
}

void NSTextField::setTextColor(const cocos2d::Color3B& color)
{
    textColor = color;
    redraw();
}

void NSTextField::setPlaceHolderFontSize(int size)
{
    placeholderFontSize = size;
    setPlaceHolder(placeholder);
}

void NSTextField::setPlaceHolderColor(const cocos2d::Color3B& color)
{
    placeholderColor = color;
    setPlaceHolder(placeholder);
}

void NSTextField::setViewHeight(int height)
{
    if (height > 0) viewHeight = height;
    redraw();
}

void NSTextField::switchCursorImage()
{
    cursorImage = useWidgetSpriteSheet ? "uitoolres/cursor.png" : "UIRes/cursor.png";
    cursorImageIsFrame = useWidgetSpriteSheet;
}

void NSTextField::setBackgroundFrames(const std::string& normal, const std::string& focus)
{
    normalImage = normal;
    focusImage = focus;
    backgroundIsFrame = true;
}

void NSTextField::createBackground()
{
    background = backgroundIsFrame
                     ? cocos2d::ui::Scale9Sprite::createWithSpriteFrameName(normalImage, kBackgroundInsets)
                     : cocos2d::ui::Scale9Sprite::create(kBackgroundInsets, normalImage);
    if (!background) return;
    const Size size = getContentSize();
    background->setAnchorPoint(Vec2(0.5f, 0));
    background->setPosition(Vec2(0.5f * size.width, -8));
    background->setContentSize(Size(size.width + 14, size.height + 15));
    background->setLocalZOrder(getLocalZOrder() - 1);
    addChild(background);
}

void NSTextField::switchBackground(const std::string& image)
{
    if (!background) return;
    if (backgroundIsFrame)
        background->initWithSpriteFrameName(image, kBackgroundInsets);
    else
        background->initWithFile(image, kBackgroundInsets);
    // Initialising the picture again resets its anchor to the middle.
    const Size size = getContentSize();
    background->setAnchorPoint(Vec2(0.5f, 0));
    background->setPosition(Vec2(0.5f * size.width, -8));
    background->setContentSize(Size(size.width + 14, size.height + 15));
}

void NSTextField::setLocalZOrder(int z)
{
    NSRichText::setLocalZOrder(z);
    if (background) background->setLocalZOrder(z - 1);
}

void NSTextField::onSizeChanged()
{
    NSRichText::onSizeChanged();
    send(SIZE_CHANGED);
}

// --- content -----------------------------------------------------------------

int NSTextField::charactersShown() const { return placeholderShown ? 0 : static_cast<int>(getElementCount()); }

void NSTextField::hideCursor()
{
    if (cocos2d::Node* cursor = scrollView->getChildByTag(kCursorTag)) cursor->setVisible(false);
}

void NSTextField::setString(const std::string& value)
{
    setAllSelected(false);
    text.clear();
    characters.clear();
    cursorIndex = 0;
    removeAllElements();
    insertString(value);
}

void NSTextField::insertString(const std::string& inserted)
{
    if (allSelected) setAllSelected(false);
    hideCursor();
    const bool wasPlaceholder = placeholderShown;
    cocos2d::ui::Layout* inner = scrollView->getInnerContainer();
    const Vec2 start = inner->getPosition();
    const float startHeight = inner->getContentSize().height;
    if (wasPlaceholder) {
        removeAllElements();
        placeholderShown = false;
        cursorIndex = 0;
    }
    const std::vector<std::string> added = utf8Characters(inserted);
    for (const std::string& character : added) {
        auto* element = NSRichElementText::create(static_cast<int>(getElementCount()) + 1,
                                                  passwordEnabled ? passwordMask : character, fontName,
                                                  static_cast<float>(fontSize), textColor, 255);
        insertElement(element, cursorIndex, false);
        cursorIndex += 1;
    }
    layoutElements();
    if (!wasPlaceholder) {
        const float height = inner->getContentSize().height;
        if (height > viewHeight) inner->setPosition(Vec2(start.x, start.y - (height - startHeight)));
    }
    cursorPosition = getElementPosition(cursorIndex);
    if (cursorPosition.y + inner->getPositionY() < 0)
        inner->setPosition(Vec2(inner->getPositionX(), -cursorPosition.y));
    // The characters kept one by one, as the elements: splitting the whole
    // text again would join stray bytes that a deletion brought together
    // into one character, and text and elements would part.
    const int at = std::max(0, std::min(cursorIndex - int(added.size()), int(characters.size())));
    characters.insert(characters.begin() + at, added.begin(), added.end());
    text.clear();
    for (const std::string& c : characters) text += c;
}

void NSTextField::drawPlaceholder()
{
    removeAllElements();
    for (const std::string& character : utf8Characters(placeholder)) {
        pushBackElement(
            NSRichElementText::create(static_cast<int>(getElementCount()) + 1, character, placeholderFontName,
                                      static_cast<float>(placeholderFontSize), placeholderColor, 255),
            false);
    }
    layoutElements();
    cocos2d::ui::Layout* inner = scrollView->getInnerContainer();
    inner->setPosition(Vec2(inner->getPositionX(), 0));
    placeholderShown = true;
}

void NSTextField::setPlaceHolder(const std::string& value)
{
    placeholder = value.empty() ? std::string(" ") : value;
    if (getElementCount() > 0 && !placeholderShown) return;
    drawPlaceholder();
}

// --- typing ------------------------------------------------------------------

// Whether the input type takes the piece typed into a field holding current.
bool NSTextField::accepts(const std::string& piece, const std::string& current) const
{
    switch (inputType) {
    case 0:
        if (piece == "-") return current.empty();
        return allDigits(piece);
    case 1: return allDigits(piece);
    case 2:
        if (piece == "-") return current.empty();
        if (piece == ".") return !current.empty() && current.find('.') == std::string::npos;
        return allDigits(piece);
    case 3:
        if (piece == ".") return !current.empty() && current.back() != '.';
        return allDigits(piece);
    default: return true;
    }
}

void NSTextField::insertText(const char* typed, size_t length)
{
    if (!typed) return;
    std::string piece(typed, length);
    const size_t newline = piece.find('\n');
    if (newline != std::string::npos) piece.resize(newline);
    if (piece.empty()) return;
    // A selected whole text is replaced: the piece is judged as typed into
    // an empty field, and the selection stays when it is refused.
    if (allSelected) {
        if (!accepts(piece, std::string())) return;
        setAllSelected(false);
        setString(std::string());
    } else {
        if (maxLengthEnabled && charactersShown() >= maxLength) return;
        if (!accepts(piece, text)) return;
    }
    insertString(piece);
    send(INSERT_TEXT);
}

void NSTextField::deleteBackward()
{
    if (allSelected) {
        clearContent();
        return;
    }
    if (placeholderShown || getElementCount() == 0 || cursorIndex == 0) return;
    cursorIndex = std::min(cursorIndex, static_cast<int>(getElementCount()));
    hideCursor();
    cocos2d::ui::Layout* inner = scrollView->getInnerContainer();
    const Vec2 start = inner->getPosition();
    const float startHeight = inner->getContentSize().height;
    removeElement(cursorIndex - 1);
    if (cursorIndex - 1 < static_cast<int>(characters.size())) characters.erase(characters.begin() + (cursorIndex - 1));
    text.clear();
    for (const std::string& c : characters) text += c;
    cursorIndex -= 1;
    const float height = inner->getContentSize().height;
    if (height > viewHeight) inner->setPosition(Vec2(start.x, start.y - (height - startHeight)));
    if (getElementCount() == 0) {
        drawPlaceholder();
        text.clear();
        characters.clear();
        cursorIndex = 0;
    }
    cursorPosition = getElementPosition(cursorIndex);
    const float fieldHeight = getContentSize().height;
    const float y = inner->getPositionY();
    if (cursorPosition.y > fieldHeight - y - fontSize)
        inner->setPosition(Vec2(inner->getPositionX(), fieldHeight - fontSize - cursorPosition.y + 1));
    send(DELETE_BACKWARD);
}

void NSTextField::deleteForward()
{
    if (allSelected) {
        clearContent();
        return;
    }
    if (placeholderShown || cursorIndex >= static_cast<int>(getElementCount())) return;
    // The character after the cursor is the one before the next place.
    cursorIndex += 1;
    deleteBackward();
}

// Removes the whole (selected) text: the placeholder comes back, as when the
// last character is deleted, and the listener hears one deletion.
void NSTextField::clearContent()
{
    setAllSelected(false);
    if (placeholderShown) return;
    hideCursor();
    text.clear();
    characters.clear();
    drawPlaceholder();
    cursorIndex = 0;
    cursorPosition = getElementPosition(0);
    send(DELETE_BACKWARD);
}

void NSTextField::moveCursor(int index)
{
    setAllSelected(false);
    cursorIndex = std::max(0, std::min(index, charactersShown()));
    cursorPosition = getElementPosition(cursorIndex);
    hideCursor();
}

// The selection is shown as a tinted band behind the characters (tag 9825 in
// the scroll view, looked up again each time since clearing the elements
// removes the scroll view's children).
void NSTextField::setAllSelected(bool selected)
{
    allSelected = selected && !placeholderShown && getElementCount() > 0;
    cocos2d::Node* band = scrollView->getChildByTag(kSelectionTag);
    if (!allSelected) {
        if (band) band->removeFromParent();
        return;
    }
    const float width = getElementPosition(static_cast<int>(getElementCount())).x;
    float height = static_cast<float>(fontSize);
    for (size_t i = 0; i < getElementCount(); ++i)
        if (const cocos2d::Node* node = getElement(i)->node) height = std::max(height, node->getContentSize().height);
    if (!band) {
        band = cocos2d::LayerColor::create(cocos2d::Color4B(51, 153, 255, 96));
        band->setTag(kSelectionTag);
        band->setLocalZOrder(getLocalZOrder() - 1);
        scrollView->addChild(band);
    }
    band->setContentSize(Size(width, height));
    band->setPosition(getElementPosition(0));
}

bool NSTextField::keyPressed(cocos2d::EventKeyboard::KeyCode code, int modifiers)
{
    using Key = cocos2d::EventKeyboard::KeyCode;
    const bool control = (modifiers & cocos2d::KEY_MOD_CONTROL) != 0;
    switch (code) {
    case Key::KEY_LEFT_ARROW:
    case Key::KEY_KP_LEFT: moveCursor(cursorIndex - 1); return true;
    case Key::KEY_RIGHT_ARROW:
    case Key::KEY_KP_RIGHT: moveCursor(cursorIndex + 1); return true;
    case Key::KEY_HOME:
    case Key::KEY_KP_HOME: moveCursor(0); return true;
    case Key::KEY_END:
    case Key::KEY_KP_END: moveCursor(charactersShown()); return true;
    case Key::KEY_KP_DELETE: deleteForward(); return true;
    case Key::KEY_A:
    case Key::KEY_CAPITAL_A:
        if (!control) return false;
        setAllSelected(true);
        hideCursor();
        return true;
    default: return false;
    }
}

// --- focus -------------------------------------------------------------------

void NSTextField::startEditing()
{
    attachWithIME();
    cursorIndex = charactersShown();
    cursorPosition = getElementPosition(cursorIndex);
    hideCursor();
}

bool NSTextField::attachWithIME()
{
    switchBackground(focusImage);
    if (!IMEDelegate::attachWithIME()) return false;
    if (cocos2d::GLView* view = cocos2d::Director::getInstance()->getOpenGLView()) {
        view->setIMEKeyboardState(true);
        schedule([this](float) { blink(); }, 0.5f, CC_REPEAT_FOREVER, 0.5f, kBlinkKey);
    }
    setKeyboardEnabled(true);
    send(ATTACH);
    return true;
}

bool NSTextField::detachWithIME()
{
    const bool detached = IMEDelegate::detachWithIME();
    if (!detached) showUnfocused();
    return detached;
}

// Called by the input method whenever this field loses the keyboard: on its
// own detach, and when another field takes the keyboard, which does not
// touch this one (a click in another field is swallowed by that field).
void NSTextField::didDetachWithIME()
{
    if (cocos2d::GLView* view = cocos2d::Director::getInstance()->getOpenGLView()) view->setIMEKeyboardState(false);
    showUnfocused();
}

void NSTextField::showUnfocused()
{
    setKeyboardEnabled(false);
    switchBackground(normalImage);
    setAllSelected(false);
    send(DETACH);
    unschedule(kBlinkKey);
    hideCursor();
}

void NSTextField::blink()
{
    auto* cursor = dynamic_cast<cocos2d::Sprite*>(scrollView->getChildByTag(kCursorTag));
    if (!cursor) {
        if (cursorImage.empty())
            cursor = cocos2d::Sprite::create();
        else
            cursor = cursorImageIsFrame ? cocos2d::Sprite::createWithSpriteFrameName(cursorImage)
                                        : cocos2d::Sprite::create(cursorImage);
        if (!cursor) cursor = cocos2d::Sprite::create();
        cursor->setVisible(false);
        cursor->setAnchorPoint(Vec2(0, 0));
        cursor->setScaleX(1);
        cursor->setLocalZOrder(getLocalZOrder() + 1);
        cursor->setTag(kCursorTag);
        scrollView->addChild(cursor);
    }
    cursor->setScaleY(fontSize / 20.0f);
    if (cursor->isVisible()) {
        cursor->setVisible(false);
    } else {
        cursor->setPosition(placeholderShown ? Vec2(2, 0) : cursorPosition);
        cursor->setVisible(true);
    }
}

bool NSTextField::onTouchBegan(cocos2d::Touch* touch, cocos2d::Event*)
{
    for (const cocos2d::Node* node = this; node; node = node->getParent())
        if (!node->isVisible()) return false;
    const bool inside = hits(convertToNodeSpace(touch->getLocation()));
    _hitted = inside;
    if (inside) {
        setAllSelected(false);
        attachWithIME();
        // Right of the last character (or in the box's margins) the element
        // lookup answers the end; left of the first it answers the start.
        cursorIndex = std::max(0, getElementIndexAt(touch));
        if (charactersShown() > 0 && cursorIndex >= charactersShown() &&
            scrollView->getInnerContainer()->convertToNodeSpace(touch->getLocation()).x <= getElementPosition(0).x)
            cursorIndex = 0;
        cursorPosition = getElementPosition(cursorIndex);
        hideCursor();
    } else {
        detachWithIME();
    }
    return inside && swallowTouches;
}

// Inside the touch area, or inside the drawn background box, which reaches
// 7 points past the sides and 8 below the text area.
bool NSTextField::hits(const Vec2& at) const
{
    auto strictlyIn = [&](const cocos2d::Rect& r) {
        return at.x > r.getMinX() && at.x < r.getMaxX() && at.y > r.getMinY() && at.y < r.getMaxY();
    };
    if (strictlyIn(touchRect)) return true;
    return background && background->getParent() == this && strictlyIn(background->getBoundingBox());
}

void NSTextField::interceptTouchEvent(TouchEventType type, cocos2d::ui::Widget*, cocos2d::Touch* touch)
{
    if (type == TouchEventType::BEGAN) onTouchBegan(touch, nullptr);
}

void NSTextField::onKeyReleased(cocos2d::EventKeyboard::KeyCode code, cocos2d::Event*)
{
    if (code == cocos2d::EventKeyboard::KeyCode::KEY_KP_ENTER) send(ENTER);
}

void NSTextField::onExit()
{
    detachWithIME();
    NSRichText::onExit();
}

// --- factories ---------------------------------------------------------------

NSTextField* UIControlGenerater::createTextField(const std::string& placeholderText, const Vec2& position,
                                                 unsigned int size, const Vec2& anchor)
{
    NSTextField* field = NSTextField::create(Size(150, static_cast<float>(size)));
    if (!field) return nullptr;
    field->setPlaceHolder(placeholderText);
    field->setPosition(position);
    field->setAnchorPoint(anchor);
    field->setFontSize(static_cast<int>(size));
    return field;
}

NSTextField* UIControlGenerater::createTextField(const Vec2& anchor, const std::string& placeholderText,
                                                 const Vec2& position, unsigned int size)
{
    return createTextField(placeholderText, position, size, anchor);
}

NSTextField* UIControlGenerater::replaceTextField(cocos2d::ui::TextField* model)
{
    if (!model) return nullptr;
    NSTextField* field = NSTextField::create(model->getContentSize());
    if (!field) return nullptr;
    field->setPosition(model->getPosition());
    field->setAnchorPoint(model->getAnchorPoint());
    field->setContentSize(model->getContentSize());
    field->setName(model->getName());
    field->setLocalZOrder(model->getLocalZOrder() + 100);
    const cocos2d::Color4B textColour = model->getTextColor();
    field->setTextColor(cocos2d::Color3B(textColour.r, textColour.g, textColour.b));
    field->setFontSize(model->getFontSize());
    field->setPlaceHolderFontSize(model->getFontSize());
    const cocos2d::Color4B placeholderColour = model->getPlaceHolderColor();
    field->setPlaceHolderColor(cocos2d::Color3B(placeholderColour.r, placeholderColour.g, placeholderColour.b));
    field->setPlaceHolder(model->getPlaceHolder());
    if (cocos2d::Node* parent = model->getParent()) {
        parent->addChild(field);
        model->removeFromParent();
    }
    return field;
}

NSText* UIControlGenerater::createText(const std::string& value, const Vec2& position, float size, const Vec2& anchor,
                                       const Size& area)
{
    NSText* label = NSText::create(value, "", static_cast<float>(static_cast<int>(size)));
    if (!label) return nullptr;
    label->setPosition(position);
    label->setAnchorPoint(anchor);
    if (!area.equals(Size::ZERO)) {
        label->setTextAreaSize(area);
        label->setTextHorizontalAlignment(cocos2d::TextHAlignment::CENTER);
        label->setTextVerticalAlignment(cocos2d::TextVAlignment::CENTER);
    }
    return label;
}

NSText* UIControlGenerater::createText(const std::string& value, const Vec2& position, float size, const Vec2& anchor)
{
    return createText(value, position, size, anchor, Size::ZERO);
}

}  // namespace NSUI
