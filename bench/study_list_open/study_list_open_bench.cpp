// Opening a series from the program, timed in-process, for
// bench/study_list_open/run_bench.py (run under an X server):
//
//   study_list_open_bench prepare FOLDER HOME   imports FOLDER's files into
//       HOME's study store through the patient list's import (untimed),
//       shows the patient once so that the series' thumbnails are made,
//       and prints "series_folder PATH" (the imported series folder)
//   study_list_open_bench open HOME             the patient list over HOME's
//       store: the patient row touched, the study list showing the series
//       row selected with its protocols; then a mouse click on the start
//       button, timed from the button's release to the first drawn frame
//       that shows the image ("first_image_s") and to the final layout
//       ("final_s"); the release's own handling (the click, the viewer
//       scene made, the protocol handed over, the push) is "click_s"
//
// HOME is the writable folder: its store is HOME/vo/dicom/, its series
// cache HOME/vo/tmp/dcmbuf/. Frames come at the program's frame interval
// (1/60 s), each drawn by the software renderer, and the first image is
// told the way viewer_scene_bench tells it. Figures are printed as
// "name value" lines; "ready_s" is the end measured from the process's
// spawn (BENCH_SPAWN_MONOTONIC, set by bench/common/harness.py).
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "browse/patientList.h"
#include "browse/studyList.h"
#include "cocos2d.h"
#include "imaging/series/isDcmScan.h"
#include "imaging/viewers/appManager.h"
#include "imaging/viewers/isViewerMulti.h"
#include "imaging/volume/isVRPresets.h"
#include "medlink/dcmSDK.h"
#include "nsui/UILocalConfig.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSActivity.h"
#include "shell/config/AppConfig.h"
#include "store/db/dicomDB.h"
#include "store/import/importDcm.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"
#include "viewer/imageViewerPC.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 1280, kH = 800;
cocos2d::Director* director = nullptr;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double monotonicNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// One frame as the program's loop makes it: the frame, then the engine idle
// until the frame interval has passed.
void paceFrame()
{
    const auto frame = Clock::now();
    director->stepFrames(1);
    const auto due = frame + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(director->getAnimationInterval()));
    std::this_thread::sleep_until(std::max(due, Clock::now() + std::chrono::microseconds(200)));
}

// Paced frames until done() holds; false after limit seconds.
bool paceUntil(const std::function<bool()>& done, double limit)
{
    const auto start = Clock::now();
    while (!done()) {
        if (since(start) > limit) return false;
        paceFrame();
    }
    return true;
}

// The writable folder, the window and the resources as the program sets
// them up (search paths and sprite sheets of the application delegate).
bool startProgram(const std::string& home)
{
    cocos2d::FileUtils::getInstance()->setWritablePath(home);
    setenv("ORVEXA_WRITABLE_PATH", home.c_str(), 1);
    director = cocos2d::Director::getInstance();
    cocos2d::Device::setDPIOverride(96);
    auto* view =
        cocos2d::GLViewImpl::createWithMode("patients", cocos2d::Rect(0, 0, kW, kH), cocos2d::RenderMode::Offscreen);
    if (!view) {
        fprintf(stderr, "no offscreen view (is there an X display?)\n");
        return false;
    }
    director->setOpenGLView(view);
    view->setDesignResolutionSize(kW, kH, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
    director->setFixedDeltaTime(1.0f / 60);
    const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
    std::vector<std::string> paths{resources};
    for (const char* sub : {"res/pad/", "app/", "imageSDK/", "uitool/", "http/"}) paths.push_back(resources + sub);
    cocos2d::FileUtils::getInstance()->setSearchPaths(paths);
    NSUI::NSNotificationCenter::getInstance();
    AppConfig::getInstance()->loadTables();
    AppConfig::getInstance()->setWinSize(director->getWinSize());
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    for (const char* sheet :
         {"uitool/uitool.plist", "res/chat.plist", "res/res.plist", "app/preset.plist", "res/viewerTools.plist"})
        frames->addSpriteFramesWithFile(sheet);
    // Not the first run: no example study; the web resources are unpacked.
    NSUI::UILocalConfig::setLocalConfig("app_init_db", "0");
    NSUI::UILocalConfig::setLocalConfig("app_dicom_path", "");
    std::filesystem::create_directories(home + "vo/tmp/res/js");
    std::filesystem::create_directories(home + "vo/tmp/dcmbuf");
    // The DICOM layer's handlers as the program registers them (the
    // thumbnails are written through the PNG writer).
    dataService::registerCallbacks();
    dcmSDK::setSavePngCallback([](int width, int height, unsigned char* rgb, const char* path) {
        return path && NSUI::saveRgbToPng(width, height, rgb, path);
    });
    dicomDB* store = dataService::getInstance()->getDicomDB();
    if (!store) return false;
    store->start();
    return store->isReady();
}

void stopProgram()
{
    // The scenes go (and clean up) while the store still stands.
    director->popToRootScene();
    director->stepFrames(2);
    director->replaceScene(cocos2d::Scene::create());
    director->stepFrames(5);
    fflush(stdout);
    // The program's clean-up: the imaging kit (its protocol list), the data
    // service, the DICOM library.
    isImageSDK::releaseImageSDK();
    dataService::destroyInstance();
    dcmSDK::dcmsdk_destroy();
    director->purgeDirector();
}

patientList* showPatientList()
{
    cocos2d::Scene* scene = patientList::createScene();
    director->runWithScene(scene);
    for (cocos2d::Node* child : scene->getChildren())
        if (auto* list = dynamic_cast<patientList*>(child)) return list->getTableView() ? list : nullptr;
    return nullptr;
}

// The first patient row touched; the study list beside the table once it
// shows the series row selected with its protocols (and the thumbnails,
// when the series has them), or null after a minute.
studyList* showFirstPatient(patientList* list)
{
    NSUI::NSListView* table = list->getTableView();
    NSUI::NSTableViewCell* cell = nullptr;
    if (!paceUntil([&] { return (cell = table->cellAtIndex(0)) != nullptr; }, 60)) return nullptr;
    table->selectRow(0);
    list->tableCellTouched(table, cell, cocos2d::Vec2(1, 1));
    auto* panel = dynamic_cast<studyList*>(list->getChildByName("studylistpc"));
    if (!panel) return nullptr;
    const bool shown = paceUntil(
        [&] {
            NSUI::NSListView* protocols = panel->getProtocolStrip();
            return panel->areRowsReady() && !panel->isLoading() && panel->selectedSeriesRow() >= 0 && protocols &&
                   protocols->getRowCount() > 0 && !protocols->getSelectedDatas().empty() &&
                   !panel->getSharedState()->thumbnailJobRunning.load();
        },
        60);
    return shown ? panel : nullptr;
}

const studyList::listObject* selectedSeries(studyList* panel)
{
    return dynamic_cast<const studyList::listObject*>(panel->getStudyTable()->getRowData(panel->selectedSeriesRow()));
}

size_t filesIn(const std::string& folder)
{
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) ++n;
    return n;
}

int prepare(const std::string& folder, const std::string& home)
{
    if (!startProgram(home)) return 1;
    patientList* list = showPatientList();
    if (!list) return 1;
    for (int i = 0; i < 10; ++i) paceFrame();
    const size_t expected = filesIn(folder);
    list->importPath(folder, false);
    NSUI::NSListView* table = list->getTableView();
    const bool imported = paceUntil(
        [&] {
            auto* row =
                table->getRowCount() == 1 ? dynamic_cast<patientList::listObject*>(table->getRowData(0)) : nullptr;
            return importDcm::importedCount() + importDcm::skippedCount() + importDcm::failedCount() >= int(expected) &&
                   importDcm::recordsInFlight() == 0 && row && row->imageNumber == int(expected);
        },
        900);
    if (!imported || importDcm::importedCount() != int(expected)) {
        fprintf(stderr, "prepare: %d of %zu files imported (%d skipped, %d failed)\n", importDcm::importedCount(),
                expected, importDcm::skippedCount(), importDcm::failedCount());
        return 1;
    }
    studyList* panel = showFirstPatient(list);
    const studyList::listObject* series = panel ? selectedSeries(panel) : nullptr;
    if (!series) {
        fprintf(stderr, "prepare: the study list did not show the series\n");
        return 1;
    }
    // The thumbnails are written by then; the next entry shows them.
    const std::string seriesFolder = panel->getStoreRoot() + series->path;
    printf("imported %d\nseries_folder %s\n", importDcm::importedCount(), seriesFolder.c_str());
    stopProgram();
    return 0;
}

// Whether the viewer area of the frame just drawn shows an image (more than
// a few grey levels), and how long the read-back took: the test of
// viewer_scene_bench.
bool showsImage(double& readBack)
{
    const auto start = Clock::now();
    cocos2d::Image* image = director->readFramePixels();
    bool drawn = false;
    if (image) {
        const unsigned char* px = image->getData();
        const int w = image->getWidth(), h = image->getHeight();
        std::set<int> levels;
        for (int y = h / 8; y < h - h / 8 && levels.size() <= 8; y += 7)
            for (int x = 320; x < w - 10 && levels.size() <= 8; x += 7) levels.insert(px[(size_t(y) * w + x) * 4]);
        drawn = levels.size() > 8;
        image->release();
    }
    readBack += since(start);
    return drawn;
}

imageViewerPC* runningViewer()
{
    cocos2d::Scene* scene = director->getRunningScene();
    return scene ? dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC")) : nullptr;
}

int openSeries(const std::string& home)
{
    if (!startProgram(home)) return 1;
    patientList* list = showPatientList();
    studyList* panel = list ? showFirstPatient(list) : nullptr;
    const studyList::listObject* series = panel ? selectedSeries(panel) : nullptr;
    if (!series) {
        fprintf(stderr, "open: the study list did not show the series\n");
        return 1;
    }
    const std::string folder = panel->getStoreRoot() + series->path;
    isImageSDK::isDcmScan scanner;
    const bool cached = scanner.isValidBuffer(scanner.getBufferPath(folder));
    auto* protocol = dynamic_cast<studyList::protocalObject*>(panel->getProtocolStrip()->getSelectedDatas().front());
    const int mode = protocol ? isImageSDK::appManager::getModeOfProtocol(protocol->type) : -1;
    // The user looks at the list before the click: the notification
    // centre's deliveries have begun and nothing is left to draw.
    for (int i = 0; i < 60; ++i) paceFrame();

    auto* button = dynamic_cast<cocos2d::ui::Button*>(list->getChildByNameDeep("btnStart"));
    if (!button || !button->isVisible() || !button->isEnabled()) {
        fprintf(stderr, "open: no start button\n");
        return 1;
    }
    const cocos2d::Size box = button->getContentSize();
    const cocos2d::Vec2 centre = button->convertToWorldSpace(cocos2d::Vec2(box.width / 2, box.height / 2));
    // Design points (y up) to window pixels (y down); the view maps them
    // back, which the pressed state below confirms.
    auto* view = director->getOpenGLView();
    const cocos2d::Size frame = view->getFrameSize(), win = director->getWinSize();
    const float x = centre.x * frame.width / win.width, y = (win.height - centre.y) * frame.height / win.height;
    view->injectMouse(0, cocos2d::GLView::TouchPhase::BEGAN, x, y);
    if (!button->isHighlighted()) {
        fprintf(stderr, "open: the press at (%.0f, %.0f) missed the start button\n", x, y);
        return 1;
    }
    paceFrame();

    const auto start = Clock::now();
    view->injectMouse(0, cocos2d::GLView::TouchPhase::ENDED, x, y);
    const double clicked = since(start);
    double readBack = 0, firstImage = -1, final = -1, finalAt = 0, pushed = -1;
    int frames = 0;
    imageViewerPC* viewer = nullptr;
    while (final < 0) {
        if (since(start) > 120) {
            fprintf(stderr, "open: the viewer never finished its layout\n");
            return 1;
        }
        const auto frameStart = Clock::now();
        director->stepFrames(1);
        ++frames;
        const double now = since(start) - readBack;
        if (!viewer && (viewer = runningViewer())) pushed = now;
        isImageSDK::isViewerMulti* grid = viewer ? viewer->currentGrid() : nullptr;
        if (firstImage < 0 && grid && !grid->allCells().empty() && showsImage(readBack)) firstImage = now;
        if (firstImage >= 0 && !viewer->isLoading() && !viewer->isAwaitingFinalLayout() &&
            !NSUI::NSActivity::current() && grid && !grid->allCells().empty()) {
            final = now;
            finalAt = monotonicNow() - readBack;
        }
        if (!viewer && frames > 3) {
            fprintf(stderr, "open: the click opened no viewer\n");
            return 1;
        }
        const auto due = frameStart + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(director->getAnimationInterval()));
        std::this_thread::sleep_until(std::max(due, Clock::now() + std::chrono::microseconds(200)));
    }
    printf(
        "click_s %.6f\npushed_s %.6f\nfirst_image_s %.6f\nfinal_s %.6f\nframes %d\ncached %d\nmode %d\n"
        "images %d\nread_back_s %.6f\n",
        clicked, pushed, firstImage, final, frames, cached ? 1 : 0, mode, series->imageCount, readBack);
    printf("# protocol %s\n", protocol ? protocol->type.c_str() : "none");
    if (const char* spawned = getenv("BENCH_SPAWN_MONOTONIC")) printf("ready_s %.6f\n", finalAt - atof(spawned));
    stopProgram();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // As the program: every database is opened by one thread at a time.
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    if (argc == 4 && std::string(argv[1]) == "prepare")
        return prepare(argv[2], std::filesystem::path(argv[3]).string() + "/");
    if (argc == 3 && std::string(argv[1]) == "open") return openSeries(std::filesystem::path(argv[2]).string() + "/");
    fprintf(stderr, "usage: study_list_open_bench prepare FOLDER HOME | open HOME\n");
    return 2;
}
