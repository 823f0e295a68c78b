// The end of the program with a 2 x 2 browser in the running scene: the
// shell's final clean-up destroys the notification centre first, and the
// director cleans the scene afterwards. Nothing in that clean-up may make a
// second centre (it would never be freed); LeakSanitizer, which runs at
// the exit of the case's own process, reports anything left behind.
#include <gtest/gtest.h>

#include "cocos2d.h"
#include "fresh_process.h"
#include "headless_director.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "viewing_support.h"

using namespace isImageSDK;

TEST(BrowserExit, TheScenesCleanUpAfterTheCentreIsGoneMakesNoNewCentre)
{
    // The end is the process's own: the case runs in a fresh one.
    testsupport::inFreshProcess([] {
        viewing::windowlessEngine();
        testsupport::stepFrames(40);
        isImageData* data = viewing::makeOrientationPhantom(false);
        cocos2d::Scene* scene = viewing::runNewScene(2);
        auto* browser = isViewerBrowser::create();
        browser->setContentSize(cocos2d::Size(800, 600));
        scene->addChild(browser);
        browser->setImageData(data);
        browser->setTile(2, 2);
        browser->onCommand(NOTIFY_VIEWER_CMD_9068, nullptr, nullptr);  // a cine loop running
        testsupport::stepFrames(60);
        ASSERT_EQ(browser->getTiles().size(), 4u);

        NSUI::NSNotificationCenter::destroyInstance();
        testsupport::endDirector();
        EXPECT_EQ(NSUI::NSNotificationCenter::existingInstance(), nullptr);
        data->release();
    });
}
