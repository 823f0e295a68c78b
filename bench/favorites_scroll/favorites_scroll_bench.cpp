// The favourites scene with a capture list of 2,000 items, timed in-process,
// for bench/favorites_scroll/run_bench.py (run under an X server).
//
//   favorites_scroll_bench prepare HOME   writes the favourites into HOME's
//                                         study store: captured pictures,
//                                         favourite DICOM images with their
//                                         PNG thumbnails, text notes
//   favorites_scroll_bench fling HOME     frame times of the filled list at
//                                         rest, then flung end to end with
//                                         injected touches
//
// HOME is the writable folder; its store is HOME/vo/dicom/dicomDB. Figures
// are printed as "name value" lines.
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "browse/browseSites.h"
#include "browse/captureList.h"
#include "browse/favoriteList.h"
#include "cocos2d.h"
#include "medlink/dcmReader.h"
#include "medlink/dcmSDK.h"
#include "nsui/UILocalConfig.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/io/platform/NSScreen.h"
#include "shell/config/AppConfig.h"
#include "shell/config/usageEvents.h"
#include "store/db/dicomDB.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 1280, kH = 800;
// Items of the list; the store adds a time row before an item that follows
// a pause.
constexpr int kItems = 2000;
const char* const kSamples = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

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

bool savePng(int width, int height, unsigned char* rgb, const char* path)
{
    return path && NSUI::saveRgbToPng(width, height, rgb, path);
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
    auto* view =
        cocos2d::GLViewImpl::createWithMode("favourites", cocos2d::Rect(0, 0, kW, kH), cocos2d::RenderMode::Offscreen);
    if (!view) return false;
    director->setOpenGLView(view);
    view->setDesignResolutionSize(kW, kH, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
    director->setFixedDeltaTime(1.0f / 60);
    const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
    cocos2d::FileUtils::getInstance()->setSearchPaths(
        {resources, resources + "res/pad/", resources + "app/", resources + "uitool/"});
    // The sheets the program loads at its start.
    auto* frames = cocos2d::SpriteFrameCache::getInstance();
    frames->addSpriteFramesWithFile("uitool/uitool.plist");
    NSUI::loadWidgetSpriteSheet();
    frames->addSpriteFramesWithFile("res/chat.plist");
    frames->addSpriteFramesWithFile("res/res.plist");
    AppConfig::getInstance()->loadTables();
    AppConfig::getInstance()->setWinSize(director->getWinSize());
    director->runWithScene(cocos2d::Scene::create());
    for (int i = 0; i < 3; ++i) director->stepFrames(1);
    return true;
}

// With FAVORITES_SCROLL_SHOT set to a folder, the frame on screen is saved
// there under name, to be looked at (it takes no part in the figures).
void saveShot(const char* name)
{
    const char* folder = std::getenv("FAVORITES_SCROLL_SHOT");
    if (!folder || !*folder) return;
    director->stepFrames(1);
    if (cocos2d::Image* frame = director->readFramePixels()) {
        frame->saveToFile(std::string(folder) + "/" + name, false);
        delete frame;
    }
}

// A screen capture as the viewer saves one: the image on the viewer's black
// ground, a noisy grey disc standing for a slice.
bool writeCapture(const std::string& path, int width, int height)
{
    std::vector<unsigned char> rgb(size_t(width) * height * 3, 0);
    const float cx = width / 2.0f, cy = height / 2.0f, r = std::min(width, height) * 0.4f;
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy > r * r) continue;
            noise = noise * 1664525u + 1013904223u;
            const int v = 90 + int((dx + dy) / r * 40) + int(noise >> 27);
            unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = p[1] = p[2] = static_cast<unsigned char>(std::clamp(v, 0, 255));
        }
    return NSUI::saveRgbToPng(width, height, rgb.data(), path);
}

// The favourites: item i is a captured picture (wide 1024 x 768 or tall
// 768 x 1024 in turn), a favourite DICOM image (a CT or an MR sample, its
// thumbnail written as the list writes it) or a text note of 20 to 200
// characters. The store's clock moves 4 s per item and an hour after every
// eighth, so that a time row stands before every eighth item.
int prepare(const std::string& home)
{
    std::filesystem::create_directories(home + "vo/tmp/res/js");
    if (!openStore(home)) return 1;
    int64_t now = int64_t(1796112000) * 1000000;  // 2026-12-01 08:00 UTC
    store->setClock([&now] { return now; });
    dcmSDK::setSavePngCallback(savePng);
    const std::string captures = home + "vo/tmp/capture/";
    const std::string favourites = store->getDataFolder() + "favorite/";
    fs::create_directories(captures);
    fs::create_directories(favourites);
    // One file of each kind, copied under a name of its own per item: the
    // list loads each by its path.
    const std::string wide = captures + "wide.png", tall = captures + "tall.png";
    if (!writeCapture(wide, 1024, 768) || !writeCapture(tall, 768, 1024)) return 1;
    const std::string samples[] = {std::string(kSamples) + "CT_small.dcm", std::string(kSamples) + "MR_small.dcm"};
    const std::string text =
        "Window 400/40 shows the lesion best; compare with the prior study before the meeting and send the "
        "key images to the referring physician together with the measurements taken on the axial series.";
    int added = 0;
    for (int i = 0; i < kItems; ++i) {
        now += (i % 8 == 0) ? int64_t(3600) * 1000000 : int64_t(4) * 1000000;
        const std::string name = "item" + std::to_string(i);
        int id = -1;
        switch (i % 3) {
        case 0: {
            const bool isWide = (i / 3) % 2 == 0;
            const std::string path = captures + name + ".png";
            fs::copy_file(isWide ? wide : tall, path, fs::copy_options::overwrite_existing);
            id = store->addPictureFavorite(path, isWide ? 1024.0f / 768 : 768.0f / 1024);
            break;
        }
        case 1: {
            const std::string path = favourites + name + ".dcm";
            fs::copy_file(samples[(i / 3) % 2], path, fs::copy_options::overwrite_existing);
            dcmSDK::dcmReader reader;
            if (!reader.setFileName(path.c_str()) ||
                !reader.convertToPngFile(captureList::thumbnailPath(path).c_str(), true)) {
                fprintf(stderr, "favorites_scroll_bench: no thumbnail of %s\n", path.c_str());
                return 1;
            }
            id = store->addImageFavorite(path, 1.0f);
            break;
        }
        default: id = store->addTextFavorite(text.substr(0, 20 + (i * 37) % 181)); break;
        }
        if (id < 0) {
            fprintf(stderr, "favorites_scroll_bench: item %d not stored\n", i);
            return 1;
        }
        ++added;
    }
    fs::remove(wide);
    fs::remove(tall);
    printf("items %d\n", added);
    return 0;
}

captureList* enterFilled(double& entrySeconds)
{
    cocos2d::Scene* scene = favoriteList::createScene();
    favoriteList* layer = nullptr;
    for (cocos2d::Node* child : scene->getChildren())
        if (auto* found = dynamic_cast<favoriteList*>(child)) layer = found;
    captureList* list = layer ? layer->getCaptureList() : nullptr;
    if (!list || !list->getTable()) return nullptr;
    const auto begin = Clock::now();
    director->pushScene(scene);
    while (since(begin) < 60) {
        paceFrame();
        NSUI::NSListView* table = list->getTable();
        if (table->getRowCount() >= kItems && table->cellAtIndex(table->getRowCount() - 1) != nullptr) {
            entrySeconds = since(begin);
            return list;
        }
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

// Flings the list from its last row (where it opens) to its first: a quick
// downward drag of three frames, released, the list carried on by its
// inertia until it stands, then the next drag. Before every fling and after
// the last one the list stands for kRestFrames frames, so that the frames at
// rest and the frames in motion are taken side by side under the same load.
constexpr int kRestFrames = 60;

size_t drawnFlung = 0, drawnRest = 0;
int flings = 0;
// Frames split by what they did: those that turned a decoded picture into a
// texture or dropped one (the texture cache's count changed) and those that
// built cells (the visible rows changed) without one.
std::vector<double> flungUploading, flungBuilding, flungOther, restUploading, restOther;
// The most textures the cache held after any frame.
size_t texturesPeak = 0;

bool drawn() { return director->getSkippedFrames() == lastSkipped; }

// One frame of the list, its time kept in all and in the group of what it did.
void timedFrame(NSUI::NSListView* table, std::vector<double>& all, bool flung)
{
    auto* textures = cocos2d::TextureCache::getInstance();
    const size_t texturesBefore = textures->getTextureCount();
    const int64_t first = table->getVisibleFirst(), last = table->getVisibleLast();
    const double work = paceFrame();
    all.push_back(work);
    const bool uploaded = textures->getTextureCount() != texturesBefore;
    texturesPeak = std::max(texturesPeak, textures->getTextureCount());
    const bool built = table->getVisibleFirst() != first || table->getVisibleLast() != last;
    if (flung)
        (uploaded ? flungUploading : built ? flungBuilding : flungOther).push_back(work);
    else
        (uploaded ? restUploading : restOther).push_back(work);
}

bool flingToStart(NSUI::NSListView* table, std::vector<double>& flung, std::vector<double>& rest)
{
    auto* view = director->getOpenGLView();
    const cocos2d::Vec2 origin = table->convertToWorldSpace(cocos2d::Vec2::ZERO);
    const cocos2d::Size size = table->getContentSize();
    const float x = origin.x + size.width / 2;
    // Screen coordinates (y down): from near the top of the list downwards.
    const float startY = kH - (origin.y + size.height * 0.85f);
    const float step = size.height * 0.2f;
    const auto begin = Clock::now();
    for (;;) {
        for (int i = 0; i < kRestFrames; ++i) {
            timedFrame(table, rest, false);
            drawnRest += drawn();
        }
        if (table->cellAtIndex(0) != nullptr) return true;
        if (since(begin) > 900) return false;
        ++flings;
        view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, x, startY);
        timedFrame(table, flung, true);
        drawnFlung += drawn();
        for (int i = 1; i <= 3; ++i) {
            view->injectTouch(cocos2d::GLView::TouchPhase::MOVED, 0, x, startY + step * float(i));
            timedFrame(table, flung, true);
            drawnFlung += drawn();
        }
        view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, x, startY + step * 3);
        cocos2d::Vec2 was = table->getInnerContainer()->getPosition();
        for (int i = 0; i < 600; ++i) {
            timedFrame(table, flung, true);
            drawnFlung += drawn();
            const cocos2d::Vec2 now = table->getInnerContainer()->getPosition();
            if (now == was) break;
            was = now;
        }
    }
}

int fling(const std::string& home)
{
    NSUI::UILocalConfig::setLocalConfig("app_init_db", "0");
    if (!startWindow()) {
        fprintf(stderr, "favorites_scroll_bench: no window\n");
        return 1;
    }
    if (!openStore(home)) {
        fprintf(stderr, "favorites_scroll_bench: no store in %s\n", home.c_str());
        return 1;
    }
    double entry = 0;
    captureList* list = enterFilled(entry);
    if (!list) {
        fprintf(stderr, "favorites_scroll_bench: the list was not filled\n");
        return 1;
    }
    NSUI::NSListView* table = list->getTable();
    saveShot("favorites-list-end.png");
    const int64_t rows = table->getRowCount();
    const float contentHeight = table->getInnerContainer()->getContentSize().height;
    std::vector<double> rest, flung;
    if (!flingToStart(table, flung, rest)) {
        fprintf(stderr, "favorites_scroll_bench: the first row never showed\n");
        return 1;
    }
    saveShot("favorites-list-start.png");
    const double restP95 = percentile(rest, 0.95), flingP95 = percentile(flung, 0.95);
    auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? 0 : sum / double(v.size());
    };
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    printf("entry_s %.6f\nrows %lld\ncontent_points %.0f\nflings %d\n", entry, static_cast<long long>(rows),
           contentHeight, flings);
    printf(
        "rest_p95_ms %.4f\nrest_p50_ms %.4f\nrest_mean_ms %.4f\nfling_p95_ms %.4f\nfling_p50_ms %.4f\n"
        "fling_mean_ms %.4f\nfling_max_ms %.4f\nfling_frames %zu\nrest_frames %zu\nrest_drawn %zu\n"
        "fling_drawn %zu\nfling_rest_p95 %.4f\nfling_rest_mean %.4f\ntextures %zu\nrss_after_mb %.1f\n",
        restP95 * 1e3, percentile(rest, 0.5) * 1e3, mean(rest) * 1e3, flingP95 * 1e3, percentile(flung, 0.5) * 1e3,
        mean(flung) * 1e3, percentile(flung, 1.0) * 1e3, flung.size(), rest.size(), drawnRest, drawnFlung,
        flingP95 / restP95, mean(flung) / mean(rest), cocos2d::TextureCache::getInstance()->getTextureCount(),
        usage.ru_maxrss / 1024.0);
    printf("textures_peak %zu\n", texturesPeak);
    // p95 and count of each group of frames.
    const std::pair<const char*, const std::vector<double>*> groups[] = {{"fling_uploading", &flungUploading},
                                                                         {"fling_building", &flungBuilding},
                                                                         {"fling_other", &flungOther},
                                                                         {"rest_uploading", &restUploading},
                                                                         {"rest_other", &restOther}};
    for (const auto& group : groups)
        printf("%s_p95_ms %.4f\n%s_frames %zu\n", group.first, percentile(*group.second, 0.95) * 1e3, group.first,
               group.second->size());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: favorites_scroll_bench prepare|fling HOME\n");
        return 2;
    }
    // As the program does before any database opens.
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    dcmSDK::setSavePngCallback(savePng);
    usageEvents::setSink([](int, const std::string&) {});
    std::string home = argv[2];
    if (home.back() != '/') home += "/";
    const std::string mode = argv[1];
    int status = 2;
    if (mode == "prepare") {
        // The notices of the store go through the engine's scheduler.
        director = cocos2d::Director::getInstance();
        status = prepare(home);
    } else if (mode == "fling") {
        status = fling(home);
    }
    fflush(stdout);
    if (director && director->getOpenGLView()) {
        director->replaceScene(cocos2d::Scene::create());
        director->stepFrames(3);
    }
    closeStore();
    return status;
}
