// The flip transition under a real GL context (Mesa under Xvfb), with a
// fixed frame time of 1/60 s: when the incoming scene takes over, how each
// scene is entered and left, and what the frames of the flip show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CCTransition.h"
#include "cocos2d.h"
#include "gl_env.h"

USING_NS_CC;

namespace {

// A full-window scene of one colour that counts its entries and exits.
class ColourScene : public Scene {
public:
    static ColourScene* make(const Color4B& colour)
    {
        auto* scene = new ColourScene();
        scene->init();
        scene->addChild(LayerColor::create(colour));
        scene->autorelease();
        return scene;
    }
    void onEnter() override
    {
        ++enters;
        Scene::onEnter();
    }
    void onEnterTransitionDidFinish() override
    {
        ++entersDone;
        Scene::onEnterTransitionDidFinish();
    }
    void onExit() override
    {
        ++exits;
        Scene::onExit();
    }
    void cleanup() override
    {
        ++cleanups;
        Scene::cleanup();
    }
    int enters = 0, entersDone = 0, exits = 0, cleanups = 0;
};

// Pixels (RGB, more than 8 apart in some channel) that differ between frames.
size_t changedPixels(const vktest::Frame& a, const vktest::Frame& b)
{
    if (a.width != b.width || a.height != b.height) return size_t(-1);
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > 8) {
                ++n;
                break;
            }
    return n;
}

class TransitionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        director = Director::getInstance();
        director->setFixedDeltaTime(1.0f / 60);
        red = ColourScene::make(Color4B(220, 30, 30, 255));
        blue = ColourScene::make(Color4B(30, 30, 220, 255));
        red->retain();
        blue->retain();
        vktest::show(red);
        redFrame = vktest::readFrame();
        ASSERT_GT(redFrame.width, 0);
    }
    void TearDown() override
    {
        director->popToRootScene();
        director->stepFrames(2);
        red->release();
        blue->release();
    }
    Director* director = nullptr;
    ColourScene* red = nullptr;
    ColourScene* blue = nullptr;
    vktest::Frame redFrame;
};

TEST_F(TransitionTest, TheIncomingSceneRunsAsThePushedSceneAfterTheDuration)
{
    auto* flip = TransitionFlipX::create(0.5f, blue);
    ASSERT_NE(flip, nullptr);
    flip->retain();  // looked at after the director lets it go
    EXPECT_EQ(flip->getOutScene(), red);
    EXPECT_EQ(flip->getInScene(), blue);
    director->pushScene(flip);
    director->stepFrames(1);  // the flip comes in: 0 s of it have run
    EXPECT_EQ(director->getRunningScene(), flip);
    EXPECT_EQ(red->exits, 1);
    EXPECT_EQ(red->cleanups, 0) << "a pushed scene stays for the way back";
    EXPECT_EQ(blue->enters, 0) << "entered only when it takes over";
    director->stepFrames(29);  // 29/60 s
    EXPECT_EQ(director->getRunningScene(), flip);
    EXPECT_LT(flip->getProgress(), 1.0f);
    director->stepFrames(1);  // 30/60 s
    EXPECT_EQ(director->getRunningScene(), blue);
    EXPECT_EQ(blue->enters, 1);
    EXPECT_EQ(blue->entersDone, 1);
    EXPECT_EQ(director->getSceneStackSize(), 2) << "the flip's place is taken by the incoming scene";
    EXPECT_FALSE(flip->isRunning());
    flip->release();
    director->stepFrames(30);
    EXPECT_EQ(blue->enters, 1) << "nothing enters it a second time";

    // Back: the outgoing scene comes again, the incoming one is left.
    director->popScene(0);
    director->stepFrames(1);
    EXPECT_EQ(director->getRunningScene(), red);
    EXPECT_EQ(red->enters, 2);
    EXPECT_EQ(blue->exits, 1);
    EXPECT_EQ(blue->cleanups, 1);
}

TEST_F(TransitionTest, FramesOfTheFlipDifferFromBothScenesPictures)
{
    // The picture of the incoming scene on its own.
    director->pushScene(blue);
    director->stepFrames(2);
    const vktest::Frame blueFrame = vktest::readFrame();
    director->popScene();
    director->stepFrames(2);
    ASSERT_EQ(director->getRunningScene(), red);

    auto* flip = TransitionFlipX::create(0.5f, blue);
    ASSERT_NE(flip, nullptr);
    director->pushScene(flip);
    director->stepFrames(1);
    // Samples at a quarter (the red page half turned away) and three
    // quarters (the blue page half turned in) of the flip.
    struct Sample {
        int frames;  // frames after the last sample
        const vktest::Frame* shown;
        const char* what;
    };
    const Sample samples[] = {{8, &redFrame, "a quarter"}, {15, &blueFrame, "three quarters"}};
    const int w = redFrame.width, h = redFrame.height;
    for (const Sample& s : samples) {
        director->stepFrames(s.frames);
        ASSERT_EQ(director->getRunningScene(), flip) << s.what;
        const vktest::Frame f = vktest::readFrame();
        ASSERT_EQ(f.width, w);
        EXPECT_GT(changedPixels(f, redFrame), size_t(w * h / 10)) << s.what;
        EXPECT_GT(changedPixels(f, blueFrame), size_t(w * h / 10)) << s.what;
        // The page shows in the middle, narrowed about the centre line; the
        // outer columns show neither page.
        const unsigned char* centre = f.at(w / 2, h / 2);
        const unsigned char* page = s.shown->at(w / 2, h / 2);
        EXPECT_TRUE(vktest::near(centre, page[0], page[1], page[2], 8)) << s.what;
        for (int x : {2, w - 3}) {
            const unsigned char* edge = f.at(x, h / 2);
            EXPECT_FALSE(vktest::near(edge, 220, 30, 30, 40)) << s.what << " x " << x;
            EXPECT_FALSE(vktest::near(edge, 30, 30, 220, 40)) << s.what << " x " << x;
        }
    }
    director->stepFrames(10);
    EXPECT_EQ(director->getRunningScene(), blue);
    EXPECT_EQ(changedPixels(vktest::readFrame(), blueFrame), size_t(0)) << "after the flip: the scene alone";
}

TEST_F(TransitionTest, WithoutAnIncomingSceneThereIsNoTransition)
{
    EXPECT_EQ(TransitionFlipX::create(0.5f, nullptr), nullptr);
}

}  // namespace
