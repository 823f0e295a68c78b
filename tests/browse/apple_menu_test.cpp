// The main menu popup in an offscreen window (under xvfb-run): its header
// and list sizes, where it lies, what its choices post, and the pixels of the
// dimmed window and of its titles.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "browse/appleMenu.h"
#include "ui/UIText.h"

USING_NS_CC;

namespace {

constexpr int kW = 960, kH = 640;
const Color4B kSceneColour(200, 120, 60, 255);

class Thing : public Ref {
public:
    Thing() = default;
};

class AppleMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        director = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("appleMenu", Rect(0, 0, kW, kH), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen view (run under xvfb-run)";
        director->setOpenGLView(view);
        view->setDesignResolutionSize(kW, kH, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 64);
        const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
        FileUtils::getInstance()->setSearchPaths({resources + "res/pad", resources});
        SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
        SpriteFrameCache::getInstance()->addSpriteFramesWithFile("res/res.plist");
        scene = Scene::create();
        scene->addChild(LayerColor::create(kSceneColour), -100);
        director->runWithScene(scene);
        centre = NSUI::NSNotificationCenter::getInstance();
        director->stepFrames(40);
    }
    void TearDown() override
    {
        for (Ref* ref : held) ref->release();
        if (centre) centre->removeAllObservers();
        NSUI::NSNotificationCenter::destroyInstance();
        director->purgeDirector();
        // The frames hold textures of this window's context, which goes.
        SpriteFrameCache::getInstance()->removeSpriteFrames();
    }
    Ref* object()
    {
        held.push_back(new Thing());
        return held.back();
    }
    appleMenu* menuWith(int items, const std::string& title, const std::string& description, Ref* caller = nullptr)
    {
        appleMenu* menu = appleMenu::create();
        menu->setTexts(title, description);
        for (int i = 0; i < items; ++i)
            menu->addItem("Choice " + std::to_string(i), caller, i == 0 ? 2053 : 0, "command " + std::to_string(i));
        return menu;
    }
    Node* header(appleMenu* menu) { return menu->getChildByName("appleMenu"); }
    Vec2 rowCentre(appleMenu* menu, int row)
    {
        NSUI::NSListView* list = menu->getListView();
        const Vec2 origin = list->convertToWorldSpace(Vec2::ZERO);
        return origin + Vec2(list->getContentSize().width / 2, list->getContentSize().height - 45.0f * row - 22.5f);
    }
    void tap(Vec2 at)
    {
        director->getOpenGLView()->injectTouch(GLView::TouchPhase::BEGAN, 0, at.x, kH - at.y);
        director->getOpenGLView()->injectTouch(GLView::TouchPhase::ENDED, 0, at.x, kH - at.y);
    }
    std::unique_ptr<Image> frame()
    {
        director->stepFrames(1);
        return std::unique_ptr<Image>(director->readFramePixels());
    }
    static std::vector<int> at(const Image& image, int x, int y)
    {
        const unsigned char* p = image.getData() + (size_t(kH - 1 - y) * kW + x) * 4;
        return {p[0], p[1], p[2]};
    }

    Director* director = nullptr;
    Scene* scene = nullptr;
    NSUI::NSNotificationCenter* centre = nullptr;
    std::vector<Ref*> held;
};

TEST_F(AppleMenuTest, TheHeaderIsSixtyTallerWithoutADescriptionAndTheMenuIsCentred)
{
    appleMenu* menu = menuWith(2, "Delete the study?", "");
    menu->show();
    ASSERT_EQ(menu->getParent(), scene);
    NSUI::NSListView* list = menu->getListView();
    ASSERT_NE(list, nullptr);
    const Size listSize = list->getContentSize();
    EXPECT_EQ(listSize.height, 90);
    EXPECT_GE(listSize.width, 300);
    ASSERT_NE(header(menu), nullptr);
    EXPECT_EQ(header(menu)->getContentSize(), Size(listSize.width, listSize.height + 60));
    EXPECT_EQ(menu->getContentSize(), header(menu)->getContentSize());
    EXPECT_LT(header(menu)->getLocalZOrder(), list->getLocalZOrder());
    auto* title = dynamic_cast<ui::Text*>(header(menu)->getChildByNameDeep("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->getString(), "Delete the study?");
    // The title lies in the header's part above the list.
    const float titleBottom = title->convertToWorldSpace(Vec2::ZERO).y;
    EXPECT_GE(titleBottom, list->convertToWorldSpace(Vec2(0, listSize.height)).y);
    Node* desc = header(menu)->getChildByNameDeep("desc");
    ASSERT_NE(desc, nullptr);
    EXPECT_FALSE(desc->isVisible());
    EXPECT_EQ(menu->getPosition(), Vec2((kW - listSize.width) / 2, (kH - listSize.height) / 2));
    EXPECT_EQ(menu->getLocalZOrder(), 10000);
}

TEST_F(AppleMenuTest, ADescriptionMakesTheHeaderOneHundredThirtyTallerAndWraps)
{
    const std::string text =
        "The study and every series in it are removed from this computer. Copies on other nodes stay.";
    appleMenu* menu = menuWith(2, "Delete", text);
    menu->show();
    NSUI::NSListView* list = menu->getListView();
    const float width = list->getContentSize().width;
    EXPECT_EQ(header(menu)->getContentSize().height, list->getContentSize().height + 130);
    auto* desc = dynamic_cast<ui::Text*>(header(menu)->getChildByNameDeep("desc"));
    ASSERT_NE(desc, nullptr);
    EXPECT_TRUE(desc->isVisible());
    EXPECT_EQ(desc->getString(), text);
    EXPECT_EQ(desc->getContentSize(), Size(0.85f * width, 70));
    // Wrapped: the drawn text is no wider than the area and takes lines.
    auto* label = dynamic_cast<Label*>(desc->getVirtualRenderer());
    ASSERT_NE(label, nullptr);
    EXPECT_LE(label->getContentSize().width, 0.85f * width + 0.5f);
    EXPECT_GE(label->getStringNumLines(), 2);
}

TEST_F(AppleMenuTest, AChoiceWithAKeyPostsItOnceAndOneWithoutOnlyCloses)
{
    Ref* caller = object();
    std::vector<std::string> got;
    auto record = [&](Ref*, unsigned int id, NSUI::NSNotificationData* data) {
        got.push_back(std::to_string(id) + " " + (data ? data->text : ""));
    };
    centre->addObserver(object(), caller, record, 2053);
    centre->addObserver(object(), nullptr, record, 2053);
    centre->addObserver(object(), caller, record, 0);

    appleMenu* first = menuWith(2, "Choose", "", caller);
    first->retain();
    first->show();
    tap(rowCentre(first, 0));
    EXPECT_EQ(first->getParent(), nullptr) << "the choice closes the menu";
    first->release();
    director->stepFrames(3);
    EXPECT_EQ(got, std::vector<std::string>{"2053 command 0"});

    appleMenu* second = menuWith(2, "Choose", "", caller);
    second->retain();
    second->show();
    tap(rowCentre(second, 1));
    EXPECT_EQ(second->getParent(), nullptr) << "the choice without a key closes the menu";
    director->stepFrames(3);
    EXPECT_EQ(got.size(), 1u);
    second->release();
}

TEST_F(AppleMenuTest, LongListsScrollAndAnEmptyMenuShowsNothing)
{
    appleMenu* menu = menuWith(20, "Many", "");
    menu->show();
    NSUI::NSListView* list = menu->getListView();
    EXPECT_EQ(list->getContentSize().height, 700);
    EXPECT_EQ(list->getInnerContainerSize().height, 900);
    EXPECT_EQ(header(menu)->getContentSize().height, 760);
    EXPECT_EQ(menu->getPositionY(), (kH - 700) / 2.0f);

    const ssize_t before = scene->getChildrenCount();
    appleMenu* empty = appleMenu::create();
    empty->setTitle("Nothing", "at all");
    empty->show();
    EXPECT_EQ(scene->getChildrenCount(), before);
    EXPECT_EQ(empty->getParent(), nullptr);
}

TEST_F(AppleMenuTest, TheWindowAroundIsDimmedAndTheTitlesAreBlue)
{
    appleMenu* menu = menuWith(3, "Share", "Send the study to another node");
    menu->show();
    director->stepFrames(2);
    std::unique_ptr<Image> image = frame();
    ASSERT_NE(image, nullptr);
    const Vec2 origin = menu->getPosition();
    const Size size = menu->getContentSize();
    // Black at opacity 100 over the scene's colour, all around the menu.
    const int dim[3] = {int(std::lround(kSceneColour.r * 155 / 255.0)), int(std::lround(kSceneColour.g * 155 / 255.0)),
                        int(std::lround(kSceneColour.b * 155 / 255.0))};
    for (const Vec2& p : {Vec2(3, 3), Vec2(kW - 4, kH - 4), Vec2(origin.x - 5, origin.y + 10),
                          Vec2(origin.x + size.width + 5, origin.y + 10), Vec2(origin.x + 10, origin.y - 5),
                          Vec2(origin.x + 10, origin.y + size.height + 5)}) {
        const std::vector<int> c = at(*image, int(p.x), int(p.y));
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(c[k] - dim[k]), 1) << "at " << p.x << "," << p.y << " channel " << k;
    }
    // The deepest blue of a row's title is the title colour.
    const Vec2 row = rowCentre(menu, 1);
    std::vector<int> bluest{255, 255, 255};
    for (int y = int(row.y) - 12; y <= int(row.y) + 12; ++y)
        for (int x = int(row.x) - 50; x <= int(row.x) + 50; ++x) {
            const std::vector<int> c = at(*image, x, y);
            if (c[0] < bluest[0]) bluest = c;
        }
    EXPECT_LE(std::abs(bluest[0] - 0), 8);
    EXPECT_LE(std::abs(bluest[1] - 128), 6);
    EXPECT_LE(std::abs(bluest[2] - 255), 3);
    if (const char* shots = getenv("ORVEXA_TEST_SHOTS")) image->saveToFile(std::string(shots) + "/apple_menu.png", true);
}

}  // namespace
