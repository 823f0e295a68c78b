// The picture loader's thread against the engine thread, without GL (so
// that it runs under ThreadSanitizer): owners come and go, adding and
// cancelling jobs, while the loader takes them; then a stop with jobs
// still queued.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "fresh_process.h"
#include "headless_director.h"
#include "nsui/widgets/UIControlGenerater.h"
#include "ui/UIImageView.h"
#include "../viewkit/test_util.h"

USING_NS_CC;

namespace {

struct Owner : NSUI::UIControlGenerater {};

class LoaderThreadedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = vktest::makeTempDir("loader_threaded");
        for (int i = 1; i <= 8; ++i) {
            const std::string size = std::to_string(i * 4) + "x" + std::to_string(i * 2);
            vktest::run("convert -size " + size + " xc:green PNG24:'" + dir + "p" + std::to_string(i) + ".png'");
        }
    }
    void SetUp() override
    {
        testsupport::headlessDirectorWithView(320, 200, 1.0f / 60);
        Director::getInstance()->runWithScene(Scene::create());
        testsupport::stepFrame();
    }
    // The loader thread is the process's own and its stop is for good: a
    // case leaves it idle for the next one.
    void TearDown() override
    {
        EXPECT_TRUE(testsupport::stepUntil([] { return !NSUI::imageLoaderBusy() && NSUI::imageLoaderQueued() == 0; }))
            << "the loader is still busy after the case";
        testsupport::endDirector();
    }
    static void stopWithJobsQueued();
    static std::string picture(int i) { return dir + "p" + std::to_string(i % 8 + 1) + ".png"; }
    static std::string dir;
};
std::string LoaderThreadedTest::dir;

struct Load {
    ui::ImageView* view;
    int owner;       // index into the owners
    int picture;
};

TEST_F(LoaderThreadedTest, OwnersComeAndGoWhileTheLoaderRuns)
{
    std::mt19937 random(29);
    std::vector<std::unique_ptr<Owner>> owners;
    std::vector<bool> alive;
    std::vector<Load> loads;
    std::vector<int> destroyedAtLoad;  // per owner: loads made before it went
    for (int round = 0; round < 40; ++round) {
        if (owners.size() < 24 && random() % 3 != 0) {
            owners.push_back(std::make_unique<Owner>());
            alive.push_back(true);
            destroyedAtLoad.push_back(-1);
        }
        for (int k = 0; k < 3; ++k) {
            const int o = int(random() % owners.size());
            if (!alive[o]) continue;
            auto* v = ui::ImageView::create();
            v->retain();
            const int pic = int(random() % 8);
            owners[o]->loadImage(v, picture(pic));
            loads.push_back({v, o, pic});
        }
        if (random() % 4 == 0) {
            const int o = int(random() % owners.size());
            if (alive[o]) {
                owners[o].reset();  // drops its queued jobs on this thread
                alive[o] = false;
            }
        }
        testsupport::stepFrame();
    }
    ASSERT_TRUE(testsupport::stepUntil([] { return NSUI::imageLoaderQueued() == 0 && !NSUI::imageLoaderBusy(); }));
    int filled = 0, dropped = 0;
    for (const Load& l : loads) {
        const bool shown = l.view->hasTexture();
        if (alive[l.owner]) {
            EXPECT_TRUE(shown) << "every job of an owner still there is applied";
            EXPECT_EQ(l.view->getTextureFile(), picture(l.picture));
        }
        shown ? ++filled : ++dropped;
        EXPECT_EQ(l.view->getReferenceCount(), 1u) << "no job holds its view any longer";
        l.view->release();
    }
    EXPECT_GT(filled, 0);
    EXPECT_GT(dropped, 0) << "some owners went with jobs queued";
}

TEST_F(LoaderThreadedTest, AStopWithJobsQueuedJoinsTheThreadAndReleasesEveryTarget)
{
    testsupport::inFreshProcess([] { stopWithJobsQueued(); });
}

void LoaderThreadedTest::stopWithJobsQueued()
{
    auto owner = std::make_unique<Owner>();
    std::vector<ui::ImageView*> views;
    for (int round = 0; round < 10; ++round) {
        for (int k = 0; k < 5; ++k) {
            views.push_back(ui::ImageView::create());
            views.back()->retain();
            owner->loadImage(views.back(), picture(round + k));
        }
        testsupport::stepFrame();
    }
    EXPECT_GT(NSUI::imageLoaderQueued(), 0u);
    NSUI::stopImageLoader();
    EXPECT_EQ(NSUI::imageLoaderQueued(), 0u);
    EXPECT_FALSE(NSUI::imageLoaderBusy());
    testsupport::stepFrames(3);  // a texture-cache answer after the stop goes nowhere
    for (auto* v : views) {
        EXPECT_EQ(v->getReferenceCount(), 1u);
        v->release();
    }
    owner.reset();
}

}  // namespace
