// The program's window closed while the viewer scene is on the stack and
// its loader is held in its load stage: the program's own application
// delegate and main loop (Application::run) in a real window (under
// xvfb-run), its first scene replaced by the viewer of a generated series
// through the shell's services seam, the close sent as a window manager's
// close button does. The run must end, the loader with it, leaving no
// thread and no notification centre made after the clean-up.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cocos2d.h"
#include "medlink/dcmSDK.h"
#include "nsui/messaging/NSNotificationCenter.h"
#include "scratch.h"
#include "shell/AppDelegate.h"
#include "shell/ShellServices.h"
#include "store/db/dicomDB.h"
#include "store/service/dataService.h"
#include "viewer/imageViewerPC.h"

namespace {

// The process's threads by name, leaving out the GL driver's own (its
// rasteriser threads and its shader cache queue, "<program>:disk$0"), made
// with the window's context and kept by the driver.
std::vector<std::string> programThreads()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name.rfind("llvmpipe", 0) == 0 || name.find(":disk$") != std::string::npos) continue;
            names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Holds the loader in its load stage until cancelled (at most a minute).
struct LoadGate {
    std::mutex mutex;
    std::string waiting;
    bool reached = false;
    bool cancelledSeen = false;
};

// The program's services with the viewer of "ct40" as the first scene, the
// store without its network service, no discovery.
class ViewerFirst : public ShellServices {
public:
    explicit ViewerFirst(std::string series) : series(std::move(series)) {}
    void startDataService(const std::string&) override
    {
        dicomDB* store = dataService::getInstance()->getDicomDB();
        store->start();
        std::error_code ignored;
        std::filesystem::create_directory_symlink(series, store->getDicomFolder() + "ct40", ignored);
    }
    void startDiscovery(int) override {}
    cocos2d::Scene* createFirstScene() override
    {
        cocos2d::Scene* scene = imageViewerPC::createScene("ct40");
        if (auto* viewer = scene ? dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC")) : nullptr) {
            viewer->setProtocol("mpr");
            made = true;
        }
        return scene;
    }
    std::string series;
    bool made = false;
};

TEST(ViewerProgramExit, ClosingTheWindowWhileTheLoaderIsHeldEndsEverything)
{
    testsupport::ScratchDir scratch("viewer-program-exit");
    const std::string writable = scratch.path() + "/w/";
    std::filesystem::create_directories(writable);
    setenv("ORVEXA_WRITABLE_PATH", writable.c_str(), 1);
    cocos2d::FileUtils::getInstance()->setWritablePath(writable);
    cocos2d::FileUtils::getInstance()->setDefaultResourceRootPath(std::string(ORVEXA_SOURCE_DIR) + "/resources/");
    cocos2d::Device::setDPIOverride(96);
    const std::string series = scratch.path() + "/ct40";
    std::filesystem::create_directories(series);
    testsupport::ProcessOptions options;
    options.mergeStderr = true;
    const testsupport::ProcessResult made = testsupport::runProcess(
        {testsupport::dataPython(), std::string(ORVEXA_SOURCE_DIR) + "/bench/imaging_series/make_ct.py", series, "40", "64"},
        options);
    ASSERT_TRUE(made.ok()) << made.output;

    auto gate = std::make_shared<LoadGate>();
    imageViewerPC::loaderStageHook = [gate](const std::string& stage, const std::atomic<bool>& cancelled) {
        if (stage != "load") return;
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->waiting = stage;
            gate->reached = true;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!cancelled.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->cancelledSeen = cancelled.load();
        gate->waiting.clear();
    };
    auto services = std::make_unique<ViewerFirst>(series);
    ViewerFirst* first = services.get();
    setShellServices(std::move(services));

    // A sanitizer runtime starts a helper thread of its own with the first
    // thread the process makes: make one before counting.
    std::thread([] {}).join();
    const std::vector<std::string> before = programThreads();
    // Closes the window once the loader waits in its load stage.
    std::atomic<bool> closed{false};
    std::string closeError;
    std::thread closer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(gate->mutex);
                if (gate->waiting == "load") break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const testsupport::ProcessResult window =
            testsupport::runProcess({"xdotool", "search", "--pid", std::to_string(getpid())});
        const std::string id = window.output.substr(0, window.output.find('\n'));
        if (!window.ok() || id.empty()) {
            closeError = "no window: " + window.output;
        } else {
            const testsupport::ProcessResult sent = testsupport::runProcess({ORVEXA_XCLOSE, id});
            if (!sent.ok()) closeError = "xclose: " + sent.output;
        }
        closed = true;
    });

    int status = -1;
    {
        AppDelegate app;
        status = cocos2d::Application::getInstance()->run();
    }
    closer.join();
    ASSERT_TRUE(closed.load());
    EXPECT_EQ(closeError, "");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(first->made) << "the viewer was never the first scene";
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        EXPECT_TRUE(gate->reached) << "the loader never reached its load stage";
        EXPECT_TRUE(gate->cancelledSeen) << "the loader was not cancelled by the exit";
        EXPECT_EQ(gate->waiting, "");
    }
    EXPECT_EQ(NSUI::NSNotificationCenter::existingInstance(), nullptr)
        << "a notification centre made after the clean-up";
    EXPECT_FALSE(dataService::hasInstance()) << "the data service made after the clean-up";
    // The dictionary loader that the data service started ends once it has
    // read DCMTK's dictionary (slow under ThreadSanitizer); threads that end
    // as the clean-up stops them may still be leaving.
    for (int i = 0; i < 12000 && !dcmSDK::dictionaryPreloaded(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(dcmSDK::dictionaryPreloaded());
    std::vector<std::string> after = programThreads();
    for (int i = 0; i < 500 && after.size() > before.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = programThreads();
    }
    EXPECT_EQ(after.size(), before.size()) << "before: " << joined(before) << "; after: " << joined(after);
    imageViewerPC::loaderStageHook = nullptr;
    setShellServices(nullptr);
}

}  // namespace
