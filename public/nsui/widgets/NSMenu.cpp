#include "nsui/widgets/NSMenu.h"

#include <algorithm>

#include "CCDirector.h"
#include "CCLabel.h"
#include "CCSprite.h"
#include "cocostudio/CSLoader.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/NSSpriteView.h"
#include "ui/UILayout.h"

namespace NSUI {

using cocos2d::Size;
using cocos2d::Vec2;

namespace {

const char* const kMenuCloseKey = "nsmenu";
constexpr float kCloseDelay = 0.1f;
constexpr int kMaxHeightOfAddItems = 600;

cocos2d::Sprite* spriteOf(const std::string& image, int isFrame)
{
    return isFrame ? cocos2d::Sprite::createWithSpriteFrameName(image) : cocos2d::Sprite::create(image);
}

// The width an icon takes in the menu: its frame's width, or its texture's
// pixel width; 0 when it does not load.
int measuredIconWidth(const std::string& icon, int isFrame)
{
    cocos2d::Sprite* sprite = spriteOf(icon, isFrame);
    if (!sprite) return 0;
    if (isFrame) return int(sprite->getContentSize().width);
    return sprite->getTexture() ? sprite->getTexture()->getPixelsWide() : 0;
}

// The icon view of a row: a picture view (a sprite frame or a file, fitted,
// with the fallback picture when it does not load), no touches of its own.
cocos2d::Node* makeIconView(const Size& box)
{
    NSSpriteView* view = NSSpriteView::create();
    view->setContentSize(box);
    view->setTouchEnabled(false);
    return view;
}

void showIcon(cocos2d::Node* view, const std::string& icon, int isFrame)
{
    if (auto* picture = dynamic_cast<NSSpriteView*>(view)) picture->setPicture(icon, isFrame);
}

}  // namespace

// --- items ----------------------------------------------------------------------

NSMenu::menuObject* NSMenu::menuObject::create()
{
    auto* item = new (std::nothrow) menuObject();
    if (item) item->autorelease();
    return item;
}

void NSMenu::menuObject::takeAddressees()
{
    targetId = target ? target->getRefID() : 0;
    target2Id = target2 ? target2->getRefID() : 0;
}

// --- menu -----------------------------------------------------------------------

NSMenu::~NSMenu()
{
    // The list may outlive the menu by a moment (it keeps itself alive while
    // it calls a delegate); it must not call back into a menu that is gone.
    if (listView) listView->setDelegate(nullptr);
    for (menuObject* item : items) item->release();
}

NSMenu* NSMenu::create()
{
    auto* menu = new (std::nothrow) NSMenu();
    if (menu && menu->init()) {
        menu->autorelease();
        return menu;
    }
    delete menu;
    return nullptr;
}

bool NSMenu::init()
{
    if (!Layer::init()) return false;
    setLocalZOrder(kMenuZOrder);
    setTouchMode(cocos2d::Touch::DispatchMode::ONE_BY_ONE);
    setSwallowsTouches(true);
    setTouchEnabled(true);
    owner = this;
    highlightColor = cocos2d::Color4B(255, 255, 0, 55);
    highlightEnabled = false;
    // The phone layout takes larger rows and text.
    if (isPhoneLayout()) {
        rowHeight = 50;
        fontSize = 25;
    }
    if (useWidgetSpriteSheet) {
        rowBackground = "uitoolres/greyHigh.png";
        rowBackgroundIsFrame = 1;
    } else {
        rowBackground = "UIRes/greyHigh.png";
        rowBackgroundIsFrame = 0;
    }
    return true;
}

void NSMenu::addItem(const std::string& title, cocos2d::Ref* target, int key, const std::string& command,
                     const std::string& icon, int iconIsFrame, cocos2d::Ref* target2, int key2,
                     const std::string& command2)
{
    menuObject* item = menuObject::create();
    item->title = title;
    item->target = target;
    item->key = key;
    item->command = command;
    item->icon = icon;
    item->iconIsFrame = iconIsFrame;
    item->target2 = target2;
    item->key2 = key2;
    item->command2 = command2;
    item->takeAddressees();
    item->retain();
    items.push_back(item);
}

void NSMenu::addItems(menuObject* first, int maxIconWidth)
{
    for (menuObject* item = first; item; item = item->next) {
        item->takeAddressees();
        item->retain();
        items.push_back(item);
    }
    popup(maxIconWidth, kMaxHeightOfAddItems);
}

void NSMenu::setMenuLayout(const std::string& file, const Vec2& offset, const Size& extraSize, bool flag1, bool flag2)
{
    layoutFile = file;
    listOffset = offset;
    layoutExtraSize = extraSize;
    layoutFlag1 = flag1;
    layoutFlag2 = flag2;
    rowBackground.clear();
}

void NSMenu::setItemsTarget(cocos2d::Ref* target)
{
    if (!listView) return;
    for (cocos2d::Ref* object : listView->getRowDatas()) {
        auto* item = static_cast<menuObject*>(object);
        if (!item) continue;
        item->target = target;
        item->takeAddressees();
    }
}

void NSMenu::popup(int maxIconWidth, int maxHeight)
{
    if (items.empty()) return;
    iconWidth = 0;
    for (menuObject* item : items) {
        if (iconWidth >= 1) break;
        if (item->icon.empty()) continue;
        iconWidth = std::min(measuredIconWidth(item->icon, item->iconIsFrame), maxIconWidth);
    }
    size_t longest = 0;
    for (menuObject* item : items) longest = std::max(longest, item->title.size());
    noTitle = longest < 1;
    noIcon = iconWidth <= 0;

    float width = float(longest) * fontSize * 0.6f + float(iconWidth + 10);
    const float height = std::min(float(items.size()) * rowHeight, float(maxHeight));
    if (noIcon) width += 20;
    width = std::max(width, float(minWidth));

    // A second popup replaces the list.
    if (listView) {
        listView->setDelegate(nullptr);
        listView->removeFromParent();
    }
    listView = NSListView::create();
    addChild(listView, getLocalZOrder() + 1);
    listView->setContentSize(Size(width, height));
    listView->setAnchorPoint(Vec2::ZERO);
    listView->setPosition(listOffset);
    listView->setDelegate(this);
    enableCellHighlight();
    listView->reloadData();
    for (menuObject* item : items) listView->insertRow(listView->getRowCount(), item);

    setContentSize(Size(width + layoutExtraSize.width + listOffset.x, height + layoutExtraSize.height + listOffset.y));
    for (menuObject* item : items) item->release();
    items.clear();

    if (layoutFile.empty()) return;
    cocos2d::Node* layout = cocos2d::CSLoader::createNode(layoutFile, layoutFlag1, layoutFlag2);
    if (!layout) return;
    layout->setContentSize(getContentSize());
    cocos2d::ui::Helper::doLayout(layout);
    addChild(layout, getLocalZOrder() - 10);
    layout->updateChildrenToHighZOrder();
}

bool NSMenu::onTouchBegan(cocos2d::Touch*, cocos2d::Event*)
{
    // A menu its owner has hidden lets the touch through to the screen.
    if (!isVisible()) return false;
    scheduleOnce([this](float) { removeFromParent(); }, kCloseDelay, kMenuCloseKey);
    return true;
}

bool NSMenu::onResponseReturn()
{
    if (!isVisible()) return false;
    unschedule(kMenuCloseKey);
    // Last: this may free the menu.
    removeFromParent();
    return true;
}

Size NSMenu::tableCellSizeForRow(NSTableView*, int64_t, cocos2d::Ref*)
{
    return Size(getContentSize().width, rowHeight);
}

NSTableViewCell* NSMenu::tableCellAtIndex(NSTableView* table, int64_t row, Size size)
{
    NSTableViewCell* cell = table->cellAtIndex(row);
    if (!cell) cell = table->dequeueCell();
    if (!cell) {
        cell = NSTableViewCell::create();
        cell->setLocalZOrder(getLocalZOrder() + 1);
        const int listZ = table->getLocalZOrder();
        const float w = size.width, h = size.height;
        if (!rowBackground.empty()) {
            if (cocos2d::Sprite* back = spriteOf(rowBackground, rowBackgroundIsFrame)) {
                back->setAnchorPoint(Vec2::ZERO);
                back->setPosition(Vec2::ZERO);
                const Size image = back->getContentSize();
                if (image.width > 0 && image.height > 0) {
                    back->setScaleX(w / image.width);
                    back->setScaleY(h / image.height);
                }
                back->setOpacity(240);
                cell->addChild(back, listZ - 1);
            }
        }
        if (!separatorImage.empty()) {
            if (cocos2d::Sprite* line = spriteOf(separatorImage, separatorIsFrame)) {
                line->setAnchorPoint(Vec2::ZERO);
                line->setPosition(Vec2(0, h - 1));
                const Size image = line->getContentSize();
                if (image.width > 0 && image.height > 0) {
                    line->setScaleX(w / image.width);
                    line->setScaleY(1 / image.height);
                }
                cell->addChild(line, listZ + 1);
            }
        }
        cocos2d::Node* icon = makeIconView(Size(float(iconWidth), h - 10));
        if (noTitle) {
            icon->setAnchorPoint(Vec2(0.5f, 0.5f));
            icon->setPosition(Vec2(w / 2, h / 2));
        } else {
            icon->setAnchorPoint(Vec2(0, 0.5f));
            icon->setPosition(Vec2(5, h / 2));
        }
        cell->addChild(icon, listZ + 1, kIconTag);
        auto* title = cocos2d::Label::createWithSystemFont("", "", fontSize, Size::ZERO, cocos2d::TextHAlignment::LEFT,
                                                           cocos2d::TextVAlignment::TOP);
        if (noIcon) {
            title->setAnchorPoint(Vec2(0.5f, 0.5f));
            title->setPosition(Vec2(w / 2, h / 2));
        } else {
            title->setAnchorPoint(Vec2(0, 0.5f));
            title->setPosition(Vec2(float(iconWidth + 10), h / 2));
        }
        title->setTextColor(textColor);
        cell->addChild(title, listZ + 1, kTitleTag);
    }
    auto* item = static_cast<menuObject*>(table->getRowData(row));
    cocos2d::Node* icon = cell->getChildByTag(kIconTag);
    if (icon) {
        const bool shown = item && !item->icon.empty();
        icon->setVisible(shown);
        if (shown) showIcon(icon, item->icon, item->iconIsFrame);
    }
    if (auto* title = dynamic_cast<cocos2d::Label*>(cell->getChildByTag(kTitleTag)))
        title->setString(item ? item->title : std::string());
    return cell;
}

void NSMenu::tableCellTouched(NSTableView* table, NSTableViewCell* cell, Vec2)
{
    if (!cell || cell->getIndex() < 0) return;
    auto* item = static_cast<menuObject*>(table->getRowData(cell->getIndex()));
    if (!item) return;
    if (item->key == 0) {
        onItemSelected(item->command);
        return;
    }
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    NSNotificationData* first = NSNotificationData::create();
    first->text = item->command;
    first->setKey(getKey(), nullptr);
    centre->postNotification(nullptr, item->key, first, int(item->targetId), true);
    if (item->key2 != 0) {
        NSNotificationData* second = NSNotificationData::create();
        second->text = item->command2;
        second->setKey(getKey(), nullptr);
        centre->postNotification(nullptr, item->key2, second, int(item->target2Id), true);
    }
    // Last: this may free the menu.
    removeFromParent();
}

}  // namespace NSUI
