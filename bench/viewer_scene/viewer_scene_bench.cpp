// The desktop viewer scene opening a series, timed in-process, for
// bench/viewer_scene/run_bench.py (run under an X server):
//
//   viewer_scene_bench --scene FOLDER SCRATCH [PROTOCOL]    createScene to
//       the first drawn frame that shows the image ("first_image_s") and to
//       the final layout ("final_s"); also createScene alone ("create_s")
//       and when the reader reported its load complete ("reader_s", at the
//       end of the frame that saw it) and the reader's worker count
//       ("workers"); with PROTOCOL (a protocol type such as "2dview") the
//       scene is handed it before the push, as the study list does
//   viewer_scene_bench --reader FOLDER SCRATCH   the series reader alone on
//       the same path: the scan when the series cache is missing or stale,
//       then the reader until "load complete" ("load_s")
//
// Both sides open FOLDER through the store root of a data service whose
// writable path is SCRATCH (the series linked in as "bench"), so that both
// find the same series cache: a SCRATCH kept from an earlier run is a valid
// cache, a new one is none. Frames come at the program's frame interval
// (1/60 s), each drawn by the software renderer. Figures are printed as
// "name value" lines; "ready_s" is the same end measured from the process's
// spawn (BENCH_SPAWN_MONOTONIC, set by bench/common/harness.py).
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cocos2d.h"
#include "imaging/data/isSharedObjects.h"
#include "imaging/series/isBinReader.h"
#include "imaging/series/isDcmScan.h"
#include "imaging/viewers/isViewerMulti.h"
#include "medlink/dcmSDK.h"
#include "nsui/UILocalConfig.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSActivity.h"
#include "shell/config/AppConfig.h"
#include "store/db/dicomDB.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"
#include "viewer/imageViewerPC.h"

using namespace isImageSDK;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 1280, kH = 800;
constexpr const char* kId = "bench";

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double monotonicNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void printReady(double at)
{
    if (const char* spawned = getenv("BENCH_SPAWN_MONOTONIC")) printf("ready_s %.6f\n", at - atof(spawned));
}

// The store root of a data service writing under scratch, with the series
// linked into it.
std::string openStore(const std::string& folder, const std::string& scratch)
{
    cocos2d::FileUtils::getInstance()->setWritablePath(scratch + "/");
    setenv("ORVEXA_WRITABLE_PATH", (scratch + "/").c_str(), 1);
    std::filesystem::create_directories(scratch + "/vo/tmp/dcmbuf");
    NSUI::UILocalConfig::setLocalConfig("app_dicom_path", "");
    dataService::getInstance()->getDicomDB()->start();
    const std::string root = dataService::getInstance()->getDicomDB()->getDicomFolder();
    std::error_code ignored;
    if (!std::filesystem::exists(root + kId)) std::filesystem::create_directory_symlink(folder, root + kId, ignored);
    return root;
}

void finish()
{
    fflush(stdout);
    dataService::destroyInstance();
    dcmSDK::dcmsdk_destroy();
}

// The reader alone: what the scene's loader does on its thread, then the
// wait for the reader's workers.
int readerAlone(const std::string& folder, const std::string& scratch)
{
    cocos2d::Director::getInstance()->setFixedDeltaTime(1.0f / 60);
    NSUI::NSNotificationCenter::getInstance();
    const std::string root = openStore(folder, scratch);
    const std::string path = root + kId;
    const auto start = Clock::now();
    isDcmScan scanner;
    const bool cached = scanner.isValidBuffer(scanner.getBufferPath(path));
    if (!cached && !scanner.createBuffer(path)) return 1;
    isBinReader* reader = isBinReader::create();
    reader->setFile(path, scanner.getBufferPath(path));
    reader->name = kId;
    isSharedObjects::getInstance()->addObject(reader);
    reader->update();
    reader->release();
    while (!reader->isLoadComplete()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double load = since(start);
    const double at = monotonicNow();
    printf("load_s %.6f\ncached %d\nworkers %d\n", load, cached ? 1 : 0, reader->workerCount);
    printReady(at);
    const bool failed = reader->hasLoadFailures();
    isSharedObjects::getInstance()->removeObject(kId);
    for (int i = 0; i < 10; ++i) cocos2d::Director::getInstance()->mainLoop();
    finish();
    return failed ? 1 : 0;
}

// Whether the viewer area of the frame just drawn shows an image (more than
// a few grey levels), and how long the read-back took.
bool showsImage(double& readBack)
{
    const auto start = Clock::now();
    cocos2d::Image* image = cocos2d::Director::getInstance()->readFramePixels();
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

int sceneOpen(const std::string& folder, const std::string& scratch, const std::string& protocol)
{
    auto* director = cocos2d::Director::getInstance();
    cocos2d::Device::setDPIOverride(96);
    auto* view =
        cocos2d::GLViewImpl::createWithMode("viewer", cocos2d::Rect(0, 0, kW, kH), cocos2d::RenderMode::Offscreen);
    if (!view) {
        fprintf(stderr, "no offscreen view (is there an X display?)\n");
        return 2;
    }
    director->setOpenGLView(view);
    view->setDesignResolutionSize(kW, kH, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
    director->setFixedDeltaTime(1.0f / 60);
    const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
    cocos2d::FileUtils::getInstance()->setSearchPaths({resources, resources + "res/pad/", resources + "uitool/"});
    NSUI::NSNotificationCenter::getInstance();
    AppConfig::getInstance()->loadTables();
    AppConfig::getInstance()->setWinSize(cocos2d::Size(kW, kH));
    const std::string root = openStore(folder, scratch);
    isDcmScan scanner;
    const bool cached = scanner.isValidBuffer(scanner.getBufferPath(root + kId));
    // The scene the program shows before (the patient list): coloured
    // layouts, a label and a sprite drawn, so that the engine's shared
    // shaders are built before the viewer is opened, as in the program.
    auto* base = cocos2d::Scene::create();
    auto* panel = cocos2d::ui::Layout::create();
    panel->setBackGroundColorType(cocos2d::ui::Layout::BackGroundColorType::SOLID);
    panel->setBackGroundColor(cocos2d::Color3B(40, 40, 40));
    panel->setContentSize(cocos2d::Size(kW, kH));
    base->addChild(panel);
    base->addChild(cocos2d::LayerColor::create(cocos2d::Color4B(0, 0, 0, 64), 100, 100));
    if (auto* label = cocos2d::Label::createWithSystemFont("Patients", "", 18)) base->addChild(label);
    director->runWithScene(base);
    // The program made its notification centre at launch: its deliveries
    // have long begun when a series is opened (they start half a second of
    // frames after it is made).
    for (int i = 0; i < 60; ++i) director->stepFrames(1);

    // VIEWER_BENCH_TRACE=1: every frame on stderr, with the notifications
    // delivered in it ("frame N end_s ms cells: id x count ...").
    const bool trace = getenv("VIEWER_BENCH_TRACE") != nullptr;
    std::map<int, int> delivered;
    if (trace)
        NSUI::NSNotificationCenter::getInstance()->setDeliveryTap(
            [&delivered](const NSUI::NSNotificationTapRecord& r) { ++delivered[r.id]; });
    const auto start = Clock::now();
    cocos2d::Scene* scene = imageViewerPC::createScene(kId);
    auto* viewer = scene ? dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC")) : nullptr;
    if (!viewer) return 1;
    if (!protocol.empty()) viewer->setProtocol(protocol);
    const double created = since(start);
    director->pushScene(scene);
    double readBack = 0, firstImage = -1, readerDone = -1, final = -1, finalAt = 0;
    int frames = 0, workers = 0;
    while (final < 0) {
        if (since(start) > 120) {
            fprintf(stderr, "the scene never finished its layout\n");
            return 1;
        }
        const auto frame = Clock::now();
        director->stepFrames(1);
        ++frames;
        const double now = since(start) - readBack;
        if (trace) {
            isImageSDK::isViewerMulti* g = viewer->currentGrid();
            fprintf(stderr, "frame %d %.4f %.1f %zu:", frames, now, since(frame) * 1e3, g ? g->allCells().size() : 0);
            for (const auto& [id, n] : delivered) fprintf(stderr, " %d x%d", id, n);
            fprintf(stderr, "\n");
            delivered.clear();
        }
        if (auto* reader = dynamic_cast<isBinReader*>(isSharedObjects::getInstance()->findObject(kId))) {
            workers = reader->workerCount;
            if (readerDone < 0 && reader->isLoadComplete()) readerDone = now;
        }
        isImageSDK::isViewerMulti* grid = viewer->currentGrid();
        if (firstImage < 0 && grid && !grid->allCells().empty() && showsImage(readBack)) firstImage = now;
        if (firstImage >= 0 && !viewer->isLoading() && !viewer->isAwaitingFinalLayout() &&
            !NSUI::NSActivity::current() && grid && !grid->allCells().empty()) {
            final = now;
            finalAt = monotonicNow() - readBack;
        }
        // The program's loop: the next frame when the interval has passed.
        const auto due = frame + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(director->getAnimationInterval()));
        std::this_thread::sleep_until(std::max(due, Clock::now() + std::chrono::microseconds(200)));
    }
    // Traced: the final layout drawn again, as the next frame after any
    // change draws it: what one frame of these cells costs by itself, apart
    // from building them.
    std::vector<double> redraws;
    for (int i = 0; trace && i < 9; ++i) {
        cocos2d::Renderer::markContentChanged();
        const auto frame = Clock::now();
        director->stepFrames(1);
        redraws.push_back(since(frame));
    }
    std::sort(redraws.begin(), redraws.end());
    printf("create_s %.6f\n", created);
    if (!redraws.empty()) printf("redraw_s %.6f\n", redraws[redraws.size() / 2]);
    printf("first_image_s %.6f\nfinal_s %.6f\nreader_s %.6f\nframes %d\ncached %d\nread_back_s %.6f\nworkers %d\n",
           firstImage, final, readerDone, frames, cached ? 1 : 0, readBack, workers);
    printReady(finalAt);
    if (trace) NSUI::NSNotificationCenter::getInstance()->setDeliveryTap(nullptr);
    director->popScene(0);
    for (int i = 0; i < 5; ++i) director->stepFrames(1);
    finish();
    director->purgeDirector();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--scene")
        return sceneOpen(argv[2], argv[3], argc == 5 ? argv[4] : "");
    if (argc == 4 && std::string(argv[1]) == "--reader") return readerAlone(argv[2], argv[3]);
    fprintf(stderr, "usage: viewer_scene_bench --scene FOLDER SCRATCH [PROTOCOL] | --reader FOLDER SCRATCH\n");
    return 2;
}
