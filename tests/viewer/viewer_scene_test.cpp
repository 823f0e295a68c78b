// The desktop viewer scene in an offscreen window (xvfb-run) on the study
// store of viewer_scene_fixture.h: loading, layouts, buttons, sliders and
// notifications. Widgets built elsewhere are recording doubles in
// viewerSites (the real widgets are tested in viewer_widgets_test.cpp).
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "child_process.h"
#include "cocos2d.h"
#include "headless_director.h"
#include "imaging/data/isNotificationIds.h"
#include "imaging/data/isSharedObjects.h"
#include "imaging/series/isBinReader.h"
#include "imaging/series/isDcmScan.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/viewers/winManager.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSActivity.h"
#include "nsui/widgets/UIScrollViewBase.h"
#include "recording_grid.h"
#include "scratch.h"
#include "screen_support.h"
#include "shell/config/AppConfig.h"
#include "shell/config/appNotificationIds.h"
#include "shell/config/usageEvents.h"
#include "store/db/dicomDB.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"
#include "viewer/imageViewerPC.h"
#include "viewer/viewerSites.h"
#include "viewer_scene_fixture.h"

using namespace scenetest;

namespace {

// What the call sites were asked to do.
struct SiteLog {
    std::vector<std::string> calls;
    std::vector<int> usage;
    size_t count(const std::string& call) const { return size_t(std::count(calls.begin(), calls.end(), call)); }
};

// The last slice file (in name order) of a scanned series folder made a
// pipe: the reader that opens it waits until feed() is called (or 30 s have
// passed, so that nothing waits for ever), so the series stays incomplete
// until then. Make it after the scan, before the pixels are read.
class StalledSlice {
public:
    explicit StalledSlice(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        if (names.empty()) return;
        pipe = names.back();
        {
            std::ifstream in(pipe, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        made = bytes.size() > 1000 && std::remove(pipe.c_str()) == 0 && mkfifo(pipe.c_str(), 0600) == 0;
        if (made) feeder = std::thread([this] { run(); });
    }
    ~StalledSlice()
    {
        stop = true;
        if (feeder.joinable()) feeder.join();
    }
    bool ok() const { return made; }
    void feed() { go = true; }
    void finish()
    {
        stop = true;
        if (feeder.joinable()) feeder.join();
    }

private:
    // Writes the slice into the pipe whenever a reader has it open, once
    // fed, until told to stop.
    void run()
    {
        // A reader that closes the pipe while a copy is being written makes
        // the write fail (EPIPE) instead of ending the process.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!go.load() && !stop.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop.load() && std::chrono::steady_clock::now() < end) {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                const int flags = fcntl(fd, F_GETFL);
                fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
                size_t done = 0;
                while (done < bytes.size()) {
                    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                    if (n <= 0) break;
                    done += size_t(n);
                }
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string pipe;
    std::string bytes;
    bool made = false;
    std::atomic<bool> go{false}, stop{false};
    std::thread feeder;
};

class ViewerScene : public ViewerSceneFixture {
protected:
    void SetUp() override
    {
        ViewerSceneFixture::SetUp();
        viewerSites::Sites& s = viewerSites::sites();
        usageEvents::setSink([this](int type, const std::string&) { log.usage.push_back(type); });
        s.showMenu = [this](imageViewerPC* scene, const std::string& menu, cocos2d::Node*) -> cocos2d::Node* {
            log.calls.push_back("menu:" + menu);
            auto* node = cocos2d::Node::create();
            node->setContentSize(Size(120, 80));
            scene->addChild(node);
            return node;
        };
        s.seriesPicker = [this](imageViewerPC*) { log.calls.push_back("seriesPicker"); };
        s.favoritesScene = [this]() -> cocos2d::Scene* {
            log.calls.push_back("favorites");
            return nullptr;
        };
        s.refreshWindowPresets = [this](imageViewerPC*) { log.calls.push_back("presets"); };
        s.windowLevelDialog = [this](imageViewerPC*, bool, float, float) { log.calls.push_back("wlDialog"); };
        s.tagList = [this](imageViewerPC*, const std::string& path) { log.calls.push_back("tags:" + path); };
        s.playCaptureSound = [this] { log.calls.push_back("sound"); };
        s.quickToolbarShow = [this](imageViewerPC*, cocos2d::Ref*) { log.calls.push_back("toolbar"); };
    }

    void TearDown() override
    {
        ViewerSceneFixture::TearDown();
        usageEvents::setSink(nullptr);
    }

    void pressEveryButton(bool playing);

    SiteLog log;
};

}  // namespace

// The busy overlay's two stages, the MPR layout beside the tool column, the
// series cache written once and read directly by a later scene.
TEST_F(ViewerScene, LoadsASeriesInTheProtocolAndReusesItsCache)
{
    clearSeriesCaches();  // whatever the cases before this one loaded
    gate.hold("scan");
    gate.hold("load");
    ASSERT_NE(openViewer("ct40", "mpr"), nullptr);
    ASSERT_TRUE(testsupport::stepUntil([&] { return gate.inStage() == "scan"; }, 2000));
    settle();
    ASSERT_NE(NSUI::NSActivity::current(), nullptr);
    EXPECT_EQ(NSUI::NSActivity::current()->text, "Scan Dicoms");
    gate.release("scan");
    ASSERT_TRUE(testsupport::stepUntil([&] { return gate.inStage() == "load"; }, 2000));
    settle();
    ASSERT_NE(NSUI::NSActivity::current(), nullptr);
    EXPECT_EQ(NSUI::NSActivity::current()->text, "Loading dicoms");
    viewing::readFrame("viewer-loading.png");
    gate.release("load");
    ASSERT_TRUE(waitLoaded());
    ASSERT_TRUE(waitFinal());
    testsupport::stepFrames(20);
    const viewing::Frame frame = viewing::readFrame("viewer-mpr-loaded.png");

    isViewerMulti* grid = viewer->currentGrid();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->getParent(), viewer);
    EXPECT_EQ(viewer->getDisplayMode(), appManager::kMpr);
    const auto cells = grid->allCells();
    EXPECT_EQ(cells.size(), 3u);
    for (KeyViewProperty* cell : cells) {
        auto* view = dynamic_cast<cocos2d::Node*>(cell->getViewer());
        ASSERT_NE(view, nullptr);
        const Vec2 corner = view->getParent()->convertToWorldSpace(view->getBoundingBox().origin);
        EXPECT_GE(corner.x, 304) << "a plane view reaches into the tool column";
    }
    EXPECT_EQ(viewer->getToolPanelKind(), imageViewerPC::kPanelPlanes);
    ASSERT_NE(viewer->getToolPanel(), nullptr);
    EXPECT_NE(viewer->getToolPanel()->getChildByNameDeep("3DTool"), nullptr);
    EXPECT_NE(viewer->getToolPanel()->getChildByNameDeep("btnViewAxial"), nullptr);
    const Rect panel = viewer->getToolPanel()->getBoundingBox();
    EXPECT_LE(panel.getMaxX(), 300);
    EXPECT_EQ(log.count("presets"), 1u);
    // Drawn: the viewer area shows an image (not one flat colour), and the
    // tool column keeps the panel's colour at its right edge.
    ASSERT_EQ(frame.width, kWidth);
    std::set<int> levels;
    for (int y = 100; y < 700; y += 7)
        for (int x = 320; x < 1270; x += 7) levels.insert(frame.at(x, y)[0]);
    EXPECT_GT(levels.size(), 8u) << "the viewer area is not drawn";
    EXPECT_EQ(prebinCount(), 1u);
    closeViewer();
    EXPECT_EQ(isSharedObjects::getInstance()->findObject("ct40"), nullptr);

    // A second scene for the same series reads the cache: no scan progress.
    struct Progress : cocos2d::Ref {
        int count = 0;
    } progress;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        &progress, nullptr, [&](cocos2d::Ref*, unsigned, NSUI::NSNotificationData*) { ++progress.count; },
        NOTIFY_PROGRESS_PERCENT);
    ASSERT_NE(openViewer("ct40", "mpr"), nullptr);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(progress.count, 0);
    EXPECT_EQ(prebinCount(), 1u);
    closeViewer();

    // A cache is named by a short hash of its folder's path: one of another
    // folder found under the series' name is made anew, not read.
    const std::string other = root + "../another-folder/";
    std::filesystem::create_directories(other);
    int copied = 0;
    for (const auto& e : std::filesystem::directory_iterator(root + "ct40"))
        if (copied < 3 && e.is_regular_file())
            std::filesystem::copy_file(e.path(), other + "x" + std::to_string(copied++));
    isDcmScan scanner;
    ASSERT_TRUE(scanner.createBuffer(other));
    std::filesystem::copy_file(isDcmScan::bufferPathFor(other), isDcmScan::bufferPathFor(root + "ct40"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(isDcmScan::bufferPathFor(other));
    std::filesystem::remove_all(other);
    ASSERT_NE(openViewer("ct40", "mpr"), nullptr);
    ASSERT_TRUE(waitLoaded());
    EXPECT_GT(progress.count, 0) << "the series is scanned again";
    auto* reader = dynamic_cast<isBinReader*>(isSharedObjects::getInstance()->findObject("ct40"));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getOutputImage()->getSliceCount(), 40);
    NSUI::NSNotificationCenter::getInstance()->removeObserver(&progress);
}

// The protocol decides the layout and the tool panel.
TEST_F(ViewerScene, ProtocolsLayTheSeriesOut)
{
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        const char* protocol;
        int mode;         // the area's display mode when done (-1: not checked)
        size_t cells;     // cells of the grid when done
        int panel;        // tool panel kind (0: none built)
        const char* message;  // transient message, "" for none
    };
    const Case cases[] = {
        {"volume without protocol", {"ct40"}, "", appManager::kMpr, 3, imageViewerPC::kPanelPlanes, ""},
        // Volume rendering: the panel of the volume view (presets, level of
        // detail), not the planes' panel of the provisional layout.
        {"volume rendering", {"ct40"}, "vr", appManager::kVolume, 1, imageViewerPC::kPanelVR, ""},
        // A slice that is no volume: mode 1 shows it as a single 2-D view.
        {"single MR slice", {"mr"}, "", appManager::k2DSlice, 1, imageViewerPC::kPanel2D, ""},
        {"compare2d", {"ct40", "mr"}, "compare2d", -1, 2, -1, ""},
        {"compare4d that cannot link", {"ct40", "mr"}, "compare4d", -1, 2, -1, "Not 4D Volume"},
        {"petctfusion", {"ct40", "pt40"}, "petctfusion", appManager::kFusion, 0, -1, ""},
        {"2dview with two series", {"ct40", "mr"}, "2dview", -1, 0, 0, ""},
        {"three phases", {"phase3"}, "", appManager::kMpr, 0, imageViewerPC::kPanelPhases, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.calls.clear();
        ASSERT_NE(openViewer(c.ids.size() == 1 ? c.ids[0] : json(c.ids), c.protocol), nullptr);
        ASSERT_TRUE(waitLoaded());
        ASSERT_TRUE(waitFinal());
        testsupport::stepFrames(5);
        isViewerMulti* grid = viewer->currentGrid();
        ASSERT_NE(grid, nullptr);
        appManager* area = viewer->getWindowGrid()->getCurrentManager();
        if (c.mode >= 0) {
            EXPECT_EQ(area->getDisplayMode(), c.mode);
        }
        if (c.cells) {
            EXPECT_EQ(grid->allCells().size(), c.cells);
        }
        if (c.panel >= 0) {
            EXPECT_EQ(viewer->getToolPanelKind(), c.panel);
        }
        if (c.panel == imageViewerPC::kPanel2D) {
            // The view-kind switch: volume rendering, then back to the 2-D
            // panel by the view type of a plain slice view.
            auto* centre = NSUI::NSNotificationCenter::getInstance();
            centre->postInt(nullptr, NOTIFY_OBLIQUE_MODE, 1, viewer, false);
            settle();
            EXPECT_EQ(viewer->getToolPanelKind(), imageViewerPC::kPanelVR);
            centre->postInt(nullptr, NOTIFY_OBLIQUE_MODE, 0, viewer, false);
            settle();
            EXPECT_EQ(viewer->getToolPanelKind(), imageViewerPC::kPanel2D);
        }
        if (c.panel == 0) {
            EXPECT_TRUE(grid->allCells().empty());
        }
        if (*c.message) {
            EXPECT_EQ(messageText(), c.message);
        }
        if (std::string(c.protocol) == "petctfusion") {
            // Fused: the grid shows the CT with the PT over it.
            EXPECT_GE(grid->allCells().size(), 3u);
        }
        const std::string shot = std::string("viewer-protocol-") + (*c.protocol ? c.protocol : c.ids[0]) + ".png";
        viewing::readFrame(shot);
        closeViewer();
    }
}

// Fusion needs both series whole: until the last reader is done the two are
// shown side by side, and the fused layout follows its announcement. One
// PT slice is a pipe whose reader waits until the test feeds it.
TEST_F(ViewerScene, FusionIsProvisionalUntilEverySliceIsRead)
{
    for (const char* id : {"fuse_ct", "fuse_pt"}) {
        std::filesystem::remove_all(root + id);
        std::filesystem::copy(root + (std::string(id) == "fuse_ct" ? "ct40" : "pt40"), root + id);
    }
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(root + "fuse_pt"), {}), 40);
    gate.hold("load");
    ASSERT_NE(openViewer(json({"fuse_ct", "fuse_pt"}), "petctfusion"), nullptr);
    ASSERT_TRUE(testsupport::stepUntil([&] { return gate.inStage() == "load"; }, 2000));
    // Scanned: the slice becomes a pipe before any pixel is read.
    StalledSlice stalled(root + "fuse_pt");
    ASSERT_TRUE(stalled.ok());
    gate.release("load");
    ASSERT_TRUE(waitLoaded());
    testsupport::stepFrames(10);
    appManager* area = viewer->getWindowGrid()->getCurrentManager();
    isViewerMulti* grid = viewer->currentGrid();
    EXPECT_TRUE(viewer->isAwaitingFinalLayout());
    EXPECT_EQ(area->getDisplayMode(), appManager::kCompare2D);
    EXPECT_EQ(grid->allCells().size(), 2u);
    viewing::readFrame("viewer-fusion-provisional.png");

    stalled.feed();
    const bool final = waitFinal();
    stalled.finish();
    ASSERT_TRUE(final);
    testsupport::stepFrames(5);
    EXPECT_EQ(area->getDisplayMode(), appManager::kFusion);
    EXPECT_EQ(grid->allCells().size(), 11u);
    closeViewer();
    for (const char* id : {"fuse_ct", "fuse_pt"}) std::filesystem::remove_all(root + id);
}

// Series whose geometry cannot be used are shown with an assumption and a
// note on screen; series that cannot be read say why.
TEST_F(ViewerScene, UnusableValuesAreNotedAndUnreadableSeriesSayWhy)
{
    const std::string spacingNote = AppConfig::getInstance()->getText("assumed_pixel_spacing");
    const std::string orientationNote = AppConfig::getInstance()->getText("assumed_orientation");
    const std::string failed = AppConfig::getInstance()->getText("failed_loadSeries");
    const struct {
        const char* id;
        const char* change;  // dcmodify's -i argument (set, inserted when absent)
        std::string message;
        bool shown;  // an image is laid out
    } cases[] = {
        {"geo_sp0", "(0028,0030)=0\\0", spacingNote, true},
        {"geo_sp30", "(0028,0030)=1e-30\\1e-30", spacingNote, true},
        {"geo_spabc", "(0028,0030)=abc\\", spacingNote, true},
        {"geo_or0", "(0020,0037)=0\\0\\0\\0\\0\\0", orientationNote, true},
        {"geo_orrc", "(0020,0037)=1\\0\\0\\1\\0\\0", orientationNote, true},
        {"geo_bits", "(0028,0100)=12", failed + " (bits allocated 12 not supported)", false},
        {"geo_samples", "(0028,0002)=2", failed + " (samples per pixel 2 not supported)", false},
        {"geo_frames", "(0028,0008)=3", failed + " (pixel data shorter than the header says (8192 of 24576 bytes))",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        viewertest::makeCt(root + c.id, 4, 64);
        for (const auto& e : std::filesystem::directory_iterator(root + c.id)) {
            testsupport::ProcessOptions options;
            options.mergeStderr = true;
            const testsupport::ProcessResult result =
                testsupport::runProcess({"dcmodify", "-nb", "-i", c.change, e.path().string()}, options);
            ASSERT_TRUE(result.ok()) << "dcmodify: " << result.output;
        }
        ASSERT_NE(openViewer(c.id, ""), nullptr);
        ASSERT_TRUE(waitLoaded());
        if (c.shown) ASSERT_TRUE(waitFinal());
        settle();
        EXPECT_EQ(messageText(), c.message);
        EXPECT_EQ(viewer->currentGrid() && !viewer->currentGrid()->allCells().empty(), c.shown);
        viewing::readFrame(std::string("viewer-geometry-") + c.id + ".png");
        closeViewer();
    }
}

// Ids that must never reach the store root, a folder without images, and a
// list without series.
TEST_F(ViewerScene, FailuresShowTheMessageAndScanNothingElse)
{
    const std::string failed = AppConfig::getInstance()->getText("failed_loadSeries");
    ASSERT_FALSE(failed.empty());
    const size_t cachesBefore = prebinCount();
    // The message stays for 1.5 s of the engine's fixed 1/60 s frames, 5 s
    // when the loader's reason follows the text: a refused id, a scanned folder.
    for (const char* argument : {"../x", "readme"}) {
        SCOPED_TRACE(argument);
        ASSERT_NE(openViewer(argument, "mpr"), nullptr);
        ASSERT_TRUE(testsupport::stepUntil([&] { return messageText().rfind(failed, 0) == 0; }, 3000));
        const std::string shown = messageText();
        EXPECT_EQ(shown == failed, std::string(argument) == "../x") << shown;
        int frames = 0;
        while (messageText() == shown && frames < 600) {
            testsupport::stepFrame();
            ++frames;
        }
        EXPECT_NEAR(frames, shown == failed ? 90 : 300, 1) << shown;
        closeViewer();
    }
    for (const std::string& argument :
         {std::string("readme"), std::string(""), std::string("../x"), std::string("/etc"),
          std::string("ct40/../../x"), json({"ct40"}).replace(8, 1, "3")}) {
        SCOPED_TRACE(argument);
        ASSERT_NE(openViewer(argument, "mpr"), nullptr);
        ASSERT_TRUE(waitLoaded());
        EXPECT_EQ(NSUI::NSActivity::current(), nullptr);
        // A folder that was scanned says why nothing in it could be shown.
        if (argument == "readme")
            EXPECT_EQ(messageText().rfind(failed + " (not a DICOM file", 0), 0u) << messageText();
        else
            EXPECT_EQ(messageText(), failed);
        EXPECT_TRUE(viewer->currentGrid()->allCells().empty());
        closeViewer();
    }
    // Only the CT's cache may have been written (by the num-3 list, whose
    // first id is sound); the store root and its parent were never scanned.
    EXPECT_LE(prebinCount(), cachesBefore + 1);
    isDcmScan scanner;
    EXPECT_FALSE(exists(scanner.getBufferPath(root)));
    EXPECT_FALSE(exists(scanner.getBufferPath(root.substr(0, root.size() - 1))));
    EXPECT_FALSE(exists(scanner.getBufferPath(std::filesystem::path(root).parent_path().parent_path().string())));

    ASSERT_NE(openViewer("{\"num\":0}", "mpr"), nullptr);
    ASSERT_TRUE(testsupport::stepUntil([&] { return NSUI::NSActivity::current() == nullptr; }, 400));
    EXPECT_TRUE(viewer->currentGrid()->allCells().empty());
    EXPECT_EQ(viewer->getToolPanelKind(), 0);
    closeViewer();
}

TEST_F(ViewerScene, SeriesIdsThatMayJoinTheStoreRoot)
{
    const struct {
        const char* id;
        bool safe;
    } cases[] = {{"a", true},          {"p/s/t/", true},  {"a..b/c", true}, {"", false},
                 {"/abs", false},       {"..", false},     {"a/../b", false}, {"a/..", false},
                 {"../a", false}};
    for (const auto& c : cases) EXPECT_EQ(imageViewerPC::isSafeSeriesId(c.id), c.safe) << c.id;
}

// A series whose reader yields no slice: the message panel, the grid hidden.
TEST_F(ViewerScene, ASeriesWithoutSlicesShowsTheMessagePanel)
{
    ASSERT_NE(openViewer("ct40", "mpr"), nullptr);
    ASSERT_TRUE(waitLoaded());
    ASSERT_TRUE(waitFinal());
    // The registered reader is swapped for one that has no output slice.
    isSharedObjects::getInstance()->removeObject("ct40");
    isBinReader* empty = isBinReader::create();
    empty->name = "ct40";
    isSharedObjects::getInstance()->addObject(empty);
    empty->release();
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_SERIES_LOADED, nullptr,
                                                               int(viewer->getRefID()), false);
    settle();
    cocos2d::Node* message = viewer->getChildByName("imageViewerMsg");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    auto* intro = dynamic_cast<cocos2d::ui::Text*>(message->getChildByNameDeep("intro"));
    ASSERT_NE(intro, nullptr);
    EXPECT_EQ(intro->getString(), "Failed to load series");
    const Rect box = message->getBoundingBox();
    EXPECT_NEAR(box.getMidX(), 304 + (kWidth - 304) / 2.0, 1.0);
    EXPECT_NEAR(box.getMidY(), 100 + (kHeight - 100) / 2.0, 1.0);
    EXPECT_FALSE(viewer->currentGrid()->isVisible());
    EXPECT_TRUE(viewer->getSeriesIds().empty());
    EXPECT_EQ(isSharedObjects::getInstance()->findObject("ct40"), nullptr);
    viewing::readFrame("viewer-no-support.png");

    // Another series chosen then loads: the message goes, the views show.
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_SERIES_CHOSEN, "pt40", viewer, false);
    settle();
    ASSERT_TRUE(waitLoaded());
    ASSERT_TRUE(waitFinal());
    EXPECT_EQ(viewer->getSeriesIds(), std::vector<std::string>{"pt40"});
    EXPECT_FALSE(message->isVisible());
    ASSERT_NE(viewer->currentGrid(), nullptr);
    EXPECT_TRUE(viewer->currentGrid()->isVisible());
}


// What reaches the grid: posts addressed to it, seen by a test observer.
struct GridPosts : cocos2d::Ref {
    std::vector<std::pair<unsigned, bool>> received;  // id, poster is the scene
    void watch(isViewerMulti* grid, cocos2d::Ref* scene, const std::vector<unsigned>& ids)
    {
        for (unsigned id : ids)
            NSUI::NSNotificationCenter::getInstance()->addObserver(
                this, grid,
                [this, scene](cocos2d::Ref* poster, unsigned got, NSUI::NSNotificationData*) {
                    received.emplace_back(got, poster == scene);
                },
                int(id));
    }
    ~GridPosts() override
    {
        if (auto* centre = NSUI::NSNotificationCenter::existingInstance()) centre->removeObserver(this);
    }
};

// Presses each button of the planes panel with the loop in the given state,
// on the loaded "ct40" in "mpr": posted commands addressed to the grid,
// menus through their call site, the rows ignored while the loop plays.
void ViewerScene::pressEveryButton(bool playing)
{
    ASSERT_NE(openViewer("ct40", "mpr"), nullptr);
    ASSERT_TRUE(waitLoaded());
    ASSERT_TRUE(waitFinal());
    ASSERT_NE(viewer->currentGrid(), nullptr);
    // The commands go to a recording grid: posts addressed to it, direct
    // calls recorded (the area's own grid and view stay as they are).
    viewerscene::RecordingGrid* grid = viewerscene::RecordingGrid::create();
    ASSERT_NE(grid, nullptr);
    viewer->setCommandGrid(grid);
    struct Row {
        const char* name;
        unsigned posted;   // 0: not posted
        const char* menu;  // "" : none
        bool ignoredInPlay;
    };
    const Row rows[] = {
        {"btnTile1x1", NOTIFY_TILE_1X1, "", true},       {"btnTile1x2", NOTIFY_TILE_1X2, "", true},
        {"btnTile2x1", NOTIFY_TILE_2X1, "", true},       {"btnTile2x2", NOTIFY_TILE_2X2, "", true},
        {"btnViewAxial", NOTIFY_VIEW_AXIAL, "", true},   {"btnViewSagittal", NOTIFY_VIEW_SAGITTAL, "", true},
        {"btnViewCoronal", NOTIFY_VIEW_CORONAL, "", true}, {"btnViewVR", NOTIFY_VIEW_3D, "", true},
        {"btnOblique", NOTIFY_VIEW_OBLIQUE, "", true},   {"btnCmdAngle", NOTIFY_ROI_TOOL_ANGLE, "", true},
        {"btnCmdPolygon", NOTIFY_ROI_TOOL_POLYGON, "", true}, {"btnCmdPoint", NOTIFY_ROI_TOOL_POINT, "", true},
        {"btnCmdCircle", NOTIFY_ROI_TOOL_CIRCLE, "", true}, {"btnROILabel", NOTIFY_ROI_TOOL_LABEL, "", true},
        {"btnROISelection", NOTIFY_ROI_TOOL_SELECT, "", true}, {"btnCmdLine", NOTIFY_ROI_TOOL_LENGTH, "", true},
        {"btnCmdCapture", 0, "captureMenu", true},        {"btnCmdWL", 0, "windowLevelMenu", false},
        {"btnCmdClut", 0, "clutMenu", false},             {"btnCmdWLOpaticy", 0, "opacityMenu", false},
        {"btnCmdSlab", 0, "slabMenu", false},             {"btnCmdWindow", 0, "windowMenu", false},
        {"btnCmdProtocal", 0, "protocalMenu", false},     {"btnCmdChoosePatient", 0, "", false},
        {"btnCmdFavorite", 0, "", false},
        // Direct commands: they never come as posts.
        {"btnCmdSelection", 0, "", true}, {"btnCmdMove", 0, "", false}, {"btnCmdZoom", 0, "", false},
        {"btnCmdFlipX", 0, "", false}, {"btnCmdFlipY", 0, "", false}, {"btnCmdRemoveROI", 0, "", true},
        {"btnCmdRotate", 0, "", false}, {"btnCmdRotateImage", 0, "", false}, {"btnCmdPrior", 0, "", false},
        {"btnCmdNext", 0, "", false}, {"btnCmdOriS", 0, "", true}, {"btnCmdOriL", 0, "", true},
    };
    std::vector<unsigned> ids;
    for (const Row& r : rows)
        if (r.posted) ids.push_back(r.posted);
    SCOPED_TRACE(playing ? "while the loop plays" : "stopped");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A view command may have changed the panel; the planes panel
        // with its play button in the state of this round, built again
        // only when it is not the one shown. (A view change reports the
        // new kind a few frames later, hence the retries.)
        const int playTag = playing ? 2001 : 2002;
        cocos2d::Node* play = viewer->getToolPanelKind() == imageViewerPC::kPanelPlanes && viewer->getToolPanel()
                                  ? viewer->getToolPanel()->getChildByNameDeep("btnCmdPlay")
                                  : nullptr;
        for (int attempt = 0; attempt < 5 && !(play && play->getTag() == playTag); ++attempt) {
            viewer->buildToolPanel(imageViewerPC::kPanelPlanes);
            NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NOTIFY_PLAY_STATE, playing ? 1 : 0, viewer,
                                                              false);
            settle();
            play = viewer->getToolPanel()->getChildByNameDeep("btnCmdPlay");
        }
        ASSERT_NE(play, nullptr);
        ASSERT_EQ(play->getTag(), playTag);
        GridPosts posts;
        posts.watch(grid, viewer, ids);
        grid->commands.clear();
        log.calls.clear();
        // The panel's own button when the panel has one, else a button
        // of that name (the handler decides by the name).
        cocos2d::ui::Button* b = button(r.name);
        if (!b) {
            b = cocos2d::ui::Button::create();
            b->setName(r.name);
        }
        viewer->onButton(b);
        settle();
        const bool acts = !(playing && r.ignoredInPlay);
        if (r.posted) {
            ASSERT_EQ(posts.received.size(), acts ? 1u : 0u);
            if (acts) {
                EXPECT_EQ(posts.received[0].first, r.posted);
                EXPECT_TRUE(posts.received[0].second) << "not posted by the scene";
            }
        } else {
            EXPECT_TRUE(posts.received.empty());
        }
        if (*r.menu) {
            EXPECT_EQ(log.count(std::string("menu:") + r.menu), acts ? 1u : 0u);
        }
        // A direct command reaches the grid as one call, unless playing blocks it.
        const bool direct = !r.posted && !*r.menu && std::string(r.name) != "btnCmdChoosePatient" &&
                            std::string(r.name) != "btnCmdFavorite";
        EXPECT_EQ(grid->commands.size(), direct && acts ? 1u : 0u);
        if (std::string(r.name) == "btnCmdChoosePatient") {
            EXPECT_EQ(log.count("seriesPicker"), 1u);
        }
        if (std::string(r.name) == "btnCmdFavorite") {
            EXPECT_EQ(log.count("favorites"), 1u);
        }
    }
    viewer->setCommandGrid(nullptr);
}

// Every panel button, the automatic layout and "goBack", the loop stopped.
TEST_F(ViewerScene, ButtonsReachTheGridAndTheirMenus)
{
    pressEveryButton(false);
    if (HasFatalFailure()) return;

    // The automatic layout's message comes once, and the setting stays.
    NSUI::UILocalConfig::setLocalConfig("config_layout_msg", "0");
    auto* tileAuto = cocos2d::ui::Button::create();
    tileAuto->retain();  // outlives the frames between the clicks
    tileAuto->setName("btnTileAuto");
    viewer->onButton(tileAuto);
    settle();
    EXPECT_EQ(messageText(), "Config the layout automatically");
    EXPECT_EQ(NSUI::UILocalConfig::getLocalConfig("config_layout_msg", "0"), "1");
    auto* text = dynamic_cast<cocos2d::ui::Text*>(
        cocos2d::Director::getInstance()->getRunningScene()->getChildByNameDeep("messageBox.text"));
    ASSERT_NE(text, nullptr);
    text->setString("");
    viewer->onButton(tileAuto);
    settle();
    EXPECT_EQ(text->getString(), "");
    tileAuto->release();
    viewing::readFrame("viewer-buttons.png");

    // "goBack" pops the scene.
    viewer->onButton(button("goBack"));
    settle();
    EXPECT_EQ(cocos2d::Director::getInstance()->getRunningScene(), base);
    viewer = nullptr;
}

// The same buttons while the loop plays: those that would change the view
// or start a measurement do nothing.
TEST_F(ViewerScene, ButtonsThatChangeTheViewAreIgnoredWhileTheLoopPlays)
{
    pressEveryButton(true);
    if (HasFatalFailure()) return;
    NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NOTIFY_PLAY_STATE, 0, viewer, false);
    settle();
}

// The phase buttons and the phase menu's answer on a 3-phase stack.
TEST_F(ViewerScene, PhaseButtonsStepThroughThePhases)
{
    ASSERT_NE(openViewer("phase3", ""), nullptr);
    ASSERT_TRUE(waitLoaded());
    ASSERT_TRUE(waitFinal());
    settle();
    ASSERT_EQ(viewer->getToolPanelKind(), imageViewerPC::kPanelPhases);
    appManager* manager = viewer->getWindowGrid()->getCurrentManager();
    ASSERT_EQ(manager->getPhaseCount(), 3);
    cocos2d::ui::Button* title = button("btn4DMenu");
    ASSERT_NE(title, nullptr);
    const std::string first = title->getTitleText();
    viewer->onButton(button("btn4DPrior"));
    EXPECT_EQ(manager->getCurrentPhase(), 0);
    EXPECT_EQ(title->getTitleText(), first);
    viewer->onButton(button("btn4DNext"));
    EXPECT_EQ(manager->getCurrentPhase(), 1);
    EXPECT_EQ(title->getTitleText(), "Phase 2");
    viewer->onButton(button("btn4DNext"));
    EXPECT_EQ(manager->getCurrentPhase(), 2);
    EXPECT_EQ(title->getTitleText(), "Phase 3");
    viewer->onButton(button("btn4DNext"));
    EXPECT_EQ(manager->getCurrentPhase(), 2);
    EXPECT_EQ(title->getTitleText(), "Phase 3");
    viewer->onButton(button("btn4DPrior"));
    EXPECT_EQ(manager->getCurrentPhase(), 1);
    EXPECT_EQ(title->getTitleText(), "Phase 2");
    viewer->onButton(title);
    EXPECT_EQ(log.count("menu:phaseMenu"), 1u);
    // The phase menu's answer.
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_PHASE_SELECTED, "0", viewer, false);
    settle();
    EXPECT_EQ(manager->getCurrentPhase(), 0);
    EXPECT_EQ(title->getTitleText(), "Phase 1");
    viewing::readFrame("viewer-phases.png");
    // The view-kind switch keeps multi-phase data on the phase panel, and
    // the panel made again names the phase still shown.
    viewer->onButton(button("btn4DNext"));
    viewer->onButton(button("btn4DNext"));
    ASSERT_EQ(manager->getCurrentPhase(), 2);
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    centre->postInt(nullptr, NOTIFY_OBLIQUE_MODE, 1, viewer, false);
    settle();
    EXPECT_EQ(viewer->getToolPanelKind(), imageViewerPC::kPanelVR);
    centre->postInt(nullptr, NOTIFY_OBLIQUE_MODE, 0, viewer, false);
    settle();
    EXPECT_EQ(viewer->getToolPanelKind(), imageViewerPC::kPanelPhases);
    EXPECT_EQ(manager->getCurrentPhase(), 2);
    ASSERT_NE(button("btn4DMenu"), nullptr);
    EXPECT_EQ(button("btn4DMenu")->getTitleText(), "Phase 3");
}

// The slice slider reduced to one command per frame, the rotation slider of
// the volume-rendering panel, the level-of-detail slider.
TEST_F(ViewerScene, SlidersSendAtMostOneCommandPerFrame)
{
    ASSERT_NE(openViewer("ct40", "mpr"), nullptr);
    ASSERT_TRUE(waitLoaded());
    ASSERT_TRUE(waitFinal());
    settle();
    isViewerMulti* grid = viewer->currentGrid();
    int slice[2] = {0, 0};
    ASSERT_TRUE(grid->getCurrentSlice(slice));
    ASSERT_EQ(slice[1], 40);
    auto* slider = dynamic_cast<cocos2d::ui::Slider*>(viewer->getToolPanel()->getChildByNameDeep("sliderSlice"));
    ASSERT_NE(slider, nullptr);
    // updateSliceSlider: slice i of n at i / (n - 1).
    viewer->updateSliceSlider();
    EXPECT_EQ(slider->getPercent(), int(std::lround(slice[0] / 39.0 * 100)));

    for (int p = 1; p <= 100; ++p) {
        slider->setPercent(p);
        viewer->onSliderEvent(slider, 0);
    }
    EXPECT_EQ(viewer->getPendingSliceIndex(), 39);  // 100 % over 40 slices: the last, not 40
    testsupport::stepFrame();
    EXPECT_EQ(viewer->getPendingSliceIndex(), -1);
    ASSERT_TRUE(grid->getCurrentSlice(slice));
    EXPECT_EQ(slice[0], 39);
    slider->setPercent(50);
    viewer->onSliderEvent(slider, 0);
    testsupport::stepFrame();
    ASSERT_TRUE(grid->getCurrentSlice(slice));
    EXPECT_EQ(slice[0], 20);
    viewer->updateSliceSlider();
    EXPECT_EQ(slider->getPercent(), int(std::lround(20 / 39.0 * 100)));

    // The slice changed otherwise (the wheel, the keys, cine: here the
    // grid's own command): the slider follows at the next frame, except
    // while the user holds it.
    const auto showSlice = [&](int index) {
        auto* data = NSUI::NSNotificationData::create();
        data->intValue = index;
        grid->sendCommand(NOTIFY_VIEWER_CMD_9005, data);
        testsupport::stepFrames(2);
    };
    showSlice(5);
    ASSERT_TRUE(grid->getCurrentSlice(slice));
    ASSERT_EQ(slice[0], 5);
    EXPECT_EQ(slider->getPercent(), int(std::lround(5 / 39.0 * 100)));
    viewer->onSliderEvent(slider, 1);  // pressed
    showSlice(30);
    EXPECT_EQ(slider->getPercent(), int(std::lround(5 / 39.0 * 100))) << "moved under the user's hand";
    viewer->onSliderEvent(slider, 2);  // released
    testsupport::stepFrames(2);
    EXPECT_EQ(slider->getPercent(), int(std::lround(30 / 39.0 * 100)));
    // A panel built anew: its slider shows the slice too.
    viewer->buildToolPanel(imageViewerPC::kPanel2D);
    testsupport::stepFrames(2);
    auto* fresh = dynamic_cast<cocos2d::ui::Slider*>(viewer->getToolPanel()->getChildByNameDeep("sliderSlice"));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getPercent(), int(std::lround(30 / 39.0 * 100)));

    // The volume-rendering panel: 50 -> 60 % is 0.6 pi; release springs back.
    NSUI::UILocalConfig::setVRDynamicLOD(25);
    struct Lod : cocos2d::Ref {
        std::vector<float> values;
    } lod;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        &lod, nullptr, [&](cocos2d::Ref*, unsigned, NSUI::NSNotificationData* d) { lod.values.push_back(d->floatValue); },
        NOTIFY_VR_LOD);
    viewer->buildToolPanel(imageViewerPC::kPanelVR);
    settle();
    // A panel built later posts the stored level at once.
    ASSERT_EQ(lod.values.size(), 1u);
    EXPECT_FLOAT_EQ(lod.values[0], 2.0f);
    auto* rotate = dynamic_cast<cocos2d::ui::Slider*>(viewer->getToolPanel()->getChildByNameDeep("sliderSlice"));
    auto* detail = dynamic_cast<cocos2d::ui::Slider*>(viewer->getToolPanel()->getChildByNameDeep("slideLod"));
    ASSERT_NE(rotate, nullptr);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->getPercent(), 25);
    EXPECT_EQ(rotate->getPercent(), 50) << "the turning slider starts where it springs back to";
    rotate->setPercent(50);
    viewer->onSliderEvent(rotate, 1);
    rotate->setPercent(60);
    viewer->onSliderEvent(rotate, 0);
    EXPECT_NEAR(viewer->getPendingRotation(), 0.6 * M_PI, 1e-5);
    viewer->onSliderEvent(rotate, 2);
    EXPECT_EQ(rotate->getPercent(), 50);
    // Released at 75 %: stored and posted as 4.
    detail->setPercent(75);
    viewer->onSliderEvent(detail, 0);
    settle();
    EXPECT_EQ(lod.values.size(), 1u);  // a change alone posts nothing
    viewer->onSliderEvent(detail, 2);
    settle();
    ASSERT_EQ(lod.values.size(), 2u);
    EXPECT_FLOAT_EQ(lod.values[1], 4.0f);
    EXPECT_FLOAT_EQ(NSUI::UILocalConfig::getVRDynamicLOD(0), 75.0f);
    // The same kind again keeps the panel and its sliders.
    viewer->buildToolPanel(imageViewerPC::kPanelVR);
    EXPECT_EQ(detail->getPercent(), 75);
    NSUI::NSNotificationCenter::getInstance()->removeObserver(&lod);
}

// Size of a picture as ImageMagick reads it ("WxH").
std::string pictureSize(const std::string& path)
{
    const testsupport::ProcessResult r = testsupport::runProcess({"identify", "-format", "%wx%h", path});
    return r.ok() ? r.output : "identify failed: " + r.output;
}

// The handlers built in the scene: badges, the image box, the view-kind
// switch, the captures, the play state, the reload.
TEST_F(ViewerScene, NotificationsOfTheScene)
{
    ASSERT_NE(openViewer("ct40", "mpr"), nullptr);
    ASSERT_TRUE(waitLoaded());
    ASSERT_TRUE(waitFinal());
    settle();
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    auto keyed = [&](int key) {
        auto* d = NSUI::NSNotificationData::create();
        d->setKey(key, nullptr);
        return d;
    };

    // The reformat badge: 2, then 0, then 2 again; another key changes nothing.
    auto reformat = [&](int n, int key) {
        auto* d = keyed(key);
        d->intValue = n;
        centre->postNotification(nullptr, NOTIFY_REFORMAT_DATA, d, 0, false);
        settle();
    };
    reformat(2, viewer->getKey() + 1);
    EXPECT_EQ(viewer->getChildByName("reformatStatus"), nullptr);
    reformat(2, viewer->getKey());
    auto* badge = dynamic_cast<cocos2d::Label*>(viewer->getChildByName("reformatStatus"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->getString(), "2");
    EXPECT_TRUE(badge->isVisible());
    EXPECT_NE(viewer->getChildByName("reformatStatusBK"), nullptr);
    viewing::readFrame("viewer-reformat-badge.png");
    reformat(0, viewer->getKey());
    EXPECT_EQ(viewer->getChildByName("reformatStatus"), nullptr);
    EXPECT_EQ(viewer->getChildByName("reformatStatusBK"), nullptr);
    reformat(2, viewer->getKey());
    EXPECT_NE(viewer->getChildByName("reformatStatus"), nullptr);

    // The image box: shown with f 1 (its edge one colour), hidden by 9110,
    // redrawn but still hidden with f 0.
    centre->postString(nullptr, NOTIFY_IMAGE_BOX,
                       "{\"x\":\"500\",\"y\":\"300\",\"width\":\"200\",\"height\":\"100\",\"r\":\"1\",\"g\":\"1\","
                       "\"b\":\"0\",\"f\":\"1\"}",
                       nullptr, false);
    settle();
    cocos2d::Node* box = viewer->getChildByName("image_box");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    viewing::Frame frame = viewing::readFrame("viewer-image-box.png");
    int yellow = 0, samples = 0;
    for (int x = 520; x < 680; x += 8) {
        ++samples;
        const unsigned char* px = frame.at(x, 299);
        yellow += px[0] > 200 && px[1] > 200 && px[2] < 60;
    }
    EXPECT_EQ(yellow, samples) << "the box's lower edge is not drawn in its colour";
    centre->postNotification(nullptr, NOTIFY_IMAGE_BOX_HIDE, nullptr, 0, false);
    settle();
    EXPECT_FALSE(box->isVisible());
    centre->postString(nullptr, NOTIFY_IMAGE_BOX, "{\"x\":\"10\",\"y\":\"10\",\"width\":\"20\",\"height\":\"20\",\"f\":\"0\"}",
                       nullptr, false);
    settle();
    EXPECT_FALSE(box->isVisible());

    // The favourites badge counts up from the store's count.
    cocos2d::Node* favorite = viewer->getChildByNameDeep("btnCmdFavorite");
    ASSERT_NE(favorite, nullptr);
    centre->postNotification(nullptr, NOTIFY_FAVORITE_SAVED, nullptr, 0, false);
    settle();
    auto* count = dynamic_cast<cocos2d::Label*>(viewer->getChildByNameDeep("favoriteNodes"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(favorite->getUserString(), "1");
    EXPECT_EQ(count->getString(), "1");
    EXPECT_TRUE(count->isVisible());
    viewer->updateFavoriteBadge(0);
    EXPECT_FALSE(count->isVisible());

    // Captures: the whole window, the viewer area, the focused cell.
    Rect cell;
    ASSERT_TRUE(viewer->currentGrid()->getCurrentViewRect(cell));
    struct Capture {
        unsigned id;
        std::string size;
    } captures[] = {{NOTIFY_CAPTURE_MENU_1, std::to_string(kWidth) + "x" + std::to_string(kHeight)},
                    {NOTIFY_CAPTURE_MENU_2, std::to_string(kWidth - 304) + "x" + std::to_string(kHeight)},
                    {NOTIFY_CAPTURE_MENU_3, std::to_string(int(cell.size.width)) + "x" + std::to_string(int(cell.size.height))},
                    {NOTIFY_QUICK_CAPTURE, std::to_string(int(cell.size.width)) + "x" + std::to_string(int(cell.size.height))}};
    struct Saved : cocos2d::Ref {
        std::vector<std::string> paths;
    } saved;
    centre->addObserver(&saved, nullptr, [&](cocos2d::Ref*, unsigned, NSUI::NSNotificationData* d) {
        saved.paths.push_back(d->text);
    }, NOTIFY_CAPTURE_SAVED);
    // The quick toolbar's capture of the cell counts only with the scene's key.
    centre->postNotification(nullptr, NOTIFY_QUICK_CAPTURE, keyed(viewer->getKey() + 1), 0, false);
    settle();
    settle();
    EXPECT_TRUE(saved.paths.empty());
    for (const Capture& c : captures) {
        SCOPED_TRACE(c.id);
        const size_t before = saved.paths.size();
        log.calls.clear();
        if (c.id == NOTIFY_QUICK_CAPTURE)
            centre->postNotification(nullptr, int(c.id), keyed(viewer->getKey()), 0, false);
        else
            centre->postNotification(nullptr, int(c.id), nullptr, int(viewer->getRefID()), false);
        ASSERT_TRUE(testsupport::stepUntil([&] { return saved.paths.size() > before; }, 600));
        EXPECT_EQ(log.count("sound"), 1u);
        EXPECT_EQ(pictureSize(saved.paths.back()), c.size);
    }
    settle();
    EXPECT_EQ(favorite->getUserString(), "4");  // each capture counted up the badge
    centre->removeObserver(&saved);

    // The play state's textures and tag.
    cocos2d::Node* play = viewer->getToolPanel()->getChildByNameDeep("btnCmdPlay");
    ASSERT_NE(play, nullptr);
    centre->postInt(nullptr, NOTIFY_PLAY_STATE, 1, viewer, false);
    settle();
    EXPECT_EQ(play->getTag(), 2001);
    centre->postInt(nullptr, NOTIFY_PLAY_STATE, 0, viewer, false);
    settle();
    EXPECT_EQ(play->getTag(), 2002);

    // The remove button follows the selected measurement (none here).
    cocos2d::Node* remove = viewer->getChildByNameDeep("btnCmdRemoveROI");
    ASSERT_NE(remove, nullptr);
    remove->setVisible(true);
    centre->postNotification(nullptr, NOTIFY_ROI_COUNT_CHANGED, nullptr, 0, false);
    settle();
    EXPECT_FALSE(remove->isVisible());

    // The view-kind switch: volume rendering, then back by the view type.
    centre->postInt(nullptr, NOTIFY_OBLIQUE_MODE, 1, viewer, false);
    settle();
    EXPECT_EQ(viewer->getToolPanelKind(), imageViewerPC::kPanelVR);
    centre->postInt(nullptr, NOTIFY_OBLIQUE_MODE, 0, viewer, false);
    settle();
    EXPECT_EQ(viewer->getToolPanelKind(), imageViewerPC::kPanelPlanes);

    // Dialogs and lists through their call sites.
    centre->postNotification(nullptr, NOTIFY_WL_INPUT, nullptr, int(viewer->getRefID()), false);
    centre->postNotification(nullptr, NOTIFY_DCM_MENU_TAGS, nullptr, int(viewer->getRefID()), false);
    centre->postNotification(nullptr, NOTIFY_CHOOSE_SERIES, nullptr, 0, false);
    centre->postNotification(nullptr, NOTIFY_VIEWER_CMD_9126, nullptr, int(viewer->getRefID()), false);
    auto* selected = keyed(viewer->getKey());
    centre->postNotification(nullptr, NOTIFY_WINDOW_CHANGED, selected, 0, false);
    centre->postNotification(nullptr, NOTIFY_WINDOW_CHANGED, keyed(viewer->getKey() + 1), 0, false);
    log.calls.clear();
    settle();
    EXPECT_EQ(log.count("wlDialog"), 1u);
    EXPECT_EQ(log.count("seriesPicker"), 1u);
    EXPECT_EQ(log.count("presets"), 1u);
    EXPECT_EQ(log.count("toolbar"), 1u);
    size_t tags = 0;
    for (const std::string& c : log.calls) tags += c.rfind("tags:", 0) == 0 && c.size() > 7;
    EXPECT_EQ(tags, 1u);
}

// A reload keeps the reader of a series in both lists and lets the others go.
TEST_F(ViewerScene, ReloadKeepsSharedReadersAndReleasesTheRest)
{
    const size_t registered = isSharedObjects::getInstance()->getObjectCount();
    ASSERT_NE(openViewer(json({"ct40", "mr"}), "compare2d"), nullptr);
    ASSERT_TRUE(waitLoaded());
    ASSERT_TRUE(waitFinal());
    EXPECT_EQ(isSharedObjects::getInstance()->getObjectCount(), registered + 2);
    isObject* ct = isSharedObjects::getInstance()->findObject("ct40");
    ASSERT_NE(ct, nullptr);
    NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_SERIES_CHOSEN, "ct40", viewer, false);
    settle();
    ASSERT_TRUE(waitLoaded());
    ASSERT_TRUE(waitFinal());
    EXPECT_EQ(viewer->getDisplayMode(), appManager::kMpr);
    EXPECT_EQ(isSharedObjects::getInstance()->findObject("ct40"), ct);
    EXPECT_EQ(isSharedObjects::getInstance()->findObject("mr"), nullptr);
    EXPECT_EQ(isSharedObjects::getInstance()->getObjectCount(), registered + 1);
    EXPECT_EQ(viewer->currentGrid()->allCells().size(), 3u);
    closeViewer();
    EXPECT_EQ(isSharedObjects::getInstance()->getObjectCount(), registered);
}

namespace {

void activateArea(appManager* area)
{
    NSUI::NSNotificationData* activated = NSUI::NSNotificationData::create();
    activated->setObject(area);
    NSUI::NSNotificationCenter::getInstance()->postNotification(nullptr, NOTIFY_VIEW_AREA_ACTIVATED, activated, 0,
                                                                true);
    viewertest::settle();
}

}  // namespace

// A series the new choice drops while an area still shows it keeps its
// reader, and the area keeps its data: a later protocol change lays the
// series out again. Once in the same area after a reload that failed (a
// folder without images), once in the first area of a 1x2 grid while the
// second loads another series. The reader goes with the scene.
TEST_F(ViewerScene, ASeriesDroppedWhileShownKeepsItsReaderAndData)
{
    const struct {
        const char* name;
        bool twoAreas;
        const char* chosen;
    } cases[] = {{"failed reload", false, "readme"}, {"other area", true, "mr"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t registered = isSharedObjects::getInstance()->getObjectCount();
        ASSERT_NE(openViewer("ct40", "mpr"), nullptr);
        ASSERT_TRUE(waitLoaded());
        ASSERT_TRUE(waitFinal());
        auto* centre = NSUI::NSNotificationCenter::getInstance();
        winManager* areas = viewer->getWindowGrid();
        appManager* first = areas->getCurrentManager();
        isObject* ct = isSharedObjects::getInstance()->findObject("ct40");
        ASSERT_NE(ct, nullptr);
        if (c.twoAreas) {
            centre->postString(nullptr, NOTIFY_WINDOW_LAYOUT, "1x2", areas, false);
            settle();
            ASSERT_EQ(areas->getManagers().size(), 2u);
            activateArea(areas->getManagers()[1]);
            ASSERT_EQ(areas->getCurrentManager(), areas->getManagers()[1]);
        }
        centre->postString(nullptr, NOTIFY_SERIES_CHOSEN, c.chosen, viewer, false);
        settle();
        ASSERT_TRUE(waitLoaded());
        EXPECT_EQ(isSharedObjects::getInstance()->findObject("ct40"), ct);
        if (c.twoAreas) {
            EXPECT_EQ(areas->getManagers()[1]->getImages().size(), 1u);
            activateArea(first);
        }
        ASSERT_EQ(areas->getCurrentManager(), first);
        centre->postString(nullptr, NOTIFY_DISPLAY_MODE, "mpr3d", areas, false);
        settle();
        EXPECT_EQ(first->getDisplayMode(), appManager::kMpr3D);
        EXPECT_EQ(first->getViewerMulti()->allCells().size(), 4u);
        closeViewer();
        EXPECT_EQ(isSharedObjects::getInstance()->getObjectCount(), registered);
    }
}

// The final layout of a reloaded series goes to the area that got its
// provisional one, even when another area is current by the time the last
// pixels arrive; that other area keeps its own layout.
TEST_F(ViewerScene, TheFinalLayoutGoesToTheAreaThatShowsTheSeries)
{
    std::filesystem::remove_all(root + "slow_ct");
    std::filesystem::copy(root + "ct40", root + "slow_ct");
    ASSERT_NE(openViewer("ct40", "mpr"), nullptr);
    ASSERT_TRUE(waitLoaded());
    ASSERT_TRUE(waitFinal());
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    winManager* areas = viewer->getWindowGrid();
    centre->postString(nullptr, NOTIFY_WINDOW_LAYOUT, "1x2", areas, false);
    settle();
    ASSERT_EQ(areas->getManagers().size(), 2u);
    appManager* first = areas->getManagers()[0];
    appManager* second = areas->getManagers()[1];
    activateArea(second);
    ASSERT_EQ(areas->getCurrentManager(), second);

    gate.hold("load");
    centre->postString(nullptr, NOTIFY_SERIES_CHOSEN, "slow_ct", viewer, false);
    ASSERT_TRUE(testsupport::stepUntil([&] { return gate.inStage() == "load"; }, 2000));
    StalledSlice stalled(root + "slow_ct");
    ASSERT_TRUE(stalled.ok());
    gate.release("load");
    ASSERT_TRUE(waitLoaded());
    EXPECT_TRUE(viewer->isAwaitingFinalLayout());
    EXPECT_EQ(second->getDisplayMode(), appManager::k2DView);

    // The user turns to the first area and changes its protocol meanwhile.
    activateArea(first);
    ASSERT_EQ(areas->getCurrentManager(), first);
    centre->postString(nullptr, NOTIFY_DISPLAY_MODE, "mpr3d", areas, false);
    settle();
    ASSERT_EQ(first->getDisplayMode(), appManager::kMpr3D);

    stalled.feed();
    const bool final = waitFinal();
    stalled.finish();
    ASSERT_TRUE(final);
    settle();
    EXPECT_EQ(second->getDisplayMode(), appManager::kMpr);
    EXPECT_EQ(second->getViewerMulti()->allCells().size(), 3u);
    EXPECT_EQ(first->getDisplayMode(), appManager::kMpr3D);
    EXPECT_EQ(first->getViewerMulti()->allCells().size(), 4u);
    closeViewer();
    std::filesystem::remove_all(root + "slow_ct");
}

// Volume rendering of a series still being read: the provisional 2-D layout
// gets the planes' panel, and the volume view that follows gets its own
// (level of detail, orientations, presets).
TEST_F(ViewerScene, VolumeRenderingGetsItsPanelOnceTheVolumeIsWhole)
{
    std::filesystem::remove_all(root + "slow_vr");
    std::filesystem::copy(root + "ct40", root + "slow_vr");
    gate.hold("load");
    ASSERT_NE(openViewer("slow_vr", "vr"), nullptr);
    ASSERT_TRUE(testsupport::stepUntil([&] { return gate.inStage() == "load"; }, 2000));
    StalledSlice stalled(root + "slow_vr");
    ASSERT_TRUE(stalled.ok());
    gate.release("load");
    ASSERT_TRUE(waitLoaded());
    EXPECT_TRUE(viewer->isAwaitingFinalLayout());
    EXPECT_EQ(viewer->getToolPanelKind(), imageViewerPC::kPanelPlanes);

    stalled.feed();
    const bool final = waitFinal();
    stalled.finish();
    ASSERT_TRUE(final);
    settle();
    EXPECT_EQ(viewer->getWindowGrid()->getCurrentManager()->getDisplayMode(), appManager::kVolume);
    EXPECT_EQ(viewer->getToolPanelKind(), imageViewerPC::kPanelVR);
    ASSERT_NE(viewer->getToolPanel(), nullptr);
    EXPECT_NE(viewer->getToolPanel()->getChildByNameDeep("slideLod"), nullptr);
    closeViewer();
    std::filesystem::remove_all(root + "slow_vr");
}

// Escape while the loader is held: the scene goes at once, the loader ends,
// nothing of the scene stays registered; usage events 7 and 8 recorded.
TEST_F(ViewerScene, EscapeWhileLoadingLeavesNothingBehind)
{
    const size_t registered = isSharedObjects::getInstance()->getObjectCount();
    gate.hold("load");
    ASSERT_NE(openViewer("ct40", "mpr"), nullptr);
    ASSERT_TRUE(testsupport::stepUntil([&] { return gate.inStage() == "load"; }, 2000));
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    cocos2d::Ref* const gone = viewer;  // compared, never used, once the scene is gone
    ASSERT_TRUE(centre->hasObserver(NOTIFY_SERIES_LOADED, gone, gone));
    ASSERT_TRUE(centre->hasObserver(NOTIFY_VOLUME_READY, nullptr, gone));
    auto* view = cocos2d::Director::getInstance()->getOpenGLView();
    view->injectKey(cocos2d::EventKeyboard::KeyCode::KEY_ESCAPE, true);
    view->injectKey(cocos2d::EventKeyboard::KeyCode::KEY_ESCAPE, false);
    ASSERT_TRUE(testsupport::stepUntil([&] { return cocos2d::Director::getInstance()->getRunningScene() == base; }, 100));
    testsupport::stepFrames(5);
    viewer = nullptr;
    EXPECT_EQ(gate.inStage(), "");
    for (int id : std::initializer_list<int>{NOTIFY_SERIES_LOADED, NOTIFY_OBLIQUE_MODE, NOTIFY_SERIES_CHOSEN, NOTIFY_PLAY_STATE})
        EXPECT_FALSE(centre->hasObserver(id, gone, gone)) << id;
    for (int id : std::initializer_list<int>{NOTIFY_VOLUME_READY, NOTIFY_REFORMAT_DATA, NOTIFY_IMAGE_BOX, NOTIFY_LOCATE_POINT})
        EXPECT_FALSE(centre->hasObserver(id, nullptr, gone)) << id;
    EXPECT_EQ(isSharedObjects::getInstance()->getObjectCount(), registered);
    EXPECT_EQ(NSUI::NSActivity::current(), nullptr);
    ASSERT_GE(log.usage.size(), 2u);
    EXPECT_EQ(log.usage.front(), 7);
    EXPECT_EQ(log.usage.back(), 8);
}

// Escape while a folder of 3,000 files is being scanned: the scene goes
// without waiting for the scan, which stops after the files it is reading
// (no series cache is written), and the loader ends by itself.
TEST_F(ViewerScene, EscapeWhileScanningALargeFolderAbandonsTheScan)
{
    const std::string big = root + "big3000";
    std::filesystem::create_directories(big);
    const std::filesystem::path source = std::filesystem::directory_iterator(root + "ct40")->path();
    for (int i = 0; i < 3000; ++i)
        std::filesystem::create_hard_link(source, big + "/f" + std::to_string(i) + ".dcm");
    const std::string cache = isDcmScan::bufferPathFor(big);
    std::filesystem::remove(cache);

    std::atomic<bool> scanning{false};
    imageViewerPC::loaderStageHook = [&](const std::string& stage, const std::atomic<bool>&) {
        if (stage == "scan") scanning = true;
    };
    ASSERT_NE(openViewer("big3000", "mpr"), nullptr);
    ASSERT_TRUE(testsupport::stepUntil([&] { return scanning.load(); }, 2000));
    auto* view = cocos2d::Director::getInstance()->getOpenGLView();
    view->injectKey(cocos2d::EventKeyboard::KeyCode::KEY_ESCAPE, true);
    view->injectKey(cocos2d::EventKeyboard::KeyCode::KEY_ESCAPE, false);
    ASSERT_TRUE(testsupport::stepUntil([&] { return cocos2d::Director::getInstance()->getRunningScene() == base; }, 100));
    testsupport::stepFrames(5);
    viewer = nullptr;
    imageViewerPC::loaderStageHook = nullptr;
    // The scan was abandoned, not waited out: its cache was never written.
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_EQ(NSUI::NSActivity::current(), nullptr);
    std::filesystem::remove_all(big);
}

// Leaving the viewer, or choosing the series again, while the loader
// restores the series from its ".raw": the restore stops at the loader's
// cancel (nothing is read after it; the engine thread does not wait for the
// rest) and its half-filled reader is let go. Chosen again, the series
// opens whole, restored by the new loader (never by the engine thread).
TEST_F(ViewerScene, ARestoreStopsWhenTheLoaderIsCancelled)
{
    const std::string raw = isBinReader::rawPathFor(isDcmScan::bufferPathFor(root + "ct40"));
    if (!exists(raw)) {
        // Written after the load of a first opening.
        ASSERT_NE(openLoaded("ct40", "mpr"), nullptr);
        ASSERT_TRUE(testsupport::stepUntil([&] { return exists(raw); }, 3000));
        closeViewer();
    }
    // The first step of the first restore waits (at most 20 s) for the
    // loader's cancel.
    struct Restore {
        std::mutex mutex;
        bool held = false;
        bool holding = false;
        bool cancelSeen = false;
        int stepsAfterCancel = 0;
        int stepsOnEngineThread = 0;
    };
    const struct {
        const char* name;
        bool leave;
    } cases[] = {{"leaving the viewer", true}, {"choosing the series again", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t registered = isSharedObjects::getInstance()->getObjectCount();
        auto restore = std::make_shared<Restore>();
        const std::thread::id engine = std::this_thread::get_id();
        isBinReader::restoreStepHook = [restore, engine](const std::atomic<bool>& cancel) {
            std::unique_lock<std::mutex> lock(restore->mutex);
            if (cancel.load()) ++restore->stepsAfterCancel;
            if (std::this_thread::get_id() == engine) ++restore->stepsOnEngineThread;
            if (restore->held) return;
            restore->held = restore->holding = true;
            lock.unlock();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!cancel.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            lock.lock();
            restore->cancelSeen = cancel.load();
            restore->holding = false;
        };
        auto holding = [&] {
            std::lock_guard<std::mutex> lock(restore->mutex);
            return restore->holding;
        };
        ASSERT_NE(openViewer("ct40", "mpr"), nullptr);
        ASSERT_TRUE(testsupport::stepUntil(holding, 2000));
        if (c.leave) {
            auto* view = cocos2d::Director::getInstance()->getOpenGLView();
            view->injectKey(cocos2d::EventKeyboard::KeyCode::KEY_ESCAPE, true);
            view->injectKey(cocos2d::EventKeyboard::KeyCode::KEY_ESCAPE, false);
            ASSERT_TRUE(testsupport::stepUntil(
                [&] { return cocos2d::Director::getInstance()->getRunningScene() == base; }, 100));
            testsupport::stepFrames(5);
            viewer = nullptr;
            EXPECT_EQ(isSharedObjects::getInstance()->getObjectCount(), registered);
        } else {
            NSUI::NSNotificationCenter::getInstance()->postString(nullptr, NOTIFY_SERIES_CHOSEN, "ct40", viewer, false);
            settle();
            ASSERT_TRUE(waitLoaded());
            auto* reader = dynamic_cast<isBinReader*>(isSharedObjects::getInstance()->findObject("ct40"));
            ASSERT_NE(reader, nullptr);
            EXPECT_TRUE(reader->isLoadComplete()) << "the half-restored reader was kept";
            EXPECT_EQ(reader->getOutputImage()->getSliceCount(), 40);
            for (isSliceInfo* slice : reader->getOutputImage()->slices) EXPECT_TRUE(slice->loaded);
            closeViewer();
            EXPECT_EQ(isSharedObjects::getInstance()->getObjectCount(), registered);
        }
        isBinReader::restoreStepHook = nullptr;
        std::lock_guard<std::mutex> lock(restore->mutex);
        EXPECT_TRUE(restore->cancelSeen) << "the restore never saw the loader's cancel";
        EXPECT_EQ(restore->stepsAfterCancel, 0) << "steps read after the cancel";
        EXPECT_EQ(restore->stepsOnEngineThread, 0) << "the series was restored on the engine thread";
    }
}

// A window higher than wide: the portrait layouts, the tool row at the
// bottom, the top bar 80 high.
TEST_F(ViewerScene, PortraitLayoutsPlaceTheToolRowAtTheBottom)
{
    ASSERT_NE(openViewer("ct40", "mpr"), nullptr);
    ASSERT_TRUE(waitLoaded());
    ASSERT_TRUE(waitFinal());
    testsupport::stepFrames(10);
    EXPECT_TRUE(viewer->isPortrait());
    ASSERT_NE(viewer->getChildByName("root"), nullptr);
    cocos2d::Node* bar = viewer->getChildByNameDeep("topBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getContentSize().width, 800);  // the portrait bar spans the window
    EXPECT_EQ(bar->getContentSize().height, 80);
    EXPECT_EQ(bar->getBoundingBox().getMaxY(), kHeight);
    EXPECT_EQ(viewer->viewerRect(), Rect(0, 301, 800, 1280 - 80 - 300 - 1));
    EXPECT_EQ(viewer->getWindowGrid()->getGridRect(), viewer->viewerRect());
    ASSERT_NE(viewer->getToolPanel(), nullptr);
    EXPECT_NE(viewer->getToolPanel()->getChildByNameDeep("3DToolPS"), nullptr);
    const Rect row = viewer->getToolPanel()->getParent()->getBoundingBox();
    EXPECT_EQ(row.getMinY(), 0);
    EXPECT_EQ(row.size.height, 300);
    // The row is wider than the window and starts at its beginning: the
    // slice slider (its first control) lies whole inside the window.
    cocos2d::Node* slider = viewer->getToolPanel()->getChildByNameDeep("sliderSlice");
    ASSERT_NE(slider, nullptr);
    EXPECT_GT(viewer->getToolPanel()->getInnerContainerSize().width, 800);
    EXPECT_GE(slider->getParent()->convertToWorldSpace(slider->getBoundingBox().origin).x, 0);
    for (KeyViewProperty* cell : viewer->currentGrid()->allCells()) {
        auto* view = dynamic_cast<cocos2d::Node*>(cell->getViewer());
        ASSERT_NE(view, nullptr);
        const Rect local = view->getBoundingBox();
        const Vec2 low = view->getParent()->convertToWorldSpace(local.origin);
        const Vec2 high = view->getParent()->convertToWorldSpace(Vec2(local.getMaxX(), local.getMaxY()));
        EXPECT_GE(low.y, 301);
        EXPECT_LE(high.y, 1200);
    }
    viewing::readFrame("viewer-portrait.png");
}

// The landscape cases in a landscape window, or with
// ORVEXA_VIEWER_FORM=portrait the portrait ones (named Portrait...) in a
// portrait window: the other form's cases are left out whatever filter the
// command line gives.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string otherForm;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const std::string name = suite.GetTestInfo(j)->name();
            if ((name.rfind("Portrait", 0) == 0) != viewertest::portraitForm())
                otherForm += (otherForm.empty() ? "" : ":") + std::string(suite.name()) + "." + name;
        }
    }
    if (!otherForm.empty()) {
        std::string filter = GTEST_FLAG_GET(filter);
        filter += filter.find('-') == std::string::npos ? "-" : ":";
        GTEST_FLAG_SET(filter, filter + otherForm);
    }
    ::testing::AddGlobalTestEnvironment(new viewing::OffscreenEnvironment("viewer scene", kWidth, kHeight));
    return RUN_ALL_TESTS();
}
