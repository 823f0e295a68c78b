#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include "CCPlatformMacros.h"

NS_CC_BEGIN

enum class LanguageType {
    ENGLISH = 0, CHINESE, FRENCH, ITALIAN, GERMAN, SPANISH, DUTCH, RUSSIAN, KOREAN, JAPANESE, HUNGARIAN,
    PORTUGUESE, ARABIC, NORWEGIAN, POLISH, TURKISH, UKRAINIAN, ROMANIAN, BULGARIAN
};

// What the engine asks of the program. The order of the operations is
// fixed (the program's delegate relies on it).
class CC_DLL ApplicationProtocol
{
public:
    enum class Platform { OS_WINDOWS, OS_LINUX, OS_MAC, OS_ANDROID, OS_IPHONE, OS_IPAD };

    virtual ~ApplicationProtocol() {}
    virtual void applicationWillTerminate() {}
    virtual bool applicationDidFinishLaunching() = 0;
    virtual void applicationDidEnterBackground() = 0;
    virtual void applicationWillEnterForeground() = 0;
    virtual void setAnimationInterval(float interval) = 0;
    virtual void initGLContextAttrs() {}
    virtual LanguageType getCurrentLanguage() = 0;
    virtual const char* getCurrentLanguageCode() = 0;
    virtual Platform getTargetPlatform() = 0;
    virtual bool openURL(const std::string& url) = 0;
    // A file handed to the program (dropped on the window).
    virtual void applicationOpenFile(const char* path) {}
    virtual bool startAudioRecord(const std::string& path) = 0;
    virtual void stopAudioRecord() = 0;
    virtual float getAudioVolume() = 0;
    virtual void showStartupImage() {}
    // Called before applicationWillTerminate at exit.
    virtual void applicationStopServices() {}
    virtual void applicationDidReceiveMessage(int kind, const std::string& text) {}
    // On each window move or resize: the window's left, top, width and
    // height, and its position in screen coordinates.
    virtual void applicationWindowFrameChanged(int left, int top, int width, int height, float x, float y) {}
    virtual void applicationReserved() {}
};

// The process's application; the program derives its delegate from it.
class CC_DLL Application : public ApplicationProtocol
{
public:
    Application();
    ~Application() override;
    static Application* getInstance();

    // The frame loop: initGLContextAttrs, applicationDidFinishLaunching, then
    // frames until the window closes or the director ends; then
    // applicationStopServices and applicationWillTerminate. Returns the
    // process status (1 when launching failed or no view was made).
    //
    // SIGTERM and SIGINT lead to the same stop as closing the window: the
    // handler only raises a flag that the loop reads within a frame
    // interval. A second signal ends the process at once (status 128 +
    // the signal's number). The handlers are in place while run() runs.
    //
    // Between frames the loop waits in the window system's event wait until
    // the next frame is due, so input is handled while it waits; frames that
    // would draw what is on screen are not drawn (see Director::mainLoop).
    // Once the director has been idle (Director::isIdle) for
    // kIdleAfterMicros, the loop waits for input, or for the next timer, at
    // most kIdleFrameMicros, instead of waking at every frame interval;
    // input ends the wait and the next frame starts at once. Its times come
    // from the engine's clock (CCClock.h), which tests can stop and advance.
    int run();
    static constexpr int64_t kIdleAfterMicros = 500000;
    static constexpr int64_t kIdleFrameMicros = 250000;
    // The idle wait is on unless the environment variable VIEWKIT_IDLE_WAIT
    // is "0" (the loop then wakes at every frame interval, as benchmarks
    // compare).
    static bool idleWaitEnabled();
    // True once SIGTERM or SIGINT asked run() to stop.
    static bool isStopRequested();
    // Asks run() to stop as the signals do (tests; any thread).
    static void requestStop();

    void setAnimationInterval(float interval) override;
    LanguageType getCurrentLanguage() override;
    const char* getCurrentLanguageCode() override;
    Platform getTargetPlatform() override { return Platform::OS_LINUX; }
    // http and https, and "file://" for a regular file inside one of the
    // resource search paths (checked on the canonical path, links resolved;
    // the canonical path is what is opened), through the system opener
    // started without a shell ("xdg-open" with the URL as its one argument).
    // Anything else is refused before the test hook sees it.
    bool openURL(const std::string& url) override;
    // Microphone recording into an AAC file (ADTS) at path, 16-bit mono
    // from the PulseAudio server or else ALSA's default capture device, on a
    // thread of the engine. True when recording started; false while one
    // runs or without a capture device. The WAV file named by the
    // environment variable ORVEXA_AUDIO_TEST_SOURCE (read once) replaces the
    // device, fed at the real-time pace.
    bool startAudioRecord(const std::string& path) override;
    // Ends the recording; the file is complete when this returns (a
    // recording that captured nothing leaves no file).
    void stopAudioRecord() override;
    // The peak of the last captured block, 1.0 at full scale; 0 when not
    // recording.
    float getAudioVolume() override;

    // The language of a locale text such as "de_DE.UTF-8" ("" or "C" give
    // English).
    static LanguageType languageFromLocale(const std::string& locale);
    // Test hook: openURL calls this instead of starting the opener.
    static void setOpenURLHandler(const std::function<bool(const std::string&)>& handler);

private:
    std::string _languageCode;
};

NS_CC_END
