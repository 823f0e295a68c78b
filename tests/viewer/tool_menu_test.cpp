// The viewer's tool menu, headless (no drawing) for its pages, places and
// posts, and offscreen for its screenshots: items chosen with injected taps,
// observers addressed like the view grid recording what reaches it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/volume/isVRPresets.h"
#include "scratch.h"
#include "shell/config/NSLanguage.h"
#include "viewer/toolDisk.h"

using namespace dialogtest;

namespace {

class ToolMenuTest : public DialogTest {
protected:
    RenderMode renderMode() const override { return RenderMode::None; }
    void SetUp() override
    {
        DialogTest::SetUp();
        grid = object();
        isImageSDK::getWindowPresets(0, ctPresets);
        for (int id : {NOTIFY_WL_INPUT,       NOTIFY_WL_DEFAULT,       NOTIFY_WL_REFRESH,     NOTIFY_TOOL_WINDOW,
                       NOTIFY_WL_SET,         NOTIFY_OPACITY_LINEAR,   NOTIFY_OPACITY_LOG10,  NOTIFY_OPACITY_LOG10_INV,
                       NOTIFY_SET_CLUT,       NOTIFY_TILE_1X1,         NOTIFY_TILE_1X2,       NOTIFY_TILE_2X1,
                       NOTIFY_TILE_2X2,       NOTIFY_ROI_TOOL_SELECT,  NOTIFY_ROI_TOOL_LABEL, NOTIFY_ROI_TOOL_LENGTH,
                       NOTIFY_ROI_TOOL_ANGLE, NOTIFY_ROI_TOOL_POLYGON, NOTIFY_ROI_TOOL_POINT, NOTIFY_ROI_TOOL_CIRCLE,
                       NOTIFY_VIEW_AXIAL,     NOTIFY_VIEW_SAGITTAL,    NOTIFY_VIEW_CORONAL,   NOTIFY_VIEW_3D}) {
            observe(grid, id);
            observe(nullptr, id);
        }
    }
    toolDisk* show(toolDisk::Page page, const isImageSDK::isWindowPresetList& presets)
    {
        return toolDisk::showPage(scene, grid, presets, page);
    }
    toolDisk* show(toolDisk::Page page) { return show(page, ctPresets); }
    toolDisk* current() { return dynamic_cast<toolDisk*>(scene->getChildByNameDeep(toolDisk::kName)); }
    Vec2 rowPoint(NSUI::NSMenu* menu, int row)
    {
        NSUI::NSListView* list = menu->getListView();
        const Vec2 origin = list->convertToWorldSpace(Vec2::ZERO);
        const float h = list->getContentSize().height;
        return origin + Vec2(40, h - menu->rowHeight * float(row) - menu->rowHeight / 2);
    }
    std::vector<std::string> titles(NSUI::NSMenu* menu)
    {
        std::vector<std::string> out;
        NSUI::NSListView* list = menu->getListView();
        if (!list) return out;
        for (int64_t i = 0; i < list->getRowCount(); ++i)
            out.push_back(static_cast<NSUI::NSMenu::menuObject*>(list->getRowData(i))->title);
        return out;
    }
    Vec2 centredAt(const Size& size) const { return Vec2((kW - size.width) / 2, (kH - size.height) / 2); }

    Ref* grid = nullptr;
    isImageSDK::isWindowPresetList ctPresets;
};

// The headless cases (ToolMenuTest) and the drawn ones (ToolMenuScreenTest)
// run in two processes: a process that has run the engine without drawing
// does not draw afterwards. main() picks one of them.

TEST_F(ToolMenuTest, TheFirstPageIsCentredAndPageSwitchesKeepThePlace)
{
    toolDisk* menu = show(toolDisk::kWindowLevelPage);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getParent(), scene);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->page, toolDisk::kWindowLevelPage);
    ASSERT_EQ(titles(menu).size(), 6u);
    // The list at least 250 wide, the background 30 higher than the list.
    const Size list = menu->getListView()->getContentSize();
    EXPECT_GE(list.width, 250);
    EXPECT_EQ(list.height, 6 * 30);
    EXPECT_EQ(menu->getContentSize(), Size(list.width, list.height + 30));
    const Vec2 place = menu->getPosition();
    EXPECT_EQ(place, centredAt(menu->getContentSize()));
    EXPECT_EQ(menu->getLocalZOrder(), 10000);

    // "WL_WW": the presets, a taller page, where the first page was.
    tap(rowPoint(menu, 2));
    EXPECT_EQ(menu->page, toolDisk::kWindowPresetPage);
    EXPECT_EQ(current(), menu);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(titles(menu).size(), 1 + ctPresets.size());
    EXPECT_EQ(menu->getContentSize().height, 30.0f * float(1 + ctPresets.size()) + 30);
    EXPECT_EQ(menu->getPosition(), place);
    // Back, and on to the colour tables and the curves: still in place.
    tap(rowPoint(menu, 0));
    EXPECT_EQ(menu->page, toolDisk::kWindowLevelPage);
    EXPECT_EQ(menu->getPosition(), place);
    tap(rowPoint(menu, 5));
    EXPECT_EQ(menu->page, toolDisk::kClutPage);
    EXPECT_EQ(menu->getPosition(), place);
    tap(rowPoint(menu, 0));
    tap(rowPoint(menu, 4));
    EXPECT_EQ(menu->page, toolDisk::kOpacityPage);
    EXPECT_EQ(menu->getPosition(), place);
    step(3);
    EXPECT_TRUE(received.empty()) << "page items post nothing";

    // An item with an id closes the menu; the next one is centred again
    // and gets the owner's presets anew.
    tap(rowPoint(menu, 1));
    EXPECT_EQ(current(), nullptr);
    toolDisk* again = show(toolDisk::kWindowPresetPage);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->windowPresets.size(), ctPresets.size());
    EXPECT_EQ(again->getPosition(), centredAt(again->getContentSize()));
}

TEST_F(ToolMenuTest, AskingForThePageOnShowRebuildsNothing)
{
    toolDisk* menu = show(toolDisk::kWindowLevelPage);
    ASSERT_NE(menu, nullptr);
    NSUI::NSListView* list = menu->getListView();
    menu->setPosition(Vec2(17, 23));
    EXPECT_EQ(show(toolDisk::kWindowLevelPage), menu) << "one tool menu per scene";
    EXPECT_EQ(menu->getListView(), list);
    EXPECT_EQ(menu->getPosition(), Vec2(17, 23));
    // An unknown page command leaves the page as it is and shows the menu.
    menu->setVisible(false);
    menu->onItemSelected("Nothing");
    EXPECT_EQ(menu->getListView(), list);
    EXPECT_TRUE(menu->isVisible());
}

TEST_F(ToolMenuTest, InputPostsOnlyItsIdAndDefaultTwoIdsInOneDispatch)
{
    toolDisk* menu = show(toolDisk::kWindowLevelPage);
    ASSERT_NE(menu, nullptr);
    tap(rowPoint(menu, 0));
    EXPECT_EQ(current(), nullptr);
    step(2);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].id, unsigned(NOTIFY_WL_INPUT));
    EXPECT_EQ(received[0].addressee, int(grid->getRefID()));
    EXPECT_EQ(received[0].text, "");
    EXPECT_EQ(received[0].key, 0);

    received.clear();
    menu = show(toolDisk::kWindowLevelPage);
    tap(rowPoint(menu, 1));
    step(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].id, unsigned(NOTIFY_WL_DEFAULT));
    EXPECT_EQ(received[1].id, unsigned(NOTIFY_WL_REFRESH));
    EXPECT_EQ(received[0].frame, received[1].frame);
    for (const Delivery& d : received) EXPECT_EQ(d.addressee, int(grid->getRefID()));
}

TEST_F(ToolMenuTest, APresetPostsItsWindowAsJsonAndThenTheRefresh)
{
    toolDisk* menu = show(toolDisk::kWindowPresetPage);
    ASSERT_NE(menu, nullptr);
    const std::vector<std::string> shown = titles(menu);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], NSUI::getLanguageText("str_return"));
    EXPECT_EQ(shown[1], "Chest   (Num 1)");
    tap(rowPoint(menu, 1));
    step(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].id, unsigned(NOTIFY_WL_SET));
    EXPECT_EQ(received[0].text, R"({"ww":"400.000000","wl":"40.000000"})");
    EXPECT_EQ(received[1].id, unsigned(NOTIFY_WL_REFRESH));
    EXPECT_EQ(received[1].text, "");
    EXPECT_EQ(received[0].frame, received[1].frame);

    // Presets added by name, level, width keep their order; a fractional
    // window keeps six decimals.
    toolDisk* own = toolDisk::create();
    own->addWindowPreset("Soft", 50.25f, 350.5f);
    own->addWindowPreset("Hard", -600, 1500);
    own->target = grid;
    scene->addChild(own);
    own->buildWindowPresetMenu();
    EXPECT_EQ(titles(own), (std::vector<std::string>{NSUI::getLanguageText("str_return"), "Soft", "Hard"}));
    received.clear();
    tap(rowPoint(own, 2));
    step(2);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0].text, R"({"ww":"1500.000000","wl":"-600.000000"})");
}

TEST_F(ToolMenuTest, AnEmptyPresetListGivesTheReturnItemAlone)
{
    toolDisk* menu = show(toolDisk::kWindowPresetPage, {});
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(menu), std::vector<std::string>{NSUI::getLanguageText("str_return")});
    tap(rowPoint(menu, 0));
    EXPECT_EQ(menu->page, toolDisk::kWindowLevelPage);
}

TEST_F(ToolMenuTest, ATouchOutsideTheListClosesTheMenuATenthOfASecondLaterAndPostsNothing)
{
    toolDisk* menu = show(toolDisk::kViewPage);
    ASSERT_NE(menu, nullptr);
    tap(Vec2(5, 5));
    EXPECT_EQ(current(), menu) << "not at once";
    step(12);
    EXPECT_EQ(current(), nullptr);
    step(3);
    EXPECT_TRUE(received.empty());
}

TEST_F(ToolMenuTest, ATranslatedTitleOfSeveralWordsTakesALinePerWord)
{
    // A text table of its own, the same texts in every language.
    testsupport::ScratchDir dir("tool_menu_texts");
    const std::string path = dir.path() + "/texts.plist";
    {
        std::ofstream out(path);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
        for (int i = 0; i < 19; ++i)
            out << "<key>" << NSUI::NSLanguage::languageName(i) << "</key><dict>"
                << "<key>tool_ww_Input</key><string>Type in</string>"
                << "<key>tool_ww_ByTouch</key><string>Drag  with mouse</string>"
                << "<key>tool_ww_Default</key><string>Default</string>"
                << "<key>str_return</key><string>Go back</string></dict>\n";
        out << "</dict>\n</plist>\n";
    }
    NSUI::NSLanguage language;
    language.fileName = path;
    language.base64 = false;
    language.load();
    ASSERT_TRUE(language.isLoaded());
    NSUI::setActiveLanguage(&language);

    toolDisk* menu = show(toolDisk::kWindowLevelPage);
    ASSERT_NE(menu, nullptr);
    const std::vector<std::string> shown = titles(menu);
    NSUI::setActiveLanguage(&AppConfig::getInstance()->getLanguage());
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[0], "Type\nin");
    EXPECT_EQ(shown[1], "Default");
    EXPECT_EQ(shown[3], "Drag\n\nwith\nmouse");
    // The return title is shown as the table has it.
    EXPECT_EQ(menu->returnTitle, "Go back");
}

// One case per item of the pages whose items post: the page, the row, the
// id and command that reach the grid.
struct ItemCase {
    toolDisk::Page page;
    int row;
    int id;
    const char* command;
    const char* title;
};

TEST_F(ToolMenuTest, EveryItemPostsItsIdAndCommandToTheGrid)
{
    const ItemCase cases[] = {
        {toolDisk::kWindowLevelPage, 3, NOTIFY_TOOL_WINDOW, "", nullptr},
        {toolDisk::kOpacityPage, 1, NOTIFY_OPACITY_LINEAR, "", nullptr},
        {toolDisk::kOpacityPage, 2, NOTIFY_OPACITY_LOG10, "", nullptr},
        {toolDisk::kOpacityPage, 3, NOTIFY_OPACITY_LOG10_INV, "", nullptr},
        {toolDisk::kClutPage, 1, NOTIFY_SET_CLUT, "bwInverse.plist", "WhiteBlack"},
        {toolDisk::kClutPage, 2, NOTIFY_SET_CLUT, "noClut.plist", "BlackWhite"},
        {toolDisk::kClutPage, 3, NOTIFY_SET_CLUT, "imageSDK/HotMetal.plist", "HotMetal"},
        {toolDisk::kClutPage, 4, NOTIFY_SET_CLUT, "imageSDK/GEcolor.plist", "GE Color"},
        {toolDisk::kClutPage, 5, NOTIFY_SET_CLUT, "imageSDK/Perfusion.plist", "Perfusion"},
        {toolDisk::kLayoutPage, 0, NOTIFY_TILE_1X1, "", "win1x1"},
        {toolDisk::kLayoutPage, 1, NOTIFY_TILE_1X2, "", "win1x2"},
        {toolDisk::kLayoutPage, 2, NOTIFY_TILE_2X1, "", "win2x1"},
        {toolDisk::kLayoutPage, 3, NOTIFY_TILE_2X2, "", "win2x2"},
        {toolDisk::kRoiPage, 0, NOTIFY_ROI_TOOL_SELECT, "", "Select"},
        {toolDisk::kRoiPage, 1, NOTIFY_ROI_TOOL_LABEL, "", "Label"},
        {toolDisk::kRoiPage, 2, NOTIFY_ROI_TOOL_LENGTH, "", "Length"},
        {toolDisk::kRoiPage, 3, NOTIFY_ROI_TOOL_ANGLE, "", "Angle"},
        {toolDisk::kRoiPage, 4, NOTIFY_ROI_TOOL_POLYGON, "", "Polygon"},
        {toolDisk::kRoiPage, 5, NOTIFY_ROI_TOOL_POINT, "", "Point"},
        {toolDisk::kRoiPage, 6, NOTIFY_ROI_TOOL_CIRCLE, "", "Circle"},
        {toolDisk::kViewPage, 0, NOTIFY_VIEW_AXIAL, "", "Axial"},
        {toolDisk::kViewPage, 1, NOTIFY_VIEW_SAGITTAL, "", "Sagittal"},
        {toolDisk::kViewPage, 2, NOTIFY_VIEW_CORONAL, "", "Coronal"},
        {toolDisk::kViewPage, 3, NOTIFY_VIEW_3D, "", "3D Object"},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + " row " + std::to_string(c.row));
        received.clear();
        toolDisk* menu = show(c.page);
        ASSERT_NE(menu, nullptr);
        if (c.title) EXPECT_EQ(titles(menu).at(size_t(c.row)), c.title);
        tap(rowPoint(menu, c.row));
        EXPECT_EQ(current(), nullptr) << "the item closes the menu";
        step(2);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].id, unsigned(c.id));
        EXPECT_EQ(received[0].text, c.command);
        EXPECT_EQ(received[0].addressee, int(grid->getRefID()));
    }
    // The view page always ends with the volume.
    toolDisk* view = show(toolDisk::kViewPage);
    EXPECT_EQ(titles(view).back(), "3D Object");
    EXPECT_EQ(titles(view).size(), 4u);
}

// Drawn: every page's icons load from the menu's sheet.
class ToolMenuScreenTest : public ToolMenuTest {
protected:
    RenderMode renderMode() const override { return RenderMode::Offscreen; }
};

TEST_F(ToolMenuScreenTest, PagesShowTheirIconsAndTitles)
{
    const struct {
        toolDisk::Page page;
        const char* shot;
    } pages[] = {{toolDisk::kWindowLevelPage, "tool-menu.png"},
                 {toolDisk::kWindowPresetPage, "tool-menu-presets.png"},
                 {toolDisk::kClutPage, "tool-menu-clut.png"},
                 {toolDisk::kRoiPage, "tool-menu-roi.png"},
                 {toolDisk::kViewPage, "tool-menu-view.png"}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.shot);
        if (toolDisk* old = current()) old->removeFromParent();
        toolDisk* menu = show(p.page);
        ASSERT_NE(menu, nullptr);
        std::unique_ptr<Image> image = shot(p.shot);
        ASSERT_TRUE(image);
        // The background's colour right above the list, the scene's beside
        // the menu.
        const Vec2 at = menu->getPosition();
        const Size size = menu->getContentSize();
        // The layout's colour (36, 46, 62) at opacity 240 over the scene's.
        const std::vector<int> header = pixel(*image, int(at.x + size.width / 2), int(at.y + size.height - 10));
        const int expected[3] = {36, 45, 60};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(header[i], expected[i], 1) << "channel " << i;
        const std::vector<int> beside = pixel(*image, int(at.x) - 20, int(at.y + 20));
        EXPECT_EQ(beside, (std::vector<int>{30, 34, 40}));
        // Items with icons show them: a sprite frame that loaded.
        if (p.page != toolDisk::kWindowLevelPage) {
            auto* item = static_cast<NSUI::NSMenu::menuObject*>(menu->getListView()->getRowData(0));
            EXPECT_NE(SpriteFrameCache::getInstance()->getSpriteFrameByName(item->icon), nullptr) << item->icon;
        }
    }
}

}  // namespace

// ORVEXA_TOOL_MENU_FORM=screen runs the drawn cases, else the headless ones;
// the other kind is left out whatever filter the command line gives.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const char* form = std::getenv("ORVEXA_TOOL_MENU_FORM");
    const bool screen = form && std::string(form) == "screen";
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    filter += screen ? "ToolMenuTest.*" : "ToolMenuScreenTest.*";
    GTEST_FLAG_SET(filter, filter);
    return RUN_ALL_TESTS();
}
