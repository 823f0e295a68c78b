// Input, actions and the windowless mode: a view without GL, events
// injected as the window system would give them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cocos2d.h"

USING_NS_CC;

namespace {

class InputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Director* d = Director::getInstance();
        view = GLViewImpl::createWithMode("input", Rect(0, 0, 960, 640), RenderMode::None);
        ASSERT_NE(view, nullptr);
        d->setOpenGLView(view);
        view->setDesignResolutionSize(960, 640, ResolutionPolicy::FIXED_HEIGHT);
        d->setFixedDeltaTime(0.1f);
        scene = Scene::create();
        d->runWithScene(scene);
        d->stepFrames(1);
    }
    void TearDown() override { Director::getInstance()->purgeDirector(); }

    GLView* view = nullptr;
    Scene* scene = nullptr;
};

// window pixels (y down) for a design point (y up), frame 960 x 640.
float wy(float designY) { return 640 - designY; }

TEST_F(InputTest, LeftClickOnSwallowingButtonDoesNotReachAllAtOnceListenerBehind)
{
    std::vector<std::string> log;
    auto* button = Node::create();
    button->setContentSize(Size(100, 40));
    button->setPosition(200, 300);
    scene->addChild(button);
    auto* one = EventListenerTouchOneByOne::create();
    one->setSwallowTouches(true);
    one->onTouchBegan = [&, button](Touch* t, Event*) {
        Vec2 p = button->convertToNodeSpace(t->getLocation());
        bool hit = Rect(0, 0, 100, 40).containsPoint(p);
        log.push_back(hit ? "button.began" : "button.miss");
        return hit;
    };
    one->onTouchEnded = [&](Touch*, Event*) { log.push_back("button.ended"); };
    Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(one, button);
    auto* all = EventListenerTouchAllAtOnce::create();
    all->onTouchesBegan = [&](const std::vector<Touch*>& ts, Event*) { log.push_back("all.began"); };
    all->onTouchesEnded = [&](const std::vector<Touch*>& ts, Event*) { log.push_back("all.ended"); };
    Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(all, 100);

    view->injectMouse(0, GLView::TouchPhase::BEGAN, 250, wy(320));
    view->injectMouse(0, GLView::TouchPhase::ENDED, 250, wy(320));
    EXPECT_EQ(log, (std::vector<std::string>{"button.began", "button.ended"}));

    log.clear();
    view->injectMouse(0, GLView::TouchPhase::BEGAN, 600, wy(500));
    view->injectMouse(0, GLView::TouchPhase::ENDED, 600, wy(500));
    EXPECT_EQ(log, (std::vector<std::string>{"button.miss", "all.began", "all.ended"}));

    // A node that has left the scene hears nothing.
    log.clear();
    button->removeFromParentAndCleanup(false);
    view->injectMouse(0, GLView::TouchPhase::BEGAN, 250, wy(320));
    view->injectMouse(0, GLView::TouchPhase::ENDED, 250, wy(320));
    EXPECT_EQ(log, (std::vector<std::string>{"all.began", "all.ended"}));
}

TEST_F(InputTest, SceneGraphListenersRunTopMostFirst)
{
    std::vector<std::string> order;
    auto addNode = [&](const std::string& name, int z) {
        auto* n = Node::create();
        scene->addChild(n, z);
        auto* l = EventListenerTouchOneByOne::create();
        l->onTouchBegan = [&order, name](Touch*, Event*) { order.push_back(name); return false; };
        Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(l, n);
    };
    addNode("low", 0);
    addNode("high", 10);
    addNode("mid", 5);
    auto* early = EventListenerTouchOneByOne::create();
    early->onTouchBegan = [&](Touch*, Event*) { order.push_back("fixed-1"); return false; };
    Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(early, -1);
    auto* late = EventListenerTouchOneByOne::create();
    late->onTouchBegan = [&](Touch*, Event*) { order.push_back("fixed+1"); return false; };
    Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(late, 1);
    view->injectTouch(GLView::TouchPhase::BEGAN, 0, 10, 10);
    view->injectTouch(GLView::TouchPhase::ENDED, 0, 10, 10);
    EXPECT_EQ(order, (std::vector<std::string>{"fixed-1", "high", "mid", "low", "fixed+1"}));
}

TEST_F(InputTest, MouseWheelKeysAndTextTable)
{
    struct Seen
    {
        std::vector<int> touches;
        std::vector<std::string> mouse;
        float scrollY = 0;
        Vec2 downAt;
    } seen;
    auto* touch = EventListenerTouchAllAtOnce::create();
    touch->onTouchesBegan = [&](const std::vector<Touch*>& ts, Event*) { seen.touches.push_back(ts[0]->getID()); };
    touch->onTouchesMoved = [&](const std::vector<Touch*>& ts, Event*) { seen.touches.push_back(ts[0]->getID()); };
    Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(touch, 100);
    auto* mouse = EventListenerMouse::create();
    auto name = [](EventMouse* e) { return std::to_string(e->getMouseButton()); };
    mouse->onMouseDown = [&](EventMouse* e) { seen.mouse.push_back("down" + name(e)); seen.downAt = e->getLocationInView(); };
    mouse->onMouseMove = [&](EventMouse* e) { seen.mouse.push_back("move" + name(e)); };
    mouse->onMouseUp = [&](EventMouse* e) { seen.mouse.push_back("up" + name(e)); };
    mouse->onMouseScroll = [&](EventMouse* e) { seen.scrollY = e->getScrollY(); };
    Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(mouse, 50);

    // Right drag: mouse events only, button 1, location in design points y up.
    view->injectMouse(1, GLView::TouchPhase::BEGAN, 100, wy(200));
    view->injectMouse(1, GLView::TouchPhase::MOVED, 120, wy(210));
    view->injectMouse(1, GLView::TouchPhase::ENDED, 120, wy(210));
    EXPECT_TRUE(seen.touches.empty());
    EXPECT_EQ(seen.mouse, (std::vector<std::string>{"move-1", "down1", "move1", "move1", "up1"}));
    EXPECT_FLOAT_EQ(seen.downAt.x, 100);
    EXPECT_FLOAT_EQ(seen.downAt.y, 200);

    // Wheel turned away from the user (GLFW +1) is a negative scroll.
    view->injectScroll(1.0f);
    EXPECT_FLOAT_EQ(seen.scrollY, -1.0f);
    view->injectScroll(-2.0f);
    EXPECT_FLOAT_EQ(seen.scrollY, 2.0f);

    // Keys: Enter is 35.
    std::vector<int> keys;
    auto* kb = EventListenerKeyboard::create();
    kb->onKeyPressed = [&](EventKeyboard::KeyCode c, Event*) { keys.push_back(int(c)); };
    Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(kb, 1);
    view->injectKey(EventKeyboard::KeyCode::KEY_ENTER, true);
    view->injectKey(EventKeyboard::KeyCode::KEY_KP_ENTER, true);
    EXPECT_EQ(keys, (std::vector<int>{35, 35}));
}

class Field : public IMEDelegate
{
public:
    bool canAttachWithIME() override { return true; }
    bool canDetachWithIME() override { return true; }
    void insertText(const char* text, size_t len) override { content.append(text, len); }
    // Removes the last UTF-8 character.
    void deleteBackward() override
    {
        while (!content.empty() && (static_cast<unsigned char>(content.back()) & 0xC0) == 0x80)
            content.pop_back();
        if (!content.empty())
            content.pop_back();
    }
    const std::string& getContentText() override { return content; }
    std::string content;
};

TEST_F(InputTest, TypedTextGoesToTheAttachedDelegateOnly)
{
    Field a, b;
    EXPECT_TRUE(a.attachWithIME());
    view->injectText("ab");
    view->injectText("\xE4\xB8\xAD"); // a CJK character as UTF-8
    view->injectKey(EventKeyboard::KeyCode::KEY_BACKSPACE, true);
    EXPECT_EQ(a.content, "ab");
    EXPECT_TRUE(b.attachWithIME());
    view->injectText("x");
    view->injectKey(EventKeyboard::KeyCode::KEY_KP_ENTER, true);
    EXPECT_EQ(a.content, "ab");
    EXPECT_EQ(b.content, "x\n");
    b.detachWithIME();
    view->injectText("y");
    EXPECT_EQ(b.content, "x\n");
}

class ReturnNode : public Node
{
public:
    static ReturnNode* make(std::vector<std::string>* log, const std::string& name, bool handles)
    {
        auto* n = new ReturnNode();
        n->init();
        n->autorelease();
        n->_log = log;
        n->setName(name);
        n->_handles = handles;
        return n;
    }
    bool onResponseReturn() override
    {
        _log->push_back(getName());
        return _handles;
    }
    std::vector<std::string>* _log = nullptr;
    bool _handles = false;
};

TEST_F(InputTest, EscapeGoesToLatestRunningReturnKeyNode)
{
    std::vector<std::string> log;
    auto* dialog = ReturnNode::make(&log, "dialog", true);
    auto* panel = ReturnNode::make(&log, "panel", true);
    auto* detached = ReturnNode::make(&log, "detached", true);
    scene->addChild(panel);
    scene->addChild(dialog);
    panel->enableAndroidReturnKey(true);
    dialog->enableAndroidReturnKey(true);
    detached->enableAndroidReturnKey(true); // not in the scene
    view->injectKey(EventKeyboard::KeyCode::KEY_ESCAPE, true);
    EXPECT_EQ(log, (std::vector<std::string>{"dialog"}));
    dialog->removeFromParent();
    view->injectKey(EventKeyboard::KeyCode::KEY_ESCAPE, true);
    EXPECT_EQ(log, (std::vector<std::string>{"dialog", "panel"}));
    detached->enableAndroidReturnKey(false);
}

// A modal wait of the engine thread: frames go on, but input, timers and the
// resized event wait until it ends; it gives up when the window is to close.
TEST_F(InputTest, AModalWaitDrawsButHoldsInputTimersAndResizesUntilItEnds)
{
    Director* d = Director::getInstance();
    std::vector<std::string> log;
    auto* keys = EventListenerKeyboard::create();
    keys->onKeyPressed = [&](EventKeyboard::KeyCode, Event*) { log.push_back("key"); };
    d->getEventDispatcher()->addEventListenerWithFixedPriority(keys, 1);
    auto* touches = EventListenerTouchOneByOne::create();
    touches->onTouchBegan = [&](Touch*, Event*) {
        log.push_back("touch");
        return true;
    };
    d->getEventDispatcher()->addEventListenerWithFixedPriority(touches, 1);
    auto* mouse = EventListenerMouse::create();
    mouse->onMouseScroll = [&](EventMouse*) { log.push_back("scroll"); };
    d->getEventDispatcher()->addEventListenerWithFixedPriority(mouse, 1);
    d->getEventDispatcher()->addCustomEventListener(GLView::EVENT_WINDOW_RESIZED,
        [&](EventCustom*) { log.push_back("resized"); });
    auto* returns = ReturnNode::make(&log, "escape", true);
    scene->addChild(returns);
    returns->enableAndroidReturnKey(true);
    d->getScheduler()->schedule([&](float) { log.push_back("timer"); }, this, 0, false, "tick");
    d->stepFrames(1);
    log.clear();

    struct Case
    {
        const char* what;
        bool closeWindow; // the window is to close during the wait
        bool answered;
    };
    for (const Case& c : {Case{"the awaited work ends", false, true}, Case{"the window is to close", true, false}}) {
        SCOPED_TRACE(c.what);
        log.clear();
        const unsigned int framesBefore = d->getTotalFrames();
        int polls = 0;
        const bool answered = d->waitModally(
            [&] {
                ++polls;
                if (polls == 2) {
                    view->injectMouse(0, GLView::TouchPhase::BEGAN, 100, wy(100));
                    view->injectMouse(0, GLView::TouchPhase::ENDED, 100, wy(100));
                    view->injectScroll(1);
                    view->injectKey(EventKeyboard::KeyCode::KEY_A, true);
                    view->injectKey(EventKeyboard::KeyCode::KEY_ESCAPE, true);
                    view->setFrameSize(c.closeWindow ? 900 : 1000, 700);
                    view->setFrameSize(c.closeWindow ? 901 : 1001, 700);
                    if (c.closeWindow)
                        view->setWindowShouldClose(true);
                }
                return polls >= 5;
            },
            0.001);
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(polls, c.closeWindow ? 2 : 5);
        EXPECT_EQ(d->getTotalFrames() - framesBefore, unsigned(polls - 1)) << "one frame between two questions";
        // Held until the wait ended: then one resize for the two changes.
        EXPECT_EQ(log, (std::vector<std::string>{"resized"}));
        EXPECT_FALSE(view->isInputHeld());
        view->setWindowShouldClose(false);
        // Afterwards input and timers flow again.
        view->injectKey(EventKeyboard::KeyCode::KEY_A, true);
        d->stepFrames(1);
        EXPECT_EQ(log, (std::vector<std::string>{"resized", "key", "timer"}));
    }
    d->getScheduler()->unscheduleAllForTarget(this);
    returns->enableAndroidReturnKey(false);
}

TEST_F(InputTest, ActionsRunOverFramesAndPauseWithTheNode)
{
    auto* n = Node::create();
    scene->addChild(n);
    std::vector<std::string> log;
    // Fixed frames of 0.1 s; the first step of an action only starts it.
    n->runAction(Sequence::create(MoveTo::create(0.4f, Vec2(40, 80)), CallFunc::create([&] { log.push_back("moved"); }),
        FadeTo::create(0.2f, 0), nullptr));
    auto* spinner = Node::create();
    scene->addChild(spinner);
    spinner->runAction(RepeatForever::create(RotateBy::create(2, 360)));
    Director* d = Director::getInstance();
    d->stepFrames(3); // 0, 0.1, 0.2
    EXPECT_NEAR(n->getPosition().x, 20, 1e-3);
    EXPECT_NEAR(n->getPosition().y, 40, 1e-3);
    EXPECT_TRUE(log.empty());
    d->stepFrames(2); // 0.3, 0.4
    EXPECT_NEAR(n->getPosition().x, 40, 1e-3);
    EXPECT_EQ(log, std::vector<std::string>{"moved"});
    d->stepFrames(1); // 0.5
    EXPECT_EQ(n->getOpacity(), 128);
    d->stepFrames(2);
    EXPECT_EQ(n->getOpacity(), 0);
    EXPECT_EQ(n->getNumberOfRunningActions(), 0);
    EXPECT_EQ(log.size(), 1u);
    // The spinner keeps turning: 8 frames, the first starts it: 0.7 s = 126 degrees.
    EXPECT_NEAR(std::fmod(spinner->getRotation(), 360.0f), 126, 1e-2);
    // Paused while out of the scene.
    spinner->retain();
    spinner->removeFromParentAndCleanup(false);
    float r = spinner->getRotation();
    d->stepFrames(3);
    EXPECT_FLOAT_EQ(spinner->getRotation(), r);
    scene->addChild(spinner);
    d->stepFrames(1);
    EXPECT_GT(spinner->getRotation(), r);
    spinner->release();
}

// A swallowing panel takes a press and leaves the scene before the press
// ends (a page pushed over it), then comes back. The window's next touch
// may have the same address as the old one (freed and allocated again):
// here it is the same object, so that reuse is certain. The panel refuses
// the new press; it must not follow it, nor take it from the button.
TEST_F(InputTest, ANodeAwayWhileItsTouchEndedFollowsNoLaterTouch)
{
    for (bool releaseArrives : {true, false}) {
        const std::string label = releaseArrives ? "released while away" : "never released";
        std::vector<std::string> log;
        auto listen = [&](Node* node, const std::string& name) {
            auto* l = EventListenerTouchOneByOne::create();
            l->setSwallowTouches(true);
            l->onTouchBegan = [&log, node, name](Touch* t, Event*) {
                const bool hit = Rect(Vec2::ZERO, node->getContentSize()).containsPoint(node->convertToNodeSpace(t->getLocation()));
                log.push_back(name + (hit ? ".began" : ".miss"));
                return hit;
            };
            l->onTouchMoved = [&log, name](Touch*, Event*) { log.push_back(name + ".moved"); };
            l->onTouchEnded = [&log, name](Touch*, Event*) { log.push_back(name + ".ended"); };
            Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(l, node);
        };
        auto* panel = Node::create();
        panel->setContentSize(Size(100, 40));
        panel->setPosition(200, 300);
        scene->addChild(panel, 1);
        listen(panel, "panel");
        auto* button = Node::create();
        button->setContentSize(Size(100, 40));
        button->setPosition(600, 500);
        scene->addChild(button, 0);
        listen(button, "button");

        auto* touch = new Touch();
        auto send = [&](EventTouch::EventCode code, float x, float y) {
            touch->setTouchInfo(0, x, y);
            auto* event = new EventTouch();
            event->setEventCode(code);
            event->setTouches({touch});
            Director::getInstance()->getEventDispatcher()->dispatchEvent(event);
            event->release();
        };
        send(EventTouch::EventCode::BEGAN, 250, 320);
        panel->retain();
        panel->removeFromParent();
        if (releaseArrives) send(EventTouch::EventCode::ENDED, 250, 320);
        scene->addChild(panel, 1);
        panel->release();
        log.clear();

        send(EventTouch::EventCode::BEGAN, 650, 520);
        send(EventTouch::EventCode::MOVED, 652, 521);
        send(EventTouch::EventCode::ENDED, 652, 521);
        EXPECT_EQ(log, (std::vector<std::string>{"panel.miss", "button.began", "button.moved", "button.ended"})) << label;
        touch->release();
        panel->removeFromParent();
        button->removeFromParent();
    }
}

TEST_F(InputTest, AnXSlideLeavesTheYOthersSetMeanwhile)
{
    auto* n = Node::create();
    scene->addChild(n);
    n->setPosition(Vec2(100, 50));
    n->runAction(MoveToX::create(0.4f, 0));
    Director* d = Director::getInstance();
    d->stepFrames(3); // 0, 0.1, 0.2
    EXPECT_NEAR(n->getPositionX(), 50, 1e-3);
    n->setPositionY(90); // placed at another row while it slides
    d->stepFrames(3);
    EXPECT_NEAR(n->getPositionX(), 0, 1e-3);
    EXPECT_FLOAT_EQ(n->getPositionY(), 90);
    EXPECT_EQ(n->getNumberOfRunningActions(), 0);
}

TEST_F(InputTest, WithoutGLCommandsAreRecordedAndCapturesFail)
{
    auto* layer = LayerColor::create(Color4B(1, 2, 3, 255));
    scene->addChild(layer);
    auto* label = Label::createWithSystemFont("1900.12.12 22:22:2233", "", 20);
    scene->addChild(label, 2);
    Director::getInstance()->stepFrames(1);
    const auto& records = Director::getInstance()->getRenderer()->getRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, RenderCommand::Type::CUSTOM_COMMAND);
    EXPECT_EQ(records[1].type, RenderCommand::Type::TRIANGLES_COMMAND);
    // Measuring text needs no GL: the label's box holds its text.
    EXPECT_GT(label->getContentSize().width, 150);
    EXPECT_LT(label->getContentSize().width, 300);
    EXPECT_GT(label->getContentSize().height, 18);

    int calls = 0;
    bool success = true;
    utils::captureScreen([&](bool ok, const std::string&) { ++calls; success = ok; }, "/tmp/never.jpg");
    Director::getInstance()->stepFrames(2);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(success);
}

TEST_F(InputTest, QuadsOfOneTextureAndProgramDrawAsOneBatchInVisitOrder)
{
    unsigned char px[4] = {255, 255, 255, 255};
    auto* a = new Texture2D();
    a->initWithData(px, 4, Texture2D::PixelFormat::RGBA8888, 1, 1, Size(1, 1));
    auto* b = new Texture2D();
    b->initWithData(px, 4, Texture2D::PixelFormat::RGBA8888, 1, 1, Size(1, 1));
    for (int i = 0; i < 50; ++i) {
        auto* s = Sprite::createWithTexture(a);
        s->setPosition(float(i * 10), 100);
        scene->addChild(s);
    }
    auto* other = Sprite::createWithTexture(b);
    other->setPosition(500, 300);
    scene->addChild(other);
    auto* raised = Sprite::createWithTexture(a);
    raised->setGlobalZOrder(1); // drawn after everything of Z 0
    raised->setPosition(600, 300);
    scene->addChild(raised, -5);
    Director::getInstance()->stepFrames(1);
    const auto& records = Director::getInstance()->getRenderer()->getRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].vertexCount, 200);
    EXPECT_EQ(records[1].vertexCount, 4);
    EXPECT_EQ(records[2].vertexCount, 4);
    EXPECT_EQ(records[2].globalOrder, 1);
    a->release();
    b->release();
}

TEST_F(InputTest, MessageNodeHidesAfterItsTimeAndRestarts)
{
    auto* msg = Node::create();
    scene->addChild(msg);
    scene->setMessageNode(msg, 0.35f);
    Director* d = Director::getInstance();
    d->stepFrames(3);
    EXPECT_TRUE(msg->isVisible());
    scene->setMessageNode(msg, 0.35f); // starts again
    d->stepFrames(3);
    EXPECT_TRUE(msg->isVisible());
    d->stepFrames(3);
    EXPECT_FALSE(msg->isVisible());
}

TEST_F(InputTest, LabelsWrapInsideTheirWidthAndNodesOutsideTheCameraAreNotDrawn)
{
    auto* one = Label::createWithSystemFont("word", "", 20);
    auto* wrapped = Label::createWithSystemFont("word word word word word word", "", 20, Size(120, 0),
        TextHAlignment::CENTER);
    auto* lines = Label::createWithSystemFont("a\nb\nc", "", 20);
    EXPECT_EQ(one->getStringNumLines(), 1);
    EXPECT_GE(wrapped->getStringNumLines(), 3);
    EXPECT_FLOAT_EQ(wrapped->getContentSize().width, 120);
    EXPECT_NEAR(wrapped->getContentSize().height, one->getContentSize().height * wrapped->getStringNumLines(), 1.0);
    EXPECT_EQ(lines->getStringNumLines(), 3);

    // A node whose camera flags lack the default camera's is visited but not drawn.
    scene->addChild(one);
    scene->addChild(wrapped);
    wrapped->setCameraMask(2);
    Director::getInstance()->stepFrames(1);
    const auto& records = Director::getInstance()->getRenderer()->getRecords();
    ASSERT_EQ(records.size(), 1u);
    const int alone = records[0].vertexCount;
    EXPECT_EQ(alone, 4 * 4); // a quad per glyph
    wrapped->setCameraMask(1);
    Director::getInstance()->stepFrames(1);
    // Both draw from the shared glyph atlas: one batch, the wrapped label's
    // glyphs added.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].vertexCount, alone + 4 * 24);
}

TEST(Audio, SilentBackEndPlaysOnlyFilesThatExist)
{
    auto* audio = CocosDenshion::SimpleAudioEngine::getInstance();
    std::string self = std::string(ORVEXA_SOURCE_DIR) + "/tests/viewkit/input_test.cpp";
    EXPECT_NE(audio->playEffect(self.c_str()), 0u);
    EXPECT_EQ(audio->playEffect("/no/such/sound.wav"), 0u);
    audio->playBackgroundMusic(self.c_str(), true);
    EXPECT_TRUE(audio->isBackgroundMusicPlaying());
    audio->stopBackgroundMusic();
    EXPECT_FALSE(audio->isBackgroundMusicPlaying());
    CocosDenshion::SimpleAudioEngine::end();
}

class LoopApp : public Application
{
public:
    void initGLContextAttrs() override { calls.push_back("attrs"); }
    bool applicationDidFinishLaunching() override
    {
        calls.push_back("launch");
        Director* d = Director::getInstance();
        d->setOpenGLView(GLViewImpl::createWithMode("loop", Rect(0, 0, 320, 200), RenderMode::None));
        d->setAnimationInterval(0.001f);
        auto* scene = Scene::create();
        scene->scheduleOnce([](float) { Director::getInstance()->end(); }, 0.02f, "end");
        d->runWithScene(scene);
        return true;
    }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
    void applicationStopServices() override { calls.push_back(Director::isRunning() ? "stop(running)" : "stop"); }
    void applicationWillTerminate() override { calls.push_back("terminate"); }
    std::vector<std::string> calls;
};

TEST(Application, RunLaunchesLoopsUntilTheDirectorEndsThenStopsAndTerminates)
{
    LoopApp app;
    EXPECT_EQ(Application::getInstance(), &app);
    EXPECT_EQ(app.run(), 0);
    EXPECT_EQ(app.calls, (std::vector<std::string>{"attrs", "launch", "stop", "terminate"}));
    EXPECT_FALSE(Director::hasInstance());
}

TEST(Language, LocaleTextsMapToTheTableLanguages)
{
    struct Case
    {
        const char* locale;
        LanguageType lang;
    } cases[] = {{"de_DE.UTF-8", LanguageType::GERMAN}, {"zh_CN.UTF-8", LanguageType::CHINESE},
        {"nb_NO", LanguageType::NORWEGIAN}, {"bg", LanguageType::BULGARIAN}, {"C", LanguageType::ENGLISH},
        {"", LanguageType::ENGLISH}, {"xx_YY", LanguageType::ENGLISH}};
    for (const auto& c : cases)
        EXPECT_EQ(Application::languageFromLocale(c.locale), c.lang) << c.locale;
}

class TestApp : public Application
{
public:
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
};

TEST(OpenURL, OnlyWebAddressesReachTheOpener)
{
    TestApp app;
    std::vector<std::string> opened;
    Application::setOpenURLHandler([&](const std::string& url) { opened.push_back(url); return true; });
    EXPECT_TRUE(app.openURL("https://example.org/a?b=1;c"));
    EXPECT_TRUE(app.openURL("HTTP://example.org/"));
    EXPECT_FALSE(app.openURL("file:///etc/passwd"));
    EXPECT_FALSE(app.openURL("--help"));
    EXPECT_FALSE(app.openURL("javascript:alert(1)"));
    EXPECT_FALSE(app.openURL(std::string("http://a\nb")));
    Application::setOpenURLHandler(nullptr);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/a?b=1;c", "HTTP://example.org/"}));
}

} // namespace
