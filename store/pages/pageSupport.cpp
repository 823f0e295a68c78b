#include "store/pages/pageSupport.h"

#include "nsui/messaging/NSNotificationCenter.h"

#include "cocos2d.h"
#include "cocostudio/CSLoader.h"
#include "nsui/NSUtils.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTableView.h"
#include "nsui/widgets/NSUtf8.h"
#include "shell/config/AppConfig.h"
#include "shell/config/NSLanguage.h"
#include "ui/CocosGUI.h"

namespace storePages {

std::string cutUtf8(const std::string& text, size_t bytes)
{
    size_t end = 0;
    while (end < text.size()) {
        const size_t length = NSUI::utf8CharacterLength(text, end);
        if (length == 0 || end + length > bytes) break;
        end += length;
    }
    return text.substr(0, end);
}

cocos2d::Node* loadLayout(const std::string& name, const std::string& prefix, const std::string& nodeName)
{
    cocos2d::Node* node = cocos2d::CSLoader::createNode(name + ".csb", false, false);
    if (!node) return nullptr;
    if (AppConfig::hasInstance()) AppConfig::getInstance()->applyTexts(node, prefix);
    node->setName(nodeName);
    return node;
}

NSUI::NSTableViewCell* rowCell(NSUI::NSTableView* view, int64_t row, const cocos2d::Size& size,
                               const std::string& layout, const std::string& prefix, cocos2d::Node*& content,
                               bool& made)
{
    constexpr int kContentTag = 100;
    made = false;
    NSUI::NSTableViewCell* cell = view->cellAtIndex(row);
    if (!cell) cell = view->dequeueCell();
    if (!cell) cell = NSUI::NSTableViewCell::create();
    content = cell->getChildByTag(kContentTag);
    if (!content) {
        content = loadLayout(layout, prefix, layout + ".csb");
        if (!content) return cell;
        made = true;
        content->setTag(kContentTag);
        content->setAnchorPoint(cocos2d::Vec2::ZERO);
        content->setPosition(cocos2d::Vec2::ZERO);
        cell->addChild(content);
    }
    if (made || !content->getContentSize().equals(size)) {
        content->setContentSize(size);
        cocos2d::ui::Helper::doLayout(content);
    }
    return cell;
}

cocos2d::Node* setText(cocos2d::Node* root, const char* name, const std::string& value)
{
    auto* label = root ? dynamic_cast<cocos2d::ui::Text*>(root->getChildByNameDeep(name)) : nullptr;
    if (label) label->setString(value);
    return label;
}

cocos2d::Node* addPageLayout(cocos2d::Node* page, const std::string& name)
{
    cocos2d::Node* layout = loadLayout(name, name, name + ".csb");
    if (!layout) return nullptr;
    layout->setAnchorPoint(cocos2d::Vec2::ZERO);
    layout->setPosition(cocos2d::Vec2::ZERO);
    page->addChild(layout);
    page->setContentSize(layout->getContentSize());
    return layout;
}

float popupTopMargin() { return AppConfig::hasInstance() ? AppConfig::getInstance()->topBarHeight : 80.0f; }

NSUI::NSResponseWindow* wrapInWindow(cocos2d::Node* page, float topMargin)
{
    auto* window = NSUI::NSResponseWindow::create();
    if (!window) return nullptr;
    const cocos2d::Size size = cocos2d::Director::getInstance()->getWinSize();
    window->setIgnoreAnchorPointForPosition(false);
    window->setAnchorPoint(cocos2d::Vec2::ZERO);
    window->setPosition(cocos2d::Vec2::ZERO);
    if (page) {
        page->setIgnoreAnchorPointForPosition(false);
        page->setAnchorPoint(cocos2d::Vec2(0.5f, 1.0f));
        page->setPosition(cocos2d::Vec2(size.width * 0.5f, size.height - topMargin));
        window->addChild(page);
    }
    window->updateChildrenToHighZOrder();
    return window;
}

void closePage(cocos2d::Node* page)
{
    cocos2d::Node* parent = page ? page->getParent() : nullptr;
    if (auto* window = dynamic_cast<NSUI::NSResponseWindow*>(parent))
        window->removeFromParent();
    else if (parent)
        page->removeFromParent();
}

void startObserving(cocos2d::Ref* page, std::initializer_list<int> ids, const PageAnswer& onAnswer, bool& observing)
{
    if (observing) return;
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    for (int id : ids) centre->addObserver(page, nullptr, onAnswer, id);
    observing = true;
}

void stopObserving(cocos2d::Ref* page, bool& observing)
{
    if (!observing) return;
    if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(page);
    observing = false;
}

void cleanupPage(cocos2d::Node* page, bool& observing)
{
    page->cocos2d::Node::cleanup();
    stopObserving(page, observing);
}

std::vector<std::string> splitText(const std::string& text, const char* separator)
{
    std::vector<std::string> parts;
    NSUI::splitString(text, separator, parts);
    return parts;
}

std::string text(const std::string& key) { return NSUI::getLanguageText(key); }

}  // namespace storePages
