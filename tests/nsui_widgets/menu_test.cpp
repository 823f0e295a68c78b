// The popup menu: its size from its items, what choosing an item posts and
// to whom, when it closes, its background layout and the layout popup.
// Windowless, with a fixed frame time.
#include <functional>

#include "menu_fixture.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/NSSpriteView.h"
#include "phone_layout.h"

namespace menuitemstest {

using namespace menutest;

TEST_F(MenuTest, TheSizeComesFromTheTitlesInBytesAndTheFirstIcon)
{
    struct Case {
        const char* what;
        std::vector<std::string> titles;
        std::string icon;  // on every item; "missing|frame" puts a missing one first
        int iconIsFrame;
        int maxIcon;
        int minWidth;
        Size size;
    };
    const std::vector<Case> cases = {
        {"three plain titles", {"one", "abcdefghij", "xyz"}, "", 0, 200, 100, Size(120, 90)},
        {"a 48-point frame limited to 32", {"one", "abcdefghij", "xyz"}, "uitoolres/close.png", 1, 32, 100,
         Size(132, 90)},
        {"a 48-point frame", {"one", "abcdefghij", "xyz"}, "uitoolres/close.png", 1, 200, 100, Size(148, 90)},
        {"a 48-pixel file", {"one", "abcdefghij", "xyz"}, "UIRes/rotation.png", 0, 200, 100, Size(148, 90)},
        {"a missing icon, then a frame", {"one", "abcdefghij", "xyz"}, "missing|frame", 1, 200, 100,
         Size(148, 90)},
        {"ten characters in fourteen bytes", {"one", "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f" "abcdef", "xyz"}, "", 0,
         200, 100, Size(156, 90)},
        {"a raised minimum", {"one", "abcdefghij", "xyz"}, "", 0, 200, 250, Size(250, 90)},
        {"no titles, no icons", {"", ""}, "", 0, 200, 10, Size(30, 60)},
    };
    for (const Case& c : cases) {
        ProbeMenu* menu = ProbeMenu::create();
        menu->minWidth = c.minWidth;
        for (size_t i = 0; i < c.titles.size(); ++i) {
            std::string icon = c.icon;
            if (icon == "missing|frame") icon = i == 0 ? "uitoolres/nosuchicon.png" : "uitoolres/close.png";
            menu->addItem(c.titles[i], nullptr, 0, "cmd", icon, c.iconIsFrame);
        }
        menu->popup(c.maxIcon, 600);
        EXPECT_EQ(menu->getMenuSize(), c.size) << c.what;
        ASSERT_NE(menu->getListView(), nullptr) << c.what;
        EXPECT_EQ(menu->getListView()->getContentSize(), c.size) << c.what;
        EXPECT_EQ(menu->getListView()->getRowCount(), int64_t(c.titles.size())) << c.what;
        EXPECT_TRUE(menu->items.empty()) << c.what;
    }
}

TEST_F(MenuTest, IconsShowInPictureViewsAndRowsWithoutOneHideTheirs)
{
    ProbeMenu* menu = ProbeMenu::create();
    menu->addItem("frame", nullptr, 0, "1", "uitoolres/close.png", 1);
    menu->addItem("plain", nullptr, 0, "2");
    menu->addItem("missing", nullptr, 0, "3", "UIRes/nosuchicon.png", 0);
    menu->popup(32, 600);
    show(menu);
    NSUI::NSListView* list = menu->getListView();
    auto icon = [&](int row) {
        return dynamic_cast<NSUI::NSSpriteView*>(list->cellAtIndex(row)->getChildByTag(NSUI::NSMenu::kIconTag));
    };
    ASSERT_NE(icon(0), nullptr);
    EXPECT_TRUE(icon(0)->isVisible());
    EXPECT_EQ(icon(0)->getPicturePath(), "uitoolres/close.png");
    EXPECT_EQ(icon(0)->getPictureMode(), 1);
    EXPECT_EQ(icon(0)->getContentSize(), Size(32, 20));
    EXPECT_EQ(icon(0)->getPosition(), Vec2(5, 15));
    ASSERT_NE(icon(1), nullptr);
    EXPECT_FALSE(icon(1)->isVisible());
    ASSERT_NE(icon(2), nullptr);
    EXPECT_TRUE(icon(2)->isVisible()) << "a missing icon shows the fallback";
    EXPECT_EQ(icon(2)->getPicturePath(), "UIRes/nosuchicon.png");
    auto* title = dynamic_cast<Label*>(list->cellAtIndex(1)->getChildByTag(NSUI::NSMenu::kTitleTag));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->getPosition(), Vec2(42, 15)) << "beside the icon column";
    EXPECT_EQ(title->getString(), "plain");
}

TEST_F(MenuTest, TwentyFiveItemsScrollInAListSixHundredHigh)
{
    ProbeMenu* menu = ProbeMenu::create();
    std::vector<NSUI::NSMenu::menuObject*> chain;
    for (int i = 0; i < 25; ++i) {
        auto* item = NSUI::NSMenu::menuObject::create();
        item->title = "item " + std::to_string(i);
        item->command = std::to_string(i);
        if (!chain.empty()) chain.back()->next = item;
        chain.push_back(item);
    }
    menu->addItems(chain.front(), 200);
    show(menu);
    NSUI::NSListView* list = menu->getListView();
    EXPECT_EQ(menu->getMenuHeight(), 600);
    EXPECT_FLOAT_EQ(list->getInnerContainerSize().height, 750);
    EXPECT_EQ(list->getVisibleFirst(), 0);
    EXPECT_EQ(list->getVisibleLast(), 19);
    auto* glview = director->getOpenGLView();
    glview->injectMouse(-1, GLView::TouchPhase::MOVED, 250, kH - 300);
    glview->injectScroll(-5);
    EXPECT_GT(list->getVisibleLast(), 19) << "the wheel scrolls the list";
    // The rows show their items' titles.
    auto* title = dynamic_cast<Label*>(list->cellAtIndex(20)->getChildByTag(NSUI::NSMenu::kTitleTag));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->getString(), "item 20");
}

TEST_F(MenuTest, AnItemWithoutAKeyIsHandedToTheMenuAndLeavesItOpen)
{
    ProbeMenu* menu = show(ProbeMenu::create());
    Ref* target = object();
    observe(target, 0, "any");
    menu->addItem("Zero", target, 0, "zero-command");
    menu->addItem("Other", target, 0, "other-command");
    menu->popup(200, 600);
    tap(rowPoint(menu, 1));
    EXPECT_EQ(menu->selected, std::vector<std::string>{"other-command"});
    EXPECT_EQ(menu->getParent(), scene);
    director->stepFrames(20);
    EXPECT_EQ(menu->getParent(), scene) << "a touch on the list does not close the menu";
    EXPECT_TRUE(received.empty());
}

TEST_F(MenuTest, AnItemWithKeysPostsToItsAddresseesAtTheNextDispatch)
{
    ProbeMenu* menu = show(ProbeMenu::create());
    menu->setKey(77, nullptr);
    Ref* first = object();
    Ref* second = object();
    Ref* other = object();
    observe(first, 2053, "first");
    observe(second, 2054, "second");
    observe(other, 2053, "other");
    observe(nullptr, 2053, "unaddressed");
    menu->addItem("Both", first, 2053, "one", "", 0, second, 2054, "two");
    menu->popup(200, 600);
    menu->retain();
    tap(rowPoint(menu, 0));
    EXPECT_EQ(menu->getParent(), nullptr) << "gone at once";
    EXPECT_TRUE(received.empty()) << "nothing before the next dispatch";
    director->stepFrames(1);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].observer, "first");
    EXPECT_EQ(received[0].id, 2053u);
    EXPECT_EQ(received[0].text, "one");
    EXPECT_EQ(received[0].key, 77);
    EXPECT_EQ(received[0].poster, nullptr);
    EXPECT_EQ(received[1].observer, "second");
    EXPECT_EQ(received[1].id, 2054u);
    EXPECT_EQ(received[1].text, "two");
    EXPECT_EQ(received[1].key, 77);
    director->stepFrames(5);
    EXPECT_EQ(received.size(), 2u);
    menu->release();
}

TEST_F(MenuTest, AnItemWithoutTargetPostsUnaddressed)
{
    ProbeMenu* menu = show(ProbeMenu::create());
    observe(nullptr, 9032, "unaddressed");
    observe(object(), 9032, "addressed");
    menu->addItem("Opacity", nullptr, 9032, "opacity");
    menu->popup(200, 600);
    tap(rowPoint(menu, 0));
    director->stepFrames(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].observer, "unaddressed");
}

TEST_F(MenuTest, SetItemsTargetReaddressesTheShownItems)
{
    ProbeMenu* menu = show(ProbeMenu::create());
    Ref* before = object();
    Ref* after = object();
    observe(before, 2060, "before");
    observe(after, 2060, "after");
    menu->addItem("A", before, 2060, "a");
    menu->popup(200, 600);
    menu->setItemsTarget(after);
    tap(rowPoint(menu, 0));
    director->stepFrames(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].observer, "after");
}

TEST_F(MenuTest, ATargetThatWentAwayWhileTheMenuWasOpenReceivesNothing)
{
    ProbeMenu* menu = show(ProbeMenu::create());
    auto* target = new Thing();
    const unsigned int goneId = target->getRefID();
    menu->addItem("Gone", target, 2053, "gone");
    menu->popup(200, 600);
    target->release();  // freed while the menu is open
    // New objects get new ids; one of them listens.
    Ref* listener = object();
    EXPECT_NE(listener->getRefID(), goneId);
    observe(listener, 2053, "new object");
    observe(nullptr, 2053, "unaddressed");
    tap(rowPoint(menu, 0));
    director->stepFrames(2);
    EXPECT_TRUE(received.empty());
}

TEST_F(MenuTest, TouchesOutsideTheListCloseItOnceATenthOfASecondLater)
{
    ProbeMenu* menu = show(ProbeMenu::create());
    menu->addItem("A", nullptr, 0, "a");
    menu->popup(200, 600);
    menu->retain();
    tap(Vec2(700, 500));
    director->stepFrames(3);  // 3/64 s
    tap(Vec2(50, 50));
    director->stepFrames(2);  // 5/64 s after the first
    EXPECT_EQ(menu->getParent(), scene);
    director->stepFrames(3);  // 8/64 s
    EXPECT_EQ(menu->getParent(), nullptr);
    director->stepFrames(20);
    EXPECT_EQ(menu->exits, 1);
    menu->release();
}

TEST_F(MenuTest, AHiddenMenuLetsTouchesThroughAndStays)
{
    ProbeMenu* menu = show(ProbeMenu::create());
    menu->addItem("A", nullptr, 0, "a");
    menu->popup(200, 600);
    menu->setVisible(false);
    int beneath = 0;
    auto* listener = EventListenerTouchOneByOne::create();
    listener->onTouchBegan = [&beneath](Touch*, Event*) {
        ++beneath;
        return true;
    };
    Node* under = Node::create();
    scene->addChild(under, -1);
    director->getEventDispatcher()->addEventListenerWithSceneGraphPriority(listener, under);
    tap(Vec2(700, 500));
    director->stepFrames(20);
    EXPECT_EQ(beneath, 1);
    EXPECT_EQ(menu->getParent(), scene);
    EXPECT_EQ(menu->exits, 0);
}

// A page under the popups that takes Escape when no popup does.
class EscapePage : public Node {
public:
    static EscapePage* create()
    {
        auto* page = new EscapePage();
        page->init();
        page->autorelease();
        return page;
    }
    bool onResponseReturn() override
    {
        ++returns;
        return true;
    }
    int returns = 0;
};

// Escape closes the popup shown last at once (a menu leaves the scene, the
// layout popup hides); hidden popups let it pass to the one below or to the
// page; a popup shown again is the last one again.
TEST_F(MenuTest, EscapeClosesThePopupShownLastAndPassesHiddenOnesBy)
{
    EscapePage* page = EscapePage::create();
    scene->addChild(page);
    page->enableAndroidReturnKey(true);
    ProbeMenu* first = show(ProbeMenu::create());
    first->addItem("first", nullptr, 0, "1");
    first->popup(200, 600);
    ProbeLoader* loader = ProbeLoader::create();
    ASSERT_TRUE(loader->loadCsb("menuCard.csb", false, false));
    scene->addChild(loader);
    ProbeMenu* last = show(ProbeMenu::create());
    last->addItem("last", nullptr, 0, "2");
    last->popup(200, 600);
    first->retain();
    last->retain();
    director->stepFrames(2);

    struct Step {
        const char* what;
        std::function<void()> before;  // what the owners do before the key
        bool firstOpen, loaderShown, lastOpen;
        int pageReturns;
    };
    const std::vector<Step> steps = {
        {"the menu shown last closes", [] {}, true, true, false, 0},
        {"then the layout popup hides", [] {}, true, false, false, 0},
        {"a menu its owner hid lets the key pass to the page", [&] { first->setVisible(false); }, true, false, false,
         1},
        {"the layout popup and then the menu shown again: the menu closes",
         [&] {
             loader->setVisible(true);
             first->setVisible(true);
         },
         false, true, false, 1},
        {"then the layout popup hides", [] {}, false, false, false, 1},
        {"with no popup left the page takes it", [] {}, false, false, false, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        director->getOpenGLView()->injectKey(EventKeyboard::KeyCode::KEY_ESCAPE, true);
        director->getOpenGLView()->injectKey(EventKeyboard::KeyCode::KEY_ESCAPE, false);
        // At once: no frame has run since the key.
        EXPECT_EQ(first->getParent() == scene, step.firstOpen);
        EXPECT_EQ(loader->isVisible(), step.loaderShown);
        EXPECT_EQ(last->getParent() == scene, step.lastOpen);
        EXPECT_EQ(page->returns, step.pageReturns);
        director->stepFrames(10);
    }
    EXPECT_EQ(first->exits, 1);
    EXPECT_EQ(last->exits, 1);
    EXPECT_EQ(loader->hides, 2);
    first->release();
    last->release();
}

TEST_F(MenuTest, ABackgroundLayoutLiesUnderTheListAndSizesTheMenu)
{
    ProbeMenu* menu = ProbeMenu::create();
    menu->addItem("one", nullptr, 0, "1");
    menu->addItem("abcdefghij", nullptr, 0, "2");
    menu->addItem("xyz", nullptr, 0, "3");
    menu->setMenuLayout("menuBack.csb", Vec2(8, 6), Size(16, 12), false, false);
    menu->popup(200, 600);
    show(menu);
    EXPECT_EQ(menu->getMenuSize(), Size(120 + 16 + 8, 90 + 12 + 6));
    EXPECT_EQ(menu->getListView()->getPosition(), Vec2(8, 6));
    Node* back = menu->getChildByName("menuBack");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getLocalZOrder(), menu->getLocalZOrder() - 10);
    EXPECT_LT(back->getLocalZOrder(), menu->getListView()->getLocalZOrder());
    EXPECT_EQ(back->getContentSize(), menu->getMenuSize());
    // Adapted to the new size: the caption stays 4 points under the top.
    Node* caption = back->getChildByName("caption");
    ASSERT_NE(caption, nullptr);
    EXPECT_FLOAT_EQ(caption->getPositionY(), menu->getMenuSize().height - 4);
    // Rows without a background: only the icon view and the title.
    NSUI::NSTableViewCell* cell = menu->getListView()->cellAtIndex(0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->getChildrenCount(), 2);

    // Without a layout each row has its grey background.
    ProbeMenu* plain = ProbeMenu::create();
    plain->addItem("one", nullptr, 0, "1");
    plain->popup(200, 600);
    EXPECT_EQ(plain->getListView()->cellAtIndex(0)->getChildrenCount(), 3);
}

TEST_F(MenuTest, WithTheWidgetSheetRowsTakeTheirBackgroundFromAFrame)
{
    NSUI::useWidgetSpriteSheet = true;
    ProbeMenu* menu = ProbeMenu::create();
    NSUI::useWidgetSpriteSheet = false;
    EXPECT_EQ(menu->rowBackground, "uitoolres/greyHigh.png");
    EXPECT_EQ(menu->rowBackgroundIsFrame, 1);
    menu->addItem("one", nullptr, 0, "1");
    menu->popup(200, 600);
    NSUI::NSTableViewCell* cell = menu->getListView()->cellAtIndex(0);
    ASSERT_NE(cell, nullptr);
    Sprite* back = nullptr;
    for (Node* child : cell->getChildren())
        if (auto* sprite = dynamic_cast<Sprite*>(child)) back = sprite;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getOpacity(), 240);
    EXPECT_EQ(back->getBoundingBox().size, Size(100, 30)) << "the minimum width";
    ProbeMenu* plain = ProbeMenu::create();
    EXPECT_EQ(plain->rowBackground, "UIRes/greyHigh.png");
    EXPECT_EQ(plain->rowBackgroundIsFrame, 0);
}

TEST_F(MenuTest, TheLayoutPopupTakesItsSizeAndHidesOnceAfterATouch)
{
    ProbeLoader* loader = ProbeLoader::create();
    ASSERT_TRUE(loader->loadCsb("menuCard.csb", false, false));
    EXPECT_EQ(loader->getContentSize(), Size(220, 140));
    EXPECT_EQ(loader->getLocalZOrder(), 10000);
    EXPECT_EQ(loader->getChildByName("menuCard")->getLocalZOrder(), 10001);
    EXPECT_FALSE(loader->loadCsb("nosuch.csb", false, false));
    scene->addChild(loader);
    tap(Vec2(300, 300));
    director->stepFrames(3);
    tap(Vec2(310, 300));
    director->stepFrames(2);
    EXPECT_TRUE(loader->isVisible());
    director->stepFrames(4);
    EXPECT_FALSE(loader->isVisible());
    director->stepFrames(20);
    EXPECT_EQ(loader->hides, 1);
    // Hidden, it lets touches through to the screen beneath it.
    int beneath = 0;
    auto* listener = EventListenerTouchOneByOne::create();
    listener->onTouchBegan = [&beneath](Touch*, Event*) {
        ++beneath;
        return true;
    };
    Node* under = Node::create();
    scene->addChild(under, -1);
    director->getEventDispatcher()->addEventListenerWithSceneGraphPriority(listener, under);
    tap(Vec2(300, 300));
    director->stepFrames(20);
    EXPECT_EQ(beneath, 1);
    EXPECT_EQ(loader->hides, 1);
}

}  // namespace menuitemstest

namespace menuitemstest {

TEST_F(MenuTest, ThePhoneLayoutTakesRowsOfFiftyAndTextOfTwentyFive)
{
    struct Case {
        bool phone;
        float row, font;
        Size size;  // ten characters: 10 x font x 0.6 + 10 + 20 wide
    };
    const Case cases[] = {{false, 30, 15, Size(120, 90)}, {true, 50, 25, Size(180, 150)}};
    for (const Case& c : cases) {
        ProbeMenu* menu = nullptr;
        {
            std::unique_ptr<PhoneLayoutOn> phone(c.phone ? new PhoneLayoutOn : nullptr);
            menu = ProbeMenu::create();
        }
        // The sizes are taken when the menu is made, not when it pops up.
        menu->addItem("one", nullptr, 0, "1");
        menu->addItem("abcdefghij", nullptr, 0, "2");
        menu->addItem("xyz", nullptr, 0, "3");
        menu->popup(200, 600);
        show(menu);
        EXPECT_EQ(menu->getMenuSize(), c.size) << "phone " << c.phone;
        NSUI::NSListView* list = menu->getListView();
        ASSERT_NE(list, nullptr);
        ASSERT_NE(list->cellAtIndex(1), nullptr);
        EXPECT_FLOAT_EQ(list->getInnerContainerSize().height, 3 * c.row) << "phone " << c.phone;
        auto* title = dynamic_cast<Label*>(list->cellAtIndex(1)->getChildByTag(NSUI::NSMenu::kTitleTag));
        ASSERT_NE(title, nullptr);
        EXPECT_FLOAT_EQ(title->getPosition().y, c.row / 2) << "centred in its row, phone " << c.phone;
        EXPECT_FLOAT_EQ(title->getSystemFontSize(), c.font) << "phone " << c.phone;
        menu->removeFromParent();
    }
}

}  // namespace menuitemstest
