// Measurement texts and their editor in an offscreen window (run under
// xvfb-run), driven by injected touches: dragging, tapping, the editor's
// host and growth, and commits to live and to destroyed actors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../imaging/notification_probe.h"
#include "cocos2d.h"
#include "draw_scene.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/measure/isEditMsg.h"
#include "imaging/measure/isNodeText.h"
#include "ui/UIButton.h"

using namespace cocos2d;
using isImageSDK::isEditMsg;
using isImageSDK::isNodeText;
using imagingtest::NotificationProbe;

namespace {

using measuretest::H;
using measuretest::W;

// Stands in for a measurement actor: a plain engine object.
class FakeActor : public Ref {
};

ui::Layout* panel(Node* parent, float x, float y, float w, float h)
{
    ui::Layout* l = ui::Layout::create();
    l->setContentSize(Size(w, h));
    l->setPosition(Vec2(x, y));
    parent->addChild(l);
    return l;
}

class TextNodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene = Scene::create();
        measuretest::runScene(scene);
        actor = new FakeActor();
    }
    void TearDown() override
    {
        if (actor)
            actor->release();
        NotificationProbe::centre()->dispatchNotifications(0);
    }

    // A 300 × 200 window at (40, 60) inside a host of the given width, and
    // a text in it at (50, 60) with a relative layout parameter.
    isNodeText* textInWindow(float hostWidth = 960)
    {
        host = panel(scene, 0, 0, hostWidth, 500);
        window = panel(host, 40, 60, 300, 200);
        window->setLayoutType(ui::Layout::Type::RELATIVE);
        isNodeText* text = isNodeText::create();
        text->setString("12.3mm");
        text->setFontSize(16);
        text->setAnchorPoint(Vec2::ZERO);
        auto* parameter = ui::RelativeLayoutParameter::create();
        parameter->setAlign(ui::RelativeLayoutParameter::RelativeAlign::PARENT_LEFT_BOTTOM);
        text->setLayoutParameter(parameter);
        window->addChild(text);
        text->setPosition(Vec2(50, 60));
        text->setTouchEnabled(true);
        text->setOwner(actor);
        Director::getInstance()->stepFrames(1);
        return text;
    }

    static void send(EventTouch::EventCode code, Touch& touch)
    {
        EventTouch event;
        event.setEventCode(code);
        event.setTouches({&touch});
        Director::getInstance()->getEventDispatcher()->dispatchEvent(&event);
    }
    // A touch at the text's middle, moved through the given offsets, lifted.
    static void gesture(isNodeText* text, const std::vector<Vec2>& moves)
    {
        const Size s = text->getContentSize();
        const Vec2 start = text->convertToWorldSpace(Vec2(s.width / 2, s.height / 2));
        Touch touch;
        touch.setTouchInfo(0, start.x, start.y);
        send(EventTouch::EventCode::BEGAN, touch);
        Vec2 at = start;
        for (const Vec2& m : moves) {
            at += m;
            touch.setTouchInfo(0, at.x, at.y);
            send(EventTouch::EventCode::MOVED, touch);
        }
        send(EventTouch::EventCode::ENDED, touch);
    }
    static std::vector<isEditMsg*> editorsUnder(Node* root)
    {
        std::vector<isEditMsg*> out;
        std::vector<Node*> todo{root};
        while (!todo.empty()) {
            Node* n = todo.back();
            todo.pop_back();
            if (auto* e = dynamic_cast<isEditMsg*>(n))
                out.push_back(e);
            for (Node* c : n->getChildren())
                todo.push_back(c);
        }
        return out;
    }

    Scene* scene = nullptr;
    ui::Layout* host = nullptr;
    ui::Layout* window = nullptr;
    FakeActor* actor = nullptr;
};

TEST_F(TextNodeTest, BackgroundFollowsTheTextsSize)
{
    isNodeText* text = textInWindow();
    ASSERT_NE(text->getBackground(), nullptr);
    EXPECT_EQ(text->getBackground()->getLocalZOrder(), -100);
    EXPECT_EQ(text->getBackground()->getBackGroundColorOpacity(), 150);
    const Size before = text->getContentSize();
    EXPECT_GT(before.width, 10);
    EXPECT_EQ(text->getBackground()->getContentSize(), before);
    text->setString("a much longer measurement text");
    EXPECT_GT(text->getContentSize().width, before.width);
    EXPECT_EQ(text->getBackground()->getContentSize(), text->getContentSize());
    EXPECT_FALSE(text->isEditable());
    EXPECT_FALSE(text->isDragged());
}

TEST_F(TextNodeTest, DragMovesTheTextExactlyAndKeepsItThere)
{
    isNodeText* text = textInWindow();
    text->setEditable(true);
    NotificationProbe moved(NOTIFY_TEXT_NODE_MOVED, window);
    NotificationProbe released(NOTIFY_TEXT_NODE_RELEASED, actor);
    NotificationProbe toView(NOTIFY_TEXT_NODE_TO_VIEW_9120, window);
    gesture(text, {Vec2(12, -3), Vec2(18, -7)});
    EXPECT_EQ(text->getPosition(), Vec2(80, 50));
    auto* parameter = dynamic_cast<ui::RelativeLayoutParameter*>(text->getLayoutParameter());
    ASSERT_NE(parameter, nullptr);
    EXPECT_TRUE(parameter->getMargin().equals(ui::Margin(80, 0, 0, 50)));
    EXPECT_TRUE(text->isDragged());
    moved.drain();
    released.drain();
    EXPECT_EQ(moved.count, 2) << "one per move, to the window";
    EXPECT_EQ(moved.lastPoster, text);
    EXPECT_EQ(released.count, 1);
    EXPECT_EQ(toView.count, 0);
    EXPECT_TRUE(editorsUnder(scene).empty()) << "a drag is no tap";
    // The window's relative layout keeps the text at its new place.
    window->requestDoLayout();
    Director::getInstance()->stepFrames(2);
    EXPECT_EQ(text->getPosition(), Vec2(80, 50));
}

TEST_F(TextNodeTest, ATouchThatMovesOnceIsNoTap)
{
    isNodeText* text = textInWindow();
    text->setEditable(true);
    NotificationProbe released(NOTIFY_TEXT_NODE_RELEASED, actor);
    gesture(text, {Vec2(0, 0)});
    released.drain();
    EXPECT_EQ(released.count, 1);
    EXPECT_TRUE(editorsUnder(scene).empty());
    // Not editable: a tap only reports the release.
    text->setEditable(false);
    gesture(text, {});
    released.drain();
    EXPECT_EQ(released.count, 2);
    EXPECT_TRUE(editorsUnder(scene).empty());
    // A touch beside the text is not the text's.
    Touch beside;
    beside.setTouchInfo(0, 5, 5);
    send(EventTouch::EventCode::BEGAN, beside);
    send(EventTouch::EventCode::ENDED, beside);
    released.drain();
    EXPECT_EQ(released.count, 2);
}

TEST_F(TextNodeTest, ATapOpensTheEditorOnAWideEnoughAncestor)
{
    struct Case {
        float midWidth, outerWidth;
        int stepsUp;  // 1: the window's parent, 2: its grandparent
    };
    for (const Case& c : std::vector<Case>{{500, 960, 1}, {350, 400, 2}, {350, 380, 2}}) {
        SCOPED_TRACE(c.midWidth);
        scene->removeAllChildren();
        ui::Layout* outer = panel(scene, 0, 0, c.outerWidth, 600);
        host = panel(outer, 10, 10, c.midWidth, 500);
        window = panel(host, 20, 30, 300, 200);
        isNodeText* text = isNodeText::create();
        text->setString("label");
        text->setPosition(Vec2(100, 100));
        window->addChild(text);
        text->setTouchEnabled(true);
        text->setOwner(actor);
        text->setEditable(true);
        text->setDragged(true);
        NotificationProbe toView(NOTIFY_TEXT_NODE_TO_VIEW_9120, window);
        Director::getInstance()->stepFrames(1);
        gesture(text, {});
        Node* expected = c.stepsUp == 1 ? static_cast<Node*>(host) : outer;
        std::vector<isEditMsg*> editors = editorsUnder(scene);
        ASSERT_EQ(editors.size(), 1u);
        isEditMsg* editor = editors[0];
        EXPECT_EQ(editor->getParent(), expected);
        EXPECT_EQ(editor->getLocalZOrder(), 100000);
        EXPECT_EQ(editor->getAnchorPoint(), Vec2(0.5f, 1));
        EXPECT_EQ(editor->getPosition(), Vec2(expected->getContentSize().width / 2, expected->getContentSize().height));
        EXPECT_EQ(editor->getTargetId(), actor->getRefID());
        ASSERT_NE(editor->getTextField(), nullptr);
        EXPECT_EQ(editor->getTextField()->getString(), "label");
        EXPECT_FALSE(text->isDragged());
        auto* parameter = dynamic_cast<ui::RelativeLayoutParameter*>(editor->getLayoutParameter());
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getAlign(), ui::RelativeLayoutParameter::RelativeAlign::PARENT_TOP_CENTER_HORIZONTAL);
        toView.drain();
        EXPECT_EQ(toView.count, 1);
        EXPECT_EQ(toView.lastPoster, text);
    }
}

TEST_F(TextNodeTest, EditorTakesThePlaceholdersPlaceAndLooksRight)
{
    isNodeText* text = textInWindow(960);
    isEditMsg* editor = text->openEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->getLayoutNode(), nullptr) << "imageSDK/txtEdit.csb did not load";
    EXPECT_EQ(editor->getParent(), host);
    Node* root = editor->getLayoutNode();
    EXPECT_EQ(root->getChildByNameDeep("edit"), nullptr) << "the placeholder is removed";
    auto* ok = dynamic_cast<ui::Button*>(root->getChildByNameDeep("ok"));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isPressedActionEnabled());
    NSUI::NSTextField* field = editor->getTextField();
    EXPECT_EQ(field->getParent(), ok->getParent());
    EXPECT_EQ(field->getLocalZOrder(), ok->getLocalZOrder() + 1000);
    // The placeholder's left edge and top edge (9.5 below the layout's top
    // in the file: 44 - (22 + 25 / 2)); the field's height is its text's.
    const Size fieldSize = field->getContentSize();
    EXPECT_EQ(fieldSize.width, 190);
    EXPECT_EQ(field->getPosition().x, 8);
    EXPECT_EQ(field->getAnchorPoint(), Vec2(0, 0.5f));
    const float rootHeight = root->getContentSize().height;
    EXPECT_FLOAT_EQ(rootHeight - (field->getPosition().y + fieldSize.height / 2), 9.5f);
    const int grownBy = std::max(0, int(fieldSize.height) - editor->getInitialHeight());
    EXPECT_EQ(rootHeight, 44 + grownBy);
    EXPECT_EQ(field->touchRect, grownBy > 0 ? Rect(0, 0, 190, rootHeight) : Rect(0, 0, 190, 25));
    EXPECT_EQ(editor->getContentSize(), root->getContentSize());
    EXPECT_EQ(field->getString(), "12.3mm");
    measuretest::Frame f = measuretest::drawAndRead("text_editor");
    ASSERT_EQ(f.width, W);
    // The editor hangs from the host's top centre: light pixels there.
    EXPECT_TRUE(f.lit(480, 490));
}

TEST_F(TextNodeTest, CommitsPostOnlyNonEmptyTextsAndCloseTheEditor)
{
    isNodeText* text = textInWindow();
    NotificationProbe edited(NOTIFY_TEXT_EDITED, actor);

    isEditMsg* editor = text->openEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->getTextField(), nullptr);
    editor->getTextField()->setString("");
    editor->onTextFieldEvent(editor->getTextField(), NSUI::NSTextField::ENTER);
    EXPECT_EQ(editor->getParent(), nullptr) << "closed";
    edited.drain();
    EXPECT_EQ(edited.count, 0);
    Director::getInstance()->stepFrames(1);

    // One letter, committed with the "ok" button by touch.
    editor = text->openEditor();
    ASSERT_NE(editor, nullptr);
    editor->getTextField()->setString("A");
    Director::getInstance()->stepFrames(1);
    auto* ok = dynamic_cast<ui::Button*>(editor->getLayoutNode()->getChildByNameDeep("ok"));
    ASSERT_NE(ok, nullptr);
    const Vec2 at = ok->convertToWorldSpace(Vec2(ok->getContentSize().width / 2, ok->getContentSize().height / 2));
    Touch touch;
    touch.setTouchInfo(0, at.x, at.y);
    send(EventTouch::EventCode::BEGAN, touch);
    send(EventTouch::EventCode::ENDED, touch);
    EXPECT_EQ(editor->getParent(), nullptr);
    edited.drain();
    EXPECT_EQ(edited.count, 1);
    EXPECT_EQ(edited.lastText, "A");
    Director::getInstance()->stepFrames(1);
    EXPECT_TRUE(editorsUnder(scene).empty());
}

// A double click taps the text twice: one editor opens, and what is typed
// in it is what the text becomes (a second editor, still showing the old
// text, would undo it when closed).
TEST_F(TextNodeTest, ASecondTapKeepsTheOneEditor)
{
    isNodeText* text = textInWindow();
    text->setEditable(true);
    NotificationProbe edited(NOTIFY_TEXT_EDITED, actor);
    gesture(text, {});
    Director::getInstance()->stepFrames(1);
    gesture(text, {});
    Director::getInstance()->stepFrames(1);
    std::vector<isEditMsg*> editors = editorsUnder(scene);
    ASSERT_EQ(editors.size(), 1u);
    editors[0]->getTextField()->setString("DOUBLE");
    editors[0]->commit();
    Director::getInstance()->stepFrames(1);
    EXPECT_TRUE(editorsUnder(scene).empty());
    edited.drain();
    EXPECT_EQ(edited.count, 1);
    EXPECT_EQ(edited.lastText, "DOUBLE");
    // Closed, the next tap opens one again.
    gesture(text, {});
    EXPECT_EQ(editorsUnder(scene).size(), 1u);
}

TEST_F(TextNodeTest, EditorGrowsDownWithItsField)
{
    isNodeText* text = textInWindow();
    isEditMsg* editor = text->openEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->getTextField(), nullptr);
    Director::getInstance()->stepFrames(1);
    NSUI::NSTextField* field = editor->getTextField();
    const int h0 = editor->getInitialHeight();
    ASSERT_GT(h0, 5);
    const Size before(250, 44);  // the layout as loaded
    auto* ok = editor->getLayoutNode()->getChildByNameDeep("ok");
    const float okTop = ok->convertToWorldSpace(Vec2(0, ok->getContentSize().height)).y;
    const float editorTop = editor->convertToWorldSpace(Vec2(0, editor->getContentSize().height)).y;

    field->setContentSize(Size(190, float(h0 + 18)));
    EXPECT_EQ(editor->getContentSize(), Size(before.width, before.height + 18));
    EXPECT_EQ(editor->getLayoutNode()->getContentSize(), editor->getContentSize());
    EXPECT_EQ(field->touchRect, Rect(0, 0, 190, before.height + 18));
    EXPECT_FLOAT_EQ(editor->convertToWorldSpace(Vec2(0, editor->getContentSize().height)).y, editorTop)
        << "hangs from its top";
    EXPECT_FLOAT_EQ(ok->convertToWorldSpace(Vec2(0, ok->getContentSize().height)).y, okTop);
    // Growth is measured from the layout as loaded, not added up.
    field->setContentSize(Size(190, float(h0 + 20)));
    EXPECT_EQ(editor->getContentSize(), Size(before.width, before.height + 20));
    // Not above the initial height: no change.
    field->setContentSize(Size(190, float(h0 - 3)));
    EXPECT_EQ(editor->getContentSize(), Size(before.width, before.height + 20));
    measuretest::drawAndRead("text_editor_grown");
}

TEST_F(TextNodeTest, CommitAfterTheActorAndTextWentReachesNothing)
{
    isNodeText* text = textInWindow();
    int delivered = 0;
    NotificationProbe::centre()->addObserver(
        actor, actor, [&delivered](Ref*, unsigned int, NSUI::NSNotificationData*) { ++delivered; },
        NOTIFY_TEXT_EDITED);
    isEditMsg* editor = text->openEditor();
    ASSERT_NE(editor, nullptr);
    editor->retain();
    // The slice changes during the edit: the actor removes its observers and
    // goes, and its text leaves the window.
    NotificationProbe::centre()->removeObserver(actor);
    actor->release();
    actor = nullptr;
    text->removeFromParent();
    Director::getInstance()->stepFrames(2);
    editor->getTextField()->setString("late");
    editor->commit();
    editor->release();
    for (int i = 0; i < 4; ++i)
        NotificationProbe::centre()->dispatchNotifications(0);
    Director::getInstance()->stepFrames(2);
    EXPECT_EQ(delivered, 0);
}

}  // namespace
