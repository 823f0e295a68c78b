// The program's exit order with a live scene: the process-wide services are
// destroyed first, then the director purges the scene, whose panels, edit
// box and queued pictures must neither re-create a service nor leak.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "shell/AppDelegate.h"
#include "cocos2d.h"
#include "../nsui_messaging/messaging_test_support.h"
#include "nsui/messaging/NSHttpClient.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSLayout.h"
#include "nsui/widgets/NSProgress.h"
#include "nsui/widgets/UIControlGenerater.h"
#include "ui/UIImageView.h"
#include "../nsui_widgets/widget_scene.h"
#include "../viewkit/test_util.h"
#include "fresh_process.h"

USING_NS_CC;

namespace {

class ObservingPanel : public NSUI::NSLayout {
public:
    static ObservingPanel* create()
    {
        auto* p = new ObservingPanel();
        p->init();
        p->autorelease();
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            p, nullptr, [p](Ref*, unsigned int, NSUI::NSNotificationData*) { ++p->heard; }, 2001);
        return p;
    }
    int heard = 0;
};

void servicesGoFirstAndTheScenesLeaveNothingBehind()
{
    testsupport::ScratchDir served("exit-http");
    testsupport::RecordingServer server(served.path());
    ASSERT_TRUE(server.ok());
    const std::string dir = vktest::makeTempDir("exit-pictures");
    vktest::run("convert -size 16x16 xc:green PNG24:'" + dir + "p1.png'");
    vktest::run("convert -size 16x16 xc:green PNG24:'" + dir + "p2.png'");

    Director* director = Director::getInstance();
    Scene* scene = widgettest::openScene("exit", 640, 480);
    ASSERT_NE(scene, nullptr) << "no offscreen view (run under xvfb-run)";

    ObservingPanel* panel = ObservingPanel::create();
    scene->addChild(panel);
    panel->addChild(NSUI::NSEditBox::create(Size(200, 30), "uitoolres/white.png"));
    // A request that is in flight until the services go.
    panel->httpGet(server.url("/wait?flag=" + served.file("never")), "", "pending", "", "");
    for (int i = 0; i < 500 && server.log().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // One picture with the texture cache, one waiting behind it.
    TextureCache::getInstance()->setAsyncCompletionsHeld(true);
    for (const char* name : {"p1.png", "p2.png"}) {
        auto* image = ui::ImageView::create();
        panel->addChild(image);
        panel->loadImage(image, dir + name);
    }
    ASSERT_TRUE(widgettest::stepUntil([] { return NSUI::imageLoaderBusy(); }));
    ASSERT_NE(NSUI::NSHttpClient::existingInstance(), nullptr);

    // The client's destruction waits for the transfer in flight: let the
    // server answer it now, while it is still running.
    vktest::writeFile(served.file("never"), "x");
    purgeApplicationSingletons();
    EXPECT_EQ(NSUI::NSNotificationCenter::existingInstance(), nullptr);
    EXPECT_EQ(NSUI::NSHttpClient::existingInstance(), nullptr);
    TextureCache::getInstance()->setAsyncCompletionsHeld(false);
    director->purgeDirector();
    EXPECT_EQ(NSUI::NSNotificationCenter::existingInstance(), nullptr) << "re-created by a clean-up";
    EXPECT_EQ(NSUI::NSHttpClient::existingInstance(), nullptr) << "re-created by a clean-up";
}

TEST(ProgramExit, ServicesGoFirstAndTheScenesLeaveNothingBehind)
{
    // The exit is the process's own (the picture loader, once stopped, stays
    // stopped): the case runs in a fresh one.
    testsupport::inFreshProcess([] { servicesGoFirstAndTheScenesLeaveNothingBehind(); });
}

}  // namespace
