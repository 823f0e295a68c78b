#include "nsui/capture/httpServerNode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "CCConsole.h"
#include "CCDirector.h"
#include "CCFileUtils.h"
#include "CCGLView.h"
#include "nsui/NSUtils.h"
#include "nsui/UIJson.h"
#include "nsui/capture/NSCapture.h"
#include "nsui/io/archive/NSZip.h"
#include "nsui/io/platform/NSChildProcess.h"
#include "nsui/messaging/UIHttpPhisical.h"

namespace NSUI {

struct httpServerNode::State {
    std::mutex mutex;
    bool rootReady = false;  // the site is unpacked: pictures may be written
    std::string configPath;  // set once "httpd.conf" is written
    bool prepared = false;   // the preparation has ended (whatever its outcome)
};

namespace {

constexpr size_t kKeptPictures = 15;
constexpr const char* kFolder = "vo/http/";

// A port text the server may read: 1 to 5 ASCII digits, 1 to 65535.
bool isPortText(const std::string& text)
{
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

// A path the server reads between double quotes: no quote, no backslash
// (an escape there) and no control character.
bool isQuotablePath(const std::string& path)
{
    if (path.empty()) return false;
    for (unsigned char c : path)
        if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

// Removes everything inside the folder, keeping the folder itself.
void emptyFolder(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : it) entries.push_back(entry.path());
    for (const auto& entry : entries) {
        std::filesystem::remove_all(entry, ec);
        if (ec) cocos2d::log("screen publishing: %s could not be removed", entry.c_str());
    }
}

std::string readFile(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

httpServerNode::httpServerNode() = default;
httpServerNode::~httpServerNode() = default;

bool httpServerNode::init()
{
    if (!Node::init()) return false;
    setName("http_service");
    captureInterval = 100.0f;
    auto* files = cocos2d::FileUtils::getInstance();
    const std::string folder = files->getWritablePath() + kFolder;
    if (!files->isDirectoryExist(folder)) files->createDirectory(folder);
    const std::string www = files->fullPathForFilename("www.zip");
    if (files->isDirectoryExist(folder) && !www.empty() && files->isFileExist(www)) {
        UIJson::setJsonValue(settingsJson, "errorlog", folder + "elog.log");
        UIJson::setJsonValue(settingsJson, "accessLog", folder + "alog.log");
        UIJson::setJsonValue(settingsJson, "port", "1082");
        UIJson::setJsonValue(settingsJson, "root", folder + "www/");
        UIJson::setJsonValue(settingsJson, "config", "httpd.conf");
        UIJson::setJsonValue(settingsJson, "www", www);
        webRoot = folder + "www/";
    }
    return true;
}

void httpServerNode::start(const std::string& portText)
{
    if (started) return;
    started = true;
    UIJson::setJsonValue(settingsJson, "port", portText);

    // The preparation gets its own copies, taken here on the engine thread:
    // the values themselves (the flat settings text cannot carry every
    // character of a path), the template's full path and the frame size.
    Preparation job;
    if (!webRoot.empty()) {
        auto* files = cocos2d::FileUtils::getInstance();
        const std::string folder = files->getWritablePath() + kFolder;
        job.errorLog = folder + "elog.log";
        job.accessLog = folder + "alog.log";
        job.root = webRoot;
        job.www = files->fullPathForFilename("www.zip");
        job.templatePath = files->fullPathForFilename(UIJson::getJsonString(settingsJson, "config", ""));
    }
    job.port = portText;
    auto* director = cocos2d::Director::getInstance();
    if (auto* view = director->getOpenGLView()) {
        const cocos2d::Size frame = view->getFrameSize();
        job.frameWidth = static_cast<int>(frame.width);
        job.frameHeight = static_cast<int>(frame.height);
    }

    preparation = job;
    enabledAtStart = cocos2d::Director::screenBufferEnabled.load();
    state = std::make_shared<State>();
    std::shared_ptr<State> shared = state;
    try {
        std::thread([job, shared] { prepareWebRoot(job, shared); }).detach();
    } catch (const std::system_error&) {
        cocos2d::log("screen publishing: the preparation thread could not start");
    }

    cocos2d::Director::screenBufferInterval = static_cast<int>(captureInterval);
    cocos2d::Director::screenBufferState = 0;
    // Cleared here, before the loop runs: a cleanup in the same frame must
    // not be undone by the loop's start.
    stopCapture = false;
    if (stopRequest.isReleased()) stopRequest.countUp();
    NSRunableThread::create([this](void*) { captureLoop(); }, nullptr, this, nullptr);
}

void httpServerNode::cleanup()
{
    Node::cleanup();
    stopCapture = true;
    stopRequest.release();
    waitUntilFinished();
    cocos2d::log("HTTP Service closed");
}

std::string httpServerNode::buildConfiguration(const Preparation& job, const std::string& templateText,
                                               std::string& refusal)
{
    refusal.clear();
    if (!isPortText(job.port)) {
        refusal = "the port is not a number from 1 to 65535";
        return "";
    }
    for (const std::string* path : {&job.accessLog, &job.errorLog, &job.root}) {
        if (!isQuotablePath(*path)) {
            refusal = "a path holds a quote, a backslash or a control character";
            return "";
        }
    }
    return "accesslog.filename = \"" + job.accessLog + "\"\n" + "server.errorlog = \"" + job.errorLog + "\"\n" +
           "server.port = " + job.port + "\n" + "server.document-root = \"" + job.root + "\"\n" + templateText;
}

void httpServerNode::prepareWebRoot(const Preparation& job, const std::shared_ptr<State>& state)
{
    // Marks the preparation ended on every way out, so that a withdrawal
    // waiting for it can go on.
    struct Ended {
        const std::shared_ptr<State>& state;
        ~Ended()
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->prepared = true;
        }
    } ended{state};
    if (job.root.empty()) return;
    cocos2d::FileUtils::getInstance()->removeDirectory(job.root);
    const std::string copy = parentPath(job.root) + "/1.tmp";
    if (!copyFile(job.www, copy)) return;
    if (!unzipFile(copy, job.root, "")) return;
    if (job.frameWidth <= 0 || job.frameHeight <= 0) return;
    const std::vector<unsigned char> black(static_cast<size_t>(job.frameWidth) * job.frameHeight * 3, 0);
    if (!saveRgbToPng(job.frameWidth, job.frameHeight, black.data(), job.root + "bk.png")) return;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->rootReady = true;
    }

    bool read = false;
    const std::string templateText = job.templatePath.empty() ? std::string() : readFile(job.templatePath, read);
    std::string refusal;
    const std::string text = buildConfiguration(job, templateText, refusal);
    if (text.empty()) {
        cocos2d::log("screen publishing: no server configuration written: %s", refusal.c_str());
        return;
    }
    if (!read) cocos2d::log("screen publishing: the configuration template is missing");
    const std::string config = job.root + "../httpd.conf";
    if (!writeStringToFile(config, text)) {
        cocos2d::log("screen publishing: %s could not be written", config.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->configPath = config;
}

void httpServerNode::flipToRgb(const unsigned char* rgba, int width, int height, std::vector<unsigned char>& rgb)
{
    rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const unsigned char* from = rgba + static_cast<size_t>(height - 1 - y) * width * 4;
        unsigned char* to = rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x, from += 4, to += 3) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
}

std::string httpServerNode::serverProgram()
{
    if (const char* named = getenv("ORVEXA_HTTPD"))
        if (*named) return named;
    const std::string onPath = findProgram("lighttpd");
    return onPath.empty() ? std::string("/usr/sbin/lighttpd") : onPath;
}

void httpServerNode::captureLoop()
{
    const std::shared_ptr<State> shared = state;
    const std::string root = webRoot;
    const auto interval = static_cast<uint64_t>(captureInterval);
    NSChildProcess server;
    bool serverTried = false;
    bool serverReported = false;
    std::vector<unsigned char> rgb;
    // Switching the screen buffer off withdraws what is published: the
    // server is stopped and the web root emptied (the pictures show
    // patients). Switching it on again prepares the site anew and the server
    // starts again.
    bool lastEnabled = enabledAtStart;
    bool published = true;
    bool withdrawing = false;

    while (cocos2d::Director::isRunning()) {
        // The interval in slices, so that a stop does not wait it out.
        if (stopRequest.waitFor(std::chrono::milliseconds(interval))) break;
        if (stopCapture || !cocos2d::Director::isRunning()) break;

        const bool enabled = cocos2d::Director::screenBufferEnabled.load();
        if (lastEnabled && !enabled && published) withdrawing = true;
        lastEnabled = enabled;
        if (withdrawing) {
            // A preparation still running would write into the root after
            // it was emptied: wait for it to end.
            bool prepared = false;
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                prepared = shared->prepared;
                if (prepared) {
                    shared->rootReady = false;
                    shared->configPath.clear();
                }
            }
            if (!prepared) continue;
            if (server.pid() > 0) {
                const std::string how = server.stop(1000);
                cocos2d::log("screen publishing: web server stopped (%s)", how.c_str());
            }
            if (!root.empty()) emptyFolder(root);
            capturedFiles.clear();
            serverTried = false;
            serverReported = false;
            published = false;
            withdrawing = false;
            cocos2d::log("screen publishing: switched off, the web root is emptied");
            continue;
        }
        if (!published) {
            if (!enabled) continue;
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->prepared = false;
            }
            prepareWebRoot(preparation, shared);
            published = true;
            cocos2d::log("screen publishing: switched on again");
        }

        bool rootReady = false;
        std::string config;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            rootReady = shared->rootReady;
            config = shared->configPath;
        }
        if (!serverTried && !config.empty()) {
            serverTried = true;
            std::string error;
            const std::string program = serverProgram();
            if (server.start({program, "-D", "-f", config}, error))
                cocos2d::log("screen publishing: web server %s started (process %d)", program.c_str(),
                             static_cast<int>(server.pid()));
            else
                cocos2d::log("screen publishing: the web server cannot start: %s", error.c_str());
        }
        std::string ended;
        if (serverTried && !serverReported && server.pid() > 0 && !server.running(&ended)) {
            serverReported = true;
            cocos2d::log("screen publishing: the web server ended by itself (%s)", ended.c_str());
        }

        int width = 0, height = 0;
        auto buffer = cocos2d::Director::getInstance()->getScreenBuffer(width, height);
        if (buffer && width > 0 && height > 0 && rootReady && !root.empty() &&
            buffer->size() >= static_cast<size_t>(width) * height * 4) {
            flipToRgb(buffer->data(), width, height, rgb);
            // Wall-clock microseconds: unsigned, never wrapping, and in the
            // order the pictures were taken.
            const std::string stamp =
                std::to_string(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                         std::chrono::system_clock::now().time_since_epoch())
                                                         .count()));
            const std::string name = root + stamp + ".png";
            // Written under a hidden name and renamed when complete, so the
            // server never hands out half a picture.
            const std::string partial = root + "." + stamp + ".png.part";
            // The oldest goes before the new one appears, so that no listing
            // of the folder ever sees more than the kept number.
            if (saveRgbToPng(width, height, rgb.data(), partial, true)) {
                if (capturedFiles.size() >= kKeptPictures) {
                    cocos2d::FileUtils::getInstance()->removeFile(capturedFiles.front());
                    capturedFiles.erase(capturedFiles.begin());
                }
                if (std::rename(partial.c_str(), name.c_str()) == 0)
                    capturedFiles.push_back(name);
                else
                    std::remove(partial.c_str());
            } else {
                std::remove(partial.c_str());
            }
        }
        if (stopCapture) break;
    }

    // Only this loop starts the server, so a preparation that ends after it
    // starts nothing.
    if (server.pid() > 0) {
        const std::string how = server.stop(1000);
        cocos2d::log("screen publishing: web server stopped (%s)", how.c_str());
    }
}

}  // namespace NSUI
