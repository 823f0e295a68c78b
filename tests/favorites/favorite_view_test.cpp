// The favourite viewer panel in an offscreen window (1280 x 800, under an X
// server of its own), placed as the favourites scene places it: favourite
// DICOM files written by the viewer's favourite writer from pydicom's
// CT_small and from a copy of it marked PT, injected touches, the centre's
// delivery tap recording what reaches the view grid, and a send to a DCMTK
// storescp in a private network namespace (run_favorite_view.sh).
// Each screen check saves a named picture in ORVEXA_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "browse/favoriteView.h"
#include "child_process.h"
#include "capture_request.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/dicom/isDcmReader.h"
#include "imaging/viewers/isViewerMulti.h"
#include "nsui/NSNotificationIds.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSMenu.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "screen_support.h"
#include "shell/config/AppConfig.h"
#include "store/pages/dcmInfoList.h"
#include "store/pages/dcmSend.h"
#include "store/pages/pageKit.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"
#include "viewer/editWW.h"
#include "viewer/favoriteDicom.h"

using cocos2d::Node;
using cocos2d::Rect;
using cocos2d::Size;
using cocos2d::Vec2;
using isImageSDK::isViewerMulti;

namespace {

constexpr int kW = 1280, kH = 800;
constexpr float kListWidth = 400;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new viewing::OffscreenEnvironment("favourite viewer", kW, kH));

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The favourites written once per run, as the viewer writes them.
struct Favourites {
    std::string ct, pt, text;
};
const Favourites& favourites()
{
    static Favourites made = [] {
        Favourites f;
        const std::string work = env("FAV_WORK");
        const std::string data = work + "/home/vo/";
        std::string path;
        std::thread ct([&] {
            path = viewerFavorite::saveFavoriteDicom(
                requestFrom("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm"), data);
        });
        ct.join();
        f.ct = path;
        std::thread pt([&] { path = viewerFavorite::saveFavoriteDicom(requestFrom(work + "/pt_source.dcm"), data); });
        pt.join();
        f.pt = path;
        f.text = data + "favorite/notes.dcm";
        std::ofstream(f.text) << "not a DICOM file\n";
        return f;
    }();
    return made;
}

class FavoriteView : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(env("FAV_WORK").empty()) << "run through run_favorite_view.sh";
        director = cocos2d::Director::getInstance();
        cocos2d::FileUtils::getInstance()->setWritablePath(env("FAV_WORK") + "/home/");
        auto* files = cocos2d::FileUtils::getInstance();
        files->addSearchPath(std::string(ORVEXA_SOURCE_DIR) + "/resources/res/pad/");
        cocos2d::SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
        AppConfig* config = AppConfig::getInstance();
        config->loadTables();
        config->setWinSize(director->getWinSize());
        ASSERT_FALSE(favourites().ct.empty()) << "the CT favourite was not written";
        ASSERT_FALSE(favourites().pt.empty()) << "the PT favourite was not written";
        scene = viewing::runNewScene(3);
        // As the favourites scene builds it: placed, sized, added, hidden,
        // built; shown when a DICOM favourite is picked.
        panel = favoriteView::create();
        ASSERT_NE(panel, nullptr);
        panel->setPosition(Vec2(kListWidth, 0));
        panel->setContentSize(Size(kW - kListWidth, kH));
        scene->addChild(panel);
        panel->setVisible(false);
        panel->buildUI();
        panel->setVisible(true);
        centre = NSUI::NSNotificationCenter::getInstance();
        centre->setDeliveryTap([this](const NSUI::NSNotificationTapRecord& r) { deliveries.push_back(r); });
        step(40);  // the centre's first dispatch is half a second away
    }
    void TearDown() override
    {
        if (centre) centre->setDeliveryTap(nullptr);
        if (dataService::hasInstance()) dataService::destroyInstance();
        if (director->getRunningScene()) director->replaceScene(cocos2d::Scene::create());
        step(3);
    }

    void step(int frames = 1)
    {
        for (int i = 0; i < frames; ++i) director->stepFrames(1);
    }
    bool stepUntil(const std::function<bool()>& condition, int maxFrames = 3000)
    {
        return testsupport::stepUntil(condition, maxFrames, 10);
    }
    void touchAt(Vec2 at, cocos2d::GLView::TouchPhase phase)
    {
        director->getOpenGLView()->injectTouch(phase, 0, at.x, kH - at.y);
        step();
    }
    void tap(Vec2 at)
    {
        touchAt(at, cocos2d::GLView::TouchPhase::BEGAN);
        touchAt(at, cocos2d::GLView::TouchPhase::ENDED);
        step(2);
    }
    void drag(Vec2 from, Vec2 to)
    {
        using Phase = cocos2d::GLView::TouchPhase;
        touchAt(from, Phase::BEGAN);
        for (int i = 1; i <= 8; ++i) touchAt(from + (to - from) * (i / 8.0f), Phase::MOVED);
        touchAt(to, Phase::ENDED);
        step(2);
    }
    static Vec2 middleOf(Node* node)
    {
        return node->convertToWorldSpace(Vec2(node->getContentSize().width / 2, node->getContentSize().height / 2));
    }
    cocos2d::ui::Button* button(const char* name)
    {
        return panel->getToolBar() ? dynamic_cast<cocos2d::ui::Button*>(panel->getToolBar()->getChildByNameDeep(name))
                                   : nullptr;
    }
    void click(const char* name)
    {
        cocos2d::ui::Button* b = button(name);
        ASSERT_NE(b, nullptr) << name;
        tap(middleOf(b));
    }
    NSUI::NSMenu* menu(const char* name) { return dynamic_cast<NSUI::NSMenu*>(panel->getChildByNameDeep(name)); }
    std::vector<std::string> titles(NSUI::NSMenu* m)
    {
        std::vector<std::string> out;
        if (!m || !m->getListView()) return out;
        for (int64_t i = 0; i < m->getListView()->getRowCount(); ++i)
            if (auto* item = dynamic_cast<NSUI::NSMenu::menuObject*>(m->getListView()->getRowData(i)))
                out.push_back(item->title);
        return out;
    }
    Node* message() { return panel->getChildByName(favoriteView::kMessageName); }
    std::string messageText()
    {
        Node* m = message();
        auto* intro = m ? dynamic_cast<cocos2d::ui::Text*>(m->getChildByNameDeep("intro")) : nullptr;
        return intro ? intro->getString() : "";
    }
    // Deliveries of the id that reached the view grid.
    int deliveredToGrid(int id)
    {
        int n = 0;
        for (const auto& r : deliveries)
            if (r.id == id && panel->getView() && r.addresseeId == int(panel->getView()->getRefID())) ++n;
        return n;
    }
    // The focused cell's image rectangle in window coordinates.
    Rect cellRect()
    {
        Rect cell;
        isViewerMulti* view = panel->getView();
        if (!view || !view->getCurrentViewRect(cell)) return Rect::ZERO;
        const Vec2 origin = view->getParent()->convertToWorldSpace(cell.origin);
        return Rect(origin.x, origin.y, cell.size.width, cell.size.height);
    }
    // Distinct grey levels inside a window rectangle of the frame.
    static size_t levelsIn(const viewing::Frame& frame, const Rect& r)
    {
        std::vector<bool> seen(256, false);
        size_t n = 0;
        for (int y = int(r.getMinY()) + 2; y < int(r.getMaxY()) - 2; y += 3)
            for (int x = int(r.getMinX()) + 2; x < int(r.getMaxX()) - 2; x += 3) {
                const unsigned char v = frame.at(x, y)[0];
                if (!seen[v]) ++n, seen[v] = true;
            }
        return n;
    }

    cocos2d::Director* director = nullptr;
    cocos2d::Scene* scene = nullptr;
    favoriteView* panel = nullptr;
    NSUI::NSNotificationCenter* centre = nullptr;
    std::vector<NSUI::NSNotificationTapRecord> deliveries;
};

// A CT favourite shows in a single 2-D cell below the tool bar and its
// window/level menu lists the CT presets; a PT favourite after it reuses the
// view, drops the open menu and lists the count presets.
TEST_F(FavoriteView, ACtThenAPtFavouriteReuseTheViewAndTheirPresets)
{
    Node* toolBar = panel->getToolBar();
    ASSERT_NE(toolBar, nullptr) << "the tool bar layout did not load";
    EXPECT_EQ(toolBar->getPosition(), Vec2(0, kH - 80));
    EXPECT_EQ(toolBar->getContentSize(), Size(kW - kListWidth, 80));
    ASSERT_NE(button("btnCmdRemoveROI"), nullptr);
    EXPECT_FALSE(button("btnCmdRemoveROI")->isVisible());
    EXPECT_EQ(button("btnCmdMove")->getLocalZOrder(), 100);
    EXPECT_EQ(panel->getView(), nullptr);

    panel->showFile(favourites().ct);
    EXPECT_EQ(panel->getFilePath(), favourites().ct);
    isViewerMulti* view = panel->getView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getParent(), panel);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->getPosition(), Vec2::ZERO);
    EXPECT_EQ(view->getContentSize(), Size(kW - kListWidth, kH - 80));
    EXPECT_EQ(view->getCurrentViewType(), 0u);
    ASSERT_NE(view->getCurrentImage(), nullptr);
    EXPECT_EQ(view->getCurrentImage()->getSlice(0)->modality, 0);
    EXPECT_EQ(view->getCurrentFilePath(), favourites().ct);
    step(5);
    const Rect cell = cellRect();
    ASSERT_GT(cell.size.width, 100);
    EXPECT_GE(cell.getMinX(), kListWidth - 0.5f);
    EXPECT_LE(cell.getMaxY(), kH - 80 + 0.5f);
    const viewing::Frame frame = viewing::readFrame("favorite-viewer.png");
    EXPECT_GT(levelsIn(frame, cell), 20u) << "the CT image is not drawn";
    // Drawn where the cell is: the image fills the cell's middle band on
    // the right of its centre too (away from the corner and edge texts).
    const Rect rightBand(cell.getMidX() + cell.size.width / 8, cell.getMinY() + cell.size.height / 4,
                         cell.size.width / 4, cell.size.height / 2);
    EXPECT_GT(levelsIn(frame, rightBand), 20u) << "the image is drawn away from its cell";

    click("btnCmdWL");
    NSUI::NSMenu* wl = menu("windowLevelMenu");
    ASSERT_NE(wl, nullptr);
    EXPECT_EQ(wl->getParent(), toolBar);
    EXPECT_EQ(wl->getLocalZOrder(), 200);
    std::vector<std::string> rows = titles(wl);
    ASSERT_EQ(rows.size(), 3u + 9u);
    EXPECT_EQ(rows[0], AppConfig::getInstance()->getText("tool_ww_Input"));
    EXPECT_EQ(rows[1], AppConfig::getInstance()->getText("tool_ww_ByMouse"));
    EXPECT_EQ(rows[2], AppConfig::getInstance()->getText("tool_ww_Default"));
    EXPECT_EQ(rows[3].rfind("Chest", 0), 0u) << rows[3];
    viewing::readFrame("favorite-viewer-wl-menu.png");

    // Choosing a preset windows the view.
    auto* chest = dynamic_cast<NSUI::NSMenu::menuObject*>(wl->getListView()->getRowData(3));
    ASSERT_NE(chest, nullptr);
    EXPECT_EQ(chest->command, "{\"ww\":\"400.000000\",\"wl\":\"40.000000\"}");
    EXPECT_EQ(chest->targetId, view->getRefID());

    panel->showFile(favourites().pt);
    EXPECT_EQ(panel->getView(), view) << "the view is made once and reused";
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->getCurrentImage()->getSlice(0)->modality, 1);
    EXPECT_EQ(view->getCurrentFilePath(), favourites().pt);
    EXPECT_EQ(menu("windowLevelMenu"), nullptr) << "the open menu lists the old presets";
    click("btnCmdWL");
    rows = titles(menu("windowLevelMenu"));
    ASSERT_EQ(rows.size(), 3u + 6u);
    EXPECT_EQ(rows[3], "10K");
    EXPECT_EQ(rows[8], "320K");
    viewing::readFrame("favorite-viewer-pt.png");
}

// Files that cannot be shown give a message in place of the view.
TEST_F(FavoriteView, MessagesAndTheViewNeverShowTogether)
{
    const struct Case {
        std::string path;
        const char* text;  // null: the file shows
    } cases[] = {
        {"", " Select a file from the list."},
        {favourites().text, "Not Valid File"},
        {favourites().ct, nullptr},
        {favourites().text, "Not Valid File"},
        {env("FAV_WORK") + "/home/vo/favorite/gone.dcm", "Not Valid File"},
        {favourites().pt, nullptr},
        {"", " Select a file from the list."},
        {favourites().ct, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.path + "\"");
        panel->showFile(c.path);
        step(2);
        if (c.text) {
            ASSERT_NE(message(), nullptr);
            EXPECT_TRUE(message()->isVisible());
            EXPECT_EQ(messageText(), c.text);
            EXPECT_EQ(message()->getLocalZOrder(), 1000);
            EXPECT_EQ(panel->getFilePath(), "");
            if (panel->getView()) EXPECT_FALSE(panel->getView()->isVisible());
        } else {
            ASSERT_NE(panel->getView(), nullptr);
            EXPECT_TRUE(panel->getView()->isVisible());
            if (message()) EXPECT_FALSE(message()->isVisible());
            EXPECT_EQ(panel->getFilePath(), c.path);
        }
        if (&c == &cases[1]) {
            // Centred in the panel below a band of 100.
            const Size own = message()->getContentSize();
            EXPECT_EQ(message()->getPosition(),
                      Vec2((kW - kListWidth - own.width) / 2, (kH - 100 - own.height) / 2 + 100));
            viewing::readFrame("favorite-viewer-not-valid.png");
        }
    }
}

// Before the first valid file the buttons do nothing.
TEST_F(FavoriteView, ButtonsDoNothingBeforeAFileShows)
{
    for (const char* name : {"btnCmdWL", "btnCmdLine", "btnCmdClut", "btnCmdWLOpaticy", "btnCmdSend"}) click(name);
    EXPECT_EQ(menu("windowLevelMenu"), nullptr);
    EXPECT_EQ(menu("roiMenu"), nullptr);
    EXPECT_EQ(menu("clutMenu"), nullptr);
    EXPECT_EQ(menu("opacityMenu"), nullptr);
    for (Node* child : scene->getChildren()) EXPECT_EQ(dynamic_cast<NSUI::NSResponseWindow*>(child), nullptr);
}

// The menus hang below the tool bar under their buttons, with the
// "toolDisk.csb" frame 40 above their rows; near the right edge the
// measurement and curve menus are pulled back inside the panel, the
// window/level menu is not.
TEST_F(FavoriteView, MenusHangBelowTheirButtonsInsideThePanel)
{
    panel->showFile(favourites().ct);
    ASSERT_NE(panel->getView(), nullptr);
    const float width = kW - kListWidth;
    const struct Case {
        const char* button;
        const char* menu;
        size_t rows;
        bool pulledBack;
    } cases[] = {
        {"btnCmdLine", "roiMenu", 7, true},
        {"btnCmdWLOpaticy", "opacityMenu", 3, true},
        {"btnCmdWL", "windowLevelMenu", 12, false},
        {"btnCmdClut", "clutMenu", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.menu);
        // Opened where the layout puts the button.
        click(c.button);
        NSUI::NSMenu* m = menu(c.menu);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->getListView(), nullptr);
        EXPECT_EQ(m->getParent(), panel->getToolBar());
        EXPECT_TRUE(m->isVisible());
        EXPECT_EQ(titles(m).size(), c.rows);
        const Size list = m->getListView()->getContentSize();
        EXPECT_EQ(m->getContentSize(), Size(list.width, list.height + 40));
        EXPECT_GE(m->getContentSize().width, 250);
        EXPECT_EQ(m->getPositionY(), -m->getContentSize().height);
        Node* frame = nullptr;
        for (Node* child : m->getChildren())
            if (child->getName() == "toolDisk") frame = child;
        ASSERT_NE(frame, nullptr) << "no menu frame";
        EXPECT_EQ(frame->getContentSize(), m->getContentSize());
        cocos2d::ui::Button* b = button(c.button);
        const float x =
            panel->getToolBar()->convertToNodeSpace(b->getParent()->convertToWorldSpace(b->getPosition())).x;
        EXPECT_FLOAT_EQ(m->getPositionX(), x);
        viewing::readFrame(std::string("favorite-viewer-") + c.menu + ".png");
        m->removeFromParent();

        // Opened from a button moved near the right edge.
        const Vec2 home = b->getPosition();
        b->setPosition(Vec2(width - 20, home.y));
        click(c.button);
        m = menu(c.menu);
        ASSERT_NE(m, nullptr);
        const float right = m->getPositionX() + m->getContentSize().width;
        if (c.pulledBack) {
            EXPECT_FLOAT_EQ(right, width);
        } else {
            EXPECT_FLOAT_EQ(m->getPositionX(), width - 20);
            EXPECT_GT(right, width);
        }
        m->removeFromParent();
        b->setPosition(home);
    }
}

// "btnCmdRemoveROI" shows exactly while a measurement of the cell is
// selected: a line drawn through the measurement menu, deselected by a tap
// elsewhere.
TEST_F(FavoriteView, RemoveButtonFollowsTheSelectedMeasurement)
{
    panel->showFile(favourites().ct);
    ASSERT_NE(panel->getView(), nullptr);
    step(3);
    cocos2d::ui::Button* remove = button("btnCmdRemoveROI");
    ASSERT_NE(remove, nullptr);
    EXPECT_FALSE(remove->isVisible());
    const Rect cell = cellRect();
    ASSERT_GT(cell.size.width, 100);

    click("btnCmdLine");
    NSUI::NSMenu* roi = menu("roiMenu");
    ASSERT_NE(roi, nullptr);
    // "Length" is the third row.
    NSUI::NSTableViewCell* length = roi->getListView()->cellAtIndex(2);
    ASSERT_NE(length, nullptr);
    ASSERT_EQ(titles(roi)[2], "Length");
    tap(middleOf(length));
    step(3);
    EXPECT_EQ(deliveredToGrid(NOTIFY_ROI_TOOL_LENGTH), 1);
    EXPECT_EQ(menu("roiMenu"), nullptr) << "a chosen item closes the menu";

    const Vec2 c(cell.getMidX(), cell.getMidY());
    const Vec2 from = c - Vec2(cell.size.width * 0.2f, 0), to = c + Vec2(cell.size.width * 0.2f, 0);
    drag(from, to);
    step(5);
    EXPECT_TRUE(panel->getView()->hasSelectedROI());
    EXPECT_TRUE(remove->isVisible());
    viewing::readFrame("favorite-viewer-measurement.png");

    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // not a double tap
    tap(Vec2(c.x, cell.getMinY() + cell.size.height * 0.1f));
    step(5);
    EXPECT_FALSE(panel->getView()->hasSelectedROI());
    EXPECT_FALSE(remove->isVisible());
}

// The tag list opens on 9075 addressed to the panel; the window/level dialog
// on 9029 from the grid, and only an answer with the panel's key windows the
// view.
TEST_F(FavoriteView, TagListAndWindowDialogAnswerOnlyThisPanel)
{
    panel->showFile(favourites().ct);
    isViewerMulti* view = panel->getView();
    ASSERT_NE(view, nullptr);
    auto tagLists = [&] {
        std::vector<dcmInfoList*> out;
        for (Node* child : panel->getChildren())
            if (dynamic_cast<NSUI::NSResponseWindow*>(child))
                if (auto* page = dynamic_cast<dcmInfoList*>(child->getChildByNameDeep("dcmInfo"))) out.push_back(page);
        return out;
    };
    centre->postNotification(nullptr, NOTIFY_DCM_MENU_TAGS, nullptr, 0, true);
    step(3);
    EXPECT_TRUE(tagLists().empty()) << "a post without addressee";
    centre->postNotificationTo(nullptr, NOTIFY_DCM_MENU_TAGS, nullptr, panel, true);
    step(3);
    ASSERT_EQ(tagLists().size(), 1u);
    EXPECT_EQ(tagLists()[0]->getFilePath(), favourites().ct);
    viewing::readFrame("favorite-viewer-tags.png");
    tagLists()[0]->getParent()->removeFromParent();

    // The window/level menu's first item asks for the dialog.
    float width = 0, level = 0;
    ASSERT_TRUE(view->getWindowLevel(width, level));
    click("btnCmdWL");
    NSUI::NSMenu* wl = menu("windowLevelMenu");
    ASSERT_NE(wl, nullptr);
    tap(middleOf(wl->getListView()->cellAtIndex(0)));
    step(3);
    Node* dialog = scene->getChildByName(editWW::kWindowName);
    ASSERT_NE(dialog, nullptr);
    auto* fields = dynamic_cast<editWW*>(dialog->getChildByNameDeep(editWW::kViewName));
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(fields->getKey(), panel->getKey());
    viewing::readFrame("favorite-viewer-wl-dialog.png");
    dialog->removeFromParent();

    auto answer = [&](int key) {
        auto* data = NSUI::NSNotificationData::create();
        data->setKey(key, nullptr);
        data->text = "{\"ww\":\"123.000000\",\"wl\":\"45.000000\"}";
        centre->postNotification(nullptr, NOTIFY_WL_INPUT_DONE, data, 0, true);
        step(3);
    };
    answer(panel->getKey() + 1);
    float w = 0, l = 0;
    ASSERT_TRUE(view->getWindowLevel(w, l));
    EXPECT_FLOAT_EQ(w, width);
    EXPECT_FLOAT_EQ(l, level);
    answer(panel->getKey());
    ASSERT_TRUE(view->getWindowLevel(w, l));
    EXPECT_FLOAT_EQ(w, 123);
    EXPECT_FLOAT_EQ(l, 45);
}

// The tool buttons reach the grid; while the panel holds a play button
// tagged 2001 the marked ones do nothing.
TEST_F(FavoriteView, ToolButtonsReachTheGridExceptMarkedOnesWhilePlaying)
{
    panel->showFile(favourites().ct);
    ASSERT_NE(panel->getView(), nullptr);
    std::vector<std::string> captures;
    struct Watcher : cocos2d::Ref {
    } watcher;
    centre->addObserver(
        &watcher, nullptr,
        [&](cocos2d::Ref*, unsigned, NSUI::NSNotificationData* data) { captures.push_back(data ? data->text : ""); },
        NOTIFY_CAPTURE_SAVED);

    auto* play = cocos2d::ui::Button::create();
    play->setName("btnCmdPlay");
    play->setTag(2002);
    panel->addChild(play);
    for (int tag : {2002, 2001}) {
        SCOPED_TRACE(tag);
        play->setTag(tag);
        const bool playing = tag == 2001;
        deliveries.clear();
        captures.clear();
        click("btnCmdAngle");
        click("btnCmdPolygon");
        click("btnCmdPoint");
        click("btnCmdCircle");
        step(3);
        for (int id : {NOTIFY_ROI_TOOL_ANGLE, NOTIFY_ROI_TOOL_POLYGON, NOTIFY_ROI_TOOL_POINT, NOTIFY_ROI_TOOL_CIRCLE})
            EXPECT_EQ(deliveredToGrid(id), playing ? 0 : 1) << id;
        click("btnCmdLine");
        EXPECT_EQ(menu("roiMenu") != nullptr, !playing);
        if (NSUI::NSMenu* m = menu("roiMenu")) m->removeFromParent();
        // Not marked: opens while playing too.
        click("btnCmdWL");
        EXPECT_NE(menu("windowLevelMenu"), nullptr);
        menu("windowLevelMenu")->removeFromParent();

        click("btnCmdCapture");
        EXPECT_TRUE(stepUntil([&] { return !captures.empty(); }, playing ? 30 : 300) != playing);
        if (!playing) {
            ASSERT_EQ(captures.size(), 1u);
            EXPECT_NE(captures[0].find("/vo/tmp/capture/"), std::string::npos) << captures[0];
            cocos2d::Image picture;
            ASSERT_TRUE(picture.initWithImageFile(captures[0])) << captures[0];
            const Rect cell = cellRect();
            EXPECT_NEAR(picture.getWidth(), cell.size.width, 1.5);
            EXPECT_NEAR(picture.getHeight(), cell.size.height, 1.5);
        }
    }
    centre->removeObserver(&watcher);
}

// "btnCmdSend" opens the send page with the favourite file and its
// description; the page sends the file to storescp.
TEST_F(FavoriteView, SendsTheFavouriteFileToStorescp)
{
    dataService::registerCallbacks();
    dataService::getInstance()->setStorePort("4587");
    panel->showFile(favourites().ct);
    ASSERT_NE(panel->getView(), nullptr);
    click("btnCmdSend");
    dcmSend* page = nullptr;
    for (Node* child : scene->getChildren())
        if (dynamic_cast<NSUI::NSResponseWindow*>(child))
            if (auto* found = dynamic_cast<dcmSend*>(child->getChildByNameDeep("dcmSend"))) page = found;
    ASSERT_NE(page, nullptr) << "no send page in the running scene";
    EXPECT_EQ(page->getFolder(), favourites().ct);
    step(3);
    viewing::readFrame("favorite-viewer-send.png");

    dcmPages::setFieldText(page->getLayout(), "editIP", "127.0.0.1");
    dcmPages::setFieldText(page->getLayout(), "editPort", "11140");
    Node* add = page->getLayout()->getChildByNameDeep("dcmAddList");
    ASSERT_NE(add, nullptr);
    tap(middleOf(add));
    auto* table = page->getTableView();
    ASSERT_TRUE(stepUntil([&] {
        auto* row = dynamic_cast<dcmNodeObject*>(table->getRowData(0));
        return row && row->name == "ANY-SCP";
    }));
    tap(middleOf(table->cellAtIndex(0)));
    Node* send = page->getLayout()->getChildByNameDeep("btnSend");
    ASSERT_NE(send, nullptr);
    tap(middleOf(send));
    const auto& tasks = dataService::getInstance()->getSendList();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks.back()->folder, favourites().ct);
    EXPECT_EQ(tasks.back()->description, "favoriteDicom");
    const std::string received = env("FAV_WORK") + "/recv";
    auto count = [&] {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(received)) n += entry.is_regular_file() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(stepUntil([&] { return count() == 1; }));
    step(30);
    EXPECT_EQ(count(), 1u);
    // The same data set arrived.
    std::string file;
    for (const auto& entry : std::filesystem::directory_iterator(received)) file = entry.path().string();
    auto dataSet = [](const std::string& path) {
        return testsupport::runShell("dcmdump " + testsupport::shellQuote(path) +
                                     " | sed -n '/# Dicom-Data-Set/,$p' | grep -v 'Used TransferSyntax' | md5sum")
            .output;
    };
    EXPECT_EQ(dataSet(file), dataSet(favourites().ct));
}

}  // namespace
