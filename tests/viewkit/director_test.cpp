#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "cocos2d.h"
#include "tracked.h"

USING_NS_CC;
using vktest::Tracked;

namespace {

std::vector<std::string> g_events;

// Records its lifecycle calls as "name.event".
template <class Base>
class Recorder : public Base
{
public:
    static Recorder* make(const std::string& name)
    {
        Recorder* r = new Recorder();
        r->init();
        r->setName(name);
        r->autorelease();
        return r;
    }
    void onEnter() override { g_events.push_back(this->getName() + ".enter"); Base::onEnter(); }
    void onEnterTransitionDidFinish() override
    {
        g_events.push_back(this->getName() + ".enterDone");
        Base::onEnterTransitionDidFinish();
    }
    void onExitTransitionDidStart() override
    {
        g_events.push_back(this->getName() + ".exitStart");
        Base::onExitTransitionDidStart();
    }
    void onExit() override { g_events.push_back(this->getName() + ".exit"); Base::onExit(); }
    void cleanup() override { g_events.push_back(this->getName() + ".cleanup"); Base::cleanup(); }
    void update(float dt) override { ++updates; }
    int updates = 0;
};
using RNode = Recorder<Node>;
using RScene = Recorder<Scene>;

class DirectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_events.clear();
        director = Director::getInstance();
        director->setFixedDeltaTime(0.25f);
    }
    void TearDown() override
    {
        Director::getInstance()->purgeDirector();
        PoolManager::getInstance()->getCurrentPool()->clear();
        EXPECT_FALSE(Director::isRunning());
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            Director::getInstance()->mainLoop();
    }
    Director* director = nullptr;
};

TEST_F(DirectorTest, SceneStackAndLifecycleOrder)
{
    RScene* first = RScene::make("first");
    RNode* child = RNode::make("child");
    child->addChild(RNode::make("grandchild"));
    first->addChild(child);
    EXPECT_TRUE(g_events.empty()); // nothing runs before the director does

    director->runWithScene(first);
    EXPECT_EQ(nullptr, director->getRunningScene());
    frames(1);
    EXPECT_EQ(first, director->getRunningScene());
    EXPECT_EQ(std::vector<std::string>({"first.enter", "child.enter", "grandchild.enter", "first.enterDone",
                  "child.enterDone", "grandchild.enterDone"}),
        g_events);
    EXPECT_TRUE(child->isRunning());

    g_events.clear();
    RScene* second = RScene::make("second");
    director->pushScene(second);
    frames(1);
    EXPECT_EQ(std::vector<std::string>({"first.exitStart", "child.exitStart", "grandchild.exitStart", "first.exit",
                  "child.exit", "grandchild.exit", "second.enter", "second.enterDone"}),
        g_events);
    EXPECT_EQ(2, director->getSceneStackSize());
    EXPECT_EQ(first, director->getRootScene());
    EXPECT_FALSE(child->isRunning());

    g_events.clear();
    director->popScene(0);
    frames(1);
    EXPECT_EQ(std::vector<std::string>({"second.exitStart", "second.exit", "second.cleanup", "first.enter",
                  "child.enter", "grandchild.enter", "first.enterDone", "child.enterDone", "grandchild.enterDone"}),
        g_events);

    g_events.clear();
    RScene* third = RScene::make("third");
    director->replaceScene(third);
    frames(1);
    EXPECT_EQ("first.exitStart", g_events.front());
    EXPECT_NE(std::find(g_events.begin(), g_events.end(), "grandchild.cleanup"), g_events.end());
    EXPECT_EQ("third.enterDone", g_events.back());
    EXPECT_EQ(1, director->getSceneStackSize());
    EXPECT_EQ(third, director->getRunningScene());

    // Popping the last scene ends the director at the next frame.
    director->popScene();
    EXPECT_FALSE(Director::isRunning());
    frames(1);
    EXPECT_FALSE(Director::isRunning());
    Director::getInstance(); // a new director
    EXPECT_TRUE(Director::isRunning());
}

// Two clicks on a scene's "back" before the frame ends: the scene goes, the
// one below stays (popped too, the last one would end the program).
TEST_F(DirectorTest, PoppingOnlyWhileOnTopActsOncePerScene)
{
    Scene* first = Scene::create();
    director->runWithScene(first);
    frames(1);
    Scene* second = Scene::create();
    director->pushScene(second);
    EXPECT_EQ(second, director->getTopScene());
    EXPECT_FALSE(director->popSceneIfTop(first)) << "not on top: the push of this frame is";
    frames(1);
    EXPECT_EQ(second, director->getRunningScene());
    EXPECT_TRUE(director->popSceneIfTop(second));
    EXPECT_EQ(first, director->getTopScene());
    EXPECT_FALSE(director->popSceneIfTop(second));
    frames(1);
    EXPECT_TRUE(Director::isRunning());
    EXPECT_EQ(first, director->getRunningScene());
    EXPECT_EQ(1, director->getSceneStackSize());
    EXPECT_FALSE(director->popSceneIfTop(nullptr));
}

TEST_F(DirectorTest, PushedScenesPauseTheirTimersUntilPopped)
{
    Scene* first = Scene::create();
    Node* n = Node::create();
    int fired = 0;
    n->schedule([&](float) { ++fired; }, "tick");
    first->addChild(n);
    director->runWithScene(first);
    frames(3);
    EXPECT_EQ(1, fired); // frame 1: not running yet; 2: clock starts; 3: fires
    director->pushScene(Scene::create());
    frames(5);
    EXPECT_EQ(2, fired); // the frame of the swap ran the timer first
    director->popScene();
    frames(3);
    EXPECT_EQ(4, fired);
}

// A scene pushed and then popped or replaced before it ever ran leaves the
// running scene as it was: never cleaned up (its timers and actions stay),
// and still on the stack.
TEST_F(DirectorTest, UndoingAPushBeforeItRunsLeavesTheRunningSceneAlone)
{
    for (const char* undo : {"pop", "replace"}) {
        SCOPED_TRACE(undo);
        RScene* first = RScene::make("first");
        int fired = 0;
        first->schedule([&](float) { ++fired; }, "keep");
        director->runWithScene(first);
        frames(2);
        g_events.clear();
        director->pushScene(RScene::make("pushed"));
        RScene* replacement = RScene::make("replacement");
        if (std::string(undo) == "pop")
            director->popScene();
        else
            director->replaceScene(replacement);
        frames(2);
        EXPECT_EQ(std::find(g_events.begin(), g_events.end(), "first.cleanup"), g_events.end());
        EXPECT_TRUE(first->isScheduled("keep"));
        if (std::string(undo) == "pop") {
            EXPECT_EQ(first, director->getRunningScene());
            EXPECT_EQ(1, director->getSceneStackSize());
            const int before = fired;
            frames(3);
            EXPECT_GT(fired, before) << "the running scene's timer still fires";
        } else {
            // The replacement took the pushed scene's place above the first.
            EXPECT_EQ(replacement, director->getRunningScene());
            EXPECT_EQ(2, director->getSceneStackSize());
            g_events.clear();
            director->popScene();
            frames(2);
            EXPECT_EQ(first, director->getRunningScene());
            EXPECT_EQ(std::find(g_events.begin(), g_events.end(), "first.cleanup"), g_events.end());
            EXPECT_TRUE(first->isScheduled("keep"));
        }
        director->purgeDirector();
        PoolManager::getInstance()->getCurrentPool()->clear();
        director = Director::getInstance();
        director->setFixedDeltaTime(0.25f);
        g_events.clear();
    }
}

TEST_F(DirectorTest, FramesCountDrainThePoolAndRunFunctions)
{
    unsigned int before = director->getTotalFrames();
    int base = Tracked::alive;
    (new Tracked())->autorelease();
    std::vector<int> order;
    std::thread worker([&] {
        director->getScheduler()->performFunctionInCocosThread([&] { order.push_back(1); });
    });
    worker.join();
    frames(1);
    EXPECT_EQ(base, Tracked::alive.load());
    EXPECT_EQ(std::vector<int>({1}), order);
    frames(2);
    unsigned int seenElsewhere = 0;
    std::thread reader([&] { seenElsewhere = Director::getInstance()->getTotalFrames(); });
    reader.join();
    EXPECT_EQ(before + 3, seenElsewhere);
    EXPECT_FLOAT_EQ(0.25f, director->getDeltaTime());

    director->pause();
    int fired = 0;
    Scene* s = Scene::create();
    director->runWithScene(s);
    s->schedule([&](float) { ++fired; }, "t");
    frames(3);
    EXPECT_EQ(s, director->getRunningScene()); // scenes still swap while paused
    EXPECT_EQ(0, fired);
    director->resume();
    frames(2);
    EXPECT_EQ(1, fired);
}

// A stopped animation (a minimised window) draws nothing, while the timers,
// the functions workers hand to the engine thread, the scene swaps and the
// autorelease pool go on; once started again the scene is drawn.
TEST_F(DirectorTest, AStoppedAnimationDrawsNothingButTheEngineThreadWorksOn)
{
    GLView* view = GLViewImpl::createWithMode("stopped", Rect(0, 0, 320, 240), RenderMode::None);
    ASSERT_NE(view, nullptr);
    director->setOpenGLView(view);
    auto* first = RScene::make("first");
    director->runWithScene(first);
    int visits = 0;
    struct Counted : Node {
        int* visits = nullptr;
        void visit(Renderer* renderer, const Mat4& transform, uint32_t flags) override
        {
            ++*visits;
            Node::visit(renderer, transform, flags);
        }
    };
    auto* counted = new Counted();
    counted->init();
    counted->visits = &visits;
    counted->autorelease();
    first->addChild(counted);
    int fired = 0;
    director->getScheduler()->schedule([&](float) { ++fired; }, this, 0.0f, false, "tick");
    frames(2);
    ASSERT_EQ(visits, 2);
    ASSERT_EQ(fired, 1);

    director->stopAnimation();
    EXPECT_TRUE(director->isAnimationStopped());
    const unsigned int drawn = director->getTotalFrames();
    fired = 0;
    std::vector<int> handed;
    std::thread worker([&] { director->getScheduler()->performFunctionInCocosThread([&] { handed.push_back(1); }); });
    worker.join();
    const int base = Tracked::alive;
    (new Tracked())->autorelease();
    auto* second = RScene::make("second");
    director->replaceScene(second);
    frames(3);
    EXPECT_EQ(visits, 2) << "nothing drawn while stopped";
    EXPECT_EQ(director->getTotalFrames(), drawn);
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(handed, std::vector<int>({1}));
    EXPECT_EQ(director->getRunningScene(), second);
    EXPECT_NE(std::find(g_events.begin(), g_events.end(), "first.cleanup"), g_events.end());
    EXPECT_EQ(Tracked::alive.load(), base);
    EXPECT_TRUE(director->isIdle()) << "nothing to draw: the frame loop may wait";

    director->startAnimation();
    EXPECT_FALSE(director->isAnimationStopped());
    frames(1);
    EXPECT_EQ(director->getTotalFrames(), drawn + 1);
    EXPECT_EQ(fired, 4);
    director->getScheduler()->unschedule("tick", this);
}

TEST_F(DirectorTest, NodeTreeOrderingAndLookups)
{
    Node* root = Node::create();
    Node* a = Node::create();
    Node* b = Node::create();
    Node* c = Node::create();
    Node* d = Node::create();
    root->addChild(a, 5, "a");
    root->addChild(b, -1, 7);
    root->addChild(c, 5, "c");
    root->addChild(d, 0, "d");
    std::vector<Node*> expected{b, d, a, c};
    EXPECT_EQ(expected, std::vector<Node*>(root->getChildren().begin(), root->getChildren().end()));
    a->setLocalZOrder(5); // re-ordering moves it last among equals
    expected = {b, d, c, a};
    EXPECT_EQ(expected, std::vector<Node*>(root->getChildren().begin(), root->getChildren().end()));

    Node* deepX = Node::create();
    deepX->setName("x");
    deepX->setTag(42);
    d->addChild(deepX);
    Node* laterX = Node::create();
    laterX->setName("x");
    c->addChild(laterX);
    Node* shallowX = Node::create();
    a->addChild(shallowX, 0, "x");
    EXPECT_EQ(deepX, root->getChildByNameDeep("x")); // depth first: d's subtree comes before c
    EXPECT_EQ(nullptr, root->getChildByName("x"));
    EXPECT_EQ(deepX, root->getChildByTagDeep(42));
    EXPECT_EQ(b, root->getChildByTag(7));
    EXPECT_EQ(c, root->getChildByName("c"));
    EXPECT_EQ(nullptr, root->getChildByNameDeep("none"));
    EXPECT_EQ(d, deepX->getParent());

    // A node with a parent, or an ancestor, cannot be added again.
    root->addChild(deepX);
    EXPECT_EQ(d, deepX->getParent());
    deepX->addChild(root);
    EXPECT_EQ(nullptr, root->getParent());

    deepX->retain();
    deepX->removeFromParent();
    EXPECT_EQ(nullptr, deepX->getParent());
    EXPECT_EQ(nullptr, root->getChildByTagDeep(42));
    EXPECT_EQ(2u, deepX->getReferenceCount()); // ours and the pool's
    deepX->release();

    root->removeChildByName("c");
    EXPECT_EQ(3, root->getChildrenCount());
    root->removeAllChildren();
    EXPECT_EQ(0, root->getChildrenCount());
    EXPECT_EQ(nullptr, a->getParent());
}

TEST_F(DirectorTest, NodeKnowsTheSceneAtTheRootOfItsTree)
{
    Scene* scene = Scene::create();
    Node* a = Node::create();
    Node* b = Node::create();
    scene->addChild(a);
    a->addChild(b);
    EXPECT_EQ(scene, b->getScene());
    EXPECT_EQ(scene, scene->getScene());
    // A tree whose root is a plain node has no scene.
    a->retain();
    a->removeFromParent();
    EXPECT_EQ(nullptr, b->getScene());
    EXPECT_EQ(nullptr, Node::create()->getScene());
    a->release();
}

TEST_F(DirectorTest, NodeValuesUserObjectAndString)
{
    Node* n = Node::create();
    n->setPosition(3, 4);
    n->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
    n->setContentSize(Size(10, 20));
    n->setScale(2);
    n->setRotation(90);
    n->setVisible(false);
    EXPECT_EQ(Vec2(3, 4), n->getPosition());
    EXPECT_EQ(Vec2(0.5f, 0.5f), n->getAnchorPoint());
    EXPECT_EQ(Size(10, 20), n->getContentSize());
    EXPECT_EQ(2, n->getScaleY());
    EXPECT_EQ(90, n->getRotation());
    EXPECT_FALSE(n->isVisible());

    int base = Tracked::alive;
    Tracked* obj = new Tracked();
    n->setUserObject(obj);
    EXPECT_EQ(2u, obj->getReferenceCount());
    obj->release();
    n->setUserString("series 7");
    EXPECT_EQ("series 7", n->getUserString());
    int data = 0;
    n->setUserData(&data);
    EXPECT_EQ(&data, n->getUserData());
    frames(1); // the node goes with the pool, and its user object with it
    EXPECT_EQ(base, Tracked::alive.load());
}

TEST_F(DirectorTest, NodeSchedulingFollowsRunningState)
{
    Scene* scene = Scene::create();
    director->runWithScene(scene);
    frames(1);

    RNode* n = RNode::make("n");
    n->retain();
    int once = 0, repeating = 0;
    n->scheduleOnce([&](float) { ++once; }, 0.5f, "once");
    n->schedule([&](float) { ++repeating; }, 0.25f, "rep");
    n->scheduleUpdate();
    frames(4);
    EXPECT_EQ(0, once); // not in a running scene: paused
    EXPECT_EQ(0, n->updates);
    EXPECT_TRUE(n->isScheduled("once"));

    scene->addChild(n);
    frames(4);
    EXPECT_EQ(1, once);
    EXPECT_EQ(3, repeating);
    EXPECT_EQ(4, n->updates);
    EXPECT_FALSE(n->isScheduled("once"));

    n->unschedule("rep");
    frames(2);
    EXPECT_EQ(3, repeating);
    EXPECT_EQ(6, n->updates);

    n->schedule([&](float) { ++repeating; }, "again");
    n->removeFromParent(); // cleans up: everything unscheduled
    scene->addChild(n);
    frames(3);
    EXPECT_EQ(3, repeating);
    EXPECT_EQ(6, n->updates);
    n->removeFromParent();
    n->release();
}

TEST_F(DirectorTest, DestroyedNodeIsNeverCalledBack)
{
    Scene* scene = Scene::create();
    director->runWithScene(scene);
    Node* n = Node::create();
    int fired = 0;
    n->schedule([&](float) { ++fired; }, "t");
    director->getScheduler()->performFunctionInCocosThread(n, [&] { ++fired; });
    PoolManager::getInstance()->getCurrentPool()->clear(); // the node goes
    frames(3);
    EXPECT_EQ(0, fired);
}

}
