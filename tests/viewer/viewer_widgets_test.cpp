// The desktop viewer scene with its default call sites, that is with the
// real widgets around the views: the window/level dialog, the menus and
// keys, the quick toolbar with the DICOM menu and the tag list, the oblique
// locator and the volume-rendering preset list. Driven through injected
// touches and keys on the generated store of viewer_scene_fixture.h; each
// check saves a named screenshot.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/volume/isVRPresetData.h"
#include "imaging/volume/isVRPresets.h"
#include "imaging/volume/vrNotificationIds.h"
#include "nsui/widgets/NSListView.h"
#include "nsui/widgets/NSMenu.h"
#include "nsui/widgets/NSTextField.h"
#include "store/pages/dcmInfoList.h"
#include "viewer/editWW.h"
#include "viewer/obliqueLocator.h"
#include "viewer/quickTool.h"
#include "viewer/viewerMenus.h"
#include "viewer/vrPreset.h"
#include "viewer_scene_fixture.h"
#include "child_process.h"

using namespace scenetest;
using KeyCode = cocos2d::EventKeyboard::KeyCode;

namespace {

// One post that an observer saw.
struct Delivery {
    unsigned id = 0;
    bool fromScene = false;
    int key = 0;
    std::string text;
    std::vector<unsigned char> buffer;
};

struct Recorder : cocos2d::Ref {
    std::vector<Delivery> got;
    Recorder(cocos2d::Ref* addressee, cocos2d::Ref* scene, const std::vector<unsigned>& ids)
    {
        for (unsigned id : ids)
            NSUI::NSNotificationCenter::getInstance()->addObserver(
                this, addressee,
                [this, scene](cocos2d::Ref* poster, unsigned seen, NSUI::NSNotificationData* data) {
                    Delivery d;
                    d.id = seen;
                    d.fromScene = poster == scene;
                    if (data) {
                        d.key = data->getKey();
                        d.text = data->text;
                        // The chosen preset travels as a record copy.
                        if (seen == NOTIFY_VR_PRESET_SELECTED && data->getBuffer()) {
                            const auto* bytes = static_cast<const unsigned char*>(data->getBuffer());
                            d.buffer.assign(bytes, bytes + sizeof(isImageSDK::isVRPresetData));
                        }
                    }
                    got.push_back(d);
                },
                int(id));
    }
    ~Recorder() override
    {
        if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    }
};

class ViewerWidgets : public ViewerSceneFixture {
protected:
    void TearDown() override
    {
        ViewerSceneFixture::TearDown();
        // The volume presets' loader, as the program ends it at exit.
        if (presetsLoaded) isImageSDK::releaseImageSDK();
    }
    bool presetsLoaded = false;
    imageViewerPC* openLoaded(const std::string& argument, const std::string& protocol)
    {
        imageViewerPC* opened = openViewer(argument, protocol);
        if (!opened || !waitLoaded() || !waitFinal()) return nullptr;
        settle();
        return opened;
    }
    // Injected input in window coordinates (y from the bottom).
    void tap(Vec2 at)
    {
        auto* view = cocos2d::Director::getInstance()->getOpenGLView();
        view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, at.x, float(kHeight) - at.y);
        view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, at.x, float(kHeight) - at.y);
        settle();
    }
    void key(KeyCode code)
    {
        auto* view = cocos2d::Director::getInstance()->getOpenGLView();
        view->injectKey(code, true);
        view->injectKey(code, false);
        settle();
    }
    static Vec2 middleOf(cocos2d::Node* node)
    {
        return node->convertToWorldSpace(Vec2(node->getContentSize().width / 2, node->getContentSize().height / 2));
    }
    static Rect worldRect(cocos2d::Node* node)
    {
        const Vec2 a = node->convertToWorldSpace(Vec2::ZERO);
        const Vec2 b = node->convertToWorldSpace(Vec2(node->getContentSize().width, node->getContentSize().height));
        return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
    }
    static bool inWindow(const Rect& r)
    {
        return r.origin.x >= -0.5f && r.origin.y >= -0.5f && r.getMaxX() <= kWidth + 0.5f &&
               r.getMaxY() <= kHeight + 0.5f && r.size.width > 1 && r.size.height > 1;
    }
    // The world centre of a menu row's left part (rows from the top).
    static Vec2 rowPoint(NSUI::NSMenu* menu, int row)
    {
        NSUI::NSListView* list = menu->getListView();
        const Vec2 origin = list->convertToWorldSpace(Vec2::ZERO);
        const float h = list->getContentSize().height;
        return origin + Vec2(20, h - menu->rowHeight * float(row) - menu->rowHeight / 2);
    }
    static std::vector<std::string> titles(NSUI::NSMenu* menu)
    {
        std::vector<std::string> out;
        if (!menu || !menu->getListView()) return out;
        for (cocos2d::Ref* object : menu->getListView()->getRowDatas())
            out.push_back(static_cast<NSUI::NSMenu::menuObject*>(object)->title);
        return out;
    }
    // A panel or top-bar button clicked where it shows.
    void clickButton(const std::string& name)
    {
        cocos2d::ui::Button* b = button(name);
        ASSERT_NE(b, nullptr) << name;
        tap(middleOf(b));
    }
    // The view of a grid cell.
    static cocos2d::Node* viewOf(KeyViewProperty* cell) { return dynamic_cast<cocos2d::Node*>(cell->getViewer()); }
    // Touches a cell's view and waits until the grid has focused it (the
    // activation travels from the touched window through its browser to
    // the grid, a frame each step).
    void select(KeyViewProperty* cell)
    {
        tap(middleOf(viewOf(cell)));
        isViewerMulti* grid = viewer->currentGrid();
        ASSERT_NE(grid, nullptr);
        ASSERT_TRUE(testsupport::stepUntil([&] { return grid->getFocusedCell() == cell; }, 120))
            << "a touch on the cell does not focus it";
        settle();
    }
    NSUI::NSMenu* panelMenu(const std::string& name) const
    {
        return dynamic_cast<NSUI::NSMenu*>(viewer->getToolPanel()->getChildByName(name));
    }
    NSUI::NSMenu* sceneMenu(const std::string& name) const
    {
        return dynamic_cast<NSUI::NSMenu*>(viewer->getChildByName(name));
    }
    static std::string text(const char* key) { return AppConfig::getInstance()->getText(key); }
};

// "Input" of the window/level menu opens the dialog centred over the scene
// with the focused cell's window; its answer gives that cell width 200 and
// level 200; a second request while it is open opens nothing.
TEST_F(ViewerWidgets, WindowLevelDialogAnswersTheFocusedCell)
{
    ASSERT_NE(openLoaded("ct40", "mpr"), nullptr);
    isViewerMulti* grid = viewer->currentGrid();
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(grid->getFocusedCell(), nullptr);
    grid->setWindowLevel(400, 40);

    clickButton("btnCmdWL");
    NSUI::NSMenu* menu = panelMenu(viewerMenus::kWindowLevelMenu);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    const std::vector<std::string> rows = titles(menu);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], text("tool_ww_Input"));
    EXPECT_NE(std::find_if(rows.begin(), rows.end(), [](const std::string& t) { return t.find("Chest") != std::string::npos; }),
              rows.end())
        << "the CT presets follow the three fixed items";
    EXPECT_TRUE(inWindow(worldRect(menu))) << "the menu is cut off";
    viewing::readFrame("widgets-wl-menu.png");

    tap(rowPoint(menu, 0));
    cocos2d::Node* window = viewer->getChildByName(editWW::kWindowName);
    ASSERT_NE(window, nullptr) << "Input opens the dialog in the scene";
    auto* dialog = dynamic_cast<editWW*>(window->getChildByNameDeep(editWW::kViewName));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getKey(), viewer->getKey());
    for (const auto& [field, shown] : std::vector<std::pair<std::string, std::string>>{
             {"editWW", "400"}, {"editWL", "40"}, {"editMin", "-160"}, {"editMax", "240"}}) {
        ASSERT_NE(dialog->getField(field), nullptr) << field;
        EXPECT_EQ(dialog->getField(field)->getString(), shown) << field;
    }
    ASSERT_NE(dialog->getLayout(), nullptr);
    const Rect box = worldRect(dialog->getLayout());
    EXPECT_NEAR(box.getMidX(), kWidth / 2.0f, 1.0f) << "the dialog is not centred";
    EXPECT_TRUE(inWindow(box));
    viewing::readFrame("widgets-wl-dialog.png");

    // A second request while the dialog is open opens nothing.
    NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_WL_INPUT, nullptr, viewer, false);
    settle();
    int windows = 0;
    for (cocos2d::Node* child : viewer->getChildren()) windows += child->getName() == editWW::kWindowName;
    EXPECT_EQ(windows, 1);

    // Lowest 100 and highest 300, typed as the window delivers them.
    Recorder answers(nullptr, nullptr, {NOTIFY_WL_INPUT_DONE});
    auto* view = cocos2d::Director::getInstance()->getOpenGLView();
    for (const auto& [field, typed] : std::vector<std::pair<std::string, std::string>>{{"editMin", "100"}, {"editMax", "300"}}) {
        NSUI::NSTextField* f = dialog->getField(field);
        f->setString("");
        tap(f->convertToWorldSpace(Vec2(10, 10)));
        for (char c : typed) view->injectText(std::string(1, c));
        settle();
    }
    EXPECT_EQ(dialog->getField("editWW")->getString(), "200");
    EXPECT_EQ(dialog->getField("editWL")->getString(), "200");
    // Digits typed into the dialog are not window-preset keys: the key
    // events that come with the typed text leave the grid alone (2 would be
    // Lung).
    key(KeyCode::KEY_2);
    float width = 0, level = 0;
    ASSERT_TRUE(grid->getWindowLevel(width, level));
    EXPECT_FLOAT_EQ(width, 400);
    EXPECT_FLOAT_EQ(level, 40);

    cocos2d::Node* back = dialog->getLayout()->getChildByNameDeep("btn_back");
    ASSERT_NE(back, nullptr);
    tap(middleOf(back));
    settle();
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0].key, viewer->getKey());
    EXPECT_EQ(answers.got[0].text, "{\"ww\":\"200.000000\",\"wl\":\"200.000000\"}");
    EXPECT_EQ(viewer->getChildByName(editWW::kWindowName), nullptr) << "confirming closes the dialog";
    ASSERT_TRUE(grid->getWindowLevel(width, level));
    EXPECT_FLOAT_EQ(width, 200);
    EXPECT_FLOAT_EQ(level, 200);
    viewing::readFrame("widgets-wl-applied.png");
}

// The top-bar menus below their buttons beside the tool column, the panel
// menus beside theirs, none cut off by the window.
TEST_F(ViewerWidgets, MenusOpenAtTheirButtons)
{
    ASSERT_NE(openLoaded("ct40", "mpr"), nullptr);
    const float panelWidth = viewer->getPanelWidth();
    struct Case {
        const char* button;
        const char* menu;
        bool topBar;
        size_t items;
    };
    const Case cases[] = {
        {"btnCmdWindow", viewerMenus::kWindowMenu, true, 5},
        {"btnCmdProtocal", viewerMenus::kProtocolMenu, true, 0},
        {"btnCmdSlab", viewerMenus::kSlabMenu, false, 7},
        {"btnCmdWLOpaticy", viewerMenus::kOpacityMenu, false, 3},
        {"btnCmdClut", viewerMenus::kClutMenu, false, 5},
        {"btnCmdCapture", viewerMenus::kCaptureMenu, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.menu);
        cocos2d::ui::Button* b = button(c.button);
        ASSERT_NE(b, nullptr);
        tap(middleOf(b));
        NSUI::NSMenu* menu = c.topBar ? sceneMenu(c.menu) : panelMenu(c.menu);
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->isVisible());
        if (c.items)
            EXPECT_EQ(titles(menu).size(), c.items);
        else
            EXPECT_FALSE(titles(menu).empty()) << "the CT volume allows protocols";
        const Size m = menu->getContentSize();
        const Vec2 P = b->getParent()->convertToWorldSpace(b->getPosition());
        const Rect r = worldRect(menu);
        if (c.topBar) {
            EXPECT_NEAR(r.origin.x, panelWidth, 0.5f);
            EXPECT_NEAR(r.origin.y, P.y - m.height, 0.5f);
        } else {
            EXPECT_NEAR(r.origin.x, panelWidth - m.width, 0.5f);
            EXPECT_LE(r.origin.y, P.y + 0.5f);
        }
        EXPECT_TRUE(inWindow(r)) << "cut off: " << r.origin.x << "," << r.origin.y << " " << r.size.width << "x"
                                 << r.size.height;
        testsupport::stepFrames(20);  // icons from image files load asynchronously
        viewing::readFrame(std::string("widgets-menu-") + c.menu + ".png");
        // Closed again with a touch outside, for the next one.
        tap(Vec2(kWidth - 5, 5));
        testsupport::stepFrames(10);
    }
    // The slab menu's order.
    clickButton("btnCmdSlab");
    NSUI::NSMenu* slab = panelMenu(viewerMenus::kSlabMenu);
    ASSERT_NE(slab, nullptr);
    const std::string mm = " " + text("unit_mm");
    EXPECT_EQ(titles(slab), (std::vector<std::string>{text("slab_mip"), text("slab_avg"), text("slab_origin"), "1" + mm,
                                                      "5" + mm, "10" + mm, "20" + mm}));
}

// Digit 1 and F2 give the CT its Chest window through the grid; F1 does
// nothing, nor does digit 1 on MR_small (no Chest preset for MR); the arrows
// step the slices.
TEST_F(ViewerWidgets, KeysReachTheGrid)
{
    isImageSDK::isWindowPresetList presets;
    isImageSDK::getWindowPresets(0, presets);  // CT
    const auto chest = std::find_if(presets.begin(), presets.end(), [](const isImageSDK::isWindowPreset& p) {
        return p.name.find("Chest") != std::string::npos;
    });
    ASSERT_NE(chest, presets.end());
    struct KeyCase {
        const char* series;
        KeyCode code;
        bool applies;
    };
    const KeyCase cases[] = {{"ct40", KeyCode::KEY_1, true},
                             {"ct40", KeyCode::KEY_F2, true},
                             {"ct40", KeyCode::KEY_F1, false},
                             {"mr", KeyCode::KEY_1, false}};
    std::string open;
    for (const KeyCase& k : cases) {
        SCOPED_TRACE(std::string(k.series) + " key " + std::to_string(int(k.code)));
        if (open != k.series) {
            closeViewer();
            ASSERT_NE(openLoaded(k.series, ""), nullptr);
            open = k.series;
        }
        isViewerMulti* grid = viewer->currentGrid();
        ASSERT_NE(grid, nullptr);
        ASSERT_NE(grid->getFocusedCell(), nullptr);
        grid->setWindowLevel(1000, 500);
        key(k.code);
        float width = 0, level = 0;
        ASSERT_TRUE(grid->getWindowLevel(width, level));
        EXPECT_FLOAT_EQ(width, k.applies ? chest->width : 1000);
        EXPECT_FLOAT_EQ(level, k.applies ? chest->level : 500);
    }
    closeViewer();
    ASSERT_NE(openLoaded("ct40", "mpr"), nullptr);
    isViewerMulti* grid = viewer->currentGrid();
    int before[2] = {0, 0}, after[2] = {0, 0};
    ASSERT_TRUE(grid->getCurrentSlice(before));
    key(before[0] > 0 ? KeyCode::KEY_RIGHT_ARROW : KeyCode::KEY_LEFT_ARROW);
    ASSERT_TRUE(grid->getCurrentSlice(after));
    EXPECT_NE(after[0], before[0]);
}

// A change of focus from the CT to the PT cell takes an open window/level
// menu away; the next one lists the PT presets.
TEST_F(ViewerWidgets, WindowPresetsFollowTheFocusedSeries)
{
    ASSERT_NE(openLoaded(json({"ct40", "pt40"}), "compare2d"), nullptr);
    isViewerMulti* grid = viewer->currentGrid();
    ASSERT_NE(grid, nullptr);
    const auto cells = grid->allCells();
    ASSERT_EQ(cells.size(), 2u);
    // Modality codes: CT 0, PT 1.
    auto modalityOf = [](KeyViewProperty* cell) {
        cell->primary->update();
        return cell->primary->getSlice(0) ? int(cell->primary->getSlice(0)->modality) : 7;
    };
    KeyViewProperty* ct = modalityOf(cells[0]) == 0 ? cells[0] : cells[1];
    KeyViewProperty* pt = ct == cells[0] ? cells[1] : cells[0];
    ASSERT_EQ(modalityOf(ct), 0);
    ASSERT_EQ(modalityOf(pt), 1);
    select(ct);
    clickButton("btnCmdWL");
    NSUI::NSMenu* menu = panelMenu(viewerMenus::kWindowLevelMenu);
    ASSERT_NE(menu, nullptr);
    auto has = [](const std::vector<std::string>& rows, const char* name) {
        return std::any_of(rows.begin(), rows.end(), [&](const std::string& t) { return t.find(name) != std::string::npos; });
    };
    EXPECT_TRUE(has(titles(menu), "Chest"));
    // The open menu takes a touch outside it for itself (it closes), so the
    // focus moves as the grid reports it: its notice of a newly focused view.
    NSUI::NSNotificationCenter::getInstance()->postNotificationTo(grid, NOTIFY_VIEWER_CMD_9126, nullptr, viewer, false);
    settle();
    EXPECT_EQ(panelMenu(viewerMenus::kWindowLevelMenu), nullptr) << "the window/level menu stays open";

    select(pt);
    clickButton("btnCmdWL");
    menu = panelMenu(viewerMenus::kWindowLevelMenu);
    ASSERT_NE(menu, nullptr);
    isImageSDK::isWindowPresetList ptPresets;
    isImageSDK::getWindowPresets(1, ptPresets);  // PT
    std::vector<std::string> expected{text("tool_ww_Input"), text("tool_ww_ByMouse"), text("tool_ww_Default")};
    for (const auto& p : ptPresets) expected.push_back(p.name);
    EXPECT_EQ(titles(menu), expected);
    viewing::readFrame("widgets-pt-presets.png");

    // With the menu open, touching the CT cell focuses it (a first touch
    // may only close the menu) and the menu goes.
    for (int attempt = 0; attempt < 2 && grid->getFocusedCell() != ct; ++attempt) {
        tap(middleOf(viewOf(ct)));
        testsupport::stepUntil([&] { return grid->getFocusedCell() == ct; }, 60);
        settle();
    }
    ASSERT_EQ(grid->getFocusedCell(), ct);
    EXPECT_EQ(panelMenu(viewerMenus::kWindowLevelMenu), nullptr);
    clickButton("btnCmdWL");
    menu = panelMenu(viewerMenus::kWindowLevelMenu);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(has(titles(menu), "Chest")) << "the CT presets are back";
}

// The quick toolbar on the selected cell: six buttons on a 2-D cell, four on
// a volume-rendering cell; "link" toggles the cell; "info" opens the DICOM
// menu whose tag item lists the shown file's attributes.
TEST_F(ViewerWidgets, QuickToolbarSitsOnTheSelectedCell)
{
    ASSERT_NE(openLoaded("ct40", "mpr"), nullptr);
    isViewerMulti* grid = viewer->currentGrid();
    ASSERT_NE(grid, nullptr);
    KeyViewProperty* cell = grid->allCells().front();
    cocos2d::Node* view = viewOf(cell);
    ASSERT_NE(view, nullptr);
    select(cell);
    auto* tool = dynamic_cast<quickTool*>(viewer->getQuickToolbar());
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->getParent(), viewer);
    EXPECT_TRUE(tool->isVisible());
    EXPECT_EQ(tool->getMode(), quickTool::kModeFlat);
    EXPECT_EQ(tool->getButtons().size(), 6u);
    ASSERT_NE(tool->getTarget(), nullptr);
    const Rect target = worldRect(tool->getTarget());
    EXPECT_TRUE(target.containsPoint(middleOf(view))) << "the toolbar sits on another view";
    EXPECT_NEAR(tool->getPositionX(), target.origin.x, 0.5f);
    EXPECT_NEAR(tool->getPositionY(), target.origin.y + 5, 0.5f);
    for (cocos2d::ui::Button* b : tool->getButtons())
        EXPECT_TRUE(target.containsPoint(middleOf(b))) << b->getName() << " lies outside its cell";
    viewing::readFrame("widgets-toolbar-2d.png");

    // "link" toggles the cell's link.
    const bool linked = grid->getFocusedCell()->isLinked();
    tap(middleOf(tool->findButton("link")));
    EXPECT_NE(grid->getFocusedCell()->isLinked(), linked);
    tap(middleOf(tool->findButton("link")));
    EXPECT_EQ(grid->getFocusedCell()->isLinked(), linked);

    // "info": the DICOM menu above the toolbar, its tag item the tag list.
    tap(middleOf(tool->findButton("info")));
    NSUI::NSMenu* dcm = sceneMenu(viewerMenus::kDicomMenu);
    ASSERT_NE(dcm, nullptr);
    EXPECT_NEAR(dcm->getPositionX(), tool->getPositionX() + tool->getContentSize().width - 200, 0.5f);
    EXPECT_NEAR(dcm->getPositionY(), tool->getPositionY() + 30, 0.5f);
    EXPECT_TRUE(inWindow(worldRect(dcm)));
    viewing::readFrame("widgets-dicom-menu.png");
    const std::string path = grid->getCurrentFilePath();
    ASSERT_GT(path.size(), 2u);
    tap(rowPoint(dcm, 2));
    auto* page = dynamic_cast<dcmInfoList*>(viewer->getChildByNameDeep("dcmInfo"));
    ASSERT_NE(page, nullptr) << "the tag item opens no tag list";
    EXPECT_EQ(page->getFilePath(), path);
    ASSERT_TRUE(testsupport::stepUntil([&] { return page->isFilled(); }, 3000));
    // The file's attributes as pydicom reads them.
    testsupport::ProcessOptions options;
    const testsupport::ProcessResult read = testsupport::runProcess(
        {testsupport::dataPython(), "-c", "import sys,pydicom; d=pydicom.dcmread(sys.argv[1]); print(d.PatientName, end='')", path},
        options);
    ASSERT_TRUE(read.ok()) << read.output;
    bool found = false;
    for (cocos2d::Ref* object : page->getTable()->getRowDatas()) {
        auto* row = static_cast<dcmInfoList::listObject*>(object);
        if (row->tag.find("0010,0010") != std::string::npos) {
            found = true;
            EXPECT_EQ(row->value, read.output);
        }
    }
    EXPECT_TRUE(found) << "no Patient's Name row";
    EXPECT_GT(page->getTable()->getRowCount(), 20);
    testsupport::stepFrames(5);
    viewing::readFrame("widgets-tag-list.png");
    cocos2d::Node* back = page->getChildByNameDeep("btn_back");
    ASSERT_NE(back, nullptr);
    tap(middleOf(back));
    EXPECT_EQ(viewer->getChildByNameDeep("dcmInfo"), nullptr);

    // A volume-rendering cell: four buttons.
    clickButton("btnViewVR");
    testsupport::stepFrames(5);
    settle();
    KeyViewProperty* focused = grid->getFocusedCell();
    ASSERT_NE(focused, nullptr);
    ASSERT_EQ(focused->getViewType(), 5u);
    select(focused);
    EXPECT_EQ(tool->getMode(), quickTool::kModeVolume);
    EXPECT_EQ(tool->getButtons().size(), 4u);
    EXPECT_TRUE(tool->isVisible());
    viewing::readFrame("widgets-toolbar-vr.png");
}

// The oblique view's locator at (10, 10) in the square left below the tool
// panel, showing the series.
TEST_F(ViewerWidgets, ObliqueLocatorBelowTheToolPanel)
{
    ASSERT_NE(openLoaded("ct40", "mpr"), nullptr);
    isViewerMulti* grid = viewer->currentGrid();
    ASSERT_NE(grid, nullptr);
    select(grid->allCells().front());
    clickButton("btnOblique");
    ASSERT_TRUE(testsupport::stepUntil([&] { return viewer->getToolPanelKind() == imageViewerPC::kPanelOblique; }, 300));
    settle();
    auto* locator = dynamic_cast<obliqueLocator*>(viewer->getChildByName(obliqueLocator::kName));
    ASSERT_NE(locator, nullptr);
    const float side = viewer->getPanelWidth() - 20;
    EXPECT_EQ(locator->getPosition(), Vec2(10, 10));
    EXPECT_EQ(locator->getContentSize(), Size(side, side));
    EXPECT_EQ(locator->getKey(), viewer->getKey());
    ASSERT_NE(locator->getViewGrid(), nullptr);
    EXPECT_NE(locator->getViewGrid()->getCurrentImage(), nullptr) << "the locator shows nothing";
    isViewerMulti::currentViewInfo info;
    ASSERT_TRUE(grid->getCurrentViewInfo(info));
    EXPECT_EQ(unsigned(locator->keyViewId), info.cellId);
    // The panel above it does not cover it.
    const Rect panel = worldRect(viewer->getToolPanel());
    EXPECT_GE(panel.origin.y, 10 + side);
    testsupport::stepFrames(10);
    viewing::readFrame("viewer-oblique.png");
    // Another panel removes it.
    clickButton("btnViewAxial");
    ASSERT_TRUE(testsupport::stepUntil([&] { return viewer->getToolPanelKind() != imageViewerPC::kPanelOblique; }, 300));
    EXPECT_EQ(viewer->getChildByName(obliqueLocator::kName), nullptr);
}

// The volume-rendering panel's preset list fills from the renderer's
// thumbnails of the series; a touch on a thumbnail posts its preset to the
// grid.
TEST_F(ViewerWidgets, PresetListInTheVolumePanel)
{
    // The program's volume presets, loaded at start-up.
    isImageSDK::loadVRPresetsAsync();
    presetsLoaded = true;
    ASSERT_TRUE(testsupport::waitUntil([] { return isImageSDK::getVRPresets() != nullptr; }));
    ASSERT_NE(openLoaded("ct40", "mpr"), nullptr);
    isViewerMulti* grid = viewer->currentGrid();
    ASSERT_NE(grid, nullptr);
    select(grid->allCells().front());
    clickButton("btnViewVR");
    ASSERT_TRUE(testsupport::stepUntil([&] { return viewer->getToolPanelKind() == imageViewerPC::kPanelVR; }, 300));
    auto* list = dynamic_cast<vrPreset*>(viewer->getToolPanel()->getChildByNameDeep("presetList"));
    ASSERT_NE(list, nullptr) << "no preset list in the volume panel";
    ASSERT_NE(list->getList(), nullptr);
    EXPECT_EQ(list->getTarget(), int(grid->getRefID()));
    ASSERT_TRUE(testsupport::stepUntil([&] { return list->getList()->getRowCount() > 0; }, 3000))
        << "no thumbnails arrived";
    settle();
    testsupport::stepFrames(5);
    // The list ends the panel's content: scrolled into view.
    viewer->getToolPanel()->jumpToBottom();
    testsupport::stepFrames(3);
    const Rect shown = worldRect(list);
    EXPECT_TRUE(inWindow(shown)) << shown.origin.x << "," << shown.origin.y << " " << shown.size.width << "x"
                                 << shown.size.height;
    viewing::readFrame("vr-presets.png");

    Recorder picks(grid, viewer, {NOTIFY_VR_PRESET_SELECTED});
    auto* first = static_cast<vrPreset::listObject*>(list->getList()->getRowDatas()[0]);
    ASSERT_TRUE(first->slots[0].used);
    NSUI::NSListView* table = list->getList();
    const Vec2 origin = table->convertToWorldSpace(Vec2::ZERO);
    const float rowHeight = list->tableCellSizeForRow(table, 0, first).height;
    const float columnWidth = list->getContentSize().width / vrPreset::kColumns;
    tap(origin + Vec2(columnWidth / 2, table->getContentSize().height - rowHeight / 2));
    ASSERT_EQ(picks.got.size(), 1u);
    ASSERT_EQ(picks.got[0].buffer.size(), sizeof(isImageSDK::isVRPresetData));
    isImageSDK::isVRPresetData record;
    std::memcpy(&record, picks.got[0].buffer.data(), sizeof(record));
    EXPECT_STREQ(record.name, first->slots[0].preset.name);
}

}  // namespace
