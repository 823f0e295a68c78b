// The rich text: one element per character, lines wrapping at the width,
// hit tests between characters, and UTF-8 texts from outside.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "nsui/widgets/NSRichText.h"
#include "nsui/widgets/NSUtf8.h"
#include "widget_scene.h"

USING_NS_CC;

namespace richtexttest {

const char* kMono = "DejaVu Sans Mono";

class RichTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        director = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("rich", Rect(0, 0, 960, 640), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen view (run under xvfb-run)";
        director->setOpenGLView(view);
        view->setDesignResolutionSize(960, 640, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 60);
        scene = Scene::create();
        director->runWithScene(scene);
        director->stepFrames(1);
    }
    void TearDown() override
    {
        director->purgeDirector();
        widgettest::resetEngineCaches();
    }

    NSUI::NSRichText* makeText(float width, const std::string& text)
    {
        auto* rich = NSUI::NSRichText::create();
        rich->setContentSize(Size(width, 0));
        rich->setPosition(Vec2(100, 300));
        scene->addChild(rich);
        rich->pushBackElement(NSUI::NSRichElementText::create(1, text, kMono, 20, Color3B(20, 20, 20), 255), true);
        return rich;
    }
    float glyphWidth()
    {
        Label* probe = Label::createWithSystemFont("a", kMono, 20);
        return probe->getContentSize().width;
    }
    // A touch at a point of the element's node, in its node space.
    Touch* touchAt(NSUI::NSRichText* rich, int index, float fx)
    {
        Node* node = rich->getElement(index)->node;
        const Vec2 world = node->convertToWorldSpace(Vec2(node->getContentSize().width * fx, 2));
        touch.setTouchInfo(0, 0, 0);
        touch.setLocation(world);
        return &touch;
    }
    Director* director = nullptr;
    Scene* scene = nullptr;
    Touch touch;
};

TEST_F(RichTextTest, ATextBecomesOneElementPerCharacterInOrder)
{
    NSUI::NSRichText* rich = makeText(300, "abc");
    ASSERT_EQ(rich->getElementCount(), 3u);
    EXPECT_EQ(rich->getElement(0)->text, "a");
    EXPECT_EQ(rich->getElement(1)->text, "b");
    EXPECT_EQ(rich->getElement(2)->text, "c");
    EXPECT_EQ(rich->getElement(1)->tag, 2);
    EXPECT_EQ(rich->getElement(2)->tag, 3);
    rich->insertElement(NSUI::NSRichElementText::create(9, "XY", kMono, 20, Color3B::BLACK, 255), 1, true);
    std::string order;
    for (size_t i = 0; i < rich->getElementCount(); ++i) order += rich->getElement(i)->text;
    EXPECT_EQ(order, "aXYbc");
}

TEST_F(RichTextTest, LinesWrapAtTheWidthTopLineFirst)
{
    const float w = glyphWidth();
    ASSERT_GT(w, 1);
    NSUI::NSRichText* rich = makeText(std::floor(3.5f * w), "abcd");
    const Vec2 first = rich->getElementPosition(0);
    const Vec2 third = rich->getElementPosition(2);
    const Vec2 fourth = rich->getElementPosition(3);
    EXPECT_FLOAT_EQ(third.y, first.y) << "three characters on the first line";
    EXPECT_FLOAT_EQ(fourth.x, 0);
    EXPECT_LT(fourth.y, first.y) << "the fourth on a line below";
    // Past the end: the right edge of the last character, on its line.
    const Vec2 end = rich->getElementPosition(99);
    EXPECT_FLOAT_EQ(end.y, fourth.y);
    EXPECT_NEAR(end.x, w, 0.01);
}

TEST_F(RichTextTest, ATallTextKeepsTheViewHeightAndScrollsTheRest)
{
    NSUI::NSRichText* rich = makeText(60, "abcdefghijklmnopqrstuvwxyz0123456789");
    EXPECT_FLOAT_EQ(rich->getContentSize().height, 100);
    EXPECT_GT(rich->getScrollView()->getInnerContainerSize().height, 100);
}

TEST_F(RichTextTest, TouchesPointBetweenCharacters)
{
    auto* empty = NSUI::NSRichText::create();
    scene->addChild(empty);
    touch.setTouchInfo(0, 10, 10);
    EXPECT_EQ(empty->getElementIndexAt(&touch), -1);

    NSUI::NSRichText* rich = makeText(300, "abcd");
    EXPECT_EQ(rich->getElementIndexAt(touchAt(rich, 2, 0.75f)), 3) << "right half of the third";
    EXPECT_EQ(rich->getElementIndexAt(touchAt(rich, 0, 0.25f)), 0) << "left half of the first";
    touch.setLocation(Vec2(900, 600));
    EXPECT_EQ(rich->getElementIndexAt(&touch), 4) << "beside all characters";
}

TEST_F(RichTextTest, RemovingEverythingAlsoRemovesNodesOfSubclasses)
{
    NSUI::NSRichText* rich = makeText(300, "abc");
    rich->getScrollView()->addChild(Sprite::create(), 5, 9824);
    rich->removeElement(1);
    EXPECT_EQ(rich->getElementCount(), 2u);
    rich->removeAllElements();
    EXPECT_EQ(rich->getElementCount(), 0u);
    EXPECT_EQ(rich->getScrollView()->getInnerContainer()->getChildrenCount(), 0);
}

TEST(Utf8Characters, NeverReadPastTheEndAndKeepCharactersWhole)
{
    struct Case {
        std::string text;
        std::vector<std::string> characters;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"abc", {"a", "b", "c"}},
        {"a\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80", {"a", "\xc3\xa9", "\xe6\xbc\xa2", "\xf0\x9f\x98\x80"}},
        {"\xff" "a", {"\xff", "a"}},                         // no valid start
        {"a\xe6\xbc", {"a", "\xe6", "\xbc"}},                // cut inside a character
        {"\xc3" "a", {"\xc3", "a"}},                          // lead without its continuation
        {"\xc0\xaf", {"\xc0", "\xaf"}},                       // overlong form
    };
    for (const Case& c : cases) EXPECT_EQ(NSUI::utf8Characters(c.text), c.characters) << c.text;
}

}  // namespace richtexttest
