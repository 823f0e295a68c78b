// The grid of viewer areas in a windowless view: the layouts, keeping the
// current area when the grid shrinks, the activation of areas (and the cine
// it stops), the display-mode forward and the add-series button of new
// areas.
#include <gtest/gtest.h>

#include "area_fixture.h"
#include "cell_fixture.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/winManager.h"

using cocos2d::Rect;
using cocos2d::Vec2;
using namespace isImageSDK;
using celltest::CellTest;
using celltest::Recorder;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

class GridTest : public CellTest {
protected:
    winManager* grid(const std::string& layout, const Rect& rect = Rect(0, 0, 1000, 600))
    {
        winManager* g = winManager::create();
        g->retain();
        grids.push_back(g);
        scene->addChild(g->getCurrentManager()->getViewerMulti());
        g->setScene(scene);
        g->setGridRect(rect);
        g->setLayout(layout);
        g->updateLayout();
        return g;
    }
    void TearDown() override
    {
        for (winManager* g : grids)
            g->release();
        grids.clear();
        CellTest::TearDown();
    }
    static void post(int id, NSNotificationData* data, cocos2d::Ref* to)
    {
        NSNotificationCenter::getInstance()->postNotificationTo(nullptr, id, data, to, true);
        testsupport::stepFrames(2);
    }
    std::vector<winManager*> grids;
};

TEST_F(GridTest, LayoutsFillTheGridTwoPixelsApart)
{
    struct Case {
        const char* layout;
        std::vector<Rect> rects;
    };
    const Case cases[] = {
        {"1x1", {Rect(0, 0, 1000, 600)}},
        {"1x3", {Rect(0, 0, 332, 600), Rect(334, 0, 332, 600), Rect(668, 0, 332, 600)}},
        {"2x1", {Rect(0, 301, 1000, 299), Rect(0, 0, 1000, 299)}},
        {"1x2", {Rect(0, 0, 499, 600), Rect(501, 0, 499, 600)}},
        {"3x1", {Rect(0, 402, 1000, 198), Rect(0, 202, 1000, 198), Rect(0, 0, 1000, 198)}},
        {"2x2", {Rect(0, 0, 1000, 600)}},  // unknown: one area
    };
    for (const Case& k : cases) {
        winManager* g = grid(k.layout);
        ASSERT_EQ(g->getManagers().size(), k.rects.size()) << k.layout;
        for (size_t i = 0; i < k.rects.size(); ++i) {
            appManager* m = g->getManagers()[i];
            EXPECT_TRUE(m->getViewRect().equals(k.rects[i])) << k.layout << " " << i;
            isViewerMulti* multi = m->getViewerMulti();
            EXPECT_EQ(multi->getPosition(), k.rects[i].origin) << k.layout << " " << i;
            EXPECT_EQ(multi->getContentSize(), k.rects[i].size) << k.layout << " " << i;
            EXPECT_EQ(multi->getParent(), scene);
        }
    }
    // An offset grid keeps its edges.
    winManager* g = grid("1x2", Rect(10, 20, 1000, 600));
    EXPECT_TRUE(g->getManagers()[1]->getViewRect().equals(Rect(511, 20, 499, 600)));
    // Below 10 pixels nothing happens.
    g->setGridRect(Rect(0, 0, 9, 600));
    g->setLayout("1x3");
    g->updateLayout();
    EXPECT_EQ(g->getManagers().size(), 2u);
}

TEST_F(GridTest, ShrinkingTheGridKeepsTheCurrentArea)
{
    for (int current : {2, 0, 1}) {
        winManager* g = grid("1x3");
        appManager* keepArea = g->getManagers()[size_t(current)];
        auto* p = NSNotificationData::create();
        p->setObject(keepArea);
        post(NOTIFY_VIEW_AREA_ACTIVATED, p, nullptr);
        ASSERT_EQ(g->getCurrentIndex(), current);
        // The areas that go leave the scene with their managers.
        std::vector<isViewerMulti*> leaving;
        for (appManager* m : g->getManagers())
            if (m != keepArea) {
                m->getViewerMulti()->retain();
                leaving.push_back(m->getViewerMulti());
            }
        auto* layout = NSNotificationData::create();
        layout->text = "1x1";
        post(NOTIFY_WINDOW_LAYOUT, layout, g);
        ASSERT_EQ(g->getManagers().size(), 1u);
        EXPECT_EQ(g->getCurrentManager(), keepArea) << current;
        EXPECT_EQ(g->getCurrentIndex(), 0);
        EXPECT_TRUE(g->getCurrentManager()->getViewRect().equals(Rect(0, 0, 1000, 600)));
        EXPECT_EQ(keepArea->getViewerMulti()->getParent(), scene);
        for (isViewerMulti* gone : leaving) {
            EXPECT_EQ(gone->getParent(), nullptr) << current;
            gone->release();
        }
    }
}

TEST_F(GridTest, ActivatingAnotherAreaStopsTheCineOfTheOldOne)
{
    winManager* g = grid("1x2");
    isImageData* v = keep(areatest::volume(20));
    appManager* left = g->getManagers()[0];
    appManager* right = g->getManagers()[1];
    left->setImage(v, left->getViewRect(), 1);
    isViewerBrowser* browser = left->getViewerMulti()->getFocusedCell()->browser();
    left->getViewerMulti()->sendCommand(NOTIFY_VIEWER_CMD_9068, nullptr);
    ASSERT_TRUE(browser->isPlaying());
    // The current area again: the cine goes on.
    auto* same = NSNotificationData::create();
    same->setObject(left);
    post(NOTIFY_VIEW_AREA_ACTIVATED, same, nullptr);
    EXPECT_TRUE(browser->isPlaying());
    // An area that is not in the grid: nothing.
    appManager* stranger = appManager::create();
    auto* other = NSNotificationData::create();
    other->setObject(stranger);
    post(NOTIFY_VIEW_AREA_ACTIVATED, other, nullptr);
    EXPECT_EQ(g->getCurrentIndex(), 0);
    EXPECT_TRUE(browser->isPlaying());
    // Another area: the old one's cine stops.
    auto* next = NSNotificationData::create();
    next->setObject(right);
    post(NOTIFY_VIEW_AREA_ACTIVATED, next, nullptr);
    EXPECT_EQ(g->getCurrentIndex(), 1);
    EXPECT_FALSE(browser->isPlaying());
}

TEST_F(GridTest, DisplayModesAreForwardedToTheSceneAndTheCurrentArea)
{
    winManager* g = grid("1x1");
    isImageData* v = keep(areatest::volume(20));
    appManager* m = g->getCurrentManager();
    m->setImage(v, m->getViewRect(), 1);
    owner.watch(NOTIFY_DISPLAY_MODE, scene);
    owner.watch(NOTIFY_OBLIQUE_MODE, scene);
    for (const char* name : {"mpr", "no such protocol"}) {
        owner.clear();
        auto* p = NSNotificationData::create();
        p->text = name;
        post(NOTIFY_DISPLAY_MODE, p, g);
        ASSERT_TRUE(testsupport::stepUntil([&] { return owner.count(NOTIFY_DISPLAY_MODE) == 1; }, 200)) << name;
        EXPECT_EQ(owner.last(NOTIFY_DISPLAY_MODE)->data->text, name);
        ASSERT_EQ(owner.count(NOTIFY_OBLIQUE_MODE), 1) << name;
        EXPECT_EQ(owner.last(NOTIFY_OBLIQUE_MODE)->data->intValue, 0);
        EXPECT_EQ(owner.last(NOTIFY_OBLIQUE_MODE)->poster, g);
        EXPECT_EQ(m->getDisplayMode(), 4) << name;
    }
}

TEST_F(GridTest, NewAreasCarryTheAddSeriesButton)
{
    winManager* g = grid("1x2");
    // The first area is the scene's own; the new one has the button in its
    // middle.
    EXPECT_EQ(g->getManagers()[0]->getViewerMulti()->getChildByName("addSeries"), nullptr);
    appManager* second = g->getManagers()[1];
    cocos2d::Node* button = second->getViewerMulti()->getChildByName("addSeries");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getPosition(), Vec2(499 * 0.5f, 300));
    EXPECT_TRUE(button->isVisible());

    Recorder all;
    all.watch(NOTIFY_VIEW_AREA_ACTIVATED, nullptr);
    all.watch(NOTIFY_CHOOSE_SERIES, nullptr);
    testsupport::stepFrames(1);
    auto* view = cocos2d::Director::getInstance()->getOpenGLView();
    const Vec2 at = second->getViewerMulti()->convertToWorldSpace(button->getPosition());
    view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, at.x, 600 - at.y);
    view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, at.x, 600 - at.y);
    ASSERT_TRUE(testsupport::stepUntil([&] { return all.count(NOTIFY_CHOOSE_SERIES) == 1; }, 200));
    ASSERT_EQ(all.posts.size(), 2u);
    EXPECT_EQ(all.posts[0].id, NOTIFY_VIEW_AREA_ACTIVATED);
    EXPECT_EQ(all.posts[0].data->object, second);
    EXPECT_EQ(all.posts[1].id, NOTIFY_CHOOSE_SERIES);
    EXPECT_EQ(g->getCurrentManager(), second);
    all.stop();
    all.clear();

    // A series added hides it.
    second->setImage(keep(areatest::volume(10)), second->getViewRect(), 1);
    EXPECT_FALSE(button->isVisible());
}
