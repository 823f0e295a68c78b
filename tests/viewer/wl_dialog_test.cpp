// The window/level dialog in an offscreen window: what it shows, how the two
// pairs follow each other while the user types (through the window's own
// input: taps and typed text), what confirming posts or refuses, and how it
// closes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cocostudio/CocoStudio.h"
#include "dialog_fixture.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/viewers/isViewerMulti.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "nsui/widgets/NSTextField.h"
#include "shell/config/NSLanguage.h"
#include "ui/UIText.h"
#include "viewer/editWW.h"
#include "viewing_support.h"

using namespace dialogtest;

namespace {

constexpr int kOpenerKey = 4711;

class WlDialogTest : public DialogTest {
protected:
    editWW* open(float width, float level)
    {
        NSUI::NSResponseWindow* window = editWW::openInScene(scene, kOpenerKey, width, level);
        if (!window) return nullptr;
        step();
        return dynamic_cast<editWW*>(window->getChildByNameDeep(editWW::kViewName));
    }
    std::vector<std::string> texts(editWW* dialog)
    {
        std::vector<std::string> out;
        for (const char* name : {"editWW", "editWL", "editMin", "editMax"}) {
            NSUI::NSTextField* field = dialog->getField(name);
            out.push_back(field ? field->getString() : "<none>");
        }
        return out;
    }
    // Replaces a field's text: emptied by the test, then a tap into the
    // field and one typed character at a time, as the window delivers them.
    void type(editWW* dialog, const std::string& name, const std::string& text)
    {
        NSUI::NSTextField* field = dialog->getField(name);
        ASSERT_NE(field, nullptr) << name;
        field->setString("");
        tap(field->convertToWorldSpace(Vec2(10, 10)));
        for (char c : text) director->getOpenGLView()->injectText(std::string(1, c));
    }
    void backspace()
    {
        director->getOpenGLView()->injectKey(EventKeyboard::KeyCode::KEY_BACKSPACE, true);
        director->getOpenGLView()->injectKey(EventKeyboard::KeyCode::KEY_BACKSPACE, false);
    }
    void click(editWW* dialog, const std::string& button)
    {
        Node* node = dialog->getLayout()->getChildByNameDeep(button);
        ASSERT_NE(node, nullptr) << button;
        tap(worldCentre(node));
    }
    std::string message()
    {
        Node* box = scene->getChildByName("messageBox");
        if (!box || !box->isVisible()) return "";
        auto* text = dynamic_cast<ui::Text*>(box->getChildByNameDeep("messageBox.text"));
        return text ? text->getString() : "";
    }
    bool isOpen() { return scene->getChildByNameDeep(editWW::kViewName) != nullptr; }
    std::vector<Delivery> answers()
    {
        std::vector<Delivery> out;
        for (const Delivery& d : received)
            if (d.id == NOTIFY_WL_INPUT_DONE) out.push_back(d);
        return out;
    }
};

TEST_F(WlDialogTest, OpensWithTheWindowAsFourWholeNumbersHangingFromTheTopCentre)
{
    editWW* dialog = open(400, 40);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(texts(dialog), (std::vector<std::string>{"400", "40", "-160", "240"}));

    // Rounded to whole numbers; the halves of an odd width round as printf does.
    dialog->setWindow(1500.6f, -600.2f);
    EXPECT_EQ(texts(dialog), (std::vector<std::string>{"1501", "-600", "-1350", "150"}));
    dialog->setWindow(400, 40);

    Node* layout = dialog->getLayout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->getName(), "editWW.csb");
    const Rect box = layout->getBoundingBox();
    EXPECT_FLOAT_EQ(box.getMidX(), kW / 2.0f);
    EXPECT_FLOAT_EQ(box.getMaxY(), float(kH));
    // Each field sits one font size right of its placeholder, 150 wide,
    // taking signed decimals, with its prompt while empty.
    const struct {
        const char* placeholder;
        const char* field;
        const char* prompt;
    } places[] = {{"editWW_window", "editWW", "editWWPrompt"},
                  {"editWW_level", "editWL", "editWLPrompt"},
                  {"editWW_min", "editMin", "editMinPrompt"},
                  {"editWW_max", "editMax", "editMaxPrompt"}};
    for (const auto& place : places) {
        Node* holder = layout->getChildByNameDeep(place.placeholder);
        NSUI::NSTextField* field = dialog->getField(place.field);
        ASSERT_TRUE(holder && field) << place.field;
        EXPECT_EQ(field->getPosition(), holder->getPosition() + Vec2(15, 0)) << place.field;
        EXPECT_EQ(field->getContentSize().width, 150) << place.field;
        EXPECT_EQ(field->getAnchorPoint(), Vec2(0, 0.5f)) << place.field;
        EXPECT_EQ(field->inputType, 2) << place.field;
        EXPECT_FALSE(NSUI::getLanguageText(place.prompt).empty()) << place.prompt;
    }
    // The texts of the layout come from the table.
    auto* title = dynamic_cast<ui::Text*>(layout->getChildByNameDeep("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->getString(), NSUI::getLanguageText("editWW.title"));

    std::unique_ptr<Image> image = shot("wl-dialog.png");
    ASSERT_TRUE(image);
    // The dim window darkens the scene around the dialog; the dialog's own
    // background is light.
    const std::vector<int> around = pixel(*image, 40, 40);
    EXPECT_LT(around[0], 30);
    const std::vector<int> inside = pixel(*image, kW / 2, kH - 245);
    EXPECT_GT(inside[0], 200);
}

TEST_F(WlDialogTest, TypedPairsFollowEachOtherAndOnlyWhenTheyMakeAWindow)
{
    editWW* dialog = open(400, 40);
    ASSERT_NE(dialog, nullptr);

    type(dialog, "editMin", "100");
    EXPECT_EQ(texts(dialog), (std::vector<std::string>{"140", "170", "100", "240"}));
    type(dialog, "editMax", "300");
    EXPECT_EQ(texts(dialog), (std::vector<std::string>{"200", "200", "100", "300"}));

    // A width of 0 (or just a minus sign) leaves lowest and highest alone.
    type(dialog, "editWW", "0");
    EXPECT_EQ(texts(dialog), (std::vector<std::string>{"0", "200", "100", "300"}));
    type(dialog, "editWW", "-");
    EXPECT_EQ(texts(dialog), (std::vector<std::string>{"-", "200", "100", "300"}));
    // Width and level give fractional bounds with at most four decimals.
    type(dialog, "editWW", "2.5");
    EXPECT_EQ(texts(dialog), (std::vector<std::string>{"2.5", "200", "198.75", "201.25"}));

    // Deleting counts as typing.
    backspace();
    EXPECT_EQ(texts(dialog), (std::vector<std::string>{"2.", "200", "199", "201"}));

    // A highest value not above the lowest changes nothing.
    type(dialog, "editMax", "1");
    EXPECT_EQ(texts(dialog), (std::vector<std::string>{"2.", "200", "199", "1"}));

    // Signed decimals only: a point first, a second minus, letters and a
    // second point are refused as they are typed.
    type(dialog, "editWL", ".-5-x.5.1");
    EXPECT_EQ(dialog->getField("editWL")->getString(), "-5.51");
}

TEST_F(WlDialogTest, ConfirmingRefusesAWidthNotAboveZeroAndLowestAboveHighest)
{
    observe(nullptr, NOTIFY_WL_INPUT_DONE);
    editWW* dialog = open(400, 40);
    ASSERT_NE(dialog, nullptr);

    type(dialog, "editWW", "0");
    click(dialog, "btn_back");
    EXPECT_EQ(message(), NSUI::getLanguageText("editWWError"));
    EXPECT_FALSE(message().empty());
    EXPECT_TRUE(isOpen());
    // The message goes after 1.5 s of frames; the dialog stays.
    step(80);
    EXPECT_FALSE(message().empty());
    step(20);
    EXPECT_EQ(message(), "");
    EXPECT_TRUE(isOpen());

    // A width or level of more digits than a number holds is refused too.
    for (const char* field : {"editWW", "editWL"}) {
        SCOPED_TRACE(field);
        type(dialog, "editWW", "400");
        type(dialog, "editWL", "40");
        type(dialog, field, "1" + std::string(40, '0'));
        click(dialog, "btn_back");
        EXPECT_EQ(message(), NSUI::getLanguageText("editWWError"));
        EXPECT_TRUE(isOpen());
        step(3);
        EXPECT_TRUE(answers().empty());
    }
    type(dialog, "editWL", "40");

    // Width 100 at level 40 gives -10 and 90; lowest 50 then gives width 40
    // and level 70; highest 20 is refused as typed and on confirmation.
    type(dialog, "editWW", "100");
    type(dialog, "editMin", "50");
    EXPECT_EQ(texts(dialog), (std::vector<std::string>{"40", "70", "50", "90"}));
    type(dialog, "editMax", "20");
    click(dialog, "btn_back");
    EXPECT_EQ(message(), NSUI::getLanguageText("editMinMaxError"));
    EXPECT_FALSE(message().empty());
    EXPECT_TRUE(isOpen());
    step(3);
    EXPECT_TRUE(answers().empty());

    // Lowest equal to highest passes; only width and level are sent.
    type(dialog, "editMax", "50");
    click(dialog, "btn_back");
    EXPECT_FALSE(isOpen());
    step(3);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].text, R"({"ww":"40.000000","wl":"70.000000"})");
}

TEST_F(WlDialogTest, TheConfirmButtonAnswersTheOpenerOncePerDispatchAndCloses)
{
    observe(nullptr, NOTIFY_WL_INPUT_DONE);
    Ref* someoneElse = object();
    observe(someoneElse, NOTIFY_WL_INPUT_DONE);
    editWW* dialog = open(400, 40);
    ASSERT_NE(dialog, nullptr);
    type(dialog, "editMin", "100");
    type(dialog, "editMax", "300");
    NSUI::NSResponseWindow* window = dynamic_cast<NSUI::NSResponseWindow*>(dialog->getParent());
    ASSERT_NE(window, nullptr);
    const ssize_t childrenWithWindow = scene->getChildrenCount();

    click(dialog, "btn_back");
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(scene->getChildrenCount(), childrenWithWindow - 1);
    step(3);
    const std::vector<Delivery> got = answers();
    ASSERT_EQ(got.size(), 1u) << "unaddressed: the observer with a filter hears nothing";
    EXPECT_EQ(got[0].text, R"({"ww":"200.000000","wl":"200.000000"})");
    EXPECT_EQ(got[0].key, kOpenerKey);
    EXPECT_EQ(got[0].addressee, 0);

    // Two confirmations in one frame arrive in two dispatches.
    received.clear();
    editWW* again = open(400, 40);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->commit());
    EXPECT_TRUE(again->commit());
    step();
    EXPECT_EQ(answers().size(), 1u);
    step();
    EXPECT_EQ(answers().size(), 2u);
    EXPECT_EQ(answers()[1].text, R"({"ww":"400.000000","wl":"40.000000"})");
}

TEST_F(WlDialogTest, TheOpenerAppliesItsOwnAnswerToTheFocusedCell)
{
    // A view grid with one 2-D cell of a generated volume, as the scene has.
    isImageSDK::isImageData* volume = viewing::makeOrientationPhantom(false);
    isImageSDK::isViewerMulti* grid = isImageSDK::isViewerMulti::create();
    grid->setContentSize(Size(kW, kH));
    scene->addChild(grid, -50);
    grid->addView(1, false, Rect(0, 0, kW, kH), volume, nullptr);
    step(2);
    grid->setWindowLevel(400, 40);
    float width = 0, level = 0;
    ASSERT_TRUE(grid->getWindowLevel(width, level));

    // The opener's observer: its own key only.
    std::vector<int> keys;
    centre->addObserver(
        object(), nullptr,
        [&](Ref*, unsigned int, NSUI::NSNotificationData* data) {
            keys.push_back(data ? data->getKey() : -1);
            float w = 0, l = 0;
            if (editWW::readAnswer(data, kOpenerKey, w, l)) grid->setWindowLevel(w, l);
        },
        NOTIFY_WL_INPUT_DONE);

    // Another opener's dialog answers under its key: the cell keeps its window.
    NSUI::NSResponseWindow* other = editWW::openInScene(scene, kOpenerKey + 1, width, level);
    ASSERT_NE(other, nullptr);
    step();
    auto* otherDialog = dynamic_cast<editWW*>(other->getChildByNameDeep(editWW::kViewName));
    ASSERT_NE(otherDialog, nullptr);
    type(otherDialog, "editWW", "1000");
    click(otherDialog, "btn_back");
    step(3);
    EXPECT_EQ(keys, std::vector<int>{kOpenerKey + 1});
    ASSERT_TRUE(grid->getWindowLevel(width, level));
    EXPECT_FLOAT_EQ(width, 400);
    EXPECT_FLOAT_EQ(level, 40);

    editWW* dialog = open(width, level);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(texts(dialog), (std::vector<std::string>{"400", "40", "-160", "240"}));
    type(dialog, "editMin", "100");
    type(dialog, "editMax", "300");
    click(dialog, "btn_back");
    step(3);
    ASSERT_TRUE(grid->getWindowLevel(width, level));
    EXPECT_FLOAT_EQ(width, 200);
    EXPECT_FLOAT_EQ(level, 200);
    volume->release();
}

TEST_F(WlDialogTest, CancelAndTheReturnKeyCloseWithoutAnswerAndOnlyOneDialogOpens)
{
    observe(nullptr, NOTIFY_WL_INPUT_DONE);
    editWW* dialog = open(400, 40);
    ASSERT_NE(dialog, nullptr);
    // A second request while one is open opens nothing.
    const ssize_t children = scene->getChildrenCount();
    EXPECT_EQ(editWW::openInScene(scene, kOpenerKey, 80, 30), nullptr);
    EXPECT_EQ(scene->getChildrenCount(), children);
    EXPECT_EQ(texts(dialog)[0], "400");

    click(dialog, "btn_cancel");
    EXPECT_FALSE(isOpen());
    step(3);
    EXPECT_TRUE(answers().empty());

    ASSERT_NE(open(80, 30), nullptr) << "a closed dialog can be opened again";
    EXPECT_TRUE(director->dispatchReturnKey());
    EXPECT_FALSE(isOpen());
    step(3);
    EXPECT_TRUE(answers().empty());
}

TEST_F(WlDialogTest, WithoutItsLayoutTheDialogIsEmptyAndRefusesToConfirm)
{
    cocostudio::destroyCocosStudio();  // no parsed copy of the layout either
    const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
    FileUtils::getInstance()->setSearchPaths({resources});
    observe(nullptr, NOTIFY_WL_INPUT_DONE);
    NSUI::NSResponseWindow* window = editWW::openInScene(scene, kOpenerKey, 400, 40);
    ASSERT_NE(window, nullptr);
    auto* dialog = dynamic_cast<editWW*>(window->getChildByNameDeep(editWW::kViewName));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getLayout(), nullptr);
    EXPECT_EQ(dialog->getField("editWW"), nullptr);
    EXPECT_FALSE(dialog->commit());
    EXPECT_EQ(message(), NSUI::getLanguageText("editWWError"));
    // The return key still closes it.
    EXPECT_TRUE(director->dispatchReturnKey());
    EXPECT_FALSE(isOpen());
    step(3);
    EXPECT_TRUE(answers().empty());
}

}  // namespace
