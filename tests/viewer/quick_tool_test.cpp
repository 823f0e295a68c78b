// The quick toolbar on a stand-in cell and on a real 2-D cell of a grid of
// viewer areas, in an offscreen window: which buttons each mode shows and
// where, what each click posts (recorded by observers), the link toggle,
// the maximised state, hiding for a view that goes, and the reformat
// request with its message.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "imaging/data/isNotificationIds.h"
#include "nsui/UIJson.h"
#include "shell/config/appNotificationIds.h"
#include "headless_director.h"
#include "imaging/data/isSliceInfo.h"
#include "tools_fixture.h"
#include "ui/UIButton.h"
#include "ui/UIText.h"
#include "viewer/quickTool.h"

using namespace toolstest;
using isImageSDK::appManager;

namespace {

// The sprite frame a button shows now.
std::string frameOf(ui::Button* button)
{
    return button->getNormalFile();
}

// After a change of state all three pictures of a button are the frame.
void expectAllPictures(ui::Button* button, const std::string& frame)
{
    EXPECT_EQ(button->getNormalFile(), frame);
    EXPECT_EQ(button->getPressedFile(), frame);
    EXPECT_EQ(button->getDisabledFile(), frame);
}

class QuickToolTest : public ToolsTest {
protected:
    void SetUp() override
    {
        ToolsTest::SetUp();
        tool = quickTool::create();
        tool->setKey(sceneKey, nullptr);
        tool->build(quickTool::kModeFlat);
        viewer->addChild(tool, 600);
        cell = Node::create();
        cell->setContentSize(Size(400, 300));
        cell->setPosition(Vec2(500, 200));
        viewer->addChild(cell);
    }
    // Clicks a button with an injected touch at its middle.
    void click(const std::string& name)
    {
        ui::Button* button = tool->findButton(name);
        ASSERT_NE(button, nullptr) << name;
        tap(middleOf(button));
        step(3);
    }
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        for (ui::Button* b : tool->getButtons()) out.insert(b->getName());
        return out;
    }

    quickTool* tool = nullptr;
    Node* cell = nullptr;
};

TEST_F(QuickToolTest, EachModeShowsItsButtonsAtTheirPlaces)
{
    tool->showFor(cell, false);
    EXPECT_TRUE(tool->isVisible());
    EXPECT_EQ(tool->getPosition(), Vec2(500, 205));
    EXPECT_EQ(tool->getContentSize(), Size(400, 300));
    EXPECT_EQ(names(), (std::set<std::string>{"max", "favorite", "capture", "info", "link", "reformat"}));
    struct Place {
        const char* name;
        float x;
    };
    for (const Place& p : {Place{"reformat", 215}, Place{"max", 245}, Place{"capture", 275}, Place{"favorite", 305},
                           Place{"info", 335}, Place{"link", 365}}) {
        ui::Button* b = tool->findButton(p.name);
        ASSERT_NE(b, nullptr) << p.name;
        EXPECT_EQ(b->getPosition(), Vec2(p.x, 0)) << p.name;
        EXPECT_EQ(b->getAnchorPoint(), Vec2::ZERO) << p.name;
        EXPECT_FLOAT_EQ(b->getScale(), 0.5f) << p.name;
        EXPECT_EQ(b->getLocalZOrder(), 500) << p.name;
    }

    tool->build(quickTool::kModeVolume);
    tool->showFor(cell, false);
    EXPECT_EQ(names(), (std::set<std::string>{"max", "capture", "info", "link"}));
    EXPECT_EQ(tool->getButtons().size(), 4u);
    for (const Place& p : {Place{"max", 275}, Place{"capture", 305}, Place{"info", 335}, Place{"link", 365}})
        EXPECT_EQ(tool->findButton(p.name)->getPosition(), Vec2(p.x, 0)) << p.name;
    // The same mode again rebuilds nothing.
    ui::Button* max = tool->findButton("max");
    tool->build(quickTool::kModeVolume);
    EXPECT_EQ(tool->findButton("max"), max);
}

TEST_F(QuickToolTest, ClicksPostTheirNotificationsWithTheToolbarsKey)
{
    for (int id : std::initializer_list<int>{NOTIFY_VIEW_MAXIMIZE, NOTIFY_QUICK_CAPTURE, NOTIFY_FAVORITE_CAPTURE, NOTIFY_QUICK_INFO,
                   NOTIFY_VIEW_LINK})
        observe(nullptr, id);
    tool->viewArea = Rect(304, 0, 976, 800);
    tool->showFor(cell, false);
    int contextMarker = 0;
    tool->setKey(sceneKey, &contextMarker);
    EXPECT_EQ(frameOf(tool->findButton("link")), "res/unlink.png");
    EXPECT_EQ(tool->findButton("link")->getUserString(), "0");

    click("max");
    click("capture");
    click("favorite");
    click("info");
    click("link");
    click("link");
    const unsigned int target = cell->getRefID();
    ASSERT_EQ(postsOf(NOTIFY_VIEW_MAXIMIZE).size(), 1u);
    const Post max = postsOf(NOTIFY_VIEW_MAXIMIZE)[0];
    EXPECT_EQ(max.text, "{\"x\":\"304.000000\",\"y\":\"0.000000\",\"w\":\"976.000000\",\"h\":\"800.000000\"}");
    EXPECT_EQ(unsigned(max.intValue3), target);
    EXPECT_EQ(max.poster, nullptr);
    ASSERT_EQ(postsOf(NOTIFY_FAVORITE_CAPTURE).size(), 1u);
    EXPECT_EQ(unsigned(postsOf(NOTIFY_FAVORITE_CAPTURE)[0].intValue3), target);
    ASSERT_EQ(postsOf(NOTIFY_QUICK_CAPTURE).size(), 1u);
    ASSERT_EQ(postsOf(NOTIFY_QUICK_INFO).size(), 1u);
    // "max" carries the toolbar's context (the scene's current area), the
    // others none.
    EXPECT_EQ(max.context, &contextMarker);
    for (const Post& p : posts) {
        EXPECT_EQ(p.key, sceneKey) << p.id;
        if (p.id != NOTIFY_VIEW_MAXIMIZE) EXPECT_EQ(p.context, nullptr) << p.id;
    }

    const std::vector<Post> links = postsOf(NOTIFY_VIEW_LINK);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].intValue, 1);
    EXPECT_EQ(links[1].intValue, 0);
    EXPECT_EQ(unsigned(links[0].intValue3), target);
    EXPECT_EQ(frameOf(tool->findButton("link")), "res/unlink.png");
    click("link");
    expectAllPictures(tool->findButton("link"), "res/link.png");
    EXPECT_EQ(tool->findButton("link")->getUserString(), "1");

    // A linked cell starts linked: the next click unlinks.
    posts.clear();
    tool->showFor(cell, true);
    click("link");
    ASSERT_EQ(postsOf(NOTIFY_VIEW_LINK).size(), 1u);
    EXPECT_EQ(postsOf(NOTIFY_VIEW_LINK)[0].intValue, 0);
}

TEST_F(QuickToolTest, MaximisedStateOfItsOwnKeyOnlyAndHidingForItsOwnViewOnly)
{
    tool->showFor(cell, false);
    ui::Button* max = tool->findButton("max");
    EXPECT_EQ(frameOf(max), "res/fullscreen.png");
    NSUI::NSNotificationData* other = NSUI::NSNotificationData::create();
    other->setKey(sceneKey + 1, nullptr);
    other->intValue = 1;
    centre->postNotification(nullptr, NOTIFY_VIEW_MAXIMIZED_STATE, other, 0, true);
    step(3);
    EXPECT_EQ(frameOf(max), "res/fullscreen.png");
    NSUI::NSNotificationData* own = NSUI::NSNotificationData::create();
    own->setKey(sceneKey, nullptr);
    own->intValue = 1;
    centre->postNotification(nullptr, NOTIFY_VIEW_MAXIMIZED_STATE, own, 0, true);
    step(3);
    expectAllPictures(max, "res/fullscreen_exit.png");
    NSUI::NSNotificationData* back = NSUI::NSNotificationData::create();
    back->setKey(sceneKey, nullptr);
    back->intValue = 0;
    centre->postNotification(nullptr, NOTIFY_VIEW_MAXIMIZED_STATE, back, 0, true);
    step(3);
    EXPECT_EQ(frameOf(max), "res/fullscreen.png");

    Node* another = Node::create();
    tool->hideFor(another->getRefID());
    EXPECT_TRUE(tool->isVisible());
    EXPECT_EQ(tool->getTarget(), cell);
    tool->hideFor(cell->getRefID());
    EXPECT_FALSE(tool->isVisible());
    EXPECT_EQ(tool->getTarget(), nullptr);
}

TEST_F(QuickToolTest, OnARealCellReformatIsAddressedToTheViewAndAnnounced)
{
    show(keep(series(40, kCT, 256)), appManager::k2DView);
    isImageSDK::KeyViewProperty* focused = grid()->getFocusedCell();
    ASSERT_NE(focused, nullptr);
    auto* cellNode = dynamic_cast<Node*>(focused->getViewer());
    ASSERT_NE(cellNode, nullptr);
    // The view that the scene's toolbar sits on: the one that announces
    // itself as selected when touched.
    observe(nullptr, NOTIFY_WINDOW_CHANGED);
    tap(middleOf(cellNode));
    step(3);
    ASSERT_FALSE(postsOf(NOTIFY_WINDOW_CHANGED).empty());
    auto* view = dynamic_cast<Node*>(postsOf(NOTIFY_WINDOW_CHANGED).back().object);
    ASSERT_NE(view, nullptr);
    tool->viewArea = area()->getViewRect();
    tool->showFor(view, focused->isLinked());
    step(3);
    viewing::readFrame("viewer-quick-toolbar.png");
    const Vec2 corner = view->convertToWorldSpace(Vec2::ZERO);
    EXPECT_EQ(tool->getPosition(), corner + Vec2(0, 5));

    // The view answers with the cut slices of its region, one post each;
    // their records are the receiver's to free.
    int slices = 0, remaining = -1;
    centre->addObserver(
        recorder(), nullptr,
        [&](Ref*, unsigned int, NSUI::NSNotificationData* data) {
            ++slices;
            remaining = data->intValue;
            isImageSDK::isSliceInfo::freeWithPixels(static_cast<isImageSDK::isSliceInfo*>(data->getBuffer()));
            data->buffer = nullptr;
        },
        NOTIFY_REFORMAT_DATA);
    observe(view, NOTIFY_REFORMAT_REQUEST);
    observe(nullptr, NOTIFY_REFORMAT_REQUEST);
    click("reformat");
    step(3);
    const std::vector<Post> got = postsOf(NOTIFY_REFORMAT_REQUEST);
    ASSERT_EQ(got.size(), 1u) << "addressed to the view only";
    EXPECT_EQ(got[0].addressee, view->getRefID());
    EXPECT_EQ(got[0].key, sceneKey);
    Node* holder = scene->getChildByName("ns_fun_messageBox");
    ASSERT_NE(holder, nullptr);
    auto* message = dynamic_cast<ui::Text*>(scene->getChildByNameDeep("messageBox.text"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->getString(), quickTool::kReformatMessage);
    EXPECT_EQ(std::string(quickTool::kReformatMessage), "Reformating as a new DICOM series");
    viewing::readFrame("viewer-quick-reformat.png");
    // Shown for 5 s (frames of 1/60 s; three have passed since the click).
    Node* box = scene->getChildByName("messageBox");
    ASSERT_NE(box, nullptr);
    step(280);
    EXPECT_TRUE(box->isVisible()) << "after 4.7 s";
    step(30);
    EXPECT_FALSE(box->isVisible() && box->getParent()) << "after 5.2 s";
    ASSERT_TRUE(testsupport::stepUntil([&] { return remaining == 0; }, 3000));
    EXPECT_EQ(slices, 40);
}

// An oblique cell has no region to cut into a new series: the reformat
// button is not offered on it, and a button shown before the cell turned
// oblique posts nothing and announces nothing.
TEST_F(QuickToolTest, AnObliqueCellOffersNoReformat)
{
    show(keep(series(40, kCT, 128)), appManager::kMpr);
    isImageSDK::KeyViewProperty* focused = grid()->getFocusedCell();
    ASSERT_NE(focused, nullptr);
    auto* view = dynamic_cast<Node*>(focused->getViewer());
    ASSERT_NE(view, nullptr);
    tool->viewArea = area()->getViewRect();
    tool->showFor(view, false);
    step(3);
    ASSERT_TRUE(tool->findButton("reformat")->isVisible()) << "an orthogonal cell";

    grid()->sendCommand(NOTIFY_VIEW_OBLIQUE, nullptr);
    step(5);
    ASSERT_EQ(grid()->getCurrentViewType(), 4u);
    ASSERT_EQ(dynamic_cast<Node*>(grid()->getFocusedCell()->getViewer()), view) << "the same cell, turned oblique";
    observe(nullptr, NOTIFY_REFORMAT_REQUEST);
    observe(view, NOTIFY_REFORMAT_REQUEST);
    click("reformat");
    EXPECT_TRUE(postsOf(NOTIFY_REFORMAT_REQUEST).empty());
    EXPECT_EQ(scene->getChildByName("ns_fun_messageBox"), nullptr) << "no message that a series is being written";
    EXPECT_FALSE(tool->findButton("reformat")->isVisible());

    tool->showFor(view, false);
    step(3);
    EXPECT_FALSE(tool->findButton("reformat")->isVisible());
    EXPECT_TRUE(tool->findButton("favorite")->isVisible());
}

}  // namespace
