// The desktop viewer's menus, window presets and keys, driven on a real grid
// of viewer areas with generated CT, PT, MR and 3-phase series, in an
// offscreen window: every menu's items, where it opens, what its items post
// when touched, what the keys send, and the window presets following the
// focused view. Each menu is saved as a screenshot.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "imaging/data/isNotificationIds.h"
#include "imaging/dicom/isDcmReader.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "nsui/widgets/NSMenu.h"
#include "nsui/widgets/UIScrollViewBase.h"
#include "tools_fixture.h"
#include "ui/UIButton.h"
#include "viewer/viewerMenus.h"

using namespace toolstest;
using isImageSDK::appManager;
using KeyCode = cocos2d::EventKeyboard::KeyCode;

namespace {

// Records every command the component hands to the grid, then hands it on.
class RecordingMenus : public viewerMenus {
public:
    static RecordingMenus* create(Node* viewer, isImageSDK::winManager* grid, int key)
    {
        auto* menus = new RecordingMenus();
        menus->viewer = viewer;
        menus->windowGrid = grid;
        menus->sceneKey = key;
        menus->autorelease();
        return menus;
    }
    void sendToGrid(unsigned int id, NSUI::NSNotificationData* data) override
    {
        sent.push_back({id, data ? data->text : std::string("-")});
        viewerMenus::sendToGrid(id, data);
    }
    std::vector<std::pair<unsigned int, std::string>> sent;
};

struct Row {
    std::string title;
    std::string command;
    int id;
    unsigned int target;
    std::string icon;
};

std::vector<Row> rowsOf(NSUI::NSMenu* menu)
{
    std::vector<Row> rows;
    if (!menu || !menu->getListView()) return rows;
    for (Ref* object : menu->getListView()->getRowDatas()) {
        auto* item = static_cast<NSUI::NSMenu::menuObject*>(object);
        rows.push_back({item->title, item->command, item->key, item->targetId, item->icon});
    }
    return rows;
}

std::string text(const char* key)
{
    return AppConfig::getInstance()->getText(key);
}

class ViewerMenusTest : public ToolsTest {
protected:
    void SetUp() override
    {
        ToolsTest::SetUp();
        menus = RecordingMenus::create(viewer, windowGrid, sceneKey);
        menus->retain();
        menus->setPanelGeometry(kPanelWidth, false);
        // The tool panel: a scroll view left of the grid, below the top bar,
        // whose content is higher than the view.
        panel = NSUI::UIScrollViewBase::create();
        panel->setDirection(1);
        panel->setAnchorPoint(Vec2::ZERO);
        panel->setContentSize(Size(kPanelWidth - 4, kH - 120));
        panel->setInnerContainerSize(Size(kPanelWidth - 4, 1000));
        viewer->addChild(panel, 5);
        menus->setToolPanel(panel);
        panelButton = ui::Button::create("res/reformat.png", "", "", ui::Widget::TextureResType::PLIST);
        panelButton->setName("btnCmdSlab");
        panelButton->setPosition(Vec2(150, 450));
        panel->addChild(panelButton, 100);
        topButton = ui::Button::create("res/app1x3.png", "", "", ui::Widget::TextureResType::PLIST);
        topButton->setName("btnCmdWindow");
        topButton->setPosition(Vec2(1180, 760));
        viewer->addChild(topButton, 1000);
    }
    void TearDown() override
    {
        menus->release();
        ToolsTest::TearDown();
    }
    // The world centre of a row's left part.
    Vec2 rowPoint(NSUI::NSMenu* menu, int row)
    {
        NSUI::NSListView* list = menu->getListView();
        const Vec2 origin = list->convertToWorldSpace(Vec2::ZERO);
        const float h = list->getContentSize().height;
        return origin + Vec2(8, h - menu->rowHeight * float(row) - menu->rowHeight / 2);
    }
    NSUI::NSMenu* openAndShoot(const std::string& name, Node* anchor, const std::string& png)
    {
        NSUI::NSMenu* menu = menus->openMenu(name, anchor);
        // Icons from image files load asynchronously.
        step(20);
        viewing::readFrame(png);
        return menu;
    }

    RecordingMenus* menus = nullptr;
    NSUI::UIScrollViewBase* panel = nullptr;
    ui::Button* panelButton = nullptr;
    ui::Button* topButton = nullptr;
};

TEST_F(ViewerMenusTest, SlabMenuOffersSevenItemsInOrderAndTheChosenOnePostsToTheGrid)
{
    show(keep(series(40, kCT)), appManager::k2DView);
    menus->refreshWindowPresets();
    NSUI::NSMenu* menu = openAndShoot(viewerMenus::kSlabMenu, panelButton, "viewer-menu-slab.png");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getParent(), panel->getInnerContainer());
    EXPECT_EQ(menu->getName(), "slabMenu");
    EXPECT_EQ(menu->getKey(), sceneKey);
    const std::string mm = " " + text("unit_mm");
    ASSERT_FALSE(text("slab_mip").empty());
    const unsigned int g = grid()->getRefID();
    const std::vector<std::tuple<std::string, std::string, int>> expected = {
        {text("slab_mip"), "1", NOTIFY_SLAB_MODE}, {text("slab_avg"), "2", NOTIFY_SLAB_MODE},
        {text("slab_origin"), "0", NOTIFY_SLAB_OFF}, {"1" + mm, "1", NOTIFY_SLAB_OFF},
        {"5" + mm, "5", NOTIFY_SLAB_OFF},          {"10" + mm, "10", NOTIFY_SLAB_OFF},
        {"20" + mm, "20", NOTIFY_SLAB_OFF}};
    const std::vector<Row> rows = rowsOf(menu);
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].title, std::get<0>(expected[i])) << i;
        EXPECT_EQ(rows[i].command, std::get<1>(expected[i])) << i;
        EXPECT_EQ(rows[i].id, std::get<2>(expected[i])) << i;
        EXPECT_EQ(rows[i].target, g) << i;
    }
    // A second opening finds the same menu.
    EXPECT_EQ(menus->openMenu(viewerMenus::kSlabMenu, panelButton), menu);

    observe(grid(), NOTIFY_SLAB_OFF);
    tap(rowPoint(menu, 5));
    step(3);
    const std::vector<Post> got = postsOf(NOTIFY_SLAB_OFF);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "10");
    EXPECT_EQ(got[0].key, sceneKey);
    EXPECT_EQ(menus->findMenu(viewerMenus::kSlabMenu), nullptr) << "a chosen item closes the menu";
}

TEST_F(ViewerMenusTest, WindowMenuPostsTheChosenLayoutToTheWindowGrid)
{
    show(keep(series(40, kCT)), appManager::k2DView);
    NSUI::NSMenu* menu = openAndShoot(viewerMenus::kWindowMenu, topButton, "viewer-menu-window.png");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getParent(), viewer);
    const std::vector<Row> rows = rowsOf(menu);
    const char* const layouts[] = {"1x1", "1x2", "2x1", "1x3", "3x1"};
    ASSERT_EQ(rows.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[i].title, std::string("Window ") + layouts[i]);
        EXPECT_EQ(rows[i].command, layouts[i]);
        EXPECT_EQ(rows[i].icon, std::string("res/app") + layouts[i] + ".png");
        EXPECT_EQ(rows[i].id, NOTIFY_WINDOW_LAYOUT);
        EXPECT_EQ(rows[i].target, windowGrid->getRefID());
    }
    observe(windowGrid, NOTIFY_WINDOW_LAYOUT);
    tap(rowPoint(menu, 3));
    step(3);
    const std::vector<Post> got = postsOf(NOTIFY_WINDOW_LAYOUT);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "1x3");
    EXPECT_EQ(got[0].key, sceneKey);
    EXPECT_EQ(windowGrid->getLayout(), "1x3") << "the grid of areas took the layout";
    EXPECT_EQ(windowGrid->getManagers().size(), 3u);
}

TEST_F(ViewerMenusTest, ProtocolMenuListsWhatTheSeriesAllows)
{
    show(keep(series(40, kCT)), appManager::kMpr);
    NSUI::NSMenu* menu = openAndShoot(viewerMenus::kProtocolMenu, topButton, "viewer-menu-protocol.png");
    ASSERT_NE(menu, nullptr);
    std::vector<isImageSDK::protocalRecord*> allowed;
    appManager::getAvailableProtocols(allowed, *area()->getSeriesSummary());
    ASSERT_GE(allowed.size(), 3u);
    const std::vector<Row> rows = rowsOf(menu);
    ASSERT_EQ(rows.size(), allowed.size());
    bool offersMpr = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].title, allowed[i]->title);
        EXPECT_EQ(rows[i].command, allowed[i]->type);
        EXPECT_EQ(rows[i].icon, allowed[i]->file);
        EXPECT_EQ(rows[i].id, NOTIFY_DISPLAY_MODE);
        EXPECT_EQ(rows[i].target, windowGrid->getRefID());
        offersMpr = offersMpr || rows[i].command == "mpr";
        EXPECT_NE(rows[i].command, "compare2d") << "a protocol of several series for one series";
    }
    EXPECT_TRUE(offersMpr);
}

TEST_F(ViewerMenusTest, PhaseMenuOfAThreePhaseStackOpensBesideItsButton)
{
    std::vector<isImageSDK::isImageData*> phases;
    for (int i = 0; i < 3; ++i) phases.push_back(keep(series(12, kCT, 64)));
    ASSERT_NE(isImageSDK::isImageData::linkPhases(phases), nullptr);
    show(phases[0], appManager::kMpr);
    ASSERT_EQ(area()->getPhaseCount(), 3);
    auto* phaseButton = ui::Button::create("res/app1x1.png", "", "", ui::Widget::TextureResType::PLIST);
    phaseButton->setPosition(Vec2(280, 500));
    viewer->addChild(phaseButton, 100);
    NSUI::NSMenu* menu = openAndShoot(viewerMenus::kPhaseMenu, phaseButton, "viewer-menu-phase.png");
    ASSERT_NE(menu, nullptr);
    const std::vector<Row> rows = rowsOf(menu);
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[size_t(i)].title, "Phase " + std::to_string(i + 1));
        EXPECT_EQ(rows[size_t(i)].command, std::to_string(i));
        EXPECT_EQ(rows[size_t(i)].id, NOTIFY_PHASE_SELECTED);
        EXPECT_EQ(rows[size_t(i)].target, viewer->getRefID());
    }
    const Vec2 b = phaseButton->getParent()->convertToWorldSpace(phaseButton->getPosition());
    const Size s = menu->getContentSize();
    EXPECT_EQ(menu->getPosition(), Vec2(b.x - s.width, b.y - s.height - 30));

    // A button nearer the scene's left or bottom edge than the menu is wide or
    // high (the tool panel's phase button): the menu stays whole in the scene.
    const struct {
        const char* where;
        Vec2 button;
        Vec2 expected;
    } edges[] = {
        {"left edge", {s.width / 2, 500}, {0, 500 - s.height - 30}},
        {"bottom edge", {280, 20}, {280 - s.width, 0}},
    };
    for (const auto& edge : edges) {
        SCOPED_TRACE(edge.where);
        phaseButton->setPosition(edge.button);
        NSUI::NSMenu* placed = menus->openMenu(viewerMenus::kPhaseMenu, phaseButton);
        ASSERT_EQ(placed, menu) << "the open menu is found and placed again";
        EXPECT_EQ(placed->getPosition(), edge.expected);
    }
    phaseButton->setPosition(Vec2(280, 500));
    ASSERT_EQ(menus->openMenu(viewerMenus::kPhaseMenu, phaseButton), menu);

    observe(viewer, NOTIFY_PHASE_SELECTED);
    tap(rowPoint(menu, 2));
    step(3);
    ASSERT_EQ(postsOf(NOTIFY_PHASE_SELECTED).size(), 1u);
    EXPECT_EQ(postsOf(NOTIFY_PHASE_SELECTED)[0].text, "2");
}

TEST_F(ViewerMenusTest, PlacementRulesOfTheTopBarAndTheToolPanel)
{
    struct Case {
        const char* what;
        bool topBar;
        bool portrait;
        Vec2 button;
        Size menu;
        float innerHeight, innerY, viewHeight;
        Vec2 expected;
    };
    const Case cases[] = {
        {"top bar", true, false, {1180, 760}, {250, 190}, 0, 0, 0, {304, 570}},
        {"top bar, portrait", true, true, {700, 760}, {250, 190}, 0, 0, 0, {450, 520}},
        {"panel, content lower than the view", false, false, {150, 400}, {250, 230}, 600, 80, 680, {54, 400}},
        {"panel at the top of its content", false, false, {150, 400}, {250, 230}, 1000, -320, 680, {54, 400}},
        {"panel scrolled by 100", false, false, {150, 400}, {250, 230}, 1000, -220, 680, {54, 300}},
        {"panel scrolled by 500: the menu's height", false, false, {150, 400}, {250, 230}, 1000, 180, 680, {54, 170}},
        {"panel, portrait", false, true, {150, 400}, {250, 230}, 1000, 0, 680, {150, 430}},
    };
    for (const Case& c : cases) {
        const Vec2 got = c.topBar ? viewerMenus::topBarPlace(c.button, c.menu, c.portrait, kPanelWidth)
                                  : viewerMenus::toolPanelPlace(c.button, c.menu, c.portrait, kPanelWidth,
                                                                c.innerHeight, c.innerY, c.viewHeight);
        EXPECT_EQ(got, c.expected) << c.what;
    }

    // The real menus: the window menu under its top-bar button, the slab
    // menu in the panel scrolled by 150.
    show(keep(series(40, kCT)), appManager::k2DView);
    NSUI::NSMenu* window = menus->openMenu(viewerMenus::kWindowMenu, topButton);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getPosition(), Vec2(kPanelWidth, 760 - window->getContentSize().height));
    panel->setInnerContainerPosition(Vec2(0, kH - 120 - 1000 + 150));
    NSUI::NSMenu* slab = menus->openMenu(viewerMenus::kSlabMenu, panelButton);
    ASSERT_NE(slab, nullptr);
    const float h = slab->getContentSize().height;
    ASSERT_GT(h, 150);
    EXPECT_EQ(slab->getPosition(), Vec2(kPanelWidth - slab->getContentSize().width, 450 - 150));
}

TEST_F(ViewerMenusTest, KeysSendTheirCommandsAndDigitsApplyTheModalitysPresets)
{
    show(keep(series(40, kCT)), appManager::k2DView);
    menus->refreshWindowPresets();
    ASSERT_EQ(menus->getWindowPresets().size(), 9u);
    const std::string chest = "{\"ww\":\"400.000000\",\"wl\":\"40.000000\"}";
    struct Case {
        KeyCode key;
        bool pressed;
        int id;  // 0: nothing
        std::string text;
    };
    const std::vector<Case> cases = {
        {KeyCode::KEY_PG_UP, true, NOTIFY_SLICE_NEXT, "-"},
        {KeyCode::KEY_LEFT_ARROW, true, NOTIFY_SLICE_NEXT, "-"},
        {KeyCode::KEY_UP_ARROW, true, NOTIFY_SLICE_NEXT, "-"},
        {KeyCode::KEY_PG_DOWN, true, NOTIFY_SLICE_PREVIOUS, "-"},
        {KeyCode::KEY_RIGHT_ARROW, true, NOTIFY_SLICE_PREVIOUS, "-"},
        {KeyCode::KEY_DOWN_ARROW, true, NOTIFY_SLICE_PREVIOUS, "-"},
        {KeyCode::KEY_PG_UP, false, 0, ""},
        {KeyCode::KEY_1, true, 0, ""},
        {KeyCode::KEY_1, false, NOTIFY_WL_SET, chest},
        {KeyCode::KEY_F2, false, NOTIFY_WL_SET, chest},
        {KeyCode::KEY_F1, false, 0, ""},
        {KeyCode::KEY_0, false, 0, ""},
        {KeyCode::KEY_F11, false, 0, ""},
        {KeyCode::KEY_M, false, NOTIFY_TOOL_MOVE, "-"},
        {KeyCode::KEY_CAPITAL_P, false, NOTIFY_TOOL_MOVE, "-"},
        {KeyCode::KEY_CAPITAL_R, false, NOTIFY_TOOL_ROTATE_IMAGE, "-"},
        {KeyCode::KEY_S, false, NOTIFY_VIEWER_CMD_9051, "-"},
        {KeyCode::KEY_CAPITAL_W, false, NOTIFY_TOOL_WINDOW, "-"},
        {KeyCode::KEY_Z, false, NOTIFY_TOOL_ZOOM, "-"},
        {KeyCode::KEY_Q, false, 0, ""},
        {KeyCode::KEY_M, true, 0, ""},
    };
    for (const Case& c : cases) {
        menus->sent.clear();
        const bool stopped = c.pressed ? menus->onKeyPressed(c.key) : menus->onKeyReleased(c.key);
        EXPECT_TRUE(stopped) << int(c.key);
        if (c.id == 0) {
            EXPECT_TRUE(menus->sent.empty()) << int(c.key);
            continue;
        }
        ASSERT_EQ(menus->sent.size(), 1u) << int(c.key);
        EXPECT_EQ(menus->sent[0].first, unsigned(c.id)) << int(c.key);
        EXPECT_EQ(menus->sent[0].second, c.text) << int(c.key);
    }

    // Digit k and F(k + 1) apply the preset "(Num k)".
    std::map<std::string, std::string> nameOfCommand;
    for (const isImageSDK::isWindowPreset& p : menus->getWindowPresets()) {
        char command[96];
        std::snprintf(command, sizeof command, "{\"ww\":\"%.6f\",\"wl\":\"%.6f\"}", double(p.width),
                      double(p.level));
        nameOfCommand[command] = p.name;
    }
    for (int k = 1; k <= 9; ++k)
        for (KeyCode key : {KeyCode(int(KeyCode::KEY_1) + k - 1), KeyCode(int(KeyCode::KEY_F2) + k - 1)}) {
            menus->sent.clear();
            menus->onKeyReleased(key);
            ASSERT_EQ(menus->sent.size(), 1u) << k;
            EXPECT_NE(nameOfCommand[menus->sent[0].second].find("(Num " + std::to_string(k) + ")"),
                      std::string::npos)
                << k << " " << menus->sent[0].second;
        }

    // What the grid did: the window of "Chest", one slice back.
    grid()->setWindowLevel(100, 10);
    menus->onKeyReleased(KeyCode::KEY_1);
    float width = 0, level = 0;
    ASSERT_TRUE(grid()->getWindowLevel(width, level));
    EXPECT_FLOAT_EQ(width, 400);
    EXPECT_FLOAT_EQ(level, 40);
    grid()->sendCommand(NOTIFY_SLICE_MIDDLE, nullptr);
    int before[2] = {0, 0}, after[2] = {0, 0};
    ASSERT_TRUE(grid()->getCurrentSlice(before));
    ASSERT_GT(before[0], 2);
    menus->onKeyPressed(KeyCode::KEY_LEFT_ARROW);
    ASSERT_TRUE(grid()->getCurrentSlice(after));
    EXPECT_EQ(after[0], before[0] - 1);
    menus->onKeyPressed(KeyCode::KEY_PG_DOWN);
    menus->onKeyPressed(KeyCode::KEY_PG_DOWN);
    ASSERT_TRUE(grid()->getCurrentSlice(after));
    EXPECT_EQ(after[0], before[0] + 1);
}

TEST_F(ViewerMenusTest, DigitsDoNothingWithoutSuchAPresetAndKeysWaitForAnArea)
{
    // pydicom's MR_small.dcm, read by the imaging reader.
    isImageSDK::isDcmReader* reader = isImageSDK::isDcmReader::create();  // owned here
    reader->setFileName("/usr/lib/python3/dist-packages/pydicom/data/test_files/MR_small.dcm");
    reader->update();
    isImageSDK::isImageData* read = reader->getOutputImage();
    ASSERT_TRUE(read && read->getSlice(0));
    isImageSDK::isImageData* mr = keep(isImageSDK::isImageData::create());
    mr->addSliceCopy(read->getSlice(0));
    reader->release();
    ASSERT_EQ(mr->getSlice(0)->modality, kMR);
    show(mr, appManager::k2DView);
    menus->refreshWindowPresets();
    ASSERT_EQ(menus->getWindowPresets().size(), 8u);
    grid()->setWindowLevel(100, 10);
    menus->sent.clear();
    EXPECT_TRUE(menus->onKeyReleased(KeyCode::KEY_1));
    EXPECT_TRUE(menus->onKeyReleased(KeyCode::KEY_F2));
    EXPECT_TRUE(menus->sent.empty());
    EXPECT_FALSE(menus->applyWindowPreset("Chest"));
    float width = 0, level = 0;
    ASSERT_TRUE(grid()->getWindowLevel(width, level));
    EXPECT_FLOAT_EQ(width, 100);
    EXPECT_FLOAT_EQ(level, 10);
    // An empty text matches the first preset.
    EXPECT_TRUE(menus->applyWindowPreset(""));

    // Without a grid of areas a press is left to others; a release stops.
    RecordingMenus* lone = RecordingMenus::create(viewer, nullptr, sceneKey);
    EXPECT_FALSE(lone->onKeyPressed(KeyCode::KEY_PG_UP));
    EXPECT_TRUE(lone->onKeyReleased(KeyCode::KEY_1));
    EXPECT_TRUE(lone->sent.empty());
}

TEST_F(ViewerMenusTest, FocusOnAnotherModalityDropsTheOpenWindowLevelMenu)
{
    isImageSDK::isImageData* ct = keep(series(40, kCT));
    isImageSDK::isImageData* pt = keep(series(40, kPT));
    area()->setCompareImages({ct, pt}, area()->getViewRect());
    addAreas();
    step(5);
    ASSERT_EQ(grid()->getCurrentImage(), ct);
    menus->refreshWindowPresets();
    NSUI::NSMenu* menu = openAndShoot(viewerMenus::kWindowLevelMenu, panelButton, "viewer-menu-wl-ct.png");
    ASSERT_NE(menu, nullptr);
    std::vector<Row> rows = rowsOf(menu);
    ASSERT_EQ(rows.size(), 3u + 9u);
    EXPECT_EQ(rows[0].id, NOTIFY_WL_INPUT);
    EXPECT_EQ(rows[1].id, NOTIFY_TOOL_WINDOW);
    EXPECT_EQ(rows[2].id, NOTIFY_WL_DEFAULT);
    EXPECT_EQ(rows[3].title.rfind("Chest", 0), 0u);
    EXPECT_EQ(rows[3].command, "{\"ww\":\"400.000000\",\"wl\":\"40.000000\"}");
    for (const Row& row : rows) EXPECT_EQ(row.target, grid()->getRefID());

    // The PT cell takes the focus (a touch on it); the scene refreshes.
    isImageSDK::KeyViewProperty* ptCell = nullptr;
    for (isImageSDK::KeyViewProperty* cell : grid()->allCells())
        if (cell->primary == pt) ptCell = cell;
    ASSERT_NE(ptCell, nullptr);
    auto* ptNode = dynamic_cast<Node*>(ptCell->getViewer());
    ASSERT_NE(ptNode, nullptr);
    // The tool menu of the scene drops its copy of the presets.
    Node* toolDisk = Node::create();
    toolDisk->setName("toolDisk");
    Node* holder = Node::create();
    holder->addChild(toolDisk);
    scene->addChild(holder, 50);
    std::vector<Node*> resets;
    menus->setToolDiskReset([&](Node* disk) { resets.push_back(disk); });
    menu->removeFromParent();  // closed: an open menu swallows touches
    tap(middleOf(ptNode));
    step(3);
    ASSERT_EQ(grid()->getCurrentImage(), pt);
    // A menu opened before the scene refreshes still lists the CT presets.
    menu = menus->openMenu(viewerMenus::kWindowLevelMenu, panelButton);
    ASSERT_EQ(rowsOf(menu).size(), 3u + 9u);
    menus->refreshWindowPresets();
    EXPECT_EQ(menus->findMenu(viewerMenus::kWindowLevelMenu), nullptr);
    EXPECT_EQ(resets, std::vector<Node*>{toolDisk});
    menu = openAndShoot(viewerMenus::kWindowLevelMenu, panelButton, "viewer-menu-wl-pt.png");
    rows = rowsOf(menu);
    ASSERT_EQ(rows.size(), 3u + 6u);
    EXPECT_EQ(rows[3].title, menus->getWindowPresets().front().name);
    EXPECT_NE(rows[3].title.find("10K"), std::string::npos);
}

TEST_F(ViewerMenusTest, CaptureDicomOpacityAndColourMenusAddressTheirItems)
{
    show(keep(series(40, kCT)), appManager::k2DView);
    const unsigned int g = grid()->getRefID(), v = viewer->getRefID();
    struct Case {
        const char* menu;
        std::vector<Row> rows;  // titles, commands, ids, targets, icons
    };
    const std::vector<Case> cases = {
        {viewerMenus::kCaptureMenu,
         {{text("capture_1"), "", NOTIFY_CAPTURE_MENU_1, v, ""},
          {text("capture_2"), "", NOTIFY_CAPTURE_MENU_2, v, ""},
          {text("capture_3"), "", NOTIFY_CAPTURE_MENU_3, v, ""}}},
        {viewerMenus::kDicomMenu,
         {{text("dcm_1"), "", NOTIFY_DCM_MENU_1, 0, ""},
          {text("dcm_2"), "", NOTIFY_DCM_MENU_2, 0, ""},
          {text("dcm_3"), "", NOTIFY_DCM_MENU_TAGS, v, ""}}},
        {viewerMenus::kOpacityMenu,
         {{text("opacity_1"), "", NOTIFY_OPACITY_LINEAR, g, "imgs/Linear.png"},
          {text("opacity_2"), "", NOTIFY_OPACITY_LOG10, g, "imgs/Log10.png"},
          {text("opacity_3"), "", NOTIFY_OPACITY_LOG10_INV, g, "imgs/Log10Inv.png"}}},
        {viewerMenus::kClutMenu,
         {{"White Black", "bwInverse.plist", NOTIFY_SET_CLUT, g, "imgs/bwInverse.png"},
          {"Hot Metal", "imageSDK/HotMetal.plist", NOTIFY_SET_CLUT, g, "imgs/hotMetal.png"},
          {"GE Color", "imageSDK/GEcolor.plist", NOTIFY_SET_CLUT, g, "imgs/geColor.png"},
          {"Perfusion", "imageSDK/Perfusion.plist", NOTIFY_SET_CLUT, g, "imgs/perfusion.png"},
          {"Black White", "noClut.plist", NOTIFY_SET_CLUT, g, "imgs/noClut.png"}}},
    };
    // The DICOM menu opens above the quick toolbar's right end.
    Node* toolbar = Node::create();
    toolbar->setContentSize(Size(400, 300));
    toolbar->setPosition(Vec2(600, 200));
    viewer->addChild(toolbar);
    for (const Case& c : cases) {
        Node* anchor = std::string(c.menu) == viewerMenus::kDicomMenu ? toolbar : static_cast<Node*>(panelButton);
        NSUI::NSMenu* menu = openAndShoot(c.menu, anchor, std::string("viewer-menu-") + c.menu + ".png");
        ASSERT_NE(menu, nullptr) << c.menu;
        const std::vector<Row> rows = rowsOf(menu);
        ASSERT_EQ(rows.size(), c.rows.size()) << c.menu;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_FALSE(rows[i].title.empty()) << c.menu << " " << i;
            EXPECT_EQ(rows[i].title, c.rows[i].title) << c.menu << " " << i;
            EXPECT_EQ(rows[i].command, c.rows[i].command) << c.menu << " " << i;
            EXPECT_EQ(rows[i].id, c.rows[i].id) << c.menu << " " << i;
            EXPECT_EQ(rows[i].target, c.rows[i].target) << c.menu << " " << i;
            EXPECT_EQ(rows[i].icon, c.rows[i].icon) << c.menu << " " << i;
        }
        if (anchor == toolbar) {
            EXPECT_EQ(menu->getParent(), viewer);
            EXPECT_EQ(menu->getPosition(), Vec2(600 + 400 - 200, 200 + 30));
        } else {
            EXPECT_EQ(menu->getParent(), panel->getInnerContainer());
        }
        menu->removeFromParent();
    }
    // Over the rightmost view the toolbar ends at the scene's right edge:
    // the menu, wider than the 200 points left of that end, is pulled back
    // inside the scene (its texts were cut by the window's edge).
    const float right = viewer->getContentSize().width;
    toolbar->setPosition(Vec2(right - 400, 200));
    NSUI::NSMenu* dicom = openAndShoot(viewerMenus::kDicomMenu, toolbar, "viewer-menu-dcmMenu-right.png");
    ASSERT_NE(dicom, nullptr);
    ASSERT_GT(dicom->getContentSize().width, 200);
    EXPECT_EQ(dicom->getPosition(), Vec2(right - dicom->getContentSize().width, 200 + 30));
    dicom->removeFromParent();

    // Choosing "Hot Metal" reaches the grid with the table's file.
    NSUI::NSMenu* clut = menus->openMenu(viewerMenus::kClutMenu, panelButton);
    observe(grid(), NOTIFY_SET_CLUT);
    tap(rowPoint(clut, 1));
    step(3);
    ASSERT_EQ(postsOf(NOTIFY_SET_CLUT).size(), 1u);
    EXPECT_EQ(postsOf(NOTIFY_SET_CLUT)[0].text, "imageSDK/HotMetal.plist");
}

TEST_F(ViewerMenusTest, PanelMenusFollowTheCurrentGridAtEachShowing)
{
    show(keep(series(40, kCT)), appManager::k2DView);
    NSUI::NSMenu* opacity = menus->openMenu(viewerMenus::kOpacityMenu, panelButton);
    NSUI::NSMenu* window = menus->openMenu(viewerMenus::kWindowMenu, topButton);
    ASSERT_TRUE(opacity && window);
    // Another area becomes current: a second area in a 1x2 grid.
    windowGrid->setLayout("1x2");
    windowGrid->updateLayout();
    addAreas();
    isImageSDK::isViewerMulti* first = windowGrid->getManagers()[0]->getViewerMulti();
    std::vector<isImageSDK::appManager*> managers = windowGrid->getManagers();
    ASSERT_EQ(managers.size(), 2u);
    NSUI::NSNotificationData* activated = NSUI::NSNotificationData::create();
    activated->setObject(managers[1]);
    centre->postNotification(nullptr, NOTIFY_VIEW_AREA_ACTIVATED, activated, 0, true);
    step(3);
    ASSERT_EQ(area(), managers[1]);
    show(keep(series(20, kMR)), appManager::k2DView);
    isImageSDK::isViewerMulti* now = grid();
    ASSERT_NE(now, first);
    EXPECT_EQ(menus->openMenu(viewerMenus::kOpacityMenu, panelButton), opacity);
    for (const Row& row : rowsOf(opacity)) EXPECT_EQ(row.target, now->getRefID());
    // The window menu keeps the target it was built with.
    EXPECT_EQ(menus->openMenu(viewerMenus::kWindowMenu, topButton), window);
    for (const Row& row : rowsOf(window)) EXPECT_EQ(row.target, windowGrid->getRefID());
}

}  // namespace
