// The study list's thumbnails, timed in-process, for
// bench/study_list/run_bench.py (run under an X server):
//
//   study_list_bench prepare FOLDER HOME   imports FOLDER's files into HOME's
//       study store through the patient list's import (untimed) and prints
//       "series_folder PATH" (the imported series folder)
//   study_list_bench thumbs HOME           the program's first scene over
//       HOME's store: the patient list shows its first patient, the study
//       list selects the series row and makes its thumbnails on its own
//       thread; the six thumbnail files must be absent at the start
//
// "thumbs" times the panel's real path: from the moment its thumbnail job
// starts (the flag `loadThumbnails` raises before it starts the thread) to
// the thread's end, after the six PNG files are written and
// NOTIFY_THUMBNAIL_READY is posted ("written_s"), and to the frame that
// delivers the notification and shows the six pictures ("shown_s"). A
// watcher thread reads the flag every 50 microseconds, so the start and the
// end are not rounded to frames; frames come at the program's interval
// (1/60 s). Figures are printed as "name value" lines.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "browse/patientList.h"
#include "browse/studyList.h"
#include "cocos2d.h"
#include "imaging/volume/isVRPresets.h"
#include "medlink/dcmSDK.h"
#include "nsui/UILocalConfig.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "shell/config/AppConfig.h"
#include "store/db/dicomDB.h"
#include "store/import/importDcm.h"
#include "store/service/dataService.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 1280, kH = 800;
constexpr int kThumbnails = 6;
cocos2d::Director* director = nullptr;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double since(Clock::time_point start) { return seconds(Clock::now() - start); }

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
// them up (as study_list_open_bench does).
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
    director->popToRootScene();
    director->stepFrames(2);
    director->replaceScene(cocos2d::Scene::create());
    director->stepFrames(5);
    fflush(stdout);
    isImageSDK::releaseImageSDK();
    dataService::destroyInstance();
    dcmSDK::dcmsdk_destroy();
    director->purgeDirector();
}

// The patient list as the running scene: the first scene, or in place of
// the one running.
patientList* showPatientList()
{
    cocos2d::Scene* scene = patientList::createScene();
    if (director->getRunningScene())
        director->replaceScene(scene);
    else
        director->runWithScene(scene);
    for (cocos2d::Node* child : scene->getChildren())
        if (auto* list = dynamic_cast<patientList*>(child)) return list->getTableView() ? list : nullptr;
    return nullptr;
}

studyList* panelOf(patientList* list) { return dynamic_cast<studyList*>(list->getChildByName("studylistpc")); }

size_t filesIn(const std::string& folder)
{
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) ++n;
    return n;
}

// The thumbnail files of the folder that are PNG files.
int pngThumbnails(const std::string& folder)
{
    static const unsigned char magic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    int n = 0;
    for (int i = 0; i < kThumbnails; ++i) {
        std::ifstream in(folder + "thrumb" + std::to_string(i), std::ios::binary);
        unsigned char head[8] = {};
        if (in.read(reinterpret_cast<char*>(head), 8) && memcmp(head, magic, 8) == 0) ++n;
    }
    return n;
}

bool anyThumbnail(const std::string& folder)
{
    for (int i = 0; i < kThumbnails; ++i)
        if (std::filesystem::exists(folder + "thrumb" + std::to_string(i))) return true;
    return false;
}

const studyList::listObject* selectedSeries(studyList* panel)
{
    const int64_t row = panel->selectedSeriesRow();
    return row < 0 ? nullptr : dynamic_cast<const studyList::listObject*>(panel->getStudyTable()->getRowData(row));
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
        300);
    if (!imported || importDcm::importedCount() != int(expected)) {
        fprintf(stderr, "prepare: %d of %zu files imported (%d skipped, %d failed)\n", importDcm::importedCount(),
                expected, importDcm::skippedCount(), importDcm::failedCount());
        return 1;
    }
    // The imported patient shown: the study list selects the series.
    NSUI::NSTableViewCell* cell = nullptr;
    if (!paceUntil([&] { return (cell = table->cellAtIndex(0)) != nullptr; }, 60)) return 1;
    table->selectRow(0);
    list->tableCellTouched(table, cell, cocos2d::Vec2(1, 1));
    studyList* panel = nullptr;
    const studyList::listObject* series = nullptr;
    paceUntil(
        [&] {
            panel = panelOf(list);
            series = panel && panel->areRowsReady() ? selectedSeries(panel) : nullptr;
            return series && !panel->getSharedState()->thumbnailJobRunning.load();
        },
        60);
    if (!series) {
        fprintf(stderr, "prepare: the study list did not show the series\n");
        return 1;
    }
    printf("imported %d\nseries_folder %s\n", importDcm::importedCount(),
           (panel->getStoreRoot() + series->path).c_str());
    stopProgram();
    return 0;
}

// Watches the panel's thumbnail flag from its own thread: the first time it
// is seen raised, and the first time it is seen lowered after that.
class FlagWatcher {
public:
    explicit FlagWatcher(std::shared_ptr<studyList::SharedState> state) : shared(std::move(state))
    {
        worker = std::thread([this] {
            bool raised = false;
            while (!stop.load()) {
                const bool running = shared->thumbnailJobRunning.load();
                const auto now = Clock::now();
                if (running && !raised) {
                    raised = true;
                    started = now;
                } else if (!running && raised) {
                    ended = now;
                    done.store(true);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    ~FlagWatcher()
    {
        stop.store(true);
        worker.join();
    }
    // The job's start and end, once it has ended.
    bool finished() const { return done.load(); }
    Clock::time_point started, ended;

private:
    std::shared_ptr<studyList::SharedState> shared;
    std::atomic<bool> stop{false}, done{false};
    std::thread worker;
};

int thumbs(const std::string& home, const std::string& folder)
{
    if (anyThumbnail(folder)) {
        fprintf(stderr, "thumbs: %s holds thumbnails already\n", folder.c_str());
        return 1;
    }
    if (!startProgram(home)) return 1;
    // The program has been running a while: the notification centre's
    // deliveries, which begin half a second after it is made, have begun.
    director->runWithScene(cocos2d::Scene::create());
    for (int i = 0; i < 60; ++i) paceFrame();
    patientList* list = showPatientList();
    if (!list) return 1;
    // The patient list shows its first patient by itself; the study list
    // is made in that frame and asks for its rows, whose answer comes in a
    // later frame: the watcher is in place before the job can start.
    studyList* panel = nullptr;
    if (!paceUntil([&] { return (panel = panelOf(list)) != nullptr; }, 60)) {
        fprintf(stderr, "thumbs: the study list never opened\n");
        return 1;
    }
    if (panel->areRowsReady() || panel->getSharedState()->thumbnailJobRunning.load() || anyThumbnail(folder)) {
        fprintf(stderr, "thumbs: the thumbnail job started before it was watched\n");
        return 1;
    }
    auto watcher = std::make_unique<FlagWatcher>(panel->getSharedState());
    Clock::time_point shownAt;
    int frames = 0;
    const bool shown = paceUntil(
        [&] {
            const std::string& on = panel->getShownThumbnailFolder();
            std::error_code error;
            if (watcher->finished() && !on.empty() && std::filesystem::equivalent(on, folder, error)) {
                shownAt = Clock::now();
                return true;
            }
            if (watcher->finished()) ++frames;
            return false;
        },
        60);
    if (!shown) {
        fprintf(stderr, "thumbs: the thumbnails of %s were never shown\n", folder.c_str());
        return 1;
    }
    const studyList::listObject* series = selectedSeries(panel);
    const int written = pngThumbnails(folder);
    printf("written_s %.6f\nshown_s %.6f\nframes_after_written %d\nthumbnails %d\nimages %d\n",
           seconds(watcher->ended - watcher->started), seconds(shownAt - watcher->started), frames, written,
           series ? series->imageCount : 0);
    watcher.reset();
    stopProgram();
    return written == kThumbnails ? 0 : 1;
}

// A folder path ending in exactly one "/".
std::string asFolder(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path + "/";
}

}  // namespace

int main(int argc, char** argv)
{
    // As the program: every database is opened by one thread at a time.
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    if (argc == 4 && std::string(argv[1]) == "prepare")
        return prepare(argv[2], std::filesystem::path(argv[3]).string() + "/");
    if (argc == 4 && std::string(argv[1]) == "thumbs")
        return thumbs(std::filesystem::path(argv[2]).string() + "/", asFolder(argv[3]));
    fprintf(stderr, "usage: study_list_bench prepare FOLDER HOME | thumbs HOME SERIES_FOLDER\n");
    return 2;
}
