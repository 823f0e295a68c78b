// The edit box as a desktop edit control: key and mouse sequences against
// the text, caret and selection they leave; clipboard, limits and password;
// a single-line field that scrolls and clips; colours from a layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "ui_env.h"

USING_NS_CC;
using namespace cocos2d::ui;

namespace {

using Key = EventKeyboard::KeyCode;

GLView* view()
{
    return Director::getInstance()->getOpenGLView();
}

const Vec2 kBoxPos(300, 300);
const Size kBoxSize(400, 40);
const int kFontSize = 20;

// The world x of the boundary before character i of the shown text, from a
// label of the box's font (independent of the box's own measuring).
float boundaryX(EditBox* box, int i)
{
    std::string shown = box->getText();
    size_t bytes = 0;
    for (int n = 0; bytes < shown.size(); ++bytes) {
        if ((static_cast<unsigned char>(shown[bytes]) & 0xC0) != 0x80) {
            if (n == i)
                break;
            ++n;
        }
    }
    auto* label = Label::createWithSystemFont(shown.substr(0, bytes), "", float(kFontSize));
    float left = box->convertToWorldSpace(Vec2(0, 0)).x;
    return left + 5 - box->getScrollOffset() + (bytes ? label->getContentSize().width : 0);
}

void key(Key k, int modifiers)
{
    if (modifiers & KEY_MOD_SHIFT)
        view()->injectKey(Key::KEY_LEFT_SHIFT, true);
    if (modifiers & KEY_MOD_CONTROL)
        view()->injectKey(Key::KEY_LEFT_CTRL, true);
    view()->injectKey(k, true);
    view()->injectKey(k, false);
    if (modifiers & KEY_MOD_CONTROL)
        view()->injectKey(Key::KEY_LEFT_CTRL, false);
    if (modifiers & KEY_MOD_SHIFT)
        view()->injectKey(Key::KEY_LEFT_SHIFT, false);
}

Key keyNamed(const std::string& name)
{
    static const std::map<std::string, Key> keys = {{"Left", Key::KEY_LEFT_ARROW}, {"Right", Key::KEY_RIGHT_ARROW},
        {"Home", Key::KEY_HOME}, {"End", Key::KEY_END}, {"Delete", Key::KEY_DELETE},
        {"Backspace", Key::KEY_BACKSPACE}, {"A", Key::KEY_A}, {"C", Key::KEY_C}, {"X", Key::KEY_X},
        {"V", Key::KEY_V}, {"Enter", Key::KEY_ENTER}};
    auto it = keys.find(name);
    EXPECT_NE(it, keys.end()) << name;
    return it == keys.end() ? Key::KEY_NONE : it->second;
}

// Runs one step of a sequence:
//   "'text"        typed (committed) text
//   "Left", "S+Left", "C+V", "C+S+Right" ... keys with Shift/Ctrl
//   "press 3", "drag 5", "release 5", "S+press 4"  the mouse at a boundary
//   "clip=text"    puts text on the clipboard
void step(EditBox* box, const std::string& s)
{
    if (s[0] == '\'') {
        view()->injectText(s.substr(1));
        return;
    }
    if (s.compare(0, 5, "clip=") == 0) {
        view()->setClipboardText(s.substr(5));
        return;
    }
    std::string rest = s;
    int modifiers = 0;
    for (;;) {
        if (rest.compare(0, 2, "S+") == 0)
            modifiers |= KEY_MOD_SHIFT;
        else if (rest.compare(0, 2, "C+") == 0)
            modifiers |= KEY_MOD_CONTROL;
        else
            break;
        rest = rest.substr(2);
    }
    std::istringstream words(rest);
    std::string verb;
    int at = 0;
    words >> verb;
    if (verb == "press" || verb == "drag" || verb == "release") {
        words >> at;
        float x = boundaryX(box, at);
        float y = 640 - kBoxPos.y; // window pixels, y down
        if (modifiers & KEY_MOD_SHIFT)
            view()->injectKey(Key::KEY_LEFT_SHIFT, true);
        auto phase = verb == "press" ? GLView::TouchPhase::BEGAN
            : verb == "drag"         ? GLView::TouchPhase::MOVED
                                     : GLView::TouchPhase::ENDED;
        view()->injectMouse(0, phase, x, y);
        if (modifiers & KEY_MOD_SHIFT)
            view()->injectKey(Key::KEY_LEFT_SHIFT, false);
        return;
    }
    key(keyNamed(verb), modifiers);
}

struct Case
{
    const char* name;
    std::vector<std::string> steps;
    std::string text;
    int caret, selFrom, selTo;
    int maxLength = 0;
    bool password = false;
    std::string clipboardAfter = "\x01"; // "\x01": not checked
};

EditBox* focusedBox(Scene* scene, const Case& c)
{
    auto* box = EditBox::create(kBoxSize, Scale9Sprite::create("frame9.png"));
    box->setPosition(kBoxPos);
    box->setFontSize(kFontSize);
    box->setMaxLength(c.maxLength);
    if (c.password)
        box->setInputFlag(EditBox::InputFlag::PASSWORD);
    scene->addChild(box);
    uitest::frames(1);
    uitest::click(kBoxPos);
    return box;
}

TEST(EditBoxEditing, KeyAndMouseSequencesGiveTextCaretAndSelection)
{
    const std::string cn = "\xe4\xb8\xad\xe6\x96\x87";       // 中文
    const std::string e = "\xc3\xa9";                          // é
    const std::string six = "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6\xe6\xb5\x8b\xe8\xaf\x95"; // 中文字符测试
    const std::vector<Case> cases = {
        {"insert between characters", {"'192.168.0.1", "Left", "Left", "'9"}, "192.168.09.1", 10, 10, 10},
        {"delete at the caret", {"'hello", "Home", "Delete"}, "ello", 0, 0, 0},
        {"delete at the end does nothing", {"'abc", "Delete"}, "abc", 3, 3, 3},
        {"backspace before the caret", {"'abc", "Home", "Right", "Backspace"}, "bc", 0, 0, 0},
        {"backspace at the start does nothing", {"'abc", "Home", "Backspace"}, "abc", 0, 0, 0},
        {"end after home", {"'abc", "Home", "End", "'d"}, "abcd", 4, 4, 4},
        {"multi-byte characters move as one", {"'a" + e + "b", "Left", "Left", "Backspace"}, "" + e + "b", 0, 0, 0},
        {"shift+left selects", {"'hello", "Left", "S+Left", "S+Left"}, "hello", 2, 2, 4},
        {"typing replaces the selection", {"'hello", "Left", "S+Left", "S+Left", "'XY"}, "heXYo", 4, 4, 4},
        {"left collapses a selection to its start", {"'hello", "S+Left", "S+Left", "Left"}, "hello", 3, 3, 3},
        {"right collapses a selection to its end", {"'hello", "Home", "S+Right", "S+Right", "Right"}, "hello", 2, 2, 2},
        {"shift+home selects to the start", {"'hello world", "Left", "S+Home"}, "hello world", 0, 0, 10},
        {"shift+end selects to the end", {"'abc", "Home", "Right", "S+End"}, "abc", 3, 1, 3},
        {"ctrl+a then type", {"'abc", "C+A", "'z"}, "z", 1, 1, 1},
        {"backspace deletes the selection", {"'abcdef", "S+Left", "S+Left", "Backspace"}, "abcd", 4, 4, 4},
        {"delete deletes the selection", {"'abcdef", "Home", "S+Right", "Delete"}, "bcdef", 0, 0, 0},
        {"ctrl+left and right by words", {"'one two three", "C+Left", "C+Left", "C+Right"}, "one two three", 8, 8, 8},
        {"copy and paste", {"'abc", "C+A", "C+C", "End", "C+V"}, "abcabc", 6, 6, 6, 0, false, "abc"},
        {"cut and paste", {"'abcdef", "Home", "S+Right", "S+Right", "S+Right", "C+X", "End", "C+V"}, "defabc", 6, 6, 6,
            0, false, "abc"},
        {"multi-byte paste over a selection", {"clip=" + cn + e, "'abcdef", "Home", "Right", "S+Right", "S+Right", "C+V"},
            "a" + cn + e + "def", 4, 4, 4},
        {"paste past the maximum length is cut at a character", {"clip=" + six, "'12345", "C+V"},
            "12345" + six.substr(0, 9), 8, 8, 8, 8},
        {"paste over a selection has the selection's room", {"clip=" + six, "'12345678", "S+Left", "S+Left", "C+V"},
            "123456" + six.substr(0, 6), 8, 8, 8, 8},
        {"paste stops at the first line break", {"clip=line1\nline2", "'>", "C+V"}, ">line1", 6, 6, 6},
        {"typing past the maximum length", {"'abcd", "'e"}, "abc", 3, 3, 3, 3},
        {"password: copy and cut leave the clipboard", {"clip=keep", "'secret", "C+A", "C+C", "C+X"}, "secret", 6, 0, 6,
            0, true, "keep"},
        {"password: paste is masked and limited", {"clip=p" + e + "ss", "'x", "C+V"}, "xp" + e + "s", 4, 4, 4, 4, true},
        {"click places the caret", {"'abcdef", "press 2", "release 2", "'X"}, "abXcdef", 3, 3, 3},
        {"drag selects", {"'abcdef", "press 1", "drag 3", "drag 4", "release 4", "'Z"}, "aZef", 2, 2, 2},
        {"drag backwards selects", {"'abcdef", "press 5", "drag 2", "release 2"}, "abcdef", 2, 2, 5},
        {"shift+click extends the selection", {"'abcdef", "Home", "S+press 3", "release 3"}, "abcdef", 3, 0, 3},
        {"enter ends the editing and keeps the text", {"'ab", "Left", "Enter", "'c"}, "ab", 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene* scene = uitest::freshScene();
        EditBox* box = focusedBox(scene, c);
        ASSERT_TRUE(box->isEditing());
        for (const auto& s : c.steps)
            step(box, s);
        EXPECT_EQ(std::string(box->getText()), c.text);
        EXPECT_EQ(box->getCaretPosition(), c.caret);
        EXPECT_EQ(box->getSelectionStart(), c.selFrom);
        EXPECT_EQ(box->getSelectionEnd(), c.selTo);
        if (c.clipboardAfter != "\x01") {
            EXPECT_EQ(view()->getClipboardText(), c.clipboardAfter);
        }
        box->closeKeyboard();
    }
}

TEST(EditBoxEditing, EditingKeysStayInTheBoxAndOtherKeysGoOn)
{
    Scene* scene = uitest::freshScene();
    std::vector<int> seen;
    auto* listener = EventListenerKeyboard::create();
    listener->onKeyPressed = [&](EventKeyboard::KeyCode k, Event*) { seen.push_back(int(k)); };
    Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(listener, scene);
    Case c{"", {}, "", 0, 0, 0};
    EditBox* box = focusedBox(scene, c);
    step(box, "'ab");
    key(Key::KEY_LEFT_ARROW, 0);
    key(Key::KEY_F5, 0);
    EXPECT_EQ(seen, (std::vector<int>{int(Key::KEY_F5)})) << "the arrow moved the caret only";
    box->closeKeyboard();
    seen.clear();
    key(Key::KEY_LEFT_ARROW, 0);
    EXPECT_EQ(seen, (std::vector<int>{int(Key::KEY_LEFT_ARROW)})) << "without a focused box the scene has the key";
    EXPECT_EQ(box->getCaretPosition(), 1);
}

TEST(EditBoxEditing, LongTextScrollsToKeepTheCaretInsideTheBox)
{
    Scene* scene = uitest::freshScene();
    auto* box = EditBox::create(Size(120, 30), Scale9Sprite::create("frame9.png"));
    box->setPosition(kBoxPos);
    box->setFontSize(kFontSize);
    scene->addChild(box);
    uitest::frames(1);
    uitest::click(kBoxPos);
    view()->injectText("a long value that does not fit in the box");
    uitest::frames(1);
    EXPECT_GT(box->getScrollOffset(), 100.0f);
    EXPECT_GT(box->getCaretX(), 0.0f);
    EXPECT_LE(box->getCaretX(), 120.0f);
    key(Key::KEY_HOME, 0);
    EXPECT_EQ(box->getScrollOffset(), 0.0f);
    EXPECT_NEAR(box->getCaretX(), 5.0f, 0.01f);
    for (int i = 0; i < 12; ++i)
        key(Key::KEY_RIGHT_ARROW, 0);
    EXPECT_GE(box->getCaretX(), 0.0f);
    EXPECT_LE(box->getCaretX(), 120.0f);
    key(Key::KEY_END, 0);
    EXPECT_LE(box->getCaretX(), 120.0f);
    EXPECT_GE(box->getCaretX(), 100.0f) << "at the end the text ends at the box's right edge";

    // Nothing is drawn outside the box (the text is clipped to it), and
    // the box holds one line.
    auto* band = LayerColor::create(Color4B(255, 255, 255, 255), 960, 200);
    band->setPosition(0, 200);
    scene->addChild(band, -1);
    box->setFontColor(Color4B(0, 0, 0, 255));
    uitest::frames(2);
    auto f = uitest::readFrame("editbox_scrolled");
    int outside = 0;
    for (int y = 250; y < 350; ++y)
        for (int x = 100; x < 500; ++x) {
            bool inBox = x >= 240 && x < 360 && y >= 285 && y < 315;
            if (!inBox && f.at(x, y)[0] < 128)
                ++outside;
        }
    EXPECT_EQ(outside, 0);
    // A selection is drawn behind the text (light blue), inside the box.
    key(Key::KEY_HOME, 0);
    key(Key::KEY_END, KEY_MOD_SHIFT);
    uitest::frames(1);
    auto selected = uitest::readFrame("editbox_selected");
    int highlighted = 0;
    for (int x = 245; x < 355; ++x) {
        const unsigned char* p = selected.at(x, 300);
        if (p[2] > 200 && p[0] > 120 && p[0] < 190)
            ++highlighted;
    }
    EXPECT_GT(highlighted, 20);
    box->closeKeyboard();
}

// The rows and columns of pixels darker than the background inside a box.
struct Ink
{
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1, count = 0;
    int darkest = 255;
};

Ink inkIn(const uitest::Frame& f, const Rect& r, int threshold)
{
    Ink ink;
    for (int y = int(r.getMinY()); y < int(r.getMaxY()); ++y)
        for (int x = int(r.getMinX()); x < int(r.getMaxX()); ++x) {
            const unsigned char* p = f.at(x, y);
            int v = std::min({int(p[0]), int(p[1]), int(p[2])});
            ink.darkest = std::min(ink.darkest, v);
            if (v < threshold) {
                ink.minX = std::min(ink.minX, x);
                ink.maxX = std::max(ink.maxX, x);
                ink.minY = std::min(ink.minY, y);
                ink.maxY = std::max(ink.maxY, y);
                ++ink.count;
            }
        }
    return ink;
}

TEST(EditBoxLayout, TextColourFontAndPlaceholderComeFromTheLayoutAndTextIsDarkByDefault)
{
    std::string dir = uitest::tempDir("editbox");
    uitest::writeFile(dir + "form.ui.json", R"({
  "viewkitLayout": 1,
  "designSize": [960, 640],
  "root": {
    "type": "Layout", "name": "form", "size": [960, 640],
    "background": { "color": [255, 255, 255], "opacity": 255 },
    "children": [
      { "type": "EditBox", "name": "plain", "size": [300, 40], "pos": [200, 500], "fontSize": 20,
        "placeholder": "Host name" },
      { "type": "EditBox", "name": "red", "size": [300, 40], "pos": [200, 400], "fontSize": 20,
        "textColor": [200, 0, 0], "font": "DejaVu Sans", "placeholder": "Port" },
      { "type": "EditBox", "name": "empty", "size": [300, 40], "pos": [200, 300], "fontSize": 14,
        "placeholder": "Placeholder", "placeholderColor": [0, 0, 255] },
      { "type": "TextField", "name": "field", "size": [160, 40], "pos": [600, 300], "fontSize": 20,
        "textColor": [0, 0, 0], "text": "a long value that does not fit in the field" }
    ]
  }
})");
    Scene* scene = uitest::freshScene();
    Node* root = CSLoader::createNode(dir + "form.ui.json");
    ASSERT_NE(root, nullptr);
    scene->addChild(root);
    auto* plain = dynamic_cast<EditBox*>(root->getChildByName("plain"));
    auto* red = dynamic_cast<EditBox*>(root->getChildByName("red"));
    auto* empty = dynamic_cast<EditBox*>(root->getChildByName("empty"));
    auto* field = dynamic_cast<TextField*>(root->getChildByName("field"));
    ASSERT_TRUE(plain && red && empty && field);
    EXPECT_EQ(red->getFontColor(), Color4B(200, 0, 0, 255));
    EXPECT_EQ(empty->getPlaceholderFontColor(), Color4B(0, 0, 255, 255));
    uitest::frames(1);
    uitest::click(Vec2(200, 500));
    view()->injectText("orvexa.local");
    uitest::click(Vec2(200, 400));
    view()->injectText("11112");
    uitest::frames(2);
    auto f = uitest::readFrame("editbox_layout");

    // Default text: dark on the light background, centred vertically.
    Ink plainInk = inkIn(f, Rect(52, 482, 296, 36), 100);
    EXPECT_LT(plainInk.darkest, 80);
    EXPECT_GT(plainInk.count, 50);
    EXPECT_NEAR((plainInk.minY + plainInk.maxY) / 2.0, 500.0, 4.0);
    // The layout's colour: red pixels, no dark ones.
    int reddish = 0;
    for (int y = 382; y < 418; ++y)
        for (int x = 52; x < 340; ++x) {
            const unsigned char* p = f.at(x, y);
            if (p[0] > 150 && p[1] < 80 && p[2] < 80)
                ++reddish;
        }
    EXPECT_GT(reddish, 30);
    // The placeholder in its colour, at the text's size (14): its ink is
    // about as tall as 14-point text, not 20.
    int blue = 0, minY = 1 << 30, maxY = -1;
    for (int y = 282; y < 318; ++y)
        for (int x = 52; x < 340; ++x) {
            const unsigned char* p = f.at(x, y);
            if (p[2] > 150 && p[0] < 120 && p[1] < 120) {
                ++blue;
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    EXPECT_GT(blue, 20);
    EXPECT_LE(maxY - minY + 1, 13) << "placeholder drawn larger than the text size";
    // The field: one line, centred, clipped to its 160 x 40 box at
    // (520..680, 280..320).
    Ink fieldInk = inkIn(f, Rect(500, 250, 300, 100), 100);
    EXPECT_GE(fieldInk.minX, 520);
    EXPECT_LT(fieldInk.maxX, 680);
    EXPECT_GE(fieldInk.minY, 280);
    EXPECT_LT(fieldInk.maxY, 320);
    EXPECT_LT(fieldInk.maxY - fieldInk.minY, 24) << "more than one line";
    EXPECT_NEAR((fieldInk.minY + fieldInk.maxY) / 2.0, 300.0, 4.0);
    plain->closeKeyboard();
    red->closeKeyboard();
}

} // namespace
