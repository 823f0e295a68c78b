#include "CCApplication.h"
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <climits>
#include <stdlib.h>
#include <thread>
#include "CCClock.h"
#include "CCConsole.h"
#include "CCDirector.h"
#include "CCFileUtils.h"
#include "CCGLView.h"
#include "CCScheduler.h"
#include "../audio/AudioRecorder.h"

extern char** environ;

NS_CC_BEGIN

namespace {
Application* s_application = nullptr;
// Set by the signal handler (or requestStop on any thread); read by the frame
// loop. Nothing else is done in the handler, apart from ending the process on
// a second signal. A lock-free atomic is safe in a handler.
std::atomic<int> s_stopSignal{0};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the stop flag must be lock-free");

extern "C" void onStopSignal(int sig)
{
    if (s_stopSignal.exchange(sig) != 0)
        _exit(128 + sig);
}

struct StopSignals
{
    struct sigaction oldTerm {}, oldInt {};
    StopSignals()
    {
        s_stopSignal = 0;
        struct sigaction sa {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, &oldTerm);
        sigaction(SIGINT, &sa, &oldInt);
    }
    ~StopSignals()
    {
        sigaction(SIGTERM, &oldTerm, nullptr);
        sigaction(SIGINT, &oldInt, nullptr);
    }
};
std::function<bool(const std::string&)> s_openURLHandler;
const char* kCodes[] = {"en", "zh", "fr", "it", "de", "es", "nl", "ru", "ko", "ja", "hu", "pt", "ar", "no", "pl",
    "tr", "uk", "ro", "bg"};
}

Application::Application()
{
    s_application = this;
}

Application::~Application()
{
    if (s_application == this)
        s_application = nullptr;
}

Application* Application::getInstance()
{
    return s_application;
}

void Application::setOpenURLHandler(const std::function<bool(const std::string&)>& handler)
{
    s_openURLHandler = handler;
}

void Application::setAnimationInterval(float interval)
{
    Director::getInstance()->setAnimationInterval(interval);
}

LanguageType Application::languageFromLocale(const std::string& locale)
{
    std::string code;
    for (char c : locale) {
        if (!std::isalpha(static_cast<unsigned char>(c)))
            break;
        code += char(std::tolower(static_cast<unsigned char>(c)));
    }
    if (code == "nb" || code == "nn")
        code = "no";
    for (size_t i = 0; i < sizeof kCodes / sizeof kCodes[0]; ++i)
        if (code == kCodes[i])
            return LanguageType(i);
    return LanguageType::ENGLISH;
}

LanguageType Application::getCurrentLanguage()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return languageFromLocale(v);
    }
    return LanguageType::ENGLISH;
}

const char* Application::getCurrentLanguageCode()
{
    _languageCode = kCodes[int(getCurrentLanguage())];
    return _languageCode.c_str();
}

namespace {
// "file://" and the canonical path of a regular file that lies inside one of
// the resource search paths (links resolved on both sides); "" otherwise.
std::string resourceFileURL(const std::string& url)
{
    const std::string path = url.substr(7);
    if (path.empty() || path[0] != '/')
        return std::string();
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return std::string();
    const std::string canonical = buffer;
    struct stat info {};
    if (::stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::string();
    for (const std::string& searchPath : FileUtils::getInstance()->getSearchPaths()) {
        char folder[PATH_MAX];
        if (!::realpath(searchPath.c_str(), folder))
            continue;
        std::string root = folder;
        if (root.empty() || root.back() != '/')
            root += '/';
        if (canonical.compare(0, root.size(), root) == 0)
            return "file://" + canonical;
    }
    return std::string();
}
} // namespace

bool Application::openURL(const std::string& url)
{
    std::string lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    bool web = lower.compare(0, 7, "http://") == 0 || lower.compare(0, 8, "https://") == 0;
    bool file = lower.compare(0, 7, "file://") == 0;
    if ((!web && !file) || url.find_first_of(std::string("\0\n\r", 3)) != std::string::npos) {
        log("Application::openURL: only http, https and resource file addresses are opened");
        return false;
    }
    std::string target = url;
    if (file) {
        target = resourceFileURL(url);
        if (target.empty()) {
            log("Application::openURL: not a resource file: %s", url.c_str());
            return false;
        }
    }
    if (s_openURLHandler)
        return s_openURLHandler(target);
    pid_t pid = 0;
    std::string prog = "xdg-open";
    char* argv[] = {&prog[0], const_cast<char*>(target.c_str()), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return false;
    // The opener hands the address on and exits; reap it off the engine thread.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

bool Application::startAudioRecord(const std::string& path)
{
    return CocosDenshion::audio::AudioRecorder::shared().start(path);
}

void Application::stopAudioRecord()
{
    CocosDenshion::audio::AudioRecorder::shared().stop();
}

float Application::getAudioVolume()
{
    return CocosDenshion::audio::AudioRecorder::shared().level();
}

bool Application::idleWaitEnabled()
{
    const char* v = std::getenv("VIEWKIT_IDLE_WAIT");
    return !(v && std::strcmp(v, "0") == 0);
}

bool Application::isStopRequested()
{
    return s_stopSignal != 0;
}

void Application::requestStop()
{
    s_stopSignal = SIGTERM;
}

int Application::run()
{
    StopSignals signals;
    initGLContextAttrs();
    if (!applicationDidFinishLaunching())
        return 1;
    Director* director = Director::getInstance();
    GLView* view = director->getOpenGLView();
    if (!view)
        return 1;
    view->retain();
    // Times are the engine's monotonic clock (CCClock.h), in microseconds.
    const bool idleWait = idleWaitEnabled();
    int64_t lastBusy = monotonicMicroseconds();
    auto seconds = [](int64_t micros) { return double(micros) / 1e6; };
    while (!view->windowShouldClose() && Director::hasInstance() && !s_stopSignal) {
        const int64_t t0 = monotonicMicroseconds();
        director->mainLoop();
        if (!Director::hasInstance())
            break; // ended and torn down by this frame
        view->pollEvents();
        // Without drawing (a minimised window) the loop still runs the
        // timers and deliveries, at a lower rate.
        float interval = director->getAnimationInterval();
        if (director->isAnimationStopped())
            interval = std::max(interval, Director::kStoppedFrameInterval);
        const int64_t frameDue = t0 + int64_t(double(interval) * 1e6);
        // Idle (nothing changed on screen, no action, nothing queued) for a
        // while: one wait for input or the next timer, capped, instead of a
        // wake-up at every frame interval. Any window event ends the wait.
        if (!idleWait || !director->isIdle())
            lastBusy = t0;
        else if (t0 - lastBusy >= kIdleAfterMicros) {
            const double timer = director->getScheduler()->getTimeToNextTimer();
            int64_t idleDue = t0 + kIdleFrameMicros;
            if (timer < seconds(kIdleFrameMicros))
                idleDue = t0 + int64_t(timer * 1e6);
            const int64_t now = monotonicMicroseconds();
            if (idleDue > frameDue && now < idleDue && !s_stopSignal)
                view->waitEvents(seconds(idleDue - now));
        }
        // Input that comes while waiting is handled at once; the next frame
        // still starts no earlier than one frame interval after the last.
        for (int64_t now = monotonicMicroseconds(); now < frameDue && !s_stopSignal && !view->windowShouldClose();
             now = monotonicMicroseconds())
            view->waitEvents(seconds(frameDue - now));
    }
    if (s_stopSignal)
        log("Application: stopping on signal %d", s_stopSignal.load());
    applicationStopServices();
    applicationWillTerminate();
    if (Director::hasInstance())
        Director::getInstance()->purgeDirector();
    view->end();
    view->release();
    return 0;
}

NS_CC_END
