// Screen publishing: an invisible node that serves the program's screen on
// the local network. Started, it prepares the web root "vo/http/www/" under
// the writable path from the resource "www.zip" (the site), a black "bk.png"
// of the window's size and the server configuration "vo/http/httpd.conf";
// a capture thread then writes the screen as a PNG ten times a second (at
// most 15 kept) and runs the web server (lighttpd, or the program named by
// ORVEXA_HTTPD) on that configuration until the node leaves the scene.
// Switching the director's screen buffer off stops the server and empties
// the web root; switching it on again prepares the site and starts the
// server anew.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CCNode.h"
#include "nsui/NSLatch.h"
#include "nsui/messaging/NSThread.h"

namespace NSUI {

class httpServerNode : public cocos2d::Node, public NSThreadSafeDestroy {
public:
    CREATE_FUNC(httpServerNode);

    httpServerNode();
    ~httpServerNode() override;

    bool init() override;
    // Engine thread; once per node (a second call is ignored). portText is
    // the configured "http_port".
    void start(const std::string& portText);
    // Ends the capture loop (and with it the server) and waits for it; logs
    // "HTTP Service closed".
    void cleanup() override;

    // What the preparation works from: copies taken on the engine thread.
    struct Preparation {
        std::string errorLog, accessLog, port, root, www, templatePath;
        int frameWidth = 0, frameHeight = 0;
    };
    // Shared by the preparation and the capture thread (never the node,
    // which a detached preparation may outlive).
    struct State;

    // The preparation's steps (its own detached thread).
    static void prepareWebRoot(const Preparation& job, const std::shared_ptr<State>& state);
    // The configuration text for the job and the template, or "" with the
    // reason in refusal when a value could change what the server reads.
    static std::string buildConfiguration(const Preparation& job, const std::string& templateText,
                                          std::string& refusal);
    // Bottom-up RGBA rows to top-down RGB rows in one pass.
    static void flipToRgb(const unsigned char* rgba, int width, int height, std::vector<unsigned char>& rgb);

    // The web server program: ORVEXA_HTTPD, else "lighttpd" on the PATH,
    // else /usr/sbin/lighttpd.
    static std::string serverProgram();

    std::string settingsJson;
    std::string webRoot;
    std::vector<std::string> capturedFiles;
    std::atomic<bool> stopCapture{false};
    // Released by cleanup: wakes the capture loop out of its interval.
    NSLatch stopRequest{1};
    float captureInterval = 100.0f;

private:
    void captureLoop();

    std::shared_ptr<State> state;
    // The preparation's values and the screen buffer's state at start, for
    // the capture loop (set before it starts).
    Preparation preparation;
    bool enabledAtStart = false;
    bool started = false;
};

}  // namespace NSUI
