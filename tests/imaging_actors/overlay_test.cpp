// The overlay actor and its items in a windowless view: sizes from the DPI
// and the window, the text formats of the followed notifications, the
// DICOM information, touches on items, item lookup and the cine buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cocos2d.h"
#include "actor_window_fixture.h"
#include "headless_director.h"
#include "imaging/actors/isActorOverlay.h"
#include "imaging/actors/isNodeOverlay.h"
#include "imaging/data/isNotificationIds.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSLayout.h"
#include "viewing_support.h"

using cocos2d::Vec2;
using namespace isImageSDK;
using viewing::TestWindow;

namespace {

class OverlayTest : public ActorWindowTest {
protected:
    void SetUp() override
    {
        ActorWindowTest::SetUp();
        window->setContentSize(cocos2d::Size(400, 300));
        overlay = isActorOverlay::create();
        overlay->retain();
        overlay->setInput(window);
    }
    void TearDown() override
    {
        cocos2d::Device::setDPIOverride(0);
        NSUI::NSNotificationCenter::getInstance()->removeObserver(&listener);
        overlay->clear();
        overlay->cleanup();
        overlay->release();
        ActorWindowTest::TearDown();
    }
    void post(int id, const std::string& text, float f = 0, int i = 0)
    {
        auto* data = NSUI::NSNotificationData::create();
        data->text = text;
        data->floatValue = f;
        data->intValue = i;
        NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, id, data, window, true);
        testsupport::stepFrames(2);
    }
    struct Listener : cocos2d::Ref {
        std::vector<int> ids;
    } listener;
    void listen(int id)
    {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            &listener, window,
            [this](cocos2d::Ref*, unsigned int got, NSUI::NSNotificationData*) { listener.ids.push_back(int(got)); },
            id);
    }

    isActorOverlay* overlay = nullptr;
};

TEST_F(OverlayTest, FontAndRowFollowTheDpiAndColumnsHalfTheWindow)
{
    overlay->addTopLeftText("a");
    isNodeOverlaySprite* button = overlay->addPlayButton();
    button->setButton("imageSDK/play.png", "imageSDK/play.png", NOTIFY_CINE_STATE, "");
    struct Case {
        int dpi, font, row;
    };
    for (const Case& c : {Case{96, 15, 19}, Case{72, 11, 15}, Case{60, 10, 14}, Case{160, 15, 19}}) {
        SCOPED_TRACE(c.dpi);
        cocos2d::Device::setDPIOverride(c.dpi);
        overlay->updateLayout();
        EXPECT_EQ(overlay->getFontSize(), c.font);
        EXPECT_EQ(overlay->getRowHeight(), c.row);
        EXPECT_EQ(overlay->getColumnWidth(), 200);
        EXPECT_FLOAT_EQ(static_cast<isNodeOverlayText*>(overlay->getItems()[0])->getFontSize(), float(c.font));
        EXPECT_FLOAT_EQ(overlay->getColumn(isActorOverlay::kTopLeft)->getContentSize().height, float(c.row));
        // The button: 0.8 of the row, content 1.5 rows wide.
        EXPECT_NEAR(button->getScale(), c.row / 32.0f * 0.8f, 1e-5);
        EXPECT_FLOAT_EQ(button->getContentSize().width, c.row * 1.5f);
    }
    window->setContentSize(cocos2d::Size(0.8f, 300));
    overlay->updateLayout();
    EXPECT_EQ(overlay->getColumnWidth(), 100);
}

TEST_F(OverlayTest, FollowedNotificationsRewriteTheirItems)
{
    struct Case {
        int id;
        std::string text;
        float f;
        std::string shown;
        bool visible;
    };
    const Case cases[] = {
        {NOTIFY_OVERLAY_MOUSE_POS, "{\"x\":\"1\",\"y\":\"2\"}", 0, "P x:1.0,y:2.0,z:0.0 S", true},
        {NOTIFY_OVERLAY_WINDOW_LEVEL, "{\"ww\":\"400\",\"wl\":\"40\"}", 0, "P 400 40 S", true},
        {NOTIFY_OVERLAY_SLICE_INDEX, "{\"index\":\"-1\",\"count\":\"3\"}", 0, "P -1/3 S", true},
        {NOTIFY_OVERLAY_SLICE_INDEX, "{\"index\":\"-1\",\"count\":\"0\"}", 0, "P S", false},  // text kept
        {NOTIFY_OVERLAY_VIEW_TEXT, "Axial", 0, "P Axial", true},
        {NOTIFY_OVERLAY_POSITION, "Z: 12.5", 0, "P Z: 12.5", true},
        {NOTIFY_OVERLAY_THICKNESS, "", 1.25f, "P 1.25", true},
        {NOTIFY_VIEW_LOAD_PROGRESS, "", 0.5f, "(50%) ", true},
        {NOTIFY_VIEW_LOAD_PROGRESS, "", 1.0f, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        isNodeOverlayText* item = overlay->addTopLeftText("");
        item->setContent("", "P ", "S", c.id, false);
        post(c.id, c.text, c.f);
        EXPECT_EQ(item->getString(), c.shown);
        EXPECT_EQ(item->isVisible(), c.visible);
    }
    // Another window's posts do not reach these items.
    isNodeOverlayText* item = overlay->addTopLeftText("");
    item->setContent("", "", "", NOTIFY_OVERLAY_VIEW_TEXT, false);
    auto* other = TestWindow::create();
    scene->addChild(other);
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_OVERLAY_VIEW_TEXT, "other", other, true);
    testsupport::stepFrames(2);
    EXPECT_EQ(item->getString(), "");
}

TEST_F(OverlayTest, DicomInformationFillsItemsByIdBetweenPrefixAndSuffix)
{
    isNodeOverlayText* hospital = overlay->addTopLeftText("");
    hospital->setContent("", "[", "]", NOTIFY_OVERLAY_HOSPITAL, false);
    isNodeOverlayText* patient = overlay->addTopRightText("");
    patient->setContent("", "Name: ", "", NOTIFY_OVERLAY_PATIENT, false);
    isNodeOverlayText* plain = overlay->addBottomLeftText("keep");
    overlay->setDicomInfo("{\"patient\":\"DOE^JOHN\",\"studyID\":\"7\"}");
    EXPECT_EQ(hospital->getString(), "[]");
    EXPECT_EQ(patient->getString(), "Name: DOE^JOHN");
    EXPECT_EQ(plain->getString(), "keep");
    // The same through the window.
    post(NOTIFY_OVERLAY_DICOM_INFO, "{\"hospital\":\"General\"}");
    EXPECT_EQ(hospital->getString(), "[General]");
}

TEST_F(OverlayTest, TouchingTheWindowLevelTextAsksForInput)
{
    listen(NOTIFY_WL_INPUT);
    isNodeOverlayText* wl = overlay->addTopLeftText("");
    wl->setContent("400 40", "", "", NOTIFY_OVERLAY_WINDOW_LEVEL, true);
    isNodeOverlayText* other = overlay->addTopLeftText("");
    other->setContent("text", "", "", NOTIFY_OVERLAY_VIEW_TEXT, true);
    testsupport::stepFrames(2);  // laid out
    for (isNodeOverlayText* item : {other, wl}) {
        auto* touch = new cocos2d::Touch();
        const Vec2 p = item->convertToWorldSpace(Vec2(item->getContentSize() / 2));
        touch->setTouchInfo(0, p.x, p.y);
        EXPECT_TRUE(item->onTouchBegan(touch, nullptr));
        touch->release();
        testsupport::stepFrames(2);
    }
    EXPECT_EQ(listener.ids, std::vector<int>{NOTIFY_WL_INPUT});
}

TEST_F(OverlayTest, SetItemVisibleLooksOnlyInTheFirstColumn)
{
    isNodeOverlayText* right = overlay->addTopRightText("r");
    right->setName("right");
    overlay->setItemVisible("right", false);
    EXPECT_FALSE(right->isVisible());  // the top-right column is the only one
    isNodeOverlayText* left = overlay->addBottomLeftText("l");
    left->setName("left");
    overlay->setItemVisible("right", true);
    EXPECT_FALSE(right->isVisible());  // bottom-left comes first now
    overlay->setItemVisible("left", false);
    EXPECT_FALSE(left->isVisible());
    EXPECT_EQ(overlay->findItem("right"), right);
    EXPECT_EQ(overlay->findItem("none"), nullptr);
}

TEST_F(OverlayTest, RowsStackInTheirColumn)
{
    overlay->addTopLeftText("1");
    overlay->addRow(isActorOverlay::kTopLeft);
    overlay->addTopLeftText("2");
    overlay->addRow(5);  // no corner: nothing
    cocos2d::Device::setDPIOverride(96);
    overlay->updateLayout();
    auto* column = overlay->getColumn(isActorOverlay::kTopLeft);
    EXPECT_EQ(column->getChildrenCount(), 2);
    EXPECT_FLOAT_EQ(column->getContentSize().height, 38);
    EXPECT_EQ(overlay->getCorner(isActorOverlay::kTopLeft).rowIndex, 1);
    // Cleared: the window holds none of it.
    overlay->clear();
    EXPECT_EQ(column->getParent(), nullptr);
    EXPECT_TRUE(overlay->getItems().empty());
    EXPECT_EQ(overlay->getColumn(isActorOverlay::kTopLeft), nullptr);
}

TEST_F(OverlayTest, EdgeTextsComeFromTheWindow)
{
    post(NOTIFY_OVERLAY_UPDATE, "{\"t\":\"A\",\"r\":\"L\",\"b\":\"P\",\"l\":\"R\"}");
    const char* expected[4] = {"A", "P", "R", "L"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(overlay->getEdgeText(i), nullptr);
        EXPECT_EQ(overlay->getEdgeText(i)->getString(), expected[i]);
        EXPECT_EQ(overlay->getEdgeText(i)->getParent(), window);
    }
    overlay->setOverlayVisible(false);
    EXPECT_FALSE(overlay->getEdgeText(0)->isVisible());
}

TEST_F(OverlayTest, CineButtonsFollowTheImageNode)
{
    listen(NOTIFY_CINE_TOGGLE);
    listen(NOTIFY_CINE_NEXT);
    isNodeOverlaySprite* play = overlay->addPlayButton();
    play->setButton("imageSDK/play.png", "imageSDK/play.png", NOTIFY_CINE_STATE, "");
    isNodeOverlaySprite* next = overlay->addPlayButton();
    next->setButton("imageSDK/play.png", "imageSDK/play.png", NOTIFY_CINE_NEXT, "");
    overlay->updateLayout();  // as the viewer does once its items are in
    EXPECT_EQ(play->getImageHeight(), 32);
    post(NOTIFY_CINE_STATE, "", 0, 1);
    EXPECT_EQ(play->getNormalImage(), "imageSDK/pause.png");
    post(NOTIFY_CINE_STATE, "", 0, 0);
    EXPECT_EQ(play->getNormalImage(), "imageSDK/play.png");
    struct Case {
        int id;
        int value;
        bool playShown, nextShown;
    };
    for (const Case& c : {Case{NOTIFY_CINE_PLAY_ENABLED, 0, false, true}, Case{NOTIFY_CINE_NEXT_ENABLED, 0, false, false},
                          Case{NOTIFY_CINE_PLAY_ENABLED, 1, true, false}, Case{NOTIFY_CINE_PREV_ENABLED, 0, true, false},
                          Case{NOTIFY_CINE_NEXT_ENABLED, 2, true, true}}) {
        post(c.id, "", 0, c.value);
        EXPECT_EQ(play->isVisible(), c.playShown) << c.id << " " << c.value;
        EXPECT_EQ(next->isVisible(), c.nextShown) << c.id << " " << c.value;
    }
    // The top-right row reads in the order the buttons were added.
    testsupport::stepFrames(2);
    // ... and its pictures do not overlap.
    EXPECT_LT(play->convertToWorldSpace(Vec2::ZERO).x, next->convertToWorldSpace(Vec2::ZERO).x);
    EXPECT_LE(play->getBoundingBox().getMaxX(), next->getBoundingBox().getMinX() + 0.01f);
    // A touch on each posts its command to the window.
    for (isNodeOverlaySprite* b : {play, next}) {
        auto* touch = new cocos2d::Touch();
        const Vec2 p = b->convertToWorldSpace(Vec2(b->Button::getContentSize() / 2));
        touch->setTouchInfo(0, p.x, p.y);
        b->onTouchBegan(touch, nullptr);
        touch->release();
        testsupport::stepFrames(2);
    }
    EXPECT_EQ(listener.ids, (std::vector<int>{NOTIFY_CINE_TOGGLE, NOTIFY_CINE_NEXT}));
}

}  // namespace

namespace {

// A node's rectangle in the window's space.
cocos2d::Rect inWindow(cocos2d::Node* node, cocos2d::Node* window)
{
    const cocos2d::Size size = node->getContentSize();
    const Vec2 a = window->convertToNodeSpace(node->convertToWorldSpace(Vec2::ZERO));
    const Vec2 b = window->convertToNodeSpace(node->convertToWorldSpace(Vec2(size.width, size.height)));
    return cocos2d::Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
}

}  // namespace

TEST_F(OverlayTest, TopAndBottomLettersGiveWayToCornerTextsThatReachThem)
{
    struct Case {
        float width;
        const char* topRight;
        const char* bottomLeft;
        bool topMoves, bottomMoves;
    };
    for (const Case& c : {Case{600, "2026.12.01 10:16:00", "ww/wl:2000 1000", false, false},
                          Case{220, "2026.12.01 10:16:00", "ww/wl:2000 1000", true, true},
                          Case{220, "10:16", "ww/wl:2000 1000", false, true}}) {
        SCOPED_TRACE(std::to_string(int(c.width)) + " " + c.topRight);
        overlay->clear();
        window->setContentSize(cocos2d::Size(c.width, 300));
        overlay->updateLayout();
        isNodeOverlayText* date = overlay->addTopRightText(c.topRight);
        overlay->addRow(isActorOverlay::kTopRight);
        isNodeOverlayText* sex = overlay->addTopRightText("F 19650304");
        isNodeOverlayText* window_level = overlay->addBottomLeftText(c.bottomLeft);
        post(NOTIFY_OVERLAY_UPDATE, "{\"t\":\"A\",\"r\":\"L\",\"b\":\"P\",\"l\":\"R\"}");
        // What a render window does before each drawing.
        window->setLayoutType(cocos2d::ui::Layout::Type::RELATIVE);
        overlay->fitEdgeTexts();
        window->forceDoLayout();
        cocos2d::Node* top = overlay->getEdgeText(0);
        cocos2d::Node* bottom = overlay->getEdgeText(1);
        ASSERT_NE(top, nullptr);
        ASSERT_NE(bottom, nullptr);
        const cocos2d::Rect topRect = inWindow(top, window), bottomRect = inWindow(bottom, window);
        for (cocos2d::Node* text : {static_cast<cocos2d::Node*>(date), static_cast<cocos2d::Node*>(sex)})
            EXPECT_FALSE(topRect.intersectsRect(inWindow(text, window)))
                << "top letter " << topRect.origin.x << "," << topRect.origin.y;
        EXPECT_FALSE(bottomRect.intersectsRect(inWindow(window_level, window)));
        // Where nothing reaches it, a letter keeps to its edge; where it
        // moves, it goes just past the rows that reach it (the date's row:
        // the shorter row under it leaves the middle free).
        const float rows = float(overlay->getRowHeight());
        if (c.topMoves)
            EXPECT_NEAR(300 - topRect.getMaxY(), rows + 1, 0.5f);
        else
            EXPECT_NEAR(300 - topRect.getMaxY(), 4, 0.5f);
        if (c.bottomMoves)
            EXPECT_NEAR(bottomRect.getMinY(), rows + 1, 0.5f);
        else
            EXPECT_NEAR(bottomRect.getMinY(), 4, 0.5f);
    }
}
