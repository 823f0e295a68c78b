#include "nsui/widgets/NSRichText.h"

#include <algorithm>

#include "CCFileUtils.h"
#include "CCLabel.h"
#include "nsui/widgets/NSUtf8.h"

namespace NSUI {

using cocos2d::Size;
using cocos2d::Vec2;

NSRichElementText* NSRichElementText::create(int tag, const std::string& text, const std::string& fontName,
                                             float fontSize, const cocos2d::Color3B& color, uint8_t opacity)
{
    auto* element = new (std::nothrow) NSRichElementText();
    if (!element) return nullptr;
    element->tag = tag;
    element->text = text;
    element->fontName = fontName;
    element->fontSize = fontSize;
    element->color = color;
    element->opacity = opacity;
    element->autorelease();
    return element;
}

NSRichText* NSRichText::create()
{
    auto* text = new (std::nothrow) NSRichText();
    if (text && text->init()) {
        text->autorelease();
        return text;
    }
    delete text;
    return nullptr;
}

NSRichText::~NSRichText()
{
    for (NSRichElementText* element : elements) element->release();
}

bool NSRichText::init()
{
    if (!Widget::init()) return false;
    owner = this;
    viewHeight = 100;
    scrollView = UIScrollViewBase::create();
    scrollView->setLayoutType(cocos2d::ui::Layout::Type::ABSOLUTE);
    scrollView->setDirection(1);
    scrollView->setAnchorPoint(Vec2(0, 0));
    scrollView->setPosition(Vec2(0, 0));
    addChild(scrollView);
    return true;
}

void NSRichText::makeNode(NSRichElementText* element)
{
    cocos2d::Label* label = nullptr;
    if (!element->fontName.empty() && cocos2d::FileUtils::getInstance()->isFileExist(element->fontName))
        label = cocos2d::Label::createWithTTF(element->text, element->fontName, element->fontSize, Size::ZERO,
                                              cocos2d::TextHAlignment::LEFT, cocos2d::TextVAlignment::TOP);
    else
        label = cocos2d::Label::createWithSystemFont(element->text, element->fontName, element->fontSize, Size::ZERO,
                                                     cocos2d::TextHAlignment::LEFT, cocos2d::TextVAlignment::TOP);
    if (!label) return;
    label->setColor(element->color);
    label->setOpacity(element->opacity);
    element->node = label;
    scrollView->addChild(label, 1);
}

void NSRichText::insertOne(NSRichElementText* element, int index)
{
    const int at = std::max(0, std::min(index, static_cast<int>(elements.size())));
    elements.insert(elements.begin() + at, element);
    element->retain();
    makeNode(element);
}

void NSRichText::insertElement(NSRichElementText* element, int index, bool relayout)
{
    if (!element) return;
    // One element per character, in the order of the text.
    const std::vector<std::string> characters = utf8Characters(element->text);
    if (characters.size() < 2) {
        insertOne(element, index);
    } else {
        element->text = characters[0];
        insertOne(element, index);
        int at = std::max(0, std::min(index, static_cast<int>(elements.size()) - 1));
        for (size_t i = 1; i < characters.size(); ++i) {
            auto* next =
                NSRichElementText::create(static_cast<int>(elements.size()) + 1, characters[i], element->fontName,
                                          element->fontSize, element->color, element->opacity);
            insertOne(next, ++at);
        }
    }
    if (relayout) layoutElements();
}

void NSRichText::pushBackElement(NSRichElementText* element, bool relayout)
{
    insertElement(element, static_cast<int>(elements.size()), relayout);
}

void NSRichText::removeElement(int index)
{
    if (index < 0 || index >= static_cast<int>(elements.size())) return;
    NSRichElementText* element = elements[index];
    if (element->node) scrollView->removeChild(element->node, true);
    element->release();
    elements.erase(elements.begin() + index);
    layoutElements();
}

void NSRichText::removeAllElements()
{
    for (NSRichElementText* element : elements) element->release();
    elements.clear();
    scrollView->getInnerContainer()->removeAllChildrenWithCleanup(true);
}

void NSRichText::layoutElements()
{
    if (elements.empty()) return;
    const float width = getContentSize().width;
    auto sizeOf = [](NSRichElementText* element) {
        return element->node ? element->node->getContentSize() : Size::ZERO;
    };
    // Line heights.
    std::vector<float> lines{0};
    size_t line = 0;
    int remaining = static_cast<int>(width);
    float total = 0;
    for (NSRichElementText* element : elements) {
        const Size size = sizeOf(element);
        remaining = static_cast<int>(remaining - size.width);
        if (remaining < 0) {
            total += lines[line];
            lines.push_back(size.height);
            ++line;
            remaining = static_cast<int>(width - size.width);
        } else {
            lines[line] = std::max(lines[line], size.height);
        }
    }
    total += lines[line];
    // Placement, top line first; every node of a line spans its height.
    float y = total - lines[0];
    float x = 0;
    line = 0;
    remaining = static_cast<int>(width);
    for (NSRichElementText* element : elements) {
        const Size size = sizeOf(element);
        remaining = static_cast<int>(remaining - size.width);
        if (remaining < 0) {
            ++line;
            y -= lines[line];
            remaining = static_cast<int>(width - size.width);
            if (element->node) {
                element->node->setAnchorPoint(Vec2(0, 0));
                element->node->setPosition(Vec2(0, y));
            }
            x = size.width;
        } else {
            if (element->node) {
                element->node->setAnchorPoint(Vec2(0, 0));
                element->node->setPosition(Vec2(x, y));
            }
            x += size.width;
        }
        if (element->node) element->node->setContentSize(Size(size.width, lines[line]));
    }
    const Size shown(width, total > viewHeight ? static_cast<float>(viewHeight) : total);
    setContentSize(shown);
    scrollView->setContentSize(shown);
    scrollView->setInnerContainerSize(Size(width, total));
}

Vec2 NSRichText::getElementPosition(int index) const
{
    if (elements.empty()) return Vec2::ZERO;
    if (index < 0) index = 0;
    if (index >= static_cast<int>(elements.size())) {
        const cocos2d::Node* node = elements.back()->node;
        return node ? node->getPosition() + Vec2(node->getContentSize().width, 0) : Vec2::ZERO;
    }
    const cocos2d::Node* node = elements[index]->node;
    return node ? node->getPosition() : Vec2::ZERO;
}

int NSRichText::getElementIndexAt(cocos2d::Touch* touch) const
{
    if (elements.empty()) return -1;
    for (size_t i = 0; i < elements.size(); ++i) {
        const cocos2d::Node* node = elements[i]->node;
        if (!node) continue;
        const Vec2 at = node->convertToNodeSpace(touch->getLocation());
        const Size size = node->getContentSize();
        if (at.x >= 0 && at.x <= size.width && at.y >= 0 && at.y <= size.height)
            return at.x <= size.width / 2 ? static_cast<int>(i) : static_cast<int>(i) + 1;
    }
    return static_cast<int>(elements.size());
}

void NSRichText::setViewHeight(int height)
{
    if (height > 0) viewHeight = height;
}

void NSRichText::setLocalZOrder(int z)
{
    Widget::setLocalZOrder(z);
    if (scrollView) scrollView->setLocalZOrder(z);
}

void NSRichText::cleanup()
{
    Widget::cleanup();
    for (NSRichElementText* element : elements) element->release();
    elements.clear();
}

}  // namespace NSUI
