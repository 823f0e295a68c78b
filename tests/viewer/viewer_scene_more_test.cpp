// The desktop viewer scene's commands as the grid receives them (a
// recording grid put in place of the area's grid), the remove button
// following a real measurement, and the locator point relayed only to an
// oblique view.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imaging/viewers/isViewerMulti.h"
#include "nsui/widgets/UIScrollViewBase.h"
#include "recording_grid.h"
#include "ui/CocosGUI.h"
#include "viewer_scene_fixture.h"

using cocos2d::Rect;
using cocos2d::Vec2;
using isImageSDK::isViewerMulti;
using viewerscene::settle;

namespace {

constexpr int kWidth = 1280, kHeight = 800;

using viewerscene::RecordingGrid;

// Posts addressed to a grid, with the frame each arrived in and whether the
// scene posted it.
struct GridPosts : cocos2d::Ref {
    struct Post {
        unsigned id;
        bool fromScene;
    };
    std::vector<Post> received;
    void watch(cocos2d::Ref* grid, cocos2d::Ref* scene, const std::vector<unsigned>& ids)
    {
        for (unsigned id : ids)
            NSUI::NSNotificationCenter::getInstance()->addObserver(
                this, grid,
                [this, scene](cocos2d::Ref* poster, unsigned got, NSUI::NSNotificationData*) {
                    received.push_back({got, poster == scene});
                },
                int(id));
    }
    ~GridPosts() override
    {
        if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    }
};

class ViewerSceneMore : public viewerscene::SceneFixture {
protected:
    cocos2d::ui::Button* button(const std::string& name) const
    {
        return dynamic_cast<cocos2d::ui::Button*>(viewer->getChildByNameDeep(name));
    }
    // The panel's own button when the panel has one, else a button of that
    // name (the handler decides by the name).
    void click(const std::string& name)
    {
        cocos2d::ui::Button* b = button(name);
        if (!b) {
            b = cocos2d::ui::Button::create();
            b->setName(name);
        }
        viewer->onButton(b);
    }
    // Drags a finger across the window (window coordinates, y up).
    void drag(Vec2 from, Vec2 to)
    {
        auto* view = cocos2d::Director::getInstance()->getOpenGLView();
        using Phase = cocos2d::GLView::TouchPhase;
        view->injectTouch(Phase::BEGAN, 0, from.x, kHeight - from.y);
        testsupport::stepFrame();
        for (int i = 1; i <= 8; ++i) {
            const Vec2 p = from + (to - from) * (i / 8.0f);
            view->injectTouch(Phase::MOVED, 0, p.x, kHeight - p.y);
            testsupport::stepFrame();
        }
        view->injectTouch(Phase::ENDED, 0, to.x, kHeight - to.y);
        testsupport::stepFrame();
    }
    void tap(Vec2 at)
    {
        auto* view = cocos2d::Director::getInstance()->getOpenGLView();
        view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, at.x, kHeight - at.y);
        testsupport::stepFrame();
        view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, at.x, kHeight - at.y);
        testsupport::stepFrame();
    }
    // The focused cell's rectangle in window coordinates.
    Rect focusedCell() const
    {
        Rect cell;
        isViewerMulti* grid = viewer->currentGrid();
        if (!grid || !grid->getCurrentViewRect(cell)) return Rect::ZERO;
        const Vec2 origin = grid->getParent() ? grid->getParent()->convertToWorldSpace(cell.origin) : cell.origin;
        return Rect(origin.x, origin.y, cell.size.width, cell.size.height);
    }
};

// Every one of the panel's 42 buttons, with the recording grid in place: a
// command button reaches the grid with its id, posted by the scene (all in
// the next frame or one by one) or as a direct call (with its integer);
// menu and phase buttons send the grid nothing.
TEST_F(ViewerSceneMore, EveryPanelButtonReachesTheGridAsTheTableSays)
{
    ASSERT_NE(openLoaded("ct40", "mpr"), nullptr);
    enum How { kPosted, kPostedNextFrame, kDirect, kDirectInt, kMenu, kPhase };
    struct Row {
        const char* name;
        How how;
        unsigned id;       // the command's id (0 for menus and phases)
        int value;         // kDirectInt: the integer
        const char* menu;  // kMenu: the menu's name
    };
    const Row rows[] = {
        {"btn4DPrior", kPhase, 0, 0, ""},
        {"btn4DNext", kPhase, 0, 0, ""},
        {"btn4DMenu", kPhase, 0, 0, ""},
        {"btnTile1x1", kPosted, 9023, 0, ""},
        {"btnTile1x2", kPosted, 9024, 0, ""},
        {"btnTile2x1", kPosted, 9025, 0, ""},
        {"btnTile2x2", kPosted, 9026, 0, ""},
        {"btnTileAuto", kPosted, 9027, 0, ""},
        {"btnViewAxial", kPosted, 9012, 0, ""},
        {"btnViewSagittal", kPosted, 9013, 0, ""},
        {"btnViewCoronal", kPosted, 9014, 0, ""},
        {"btnViewVR", kPosted, 9016, 0, ""},
        {"btnOblique", kPosted, 9010, 0, ""},
        {"btnCmdSelection", kDirect, 9041, 0, ""},
        {"btnCmdMove", kDirect, 9044, 0, ""},
        {"btnCmdZoom", kDirect, 9043, 0, ""},
        {"btnCmdRotate", kDirect, 9045, 0, ""},
        {"btnCmdRotateImage", kDirect, 9046, 0, ""},
        {"btnCmdFlipX", kDirect, 9048, 0, ""},
        {"btnCmdFlipY", kDirect, 9049, 0, ""},
        {"btnCmdPlay", kDirect, 9068, 0, ""},
        {"btnCmdPrior", kDirect, 9069, 0, ""},
        {"btnCmdNext", kDirect, 9070, 0, ""},
        {"btnCmdOriS", kDirectInt, 9072, 1, ""},
        {"btnCmdOriI", kDirectInt, 9072, 2, ""},
        {"btnCmdOriA", kDirectInt, 9072, 3, ""},
        {"btnCmdOriP", kDirectInt, 9072, 4, ""},
        {"btnCmdOriR", kDirectInt, 9072, 5, ""},
        {"btnCmdOriL", kDirectInt, 9072, 6, ""},
        {"btnCmdWL", kMenu, 0, 0, "windowLevelMenu"},
        {"btnCmdClut", kMenu, 0, 0, "clutMenu"},
        {"btnCmdWLOpaticy", kMenu, 0, 0, "opacityMenu"},
        {"btnCmdSlab", kMenu, 0, 0, "slabMenu"},
        {"btnCmdPoint", kPostedNextFrame, 9054, 0, ""},
        {"btnCmdLine", kPostedNextFrame, 9053, 0, ""},
        {"btnCmdAngle", kPostedNextFrame, 9055, 0, ""},
        {"btnCmdPolygon", kPostedNextFrame, 9057, 0, ""},
        {"btnCmdCircle", kPostedNextFrame, 9056, 0, ""},
        {"btnROILabel", kPostedNextFrame, 9058, 0, ""},
        {"btnROISelection", kPostedNextFrame, 9059, 0, ""},
        {"btnCmdRemoveROI", kDirect, 9060, 0, ""},
        {"btnCmdCapture", kMenu, 0, 0, "captureMenu"},
    };
    std::set<std::string> names;
    for (const Row& r : rows) names.insert(r.name);
    ASSERT_EQ(names.size(), 42u);

    std::vector<unsigned> ids;
    for (const Row& r : rows)
        if (r.id) ids.push_back(r.id);
    RecordingGrid* recorder = RecordingGrid::create();
    ASSERT_NE(recorder, nullptr);
    viewer->setCommandGrid(recorder);
    NSUI::UILocalConfig::setLocalConfig("config_layout_msg", "1");
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    // Fillers ahead in the one-by-one queue tell the two kinds of post
    // apart: one delivered whole at the next dispatch overtakes them.
    struct Filler : cocos2d::Ref {
        int seen = 0;
    } filler;
    centre->addObserver(
        &filler, &filler, [&](cocos2d::Ref*, unsigned, NSUI::NSNotificationData*) { ++filler.seen; },
        NOTIFY_OVERLAY_LABEL);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        GridPosts posts;
        posts.watch(recorder, viewer, ids);
        GridPosts real;
        real.watch(viewer->currentGrid(), viewer, ids);
        recorder->commands.clear();
        calls.clear();
        for (int i = 0; i < 3; ++i) centre->postNotificationTo(nullptr, NOTIFY_OVERLAY_LABEL, nullptr, &filler, false);
        click(r.name);
        // Direct calls are made at once.
        switch (r.how) {
        case kDirect:
        case kDirectInt:
            ASSERT_EQ(recorder->commands.size(), 1u);
            EXPECT_EQ(recorder->commands[0].id, r.id);
            if (r.how == kDirectInt) {
                ASSERT_TRUE(recorder->commands[0].payload);
                EXPECT_EQ(recorder->commands[0].value, r.value);
            } else {
                EXPECT_FALSE(recorder->commands[0].payload);
            }
            break;
        default: EXPECT_TRUE(recorder->commands.empty()); break;
        }
        testsupport::stepFrame();
        if (r.how == kPostedNextFrame) {
            ASSERT_EQ(posts.received.size(), 1u) << "not delivered whole at the next dispatch";
        } else if (r.how == kPosted) {
            EXPECT_TRUE(posts.received.empty()) << "delivered ahead of the one-by-one queue";
        }
        settle();
        if (r.how == kPosted || r.how == kPostedNextFrame) {
            ASSERT_EQ(posts.received.size(), 1u);
            EXPECT_EQ(posts.received[0].id, r.id);
            EXPECT_TRUE(posts.received[0].fromScene);
        } else {
            EXPECT_TRUE(posts.received.empty());
        }
        EXPECT_TRUE(real.received.empty()) << "the area's own grid was reached";
        EXPECT_EQ(recorder->commands.size(), r.how == kDirect || r.how == kDirectInt ? 1u : 0u);
        EXPECT_EQ(count(std::string("menu:") + r.menu), r.how == kMenu ? 1u : 0u);
    }
    centre->removeObserver(&filler);
    viewer->setCommandGrid(nullptr);
}

// "btnCmdRemoveROI" is shown exactly while a measurement of the focused
// cell is selected: a line drawn (selected), deselected by a tap elsewhere,
// a second line drawn.
TEST_F(ViewerSceneMore, RemoveButtonFollowsTheSelectedMeasurement)
{
    ASSERT_NE(openLoaded("ct40", "mpr"), nullptr);
    cocos2d::Node* remove = viewer->getChildByNameDeep("btnCmdRemoveROI");
    ASSERT_NE(remove, nullptr);
    EXPECT_FALSE(remove->isVisible());
    isViewerMulti* grid = viewer->currentGrid();
    const Rect cell = focusedCell();
    ASSERT_GT(cell.size.width, 100);
    ASSERT_GT(cell.size.height, 100);

    click("btnCmdLine");
    settle();
    const Vec2 centre(cell.getMidX(), cell.getMidY());
    const Vec2 from = centre - Vec2(cell.size.width * 0.2f, 0), to = centre + Vec2(cell.size.width * 0.2f, 0);
    drag(from, to);
    settle();
    EXPECT_TRUE(grid->hasSelectedROI()) << "the drawn line is not the selected measurement";
    EXPECT_TRUE(remove->isVisible());
    viewing::readFrame("viewer-measurement-selected.png");

    // Two touch-downs within the interactor's double-tap interval (wall
    // clock) would make a double tap: each gesture below starts well after it.
    const auto pastDoubleTap = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };

    // A tap away from the line deselects it.
    pastDoubleTap();
    tap(Vec2(centre.x, cell.getMinY() + cell.size.height * 0.1f));
    settle();
    EXPECT_FALSE(grid->hasSelectedROI());
    EXPECT_FALSE(remove->isVisible());

    // A second line: selected and shown again.
    pastDoubleTap();
    drag(from - Vec2(0, cell.size.height * 0.2f), to - Vec2(0, cell.size.height * 0.2f));
    settle();
    EXPECT_TRUE(grid->hasSelectedROI());
    EXPECT_TRUE(remove->isVisible());
}

// 9125 with the scene's key is relayed to the grid as 9131 with its payload
// only while the focused cell shows an oblique view.
TEST_F(ViewerSceneMore, LocatorPointIsRelayedOnlyForAnObliqueView)
{
    ASSERT_NE(openLoaded("ct40", "mpr"), nullptr);
    isViewerMulti* grid = viewer->currentGrid();
    RecordingGrid* recorder = RecordingGrid::create();
    ASSERT_NE(recorder, nullptr);
    recorder->retain();  // set and unset on the scene several times
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    auto locate = [&](int key) {
        auto* d = NSUI::NSNotificationData::create();
        d->setKey(key, nullptr);
        d->text = "{\"x\":\"12\",\"y\":\"34\"}";
        d->intValue = 7;
        centre->postNotification(nullptr, NOTIFY_LOCATE_POINT, d, 0, false);
        settle();
    };
    auto relays = [&] {
        size_t n = 0;
        for (const RecordingGrid::Command& c : recorder->commands) n += c.id == 9131;
        return n;
    };

    // A plane view is focused: nothing is relayed.
    ASSERT_NE(grid->getCurrentViewType(), 4u);
    viewer->setCommandGrid(recorder);
    locate(viewer->getKey());
    EXPECT_EQ(relays(), 0u);

    // The focused cell made oblique through the area's own grid.
    viewer->setCommandGrid(nullptr);
    click("btnOblique");
    ASSERT_TRUE(testsupport::stepUntil([&] { return grid->getCurrentViewType() == 4; }, 600));
    settle();
    viewer->setCommandGrid(recorder);
    recorder->commands.clear();
    locate(viewer->getKey() + 1);
    EXPECT_EQ(relays(), 0u) << "relayed with another key";
    locate(viewer->getKey());
    ASSERT_EQ(relays(), 1u);
    EXPECT_EQ(recorder->commands.back().text, "{\"x\":\"12\",\"y\":\"34\"}");
    EXPECT_EQ(recorder->commands.back().value, 7);
    viewing::readFrame("viewer-oblique-relay.png");

    // Back to a plane view: no relay again.
    viewer->setCommandGrid(nullptr);
    click("btnViewAxial");
    ASSERT_TRUE(testsupport::stepUntil([&] { return grid->getCurrentViewType() != 4; }, 600));
    settle();
    viewer->setCommandGrid(recorder);
    recorder->commands.clear();
    locate(viewer->getKey());
    EXPECT_EQ(relays(), 0u);
    viewer->setCommandGrid(nullptr);
    recorder->release();
}

// A double click on "goBack", or two Escapes, reach the viewer before the
// next frame: the viewer goes, the patient list under it stays (popped too,
// it was the last scene and the program ended).
TEST_F(ViewerSceneMore, ADoubleBackLeavesOnlyTheViewer)
{
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "two Escapes" : "a double click on goBack");
        ASSERT_NE(openLoaded("ct40", ""), nullptr);
        auto* director = cocos2d::Director::getInstance();
        const ssize_t depth = director->getSceneStackSize();
        auto* back = dynamic_cast<cocos2d::ui::Button*>(viewer->getChildByNameDeep("goBack"));
        ASSERT_NE(back, nullptr);
        for (int press = 0; press < 2; ++press) {
            if (escape)
                viewer->onResponseReturn();
            else
                viewer->onButton(back);
        }
        if (!cocos2d::Director::isRunning()) {
            ADD_FAILURE() << "the director was told to end: the program quits";
            std::_Exit(1);  // the engine would tear itself down in the next frame
        }
        EXPECT_EQ(director->getSceneStackSize(), depth - 1);
        viewer = nullptr;
        settle();
        EXPECT_EQ(director->getRunningScene(), base);
    }
}

}  // namespace
