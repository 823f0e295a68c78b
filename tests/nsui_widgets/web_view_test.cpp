// The web page view and the page scene it is pushed in.
#include <gtest/gtest.h>

#include <string>

#include "cocos2d.h"
#include "cocostudio/CocoStudio.h"
#include "nsui/widgets/NSWebView.h"
#include "ui/UIText.h"
#include "widget_scene.h"

USING_NS_CC;

namespace webviewtest {

class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        director = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("web", Rect(0, 0, 960, 640), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen view (run under xvfb-run)";
        director->setOpenGLView(view);
        view->setDesignResolutionSize(960, 640, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 60);
        FileUtils::getInstance()->setSearchPaths({std::string(ORVEXA_SOURCE_DIR) + "/tests/nsui_widgets/fixtures/"});
        first = Scene::create();
        director->runWithScene(first);
        director->stepFrames(1);
    }
    void TearDown() override
    {
        director->purgeDirector();
        widgettest::resetEngineCaches();
    }
    Director* director = nullptr;
    Scene* first = nullptr;
};

TEST_F(WebViewTest, APageWithoutTitleOrBackIsStillPushedWithItsView)
{
    Scene* scene = Scene::create();
    Node* page = Node::create();
    NSUI::NSWebView* view = NSUI::NSWebView::pushPageScene("Help", 60, scene, page);
    ASSERT_NE(view, nullptr);
    director->stepFrames(2);
    EXPECT_EQ(director->getRunningScene(), scene);
    EXPECT_EQ(view->getParent(), page);
    EXPECT_EQ(view->getAnchorPoint(), Vec2(0, 0));
    EXPECT_EQ(view->getContentSize(), Size(960, 580));
    EXPECT_EQ(view->getLocalZOrder(), 100000);
    view->setPageText("text");
    view->setPageAddress("https://example.org/");
    EXPECT_EQ(view->getPageText(), "text");
    EXPECT_EQ(view->getPageAddress(), "https://example.org/");
    EXPECT_EQ(view->getChildrenCount(), 0) << "nothing is drawn";
}

TEST_F(WebViewTest, TheTitleShowsAndBackReturnsToThePushingScene)
{
    Scene* scene = Scene::create();
    Node* page = CSLoader::createNode("page.csb");
    ASSERT_NE(page, nullptr);
    NSUI::NSWebView* view = NSUI::NSWebView::pushPageScene("Privacy policy", 60, scene, page);
    EXPECT_TRUE(view->isFirstEntry());
    director->stepFrames(2);
    ASSERT_EQ(director->getRunningScene(), scene);
    EXPECT_FALSE(view->isFirstEntry());
    view->onEnterTransitionDidFinish();
    EXPECT_FALSE(view->isFirstEntry());
    auto* title = dynamic_cast<ui::Text*>(page->getChildByNameDeep("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->getString(), "Privacy policy");
    auto* back = dynamic_cast<ui::Widget*>(page->getChildByNameDeep("goBack"));
    ASSERT_NE(back, nullptr);
    const Vec2 at = back->convertToWorldSpace(Vec2(back->getContentSize().width / 2, back->getContentSize().height / 2));
    director->getOpenGLView()->injectTouch(GLView::TouchPhase::BEGAN, 0, at.x, 640 - at.y);
    director->getOpenGLView()->injectTouch(GLView::TouchPhase::ENDED, 0, at.x, 640 - at.y);
    director->stepFrames(2);
    EXPECT_EQ(director->getRunningScene(), first);
}

}  // namespace webviewtest
