// A grid of two viewer areas drawn by real GL: "mpr" of the orientation
// phantom on the left, an empty area with its add-series button on the
// right. Scrolling the axial cell moves the cursor of the other two cells
// to the same 3-D point.
#include <gtest/gtest.h>

#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/viewers/winManager.h"
#include "screen_support.h"

using namespace isImageSDK;

namespace {

constexpr int kWidth = 1000, kHeight = 600;

void step(int frames)
{
    testsupport::stepFrames(frames);
}

cocos2d::Vec3 cursorOf(KeyViewProperty* cell)
{
    float p[3] = {0, 0, 0};
    cell->browser()->getCursorPosition(p);
    return cocos2d::Vec3(p[0], p[1], p[2]);
}

// How much a rectangle of the frame varies: the number of distinct grey
// levels of its red channel.
int levels(const viewing::Frame& f, const cocos2d::Rect& r)
{
    bool seen[256] = {};
    int n = 0;
    for (int y = int(r.getMinY()) + 2; y < int(r.getMaxY()) - 2; ++y)
        for (int x = int(r.getMinX()) + 2; x < int(r.getMaxX()) - 2; ++x) {
            const unsigned char v = f.at(x, y)[0];
            n += seen[v] ? 0 : 1;
            seen[v] = true;
        }
    return n;
}

TEST(AreaScreen, MprAreaBesideAnEmptyAreaWithItsButton)
{
    cocos2d::Director* director = cocos2d::Director::getInstance();
    cocos2d::Scene* scene = cocos2d::Scene::create();
    director->runWithScene(scene);
    step(40);
    isImageData* phantom = viewing::makeOrientationPhantom(false);
    winManager* grid = winManager::create();
    grid->retain();
    scene->addChild(grid->getCurrentManager()->getViewerMulti());
    grid->setScene(scene);
    grid->setKey(3, nullptr);
    grid->setGridRect(cocos2d::Rect(0, 0, kWidth, kHeight));
    grid->setLayout("1x2");
    grid->updateLayout();
    appManager* left = grid->getManagers()[0];
    left->setImage(phantom, left->getViewRect(), appManager::kMpr);
    ASSERT_EQ(left->getDisplayMode(), appManager::kMpr);
    isViewerMulti* multi = left->getViewerMulti();
    std::vector<KeyViewProperty*> cells = multi->allCells();
    ASSERT_EQ(cells.size(), 3u);
    KeyViewProperty *axial = nullptr, *sagittal = nullptr, *coronal = nullptr;
    for (KeyViewProperty* c : cells)
        (c->getViewType() == 1 ? axial : c->getViewType() == 2 ? sagittal : coronal) = c;
    ASSERT_TRUE(axial && sagittal && coronal);
    step(10);

    for (int i = 0; i < 6; ++i)
        multi->sendCommand(NOTIFY_SLICE_PREVIOUS, nullptr);
    step(10);
    const cocos2d::Vec3 p = cursorOf(axial);
    EXPECT_LT(cursorOf(sagittal).distance(p), 1e-3);
    EXPECT_LT(cursorOf(coronal).distance(p), 1e-3);

    const viewing::Frame frame = viewing::readFrame("area_mpr.png");
    ASSERT_EQ(frame.width, kWidth);
    // Each of the three cells shows an image; the right area is the dark
    // background with the light button in its middle.
    for (KeyViewProperty* c : cells) {
        auto* node = dynamic_cast<cocos2d::Node*>(c->getViewer());
        const cocos2d::Rect r(node->getPosition() + multi->getPosition(), node->getContentSize());
        EXPECT_GT(levels(frame, r), 3) << c->getViewType();
    }
    const cocos2d::Rect right = grid->getManagers()[1]->getViewRect();
    const unsigned char* middle = frame.at(int(right.getMidX()), int(right.getMidY() + 27));
    EXPECT_GT(middle[0], 150);
    const unsigned char* corner = frame.at(int(right.getMinX()) + 20, int(right.getMinY()) + 20);
    EXPECT_LT(corner[0], 90);

    grid->release();
    director->replaceScene(cocos2d::Scene::create());
    step(3);
    phantom->release();
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new viewing::OffscreenEnvironment("area screen", kWidth, kHeight));
    return RUN_ALL_TESTS();
}
