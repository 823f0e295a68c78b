// The application delegate: what the engine tells the program (launched, to
// the background and back, window moved, a file handed over, stop) and how
// the program answers.
#pragma once

#include <string>

#include "CCApplication.h"
#include "cloud/cloudNotificationIds.h"
#include "nsui/NSNotificationIds.h"
#include "shell/config/appNotificationIds.h"

class AppDelegate : public cocos2d::Application {
public:
    AppDelegate() = default;
    ~AppDelegate() override = default;

    void applicationWillTerminate() override;
    bool applicationDidFinishLaunching() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    void initGLContextAttrs() override;
    void applicationOpenFile(const char* path) override;
    void showStartupImage() override;
    void applicationStopServices() override;
    void applicationDidReceiveMessage(int kind, const std::string& text) override;
    void applicationWindowFrameChanged(int left, int top, int width, int height, float x, float y) override;
    void applicationReserved() override {}

    // The window title: the "appName" text, then "Orvexa - ", the tagline,
    // two blanks and the maker's web address.
    static std::string windowTitle(const std::string& appName);

    // The window's frame has a new size: the design size for it (by the DPI,
    // as at start), the configuration's window size, and the pop-up windows
    // of the running scene made to cover the window again. The scenes lay
    // themselves out on the same engine event, after this.
    static void windowResized(float dpi);
};


// Posts NOTIFY_LOCAL_FILES_ADDED with the path: no poster, no addressee,
// one delivery per dispatch.
void postLocalFilesAdded(const std::string& path);

// The final clean-up of the process-wide singletons, after the configuration
// has gone: the data manager, the HTTP client, the notification centre, then
// the toolkit's own (the formatting buffer last).
void purgeApplicationSingletons();
