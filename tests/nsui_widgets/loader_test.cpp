// The picture loader: one job with the texture cache at a time, jobs that
// outlive their owners only while loading, fitted scales, the fallback
// frame, cached pictures at once, the wait spinner and the stop at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/UIControlGenerater.h"
#include "ui/UIImageView.h"
#include "../viewkit/test_util.h"
#include "fresh_process.h"
#include "widget_scene.h"

USING_NS_CC;

namespace loadertest {

struct Owner : NSUI::UIControlGenerater {};

class LoaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = vktest::makeTempDir("loader");
        for (auto [name, size] : std::vector<std::pair<std::string, std::string>>{
                 {"a10", "10x10"}, {"a20", "20x20"}, {"a30", "30x30"}, {"b11", "11x11"}, {"b21", "21x21"},
                 {"b31", "31x31"}, {"wide", "50x25"}})
            vktest::run("convert -size " + size + " xc:red PNG24:'" + dir + name + ".png'");
        vktest::run("head -c 60 '" + dir + "wide.png' > '" + dir + "truncated.png'");
    }
    void SetUp() override
    {
        director = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("loader", Rect(0, 0, 960, 640), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen view (run under xvfb-run)";
        director->setOpenGLView(view);
        director->setFixedDeltaTime(1.0f / 60);
        FileUtils::getInstance()->setSearchPaths({std::string(ORVEXA_SOURCE_DIR) + "/resources/"});
        SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
        scene = Scene::create();
        director->runWithScene(scene);
        director->stepFrames(1);
    }
    // The loader thread is the process's own and its stop is for good: a
    // case leaves it idle (its last job applied, nothing queued) for the
    // next one, and the texture cache goes with the director.
    void TearDown() override
    {
        TextureCache::getInstance()->setAsyncCompletionsHeld(false);
        EXPECT_TRUE(until([] { return !NSUI::imageLoaderBusy() && NSUI::imageLoaderQueued() == 0; }))
            << "the loader is still busy after the case";
        NSUI::useWidgetSpriteSheet = false;
        director->purgeDirector();
        widgettest::resetEngineCaches();
    }
    // Frames until the condition holds (real time passes for the threads).
    template <class F>
    bool until(F condition)
    {
        for (int i = 0; i < 500; ++i) {
            if (condition()) return true;
            director->stepFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return condition();
    }
    static ui::ImageView* view()
    {
        auto* v = ui::ImageView::create();
        v->retain();  // the test's own reference
        return v;
    }
    static bool filled(ui::ImageView* v) { return v->getVirtualRendererSize().width > 0; }

    void stopReleasesEveryQueuedTarget();

    static std::string dir;
    Director* director = nullptr;
    Scene* scene = nullptr;
};
std::string LoaderTest::dir;

TEST_F(LoaderTest, JobsLoadOneAtATimeAndDieWithTheirOwnersUnlessLoading)
{
    TextureCache* cache = TextureCache::getInstance();
    cache->setAsyncCompletionsHeld(true);
    auto* first = new Owner();
    auto* second = new Owner();
    std::vector<ui::ImageView*> mine, theirs;
    for (const char* name : {"a10", "a20", "a30"}) {
        mine.push_back(view());
        first->loadImage(mine.back(), dir + name + ".png");
    }
    for (const char* name : {"b11", "b21", "b31"}) {
        theirs.push_back(view());
        second->loadImage(theirs.back(), dir + name + ".png");
    }
    director->stepFrames(1);  // the views' autoreleases are done with
    ASSERT_TRUE(until([&] { return cache->getPendingAsyncCount() == 1; })) << "the first job is with the cache";
    delete first;  // its loading job stays, the two others go
    EXPECT_EQ(mine[1]->getReferenceCount(), 1u);
    EXPECT_EQ(mine[2]->getReferenceCount(), 1u);
    EXPECT_EQ(NSUI::imageLoaderQueued(), 3u);

    std::vector<ui::ImageView*> order = {mine[0], theirs[0], theirs[1], theirs[2]};
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_TRUE(until([&] { return cache->getPendingAsyncCount() == 1; })) << i;
        EXPECT_LE(cache->getPendingAsyncCount(), 1u);
        cache->setAsyncCompletionsHeld(false);
        ASSERT_TRUE(until([&] { return filled(order[i]); })) << i;
        cache->setAsyncCompletionsHeld(true);
        for (size_t j = i + 1; j < order.size(); ++j) EXPECT_FALSE(filled(order[j])) << i << " before " << j;
    }
    EXPECT_FALSE(filled(mine[1]));
    EXPECT_FALSE(filled(mine[2]));
    EXPECT_FLOAT_EQ(theirs[2]->getVirtualRendererSize().width, 31);
    for (auto* v : mine) EXPECT_EQ(v->getReferenceCount(), 1u) << "every job's hold is gone";
    for (auto* v : theirs) EXPECT_EQ(v->getReferenceCount(), 1u);
    for (auto* v : mine) v->release();
    for (auto* v : theirs) v->release();
    delete second;
}

TEST_F(LoaderTest, FittedPicturesAndTheFallbackFrame)
{
    Owner owner;
    struct Case {
        std::string file;
        bool fallback;
    };
    for (const Case& c : std::vector<Case>{{"missing.png", true}, {"truncated.png", true}, {"wide.png", false}}) {
        ui::ImageView* v = view();
        auto* sprite = Sprite::create();
        sprite->retain();
        owner.loadImageFitted(v, dir + c.file, Size(100, 100));
        owner.loadSpriteFitted(sprite, dir + c.file, Size(100, 100), 1.5f);
        ASSERT_TRUE(until([&] { return filled(v) && sprite->getTextureRect().size.width > 0 && !NSUI::imageLoaderBusy(); }))
            << c.file;
        if (c.fallback) {
            EXPECT_LE(v->getScale(), 1.0f) << c.file;
            EXPECT_LE(sprite->getScaleY(), 1.0f) << c.file;
            auto* frame = SpriteFrameCache::getInstance()->getSpriteFrameByName("uitoolres/notexist.png");
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(sprite->getTextureRect().size, frame->getRect().size) << c.file;
        } else {
            EXPECT_FLOAT_EQ(v->getScale(), 2.0f);
            EXPECT_FLOAT_EQ(sprite->getScaleX(), 3.0f);
            EXPECT_FLOAT_EQ(sprite->getScaleY(), 2.0f);
        }
        v->release();
        sprite->release();
    }
    // Now cached: applied in the same call, no job.
    ui::ImageView* v = view();
    owner.loadImageFitted(v, dir + "wide.png", Size(100, 100));
    EXPECT_TRUE(filled(v));
    EXPECT_FALSE(NSUI::imageLoaderBusy());
    EXPECT_EQ(NSUI::imageLoaderQueued(), 0u);
    v->release();
}

TEST_F(LoaderTest, OwnerIdsStartAtTwoAndRiseByOne)
{
    testsupport::inFreshProcess([] {
        Owner a, b, c;
        EXPECT_EQ(a.getOwnerId(), 2);
        EXPECT_EQ(b.getOwnerId(), 3);
        EXPECT_EQ(c.getOwnerId(), 4);
    });
}

TEST_F(LoaderTest, TheWaitSpinnerIsOneNodeMovedAndHidden)
{
    for (bool sheet : {false, true}) {
        NSUI::useWidgetSpriteSheet = sheet;
        Node* node = Node::create();
        node->setLocalZOrder(7);
        scene->addChild(node);
        Node* spinner = NSUI::UIControlGenerater::showWaitNode(node, Vec2(10, 20));
        ASSERT_NE(spinner, nullptr);
        EXPECT_EQ(NSUI::UIControlGenerater::showWaitNode(node, Vec2(30, 40)), spinner);
        EXPECT_EQ(spinner->getPosition(), Vec2(30, 40));
        EXPECT_FLOAT_EQ(spinner->getScale(), 0.3f);
        EXPECT_EQ(spinner->getLocalZOrder(), 107);
        // An action's first step comes with the frame after it starts.
        director->stepFrames(61);
        EXPECT_NEAR(std::fmod(spinner->getRotation(), 360.0f), 180.0f, 1.0f) << "half a turn a second";
        NSUI::UIControlGenerater::hideWaitNode(node);
        EXPECT_FALSE(spinner->isVisible());
        EXPECT_EQ(NSUI::UIControlGenerater::getWaitNode(node), spinner);
        node->removeFromParent();
    }
}

TEST_F(LoaderTest, StoppingReleasesEveryQueuedTarget)
{
    testsupport::inFreshProcess([this] { stopReleasesEveryQueuedTarget(); });
}

// The loader's last jobs were queued under a director that has gone; the
// director running at the stop is another one (something asked for it after
// the purge, as the notification centre's clean-up does at exit).
TEST_F(LoaderTest, StoppingAfterTheDirectorWasReplacedTouchesNoFreedScheduler)
{
    testsupport::inFreshProcess([this] {
        Owner owner;
        ui::ImageView* v = view();
        owner.loadImage(v, dir + "a10.png");
        ASSERT_TRUE(until([v] { return filled(v); }));
        ASSERT_TRUE(until([] { return !NSUI::imageLoaderBusy() && NSUI::imageLoaderQueued() == 0; }));
        v->release();
        director->purgeDirector();
        Director* next = Director::getInstance();
        ASSERT_NE(next, nullptr);
        NSUI::stopImageLoader();
        next->purgeDirector();
    });
}

void LoaderTest::stopReleasesEveryQueuedTarget()
{
    TextureCache::getInstance()->setAsyncCompletionsHeld(true);
    Owner owner;
    std::vector<ui::ImageView*> views;
    for (const char* name : {"a10", "a20", "a30", "b11"}) {
        views.push_back(view());
        views.back()->retain();  // held past the frames' autorelease
        owner.loadImage(views.back(), dir + name + ".png");
    }
    ASSERT_TRUE(until([] { return NSUI::imageLoaderBusy(); }));
    director->stepFrames(1);  // the pool has let go of its references
    NSUI::stopImageLoader();
    for (auto* v : views) {
        EXPECT_EQ(v->getReferenceCount(), 2u) << "only the test's two references are left";
        v->release();
        v->release();
    }
    // After the stop a load is dropped at once.
    ui::ImageView* late = view();
    const unsigned int held = late->getReferenceCount();
    owner.loadImage(late, dir + "a10.png");
    EXPECT_EQ(late->getReferenceCount(), held);
    late->release();
}

}  // namespace loadertest
