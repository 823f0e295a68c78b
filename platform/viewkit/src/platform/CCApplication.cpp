#include "CCApplication.h"
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include "CCConsole.h"
#include "CCDirector.h"
#include "CCGLView.h"

extern char** environ;

NS_CC_BEGIN

namespace {
Application* s_application = nullptr;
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

bool Application::openURL(const std::string& url)
{
    std::string lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    bool web = lower.compare(0, 7, "http://") == 0 || lower.compare(0, 8, "https://") == 0;
    if (!web || url.find_first_of(std::string("\0\n\r", 3)) != std::string::npos) {
        log("Application::openURL: only http and https addresses are opened");
        return false;
    }
    if (s_openURLHandler)
        return s_openURLHandler(url);
    pid_t pid = 0;
    std::string prog = "xdg-open";
    char* argv[] = {&prog[0], const_cast<char*>(url.c_str()), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return false;
    // The opener hands the address on and exits; reap it off the engine thread.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

int Application::run()
{
    initGLContextAttrs();
    if (!applicationDidFinishLaunching())
        return 1;
    Director* director = Director::getInstance();
    GLView* view = director->getOpenGLView();
    if (!view)
        return 1;
    view->retain();
    while (!view->windowShouldClose() && Director::hasInstance()) {
        auto t0 = std::chrono::steady_clock::now();
        director->mainLoop();
        if (!Director::hasInstance())
            break; // ended and torn down by this frame
        view->pollEvents();
        auto spent = std::chrono::steady_clock::now() - t0;
        auto wanted = std::chrono::duration<double>(director->getAnimationInterval());
        if (spent < wanted)
            std::this_thread::sleep_for(wanted - spent);
    }
    applicationStopServices();
    applicationWillTerminate();
    if (Director::hasInstance())
        Director::getInstance()->purgeDirector();
    view->end();
    view->release();
    return 0;
}

NS_CC_END
