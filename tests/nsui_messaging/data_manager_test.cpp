#include <gtest/gtest.h>

#include <fstream>

#include <string>
#include <vector>

#include "messaging_test_support.h"
#include "cocos2d.h"
#include "nsui/messaging/NSDataManager.h"

using NSUI::NSDataManager;
using NSUI::NSDatas;
using NSUI::UIHttpResponse;
using testsupport::kFrameTime;
using testsupport::stepFrame;

namespace {

class Poller : public NSDatas {
public:
    bool init() override
    {
        if (!NSDatas::init()) return false;
        NSDataManager::getInstance()->datas.pushBack(this);
        return true;
    }
    void update(float elapsed) override { ticks.push_back(elapsed); }
    void onHttpResponse(UIHttpResponse* r) override { answers.push_back(r->tag); }

    std::vector<float> ticks;
    std::vector<std::string> answers;
};

class DataManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::setUpEngine();
        NSDataManager::destroyInstance();
    }
    void TearDown() override
    {
        NSDataManager::destroyInstance();
        stepFrame();
    }
    // The frames (counted from 1) at which the poller was ticked.
    static std::vector<int> tickFrames(Poller* p, int frames)
    {
        std::vector<int> at;
        for (int i = 1; i <= frames; ++i) {
            const size_t before = p->ticks.size();
            stepFrame();
            if (p->ticks.size() != before) at.push_back(i);
        }
        return at;
    }
};

}  // namespace

TEST_F(DataManagerTest, FirstTickAfterHalfASecondThenEverySecond)
{
    auto* poller = new Poller();
    ASSERT_TRUE(poller->init());
    EXPECT_EQ(poller->targetKey, reinterpret_cast<uint64_t>(poller));
    poller->release();  // the manager keeps it
    NSDataManager* manager = NSDataManager::getInstance();
    manager->setUpdateScheduled(true);
    manager->setUpdateScheduled(true);  // twice is once
    const int perSecond = static_cast<int>(1.0f / kFrameTime);
    // The first frame after scheduling starts the clock; 0.5 s later the
    // first tick comes, then one a second.
    const int first = 1 + perSecond / 2;
    EXPECT_EQ(tickFrames(poller, first + 3 * perSecond),
              (std::vector<int>{first, first + perSecond, first + 2 * perSecond, first + 3 * perSecond}));
    for (float elapsed : poller->ticks) EXPECT_GE(elapsed, 0.5f);
    manager->setUpdateScheduled(false);
    EXPECT_TRUE(tickFrames(poller, 2 * perSecond).empty());
}

TEST_F(DataManagerTest, AfterClearNoTickAndNoAnswer)
{
    testsupport::ScratchDir dir;
    testsupport::RecordingServer server(dir.path());
    ASSERT_TRUE(server.ok());
    const std::string flag = dir.path() + "/go";

    auto* poller = new Poller();
    poller->init();
    NSDataManager* manager = NSDataManager::getInstance();
    manager->setUpdateScheduled(true);
    // One answer while registered, one request still running at clear.
    poller->httpGet(server.url("/echo?before"), "", "before", "", "");
    ASSERT_TRUE(testsupport::stepUntil([&] { return poller->answers.size() == 1; }));
    poller->httpGet(server.url("/wait?flag=" + flag), "", "running", "", "");
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (const auto& e : server.log())
            if (e.path == "/wait?flag=" + flag) return true;
        return false;
    }));
    manager->clear();
    EXPECT_FALSE(manager->scheduled);
    EXPECT_EQ(poller->getReferenceCount(), 1u);  // only ours is left
    const size_t ticks = poller->ticks.size();
    std::ofstream{flag};

    // Something asked later by another owner comes back, so the running
    // request is done by then.
    auto* other = new Poller();
    other->NSDatas::init();
    other->httpGet(server.url("/echo?after"), "", "after", "", "");
    ASSERT_TRUE(testsupport::stepUntil([&] { return other->answers.size() == 1; }));
    testsupport::stepFrames(8);
    EXPECT_EQ(poller->answers, (std::vector<std::string>{"before"}));
    EXPECT_EQ(poller->ticks.size(), ticks);
    other->release();
    poller->release();
}

TEST_F(DataManagerTest, ADataObjectWithoutInitGetsNoAnswer)
{
    testsupport::ScratchDir dir;
    testsupport::RecordingServer server(dir.path());
    ASSERT_TRUE(server.ok());
    auto* raw = new Poller();
    EXPECT_EQ(raw->targetKey, 0u);
    raw->httpGet(server.url("/echo?raw"), "", "raw", "", "");
    auto* other = new Poller();
    other->NSDatas::init();
    other->httpGet(server.url("/echo?other"), "", "other", "", "");
    ASSERT_TRUE(testsupport::stepUntil([&] { return other->answers.size() == 1; }));
    EXPECT_TRUE(raw->answers.empty());
    raw->release();
    other->release();
}
