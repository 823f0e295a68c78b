// The patient list on a store of 1,000 patients (100,000 images), timed
// in-process, for bench/patient_list/run_bench.py (run under an X server).
//
//   patient_list_bench prepare HOME   opens HOME's store once (its indexes
//                                     are made) and leaves the folders a
//                                     later start finds
//   patient_list_bench entry HOME     the scene's entry to the end of the
//                                     first frame that draws the filled table
//   patient_list_bench fling HOME     frame times of the filled table at
//                                     rest, then flung end to end with
//                                     injected touches
//
// HOME is the writable folder; its store is HOME/vo/dicom/dicomDB. Figures
// are printed as "name value" lines.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "browse/browseSites.h"
#include "browse/patientList.h"
#include "cocos2d.h"
#include "nsui/UILocalConfig.h"
#include "shell/config/AppConfig.h"
#include "store/db/dicomDB.h"

namespace {

constexpr int kW = 1280, kH = 800;
constexpr int64_t kPatients = 1000;
cocos2d::Director* director = nullptr;
dicomDB* store = nullptr;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One frame as the program's loop makes it: the frame's work (returned, in
// seconds), then the engine idle until the frame interval has passed.
unsigned int lastSkipped = 0;

double paceFrame()
{
    const auto frame = Clock::now();
    lastSkipped = director->getSkippedFrames();
    director->stepFrames(1);
    const double work = since(frame);
    const auto due = frame + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(director->getAnimationInterval()));
    std::this_thread::sleep_until(std::max(due, Clock::now() + std::chrono::microseconds(200)));
    return work;
}

bool openStore(const std::string& home)
{
    cocos2d::FileUtils::getInstance()->setWritablePath(home);
    NSUI::UILocalConfig::setLocalConfig("app_dicom_path", "");
    store = dicomDB::create();
    store->retain();
    store->start();
    if (!store->isReady()) return false;
    browseSites::studyStore() = [] { return store; };
    return true;
}

void closeStore()
{
    if (!store) return;
    store->stop();
    store->release();
    store = nullptr;
}

bool startWindow()
{
    director = cocos2d::Director::getInstance();
    auto* view = cocos2d::GLViewImpl::createWithMode("patients", cocos2d::Rect(0, 0, kW, kH),
                                                     cocos2d::RenderMode::Offscreen);
    if (!view) return false;
    director->setOpenGLView(view);
    view->setDesignResolutionSize(kW, kH, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
    director->setFixedDeltaTime(1.0f / 60);
    const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
    cocos2d::FileUtils::getInstance()->setSearchPaths(
        {resources, resources + "res/pad/", resources + "app/", resources + "uitool/"});
    cocos2d::SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
    AppConfig::getInstance()->loadTables();
    AppConfig::getInstance()->setWinSize(director->getWinSize());
    director->runWithScene(cocos2d::Scene::create());
    for (int i = 0; i < 3; ++i) director->stepFrames(1);
    return true;
}

patientList* listOf(cocos2d::Scene* scene)
{
    for (cocos2d::Node* child : scene->getChildren())
        if (auto* list = dynamic_cast<patientList*>(child)) return list;
    return nullptr;
}

// The scene made (untimed, as the program makes it before the switch), then
// entered; frames until one has drawn the table with every patient and its
// first rows. Returns the list, or null after about a minute.
patientList* enterFilled(double& entrySeconds, double& rowsSeconds)
{
    cocos2d::Scene* scene = patientList::createScene();
    patientList* list = listOf(scene);
    if (!list || !list->getTableView()) return nullptr;
    NSUI::NSListView* table = list->getTableView();
    const auto begin = Clock::now();
    director->replaceScene(scene);
    rowsSeconds = -1;
    while (since(begin) < 60) {
        const bool filled = table->getRowCount() == kPatients && table->cellAtIndex(0) != nullptr;
        const double work = paceFrame();
        if (getenv("PATIENT_LIST_BENCH_TRACE"))
            fprintf(stderr, "frame %.2f ms at %.2f ms, %lld rows\n", work * 1e3, since(begin) * 1e3,
                    static_cast<long long>(table->getRowCount()));
        if (filled) {
            // This frame drew the table as it was filled before it.
            entrySeconds = since(begin);
            return list;
        }
        if (rowsSeconds < 0 && table->getRowCount() == kPatients) rowsSeconds = since(begin);
    }
    return nullptr;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Flings the table from its first row to its last: a quick upward drag of
// three frames, released, the list carried on by its inertia until it
// stands, then the next drag. Before every fling and after the last one the
// table stands for kRestFrames frames, so that the frames at rest and the
// frames in motion are taken side by side under the same load. The frame
// times from each first touch until the list stands go to flung, the others
// to rest; the frames of each that were drawn are counted (the engine skips
// a frame that would draw the picture on screen).
constexpr int kRestFrames = 60;

size_t drawnFlung = 0, drawnRest = 0;

bool drawn() { return director->getSkippedFrames() == lastSkipped; }

bool flingToEnd(NSUI::NSListView* table, std::vector<double>& flung, std::vector<double>& rest)
{
    auto* view = director->getOpenGLView();
    const cocos2d::Vec2 origin = table->convertToWorldSpace(cocos2d::Vec2::ZERO);
    const cocos2d::Size size = table->getContentSize();
    const float x = origin.x + size.width / 2;
    // Screen coordinates (y down): from near the bottom of the table upwards.
    const float startY = kH - (origin.y + size.height * 0.15f);
    const float step = size.height * 0.2f;
    const int64_t last = table->getRowCount() - 1;
    const auto begin = Clock::now();
    for (;;) {
        for (int i = 0; i < kRestFrames; ++i) {
            rest.push_back(paceFrame());
            drawnRest += drawn();
        }
        if (table->cellAtIndex(last) != nullptr) return true;
        if (since(begin) > 600) return false;
        view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, x, startY);
        flung.push_back(paceFrame());
        drawnFlung += drawn();
        for (int i = 1; i <= 3; ++i) {
            view->injectTouch(cocos2d::GLView::TouchPhase::MOVED, 0, x, startY - step * float(i));
            flung.push_back(paceFrame());
            drawnFlung += drawn();
        }
        view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, x, startY - step * 3);
        const size_t first = flung.size();
        cocos2d::Vec2 was = table->getInnerContainer()->getPosition();
        for (int i = 0; i < 600; ++i) {
            flung.push_back(paceFrame());
            drawnFlung += drawn();
            const cocos2d::Vec2 now = table->getInnerContainer()->getPosition();
            if (now == was) break;
            was = now;
        }
        if (getenv("PATIENT_LIST_BENCH_TRACE"))
            fprintf(stderr, "fling: %zu frames of inertia, %.0f points\n", flung.size() - first, was.y);
    }
}

int run(const std::string& mode, const std::string& home)
{
    cocos2d::FileUtils::getInstance()->setWritablePath(home);
    if (mode == "prepare") {
        // A later start finds the web resources unpacked, as every start
        // after the first does.
        std::filesystem::create_directories(home + "vo/tmp/res/js");
        return openStore(home) ? 0 : 1;
    }
    if (mode != "entry" && mode != "fling") return 2;
    // Not the first run: no example study is imported.
    NSUI::UILocalConfig::setLocalConfig("app_init_db", "0");
    if (!startWindow()) {
        fprintf(stderr, "patient_list_bench: no window\n");
        return 1;
    }
    if (!openStore(home)) {
        fprintf(stderr, "patient_list_bench: no store in %s\n", home.c_str());
        return 1;
    }
    double entry = 0, rows = 0;
    patientList* list = enterFilled(entry, rows);
    if (!list) {
        fprintf(stderr, "patient_list_bench: the table was not filled\n");
        return 1;
    }
    if (mode == "entry") {
        printf("entry_s %.6f\nrows_s %.6f\n", entry, rows);
        return 0;
    }
    std::vector<double> rest, fling;
    if (!flingToEnd(list->getTableView(), fling, rest)) {
        fprintf(stderr, "patient_list_bench: the last row never showed\n");
        return 1;
    }
    // The same scene at rest as the program's own loop runs it (real frame
    // times): a frame that would draw the picture already on screen is not
    // drawn.
    // The scroll bar fades out first.
    director->setFixedDeltaTime(0);
    for (int i = 0; i < 90; ++i) paceFrame();
    std::vector<double> idle;
    size_t drawnIdle = 0;
    for (int i = 0; i < 120; ++i) {
        idle.push_back(paceFrame());
        drawnIdle += drawn();
    }
    const double restP95 = percentile(rest, 0.95), flingP95 = percentile(fling, 0.95);
    auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? 0 : sum / double(v.size());
    };
    printf("rest_p95_ms %.4f\nrest_p50_ms %.4f\nrest_mean_ms %.4f\nfling_p95_ms %.4f\nfling_p50_ms %.4f\n"
           "fling_mean_ms %.4f\nfling_frames %zu\nrest_frames %zu\nrest_drawn %zu\nfling_drawn %zu\n"
           "fling_rest_p95 %.4f\nfling_rest_mean %.4f\nidle_p95_ms %.4f\nidle_drawn %zu\n",
           restP95 * 1e3, percentile(rest, 0.5) * 1e3, mean(rest) * 1e3, flingP95 * 1e3,
           percentile(fling, 0.5) * 1e3, mean(fling) * 1e3, fling.size(), rest.size(), drawnRest, drawnFlung,
           flingP95 / restP95, mean(fling) / mean(rest), percentile(idle, 0.95) * 1e3, drawnIdle);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: patient_list_bench prepare|entry|fling HOME\n");
        return 2;
    }
    // As the program does before any database opens.
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    std::string home = argv[2];
    if (home.back() != '/') home += "/";
    const int status = run(argv[1], home);
    fflush(stdout);
    if (director) {
        director->replaceScene(cocos2d::Scene::create());
        director->stepFrames(3);
    }
    closeStore();
    return status;
}
