// One side of bench/updates, timed in-process and printed as "name value"
// lines:
//
//   updates_bench download MANIFEST_DIR STORAGE CA_FILE
//       the engine's assets manager updating from the local manifest
//       MANIFEST_DIR/project.manifest into STORAGE over https (the test CA
//       trusted): from update() until the finished event, every asset
//       downloaded and verified ("download_s"); exits 1 unless it finished.
//   updates_bench copy SOURCE TARGET
//       the update service's folder copy after a switch: TARGET removed,
//       then SOURCE copied into it ("copy_s").
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "CCAssetsManagerEx.h"
#include "CCDirector.h"
#include "CCFileUtils.h"
#include "nsui/NSUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int download(const std::string& manifestDir, const std::string& storage, const std::string& caFile)
{
    auto* director = cocos2d::Director::getInstance();
    director->setFixedDeltaTime(0.001f);
    cocos2d::FileUtils::getInstance()->setSearchPaths({manifestDir});
    cocos2d::AssetsManagerEx* manager = cocos2d::AssetsManagerEx::create("project.manifest", storage, true);
    if (!manager) return 1;
    manager->retain();
    manager->setCAFile(caFile);
    using Code = cocos2d::EventAssetsManagerEx::EventCode;
    int result = 0;  // 0 running, 1 finished, 2 failed
    std::string message;
    auto* listener = cocos2d::EventListenerAssetsManagerEx::create(manager, [&](cocos2d::EventAssetsManagerEx* e) {
        switch (e->getEventCode()) {
        case Code::UPDATE_FINISHED: result = 1; break;
        case Code::ERROR_NO_LOCAL_MANIFEST:
        case Code::ERROR_DOWNLOAD_MANIFEST:
        case Code::ERROR_PARSE_MANIFEST:
        case Code::ALREADY_UP_TO_DATE:
        case Code::ERROR_UPDATING:
        case Code::UPDATE_FAILED:
            result = 2;
            message = e->getMessage();
            break;
        default: break;
        }
    });
    director->getEventDispatcher()->addEventListenerWithFixedPriority(listener, 1);
    const auto start = Clock::now();
    manager->update();
    // The engine's frames deliver the events, as in the program.
    while (result == 0) {
        director->mainLoop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = since(start);
    director->getEventDispatcher()->removeEventListener(listener);
    manager->release();
    if (result != 1) {
        std::fprintf(stderr, "the update did not finish: %s\n", message.c_str());
        return 1;
    }
    std::printf("download_s %.6f\n", seconds);
    return 0;
}

int copy(const std::string& source, std::string target)
{
    if (target.back() != '/') target += '/';
    const auto start = Clock::now();
    cocos2d::FileUtils::getInstance()->removeDirectory(target);
    if (!NSUI::copyFolder(source, target)) return 1;
    std::printf("copy_s %.6f\n", since(start));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "download" && argc == 5) return download(argv[2], argv[3], argv[4]);
    if (mode == "copy" && argc == 4) return copy(argv[2], argv[3]);
    std::fprintf(stderr, "usage: updates_bench download MANIFEST_DIR STORAGE CA_FILE | copy SOURCE TARGET\n");
    return 2;
}
