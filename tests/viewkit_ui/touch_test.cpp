// The touch protocol through the view's input injection, and typing into
// the edit box through the input-method path.
#include "ui_env.h"

USING_NS_CC;
using namespace cocos2d::ui;

namespace {

// A scrolling container's part of the protocol: a child that moves more
// than 5 points from where it went down loses its highlight, so its
// release is no click.
class ScrollingParent : public Layout
{
public:
    CREATE_FUNC(ScrollingParent);
    std::vector<TouchEventType> seen;

protected:
    void interceptTouchEvent(TouchEventType event, Widget* sender, Touch* touch) override
    {
        seen.push_back(event);
        if (event == TouchEventType::BEGAN)
            _isInterceptTouch = true;
        if (event == TouchEventType::MOVED && touch->getLocation().distance(sender->getTouchBeganPosition()) > 5)
            sender->setHighlighted(false);
        if (event == TouchEventType::ENDED || event == TouchEventType::CANCELED)
            _isInterceptTouch = false;
    }
};

Button* makeButton(Node* parent, const Vec2& pos, std::vector<std::string>& log, const std::string& name)
{
    auto* b = Button::create("uitest/button.png", "", "", Widget::TextureResType::PLIST); // 80 x 32
    b->setName(name);
    b->setPosition(pos);
    b->addTouchEventListener([&log, name](Ref*, Widget::TouchEventType t) {
        static const char* names[] = {"began", "moved", "ended", "cancelled"};
        log.push_back(name + "." + names[int(t)]);
    });
    b->addClickEventListener([&log, name](Ref*) { log.push_back(name + ".click"); });
    parent->addChild(b);
    return b;
}

using Log = std::vector<std::string>;

TEST(Touch, ProtocolCases)
{
    struct Case
    {
        const char* what;
        std::function<void(Scene*, Log&)> build;
        std::function<void()> gesture;
        Log expected;
    };
    const Vec2 at(200, 300);
    std::vector<Case> cases = {
        {"a click fires the listener once",
            [&](Scene* s, Log& log) { makeButton(s, at, log, "b"); },
            [&] { uitest::click(at); },
            {"b.began", "b.ended", "b.click"}},
        {"a press outside misses",
            [&](Scene* s, Log& log) { makeButton(s, at, log, "b"); },
            [&] { uitest::click(at + Vec2(41, 0)); },
            {}},
        {"a short move inside a scrolling parent still clicks",
            [&](Scene* s, Log& log) {
                auto* p = ScrollingParent::create();
                p->setContentSize(Size(400, 400));
                s->addChild(p);
                makeButton(p, at, log, "b");
            },
            [&] { uitest::press(at); uitest::moveTo(at + Vec2(0, 3)); uitest::release(at + Vec2(0, 3)); },
            {"b.began", "b.moved", "b.ended", "b.click"}},
        {"a move beyond the threshold inside a scrolling parent is intercepted",
            [&](Scene* s, Log& log) {
                auto* p = ScrollingParent::create();
                p->setContentSize(Size(400, 400));
                s->addChild(p);
                makeButton(p, at, log, "b");
            },
            [&] { uitest::press(at); uitest::moveTo(at + Vec2(0, 6)); uitest::release(at + Vec2(0, 6)); },
            {"b.began", "b.moved", "b.cancelled"}},
        {"a swallowing widget hides the touch from what lies behind",
            [&](Scene* s, Log& log) {
                makeButton(s, at, log, "back");
                makeButton(s, at + Vec2(10, 0), log, "front");
            },
            [&] { uitest::click(at); },
            {"front.began", "front.ended", "front.click"}},
        {"a widget that does not swallow lets it through",
            [&](Scene* s, Log& log) {
                makeButton(s, at, log, "back");
                makeButton(s, at + Vec2(10, 0), log, "front")->setSwallowTouches(false);
            },
            [&] { uitest::click(at); },
            {"front.began", "back.began", "front.ended", "front.click", "back.ended", "back.click"}},
        {"a widget inside a clipping layout cannot be hit outside the clip",
            [&](Scene* s, Log& log) {
                auto* clip = Layout::create();
                clip->setClippingEnabled(true);
                clip->setContentSize(Size(200, 400)); // x 0..200: the button's right half is outside
                s->addChild(clip);
                makeButton(clip, at, log, "b");
            },
            [&] { uitest::click(at + Vec2(20, 0)); uitest::click(at - Vec2(20, 0)); },
            {"b.began", "b.ended", "b.click"}},
        {"a touch region works as the clip does",
            [&](Scene* s, Log& log) {
                auto* region = Layout::create();
                region->enableInterceptTouchRegion();
                region->setContentSize(Size(200, 400));
                s->addChild(region);
                makeButton(region, at, log, "b");
            },
            [&] { uitest::click(at + Vec2(20, 0)); },
            {}},
        {"a hidden ancestor makes its widgets unhittable",
            [&](Scene* s, Log& log) {
                auto* outer = Node::create();
                auto* inner = Layout::create();
                inner->setContentSize(Size(400, 400));
                outer->addChild(inner);
                s->addChild(outer);
                makeButton(inner, at, log, "b");
                outer->setVisible(false);
            },
            [&] { uitest::click(at); },
            {}},
        {"a disabled widget is not hit",
            [&](Scene* s, Log& log) { makeButton(s, at, log, "b")->setEnabled(false); },
            [&] { uitest::click(at); },
            {}},
        {"touch scale widens the hit area",
            [&](Scene* s, Log& log) { makeButton(s, at, log, "b")->setTouchScaled(2, 1); },
            [&] { uitest::click(at + Vec2(60, 0)); },
            {"b.began", "b.ended", "b.click"}},
    };
    for (const Case& c : cases) {
        Scene* scene = uitest::freshScene();
        Log log;
        c.build(scene, log);
        uitest::frames(1);
        c.gesture();
        EXPECT_EQ(log, c.expected) << c.what;
    }
}

TEST(Touch, WidgetRecordsItsTouchPositionsAndHitFlag)
{
    Scene* scene = uitest::freshScene();
    Log log;
    Button* b = makeButton(scene, Vec2(200, 300), log, "b");
    uitest::frames(1);
    uitest::press(Vec2(190, 295));
    EXPECT_TRUE(b->isTouchHitted());
    EXPECT_TRUE(b->isHighlighted());
    uitest::moveTo(Vec2(300, 300)); // off the button: no longer highlighted
    EXPECT_FALSE(b->isHighlighted());
    uitest::release(Vec2(300, 300));
    EXPECT_TRUE(b->getTouchBeganPosition().equals(Vec2(190, 295)));
    EXPECT_TRUE(b->getTouchMovePosition().equals(Vec2(300, 300)));
    EXPECT_TRUE(b->getTouchEndPosition().equals(Vec2(300, 300)));
    EXPECT_EQ(log, (Log{"b.began", "b.moved", "b.cancelled"}));
    uitest::click(Vec2(500, 500));
    EXPECT_FALSE(b->isTouchHitted());
}

TEST(Touch, SliderReportsDownChangesAndUp)
{
    Scene* scene = uitest::freshScene();
    auto* slider = Slider::create();
    slider->loadBarTexture("bar.png");
    slider->loadSlidBallTextureNormal("ball.png");
    slider->setPosition(Vec2(300, 200)); // x 200..400
    scene->addChild(slider);
    std::vector<int> events, percents;
    slider->addEventListener([&](Ref* s, Slider::EventType t) {
        events.push_back(int(t));
        percents.push_back(static_cast<Slider*>(s)->getPercent());
    });
    uitest::frames(1);
    uitest::press(Vec2(250, 200));
    uitest::moveTo(Vec2(300, 203));
    uitest::moveTo(Vec2(500, 203));
    uitest::release(Vec2(500, 203));
    EXPECT_EQ(events, (std::vector<int>{1, 0, 0, 2}));
    EXPECT_EQ(percents, (std::vector<int>{25, 50, 100, 100}));
}

TEST(Touch, CheckBoxToggles)
{
    Scene* scene = uitest::freshScene();
    auto* box = CheckBox::create("box.png", "tick.png");
    box->setPosition(Vec2(100, 100));
    scene->addChild(box);
    std::vector<int> events;
    int clicks = 0;
    box->addEventListener([&](Ref*, CheckBox::EventType t) { events.push_back(int(t)); });
    box->addClickEventListener([&](Ref*) { ++clicks; });
    uitest::frames(1);
    uitest::click(Vec2(100, 100));
    EXPECT_TRUE(box->isSelected());
    uitest::click(Vec2(100, 100));
    EXPECT_FALSE(box->isSelected());
    EXPECT_EQ(events, (std::vector<int>{0, 1}));
    EXPECT_EQ(clicks, 2);
}

class ReturnWatcher : public EditBoxDelegate
{
public:
    std::vector<std::string> log;
    void editBoxEditingDidBegin(EditBox*) override { log.push_back("begin"); }
    void editBoxEditingDidEnd(EditBox*) override { log.push_back("end"); }
    void editBoxTextChanged(EditBox*, const std::string& text) override { log.push_back("changed:" + text); }
    void editBoxReturn(EditBox* box) override { log.push_back(std::string("return:") + box->getText()); }
};

TEST(EditBoxInput, TypesDeletesAndReturnsThroughTheImePath)
{
    Scene* scene = uitest::freshScene();
    auto* bg = Scale9Sprite::create("frame9.png");
    auto* box = EditBox::create(Size(200, 30), bg);
    ASSERT_NE(box, nullptr);
    box->setPosition(Vec2(300, 300));
    box->setFontColor(Color3B(0, 0, 0));
    box->setPlaceHolder("type here");
    ReturnWatcher watcher;
    box->setDelegate(&watcher);
    scene->addChild(box);
    uitest::frames(1);
    GLView* view = Director::getInstance()->getOpenGLView();

    view->injectText("lost"); // not focused yet
    EXPECT_STREQ(box->getText(), "");
    uitest::click(Vec2(300, 300));
    EXPECT_TRUE(box->isEditing());
    view->injectText("ab");
    view->injectText("\xc3\xa9"); // é: one character of two bytes
    EXPECT_STREQ(box->getText(), "ab\xc3\xa9");
    view->injectKey(EventKeyboard::KeyCode::KEY_BACKSPACE, true);
    view->injectKey(EventKeyboard::KeyCode::KEY_BACKSPACE, false);
    EXPECT_STREQ(box->getText(), "ab");
    uitest::frames(1);
    uitest::readFrame("editbox");
    view->injectKey(EventKeyboard::KeyCode::KEY_ENTER, true);
    view->injectKey(EventKeyboard::KeyCode::KEY_ENTER, false);
    EXPECT_FALSE(box->isEditing());
    view->injectText("x");
    EXPECT_STREQ(box->getText(), "ab");
    EXPECT_EQ(watcher.log, (std::vector<std::string>{"begin", "changed:a" "b", "changed:ab\xc3\xa9", "changed:ab",
                               "end", "return:ab"}));

    // A length limit keeps the first characters.
    box->setMaxLength(3);
    uitest::click(Vec2(300, 300));
    view->injectText("\xc3\xa9zz");
    EXPECT_STREQ(box->getText(), "ab\xc3\xa9");
    box->updateBecauseFrameChange();
    box->retain();
    box->removeFromParent(); // leaving the scene ends the editing
    EXPECT_FALSE(box->isEditing());
    EXPECT_EQ(IMEDispatcher::sharedDispatcher()->getAttachedDelegate(), nullptr);
    box->release();
}

} // namespace
