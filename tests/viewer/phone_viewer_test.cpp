// The phone layout's viewer scene with the phone-layout flag set, in an
// offscreen window of 720 x 1280 (xvfb-run): a study store of generated
// series (a 40-slice CT and its PT copy as patient/study/series folders),
// pages opened through the factory and NOTIFY_SERIES_CHOSEN, swipes posted
// as NOTIFY_VIEWER_EVENT_9081, the controls pressed in code, observers and
// call-site doubles recording what the scene sends. Named screenshots go to
// ORVEXA_SCREENSHOT_DIR.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSharedObjects.h"
#include "imaging/data/isSliceInfo.h"
#include "imaging/series/isBinReader.h"
#include "imaging/viewers/isViewerImage.h"
#include "imaging/viewers/isViewerMulti.h"
#include "nsui/NSNotificationIds.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSActivity.h"
#include "nsui/widgets/NSMenu.h"
#include "phone_layout.h"
#include "screen_support.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "ui/CocosGUI.h"
#include "viewer/imageViewer.h"
#include "viewer/viewerSites.h"
#include "viewer/vrPreset.h"
#include "viewer_scene_support.h"
#include "imaging/viewers/isViewerBrowser.h"
#include "imaging/volume/isVRPresets.h"

namespace {

using cocos2d::Size;
using cocos2d::Vec2;
using namespace isImageSDK;

constexpr int kW = 720, kH = 1280;
const std::string kCt = "P_1/st1/ct40";
const std::string kPt = "P_1/st1/pt40";

// What one observer saw.
struct Seen {
    unsigned id;
    std::string text;
    int intValue3;
    int key;
    float floatValue;
};

// Records deliveries of the ids it listens for (optionally addressed).
struct Probe : cocos2d::Ref {
    std::vector<Seen> seen;
    void listen(unsigned id, cocos2d::Ref* filter = nullptr)
    {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            this, filter,
            [this](cocos2d::Ref*, unsigned got, NSUI::NSNotificationData* data) {
                seen.push_back({got, data ? data->text : "", data ? data->intValue3 : 0, data ? data->getKey() : 0,
                                data ? data->floatValue : 0});
            },
            int(id));
    }
    size_t count(unsigned id) const
    {
        size_t n = 0;
        for (const Seen& s : seen) n += s.id == id;
        return n;
    }
    ~Probe() override
    {
        if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    }
};

uint64_t fnv(const void* bytes, size_t size)
{
    uint64_t h = 1469598103934665603ull;
    auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::vector<uint64_t> sliceSums(isImageData* data)
{
    std::vector<uint64_t> sums;
    for (int i = 0; i < data->getSliceCount(); ++i) {
        isSliceInfo* slice = data->getSlice(i);
        sums.push_back(slice && slice->pixels ? fnv(slice->pixels, size_t(slice->pixelBytes)) : 0);
    }
    return sums;
}

bool voxelsPresent(isImageData* data)
{
    isSliceInfo* first = data->getSlice(0);
    return first && first->pixels;
}

isBinReader* readerOf(const std::string& id)
{
    return dynamic_cast<isBinReader*>(isSharedObjects::getInstance()->findObject(id));
}

class PhoneViewerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        suite.start("phone-viewer", Size(kW, kH));
        root = suite.root;
        viewertest::makeCt(root + kCt, 40, 64);
        std::filesystem::create_directories(root + kPt);
        for (const auto& e : std::filesystem::directory_iterator(root + kCt)) {
            const std::string copy = root + kPt + "/" + e.path().filename().string();
            std::filesystem::copy_file(e.path(), copy);
            testsupport::ProcessOptions options;
            options.mergeStderr = true;
            const auto result = testsupport::runProcess({"dcmodify", "-nb", "-m", "Modality=PT", copy}, options);
            ASSERT_TRUE(result.ok()) << result.output;
        }
        std::filesystem::create_directories(root + "P_1/st1/readme");
        std::ofstream(root + "P_1/st1/readme/README.txt") << "no images here\n";
        // A series folder outside the store, reached through a link inside.
        outside = suite.writable->path() + "/outside/a/b/c";
        std::filesystem::create_directories(outside);
        for (const auto& e : std::filesystem::directory_iterator(root + kCt))
            std::filesystem::copy_file(e.path(), outside + "/" + e.path().filename().string());
        std::filesystem::create_directories(root + "P_2/st2");
        std::filesystem::create_directory_symlink(outside, root + "P_2/st2/link");
    }
    static void TearDownTestSuite() { suite.stop(); }

    void SetUp() override
    {
        phone.reset(new PhoneLayoutOn);
        viewerSites::resetSites();
        usageEvents::setSink([this](int type, const std::string&) { events.push_back(type); });
        imageViewer::stageHook = [this](const std::string& stage, const std::atomic<bool>& cancelled) {
            std::unique_lock<std::mutex> lock(gate.mutex);
            if (!gate.held.count(stage)) return;
            while (gate.held.count(stage) && !cancelled.load())
                gate.changed.wait_for(lock, std::chrono::milliseconds(5));
        };
    }
    void TearDown() override
    {
        gate.release("update");
        close();
        imageViewer::stageHook = nullptr;
        imageViewer::allocateVoxels = [](isImageData* data) { return data && data->allocateVoxels(); };
        usageEvents::setSink(nullptr);
        viewerSites::resetSites();
        phone.reset();
    }

    imageViewer* open(const std::string& id)
    {
        cocos2d::Scene* scene = imageViewer::createScene(id);
        EXPECT_NE(scene, nullptr);
        if (!scene) return nullptr;
        viewer = dynamic_cast<imageViewer*>(scene->getChildByName("imageViewer"));
        EXPECT_NE(viewer, nullptr);
        cocos2d::Director::getInstance()->pushScene(scene);
        testsupport::stepFrames(2);
        return viewer;
    }
    void close()
    {
        if (!viewer) return;
        viewertest::popViewer(suite.base);
        viewer = nullptr;
        viewertest::settle();
    }
    // Steps until the page of the id is loaded, its ".raw" written and its
    // grid attached.
    bool waitPage(const std::string& id)
    {
        return testsupport::stepUntil(
            [&] {
                isBinReader* reader = readerOf(id);
                return reader && reader->isLoadComplete() && reader->rawCachedNow() && !NSUI::NSActivity::current() &&
                       gridOf(id) && gridOf(id)->getParent() == viewer;
            },
            6000);
    }
    isViewerMulti* gridOf(const std::string& id) const
    {
        for (const auto& page : viewer->getEntries())
            if (page.seriesId == id && page.manager) return page.manager->getViewerMulti();
        return nullptr;
    }
    void post(unsigned id, const std::string& text = "", float value = 0, cocos2d::Ref* to = nullptr)
    {
        auto* data = NSUI::NSNotificationData::create();
        data->text = text;
        data->floatValue = value;
        NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, int(id), data, to ? to : viewer, true);
        viewertest::settle();
    }
    void swipe(float offset) { post(NOTIFY_VIEWER_EVENT_9081, "", offset); }
    void press(const std::string& name)
    {
        auto* button = dynamic_cast<cocos2d::ui::Button*>(viewer->getChildByNameDeep(name));
        ASSERT_NE(button, nullptr) << name;
        viewer->onButton(button);
        testsupport::stepFrames(2);
    }
    // Two pages, the CT first, both loaded with their ".raw" written; the
    // PT page on show.
    void openTwo()
    {
        ASSERT_NE(open(kCt), nullptr);
        ASSERT_TRUE(waitPage(kCt));
        post(NOTIFY_SERIES_CHOSEN, kPt);
        ASSERT_TRUE(waitPage(kPt));
        ASSERT_EQ(viewer->getEntries().size(), 2u);
        ASSERT_EQ(viewer->getCurrent(), 1);
    }
    std::string sceneMessage() const
    {
        cocos2d::Node* node = viewer->getChildByName("imageViewerMsg");
        auto* intro = node ? dynamic_cast<cocos2d::ui::Text*>(node->getChildByNameDeep("intro")) : nullptr;
        return node && node->isVisible() && intro ? intro->getString() : "";
    }

    inline static viewertest::SuiteStore suite;
    inline static std::string root;
    inline static std::string outside;
    std::unique_ptr<PhoneLayoutOn> phone;
    imageViewer* viewer = nullptr;
    std::vector<int> events;
    viewertest::StageGate gate;
};

TEST_F(PhoneViewerTest, PagesSwipeAndOnlyThePageOnShowKeepsItsVoxels)
{
    ASSERT_NE(open(kCt), nullptr);
    ASSERT_TRUE(waitPage(kCt));
    isImageData* ct = readerOf(kCt)->getOutputImage();
    const std::vector<uint64_t> ctSums = sliceSums(ct);
    ASSERT_EQ(ctSums.size(), 40u);
    EXPECT_EQ(viewer->getToolBarMode(), imageViewer::kToolBar2D);
    EXPECT_NE(viewer->getChildByNameDeep("tool2D"), nullptr);
    EXPECT_FALSE(viewer->getWindowPresets().empty()) << "the CT's presets";

    // With one page a swipe is ignored and the grid stays.
    swipe(300);
    EXPECT_EQ(viewer->getCurrent(), 0);
    EXPECT_EQ(gridOf(kCt)->getPositionX(), 0);

    // Asking for the series on show changes nothing.
    post(NOTIFY_SERIES_CHOSEN, kCt);
    EXPECT_EQ(viewer->getEntries().size(), 1u);
    EXPECT_TRUE(voxelsPresent(ct));

    post(NOTIFY_SERIES_CHOSEN, kPt);
    ASSERT_TRUE(waitPage(kPt));
    ASSERT_EQ(viewer->getEntries().size(), 2u);
    EXPECT_EQ(viewer->getCurrent(), 1);
    EXPECT_FALSE(voxelsPresent(ct)) << "leaving a page with a complete cache releases its voxels";
    EXPECT_FALSE(gridOf(kCt)->isVisible());
    EXPECT_TRUE(gridOf(kPt)->isVisible());
    isImageData* pt = readerOf(kPt)->getOutputImage();
    const std::vector<uint64_t> ptSums = sliceSums(pt);

    struct Case {
        float offset;
        int page;     // page on show afterwards
        float gridX;  // of the grid on show
    };
    const Case cases[] = {
        {200, 1, 200},   {-200, 1, -200}, {200.5f, 0, 0},  // past the last: the first
        {-200.5f, 1, 0},                                   // before the first: the last
        {-201, 0, 0},    {50, 0, 50},
    };
    for (const Case& c : cases) {
        swipe(c.offset);
        EXPECT_EQ(viewer->getCurrent(), c.page) << c.offset;
        isViewerMulti* shown = gridOf(viewer->getEntries()[size_t(viewer->getCurrent())].seriesId);
        EXPECT_TRUE(shown->isVisible()) << c.offset;
        EXPECT_FLOAT_EQ(shown->getPositionX(), c.gridX) << c.offset;
        EXPECT_EQ(voxelsPresent(ct), c.page == 0) << c.offset;
        EXPECT_EQ(voxelsPresent(pt), c.page == 1) << c.offset;
        EXPECT_EQ(viewer->getSeriesId(), c.page == 0 ? kCt : kPt) << c.offset;
    }
    // Refilled from the ".raw": every slice as first loaded.
    EXPECT_EQ(sliceSums(ct), ctSums);
    swipe(-300);
    EXPECT_EQ(sliceSums(pt), ptSums);
    EXPECT_EQ(viewer->getToolBarMode(), imageViewer::kToolBar2D) << "a swipe keeps the tool bar";
    viewing::readFrame("phone-viewer.png");
}

TEST_F(PhoneViewerTest, WhileThePageOnShowLoadsSwipesAndRequestsAreIgnored)
{
    openTwo();
    gate.hold("update");
    swipe(300);
    ASSERT_EQ(viewer->getCurrent(), 0);
    // A third page whose reader is held after its registration, before its
    // pixels load.
    std::filesystem::create_directories(root + "P_1/st1/ct40b");
    for (const auto& e : std::filesystem::directory_iterator(root + kCt))
        std::filesystem::copy_file(e.path(), root + "P_1/st1/ct40b/" + e.path().filename().string(),
                                   std::filesystem::copy_options::skip_existing);
    post(NOTIFY_SERIES_CHOSEN, "P_1/st1/ct40b");
    ASSERT_TRUE(testsupport::stepUntil([&] { return readerOf("P_1/st1/ct40b") != nullptr; }, 3000));
    ASSERT_EQ(viewer->getCurrent(), 2);
    EXPECT_FALSE(readerOf("P_1/st1/ct40b")->isLoadComplete());

    swipe(300);
    EXPECT_EQ(viewer->getCurrent(), 2) << "a swipe while the page on show loads";
    post(NOTIFY_SERIES_CHOSEN, kCt);
    EXPECT_EQ(viewer->getCurrent(), 2) << "another open request while the page on show loads";
    EXPECT_EQ(viewer->getSeriesId(), "P_1/st1/ct40b");
    press("view");
    EXPECT_EQ(viewing::messageBoxText(), "The series is still loading.");
    cocos2d::Node* disk = viewer->getScene()->getChildByName("toolDisk");
    ASSERT_NE(disk, nullptr);
    EXPECT_FALSE(disk->isVisible()) << "no view menu while loading";
    gate.release("update");
    ASSERT_TRUE(waitPage("P_1/st1/ct40b"));
    swipe(300);
    EXPECT_EQ(viewer->getCurrent(), 0) << "loaded now: the swipe goes on to the first page";
}

TEST_F(PhoneViewerTest, RefusedAllocationAndFailedScanShowTheirMessages)
{
    openTwo();
    imageViewer::allocateVoxels = [](isImageData*) { return false; };
    swipe(300);
    EXPECT_EQ(viewer->getCurrent(), 0);
    EXPECT_FALSE(gridOf(kCt)->isVisible());
    EXPECT_EQ(sceneMessage(), "No Enough Memory");
    imageViewer::allocateVoxels = [](isImageData* data) { return data && data->allocateVoxels(); };

    // The page comes back when it is asked for again.
    post(NOTIFY_SERIES_CHOSEN, kPt);
    post(NOTIFY_SERIES_CHOSEN, kCt);
    EXPECT_EQ(viewer->getEntries().size(), 2u) << "no second page for the same series";
    EXPECT_TRUE(gridOf(kCt)->isVisible());
    EXPECT_EQ(sceneMessage(), "");

    post(NOTIFY_SERIES_CHOSEN, "P_1/st1/readme");
    ASSERT_TRUE(testsupport::stepUntil([&] { return !NSUI::NSActivity::current(); }, 3000));
    testsupport::stepFrames(2);
    EXPECT_EQ(viewing::messageBoxText(), "The series could not be loaded.");
    testsupport::stepFrames(100);  // 1.5 s at 1/60 s a frame
    EXPECT_EQ(viewing::messageBoxText(), "");
    EXPECT_EQ(viewer->getEntries().size(), 3u);
    EXPECT_EQ(gridOf("P_1/st1/readme")->getParent(), nullptr) << "a failed page's grid is not attached";
}

TEST_F(PhoneViewerTest, UnsafeOrForeignSeriesIdsOpenNothing)
{
    ASSERT_NE(open(kCt), nullptr);
    ASSERT_TRUE(waitPage(kCt));
    const std::string cases[] = {"../x", "P_1/../P_1/st1/pt40", root + kPt, "P_2/st2/link", "P_1/st1",
                                 "",     "P_1/st1/none"};
    for (const std::string& id : cases) {
        post(NOTIFY_SERIES_CHOSEN, id);
        testsupport::stepFrames(3);
        EXPECT_EQ(viewer->getEntries().size(), 1u) << id;
        EXPECT_EQ(viewer->getCurrent(), 0) << id;
        EXPECT_EQ(viewer->getSeriesId(), kCt) << id;
        EXPECT_EQ(NSUI::NSActivity::current(), nullptr) << id;
    }
    close();
    // The factory's argument is held to the same rule.
    ASSERT_NE(open("../" + std::filesystem::path(root).filename().string() + "/" + kCt), nullptr);
    testsupport::stepFrames(5);
    EXPECT_TRUE(viewer->getEntries().empty());
}

TEST_F(PhoneViewerTest, StatisticsOpenOnceAndCloseOnEveryExitAndCleanUp)
{
    ASSERT_NE(open(kCt), nullptr);
    ASSERT_TRUE(waitPage(kCt));
    EXPECT_EQ(events, std::vector<int>({7}));
    // A scene pushed over the viewer is an exit too.
    cocos2d::Director::getInstance()->pushScene(cocos2d::Scene::create());
    testsupport::stepFrames(2);
    EXPECT_EQ(events, std::vector<int>({7, 8}));
    cocos2d::Director::getInstance()->popScene(0);
    testsupport::stepFrames(2);
    imageViewer* kept = viewer;
    kept->retain();
    close();
    // Popped: the exit and the engine's clean-up.
    EXPECT_EQ(events, std::vector<int>({7, 8, 8, 8}));
    // The destructor cleans up once more.
    kept->release();
    EXPECT_EQ(events, std::vector<int>({7, 8, 8, 8, 8}));
}

TEST_F(PhoneViewerTest, ToolBarMenusDialogsAndCaptures)
{
    openTwo();
    isViewerMulti* ptGrid = gridOf(kPt);
    isViewerMulti* ctGrid = gridOf(kCt);
    Probe probe;

    // The volume-rendering state switches the tool bar once.
    auto vrState = [&](int value) {
        auto* data = NSUI::NSNotificationData::create();
        data->intValue = value;
        NSUI::NSNotificationCenter::getInstance()->postNotificationTo(nullptr, NOTIFY_OBLIQUE_MODE, data, viewer, true);
        viewertest::settle();
    };
    vrState(1);
    EXPECT_EQ(viewer->getToolBarMode(), imageViewer::kToolBarVR);
    cocos2d::Node* bar = viewer->getChildByNameDeep("toolVR");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(viewer->getChildByNameDeep("tool2D"), nullptr);
    vrState(1);
    EXPECT_EQ(viewer->getChildByNameDeep("toolVR"), bar) << "the same mode again changes nothing";
    vrState(0);
    EXPECT_NE(viewer->getChildByNameDeep("tool2D"), nullptr);

    // The more menu is built once; its flips keep the grid of that moment.
    probe.listen(NOTIFY_ROTATE_ANGLE, ptGrid);
    probe.listen(NOTIFY_ROTATE_ANGLE, ctGrid);
    press("btnMenu");
    auto* menu = dynamic_cast<NSUI::NSMenu*>(viewer->getChildByNameDeep("moreMenu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getListView()->getRowCount(), 6);
    EXPECT_FLOAT_EQ(menu->rowHeight, 50) << "the phone's rows";
    menu->setVisible(false);
    swipe(300);
    ASSERT_EQ(viewer->getCurrent(), 0);
    press("btnMenu");
    EXPECT_EQ(viewer->getChildByNameDeep("moreMenu"), menu);
    EXPECT_TRUE(menu->isVisible());
    menu->tableCellTouched(menu->getListView(), menu->getListView()->cellAtIndex(2), Vec2(10, 10));
    viewertest::settle();
    ASSERT_EQ(probe.count(NOTIFY_ROTATE_ANGLE), 1u);
    EXPECT_EQ(probe.seen.back().text, "1.5708");
    probe.seen.clear();

    // "Dicom Tags": a cell without a file does nothing; with one the tag
    // list scene is asked for.
    std::vector<std::string> tagPaths;
    imageViewer::tagListScene = [&](const std::string& path) {
        tagPaths.push_back(path);
        return static_cast<cocos2d::Scene*>(nullptr);
    };
    post(NOTIFY_MENU_DICOM_TAGS);
    const std::string shownFile = viewer->currentGrid()->getCurrentFilePath();
    if (shownFile.size() >= 3) {
        ASSERT_EQ(tagPaths.size(), 1u);
        EXPECT_EQ(tagPaths[0], shownFile);
    } else {
        EXPECT_TRUE(tagPaths.empty());
    }

    // The window/level dialog answers only the grid of the page that loaded
    // last (the PT page), and its answer sets the grid on show.
    std::vector<int> dialogs;
    imageViewer::windowLevelScene = [&](int key, bool, float, float) {
        dialogs.push_back(key);
        return static_cast<cocos2d::Scene*>(nullptr);
    };
    post(NOTIFY_WL_INPUT, "", 0, ctGrid);
    EXPECT_TRUE(dialogs.empty());
    post(NOTIFY_WL_INPUT, "", 0, ptGrid);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0], viewer->getKey());
    for (int key : {viewer->getKey() + 1, viewer->getKey()}) {
        auto* answer = NSUI::NSNotificationData::create();
        answer->text = "{\"ww\":\"321.000000\",\"wl\":\"45.000000\"}";
        answer->setKey(key, nullptr);
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_WL_INPUT_DONE, answer, 0, true);
        viewertest::settle();
        float width = 0, level = 0;
        ASSERT_TRUE(ctGrid->getWindowLevel(width, level));
        EXPECT_EQ(width == 321 && level == 45, key == viewer->getKey()) << "key " << key;
    }

    // The screen capture: the picture between the bars, then 1004.
    probe.listen(NOTIFY_CAPTURE_SAVED);
    int sounds = 0;
    viewerSites::sites().playCaptureSound = [&] { ++sounds; };
    press("captureScreen");
    ASSERT_TRUE(testsupport::stepUntil([&] { return probe.count(NOTIFY_CAPTURE_SAVED) > 0; }, 600));
    EXPECT_EQ(sounds, 1);
    const std::string capture = probe.seen.back().text;
    testsupport::ProcessOptions options;
    options.mergeStderr = true;
    const auto identify = testsupport::runProcess({"identify", "-format", "%m %w %h", capture}, options);
    ASSERT_TRUE(identify.ok()) << identify.output;
    EXPECT_EQ(identify.output, "JPEG 720 1100");

    // The view selected last (9128 with the scene's key) is the one the
    // favourite item asks for its picture.
    std::function<isViewerImage*(cocos2d::Node*)> firstCell = [&](cocos2d::Node* node) -> isViewerImage* {
        if (auto* cell = dynamic_cast<isViewerImage*>(node)) return cell;
        for (cocos2d::Node* child : node->getChildren())
            if (isViewerImage* cell = firstCell(child)) return cell;
        return nullptr;
    };
    isViewerImage* cell = firstCell(ctGrid);
    ASSERT_NE(cell, nullptr);
    for (int key : {viewer->getKey() + 1, viewer->getKey()}) {
        auto* selected = NSUI::NSNotificationData::create();
        selected->setObject(cell);
        selected->setKey(key, nullptr);
        NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_WINDOW_CHANGED, selected, 0, true);
        viewertest::settle();
        EXPECT_EQ(viewer->getWindowCell(), key == viewer->getKey() ? cell->getRefID() : 0u) << "key " << key;
    }
    probe.listen(NOTIFY_FAVORITE_CAPTURE);
    post(NOTIFY_MENU_FAVORITE);
    ASSERT_TRUE(testsupport::stepUntil([&] { return probe.count(NOTIFY_FAVORITE_CAPTURE) > 0; }, 100));
    ASSERT_EQ(probe.count(NOTIFY_FAVORITE_CAPTURE), 1u);
    EXPECT_EQ(probe.seen.back().key, viewer->getKey());
    EXPECT_EQ(unsigned(probe.seen.back().intValue3), cell->getRefID());
    EXPECT_EQ(sounds, 2);
    // The view answers with its picture, which the favourite writer stores.
    probe.listen(NOTIFY_FAVORITE_SAVED);
    ASSERT_TRUE(testsupport::stepUntil([&] { return probe.count(NOTIFY_FAVORITE_SAVED) > 0; }, 1200));
    const std::string favoriteFolder = suite.writable->path() + "/vo/favorite/";
    size_t written = 0;
    if (DIR* dir = opendir(favoriteFolder.c_str())) {
        while (dirent* e = readdir(dir))
            written +=
                std::string(e->d_name).size() > 4 && std::string(e->d_name).rfind(".dcm") == std::strlen(e->d_name) - 4;
        closedir(dir);
    }
    EXPECT_EQ(written, 1u) << favoriteFolder;
}

// A page playing its cine stops when a swipe hides it (its voxels go), and
// the play button follows the page on show, which does not play.
TEST_F(PhoneViewerTest, SwipingAwayFromAPlayingPageStopsItsCine)
{
    openTwo();
    isViewerMulti* ptGrid = gridOf(kPt);
    KeyViewProperty* cell = ptGrid->getFocusedCell();
    ASSERT_TRUE(cell && cell->browser());
    std::vector<int> playStates;  // what the scene's play button was told
    struct StateProbe : cocos2d::Ref {};
    StateProbe stateProbe;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        &stateProbe, viewer,
        [&](cocos2d::Ref*, unsigned, NSUI::NSNotificationData* data) { playStates.push_back(data ? data->intValue : -1); },
        NOTIFY_PLAY_STATE);
    press("play");
    testsupport::stepFrames(20);
    ASSERT_TRUE(cell->browser()->isPlaying());
    swipe(300);
    ASSERT_EQ(viewer->getCurrent(), 0);
    EXPECT_FALSE(voxelsPresent(readerOf(kPt)->getOutputImage())) << "the hidden page's voxels are released";
    testsupport::stepFrames(120);
    EXPECT_FALSE(cell->browser()->isPlaying()) << "the hidden page, without voxels, still plays its cine";
    KeyViewProperty* ctCell = gridOf(kCt)->getFocusedCell();
    ASSERT_TRUE(ctCell && ctCell->browser());
    EXPECT_FALSE(ctCell->browser()->isPlaying());
    ASSERT_FALSE(playStates.empty());
    EXPECT_EQ(playStates.back(), 0) << "the play button still shows pause over the page on show, which does not play";
    NSUI::NSNotificationCenter::getInstance()->removeObserver(&stateProbe);
}

// The preset panel has the thumbnail renderer read the page on show; a swipe
// right after frees that page's voxels, and the renderer must be off them
// by then. The program runs with large blocks mapped on their own
// (MALLOC_MMAP_THRESHOLD_), so that a read of a freed block ends it; under
// AddressSanitizer the read is reported.
TEST_F(PhoneViewerTest, ASwipeWhileThumbnailsRenderKeepsTheRendererOffFreedVoxels)
{
    const std::string big = "P_3/st3/ctbig";
    viewertest::makeCt(root + big, 160, 256);
    isImageSDK::loadVRPresetsAsync();
    ASSERT_TRUE(testsupport::waitUntil([] { return isImageSDK::getVRPresets() != nullptr; }));
    ASSERT_FALSE(isImageSDK::getVRPresets()->empty());
    ASSERT_NE(open(big), nullptr);
    ASSERT_TRUE(waitPage(big));
    post(NOTIFY_SERIES_CHOSEN, kPt);
    ASSERT_TRUE(waitPage(kPt));
    swipe(300);
    ASSERT_EQ(viewer->getSeriesId(), big);
    isImageData* data = readerOf(big)->getOutputImage();
    ASSERT_TRUE(voxelsPresent(data));
    ASSERT_TRUE(data->isVolume() && data->getVoxels());
    viewer->showPresetPanel();  // what "preset" of the volume tool bar does
    testsupport::stepFrames(2);
    auto thumbs = [&] {
        int n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(root + big + "/thrumb", ec); !ec && it != std::filesystem::directory_iterator(); ++it) ++n;
        return n;
    };
    auto* panel = dynamic_cast<vrPreset*>(viewer->getChildByNameDeep("presetMenu"));
    ASSERT_NE(panel, nullptr);
    swipe(300);  // the big page goes, its voxels with it
    ASSERT_EQ(viewer->getSeriesId(), kPt);
    EXPECT_FALSE(voxelsPresent(data));
    const int written = thumbs();
    testsupport::stepFrames(150);
    EXPECT_EQ(thumbs(), written) << "nothing is rendered from the freed voxels";
}

// A series with one slice whose pixels cannot be read loads (every other
// slice shows) but gets no ".raw": its load has ended, and a swipe or
// another series leaves it.
TEST_F(PhoneViewerTest, APageWithAnUnreadableSliceDoesNotLockTheScene)
{
    const std::string bad = "P_4/st4/ctbad";
    std::filesystem::create_directories(root + bad);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(root + kCt)) {
        const std::string copy = root + bad + "/" + e.path().filename().string();
        std::filesystem::copy_file(e.path(), copy, std::filesystem::copy_options::skip_existing);
        files.push_back(copy);
    }
    std::sort(files.begin(), files.end());

    ASSERT_NE(open(kCt), nullptr);
    ASSERT_TRUE(waitPage(kCt));
    // The file goes bad after the scan, before the pixels are read.
    gate.hold("update");
    post(NOTIFY_SERIES_CHOSEN, bad);
    ASSERT_TRUE(testsupport::stepUntil([&] { return readerOf(bad) != nullptr; }, 3000));
    const auto size = std::filesystem::file_size(files[files.size() / 2]);
    std::filesystem::resize_file(files[files.size() / 2], size - 2000);  // pixel data cut short
    gate.release("update");
    ASSERT_TRUE(testsupport::stepUntil(
        [&] {
            isBinReader* reader = readerOf(bad);
            return reader && reader->isLoadComplete() && !NSUI::NSActivity::current() && gridOf(bad) &&
                   gridOf(bad)->getParent() == viewer;
        },
        6000));
    testsupport::stepFrames(200);  // time for a ".raw" to be written
    isBinReader* reader = readerOf(bad);
    ASSERT_TRUE(reader->isLoadComplete());
    ASSERT_FALSE(reader->rawCachedNow());
    ASSERT_EQ(viewer->getCurrent(), 1);
    EXPECT_TRUE(gridOf(bad)->isVisible()) << "the page shows";

    swipe(300);
    EXPECT_EQ(viewer->getCurrent(), 0) << "a swipe away from the loaded page";
    post(NOTIFY_SERIES_CHOSEN, kCt);
    EXPECT_EQ(viewer->getCurrent(), 0) << "asking for the other series";
    EXPECT_EQ(viewer->getSeriesId(), kCt);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new viewing::OffscreenEnvironment("phone viewer", kW, kH));
    return RUN_ALL_TESTS();
}
