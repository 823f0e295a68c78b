// The orientation letters of the 2-D views in the desktop viewer scene
// (offscreen under xvfb-run, the study store of viewer_scene_fixture.h):
// every view shows its four letters inside its own rectangle, and the
// oblique view shows them from the start and as its plane turns. Named
// screenshots go to ORVEXA_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imaging/actors/isActorManager.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/actors/isNodeOverlay.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/isViewerImage.h"
#include "nsui/UIJson.h"
#include "viewer_scene_fixture.h"

using namespace scenetest;

namespace {

// Top, right, bottom, left, as the overlay shows them.
struct Letters {
    std::string top, right, bottom, left;
    bool operator==(const Letters& o) const
    {
        return top == o.top && right == o.right && bottom == o.bottom && left == o.left;
    }
};

std::ostream& operator<<(std::ostream& out, const Letters& l)
{
    return out << "t=" << l.top << " r=" << l.right << " b=" << l.bottom << " l=" << l.left;
}

isActorOverlay* overlayOf(isViewerImage* cell)
{
    isActorManager* manager = cell->getActorManager();
    return manager ? dynamic_cast<isActorOverlay*>(manager->existingOverlay()) : nullptr;
}

// The edge text in overlay order 0 top, 1 bottom, 2 left, 3 right.
cocos2d::ui::Text* edgeText(isViewerImage* cell, int edge)
{
    isActorOverlay* overlay = overlayOf(cell);
    return overlay ? overlay->getEdgeText(edge) : nullptr;
}

Letters lettersOf(isViewerImage* cell)
{
    auto text = [cell](int edge) {
        cocos2d::ui::Text* t = edgeText(cell, edge);
        return t && t->isVisible() ? t->getString() : std::string("-");
    };
    return {text(0), text(3), text(1), text(2)};
}

Rect worldRect(cocos2d::Node* node, const Rect& local)
{
    const Vec2 a = node->convertToWorldSpace(local.origin);
    const Vec2 b = node->convertToWorldSpace(local.origin + Vec2(local.size.width, local.size.height));
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

// The 2-D views on show in the grid (tiles parked out of sight left out).
std::vector<isViewerImage*> shownCells(isViewerMulti* grid)
{
    std::vector<isViewerImage*> out;
    const Size win = cocos2d::Director::getInstance()->getWinSize();
    for (KeyViewProperty* cell : grid->allCells()) {
        isViewerBrowser* browser = cell->browser();
        if (!browser) continue;
        for (isViewerImage* tile : browser->getTiles()) {
            const Rect r = worldRect(tile, Rect(Vec2::ZERO, tile->getContentSize()));
            if (tile->isVisible() && r.getMaxX() <= win.width && r.getMaxY() <= win.height && r.size.width > 0)
                out.push_back(tile);
        }
    }
    return out;
}

// Each letter of each view lies at least 2 pixels inside that view: the
// letters of neighbouring views never run together, and none is cut.
void expectLettersInside(const std::vector<isViewerImage*>& cells)
{
    int checked = 0;
    for (isViewerImage* cell : cells) {
        const Rect view = worldRect(cell, Rect(Vec2::ZERO, cell->getContentSize()));
        for (int edge = 0; edge < 4; ++edge) {
            cocos2d::ui::Text* letter = edgeText(cell, edge);
            ASSERT_NE(letter, nullptr) << "view at " << view.origin.x << "," << view.origin.y << " edge " << edge;
            EXPECT_EQ(letter->getString().size(), 1u) << "edge " << edge;
            const Rect box = worldRect(letter, Rect(Vec2::ZERO, letter->getContentSize()));
            SCOPED_TRACE("view " + std::to_string(int(view.origin.x)) + "," + std::to_string(int(view.origin.y)) + " " +
                         std::to_string(int(view.size.width)) + "x" + std::to_string(int(view.size.height)) + " edge " +
                         std::to_string(edge) + " letter " + letter->getString());
            EXPECT_GE(box.getMinX() - view.getMinX(), 2.0f);
            EXPECT_GE(view.getMaxX() - box.getMaxX(), 2.0f);
            EXPECT_GE(box.getMinY() - view.getMinY(), 2.0f);
            EXPECT_GE(view.getMaxY() - box.getMaxY(), 2.0f);
            ++checked;
        }
    }
    EXPECT_EQ(checked, int(4 * cells.size()));
}

class ViewLetters : public ViewerSceneFixture {
protected:
    bool open(const std::vector<std::string>& ids, const std::string& protocol)
    {
        if (!openViewer(ids.size() == 1 ? ids[0] : json(ids), protocol)) return false;
        if (!waitLoaded() || !waitFinal()) return false;
        settle();
        testsupport::stepFrames(5);
        return viewer->currentGrid() != nullptr;
    }
};

}  // namespace

// Every letter inside its own view, in the protocols' grids.
TEST_F(ViewLetters, EveryLetterLiesInsideItsOwnView)
{
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        const char* protocol;
        size_t minViews;
    };
    const Case cases[] = {
        {"fusion grid", {"ct40", "pt40"}, "petctfusion", 3},
        {"1x1 of a volume", {"ct40"}, "2dview", 1},
        {"1x1 of a single slice", {"mr"}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open(c.ids, c.protocol));
        const std::vector<isViewerImage*> cells = shownCells(viewer->currentGrid());
        EXPECT_GE(cells.size(), c.minViews);
        expectLettersInside(cells);
        viewing::readFrame(std::string("view-letters-") + (*c.protocol ? c.protocol : "single") + "-" +
                           std::to_string(cells.size()) + ".png");
        closeViewer();
    }
}

// The oblique view made from an axial one shows the axial letters at once,
// without waiting for a camera move; a quarter turn of its plane about the
// right-left axis brings the head and feet letters to the top and bottom.
TEST_F(ViewLetters, TheObliqueViewShowsItsLettersAndTheyFollowItsPlane)
{
    ASSERT_TRUE(open({"ct40"}, "2dview"));
    isViewerMulti* grid = viewer->currentGrid();
    std::vector<isViewerImage*> cells = shownCells(grid);
    ASSERT_EQ(cells.size(), 1u);
    isViewerImage* cell = cells.front();
    ASSERT_EQ(cell->getViewType(), 1u) << "an axial view to start from";
    const Letters axial = lettersOf(cell);
    EXPECT_EQ(axial, (Letters{"A", "L", "P", "R"}));

    grid->sendCommand(NOTIFY_VIEW_OBLIQUE, nullptr);
    testsupport::stepFrames(3);
    settle();
    testsupport::stepFrames(3);
    ASSERT_EQ(cell->getViewType(), 4u);
    EXPECT_EQ(lettersOf(cell), axial) << "the oblique view lost its letters";
    viewing::readFrame("view-letters-oblique.png");

    // A drag of 122 pixels turns the plane by a quarter turn (handed down
    // by the cell's owner, as the area does).
    auto* drag = NSUI::NSNotificationData::create();
    NSUI::UIJson::setJsonValue(drag->text, "x", "0");
    NSUI::UIJson::setJsonValue(drag->text, "y", "122");
    cell->onCommand(NOTIFY_DRAG_OBLIQUE_ROTATE, drag, cell->getParent());
    testsupport::stepFrames(3);
    settle();
    testsupport::stepFrames(3);
    const Letters turned = lettersOf(cell);
    EXPECT_EQ(turned.left, "R");
    EXPECT_EQ(turned.right, "L");
    EXPECT_TRUE((turned.top == "S" && turned.bottom == "I") || (turned.top == "I" && turned.bottom == "S")) << turned;
    viewing::readFrame("view-letters-oblique-turned.png");
    closeViewer();
}

// The window resized while the viewer shows, and while another scene
// covers it: the top bar stays at the window's top, the areas fill the new
// viewer rectangle with their letters inside their views, and the tool
// panel runs from under the top bar to the window's bottom, its first row
// in sight.
TEST_F(ViewLetters, AResizedWindowLaysTheViewerOutAgain)
{
    auto* director = cocos2d::Director::getInstance();
    // As the application does it: the design size and the recorded window
    // size first, then the event.
    auto resize = [director](float w, float h) {
        director->getOpenGLView()->setDesignResolutionSize(w, h, cocos2d::ResolutionPolicy::EXACT_FIT);
        AppConfig::getInstance()->setWinSize(director->getWinSize());
        director->getEventDispatcher()->dispatchCustomEvent(cocos2d::GLView::EVENT_WINDOW_RESIZED);
    };
    struct Restore {
        std::function<void(float, float)> resize;
        ~Restore() { resize(float(scenetest::kWidth), float(scenetest::kHeight)); }
    } restore{resize};

    ASSERT_TRUE(open({"ct40"}, "mpr"));
    const size_t views = shownCells(viewer->currentGrid()).size();
    ASSERT_GE(views, 3u);
    struct Case {
        const char* name;
        float w, h;
        bool covered;  // resized while another scene is on top
    };
    const Case cases[] = {
        {"smaller", 1000, 600, false},
        {"larger again", float(scenetest::kWidth), float(scenetest::kHeight), false},
        {"while covered", 1100, 700, true},
    };
    cocos2d::Node* layoutButton = viewer->getChildByNameDeep("btnCmdWindow");
    ASSERT_NE(layoutButton, nullptr);
    auto layoutMenu = [&]() -> cocos2d::Node* {
        viewer->onButton(layoutButton);
        testsupport::stepFrames(2);
        return viewer->getChildByName("windowMenu");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The top bar's layout menu is open when the window changes.
        cocos2d::Node* menu = layoutMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->isVisible());
        if (c.covered) {
            director->pushScene(cocos2d::Scene::create());
            testsupport::stepFrames(3);
            resize(c.w, c.h);
            testsupport::stepFrames(3);
            director->popScene();
        } else {
            resize(c.w, c.h);
        }
        settle();
        testsupport::stepFrames(5);
        ASSERT_EQ(director->getRunningScene(), viewer->getScene());
        EXPECT_EQ(viewer->getContentSize(), Size(c.w, c.h));
        cocos2d::Node* bar = viewer->getChildByNameDeep("topBar");
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(worldRect(bar, Rect(Vec2::ZERO, bar->getContentSize())).getMaxY(), c.h);
        const float panel = viewer->getPanelWidth();
        EXPECT_EQ(viewer->viewerRect(), Rect(panel, 0, c.w - panel, c.h));
        EXPECT_EQ(viewer->getWindowGrid()->getGridRect(), viewer->viewerRect());
        const std::vector<isViewerImage*> cells = shownCells(viewer->currentGrid());
        EXPECT_EQ(cells.size(), views);
        float covered = 0;
        for (isViewerImage* cell : cells) {
            const Rect r = worldRect(cell, Rect(Vec2::ZERO, cell->getContentSize()));
            EXPECT_GE(r.getMinX(), panel);
            EXPECT_LE(r.getMaxX(), c.w);
            EXPECT_GE(r.getMinY(), 0);
            EXPECT_LE(r.getMaxY(), c.h);
            covered += r.size.width * r.size.height;
        }
        // The views and the gaps between them fill the viewer rectangle.
        EXPECT_GT(covered, 0.95f * (c.w - panel) * c.h);
        expectLettersInside(cells);
        NSUI::UIScrollViewBase* tools = viewer->getToolPanel();
        ASSERT_NE(tools, nullptr);
        const Rect shown = worldRect(tools, Rect(Vec2::ZERO, tools->getContentSize()));
        EXPECT_EQ(shown.getMinY(), 0);
        EXPECT_EQ(shown.getMaxY(), c.h - 120);
        EXPECT_GE(tools->getInnerContainerSize().height, c.h - 120);
        cocos2d::Node* slider = tools->getChildByNameDeep("sliderSlice");
        ASSERT_NE(slider, nullptr);
        const Rect row = worldRect(slider, Rect(Vec2::ZERO, slider->getContentSize()));
        EXPECT_LE(row.getMaxY(), shown.getMaxY());
        EXPECT_GE(row.getMinY(), shown.getMaxY() - 60) << "the first row is out of sight";
        // It closed with the change, and opens again from its button's
        // centre down, inside the window.
        EXPECT_FALSE(menu->isVisible()) << "the menu stayed open where the button was";
        ASSERT_EQ(layoutMenu(), menu);
        EXPECT_TRUE(menu->isVisible());
        const Rect opened = worldRect(menu, Rect(Vec2::ZERO, menu->getContentSize()));
        const Rect pressed = worldRect(layoutButton, Rect(Vec2::ZERO, layoutButton->getContentSize()));
        EXPECT_NEAR(opened.getMaxY(), pressed.getMidY(), 1);
        EXPECT_GE(opened.getMinY(), 0);
        menu->setVisible(false);
    }
    viewing::readFrame("viewer-resized.png");
}
