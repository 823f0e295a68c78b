// The PACS page and the send page at work, timed in-process from the button
// to the result the user sees, for bench/store_pages/run_bench.py (run under
// tests/store_pages_net/run_with_peers.sh: a private network namespace, an X
// server, Orthanc, storescp and dcmqrscp).
//
//   pages_bench prepare [FOLDER...]  the store receives ct_store, or the
//                                    FOLDERs (untimed)
//   pages_bench search               "btnSearch" to the 500th study row (QR500)
//   pages_bench retrieve [PATIENT]   "btnDownload" to "OK": the series of the
//                                    patient ("Bench": the 40-slice CT) from
//                                    Orthanc, into an empty download folder
//   pages_bench send FOLDER          "btnSend" to state 2, FOLDER to storescp
//
// Figures are printed as "name seconds" lines: "<mode>_s" to the result on
// the page, "<mode>_layer_s" to the DICOM layer's end of the same work.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "child_process.h"
#include "cocos2d.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "nsui/widgets/NSResponseWindow.h"
#include "shell/config/AppConfig.h"
#include "store/pages/dcmFinder.h"
#include "store/pages/dcmSend.h"
#include "store/pages/pageKit.h"
#include "medlink/dcmSDK.h"
#include "store/service/dataService.h"
#include "ui/CocosGUI.h"

namespace {

constexpr int kW = 1280, kH = 800;
cocos2d::Director* director = nullptr;
cocos2d::Scene* scene = nullptr;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// PAGES_BENCH_TRACE=1: every stepped frame as "frame <what> <ms since the
// click> <ms in the frame> <progress> <deliveries>" on stderr, and each
// message of the DICOM layer as "message <type> <ms since the click>" from
// the thread that sends it, and first "click <seconds>", the click on the
// monotonic clock.
bool tracing()
{
    static const bool on = getenv("PAGES_BENCH_TRACE") != nullptr;
    return on;
}

std::atomic<int64_t> traceStart{0};

double traceMs()
{
    return double(Clock::now().time_since_epoch().count() - traceStart.load()) * 1e3 * Clock::period::num /
           Clock::period::den;
}

// The moment the DICOM layer finished the timed work, on the thread that
// sends its messages: the search's 500th answer (type 5), the retrieve's end
// (9), the send's end (1). The figure "<mode>_layer_s" beside the page's
// shows how much of it is the page's (the frame that shows the result).
std::atomic<unsigned int> layerEndType{~0u};
std::atomic<int> layerEndCount{1};
std::atomic<int64_t> layerEnd{0};

void timedMessage(unsigned int type, const char* text)
{
    if (type == layerEndType && --layerEndCount == 0) layerEnd = Clock::now().time_since_epoch().count();
    if (tracing()) fprintf(stderr, "message %u %.2f\n", type, traceMs());
    dataService::onSdkMessage(type, text);
}

// Counts the layer's messages of the type from here on; the count-th ends its work.
void watchLayer(unsigned int type, int count)
{
    layerEnd = 0;
    layerEndCount = count;
    layerEndType = type;
    dcmSDK::setMsgCallback(&timedMessage);
}

// Seconds from begin to the layer's end; -1 if it did not end.
double layerSeconds(Clock::time_point begin)
{
    const int64_t end = layerEnd.load();
    if (end == 0) return -1;
    return std::chrono::duration<double>(Clock::time_point(Clock::duration(end)) - begin).count();
}

int deliveries = 0;

void startTrace()
{
    traceStart = Clock::now().time_since_epoch().count();
    if (!tracing()) return;
    // The click on the monotonic clock, to cut a profile (perf record -k
    // CLOCK_MONOTONIC) to the timed work.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    fprintf(stderr, "click %ld.%09ld\n", long(now.tv_sec), long(now.tv_nsec));
    NSUI::NSNotificationCenter::getInstance()->setDeliveryTap(
        [](const NSUI::NSNotificationTapRecord&) { ++deliveries; });
}

// Steps frames until the condition holds; false after about a minute. The
// condition is read as each frame ends (what that frame drew is on screen).
template <class F>
bool stepUntil(F condition, const char* what = "", std::function<long()> progress = nullptr)
{
    if (condition()) return true;
    const auto start = Clock::now();
    while (since(start) <= 60) {
        const auto frame = Clock::now();
        director->stepFrames(1);
        if (tracing()) {
            fprintf(stderr, "frame %s %.2f %.2f %ld %d\n", what, traceMs(), since(frame) * 1e3,
                    progress ? progress() : -1L, deliveries);
            deliveries = 0;
        }
        if (condition()) return true;
        // Frames come as the program's loop makes them: the next one when
        // the frame interval has passed, the engine idle in between.
        const auto due = frame + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(director->getAnimationInterval()));
        std::this_thread::sleep_until(std::max(due, Clock::now() + std::chrono::microseconds(500)));
    }
    return false;
}

void click(cocos2d::Node* node)
{
    if (!node) return;
    const cocos2d::Size size = node->getContentSize();
    const cocos2d::Vec2 at = node->convertToWorldSpace(cocos2d::Vec2(size.width / 2, size.height / 2));
    auto* view = director->getOpenGLView();
    view->injectTouch(cocos2d::GLView::TouchPhase::BEGAN, 0, at.x, kH - at.y);
    view->injectTouch(cocos2d::GLView::TouchPhase::ENDED, 0, at.x, kH - at.y);
}

bool start()
{
    director = cocos2d::Director::getInstance();
    auto* view =
        cocos2d::GLViewImpl::createWithMode("pages", cocos2d::Rect(0, 0, kW, kH), cocos2d::RenderMode::Offscreen);
    if (!view) return false;
    director->setOpenGLView(view);
    view->setDesignResolutionSize(kW, kH, cocos2d::ResolutionPolicy::FIXED_HEIGHT);
    director->setFixedDeltaTime(1.0f / 60);
    const std::string resources = std::string(ORVEXA_SOURCE_DIR) + "/resources/";
    cocos2d::FileUtils::getInstance()->setSearchPaths({resources, resources + "res/pad/"});
    cocos2d::SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
    AppConfig::getInstance()->loadTables();
    AppConfig::getInstance()->setWinSize(director->getWinSize());
    dataService::registerCallbacks();
    dataService::getInstance()->setStorePort("4587");
    scene = cocos2d::Scene::create();
    director->runWithScene(scene);
    for (int i = 0; i < 40; ++i) director->stepFrames(1);
    // The program's user clicks long after start-up: DCMTK's dictionary,
    // which the data service loads on a thread of its own, is in by then.
    for (int i = 0; i < 2000 && !dcmSDK::dictionaryPreloaded(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return dataService::getInstance()->getDicomDB() != nullptr && dcmSDK::dictionaryPreloaded();
}

dcmFinder* openFinder(const char* port, const char* title, const char* patient)
{
    NSUI::NSResponseWindow* window = dcmFinder::createWindow();
    dcmFinder* page = nullptr;
    for (cocos2d::Node* child : window->getChildren())
        if ((page = dynamic_cast<dcmFinder*>(child))) break;
    scene->addChild(window);
    director->stepFrames(2);
    dcmPages::setFieldText(page->getLayout(), "editIP", "127.0.0.1");
    dcmPages::setFieldText(page->getLayout(), "editPort", port);
    dcmPages::setFieldText(page->getLayout(), "editTitle", title);
    dcmPages::setFieldText(page->getLayout(), "editPatient", patient);
    return page;
}

dcmFinder::listObject* row(dcmFinder* page, int64_t index)
{
    return dynamic_cast<dcmFinder::listObject*>(page->getTableView()->getRowData(index));
}

int studyRows(dcmFinder* page)
{
    int n = 0;
    for (int64_t i = 0; i < page->getTableView()->getRowCount(); ++i) n += row(page, i)->isStudy ? 1 : 0;
    return n;
}

int run(const std::string& mode, const std::vector<std::string>& arguments)
{
    const std::string argument = arguments.empty() ? std::string() : arguments.front();
    if (mode == "prepare") {
        std::atomic<bool> done{false};
        std::thread sender([&] {
            std::vector<std::string> folders = arguments;
            if (folders.empty()) folders.push_back(std::string(getenv("PAGES_WORK")) + "/ct_store");
            for (const std::string& folder : folders)
                testsupport::runProcess({"storescu", "-aec", "zantivex", "+sd", "127.0.0.1", "4587", folder});
            done = true;
        });
        // A large series takes the store longer than stepUntil's minute.
        for (int i = 0; i < 30000 && !done; ++i) {
            director->stepFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sender.join();
        // The records reach the store on the engine thread.
        for (int i = 0; i < 200; ++i) {
            director->stepFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    if (mode == "search") {
        dcmFinder* page = openFinder("11130", "QR500", "");
        watchLayer(5, 500);
        const auto begin = Clock::now();
        startTrace();
        click(page->getLayout()->getChildByNameDeep("btnSearch"));
        if (tracing()) fprintf(stderr, "clicked %.2f\n", traceMs());
        if (!stepUntil([&] { return studyRows(page) >= 500; }, "search", [&] { return long(studyRows(page)); }))
            return 1;
        printf("search_s %.6f\nsearch_layer_s %.6f\n", since(begin), layerSeconds(begin));
        return 0;
    }
    if (mode == "retrieve") {
        // Into an empty download folder, as getscu into an empty one.
        std::error_code ignored;
        std::filesystem::remove_all(dcmFinder::downloadFolder(), ignored);
        dcmFinder* page = openFinder("4242", "ORTHANC", argument.empty() ? "Bench" : argument.c_str());
        click(page->getLayout()->getChildByNameDeep("btnSearch"));
        if (!stepUntil([&] { return page->getTableView()->getRowCount() == 2; })) return 1;
        director->stepFrames(1);
        NSUI::NSTableViewCell* cell = page->getTableView()->cellAtIndex(1);
        cocos2d::Node* button = cell ? cell->getChildByNameDeep("btnDownload") : nullptr;
        watchLayer(9, 1);
        const auto begin = Clock::now();
        startTrace();
        click(button);
        if (row(page, 1)->state != 0) return 1;
        if (!stepUntil([&] { return row(page, 1)->state == 3; }, "retrieve",
                       [&] { return long(row(page, 1)->progress * 100); }))
            return 1;
        printf("retrieve_s %.6f\nretrieve_layer_s %.6f\n", since(begin), layerSeconds(begin));
        return 0;
    }
    if (mode == "send") {
        NSUI::NSResponseWindow* window = dcmSend::createWindow();
        auto* page = dynamic_cast<dcmSend*>(window->getChildByName("dcmSend"));
        page->setSeries(argument, "bench");
        scene->addChild(window);
        director->stepFrames(2);
        dcmPages::setFieldText(page->getLayout(), "editIP", "127.0.0.1");
        dcmPages::setFieldText(page->getLayout(), "editPort", "11120");
        click(page->getLayout()->getChildByNameDeep("dcmAddList"));
        director->stepFrames(2);
        // The added row's echo is answered before the timed click: storescp
        // takes one association at a time, and storescu sends no echo first.
        if (!stepUntil([&] { return !dataService::getInstance()->echoObject.isBusy(); })) return 1;
        director->stepFrames(2);
        page->getTableView()->selectRow(0);
        watchLayer(1, 1);
        const auto begin = Clock::now();
        startTrace();
        click(page->getLayout()->getChildByNameDeep("btnSend"));
        const auto& list = dataService::getInstance()->getSendList();
        if (list.empty()) return 1;
        dcmSendingObject* task = list.back();
        task->retain();
        const bool sent = stepUntil([&] { return task->state == 2 || task->state == 3; }, "send",
                                    [&] { return long(task->progress); });
        const bool ok = sent && task->state == 2;
        task->release();
        if (!ok) return 1;
        printf("send_s %.6f\nsend_layer_s %.6f\n", since(begin), layerSeconds(begin));
        return 0;
    }
    fprintf(stderr, "usage: pages_bench prepare [FOLDER...]|search|retrieve [PATIENT]|send FOLDER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !getenv("PAGES_WORK")) {
        fprintf(stderr,
                "usage: pages_bench prepare [FOLDER...]|search|retrieve [PATIENT]|send FOLDER (under "
                "run_with_peers.sh)\n");
        return 2;
    }
    if (!start()) {
        fprintf(stderr, "pages_bench: no window or no store\n");
        return 1;
    }
    const int status = run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    fflush(stdout);
    if (director->getRunningScene()) director->replaceScene(cocos2d::Scene::create());
    director->stepFrames(3);
    dataService::destroyInstance();
    return status;
}
