// The popup menu of the whole program: a layer at z-order 10000 that
// swallows every touch and shows a list of items, each with an optional icon
// and a title. A chosen item with notification ids posts them (no poster,
// the item's command as text, the menu's key as key) to its addressees at the
// next dispatch and closes the menu; an item without ids hands its command to
// onItemSelected, which subclasses implement. A touch outside the list closes
// the menu a tenth of a second later (the touch is swallowed); Escape closes
// the menu shown last at once.
#pragma once

#include <string>
#include <vector>

#include "nsui/UIJson.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSListView.h"
#include "nsui/widgets/NSPopupLayer.h"
#include "nsui/widgets/UIControlBase.h"

namespace NSUI {

class NSMenu : public NSPopupLayer,
               public NSTableViewDelegate,
               public UIJson,
               public UIControlBase,
               public UILocalConfig,
               public NSNotificationKey {
public:
    static constexpr int kMenuZOrder = 10000;
    static constexpr int kIconTag = 100;
    static constexpr int kTitleTag = 101;

    // One item. The addressees are kept as reference ids, taken when the
    // item enters a menu; the pointers are never used after that, so an
    // addressee that goes away while the menu is open simply receives
    // nothing.
    class menuObject : public cocos2d::Ref {
    public:
        static menuObject* create();

        std::string title;
        std::string icon;
        int iconIsFrame = 0;
        std::string command;
        cocos2d::Ref* target = nullptr;  // not retained
        int key = 0;                     // 0: no post, onItemSelected instead
        std::string command2;
        cocos2d::Ref* target2 = nullptr;  // not retained
        int key2 = 0;
        menuObject* next = nullptr;  // the chain builders hand to addItems; not retained

        unsigned int targetId = 0;
        unsigned int target2Id = 0;
        // Takes the addressees' ids from the pointers.
        void takeAddressees();
    };

    static NSMenu* create();
    bool init() override;

    void addItem(const std::string& title, cocos2d::Ref* target, int key, const std::string& command,
                 const std::string& icon = "", int iconIsFrame = 0, cocos2d::Ref* target2 = nullptr, int key2 = 0,
                 const std::string& command2 = "");
    // Appends the chain (following next) and pops up with the height limit 600.
    void addItems(menuObject* first, int maxIconWidth);
    // Lays the items out in a list; nothing when there are none.
    virtual void popup(int maxIconWidth, int maxHeight);
    // A background layout under the list (before popup); rows then have no
    // background of their own.
    void setMenuLayout(const std::string& file, const cocos2d::Vec2& offset, const cocos2d::Size& extraSize, bool flag1,
                       bool flag2);
    void setItemsTarget(cocos2d::Ref* target);
    cocos2d::Size getMenuSize() const { return getContentSize(); }
    int getMenuHeight() const { return int(getContentSize().height); }
    NSListView* getListView() const { return listView; }

    // The handler of a chosen item without a notification id.
    virtual void onItemSelected(std::string command) {}

    bool onTouchBegan(cocos2d::Touch* touch, cocos2d::Event* event) override;
    // Escape: a shown menu closes; a hidden one lets the key pass on.
    bool onResponseReturn() override;

    void tableCellTouched(NSTableView* table, NSTableViewCell* cell, cocos2d::Vec2 point) override;
    cocos2d::Size tableCellSizeForRow(NSTableView* table, int64_t row, cocos2d::Ref* object) override;
    NSTableViewCell* tableCellAtIndex(NSTableView* table, int64_t row, cocos2d::Size size) override;

    NSListView* listView = nullptr;
    int iconWidth = 0;
    float rowHeight = 30;
    float fontSize = 15;
    int minWidth = 100;
    bool noIcon = true;
    bool noTitle = true;
    bool layoutFlag1 = false;
    bool layoutFlag2 = false;
    std::string rowBackground;
    std::string layoutFile;
    std::string separatorImage;
    int rowBackgroundIsFrame = 0;
    int separatorIsFrame = 1;
    cocos2d::Vec2 listOffset;
    cocos2d::Size layoutExtraSize;
    std::vector<menuObject*> items;  // retained, waiting for popup
    cocos2d::Color4B textColor{220, 220, 220, 255};

protected:
    NSMenu() = default;
    ~NSMenu() override;
};

}  // namespace NSUI
