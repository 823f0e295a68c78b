// Helpers of the messaging tests: the headless director with this area's
// frame time, and the recording HTTP server
// (tests/nsui_messaging/recording_server.py). Frame stepping, scratch folders
// and child processes come from tests/support.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"
#include "headless_director.h"
#include "scratch.h"

namespace testsupport {

// Frame time used by every test, in seconds (exact in binary).
constexpr float kFrameTime = 0.25f;

// Makes the director headless with the fixed frame time and gives the
// process a settings folder of its own (once per process).
void setUpEngine();

// The recording server on 127.0.0.1, on a port the OS picks.
class RecordingServer {
public:
    // With cert and key, the server speaks TLS.
    explicit RecordingServer(const std::string& servedFolder, const std::string& cert = "",
                             const std::string& key = "");
    ~RecordingServer();
    bool ok() const { return port > 0; }
    std::string url(const std::string& path) const;

    struct Entry {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    // The requests recorded so far, fetched over plain HTTP(S) with libcurl.
    std::vector<Entry> log() const;

    int port = 0;
    bool tls = false;
    std::string caFile;

private:
    ChildProcess process;
};

// A port on 127.0.0.1 where nothing listens.
int closedPort();

}  // namespace testsupport
