// The feedback page in a windowless view with the program's own resources:
// the scene's layout, title and view geometry, the page text with its script
// folder filled in (read again on every entry), a page without marks, a
// missing page, and "goBack" returning to the scene before it.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CCDirector.h"
#include "CCEvent.h"
#include "CCFileUtils.h"
#include "CCScene.h"
#include "cloud/pages/advice.h"
#include "fake_servers.h"
#include "headless_director.h"
#include "ui/UIButton.h"
#include "ui/UIText.h"

namespace {

namespace fs = std::filesystem;

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

advice* findView(cocos2d::Node* node)
{
    if (auto* view = dynamic_cast<advice*>(node)) return view;
    for (cocos2d::Node* child : node->getChildren())
        if (advice* view = findView(child)) return view;
    return nullptr;
}

class AdvicePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::headlessDirectorWithView(1280, 800);
        files()->setWritablePath(dir.path() + "/writable/");
        saved = files()->getSearchPaths();
        pages = dir.path() + "/pages/";
        fs::create_directories(pages + "pay");
        const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
        files()->setSearchPaths({pages, resources + "res/pad", resources + "app", resources});
        base = cocos2d::Scene::create();
        cocos2d::Director::getInstance()->runWithScene(base);
        testsupport::stepFrames(2);
    }
    void TearDown() override
    {
        files()->setSearchPaths(saved);
        testsupport::endDirector();
    }
    static cocos2d::FileUtils* files() { return cocos2d::FileUtils::getInstance(); }

    // Pushes a new feedback scene and lets its entry finish.
    advice* enter()
    {
        cocos2d::Scene* scene = advice::createScene();
        EXPECT_NE(scene, nullptr);
        if (!scene) return nullptr;
        cocos2d::Director::getInstance()->pushScene(scene);
        testsupport::stepFrames(3);
        EXPECT_EQ(cocos2d::Director::getInstance()->getRunningScene(), scene);
        return findView(scene);
    }

    fakes::TempDir dir;
    std::vector<std::string> saved;
    std::string pages;
    cocos2d::Scene* base = nullptr;
};

TEST_F(AdvicePageTest, SceneLayoutTitleAndView)
{
    advice* view = enter();
    ASSERT_NE(view, nullptr);
    cocos2d::Scene* scene = cocos2d::Director::getInstance()->getRunningScene();
    auto* title = dynamic_cast<cocos2d::ui::Text*>(scene->getChildByNameDeep("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->getString(), "Advice");
    const cocos2d::Size window = cocos2d::Director::getInstance()->getWinSize();
    EXPECT_EQ(view->getContentSize().width, window.width);
    EXPECT_EQ(view->getContentSize().height, window.height - 100);
    EXPECT_EQ(view->getPosition(), cocos2d::Vec2(0, 0));
    EXPECT_EQ(view->getAnchorPoint(), cocos2d::Vec2(0, 0));
    EXPECT_FALSE(view->isFirstEntry());
    EXPECT_TRUE(view->isVisible());
    // The program's own page names its scripts through the script folder.
    EXPECT_GE(count(view->getPageText(), files()->getWritablePath() + "vo/tmp/res/js/"), 1u);
    EXPECT_EQ(count(view->getPageText(), "JS_URL"), 0u);

    // "goBack" returns to the scene before.
    auto* back = dynamic_cast<cocos2d::ui::Widget*>(scene->getChildByNameDeep("goBack"));
    ASSERT_NE(back, nullptr);
    cocos2d::Touch touch;
    const cocos2d::Vec2 at =
        back->convertToWorldSpace(cocos2d::Vec2(back->getContentSize().width / 2, back->getContentSize().height / 2));
    touch.setTouchInfo(0, at.x, at.y);
    ASSERT_TRUE(back->onTouchBegan(&touch, nullptr));
    back->onTouchEnded(&touch, nullptr);
    testsupport::stepFrames(3);
    EXPECT_EQ(cocos2d::Director::getInstance()->getRunningScene(), base);
}

TEST_F(AdvicePageTest, PageTextIsReadOnEveryEntry)
{
    const std::string folder = files()->getWritablePath() + "vo/tmp/res/js";
    const struct {
        const char* page;  // nullptr: no page file
        std::string expect;
    } cases[] = {
        {"<script src=\"JS_URL/a.js\"></script><script src=\"JS_URL/b.js\"></script>JS_URLJS_URL",
         "<script src=\"" + folder + "/a.js\"></script><script src=\"" + folder + "/b.js\"></script>" + folder +
             folder},
        {"<html>no marks</html>\n", "<html>no marks</html>\n"},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page ? c.page : "(missing)");
        fs::remove(pages + "pay/advice.htm");
        if (c.page) {
            ASSERT_TRUE(fakes::writeFile(pages + "pay/advice.htm", c.page));
        } else {
            // Without the program's own page either.
            const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
            files()->setSearchPaths({pages, resources + "res/pad"});
        }
        advice* view = enter();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->getPageText(), c.expect);
        cocos2d::Director::getInstance()->popScene();
        testsupport::stepFrames(2);
    }
    // The same scene entered again (a scene pushed over it and popped) reads
    // the file again.
    files()->setSearchPaths({pages, std::string(ORVEXA_SOURCE_DIR) + "/resources/res/pad"});
    ASSERT_TRUE(fakes::writeFile(pages + "pay/advice.htm", "first JS_URL"));
    advice* view = enter();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getPageText(), "first " + folder);
    ASSERT_TRUE(fakes::writeFile(pages + "pay/advice.htm", "second"));
    cocos2d::Director::getInstance()->pushScene(cocos2d::Scene::create());
    testsupport::stepFrames(2);
    cocos2d::Director::getInstance()->popScene();
    testsupport::stepFrames(3);
    EXPECT_EQ(view->getPageText(), "second");
    // A path that itself holds the mark is not filled again.
    EXPECT_EQ(advice::fillScriptFolder("xJS_URLy", "/p/JS_URL"), "x/p/JS_URLy");
}

}  // namespace
