// The text field: typing through the input method, its filters and limits,
// the cursor, the placeholder, the events, and the factories.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cocos2d.h"
#include "cocostudio/CocoStudio.h"
#include "nsui/io/platform/NSScreen.h"
#include "nsui/widgets/NSTextField.h"
#include "widget_scene.h"

USING_NS_CC;

namespace textfieldtest {

constexpr int kW = 960, kH = 640;

class TextFieldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        director = Director::getInstance();
        auto* view = GLViewImpl::createWithMode("field", Rect(0, 0, kW, kH), RenderMode::Offscreen);
        ASSERT_NE(view, nullptr) << "no offscreen view (run under xvfb-run)";
        director->setOpenGLView(view);
        view->setDesignResolutionSize(kW, kH, ResolutionPolicy::FIXED_HEIGHT);
        director->setFixedDeltaTime(1.0f / 60);
        FileUtils::getInstance()->setSearchPaths(
            {std::string(ORVEXA_SOURCE_DIR) + "/resources/", std::string(ORVEXA_SOURCE_DIR) + "/tests/nsui_widgets/fixtures/"});
        SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
        scene = Scene::create();
        scene->addChild(LayerColor::create(Color4B(255, 255, 255, 255)));
        director->runWithScene(scene);
        director->stepFrames(1);
    }
    void TearDown() override
    {
        NSUI::useWidgetSpriteSheet = false;
        director->purgeDirector();
        widgettest::resetEngineCaches();
    }
    NSUI::NSTextField* makeField(int inputType = 4)
    {
        auto* field = NSUI::NSTextField::create(Size(300, 30));
        field->setAnchorPoint(Vec2(0, 0));
        field->setPosition(Vec2(100, 300));
        field->inputType = inputType;
        // Size changes (3) come with every layout; the rest are kept.
        field->addEventListener([this](Ref*, NSUI::NSTextField::EventType type) {
            if (type != NSUI::NSTextField::SIZE_CHANGED) events.push_back(int(type));
        });
        scene->addChild(field);
        return field;
    }
    static void type(NSUI::NSTextField* field, const std::string& piece)
    {
        field->insertText(piece.data(), piece.size());
    }
    std::string shown(NSUI::NSTextField* field)
    {
        std::string out;
        for (size_t i = 0; i < field->getElementCount(); ++i) out += field->getElement(i)->text;
        return out;
    }
    Director* director = nullptr;
    Scene* scene = nullptr;
    std::vector<int> events;
};

TEST_F(TextFieldTest, ANewFieldShowsABlankPlaceholderAndHoldsNothing)
{
    auto* field = makeField();
    EXPECT_TRUE(field->isPlaceHolderShown());
    EXPECT_EQ(shown(field), " ");
    EXPECT_EQ(field->getString(), "");
    std::vector<int> all;
    field->addEventListener([&](Ref*, NSUI::NSTextField::EventType type) { all.push_back(int(type)); });
    field->setContentSize(Size(200, 40));
    EXPECT_EQ(all, std::vector<int>({3})) << "a size change";
    field->addEventListener(nullptr);
}

TEST_F(TextFieldTest, InputTypesAndTheLengthLimitFilterTypedPieces)
{
    struct Case {
        int inputType;
        std::vector<std::string> pieces;
        std::string result;
    };
    const std::vector<Case> cases = {
        {1, {"1", "2"}, "12"},
        {1, {"a", "1-", "3"}, "3"},
        {0, {"-", "5"}, "-5"},
        {0, {"5", "-"}, "5"},
        {2, {".", "7", ".", "."}, "7."},
        {2, {"-", "1", ".", "5", "-"}, "-1.5"},
        {3, {"1", ".", ".", "2", ".", "3"}, "1.2.3"},
        {3, {".", "1"}, "1"},
        {4, {"a b", "\xe6\xbc\xa2"}, "a b\xe6\xbc\xa2"},
        {4, {"ab\ncd"}, "ab"},
        {4, {"\n"}, ""},
    };
    for (const Case& c : cases) {
        auto* field = makeField(c.inputType);
        for (const std::string& piece : c.pieces) type(field, piece);
        EXPECT_EQ(field->getString(), c.result) << "type " << c.inputType;
        field->removeFromParent();
    }

    auto* limited = makeField();
    limited->maxLengthEnabled = true;
    limited->maxLength = 10;
    for (int i = 0; i < 11; ++i) type(limited, "x");
    EXPECT_EQ(limited->getString(), "xxxxxxxxxx");
    type(limited, "");
}

TEST_F(TextFieldTest, EditingKeepsTextCursorAndPlaceholderInStep)
{
    auto* field = makeField(1);
    type(field, "1");
    type(field, "2");
    EXPECT_EQ(events, std::vector<int>({0, 0}));
    EXPECT_EQ(field->getString(), "12");
    EXPECT_EQ(field->getCursorIndex(), 2);

    // A multi-byte character in the middle stays whole.
    auto* words = makeField();
    words->setString("ab");
    words->startEditing();
    Touch touch;
    Node* first = words->getElement(0)->node;
    touch.setTouchInfo(0, 0, 0);
    touch.setLocation(first->convertToWorldSpace(Vec2(first->getContentSize().width * 0.75f, 3)));
    words->onTouchBegan(&touch, nullptr);
    EXPECT_EQ(words->getCursorIndex(), 1);
    type(words, "\xc3\xa9");
    EXPECT_EQ(words->getString(), "a\xc3\xa9" "b");
    EXPECT_EQ(shown(words), "a\xc3\xa9" "b");

    // Before the first character nothing deletes.
    touch.setLocation(first->convertToWorldSpace(Vec2(first->getContentSize().width * 0.25f, 3)));
    words->onTouchBegan(&touch, nullptr);
    EXPECT_EQ(words->getCursorIndex(), 0);
    words->deleteBackward();
    EXPECT_EQ(words->getString(), "a\xc3\xa9" "b");

    // Deleting the only character brings the placeholder back, event 1.
    auto* single = makeField();
    single->setPlaceHolder("Name");
    type(single, "z");
    events.clear();
    single->deleteBackward();
    EXPECT_EQ(events, std::vector<int>({1}));
    EXPECT_TRUE(single->isPlaceHolderShown());
    EXPECT_EQ(shown(single), "Name");
    EXPECT_EQ(single->getString(), "");

    // A password shows its mask, keeps its text.
    auto* secret = makeField();
    secret->passwordEnabled = true;
    type(secret, "abc");
    EXPECT_EQ(shown(secret), "***");
    EXPECT_EQ(secret->getString(), "abc");

    // Texts from outside: broken UTF-8 is kept byte for byte, never overrun.
    auto* outside = makeField();
    outside->setString(std::string("a\xe6\xbc", 3));
    EXPECT_EQ(outside->getElementCount(), 3u);
    EXPECT_EQ(outside->getString(), std::string("a\xe6\xbc", 3));
    // Stray bytes that a deletion brings together stay the characters shown:
    // the text never parts from what the field shows.
    auto* stray = makeField();
    stray->setString("\xe2\x82" "x" "\xac");
    ASSERT_EQ(stray->getElementCount(), 4u);
    stray->keyPressed(EventKeyboard::KeyCode::KEY_END, 0);
    stray->keyPressed(EventKeyboard::KeyCode::KEY_LEFT_ARROW, 0);
    ASSERT_EQ(stray->getCursorIndex(), 3);
    stray->deleteBackward();
    EXPECT_EQ(stray->getElementCount(), 3u);
    EXPECT_EQ(stray->getString(), shown(stray));
    stray->keyPressed(EventKeyboard::KeyCode::KEY_HOME, 0);
    stray->keyPressed(EventKeyboard::KeyCode::KEY_RIGHT_ARROW, 0);
    ASSERT_EQ(stray->getCursorIndex(), 1);
    type(stray, "y");
    EXPECT_EQ(shown(stray), "\xe2" "y" "\x82\xac");
    EXPECT_EQ(stray->getString(), shown(stray));
}

TEST_F(TextFieldTest, FocusEventsTypingAndTheBlinkingCursor)
{
    auto* a = makeField();
    auto* b = makeField();
    std::vector<int> bEvents;
    b->addEventListener([&](Ref*, NSUI::NSTextField::EventType type) { bEvents.push_back(int(type)); });
    a->setFontSize(30);
    a->startEditing();
    EXPECT_EQ(events.back(), 5);
    director->getOpenGLView()->injectText("hi");
    EXPECT_EQ(a->getString(), "hi");
    EXPECT_EQ(b->getString(), "");

    // Enter, released while attached: event 4; b is not attached: none.
    director->getOpenGLView()->injectKey(EventKeyboard::KeyCode::KEY_KP_ENTER, true);
    director->getOpenGLView()->injectKey(EventKeyboard::KeyCode::KEY_KP_ENTER, false);
    EXPECT_EQ(events.back(), 4);
    EXPECT_TRUE(std::find(bEvents.begin(), bEvents.end(), 4) == bEvents.end());

    // The cursor turns every 0.5 s, scaled by font size / 20.
    director->stepFrames(31);
    Node* cursor = a->getScrollView()->getChildByTag(NSUI::NSTextField::kCursorTag);
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(cursor->isVisible());
    EXPECT_FLOAT_EQ(cursor->getScaleY(), 1.5f);
    EXPECT_EQ(cursor->getPosition(), a->getCursorPosition());
    director->stepFrames(30);
    EXPECT_FALSE(cursor->isVisible());
    director->stepFrames(30);
    EXPECT_TRUE(cursor->isVisible());

    // Detached: event 6, the cursor hidden and still.
    a->detachWithIME();
    EXPECT_EQ(events.back(), 6);
    EXPECT_FALSE(cursor->isVisible());
    director->stepFrames(90);
    EXPECT_FALSE(cursor->isVisible());
    director->getOpenGLView()->injectKey(EventKeyboard::KeyCode::KEY_KP_ENTER, true);
    director->getOpenGLView()->injectKey(EventKeyboard::KeyCode::KEY_KP_ENTER, false);
    EXPECT_NE(events.back(), 4);
    b->addEventListener(nullptr);
}

TEST_F(TextFieldTest, FactoriesMakeFieldsAndTexts)
{
    NSUI::UIControlGenerater generater;
    Node* form = CSLoader::createNode("form.csb");
    ASSERT_NE(form, nullptr);
    scene->addChild(form);
    auto* model = dynamic_cast<ui::TextField*>(form->getChildByName("editIP"));
    ASSERT_NE(model, nullptr);
    NSUI::NSTextField* field = generater.replaceTextField(model);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(form->getChildByName("editIP"), field);
    EXPECT_EQ(field->getPosition(), Vec2(20, 200));
    EXPECT_EQ(field->getAnchorPoint(), Vec2(0, 0.5f));
    EXPECT_EQ(field->getLocalZOrder(), 103);
    EXPECT_EQ(field->getString(), "") << "the layout's text is not copied";
    EXPECT_EQ(shown(field), "IP address");
    EXPECT_EQ(field->getElement(0)->color, Color3B(170, 170, 170));
    EXPECT_FLOAT_EQ(field->getElement(0)->fontSize, 18);
    EXPECT_EQ(generater.replaceTextField(nullptr), nullptr);

    NSUI::NSTextField* made = generater.createTextField("Port", Vec2(5, 6), 22, Vec2(0, 0));
    EXPECT_EQ(made->getContentSize().width, 150);
    EXPECT_EQ(made->getParent(), nullptr);
    EXPECT_EQ(shown(made), "Port");
    made->setString("8080");  // typed text takes the field's font size
    EXPECT_EQ(shown(made), "8080");
    EXPECT_FLOAT_EQ(made->getElement(0)->fontSize, 22);
    NSUI::NSText* label = generater.createText("centred", Vec2(10, 10), 20.7f, Vec2(0, 0), Size(200, 50));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getContentSize(), Size(200, 50));
    EXPECT_FLOAT_EQ(label->getFontSize(), 20);  // the size is truncated to a whole number
    EXPECT_EQ(label->getTextHorizontalAlignment(), TextHAlignment::CENTER);
    EXPECT_EQ(label->getTextVerticalAlignment(), TextVAlignment::CENTER);
    // Without an area the label keeps its own size and the default alignment.
    NSUI::NSText* plain = generater.createText("plain", Vec2(10, 10), 20.7f, Vec2(0, 0));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getTextHorizontalAlignment(), TextHAlignment::LEFT);
}

TEST_F(TextFieldTest, PlaceholderIsGreyAndTypedTextBlueOnScreen)
{
    auto* field = makeField();
    field->setPlaceHolder("Search");
    auto countColour = [&](const std::function<bool(const unsigned char*)>& match) {
        director->stepFrames(1);
        std::unique_ptr<Image> frame(director->readFramePixels());
        int count = 0;
        for (int y = kH - 340; y < kH - 300; ++y)
            for (int x = 100; x < 400; ++x)
                if (match(frame->getData() + (size_t(y) * kW + x) * 4)) ++count;
        return count;
    };
    auto grey = [](const unsigned char* p) { return p[0] < 200 && std::abs(p[0] - p[2]) < 8 && std::abs(p[0] - p[1]) < 8; };
    auto blue = [](const unsigned char* p) { return p[2] > 150 && p[0] < 120 && p[1] < 120; };
    EXPECT_GT(countColour(grey), 20);
    EXPECT_EQ(countColour(blue), 0);
    type(field, "Orvexa");
    EXPECT_GT(countColour(blue), 20);
    if (const char* shots = getenv("ORVEXA_TEST_SHOTS")) {
        std::unique_ptr<Image> frame(director->readFramePixels());
        frame->saveToFile(std::string(shots) + "/text_field.png", true);
    }
}

}  // namespace textfieldtest

namespace textfieldtest {

TEST_F(TextFieldTest, CursorAndBackgroundComeFromFilesOrTheSheet)
{
    for (bool sheet : {false, true}) {
        NSUI::useWidgetSpriteSheet = sheet;
        auto* field = makeField();
        field->createBackground();
        field->startEditing();
        director->stepFrames(31);
        auto* cursor = dynamic_cast<Sprite*>(field->getScrollView()->getChildByTag(NSUI::NSTextField::kCursorTag));
        ASSERT_NE(cursor, nullptr) << sheet;
        EXPECT_EQ(cursor->getContentSize(), Size(2, 20)) << sheet;
        // The focus picture while attached, the normal one after.
        Node* background = nullptr;
        for (Node* child : field->getChildren())
            if (dynamic_cast<ui::Scale9Sprite*>(child)) background = child;
        ASSERT_NE(background, nullptr) << sheet;
        EXPECT_EQ(background->getContentSize(), Size(300 + 14, field->getContentSize().height + 15)) << sheet;
        // The same place focused and not: 7 points round the sides, 8 below.
        const Rect focused = background->getBoundingBox();
        EXPECT_EQ(focused, Rect(-7, -8, 314, field->getContentSize().height + 15)) << sheet;
        field->detachWithIME();
        EXPECT_EQ(background->getBoundingBox(), focused) << sheet;
        field->removeFromParent();
    }
}

}  // namespace textfieldtest

namespace textfieldtest {

// Editing keys as the engine delivers them: key presses through the window's
// input (arrows, Home, End, Backspace, Delete, Ctrl+A) and typed text through
// the input method, on a field holding "11112" with the cursor at its end.
// Steps: "<End>", "<Home>", "<Left>", "<Right>", "<BS>", "<Del>", "<^A>";
// anything else is typed.
TEST_F(TextFieldTest, EditingKeysMoveTheCursorDeleteAndReplaceASelection)
{
    using Key = EventKeyboard::KeyCode;
    struct Case {
        int inputType;
        int maxLength;  // 0: no limit
        std::vector<std::string> steps;
        std::string text;
        int cursor;
        bool placeholder;
    };
    const std::vector<Case> cases = {
        {4, 0, {"<End>", "<BS>", "<BS>", "<BS>", "<BS>", "<BS>", "4242"}, "4242", 4, false},
        {4, 0, {"<^A>", "4242"}, "4242", 4, false},
        {4, 0, {"<Home>", "<Del>"}, "1112", 0, false},
        {4, 0, {"<Left>", "<Left>", "<BS>", "9"}, "11912", 3, false},
        {4, 0, {"<Home>", "<Right>", "<Right>", "<Right>", "<Right>", "<Del>"}, "1111", 4, false},
        {4, 0, {"<End>", "<Del>", "<Right>"}, "11112", 5, false},
        {4, 0, {"<Home>", "<Left>", "<BS>"}, "11112", 0, false},
        {4, 0, {"<^A>", "<Del>"}, "", 0, true},
        {4, 0, {"<^A>", "<BS>", "7"}, "7", 1, false},
        {4, 0, {"<^A>", "<Left>", "3"}, "111132", 5, false},
        {4, 0, {"<^A>", "<Home>", "3"}, "311112", 1, false},
        {1, 0, {"<^A>", "a", "8"}, "8", 1, false},
        {0, 0, {"<^A>", "-"}, "-", 1, false},
        {0, 0, {"<Home>", "-"}, "11112", 0, false},
        {1, 5, {"<^A>", "4"}, "4", 1, false},
        {1, 5, {"<Home>", "4"}, "11112", 0, false},
        {4, 0, {"<Home>", "<Right>", "\xc3\xa9", "<Right>", "<BS>", "<Left>", "<Del>"}, "1112", 1, false},
    };
    GLView* view = director->getOpenGLView();
    auto press = [&](Key key) {
        view->injectKey(key, true);
        view->injectKey(key, false);
    };
    for (const Case& c : cases) {
        std::string steps;
        for (const std::string& s : c.steps) steps += s + " ";
        SCOPED_TRACE(steps);
        auto* field = makeField(c.inputType);
        field->maxLengthEnabled = c.maxLength > 0;
        field->maxLength = c.maxLength;
        field->setString("11112");
        field->startEditing();
        for (const std::string& step : c.steps) {
            if (step == "<End>") press(Key::KEY_END);
            else if (step == "<Home>") press(Key::KEY_HOME);
            else if (step == "<Left>") press(Key::KEY_LEFT_ARROW);
            else if (step == "<Right>") press(Key::KEY_RIGHT_ARROW);
            else if (step == "<BS>") press(Key::KEY_BACKSPACE);
            else if (step == "<Del>") press(Key::KEY_DELETE);
            else if (step == "<^A>") {
                view->injectKey(Key::KEY_LEFT_CTRL, true);
                press(Key::KEY_A);
                view->injectKey(Key::KEY_LEFT_CTRL, false);
            } else view->injectText(step);
        }
        EXPECT_EQ(field->getString(), c.text);
        EXPECT_EQ(shown(field), c.placeholder ? " " : c.text) << "what is drawn follows the text";
        EXPECT_EQ(field->getCursorIndex(), c.cursor);
        EXPECT_EQ(field->isPlaceHolderShown(), c.placeholder);
        EXPECT_EQ(field->getCursorPosition(), field->getElementPosition(c.cursor)) << "the cursor is drawn there";
        field->detachWithIME();
        field->removeFromParent();
    }
    // Pictures to look at: the cursor between characters, then the selection.
    if (const char* shots = getenv("ORVEXA_TEST_SHOTS")) {
        auto* field = makeField();
        field->createBackground();
        field->setString("11112");
        field->startEditing();
        for (Key key : {Key::KEY_HOME, Key::KEY_RIGHT_ARROW, Key::KEY_RIGHT_ARROW}) press(key);
        director->stepFrames(31);
        std::unique_ptr<Image>(director->readFramePixels())->saveToFile(std::string(shots) + "/text_field_caret.png", true);
        view->injectKey(Key::KEY_LEFT_CTRL, true);
        press(Key::KEY_A);
        view->injectKey(Key::KEY_LEFT_CTRL, false);
        director->stepFrames(1);
        std::unique_ptr<Image>(director->readFramePixels())->saveToFile(std::string(shots) + "/text_field_selected.png", true);
        field->detachWithIME();
    }
}

TEST_F(TextFieldTest, SelectAllIsShownAndClearedAndReportedAsOneDeletion)
{
    using Key = EventKeyboard::KeyCode;
    GLView* view = director->getOpenGLView();
    auto* field = makeField();
    field->setString("11112");
    field->startEditing();
    events.clear();
    view->injectKey(Key::KEY_LEFT_CTRL, true);
    view->injectKey(Key::KEY_A, true);
    view->injectKey(Key::KEY_A, false);
    view->injectKey(Key::KEY_LEFT_CTRL, false);
    EXPECT_TRUE(field->isAllSelected());
    Node* band = field->getScrollView()->getChildByTag(NSUI::NSTextField::kSelectionTag);
    ASSERT_NE(band, nullptr) << "the selection is drawn";
    EXPECT_FLOAT_EQ(band->getContentSize().width, field->getElementPosition(5).x - field->getElementPosition(0).x);
    // A cursor move drops it; without Ctrl the key is a plain letter for the
    // input method: no selection.
    view->injectKey(Key::KEY_END, true);
    EXPECT_FALSE(field->isAllSelected());
    EXPECT_EQ(field->getScrollView()->getChildByTag(NSUI::NSTextField::kSelectionTag), nullptr);
    view->injectKey(Key::KEY_A, true);
    EXPECT_FALSE(field->isAllSelected());
    view->injectKey(Key::KEY_LEFT_CTRL, true);
    view->injectKey(Key::KEY_A, true);
    view->injectKey(Key::KEY_LEFT_CTRL, false);
    view->injectKey(Key::KEY_DELETE, true);
    EXPECT_EQ(events, std::vector<int>({1})) << "one deletion for the whole text";
    EXPECT_EQ(field->getScrollView()->getChildByTag(NSUI::NSTextField::kSelectionTag), nullptr);
    // Detached, the keys do nothing to the field.
    field->setString("12");
    field->detachWithIME();
    view->injectKey(Key::KEY_HOME, true);
    view->injectKey(Key::KEY_BACKSPACE, true);
    EXPECT_EQ(field->getString(), "12");
}

// Clicks, as the window delivers them: the whole drawn box (the background
// reaches 7 points past each side and 8 below) focuses; right of the text
// the cursor goes to the end, left of it to the start.
// When the keyboard goes to another field (a click there, which that field
// swallows, or its editing started by the page), the first field shows itself
// unfocused: the normal box, no blinking cursor, no selection, the detach
// event, and Enter no longer reported by it. Only one field looks focused.
TEST_F(TextFieldTest, TheKeyboardMovingToAnotherFieldUnfocusesTheFirst)
{
    struct Case {
        const char* what;
        bool click;  // else the other field's editing is started
    };
    const std::vector<Case> cases = {{"a click in the other field", true}, {"the other field starts editing", false}};
    auto backgroundOf = [](NSUI::NSTextField* field) -> ui::Scale9Sprite* {
        for (Node* child : field->getChildren())
            if (auto* box = dynamic_cast<ui::Scale9Sprite*>(child)) return box;
        return nullptr;
    };
    GLView* view = director->getOpenGLView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* first = makeField();
        first->createBackground();
        auto* second = NSUI::NSTextField::create(Size(300, 30));
        second->setAnchorPoint(Vec2(0, 0));
        second->setPosition(Vec2(100, 150));
        second->setTouchSwallow();
        second->createBackground();
        scene->addChild(second, 10);
        std::vector<int> secondEvents;
        second->addEventListener([&](Ref*, NSUI::NSTextField::EventType type) {
            if (type != NSUI::NSTextField::SIZE_CHANGED) secondEvents.push_back(int(type));
        });
        Texture2D* unfocused = backgroundOf(first)->getTexture();
        first->setString("11112");
        first->startEditing();
        view->injectKey(EventKeyboard::KeyCode::KEY_LEFT_CTRL, true);
        view->injectKey(EventKeyboard::KeyCode::KEY_A, true);
        view->injectKey(EventKeyboard::KeyCode::KEY_A, false);
        view->injectKey(EventKeyboard::KeyCode::KEY_LEFT_CTRL, false);
        ASSERT_TRUE(first->isAllSelected());
        ASSERT_NE(backgroundOf(first)->getTexture(), unfocused);
        director->stepFrames(31);
        events.clear();

        if (c.click) {
            const Vec2 world = second->convertToWorldSpace(Vec2(150, 15));
            const float px = world.x * view->getScaleX();
            const float py = view->getFrameSize().height - world.y * view->getScaleY();
            view->injectTouch(GLView::TouchPhase::BEGAN, 0, px, py);
            view->injectTouch(GLView::TouchPhase::ENDED, 0, px, py);
        } else {
            second->startEditing();
        }
        ASSERT_EQ(IMEDispatcher::sharedDispatcher()->getAttachedDelegate(), second);
        EXPECT_EQ(events, std::vector<int>{6}) << "the first field reports losing the keyboard once";
        EXPECT_EQ(backgroundOf(first)->getTexture(), unfocused) << "the first field still draws the focus box";
        EXPECT_NE(backgroundOf(second)->getTexture(), unfocused);
        EXPECT_FALSE(first->isAllSelected());
        // The first field's cursor stays hidden while the second one blinks.
        Node* firstCursor = first->getScrollView()->getChildByTag(NSUI::NSTextField::kCursorTag);
        for (int step = 0; step < 4; ++step) {
            director->stepFrames(30);
            EXPECT_TRUE(firstCursor == nullptr || !firstCursor->isVisible()) << "a cursor blinks in the first field";
        }
        Node* secondCursor = second->getScrollView()->getChildByTag(NSUI::NSTextField::kCursorTag);
        EXPECT_NE(secondCursor, nullptr);
        // Typing and Enter belong to the second field alone.
        view->injectText("42");
        EXPECT_EQ(first->getString(), "11112");
        EXPECT_EQ(second->getString(), "42");
        view->injectKey(EventKeyboard::KeyCode::KEY_KP_ENTER, true);
        view->injectKey(EventKeyboard::KeyCode::KEY_KP_ENTER, false);
        EXPECT_TRUE(std::find(events.begin(), events.end(), 4) == events.end()) << "Enter reported by the first field";
        EXPECT_TRUE(std::find(secondEvents.begin(), secondEvents.end(), 4) != secondEvents.end());
        second->detachWithIME();
        second->addEventListener(nullptr);
        second->removeFromParent();
        first->removeFromParent();
        events.clear();
    }
}

TEST_F(TextFieldTest, AClickInTheDrawnBoxFocusesAndPlacesTheCursor)
{
    struct Case {
        const char* what;
        float x, y;  // field space
        bool focused;
        int cursor;
    };
    const float w = 300;  // the field is 300 x 30
    const std::vector<Case> cases = {
        {"right of the text", 250, 15, true, 5},
        {"past the text area, in the box", w + 5, 15, true, 5},
        {"left margin of the box", -5, 15, true, 0},
        {"below the text area, in the box", 250, -6, true, 5},
        {"outside the box on the right", w + 9, 15, false, -1},
        {"outside the box below", 250, -10, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* field = makeField();
        field->createBackground();
        field->setString("11112");
        field->startEditing();
        GLView* view = director->getOpenGLView();
        for (auto key : {EventKeyboard::KeyCode::KEY_HOME, EventKeyboard::KeyCode::KEY_RIGHT_ARROW,
                         EventKeyboard::KeyCode::KEY_RIGHT_ARROW})
            view->injectKey(key, true);
        field->detachWithIME();
        ASSERT_EQ(field->getCursorIndex(), 2);
        events.clear();
        const Vec2 world = field->convertToWorldSpace(Vec2(c.x, c.y));
        const float px = world.x * view->getScaleX();
        const float py = view->getFrameSize().height - world.y * view->getScaleY();
        view->injectTouch(GLView::TouchPhase::BEGAN, 0, px, py);
        view->injectTouch(GLView::TouchPhase::ENDED, 0, px, py);
        EXPECT_EQ(IMEDispatcher::sharedDispatcher()->getAttachedDelegate() == field, c.focused);
        if (c.focused) {
            EXPECT_EQ(events.front(), 5);
            EXPECT_EQ(field->getCursorIndex(), c.cursor);
        }
        field->detachWithIME();
        field->removeFromParent();
    }
}

}  // namespace textfieldtest
